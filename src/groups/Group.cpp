/*
 * Ion groups: drawing initial ion states from per-coordinate distributions, reading and writing a
 * group's key-value block, and editing it through parameter-grid rows. GenerateIons fills Ions up
 * to IonCapacity through GenerateIon, which draws a birth time and a position (optionally confined
 * to an ellipsoid). It then draws a velocity in polar, per-axis energy or per-axis velocity form,
 * and ApplyRelativeTo maps the states into workbench coordinates. Nions and IonCapacity change
 * together through SetCapacity, LimitReadCount and SetSimpleCount, and IonCount clamps Nions into
 * the capacity. The kDistributions table ties each distribution's keys, labels and grid names to a
 * member pointer, so reading, writing, listing and editing all loop over it.
 */
#include "groups/Group.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>

#include "core/MemoryBudget.h"
#include "core/Messages.h"
#include "core/Random.h"
#include "core/Units.h"
#include "core/text/Format.h"
#include "core/text/LineGrammar.h"
#include "core/text/NumberText.h"
#include "core/text/SafeFile.h"
#include "groups/GroupContext.h"
#include "groups/GroupTables.h"
#include "regions/Region.h"

namespace morvik {

std::string FileNamePart(std::string_view path) {
    // Both slash kinds count as separators. A path without one is returned whole.
    const std::size_t cut = path.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

bool IonsFitMemory(const GroupContext& model, std::string& error) {
    // A reset holds each group's own ions, the store with its two index lists, and the ions of
    // the group being copied.
    std::uint64_t groups = 0, total = 0, largest = 0;
    for (const auto& g : model.groups) {
        if (!g->Enabled) continue;
        // A group counts with the larger of its ion count and capacity, and disabled groups are
        // skipped. Enabled groups with 100 of 100 ions and 50 of 80 give groups 180, total 150 and
        // largest 100. That makes 430 TIon records plus 150 pairs of int32 indices.
        const auto own = static_cast<std::uint64_t>(std::max({g->IonCount(), g->IonCapacity, 0}));
        groups += own;
        total += static_cast<std::uint64_t>(std::max(g->IonCount(), 0));
        largest = std::max(largest, own);
    }
    const std::uint64_t bytes =
        (groups + total + largest) * sizeof(TIon) + total * 2 * sizeof(std::int32_t);
    return model.memory.Fits(bytes, 1, FormatText("%s ions", std::to_string(total)), error);
}

// --- Generation ---------------------------------------------------------------------------------

int TAGroup::IonCount() const {
    // A negative capacity counts as 0. Nions 500 with capacity 300 gives 300.
    return std::clamp(Nions, 0, std::max(IonCapacity, 0));
}

double TAGroup::Draw(Random& random, int style, int k, double spread, double value) {
    // A zero spread returns the value without drawing, so it consumes no random numbers. Any style
    // other than uniform or normal steps linearly with the ion index: value 1, spread 0.5 and k =
    // 4 give 3.
    if (spread == 0) return value;
    switch (style) {
    case StyleUniform:
        return value + spread * random.Uniform();
    case StyleNormal:
        return value + spread * random.Normal();
    default:
        return value + spread * k;
    }
}

double TAGroup::EnergyToSpeed(double energyEV, double massKg) {
    return units::SpeedFromEnergy(energyEV, massKg);
}

double TAGroup::SpeedToEnergy(double speed, double massKg) {
    return units::ComponentEnergyEV(speed, massKg);
}

bool TAGroup::GenerateIon(const GroupContext& model, int k, TIon& ion, int shapeTries) const {
    double t = 0, x = 0, y = 0, z = 0;
    bool inside = true;
    // Each try redraws the time and all three coordinates. The loop ends at the first point
    // strictly inside the ellipsoid, or after shapeTries tries with inside false and the last draw
    // kept. With shapeTries of 1, a single draw outside already fails.
    for (int tries = 1;; ++tries) {
        // Negative birth times are clamped to 0.
        t = std::max(Draw(model.random, ToB, k), 0.0);
        x = Draw(model.random, Xo, k);
        y = Draw(model.random, Yo, k);
        z = Draw(model.random, Zo, k);
        if (!ShapeEnabled) break;
        // A zero semi-axis leaves its coordinate unconstrained.
        double s = 0;
        if (ShapeA != 0) s += (x / ShapeA) * (x / ShapeA);
        if (ShapeB != 0) s += (y / ShapeB) * (y / ShapeB);
        if (ShapeC != 0) s += (z / ShapeC) * (z / ShapeC);
        if (s < 1) break;
        if (tries >= shapeTries) {
            inside = false;
            break;
        }
    }

    // The ion is reset to defaults first, so nothing from its previous contents survives.
    ion = TIon{};
    ion.Color = Color;
    ion.SetMassCharge(units::DaToMass(Mass), units::EToCharge(Charge));
    ion.ChargeFactor = ChFactor;
    // CSection is in square ångström, and 1 Å² is 1e-20 m².
    ion.CrossSection = CSection * 1e-20;
    ion.CSIndex = CSdata;
    ion.StepHint = 1.7e308;

    const double m = ion.Mass;
    const bool maldi = GroupType == KindMALDIplum;
    double vx = 0, vy = 0, vz = 0;
    // Polar form: theta is measured from the z axis and phi is the azimuth in the x-y plane, so
    // theta = 0 puts the whole speed along z.
    if (GroupStyle == 1 || maldi) {
        // Energies of a plume are per 1000 Da, so every mass gets the same velocities.
        const double h = maldi ? Mass / 1000.0 : 1.0;
        const double speed =
            EVreference == 1
                ? EnergyToSpeed(Draw(model.random, Etot.Style, k, h * Etot.Spread, h * Etot.Value),
                                m)
                : Draw(model.random, Vtot, k);
        const double theta = Draw(model.random, Thet, k) * units::Pi / 180.0;
        const double phi =
            (maldi ? Draw(model.random, StyleUniform, k, 360.0, 0.0) : Draw(model.random, Phi, k)) *
            units::Pi / 180.0;
        vz = speed * std::cos(theta);
        vx = speed * std::sin(theta) * std::cos(phi);
        vy = speed * std::sin(theta) * std::sin(phi);
    } else if (EVreference == 1) {
        auto component = [&](const TDistribution& e) {
            // A normal spread is a spread in velocity around the velocity of the energy.
            if (e.Style == StyleNormal)
                return EnergyToSpeed(e.Value, m) +
                       Draw(model.random, StyleNormal, k, EnergyToSpeed(e.Spread, m), 0.0);
            // Other styles draw an energy from the distribution and convert that energy to a
            // speed.
            return EnergyToSpeed(Draw(model.random, e, k), m);
        };
        vx = component(Ex);
        vy = component(Ey);
        vz = component(Ez);
    } else {
        vx = Draw(model.random, Vx, k);
        vy = Draw(model.random, Vy, k);
        vz = Draw(model.random, Vz, k);
    }

    // States are ordered t, x, y, z, vx, vy, vz, and both birth copies start equal to the drawn
    // state.
    ion.State = {t, x, y, z, vx, vy, vz};
    ion.BirthState = ion.State;
    ion.BirthCopy = ion.State;
    return inside;
}

void TAGroup::GenerateSeries(const GroupContext& model, std::size_t first, int count,
                             int& shapeTries) {
    for (int k = 0; k < count; ++k) {
        // After the first ion that lands outside, a warning is shown once if more than one try was
        // allowed. shapeTries then drops to 1 through the reference, so later ions take a single
        // draw and raise no further warning.
        if (GenerateIon(model, k, Ions[first + static_cast<std::size_t>(k)], shapeTries)) continue;
        if (shapeTries > 1)
            model.messages.ShowWarning(FormatText(
                "Ion group \"%s\": no initial position inside the shape ellipsoid was found in "
                "%d tries.\r\nIons that fall outside it keep their first drawn position.",
                Title, shapeTries));
        shapeTries = 1;
    }
}

void TAGroup::GenerateIons(const GroupContext& model) {
    // Ions are generated for the whole capacity, not just Nions. Each call starts again from
    // kMaxShapeTries, so a new generation can warn again.
    const int n = std::max(IonCapacity, 0);
    Ions.assign(static_cast<std::size_t>(n), TIon{});
    int shapeTries = kMaxShapeTries;
    GenerateSeries(model, 0, n, shapeTries);
    ApplyRelativeTo(model);
}

void TAGroup::GenerateIons(const GroupContext& model, std::vector<TIon>& out) {
    GenerateIons(model);
    // Only the first IonCount ions are handed out, bounded by how many were generated.
    const std::size_t n = std::min(static_cast<std::size_t>(IonCount()), Ions.size());
    out.assign(Ions.begin(), Ions.begin() + static_cast<std::ptrdiff_t>(n));
}

void TAGroup::ApplyRelativeTo(const GroupContext& model) {
    // Slot 0 and any slot outside the region list leave the ions in workbench coordinates.
    if (RelativeTo < 1 || RelativeTo > model.regions.Count()) return;
    const TARegion& region = model.regions[RelativeTo];
    for (TIon& ion : Ions) {
        auto& s = ion.State;
        // The time stays as drawn; position and velocity go through the region's transforms. Both
        // birth copies are overwritten with the transformed state.
        const Vec3 p = region.PointToWorkBench({s[1], s[2], s[3]});
        const Vec3 v = region.VectorToWorkBench({s[4], s[5], s[6]});
        s = {s[0], p.x, p.y, p.z, v.x, v.y, v.z};
        ion.BirthState = s;
        ion.BirthCopy = s;
    }
}

void TAGroup::SetCapacity(int n) {
    // A non-positive count is ignored. Nions is trimmed so it never exceeds the new capacity.
    if (n <= 0) return;
    IonCapacity = n;
    Nions = std::min(Nions, n);
}

void TAGroup::SetCSdata(const GroupContext& model, int n) {
    // Indices outside 1 to crossSections fall back to 0, and ions already generated take the new
    // index too.
    CSdata = (n >= 1 && n <= model.crossSections) ? n : 0;
    for (TIon& ion : Ions)
        ion.CSIndex = CSdata;
}

bool TAGroup::SetFileName(const GroupContext&, const std::filesystem::path& path) {
    // Only the file-name part is kept, and the call never fails.
    FileName = FileNamePart(path.string());
    return true;
}

void TAGroup::CopyDataFrom(const TAGroup& o) {
    Title = o.Title;
    FileName = o.FileName;
    Enabled = o.Enabled;
    Color = o.Color;
    Mass = o.Mass;
    Charge = o.Charge;
    ChFactor = o.ChFactor;
    CSection = o.CSection;
    CSdata = o.CSdata;
    IonCapacity = o.IonCapacity;
    Nions = o.Nions;
    // Every distribution is copied through its member pointer in kDistributions.
    for (const auto& d : kDistributions)
        this->*d.member = o.*d.member;
    EVreference = o.EVreference;
    GroupStyle = o.GroupStyle;
    FirstStoreIndex = o.FirstStoreIndex;
    LastStoreIndex = o.LastStoreIndex;
    Mstart = o.Mstart;
    Mstop = o.Mstop;
    Mstep = o.Mstep;
    ShapeEnabled = o.ShapeEnabled;
    ShapeA = o.ShapeA;
    ShapeB = o.ShapeB;
    ShapeC = o.ShapeC;
    // Only the first Nions ions of o are copied, bounded by how many o holds, so the copy may hold
    // fewer ions than its capacity.
    const std::size_t n = std::min(static_cast<std::size_t>(std::max(o.Nions, 0)), o.Ions.size());
    Ions.assign(o.Ions.begin(), o.Ions.begin() + static_cast<std::ptrdiff_t>(n));
}

// --- Work bench block
// -----------------------------------------------------------------------------

namespace {

std::string DistributionText(const TDistribution& d) {
    // The order value, spread, style matches what ParseDistribution reads back.
    return FormatGeneral(d.Value) + ", " + FormatGeneral(d.Spread) + ", " + FormatInt(d.Style);
}

// Token 1 the value, token 2 the spread, token 3 the style; the defaults stand in for missing
// tokens.
TDistribution ParseDistribution(std::string_view value) {
    const auto tokens = SplitTokens(value);
    // "5 0.2" gives Value 5, Spread 0.2 and the incremental style. An empty value gives 0, 1 and
    // incremental.
    TDistribution d{0, 1.0, StyleIncremental};
    if (tokens.size() > 0) d.Value = ParseDouble(tokens[0]);
    if (tokens.size() > 1) d.Spread = ParseDouble(tokens[1]);
    if (tokens.size() > 2) d.Style = ParseInt(tokens[2]);
    return d;
}

} // namespace

void TAGroup::WriteBaseLines(TextWriter& out) const {
    out.Line("FileName = " + FileName);
    out.Line("Description = " + Title);
    // Enabled is written only when false and ShapeEnabled only when true. A reader that sees
    // neither line keeps whatever those fields already hold.
    if (!Enabled) out.Line("Enabled = False");
    out.Line("Nions = " + FormatInt(Nions));
    out.Line("Color = " + FormatInt(Color));
    out.Line("EVreference = " + FormatInt(EVreference));
    out.Line("RelativeTo  = " + FormatInt(RelativeTo));
    out.Line("GroupStyle  = " + FormatInt(GroupStyle));
    out.Line("Mass   [Da] = " + FormatGeneral(Mass));
    out.Line("Mstart [Da] = " + FormatGeneral(Mstart));
    out.Line("Mstop [Da] = " + FormatGeneral(Mstop));
    out.Line("Mstep [Da] = " + FormatGeneral(Mstep));
    out.Line("Charge  [e] = " + FormatGeneral(Charge));
    out.Line("ChFactor    = " + FormatGeneral(ChFactor));
    out.Line("CSection [sqAng] = " + FormatGeneral(CSection));
    if (ShapeEnabled) out.Line("ShapeEnabled = True");
    out.Line("ShapeA = " + FormatGeneral(ShapeA));
    out.Line("ShapeB = " + FormatGeneral(ShapeB));
    out.Line("ShapeC = " + FormatGeneral(ShapeC));
    out.Line("CSdata  = " + FormatInt(CSdata));
    for (const auto& d : kDistributions)
        out.Line(std::string(d.label) + DistributionText(this->*d.member));
}

bool TAGroup::ReadBaseKey(std::string_view key, std::string_view value) {
    if (key == "FileName") {
        FileName = FileNamePart(value);
    } else if (key == "Description" || key == "Title") {
        Title = std::string(value);
    } else if (key == "Enabled") {
        Enabled = ParseFlag(value);
    } else if (key == "Nions") {
        // Nions is stored as read. Only a positive value also sets the capacity, because
        // SetCapacity ignores 0 and below.
        const int n = ParseInt(value);
        Nions = n;
        if (n >= 0) SetCapacity(n);
    } else if (key == "Color") {
        Color = ParseInt(value);
    } else if (key == "EVreference") {
        EVreference = ParseInt(value);
    } else if (key == "GroupStyle") {
        GroupStyle = ParseInt(value);
    } else if (key == "RelativeTo") {
        RelativeTo = ParseInt(value);
    } else if (key == "CSdata") {
        CSdata = ParseInt(value);
    } else if (key == "Mass") {
        Mass = ParseDouble(value);
    } else if (key == "Charge") {
        Charge = ParseDouble(value);
    } else if (key == "ChFactor") {
        ChFactor = ParseDouble(value);
    } else if (key == "CSection") {
        CSection = ParseDouble(value);
    } else if (key == "ShapeA") {
        ShapeA = ParseDouble(value);
    } else if (key == "ShapeB") {
        ShapeB = ParseDouble(value);
    } else if (key == "ShapeC") {
        ShapeC = ParseDouble(value);
    } else if (key == "ShapeEnabled") {
        ShapeEnabled = ParseFlag(value);
    } else {
        // Any other key is looked up among the distribution keys. False is returned only when no
        // known key matches.
        for (const auto& d : kDistributions)
            if (key == d.key) {
                this->*d.member = ParseDistribution(value);
                return true;
            }
        return false;
    }
    return true;
}

std::string TAGroup::ReadBaseBlock(const std::vector<std::string_view>& lines, std::size_t& index) {
    for (; index < lines.size(); ++index) {
        KeyValueLine kv = SplitLine(lines[index]);
        // This reader closes only on the exact lower-case "end".
        if (kv.key == "end") return kv.key;
        // Unknown keys are skipped silently. Color is passed through PaletteColor after every
        // line, not only after a Color line.
        ReadBaseKey(kv.key, kv.value);
        Color = PaletteColor(Color);
    }
    // When the lines run out without "end", index equals lines.size() and an empty string is
    // returned. Otherwise index stays on the "end" line for the caller.
    return {};
}

std::string TAGroup::ReadWBBlock(const GroupContext&, const std::vector<std::string_view>& lines,
                                 std::size_t& index) {
    return ReadBaseBlock(lines, index);
}

void TAGroup::LimitReadCount(const GroupContext& model) {
    // One warning is shown, then both counts are clamped together.
    if (Nions <= kMaxGroupIons && IonCapacity <= kMaxGroupIons) return;
    model.messages.ShowWarning(
        FormatText("Maximum number of ions exeeded\r\nNumber of ions will be reduced to %d by "
                   "ion generation routine.",
                   kMaxGroupIons));
    Nions = std::min(Nions, kMaxGroupIons);
    IonCapacity = std::min(IonCapacity, kMaxGroupIons);
}

// --- Parameter grid ------------------------------------------------------------------------------

namespace {

std::string RegionEntry(const GroupContext& model, int slot) {
    // Entries read "slot: Title", the form RegionSlotOfEntry parses back.
    if (slot < 1 || slot > model.regions.Count()) return "0: WorkBench";
    return FormatInt(slot) + ": " + model.regions[slot].Title;
}

// The slot of a region-list entry ("2: Trap"), or of a bare title; -1 when there is none.
int RegionSlotOfEntry(const GroupContext& model, std::string_view text) {
    text = Trim(text);
    const std::size_t colon = text.find(':');
    int slot = -1;
    // A numeric prefix decides on its own: "7: Trap" with no slot 7 gives -1 even if a region is
    // titled Trap. Otherwise the first region whose title matches exactly wins.
    if (colon != std::string_view::npos && TryParseInt(text.substr(0, colon), slot))
        return model.regions.Valid(slot) ? slot : -1;
    if (text == "WorkBench") return 0;
    for (int i = 1; i <= model.regions.Count(); ++i)
        if (model.regions[i].Title == text) return i;
    return -1;
}

int StyleOfName(std::string_view text) {
    if (text == "Uniform RND") return StyleUniform;
    if (text == "Normal RND") return StyleNormal;
    // Any unrecognised text selects the incremental style.
    return StyleIncremental;
}

// Applies a parsed number through `accept`; unparsable text changes nothing.
template <class Accept>
std::optional<EditResult> EditNumber(std::string_view text, Accept accept,
                                     EditResult done = EditResult::Changed) {
    double v = 0;
    // Unparsable text and a value that accept refuses both give Rejected.
    if (!TryParseDouble(text, v)) return EditResult::Rejected;
    return accept(v) ? done : EditResult::Rejected;
}

} // namespace

void TAGroup::ListBaseRows(const GroupContext& model, ParameterList& rows) const {
    const std::string a = "a. Description";
    rows.Add("Title", "text", Title, a);
    rows.Add("GroupType", "group_type", static_cast<long long>(GroupType), a);
    rows.Add("Enabled", "boolean", Enabled, a);
    rows.Add("Reference", "group_ref", static_cast<long long>(EVreference), a);
    rows.Add("RelativeTo", "group_rel", RegionEntry(model, RelativeTo), a);
    const std::string shape = "a. Shape Properties";
    rows.Add("ShapeEnabled", "boolean", ShapeEnabled, shape);
    rows.Add("ShapeA [mm]", "float", ShapeA, shape);
    rows.Add("ShapeB [mm]", "float", ShapeB, shape);
    rows.Add("ShapeC [mm]", "float", ShapeC, shape);
}

void TAGroup::ListIonParameterRows(ParameterList& rows, bool maldi) const {
    const std::string b = "b. Group Properties";
    rows.Add("Charge [u]", "float", Charge, b);
    rows.Add("ChFactor", "float", ChFactor, b);
    rows.Add("CrosSection [sqA]", "cross_section", CSection, b);
    rows.Add("CSdata", "cs_params", static_cast<long long>(CSdata), b);
    rows.Add("Color", "color_dialog", static_cast<long long>(Color), b);

    // The rows listed follow GenerateIon's branches. A MALDI plume has no Phi row because its
    // azimuth is always uniform, polar groups show speed or energy with both angles, and other
    // groups show three per-axis components.
    std::vector<const DistributionInfo*> shown{&Distribution(DistToB), &Distribution(DistXo),
                                               &Distribution(DistYo), &Distribution(DistZo)};
    const bool energies = EVreference == 1;
    if (maldi) {
        shown.push_back(&Distribution(energies ? DistEtot : DistVtot));
        shown.push_back(&Distribution(DistThet));
    } else if (GroupStyle == 1) {
        shown.push_back(&Distribution(energies ? DistEtot : DistVtot));
        shown.push_back(&Distribution(DistPhi));
        shown.push_back(&Distribution(DistThet));
    } else {
        for (int axis = 0; axis < 3; ++axis)
            shown.push_back(&Distribution(energies ? DistEx + axis : DistVx + axis));
    }
    // Rows come grouped: all values, then all spreads, then all styles. Values and spreads are
    // multiplied by gridScale for display, and SetIonParameter divides that back out.
    for (const auto* d : shown)
        rows.Add(d->valueName, "float", (this->*d->member).Value * d->gridScale, d->category);
    for (const auto* d : shown)
        rows.Add(d->spreadName, "float", (this->*d->member).Spread * d->gridScale, d->category);
    for (const auto* d : shown)
        rows.Add(d->styleName, "random_style", static_cast<long long>((this->*d->member).Style),
                 d->category);
}

std::optional<EditResult> TAGroup::SetBaseParameter(const GroupContext& model,
                                                    std::string_view name, std::string_view text) {
    // nullopt means the name is none of these rows, so the caller can try another setter.
    if (name == "Reference") {
        // Any text other than "Energy" selects velocities. The rows are refreshed because the
        // listed distributions depend on this choice, and likewise for Style.
        EVreference = text == "Energy" ? 1 : 0;
        return EditResult::RefreshRows;
    }
    if (name == "RelativeTo") {
        const int slot = RegionSlotOfEntry(model, text);
        if (slot < 0) return EditResult::Rejected;
        RelativeTo = slot;
        return EditResult::Changed;
    }
    if (name == "Style") {
        GroupStyle = text == "Polar Coord." ? 1 : 0;
        return EditResult::RefreshRows;
    }
    if (name == "Enabled") {
        Enabled = text == "True";
        return EditResult::Changed;
    }
    if (name == "Description" || name == "Title") {
        // A change of letter case alone is stored but reported as Unchanged, so only a different
        // title refreshes the tree.
        const bool differs = !SameIgnoringCase(Title, text);
        Title = std::string(text);
        return differs ? EditResult::RefreshTree : EditResult::Unchanged;
    }
    if (name == "ShapeEnabled") {
        ShapeEnabled = text == "True";
        return EditResult::Changed;
    }
    if (name == "ShapeA [mm]") return EditNumber(text, [&](double v) { return ShapeA = v, true; });
    if (name == "ShapeB [mm]") return EditNumber(text, [&](double v) { return ShapeB = v, true; });
    if (name == "ShapeC [mm]") return EditNumber(text, [&](double v) { return ShapeC = v, true; });
    return std::nullopt;
}

std::optional<EditResult> TAGroup::SetIonParameter(const GroupContext& model, std::string_view name,
                                                   std::string_view text) {
    if (name == "Mass [Da]")
        return EditNumber(text, [&](double v) { return v > 0 && (Mass = v, true); });
    if (name == "CrosSection [sqA]")
        return EditNumber(text, [&](double v) { return v > 0 && (CSection = v, true); });
    if (name == "Charge [u]")
        return EditNumber(text, [&](double v) { return v != 0 && (Charge = v, true); });
    if (name == "ChFactor") return EditNumber(text, [&](double v) { return ChFactor = v, true; });
    if (name == "CSdata" || name == "Color") {
        int n = 0;
        if (!TryParseInt(text, n)) return EditResult::Rejected;
        if (name == "CSdata")
            SetCSdata(model, n);
        else
            Color = n;
        return EditResult::Changed;
    }
    for (const auto& d : kDistributions) {
        TDistribution& dist = this->*d.member;
        // Value and spread rows also match their alias names when the table gives one.
        if (name == d.valueName || (d.valueAlias && name == d.valueAlias))
            return EditNumber(text, [&](double v) { return dist.Value = v / d.gridScale, true; });
        if (name == d.spreadName || (d.spreadAlias && name == d.spreadAlias))
            return EditNumber(text, [&](double v) { return dist.Spread = v / d.gridScale, true; });
        if (name == d.styleName) {
            dist.Style = StyleOfName(text);
            return EditResult::Changed;
        }
    }
    return std::nullopt;
}

std::optional<EditResult> TAGroup::SetSimpleCount(const GroupContext& model,
                                                  std::string_view text) {
    int n = 0;
    double v = 0;
    if (!TryParseInt(text, n)) {
        // A count beyond the int range is still a count that the limit below applies to.
        if (!TryParseDouble(text, v) || v <= kMaxGroupIons) return EditResult::Rejected;
        n = kMaxGroupIons + 1;
    }
    if (n <= 0) return EditResult::Rejected;
    if (n > kMaxGroupIons) {
        model.messages.ShowWarning(
            FormatText("Maximum number of ions exeeded\r\nNumber of ions will be reduced to %d "
                       "by ion generation routine.",
                       kMaxGroupIons));
        n = kMaxGroupIons;
    }
    const bool changed = n != Nions;
    // Both counts are set together, and RefreshRows is returned only when Nions actually changed.
    Nions = IonCapacity = n;
    return changed ? EditResult::RefreshRows : EditResult::Unchanged;
}

} // namespace morvik
