#pragma once

// Fields rebuilt near an axis from axial harmonic functions A_n(z). Off the axis the potential
// that solves Laplace's equation is
//
//     V = Σ_n Re[(X + iY)^n] · Σ_k c_k(n) · A_n^(2k)(z),   c_k = (−s)^k n! / (k! (n + k)!),
//     s = (X² + Y²)/4,
//
// so a harmonic and its even z-derivatives on the axis are all that is needed. The series and
// the derivative builder here are shared by the ".AX5" kinds and the 3D multipole kind.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fields/Field.h"

namespace morvik {

class Messages;

// How the samples of a harmonic continue beyond one end when the z-derivatives are taken.
// Block d is the d-th derivative; each rule gives the value one sample beyond the end ("ghost").
//  - Xmirror: the end sample is a mirror plane: the harmonic is even about it, so block d is
//    even for even d and odd for odd d.
//  - Ymirror: the curve is point-symmetric about the end sample: block d is odd for even d and
//    even for odd d.
//  - Deriv: the curve goes on smoothly: quadratic extrapolation of every block, which makes the
//    end difference a second-order one-sided difference.
//  - none: the samples just stop: linear extrapolation, a first-order one-sided difference.
// "Odd" continues a block point-symmetrically about its end value (ghost = 2·f0 − f1), "even"
// reflects it (ghost = f1). Xmirror wins when both mirror flags are set, since no curve but a
// constant can be both.
struct AxialEnd {
    bool Xmirror = false;
    bool Ymirror = false;
    bool Deriv = false;
};

// Fills blocks 1..derivs of `blocks` (block d at [d·stride, (d+1)·stride), block 0 holding the
// samples) by central differences with spacing `zstep`, continuing every block at the two ends
// by the rules above. A single sample has zero derivatives.
void BuildZDerivatives(std::span<double> blocks, int stride, int derivs, double zstep,
                       const AxialEnd& left, const AxialEnd& right);

// Where ζ (a position in sample spacings from the first sample) falls: the interval k..k+1 and
// the weights of its two samples. Beyond the last sample by one spacing or more, and for
// negative or non-finite ζ, there is nothing. The last interval also serves the spacing after
// the last sample (extrapolation); a single sample is taken as constant over one spacing.
struct AxialPosition {
    int k = 0;
    double w0 = 1, w1 = 0;
};
std::optional<AxialPosition> LocateOnAxis(double zeta, int samples);

// One harmonic's series at a point: S = Σ c_k A^(2k), its derivative along the axis
// Σ c_k A^(2k+1), and ∂S/∂s. Only the prepared blocks 0..derivs take part.
struct AxialSeries {
    double S = 0, dSdz = 0, dSds = 0;
};
AxialSeries EvaluateAxialSeries(int order, double s, std::span<const double> blocks, int stride,
                                int derivs, const AxialPosition& at);

// Potential and gradient in grid units of a sum of harmonics; the gradient's z component is
// along |z| until the caller applies the sign of z.
struct ExpansionSum {
    double V = 0, dX = 0, dY = 0, dZ = 0;
};
// Re P_n and Im P_n of P_n = (X + iY)^n for n = 0..maxOrder, in the thread's scratch
// (interleaved: re at 2n, im at 2n + 1).
std::span<const double> ComplexPowers(double X, double Y, int maxOrder, EvalCache& cache);
// Adds Re(P_n)·series (the cosine part) or −Im(P_n)·series (the sine part).
void AddCosineTerm(ExpansionSum& sum, int n, std::span<const double> powers,
                   const AxialSeries& series, double X, double Y);
void AddSineTerm(ExpansionSum& sum, int n, std::span<const double> powers,
                 const AxialSeries& series, double X, double Y);

// Derivative blocks beyond this many are numerical noise; refusing them also bounds the memory
// a file can ask for.
inline constexpr int kMaxAxialDerivs = 32;
// Upper bound on the doubles one expansion field may hold (1 GiB).
inline constexpr long long kMaxExpansionValues = 1LL << 27;

// One harmonic of an ".AX5" file: the samples (block 0) and, after PrepareData, its derivative
// blocks, block d at [d·Stride, (d+1)·Stride).
struct T_AX5_Harmonic {
    int Order = 0;
    int Blocks = 1;
    int Stride = 0;
    std::vector<double> Data;
};
using T_AX5_HarmonicsSet = std::vector<T_AX5_Harmonic>;
// Per order: 1 when the harmonic takes part in the reconstruction.
using THComposition = std::vector<int>;

// What an ".AX5" file holds, for writing files of our own.
struct AX5FileData {
    std::string Version = "V1.0.0";
    std::string Field;
    int MaxOrder = 0;
    int Npoints = 0;
    int Derivs = 4;
    double Zstep = 1;
    double Xo = 0, Yo = 0, Phi = 0;
    double Vnorm = 1;
    double Rnorm = 1;
    AxialEnd LSym, RSym;
    std::vector<std::vector<double>> Samples; // [p][n]: A_n(z_p)
};
bool WriteAX5File(const std::filesystem::path& path, const AX5FileData& data, std::string& error);

// An axial expansion along the field's local z axis from an ".AX5" file. The potential is even
// in z: the samples run from z = 0 and points at −z read them at |z|.
class TField_AX5 : public TEField {
public:
    int MaxOrder = 0;
    int Derivs = 0;
    int Npoints = 0;
    double Zstep = 1; // grid units
    double Lz = 0;
    double Rnorm = 0;
    AxialEnd LSym, RSym;
    T_AX5_HarmonicsSet harmonics;
    THComposition composition;

    // Reads the file (replacing what the field held), then PrepareData. On failure the field
    // keeps its path, holds no harmonics and answers zero.
    bool LoadDATA(const std::filesystem::path& path, Messages& messages) override;
    // Builds the derivative blocks of the chosen harmonics from their samples.
    bool PrepareData(Messages& messages);

    double GetPotential(const Vec3& p, EvalCache& cache) const override;
    Vec3 GetField(const Vec3& p, EvalCache& cache) const override;
    // The orders Evaluate sums, ascending (for the batch kernel).
    const std::vector<int>& ReadyOrders() const { return ready_; }

protected:
    // The routine name in the kind's messages.
    virtual std::string KindName() const = 0;
    // The potential sum (grid units, before normalisation) at the local point; false outside.
    bool Evaluate(const Vec3& local, EvalCache& cache, ExpansionSum& sum) const;
    void ListCommonRows(ParameterList& rows, bool general) const;

private:
    bool ReadFile(const std::filesystem::path& path, Messages& messages, std::string& error);
    // Orders ready for evaluation (chosen, with prepared blocks) and the highest of them.
    std::vector<int> ready_;
    int readyMaxOrder_ = 0;
};

// An axisymmetric field: only the order-0 harmonic, which the series turns into the classic
// V(r, z) = A − r²/4·A'' + r⁴/64·A'''' − ...
class TField_AX5_Cyl : public TField_AX5 {
public:
    TField_AX5_Cyl() { Title = "New AX5_CYL field"; }
    std::string TypeCaption() const override { return "Cylindrical Multipole"; }

protected:
    std::string KindName() const override { return "TField_AX5_Cyl"; }
    void ListOwnParameters(ParameterList& rows) const override { ListCommonRows(rows, false); }
};

class TField_AX5_3D : public TField_AX5 {
public:
    TField_AX5_3D() { Title = "New AX5_3D field"; }
    std::string TypeCaption() const override { return "General 3D Multipole"; }

protected:
    std::string KindName() const override { return "TField_AX5_3D"; }
    void ListOwnParameters(ParameterList& rows) const override { ListCommonRows(rows, true); }
};

// "%d" then ",%d" for each further order.
std::string HarmonicMapText(const std::vector<int>& orders);

} // namespace morvik
