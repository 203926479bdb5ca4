/*
 * Reads, writes, lists and edits an origin and three angles under a spelling supplied by the
 * caller. Angles are kept in radians and converted to degrees for files and the grid.
 * LoadPlacementKey never builds the rotation, while SetPlacementRow rebuilds it after each angle
 * change. Origin edits leave the rotation alone, since BuildRotation uses only the angles.
 */
#include "core/Placement.h"

#include "core/text/Format.h"
#include "core/text/LineGrammar.h"
#include "core/text/NumberText.h"
#include "core/text/SafeFile.h"

namespace morvik {

namespace {

// Any index other than 0 or 1 maps to z.
double& Component(Vec3& v, std::size_t i) {
    return i == 0 ? v.x : i == 1 ? v.y : v.z;
}
double Component(const Vec3& v, std::size_t i) {
    return i == 0 ? v.x : i == 1 ? v.y : v.z;
}

constexpr std::array<std::string_view, 3> kAngleRows = {"Phi [deg]", "Thet [deg]", "Psi [deg]"};

} // namespace

bool Placement::LoadPlacementKey(std::string_view key, std::string_view value, double fileVersion,
                                 const PlacementSpelling& spelling) {
    // Origin keys are tried before the angle names; a value that does not parse still consumes the
    // key and returns true.
    for (std::size_t i = 0; i < 3; ++i) {
        if (key == spelling.keys[i]) {
            TryParseDouble(value, Component(Origin, i));
            return true;
        }
    }
    // A file of version 5.08, for example, is at most 5.0801, so its "Phi" goes into Psi and its
    // "Psi" into Phi; Thet is never swapped.
    const bool swapAngles = fileVersion <= kLastVersionWithSwappedAngles;
    long double* angle = key == "Phi"    ? (swapAngles ? &Psi : &Phi)
                         : key == "Psi"  ? (swapAngles ? &Phi : &Psi)
                         : key == "Thet" ? &Thet
                                         : nullptr;
    if (!angle) return false;
    double number = 0;
    // An unparsable angle leaves the stored angle as it was, yet the key counts as taken.
    if (TryParseDouble(value, number)) *angle = DegToRad(number);
    return true;
}

void Placement::SavePlacementLines(TextWriter& out, const std::string& indent,
                                   const PlacementSpelling& spelling) const {
    for (std::size_t i = 0; i < 3; ++i) {
        const double x = Component(Origin, i);
        // Zero components write no line, so a placement at the origin with no rotation writes
        // nothing.
        if (x != 0) out.Line(indent + std::string(spelling.lines[i]) + FormatGeneral(x));
    }
    const long double angles[3] = {Phi, Thet, Psi};
    for (std::size_t i = 0; i < 3; ++i) {
        if (angles[i] != 0)
            out.Line(indent + std::string(spelling.angleLines[i]) +
                     FormatGeneral(RadToDeg(angles[i])));
    }
}

void Placement::ListPlacementRows(ParameterList& rows, const std::string& category,
                                  const PlacementSpelling& spelling) const {
    for (std::size_t i = 0; i < 3; ++i)
        rows.Add(std::string(spelling.rows[i]), "float", Component(Origin, i), category);
    rows.Add(std::string(kAngleRows[0]), "float", PhiDeg(), category);
    rows.Add(std::string(kAngleRows[1]), "float", ThetDeg(), category);
    rows.Add(std::string(kAngleRows[2]), "float", PsiDeg(), category);
}

std::optional<EditResult> Placement::SetPlacementRow(std::string_view name, std::string_view text,
                                                     const PlacementSpelling& spelling) {
    for (std::size_t i = 0; i < 3; ++i)
        if (name == spelling.rows[i])
            return ChangedIf(SetNumberIfChanged(text, Component(Origin, i)));
    long double* const angles[3] = {&Phi, &Thet, &Psi};
    for (std::size_t i = 0; i < 3; ++i) {
        if (name != kAngleRows[i]) continue;
        double number = 0;
        if (!TryParseDouble(text, number)) return EditResult::Unchanged;
        const long double rad = DegToRad(number);
        // The comparison is made after conversion to radians; only a different angle is stored and
        // rebuilds the rotation.
        if (rad == *angles[i]) return EditResult::Unchanged;
        *angles[i] = rad;
        BuildRotation();
        return EditResult::Changed;
    }
    // No placement row matched, which leaves the caller to handle the name among its own rows.
    return std::nullopt;
}

} // namespace morvik
