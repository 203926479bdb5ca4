/*
 * Binds a field to a potential grid held in a shared model list and evaluates it. LoadDATA gets a
 * slot from ReturnPAgrid, and Attach copies that grid's sizes, mirror codes and a clone into the
 * field, or clears the field when the slot is out of range. The caption helpers turn interpolation
 * codes into the texts that SetParameter parses back, and LoadKey and SaveOwnLines keep those
 * codes in the project text. The 3D, 2D and cylindrical kinds sample the grid at absolute local
 * coordinates in grid units, then apply the mirror code of each negative half.
 */
#include "fields/PAFields.h"

#include <cmath>

#include "core/text/LineGrammar.h"
#include "core/text/NumberText.h"
#include "core/text/SafeFile.h"
#include "fields/grids/PAFile.h"

namespace morvik {

namespace {

// Only the sign counts: any positive code shows as Positive, any negative code as Negative, and
// zero as NoMirror.
std::string MirrorCaption(int m) {
    return m > 0 ? "Positive" : m < 0 ? "Negative" : "NoMirror";
}

// Derivative orders (in x, in y) of the in-plane entries of the 34 coefficients.
constexpr int kDerivativeEntries[14][3] = {
    {1, 1, 0},  {2, 0, 1},  {4, 2, 0},  {5, 0, 2},  {7, 1, 1},  {10, 3, 0}, {11, 0, 3},
    {13, 2, 1}, {15, 1, 2}, {19, 4, 0}, {20, 0, 4}, {22, 3, 1}, {24, 1, 3}, {28, 2, 2}};

} // namespace

// Any code not listed shows as "No Interpolation", and SetParameter maps that text back to
// VNoInterpolation. Each caption here parses back to its own code.
std::string PotentialSchemeCaption(int code) {
    switch (code) {
    case VBiLinear:
        return "Bi-Linear";
    case VCubicSpline:
        return "Cubic Spline";
    case VThirdOrder:
        return "3-d Order";
    case VHighOrder1:
        return "High Order-1 full";
    case VHighOrder2:
        return "High Order-2 full";
    default:
        return "No Interpolation";
    }
}

// Any code not listed shows as Bi-Linear, which matches SetParameter turning unrecognised text
// into EBiLinear. "3-d Order" names a different code here than in the potential list.
std::string FieldSchemeCaption(int code) {
    switch (code) {
    case EThirdOrder:
        return "3-d Order";
    case EHighOrder1Trunc:
        return "High Order-1 trunc";
    case EHighOrder2Trunc:
        return "High Order-2 trunc";
    case EHighOrder1Full:
        return "High Order-1 full";
    case EHighOrder2Full:
        return "High Order-2 full";
    default:
        return "Bi-Linear";
    }
}

// Success means a slot of 1 or more. Attach runs even on failure, so a failed load clears the
// field instead of leaving it on an earlier grid.
bool TField_PA::LoadDATA(GridStore store, const std::filesystem::path& path) {
    const int slot = ReturnPAgrid(store, path);
    Attach(store.grids, slot);
    return slot > 0;
}

// Valid slots run from 1 to Count(). Any other slot resets every grid-derived member and nulls
// grid_, so the evaluators return Reference or a zero vector.
void TField_PA::Attach(const ModelList<TGrid>& grids, int slot) {
    if (slot < 1 || slot > grids.Count()) {
        GridSlot = 0;
        grid_.reset();
        FileName.clear();
        Title.clear();
        Enabled = false;
        Extended = false;
        Loaded = false;
        Origin.x = Origin.y = Origin.z = 0;
        Nx = Ny = Nz = 0;
        SetGridStep(1);
        SetNormVoltage(1);
        Xmirror = Ymirror = Zmirror = 0;
        return;
    }
    const TGrid& g = grids[slot];
    GridSlot = slot;
    grid_ = g.Clone();
    // Only the file name part is kept: a grid from dir/lens.pa gives FileName and Title "lens.pa".
    FileName = std::filesystem::path(g.FileName).filename().string();
    Title = FileName;
    Enabled = true;
    Extended = g.Extended;
    Loaded = true;
    Origin.x = Origin.y = Origin.z = 0;
    Nx = g.nx;
    Ny = g.ny;
    Nz = g.nz;
    SetGridStep(1);
    // The normalisation voltage is set to a tenth of the grid's largest voltage, so a grid peaking
    // at 1000 gives 100.
    SetNormVoltage(0.1 * g.MaxVoltage);
    Xmirror = g.Xmirror;
    Ymirror = g.Ymirror;
    Zmirror = g.Zmirror;
}

// The base class parses the common keys and returns the key. The two interpolation codes are then
// read from the same line's value.
std::string TField_PA::LoadKey(std::string_view line, double fileVersion) {
    std::string key = TEField::LoadKey(line, fileVersion);
    const std::string value = SplitLine(line).value;
    if (key == "Vinterpolation") TryParseInt(value, Vinterpolation);
    if (key == "Einterpolation") TryParseInt(value, Einterpolation);
    return key;
}

// The lambda reports Unchanged when the text maps to the code already held, so choosing the same
// caption again is not an edit. Names other than the two interpolation rows go to the base class.
EditResult TField_PA::SetParameter(std::string_view name, std::string_view text) {
    auto set = [](int& target, int code) {
        if (code == target) return EditResult::Unchanged;
        target = code;
        return EditResult::Changed;
    };
    if (name == "Einterpolation") {
        const int code = text == "3-d Order"            ? EThirdOrder
                         : text == "High Order-1 trunc" ? EHighOrder1Trunc
                         : text == "High Order-2 trunc" ? EHighOrder2Trunc
                         : text == "High Order-1 full"  ? EHighOrder1Full
                         : text == "High Order-2 full"  ? EHighOrder2Full
                                                        : EBiLinear;
        return set(Einterpolation, code);
    }
    if (name == "Vinterpolation") {
        const int code = text == "Bi-Linear"           ? VBiLinear
                         : text == "Cubic Spline"      ? VCubicSpline
                         : text == "3-d Order"         ? VThirdOrder
                         : text == "High Order-1 full" ? VHighOrder1
                         : text == "High Order-2 full" ? VHighOrder2
                                                       : VNoInterpolation;
        return set(Vinterpolation, code);
    }
    return TEField::SetParameter(name, text);
}

// Zero interpolation codes and a false Extended are left out. Xmirror is always written, Ymirror
// only when MirrorAxes gives at least 2, and Zmirror only when it gives at least 3.
void TField_PA::SaveOwnLines(TextWriter& out, const std::string& in) const {
    if (Extended) out.Line(in + "Extended  = True");
    if (Vinterpolation != 0) out.Line(in + "Vinterpolation  = " + FormatInt(Vinterpolation));
    if (Einterpolation != 0) out.Line(in + "Einterpolation  = " + FormatInt(Einterpolation));
    out.Line(in + "Xmirror = " + FormatInt(Xmirror));
    if (MirrorAxes() >= 2) out.Line(in + "Ymirror = " + FormatInt(Ymirror));
    if (MirrorAxes() >= 3) out.Line(in + "Zmirror = " + FormatInt(Zmirror));
}

// An extended array shows its field interpolation as fixed Bi-Linear text and has no potential
// row. Otherwise both interpolation rows are editable choice lists.
void TField_PA::ListOwnParameters(ParameterList& rows) const {
    const std::string cat = "c. Potential Array";
    rows.Add("Nx", "stat_text", FormatInt(Nx), cat);
    rows.Add("Ny", "stat_text", FormatInt(Ny), cat);
    if (MirrorAxes() >= 3) rows.Add("Nz", "stat_text", FormatInt(Nz), cat);
    rows.Add("Xmirror", "field_mirror", MirrorCaption(Xmirror), cat);
    if (MirrorAxes() >= 2) rows.Add("Ymirror", "field_mirror", MirrorCaption(Ymirror), cat);
    if (MirrorAxes() >= 3) rows.Add("Zmirror", "field_mirror", MirrorCaption(Zmirror), cat);
    rows.Add("Extended", "stat_text", std::string(Extended ? "True" : "False"), cat);
    if (Extended) {
        rows.Add("Einterpolation", "stat_text", std::string("Bi-Linear"), cat);
    } else {
        rows.Add("Vinterpolation", "VInterp_Method", PotentialSchemeCaption(Vinterpolation), cat);
        rows.Add("Einterpolation", "EInterp_Method", FieldSchemeCaption(Einterpolation), cat);
    }
}

// ---------------------------------------------------------------------------------------------

double TField_PA3D::GetPotential(const Vec3& p, EvalCache& cache) const {
    // Without a grid, the potential is just Reference.
    if (!grid_) return Reference;
    const Vec3 l = ToLocal(p);
    // The grid is sampled at |x|, |y|, |z| in grid units, so it covers only the non-negative
    // octant. Each negative coordinate multiplies the result by that axis's mirror code: Xmirror =
    // -1 gives V(-x) = -V(x), and 0 gives zero in that half.
    double P =
        grid_->GridPotential(Vinterpolation, std::fabs(l.x) * InvGridStep,
                             std::fabs(l.y) * InvGridStep, std::fabs(l.z) * InvGridStep, cache);
    if (l.x < 0) P *= Xmirror;
    if (l.y < 0) P *= Ymirror;
    if (l.z < 0) P *= Zmirror;
    // The grid value is divided by the normalisation voltage before Reference is added.
    return P * InvNormVoltage + Reference;
}

Vec3 TField_PA3D::GetField(const Vec3& p, EvalCache& cache) const {
    if (!grid_) return {};
    const Vec3 l = ToLocal(p);
    Vec3 F = Scale() * grid_->GridField(Einterpolation, std::fabs(l.x) * InvGridStep,
                                        std::fabs(l.y) * InvGridStep, std::fabs(l.z) * InvGridStep,
                                        cache);
    // From V(x) = m·V(|x|), a mirrored half flips the sign of the component along that axis and
    // scales all three components by m. The three axes are applied in turn, so the factors combine
    // in a negative octant.
    if (l.x < 0) F = {-F.x * Xmirror, F.y * Xmirror, F.z * Xmirror};
    if (l.y < 0) F = {F.x * Ymirror, -F.y * Ymirror, F.z * Ymirror};
    if (l.z < 0) F = {F.x * Zmirror, F.y * Zmirror, -F.z * Zmirror};
    return VectorToWorkBench(F);
}

double TField_PA2D::GetPotential(const Vec3& p, EvalCache& cache) const {
    if (!grid_) return Reference;
    const Vec3 l = ToLocal(p);
    double P = grid_->GridPotential(Vinterpolation, std::fabs(l.x) * InvGridStep,
                                    std::fabs(l.y) * InvGridStep, 0, cache);
    if (l.x < 0) P *= Xmirror;
    if (l.y < 0) P *= Ymirror;
    return P * InvNormVoltage + Reference;
}

Vec3 TField_PA2D::GetField(const Vec3& p, EvalCache& cache) const {
    if (!grid_) return {};
    const Vec3 l = ToLocal(p);
    Vec3 F = Scale() * grid_->GridField(Einterpolation, std::fabs(l.x) * InvGridStep,
                                        std::fabs(l.y) * InvGridStep, 0, cache);
    // A 2D array has no z dependence, so the z component is dropped before mirroring.
    F.z = 0;
    if (l.x < 0) F = {-F.x * Xmirror, F.y * Xmirror, 0};
    if (l.y < 0) F = {F.x * Ymirror, -F.y * Ymirror, 0};
    return VectorToWorkBench(F);
}

void TField_PA2D::GetDerivatives(const Vec3& p, DerivativeCoefficients& out,
                                 EvalCache& cache) const {
    out.fill(0);
    if (!grid_) return;
    const Vec3 l = ToLocal(p);
    grid_->GridDerivatives(Einterpolation, std::fabs(l.x) * InvGridStep,
                           std::fabs(l.y) * InvGridStep, out, cache);
    // A derivative of total order k = a + b is multiplied by InvGridStep^k and by InvNormVoltage;
    // a fourth-order entry gets g^4. Entries not listed in kDerivativeEntries are left as
    // GridDerivatives wrote them.
    const double g = InvGridStep;
    const double scale[5] = {1, g, g * g, g * g * g, g * g * g * g};
    for (const auto& [index, a, b] : kDerivativeEntries) {
        double s = scale[a + b] * InvNormVoltage;
        // V(x) = m·V(|x|) in a mirrored half: each derivative in x brings a factor -1.
        if (l.x < 0) s *= Xmirror * (a % 2 ? -1 : 1);
        if (l.y < 0) s *= Ymirror * (b % 2 ? -1 : 1);
        out[static_cast<std::size_t>(index)] *= s;
    }
}

double TField_PACyl::GetPotential(const Vec3& p, EvalCache& cache) const {
    if (!grid_) return Reference;
    const Vec3 l = ToLocal(p);
    // A cylindrical array is indexed by (axial |z|, radius), so x and y fold into rho. Only the
    // sign of z picks the mirror half, and it uses Xmirror.
    const double rho = std::sqrt(l.x * l.x + l.y * l.y);
    double P = grid_->GridPotential(Vinterpolation, std::fabs(l.z) * InvGridStep, rho * InvGridStep,
                                    0, cache);
    if (l.z < 0) P *= Xmirror;
    return P * InvNormVoltage + Reference;
}

Vec3 TField_PACyl::GetField(const Vec3& p, EvalCache& cache) const {
    if (!grid_) return {};
    const Vec3 l = ToLocal(p);
    const double rho = std::sqrt(l.x * l.x + l.y * l.y);
    const Vec3 E = Scale() * grid_->GridField(Einterpolation, std::fabs(l.z) * InvGridStep,
                                              rho * InvGridStep, 0, cache);
    // (axial, radial, third) in the array: the axial component goes along z, the radial one
    // along the radius, and the third of an extended array around the axis.
    const double cx = l.x / (rho + 1e-18), cy = l.y / (rho + 1e-18);
    // The radial component E.y points along (cx, cy), the third component along (-cy, cx) around
    // the axis, and the axial component E.x becomes z.
    Vec3 F{E.y * cx - E.z * cy, E.y * cy + E.z * cx, E.x};
    // Below z = 0, the axial component changes sign and all three components scale by Xmirror.
    if (l.z < 0) F = {F.x * Xmirror, F.y * Xmirror, -F.z * Xmirror};
    return VectorToWorkBench(F);
}

} // namespace morvik
