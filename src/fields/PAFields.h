#pragma once

#include <filesystem>
#include <memory>

#include "fields/Field.h"
#include "fields/FieldStores.h"
#include "fields/grids/Grid.h"

namespace morvik {

// Captions of the interpolation scheme codes, as the parameter grid shows them.
std::string PotentialSchemeCaption(int code);
std::string FieldSchemeCaption(int code);

// A cached potential array placed in a region. The array holds one octant (or half plane); the
// field evaluates at the absolute local coordinates and restores the other octants with the
// mirror signs: 1 even, -1 odd, 0 nothing there.
class TField_PA : public TEField {
public:
    int GridSlot = 0;
    bool Extended = false;
    int Einterpolation = EBiLinear;
    int Vinterpolation = VBiLinear;

    // Attaches the array of `path` through the grid cache; a refused or unreadable file leaves
    // the field emptied (disabled, untitled, answering zero).
    bool LoadDATA(GridStore store, const std::filesystem::path& path);
    using TEField::LoadDATA;
    // Slot 1..count of the grid cache; any other slot empties the field.
    void Attach(const ModelList<TGrid>& grids, int slot);
    // The field's copy of its grid (shares the node arrays with the cache); null when empty.
    const TGrid* Grid() const { return grid_.get(); }

    std::string LoadKey(std::string_view line, double fileVersion) override;
    EditResult SetParameter(std::string_view name, std::string_view text) override;

protected:
    void SaveOwnLines(TextWriter& out, const std::string& indent) const override;
    void ListOwnParameters(ParameterList& rows) const override;
    // How many mirror rows the kind shows (x; x, y; x, y, z).
    virtual int MirrorAxes() const { return 3; }
    double Scale() const { return InvGridStep * InvNormVoltage; }

    std::shared_ptr<const TGrid> grid_;
};

class TField_PA3D : public TField_PA {
public:
    TField_PA3D() { Title = "New Planar 3D field"; }
    Vec3 GetField(const Vec3& p, EvalCache& cache) const override;
    double GetPotential(const Vec3& p, EvalCache& cache) const override;
    std::string TypeCaption() const override { return "3D Planar SIMION.PA"; }
};

// Invariant along the field's z axis.
class TField_PA2D : public TField_PA {
public:
    TField_PA2D() { Title = "New Planar 2D field"; }
    Vec3 GetField(const Vec3& p, EvalCache& cache) const override;
    double GetPotential(const Vec3& p, EvalCache& cache) const override;
    // The 34 potential derivatives of the field scheme's local polynomial, per mm; in mirrored
    // halves each carries the sign its order in x and y gives under the mirror.
    void GetDerivatives(const Vec3& p, DerivativeCoefficients& out,
                        EvalCache& cache) const override;
    std::string TypeCaption() const override { return "2D Planar SIMION.PA"; }

protected:
    int MirrorAxes() const override { return 2; }
};

// The array's x is the symmetry axis, along the field's z; its y is the radius.
class TField_PACyl : public TField_PA {
public:
    TField_PACyl() { Title = "New Cylindrical field"; }
    Vec3 GetField(const Vec3& p, EvalCache& cache) const override;
    double GetPotential(const Vec3& p, EvalCache& cache) const override;
    std::string TypeCaption() const override { return "Cylindrical PA"; }

protected:
    int MirrorAxes() const override { return 1; }
};

} // namespace morvik
