#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/EvalCache.h"
#include "core/Vec3.h"

namespace morvik {

class WorkPool;

namespace gridfit {
class PolySpace;
}

using TPAdataArray = std::vector<double>;
// The 34 potential-derivative coefficients a planar array can give at a point.
using DerivativeCoefficients = std::array<double, 34>;

// Scheme codes of the potential (Vinterpolation) and of the field (Einterpolation).
enum PotentialScheme : int {
    VNoInterpolation = 0,
    VBiLinear = 1,
    VCubicSpline = 2,
    VThirdOrder = 3,
    VHighOrder1 = 4,
    VHighOrder2 = 5
};
enum FieldScheme : int {
    EBiLinear = 0,
    EThirdOrder = 1,
    EHighOrder1Trunc = 2,
    EHighOrder2Trunc = 3,
    EHighOrder1Full = 12,
    EHighOrder2Full = 13
};

// The largest array Morvik reads: 50 million nodes (400 MB of potentials, 1.6 GB with field
// blocks). Larger headers are refused before anything is allocated.
inline constexpr std::int64_t kMaxGridPoints = 50'000'000;
// Arrays up to this many nodes keep a table of node fields (24 bytes a node, 384 MB at the
// limit) once a scheme needs them; larger ones take the differences at every new cell rather
// than triple their memory.
inline constexpr std::int64_t kMaxNodeFieldTablePoints = 16'000'000;

// Node arrays of a grid. Immutable once made: the grid in the cache and the copies its fields
// hold share them, and evaluation caches key on their address and content stamp.
struct GridArrays {
    int nx = 0, ny = 0, nz = 0;
    TPAdataArray V, Ex, Ey, Ez; // Ex, Ey, Ez only for arrays with field blocks
    std::uint64_t stamp = 0;

    GridArrays() = default;
    // A copy takes the node values only; its node-field table is made afresh when needed.
    GridArrays(const GridArrays& other)
        : nx(other.nx), ny(other.ny), nz(other.nz), V(other.V), Ex(other.Ex), Ey(other.Ey),
          Ez(other.Ez), stamp(other.stamp) {}
    GridArrays& operator=(const GridArrays&) = delete;

private:
    friend class TGrid;
    // The finite-difference node fields (x, y, z per node), made once, on the first request of a
    // scheme that reads corner fields: a cell then costs 24 contiguous reads instead of 48
    // scattered ones, for three times the memory of the potentials. The differences depend on
    // the axis symmetries, so the table records those it was made for. It is left unset when
    // made, as every entry is written once (zeroing first wrote the whole table twice), and
    // carries one double of padding after the last node.
    mutable std::once_flag nodeFieldsOnce_;
    mutable std::unique_ptr<double[]> nodeFields_;
    mutable unsigned nodeFieldsKey_ = 0;
};

// Base of the potential-array grids: node potentials (and optionally node fields) on a regular
// grid, evaluated at points in grid units in the array's first octant. Evaluation is const and
// keeps its per-cell coefficients in the caller's EvalCache. The placeholder in slot 0 of the
// grid cache answers zero everywhere.
class TGrid {
public:
    virtual ~TGrid() = default;

    std::string FileName;
    bool Extended = false;
    int Xmirror = 0, Ymirror = 0, Zmirror = 0; // 1: symmetric about the plane at index 0
    int nx = 0, ny = 0, nz = 0;
    std::int64_t npoints = 0;
    double MaxVoltage = 100000;
    // Coefficient requests and requests answered from a cache, summed from the evaluation
    // caches of finished runs (CollectGridCalls).
    std::int64_t TotalCalls = 0, SavedCalls = 0;

    // A copy sharing the node arrays; fields keep one, so freeing the cache never leaves a
    // field with a dangling grid.
    virtual std::unique_ptr<TGrid> Clone() const { return std::make_unique<TGrid>(*this); }
    // "Planar 3D", "Planar 2D", "Cylindrical" or "Empty".
    virtual std::string KindName() const { return "Empty"; }

    virtual double GridPotential(int method, double X, double Y, double Z, EvalCache& cache) const {
        return 0;
    }
    // Minus the gradient in volts per grid unit.
    virtual Vec3 GridField(int method, double X, double Y, double Z, EvalCache& cache) const {
        return {};
    }
    virtual void GridDerivatives(int method, double X, double Y, DerivativeCoefficients& out,
                                 EvalCache& cache) const {
        out.fill(0);
    }
    // For the batch forms of the polynomial field schemes ("3-d Order" and High Order) on planar
    // arrays: for every lane k of a batch with inside[k] (its point (X[k], Y[k], Z[k]) in grid
    // units inside the array), the coefficients of the polynomial GridField differentiates there
    // in column k of `columns` (coefficient m at columns[m · kBatchLanes + k], kept in the cache;
    // the other lanes' columns hold whatever their last cell left), and the point's offsets from
    // the polynomial's expansion point into d[a][k]. Returns the polynomial's monomials (the same
    // for every lane); GridField's field is minus the gradient, the normal component zero on a
    // mirror plane. Null for every other scheme and kind.
    virtual const gridfit::PolySpace* LanePolynomials(int method, const double* X, const double* Y,
                                                      const double* Z, const bool* inside,
                                                      EvalCache& cache, const double*& columns,
                                                      double (*d)[kBatchLanes]) const {
        return nullptr;
    }
    // For the batch forms of the cylindrical polynomial schemes: GridField(method, P[0], P[1],
    // P[2]) in `e`, the coefficients kept in vector lane `lane` of the cache; false (and `e` as
    // it was) for every other scheme and kind.
    virtual bool LaneField(int method, const double P[3], int lane, EvalCache& cache,
                           Vec3& e) const {
        return false;
    }

    // Installs node potentials; false with `error` when the sizes do not fit the kind (every
    // axis the kind interpolates along needs two nodes) or exceed kMaxGridPoints. Drops any
    // field blocks.
    bool SetData(int nx, int ny, int nz, TPAdataArray values, std::string& error);
    // Installs the three field blocks, each of npoints values in volts per grid unit.
    bool SetFieldData(TPAdataArray ex, TPAdataArray ey, TPAdataArray ez, std::string& error);
    void DropData();
    bool HasData() const { return arrays_ != nullptr; }
    const GridArrays* Arrays() const { return arrays_.get(); }
    double Node(int i, int j, int k) const {
        return arrays_->V[static_cast<std::size_t>(
            i + static_cast<std::int64_t>(nx) * (j + static_cast<std::int64_t>(ny) * k))];
    }
    // The node field of the finite-difference rule (or of the field blocks), V per grid unit.
    Vec3 NodeField(int i, int j, int k) const;
    // The finite-difference node fields of every node, (x, y, z) at 3·index, made on the first
    // call and shared by every grid of the same arrays and axis symmetries; null for arrays with
    // field blocks (they hold the fields already), for arrays beyond kMaxNodeFieldTablePoints and
    // when the table was made for other symmetries. The first call with a pool has its rows
    // filled by the pool's first `use` threads.
    const double* NodeFieldTable(WorkPool* pool = nullptr, int use = 1) const;

protected:
    // The smallest node counts the kind accepts.
    virtual bool CheckShape(int nx, int ny, int nz, std::string& error) const { return true; }
    // Called after new arrays are installed.
    virtual void DataChanged() {}
    // The node field along one axis by finite differences; `mirrored` is the axis's symmetry.
    static double AxisField(const double* node, int i, int n, std::int64_t stride, bool mirrored);

    std::shared_ptr<const GridArrays> arrays_;
    bool planar3D_ = false; // the node field has a z component from the differences
    bool radialY_ = false;  // the y axis is a radius: symmetric about index 0
};

// Planar 3D array.
class T3Dgrid : public TGrid {
public:
    T3Dgrid() { planar3D_ = true; }
    std::unique_ptr<TGrid> Clone() const override { return std::make_unique<T3Dgrid>(*this); }
    std::string KindName() const override { return "Planar 3D"; }
    double GridPotential(int method, double X, double Y, double Z, EvalCache& cache) const override;
    Vec3 GridField(int method, double X, double Y, double Z, EvalCache& cache) const override;
    const gridfit::PolySpace* LanePolynomials(int method, const double* X, const double* Y,
                                              const double* Z, const bool* inside, EvalCache& cache,
                                              const double*& columns,
                                              double (*d)[kBatchLanes]) const override;

protected:
    bool CheckShape(int nx, int ny, int nz, std::string& error) const override;
};

// Planar 2D array of one node layer; Z is ignored. Also a plain interpolated value table for
// the analysis maps, with the node counts set by the caller through SetData.
class T2Dgrid : public TGrid {
public:
    std::unique_ptr<TGrid> Clone() const override { return std::make_unique<T2Dgrid>(*this); }
    std::string KindName() const override { return "Planar 2D"; }
    double GridPotential(int method, double X, double Y, double Z, EvalCache& cache) const override;
    Vec3 GridField(int method, double X, double Y, double Z, EvalCache& cache) const override;
    void GridDerivatives(int method, double X, double Y, DerivativeCoefficients& out,
                         EvalCache& cache) const override;
    const gridfit::PolySpace* LanePolynomials(int method, const double* X, const double* Y,
                                              const double* Z, const bool* inside, EvalCache& cache,
                                              const double*& columns,
                                              double (*d)[kBatchLanes]) const override;

protected:
    bool CheckShape(int nx, int ny, int nz, std::string& error) const override;
};

// Cylindrical array: the x index runs along the symmetry axis, the y index along the radius.
// Only the first node layer is used. The radial axis is always treated as symmetric about the
// axis (a cylindrical potential is even in r), whatever the file's y-mirror flag says.
class TCYLgrid : public TGrid {
public:
    TCYLgrid() { radialY_ = true; }
    std::unique_ptr<TGrid> Clone() const override { return std::make_unique<TCYLgrid>(*this); }
    std::string KindName() const override { return "Cylindrical"; }
    // X axial, Y radial (both >= 0).
    double GridPotential(int method, double X, double Y, double Z, EvalCache& cache) const override;
    // (axial, radial, third) components; the third is non-zero only for arrays with field
    // blocks under the bilinear scheme.
    Vec3 GridField(int method, double X, double Y, double Z, EvalCache& cache) const override;
    bool LaneField(int method, const double P[3], int lane, EvalCache& cache,
                   Vec3& e) const override;

protected:
    bool CheckShape(int nx, int ny, int nz, std::string& error) const override;

private:
    Vec3 CylField(const void* evaluator, int method, const double* P, EvalCache& cache,
                  int batchLane = -1) const;
};

} // namespace morvik
