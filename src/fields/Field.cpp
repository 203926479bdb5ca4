/*
 * Implements the shared behaviour of field kinds and three analytic kinds. LoadKey parses one "key
 * = value" line; a derived kind calls it first and then reads its own keys through the returned
 * key. SaveBlock writes the header, the common lines, the placement lines and then the
 * SaveOwnLines hook, closing with "end". ListParameters and SetParameter serve an edit grid, with
 * SetParameter reporting the outcome as an EditResult. The analytic kinds map the point to grid
 * units with GridPoint, scale by InvGridStep and InvNormVoltage, and turn field vectors back with
 * VectorToWorkBench.
 */
#include "fields/Field.h"

#include <cmath>
#include <system_error>

#include "core/Messages.h"
#include "core/text/LineGrammar.h"
#include "core/text/NumberText.h"
#include "core/text/SafeFile.h"

namespace morvik {

namespace {

// The four spelling groups the placement helpers use for loading, saving and listing the offsets
// and angles.
constexpr PlacementSpelling kFieldPlacement{{"Xrel", "Yrel", "Zrel"},
                                            {"Xrel [mm] = ", "Yrel [mm] = ", "Zrel [mm] = "},
                                            {"Phi  [deg]= ", "Thet [deg]= ", "Psi  [deg]= "},
                                            {"Xrel, [mm]", "Yrel, [mm]", "Zrel, [mm]"}};

// Any other text, the empty string included, gives 0.
int MirrorFromText(std::string_view text) {
    if (text == "Positive") return 1;
    if (text == "Negative") return -1;
    return 0;
}

} // namespace

// Steps of zero or below, and NaN (which fails the comparison), are ignored, so GridStep and
// InvGridStep stay a positive reciprocal pair.
void TEField::SetGridStep(double g) {
    if (g > 0) {
        GridStep = g;
        InvGridStep = 1.0 / g;
    }
}

// Zero is refused so the reciprocal stays finite; both values are always set together.
void TEField::SetNormVoltage(double v) {
    if (v != 0) {
        NormVoltage = v;
        InvNormVoltage = 1.0 / v;
    }
}

// Each angle setter rebuilds the rotation at once, so the stored radians and the rotation never
// disagree.
void TEField::SetPhiDeg(double d) {
    Phi = DegToRad(d);
    BuildRotation();
}
void TEField::SetThetDeg(double d) {
    Thet = DegToRad(d);
    BuildRotation();
}
void TEField::SetPsiDeg(double d) {
    Psi = DegToRad(d);
    BuildRotation();
}

std::string TEField::FileNameOnly() const {
    return std::filesystem::path(FileName).filename().string();
}

// Keys it does not know are ignored, and the key is returned for derived kinds to match.
// NormVoltage and GridStep go through TryParseDouble and their setters, so bad text or a rejected
// value keeps the old one.
std::string TEField::LoadKey(std::string_view line, double fileVersion) {
    const KeyValueLine kv = SplitLine(line);
    const std::string& k = kv.key;
    const std::string& v = kv.value;
    double number = 0;
    // Empty branch: LoadPlacementKey has already stored the value.
    if (LoadPlacementKey(k, v, fileVersion, kFieldPlacement)) {
    } else if (k == "Description" || k == "Title") {
        Title = v;
    } else if (k == "Enabled") {
        Enabled = ParseFlag(v);
    } else if (k == "ImageCharge") {
        ImageCharge = ParseFlag(v);
    } else if (k == "MAGNETIC") {
        MAGNETIC = ParseFlag(v);
    } else if (k == "SignalIndex") {
        TryParseInt(v, SignalIndex);
    } else if (k == "NormVoltage") {
        if (TryParseDouble(v, number)) SetNormVoltage(number);
    } else if (k == "GridStep" || k == "mm_per_gu") {
        if (TryParseDouble(v, number)) SetGridStep(number);
    } else if (k == "Reference" || k == "ReferenceVolt") {
        Reference = ParseDouble(v);
    } else if (k == "Xmirror") {
        // The mirror keys are read here as integers, whereas SetParameter takes "Positive" or
        // "Negative".
        SetXmirror(ParseInt(v));
    } else if (k == "Ymirror") {
        SetYmirror(ParseInt(v));
    } else if (k == "Zmirror") {
        SetZmirror(ParseInt(v));
    }
    return k;
}

void TEField::SaveBlock(TextWriter& out, std::string_view keyword,
                        const std::string& indent) const {
    // Enabled, ImageCharge, MAGNETIC, SignalIndex and Reference are written only when they differ
    // from their defaults, so a reload relies on those defaults.
    out.Line(indent + std::string(keyword) + " = " + HeaderValue());
    const std::string in = indent + "   ";
    out.Line(in + "Description = " + Title);
    if (!Enabled) out.Line(in + "Enabled  = False");
    if (ImageCharge) out.Line(in + "ImageCharge  = True");
    if (MAGNETIC) out.Line(in + "MAGNETIC  = True");
    if (SignalIndex > 0) out.Line(in + "SignalIndex = " + FormatInt(SignalIndex));
    out.Line(in + "NormVoltage = " + FormatGeneral(NormVoltage));
    if (Reference != 0) out.Line(in + "Reference = " + FormatGeneral(Reference));
    out.Line(in + "GridStep [mm] = " + FormatGeneral(GridStep));
    SavePlacementLines(out, in, kFieldPlacement);
    SaveOwnLines(out, in);
    out.Line(indent + "end");
}

// The base only records the path and checks that it exists; FileName keeps the path even when the
// check fails. An error while checking counts as not found.
bool TEField::LoadDATA(const std::filesystem::path& path, Messages& messages) {
    FileName = path.string();
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        messages.Log("Loading FIELD: " + path.string() + " : ");
        return true;
    }
    messages.ShowError("STOP in TEField.LoadDATA()\r\nFile not found : " + path.string());
    return false;
}

void TEField::ListParameters(ParameterList& rows) const {
    // The kind's own rows come before the common ones.
    ListOwnParameters(rows);
    const std::string cat = "b. Field Parameters";
    rows.Add("Type", "stat_text", TypeCaption(), cat);
    rows.Add("Title", "text", Title, "a. Description");
    rows.Add("Enabled", "boolean", Enabled, cat);
    rows.Add("ImageCharge", "boolean", ImageCharge, cat);
    rows.Add("MAGNETIC", "boolean", MAGNETIC, cat);
    rows.Add("FileName", "stat_text", FileNameOnly(), cat);
    rows.Add("AssignedSignal", "ass_signal", static_cast<long long>(SignalIndex), cat);
    rows.Add("NormFactor", "float", NormVoltage, cat);
    rows.Add("Reference", "float", Reference, cat);
    rows.Add("GridStep [mm]", "float", GridStep, cat);
    ListPlacementRows(rows, cat, kFieldPlacement);
}

// The signal index is the title's position in the offered list; an unknown title changes nothing.
EditResult TEField::SetAssignedSignal(std::string_view title,
                                      const std::vector<std::string>& offeredTitles) {
    for (std::size_t i = 0; i < offeredTitles.size(); ++i) {
        if (offeredTitles[i] == title) {
            const int index = static_cast<int>(i);
            if (index == SignalIndex) return EditResult::Unchanged;
            SignalIndex = index;
            return EditResult::Changed;
        }
    }
    return EditResult::Unchanged;
}

EditResult TEField::SetParameter(std::string_view name, std::string_view text) {
    // Any text but "True" clears the flag; the result is Changed only when the value flipped.
    auto flag = [&](bool& target) {
        const bool on = text == "True";
        const bool flipped = on != target;
        target = on;
        return ChangedIf(flipped);
    };
    double number = 0;
    if (name == "Enabled") return flag(Enabled);
    if (name == "ImageCharge") return flag(ImageCharge);
    if (name == "MAGNETIC") return flag(MAGNETIC);
    if (name == "Title" || name == "Description") {
        Title = text;
        return EditResult::RefreshTree;
    }
    if (name == "AssignedSignal") {
        // Without the grid's list of titles a slot number is accepted.
        int index = 0;
        if (!TryParseInt(text, index) || index < 0 || index == SignalIndex)
            return EditResult::Unchanged;
        SignalIndex = index;
        return EditResult::Changed;
    }
    if (name == "NormFactor") {
        // Zero is rejected here as well, since SetNormVoltage would silently ignore it.
        if (!TryParseDouble(text, number) || number == 0) return EditResult::Rejected;
        if (number == NormVoltage) return EditResult::Unchanged;
        SetNormVoltage(number);
        return EditResult::Changed;
    }
    if (name == "Reference") return ChangedIf(SetNumberIfChanged(text, Reference));
    if (name == "GridStep [mm]" || name == "mm_per_gu") {
        // Non-positive steps are rejected to match the check in SetGridStep.
        if (!TryParseDouble(text, number) || number <= 0) return EditResult::Rejected;
        if (number == GridStep) return EditResult::Unchanged;
        SetGridStep(number);
        return EditResult::Changed;
    }
    if (const auto placed = SetPlacementRow(name, text, kFieldPlacement)) return *placed;
    if (name == "Xmirror" || name == "Ymirror" || name == "Zmirror") {
        // The member is captured before the setter runs so the result compares what was actually
        // stored, not the requested value.
        int& target = name == "Xmirror" ? Xmirror : name == "Ymirror" ? Ymirror : Zmirror;
        const int before = target;
        const int m = MirrorFromText(text);
        if (name == "Xmirror")
            SetXmirror(m);
        else if (name == "Ymirror")
            SetYmirror(m);
        else
            SetZmirror(m);
        return ChangedIf(target != before);
    }
    // Names no branch knows are reported as Unchanged rather than rejected.
    return EditResult::Unchanged;
}

std::string TField_Analitical::LoadKey(std::string_view line, double fileVersion) {
    std::string key = TEField::LoadKey(line, fileVersion);
    // The line is split again because the base returns only the key.
    const std::string value = SplitLine(line).value;
    if (key == "parA") parA = ParseDouble(value);
    if (key == "parB") parB = ParseDouble(value);
    if (key == "parC") parC = ParseDouble(value);
    return key;
}

EditResult TField_Analitical::SetParameter(std::string_view name, std::string_view text) {
    if (name == "parA") return ChangedIf(SetNumberIfChanged(text, parA));
    if (name == "parB") return ChangedIf(SetNumberIfChanged(text, parB));
    if (name == "parC") return ChangedIf(SetNumberIfChanged(text, parC));
    return TEField::SetParameter(name, text);
}

void TField_Analitical::SaveOwnLines(TextWriter& out, const std::string& indent) const {
    out.Line(indent + "parA = " + FormatGeneral(parA));
    out.Line(indent + "parB = " + FormatGeneral(parB));
    out.Line(indent + "parC = " + FormatGeneral(parC));
}

void TField_Analitical::ListOwnParameters(ParameterList& rows) const {
    const std::string cat = "d. Analytical Field Parameters";
    rows.Add("parA", "float", parA, cat);
    rows.Add("parB", "float", parB, cat);
    rows.Add("parC", "float", parC, cat);
}

// Minus the gradient of InvNormVoltage·ln r, per millimetre via InvGridStep. For example, with
// both scales at 1 and g = (2, 0), r2 = 4 and Ex = −0.5. On the axis, where the field is singular,
// a zero vector is returned.
Vec3 TField_LN::GetField(const Vec3& p, EvalCache&) const {
    const Vec3 g = GridPoint(p);
    const double r2 = g.x * g.x + g.y * g.y;
    if (r2 == 0) return {};
    const double s = InvGridStep * InvNormVoltage;
    return VectorToWorkBench({-g.x / r2 * s, -g.y / r2 * s, 0.0});
}

double TField_LN::GetPotential(const Vec3& p, EvalCache&) const {
    const Vec3 g = GridPoint(p);
    const double r2 = g.x * g.x + g.y * g.y;
    // The axis gives Reference instead of the logarithm's −infinity.
    if (r2 == 0) return Reference;
    return InvNormVoltage * std::log(std::sqrt(r2)) + Reference;
}

Vec3 TField_Uniform::GetField(const Vec3&, EvalCache&) const {
    const double s = InvGridStep * InvNormVoltage;
    // The field is constant: minus the gradient of the linear potential below, with the point
    // unused.
    return VectorToWorkBench({-parA * s, -parB * s, -parC * s});
}

double TField_Uniform::GetPotential(const Vec3& p, EvalCache&) const {
    const Vec3 g = GridPoint(p);
    return InvNormVoltage * (parA * g.x + parB * g.y + parC * g.z) + Reference;
}

Vec3 TField_Quad::GetField(const Vec3& p, EvalCache&) const {
    const Vec3 g = GridPoint(p);
    // The −2 comes from differentiating parA·x². With parA = 1, g.x = 3, GridStep 0.5 (InvGridStep
    // 2) and NormVoltage 1, s = −4 and Ex = −12 before rotation.
    const double s = -2.0 * InvGridStep * InvNormVoltage;
    return VectorToWorkBench({parA * g.x * s, parB * g.y * s, parC * g.z * s});
}

double TField_Quad::GetPotential(const Vec3& p, EvalCache&) const {
    const Vec3 g = GridPoint(p);
    return InvNormVoltage * (parA * g.x * g.x + parB * g.y * g.y + parC * g.z * g.z) + Reference;
}

} // namespace morvik
