/*
 * Implements the four ion-group kinds (simple, MALDI plume, mass range, collection), the table
 * that maps each kind's code, block key and grid name to a factory, the reading of one "IonGroup"
 * block into the group list, the replacement of a group by another kind, and the editor that
 * routes grid rows to the group in a slot. Each kind writes its block between an "IonGroup = key"
 * header and "end", lists its rows and applies edits by returning an EditResult that tells the
 * caller what to redraw. A mass range keeps Nmasses and IonCapacity in step with its range through
 * Recount, which every setter calls after a change. A collection keeps StoredIons, read from a
 * block or an ion file, and copies them to Ions on generation; the group in slot 0 is the ion
 * store and follows its own rules.
 */
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>

#include "core/MemoryBudget.h"
#include "core/Messages.h"
#include "core/Units.h"
#include "core/text/Format.h"
#include "core/text/LineGrammar.h"
#include "core/text/NumberText.h"
#include "core/text/SafeFile.h"
#include "groups/Group.h"
#include "groups/GroupContext.h"
#include "groups/IonFiles.h"

namespace morvik {

namespace {

// Each char goes through unsigned char before toupper, since a negative char value is undefined
// for it; ShownIon uses this to match the file name "NO FILE" in any case.
std::string Upper(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

// --- Simple group -------------------------------------------------------------------------------

TGSimple::TGSimple() {
    GroupType = KindSimpleGroup;
    Title = "New Simple Group";
}

// The header key comes from GroupKey, the same table CreateGroup searches, so a written block
// reads back as the same kind.
void TGSimple::WriteWB(TextWriter& out) const {
    out.Line("IonGroup = " + std::string(GroupKey(GroupType)));
    out.Indent();
    WriteBaseLines(out);
    out.Outdent();
    out.Line("end");
}

// ReadBaseBlock leaves index where the block stopped and returns the key found there; the caller
// reads that key to tell a proper "end" from a cut-off block.
std::string TGSimple::ReadWBBlock(const GroupContext& model,
                                  const std::vector<std::string_view>& lines, std::size_t& index) {
    std::string key = ReadBaseBlock(lines, index);
    LimitReadCount(model);
    return key;
}

// Rows come in order: base rows, then this kind's own, then the ion rows; the flag passed to
// ListIonParameterRows is the only place, besides the Style row, where a simple group's rows
// differ from a MALDI plume's.
void TGSimple::ListParameters(const GroupContext& model, ParameterList& rows, int) const {
    ListBaseRows(model, rows);
    rows.Add("Style", "group_style", static_cast<long long>(GroupStyle), "a. Description");
    rows.Add("Nions", "uint", static_cast<long long>(Nions), "b. Group Properties");
    rows.Add("Mass [Da]", "float", Mass, "b. Group Properties");
    ListIonParameterRows(rows, false);
}

// Base names are tried first, so a kind cannot shadow them; "Nions" dereferences the optional from
// SetSimpleCount directly, and any name no handler knows ends as Unchanged.
EditResult TGSimple::SetParameter(const GroupContext& model, std::string_view name,
                                  std::string_view text, int) {
    if (auto r = SetBaseParameter(model, name, text)) return *r;
    if (name == "Nions") return *SetSimpleCount(model, text);
    return SetIonParameter(model, name, text).value_or(EditResult::Unchanged);
}

// --- MALDI plume --------------------------------------------------------------------------------

TGMALDIplum::TGMALDIplum() {
    GroupType = KindMALDIplum;
    Title = "New MALDI Plum";
}

void TGMALDIplum::WriteWB(TextWriter& out) const {
    out.Line("IonGroup = " + std::string(GroupKey(GroupType)));
    out.Indent();
    WriteBaseLines(out);
    out.Outdent();
    out.Line("end");
}

std::string TGMALDIplum::ReadWBBlock(const GroupContext& model,
                                     const std::vector<std::string_view>& lines,
                                     std::size_t& index) {
    std::string key = ReadBaseBlock(lines, index);
    LimitReadCount(model);
    return key;
}

// Unlike the simple group there is no Style row, and the ion rows are listed with the flag set.
void TGMALDIplum::ListParameters(const GroupContext& model, ParameterList& rows, int) const {
    ListBaseRows(model, rows);
    rows.Add("Nions", "uint", static_cast<long long>(Nions), "b. Group Properties");
    rows.Add("Mass [Da]", "float", Mass, "b. Group Properties");
    ListIonParameterRows(rows, true);
}

EditResult TGMALDIplum::SetParameter(const GroupContext& model, std::string_view name,
                                     std::string_view text, int) {
    if (auto r = SetBaseParameter(model, name, text)) return *r;
    if (name == "Nions") return *SetSimpleCount(model, text);
    return SetIonParameter(model, name, text).value_or(EditResult::Unchanged);
}

// --- Mass range ---------------------------------------------------------------------------------

namespace {

// trunc((stop - start) / step); NaN when the step is 0 or the quotient is not finite.
double MassSteps(double start, double stop, double step) {
    // A zero step is caught before dividing, so it never produces an infinite quotient.
    if (step == 0) return std::nan("");
    // Example: start 100, stop 200, step 30 gives trunc(3.33) = 3 whole steps; start 200, stop 100
    // gives -3.
    const double t = std::trunc((stop - start) / step);
    return std::isfinite(t) ? t : std::nan("");
}

void WarnMassRangeTotal(const GroupContext& model) {
    model.messages.ShowWarning(FormatText(
        "Total number of ions is greater than Maximum of %d\r\nTry to change mass range values.",
        kMaxGroupIons));
}

} // namespace

// Recount runs here so that Nmasses and IonCapacity match the default range before any edit or
// read.
TGMRange::TGMRange() {
    GroupType = KindMassRange;
    Title = "New Mass Range";
    Recount();
}

// Example: Mstart 100, Mstop 200, Mstep 25 gives t = 4 and so 5 masses (100, 125, 150, 175, 200);
// with Nions 10 the capacity is 50.
void TGMRange::Recount() {
    const double t = MassSteps(Mstart, Mstop, Mstep);
    // A range that runs backwards, or is not a range at all, holds its start mass only. The
    // ceiling keeps the count an int; the limits refuse such ranges before they get here.
    Nmasses = (std::isnan(t) || t < 0) ? 1 : static_cast<int>(std::min(t + 1, 1.0 * kMaxGroupIons));
    // The product is taken in long long and clamped to INT_MAX, so a large Nions times Nmasses
    // cannot overflow the int capacity; a negative Nions counts as 0.
    const long long total = static_cast<long long>(std::max(Nions, 0)) * Nmasses;
    IonCapacity = static_cast<int>(std::min<long long>(total, INT_MAX));
}

// Checks a proposed range before it is stored. fabs makes a backward range count as much as a
// forward one. A NaN step count (zero step) fails the comparison, so it warns and refuses.
// Example: Nions 1000 with 999 steps gives 999000 and passes; with 1001 steps it gives 1001000 and
// is refused.
bool TGMRange::RangeFits(const GroupContext& model, double start, double stop, double step) const {
    const double total = std::max(Nions, 0) * std::fabs(MassSteps(start, stop, step));
    if (total <= 1000000) return true;
    WarnMassRangeTotal(model);
    return false;
}

bool TGMRange::SetMstart(const GroupContext& model, double v) {
    // !(v > 0) refuses zero, negative and NaN starts alike. The range is tested with the candidate
    // in place of the current value before anything changes.
    if (!(v > 0) || !RangeFits(model, v, Mstop, Mstep)) return false;
    Mstart = v;
    Recount();
    return true;
}

bool TGMRange::SetMstop(const GroupContext& model, double v) {
    // Only a zero stop is refused; a stop below the start is accepted and Recount then gives one
    // mass.
    if (v == 0 || !RangeFits(model, Mstart, v, Mstep)) return false;
    Mstop = v;
    Recount();
    return true;
}

bool TGMRange::SetMstep(const GroupContext& model, double v) {
    // A zero step is refused here, before RangeFits, since MassSteps could not count it.
    if (v == 0 || !RangeFits(model, Mstart, Mstop, v)) return false;
    Mstep = v;
    Recount();
    return true;
}

// Computed from the current Nions and Nmasses rather than read from IonCapacity, so it holds even
// if IonCapacity was not recounted.
int TGMRange::IonCount() const {
    const long long total = static_cast<long long>(std::max(Nions, 0)) * Nmasses;
    return static_cast<int>(std::min<long long>(total, INT_MAX));
}

// Recount comes first so that Nmasses matches the range. Mass and CSection are saved because each
// series reads them as the group's mass and cross section. Ions are laid out mass by mass: series
// j fills perMass slots starting at j * perMass. shapeTries starts once for the whole range, not
// once per mass.
void TGMRange::GenerateIons(const GroupContext& model) {
    Recount();
    const double m0 = Mass, s0 = CSection;
    const int perMass = std::max(Nions, 0);
    Ions.assign(static_cast<std::size_t>(perMass) * static_cast<std::size_t>(Nmasses), TIon{});
    int shapeTries = kMaxShapeTries;
    for (int j = 0; j < Nmasses; ++j) {
        // Example: Mstart 100 and Mstep 50 give mass 200 for j = 2.
        Mass = Mstart + j * Mstep;
        // Cross sections scale with the area of a sphere of the ion's volume; the cube root keeps
        // a (nonsensical) negative mass from turning into NaN.
        const double r = std::cbrt(Mass / m0);
        // The cross section scales from the group's own Mass m0, not from Mstart. Example: m0 100
        // and Mass 800 give r = 2 and four times the base cross section.
        CSection = s0 * r * r;
        GenerateSeries(model, static_cast<std::size_t>(j) * static_cast<std::size_t>(perMass),
                       perMass, shapeTries);
    }
    // The base Mass and CSection are restored so that generation leaves the group's listed values
    // unchanged. ApplyRelativeTo runs once, after all the series.
    Mass = m0;
    CSection = s0;
    ApplyRelativeTo(model);
}

void TGMRange::WriteWB(TextWriter& out) const {
    out.Line("IonGroup = " + std::string(GroupKey(GroupType)));
    out.Indent();
    WriteBaseLines(out);
    out.Outdent();
    out.Line("end");
}

std::string TGMRange::ReadWBBlock(const GroupContext& model,
                                  const std::vector<std::string_view>& lines, std::size_t& index) {
    // The base pass moves index; start lets the range keys be scanned again over the same lines
    // afterwards.
    const std::size_t start = index;
    std::string key = ReadBaseBlock(lines, index);
    for (std::size_t i = start; i < index; ++i) {
        const KeyValueLine kv = SplitLine(lines[i]);
        // The range keys go through the setters, so a value read from a file passes the same
        // checks as an edit, and a refused value leaves the earlier one in place. Each check
        // compares against the fields already set, so the order of the lines in the block matters.
        if (kv.key == "Mstart")
            SetMstart(model, ParseDouble(kv.value));
        else if (kv.key == "Mstop")
            SetMstop(model, ParseDouble(kv.value));
        else if (kv.key == "Mstep")
            SetMstep(model, ParseDouble(kv.value));
    }
    Recount();
    // "Nions" is read before the range, so only now can the total be checked; a block written by
    // hand must not make every reset generate millions of ions.
    if (static_cast<long long>(std::max(Nions, 0)) * Nmasses > kMaxGroupIons) {
        WarnMassRangeTotal(model);
        // Integer division brings Nions times Nmasses to at most kMaxGroupIons, and Recount then
        // updates the capacity to match.
        Nions = kMaxGroupIons / Nmasses;
        Recount();
    }
    return key;
}

void TGMRange::ListParameters(const GroupContext& model, ParameterList& rows, int) const {
    ListBaseRows(model, rows);
    rows.Add("Style", "group_style", static_cast<long long>(GroupStyle), "a. Description");
    const std::string c = "c. Mass Range Properties";
    rows.Add("Nions", "uint", static_cast<long long>(Nions), c);
    rows.Add("MStart [Da]", "float", Mstart, c);
    rows.Add("MStop  [Da]", "float", Mstop, c);
    rows.Add("MStep  [Da]", "float", Mstep, c);
    // Total Groups and Total Ions are read-only results; the range setters return RefreshRows, so
    // these rows are redrawn after every change.
    rows.Add("Total Groups", "stat_text", static_cast<long long>(Nmasses), c);
    rows.Add("Total Ions", "stat_text", static_cast<long long>(IonCapacity), c);
    ListIonParameterRows(rows, false);
}

EditResult TGMRange::SetParameter(const GroupContext& model, std::string_view name,
                                  std::string_view text, int) {
    if (auto r = SetBaseParameter(model, name, text)) return *r;
    // A parse failure and a refusal by the setter both give Rejected; a value that is accepted
    // asks for the rows to be redrawn, since the totals change.
    auto limit = [&](bool (TGMRange::*setter)(const GroupContext&, double)) {
        double v = 0;
        if (!TryParseDouble(text, v) || !(this->*setter)(model, v)) return EditResult::Rejected;
        return EditResult::RefreshRows;
    };
    // These names, with their padded spaces, must match the rows listed in ListParameters exactly,
    // or the edit falls through to the ion parameters.
    if (name == "MStart [Da]") return limit(&TGMRange::SetMstart);
    if (name == "MStop  [Da]") return limit(&TGMRange::SetMstop);
    if (name == "MStep  [Da]") return limit(&TGMRange::SetMstep);
    if (name == "Nions") {
        int n = 0;
        // Several masses share the ion ceiling; a count above the share is ignored silently.
        const int d = Mstep == 0 ? 2 : Nmasses;
        if (!TryParseInt(text, n) || n <= 0 || n > kMaxGroupIons / d) return EditResult::Rejected;
        Nions = n;
        Recount();
        return EditResult::RefreshRows;
    }
    return SetIonParameter(model, name, text).value_or(EditResult::Unchanged);
}

// --- Collection ---------------------------------------------------------------------------------

TGCollection::TGCollection() {
    GroupType = KindCollection;
    Title = "New Collection";
    // IonCapacity counts stored ions, so a new collection holds none and generates nothing.
    IonCapacity = 0; // no stored ions yet
}

// Example: Nions 50, capacity 30 and 40 stored ions give 30. The upper bound is never negative,
// which std::clamp needs.
int TGCollection::IonCount() const {
    const int stored = static_cast<int>(std::min<std::size_t>(StoredIons.size(), INT_MAX));
    return std::clamp(Nions, 0, std::min(std::max(IonCapacity, 0), stored));
}

// Copies the first IonCapacity stored ions, not Nions of them, bounded by how many are stored.
void TGCollection::GenerateIons(const GroupContext& model) {
    const std::size_t n =
        std::min(static_cast<std::size_t>(std::max(IonCapacity, 0)), StoredIons.size());
    Ions.assign(StoredIons.begin(), StoredIons.begin() + static_cast<std::ptrdiff_t>(n));
    ApplyRelativeTo(model);
}

// The capacity of a collection is the number of its stored ions; a count read before the ion
// list only caps Nions.
void TGCollection::SetCapacity(int n) {
    // A count of zero or less leaves Nions as it is.
    if (n > 0) Nions = std::min(Nions, n);
}

bool TGCollection::IsIonStore(const GroupContext& model) const {
    // The store is recognised by its address in slot 0, so the test holds only once the group sits
    // in the list.
    return &model.groups[0] == this;
}

// Turns ions read from text into ions at their birth: the birth copies are taken from the state as
// read, runtime fields are cleared, and IndexInGroup records each ion's position in the list.
// Calling SetMassCharge with the ion's own values makes it recompute whatever it derives from
// them.
void TGCollection::PrepareLoadedIons() {
    for (std::size_t k = 0; k < StoredIons.size(); ++k) {
        TIon& ion = StoredIons[k];
        ion.SCField = {0, 0, 0};
        ion.BirthState = ion.State;
        ion.BirthCopy = ion.State;
        ion.Index = 0;
        ion.IndexInGroup = static_cast<std::int32_t>(k);
        // Splat until the reset locates it.
        ion.IonState = IonSplat;
        ion.Region = 0;
        ion.ScreenX = ion.ScreenY = 0;
        ion.SetMassCharge(ion.Mass, ion.Charge);
        ion.StepHint = 1.7e308;
        ion.Path = 0;
    }
}

bool TGCollection::SetFileName(const GroupContext& model, const std::filesystem::path& path) {
    if (IsIonStore(model)) {
        // The store's length is the run's ion count; it is filled by a reset, never by a file.
        model.messages.ShowError(
            "STOP in Load_Ions()\r\nThe ions of the simulation are rebuilt by every reset; load "
            "the file into a collection group instead.");
        return false;
    }
    // The whole file is read, and the memory for its split lines must fit the budget, before
    // anything in the group changes; on failure FileName and the ions keep their old values.
    std::string text, error;
    if (!ReadTextFile(path, text, error) ||
        !model.memory.Fits(SplitLinesBytes(text), 1, "the lines of " + path.filename().string(),
                           error)) {
        model.messages.ShowError("STOP in Load_Ions()\r\n" + error);
        return false;
    }
    const std::vector<std::string_view> lines = SplitLines(text);
    FileName = FileNamePart(path.string());
    std::size_t index = 0;
    ReadWBBlock(model, lines, index);
    PrepareLoadedIons();
    return true;
}

// A collection writes its own fields, not the base lines, followed by its full list of stored
// ions.
void TGCollection::WriteWB(TextWriter& out) const {
    out.Line("IonGroup = " + std::string(GroupKey(GroupType)));
    out.Indent();
    // Enabled is written only when it is false.
    if (!Enabled) out.Line("Enabled = False");
    out.Line("FileName = " + FileName);
    out.Line("Title  = " + Title);
    out.Line("RelativeTo  = " + FormatInt(RelativeTo));
    // The count that flies: reading caps Nions at the stored ions anyway, and writing the capped
    // value lets a saved model read back to the same text.
    out.Line("Nions  = " + FormatInt(std::clamp(Nions, 0, std::max(IonCapacity, 0))));
    out.Line("Ntotal = " + FormatInt(IonCapacity));
    WriteIonList(out, StoredIons);
    out.Outdent();
    out.Line("end");
}

std::string TGCollection::ReadWBBlock(const GroupContext& model,
                                      const std::vector<std::string_view>& lines,
                                      std::size_t& index) {
    const std::size_t start = index;
    std::size_t i = start;
    // The base pass runs on a copy of the index; the collection's own pass below starts from the
    // same line.
    ReadBaseBlock(lines, i);

    // The collection's own pass. The stored ions grow with the lines actually read, so a count
    // announced in the file ("Nions", "Ntotal") never decides how much is allocated.
    // Read again (a new ion file), the list gives its memory back first.
    model.memory.Release(StoredIons.size() * sizeof(TIon));
    // Releasing before clearing gives back exactly what the old list was charged with.
    StoredIons.clear();
    bool listRead = false;
    for (i = start; i < lines.size(); ++i) {
        const KeyValueLine kv = SplitLine(lines[i]);
        if (IsEnd(kv.key)) break;
        if (kv.key == "IonGroup") {
            Title = kv.value;
        } else if (kv.key == "Ions") {
            // Every line is an ion and a file names no limit: count them and charge the
            // budget before the list grows.
            std::uint64_t count = 0;
            // The count includes every non-blank line up to the list's "end", matching the lines
            // the loop below adds.
            for (std::size_t j = i + 1; j < lines.size(); ++j) {
                const KeyValueLine line = SplitLine(lines[j]);
                if (IsEnd(line.key)) break;
                count += !line.key.empty();
            }
            std::string error;
            if (!model.memory.Charge(count, sizeof(TIon),
                                     FormatText("the %s ions of the collection \"%s\"",
                                                std::to_string(count), Title),
                                     error)) {
                model.messages.ShowError("STOP in Load_Ions()\r\n" + error);
                // When the budget refuses the list, its lines are skipped up to the "end" of the
                // list and the collection stays empty; listRead still lets the group's own "end"
                // be found below.
                while (i + 1 < lines.size() && !IsEnd(SplitLine(lines[i + 1]).key))
                    ++i;
                ++i;
                listRead = true;
                break;
            }
            // The reserve matches the count just charged, so the list does not grow beyond what
            // the budget granted.
            StoredIons.reserve(count);
            for (++i; i < lines.size(); ++i) {
                const KeyValueLine ionLine = SplitLine(lines[i]);
                if (IsEnd(ionLine.key)) break;
                // A blank line is no ion; a phantom ion at rest at the origin would fly.
                if (ionLine.key.empty()) continue;
                StoredIons.push_back(ParseIonLine(lines[i]));
            }
            listRead = true;
            break;
        }
    }
    // The capacity comes from the ions actually stored, clamped to INT_MAX, and Nions can never
    // exceed it.
    IonCapacity = static_cast<int>(std::min<std::size_t>(StoredIons.size(), INT_MAX));
    Nions = std::min(Nions, IonCapacity);

    // After the ion list comes the group's own "end"; leave the index there unless the block is
    // cut short (end of text or the next block's header).
    if (listRead && i < lines.size()) {
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
            const KeyValueLine kv = SplitLine(lines[j]);
            if (kv.key == "IonGroup") break;
            if (IsEnd(kv.key)) {
                i = j;
                break;
            }
        }
    }
    index = i;
    // The key at the stopping line is returned; past the end of the text it is empty, which the
    // caller takes as a block cut short.
    return i < lines.size() ? SplitLine(lines[i]).key : std::string();
}

namespace {

// Direction angles of a velocity in degrees: θ from the z axis, φ in the x-y plane from the x
// axis, as the ion rows show them.
double ThetaDeg(const TIon& ion) {
    const auto& s = ion.State;
    // With vz = 0 the angle is 90°, even for an ion at rest. Example: velocity (1, 0, 1) gives
    // 45°.
    if (s[6] == 0) return 90.0;
    return std::atan2(std::hypot(s[4], s[5]), s[6]) * 180.0 / units::Pi;
}

double PhiDeg(const TIon& ion) {
    const auto& s = ion.State;
    // Along ±y the azimuth is ±90°: the sign must survive, or editing the speed of such an ion
    // would reverse it.
    if (s[4] == 0) return s[5] < 0 ? -90.0 : 90.0;
    return std::atan2(s[5], s[4]) * 180.0 / units::Pi;
}

// State[4..6] hold the velocity in the unit the rows multiply by 1000 to show m/s.
double Speed(const TIon& ion) {
    const auto& s = ion.State;
    return std::sqrt(s[4] * s[4] + s[5] * s[5] + s[6] * s[6]);
}

// Example: speed 2, θ 90° and φ 0° give (2, 0, about 0); the z part is cos(π/2) in floating point,
// not exactly zero.
void SetPolarVelocity(TIon& ion, double speed, double thetaDeg, double phiDeg) {
    const double th = thetaDeg * units::Pi / 180.0, ph = phiDeg * units::Pi / 180.0;
    ion.State[4] = speed * std::sin(th) * std::cos(ph);
    ion.State[5] = speed * std::sin(th) * std::sin(ph);
    ion.State[6] = speed * std::cos(th);
}

// Codes 1 to 3 have names; every other code, 0 included, shows as flying.
const char* StateText(std::uint8_t state) {
    switch (state) {
    case 1:
        return "DeadInWater";
    case 2:
        return "Stopped";
    case 3:
        return "Splat";
    default:
        return "Flying";
    }
}

// One edit of an ion row, in the ion's own units afterwards. nullopt when the name is not an ion
// row.
std::optional<EditResult> EditIon(const GroupContext& model, TIon& ion, std::string_view name,
                                  std::string_view text) {
    // The name lists must match the rows written in TGCollection::ListParameters exactly.
    static constexpr std::string_view kPositions[] = {"Tof [us]", "Xo [mm]", "Yo [mm]", "Zo [mm]"};
    static constexpr std::string_view kEnergies[] = {"Ex [eV]", "Ey [eV]", "Ez [eV]"};
    static constexpr std::string_view kVelocities[] = {"Vx [m/s]", "Vy [m/s]", "Vz [m/s]"};
    const bool known =
        name == "Mass [Da]" || name == "Charge [u]" || name == "ChFactor" ||
        name == "CrosSection [sqA]" || name == "CSdata" || name == "Color" || name == "Etot [eV]" ||
        name == "Vtot [m/s]" || name == "Phi [deg]" || name == "Thet [deg]" ||
        std::find(std::begin(kPositions), std::end(kPositions), name) != std::end(kPositions) ||
        std::find(std::begin(kEnergies), std::end(kEnergies), name) != std::end(kEnergies) ||
        std::find(std::begin(kVelocities), std::end(kVelocities), name) != std::end(kVelocities);
    // Names that are not ion rows return nullopt, so the caller can tell an unknown row from a
    // rejected value.
    if (!known) return std::nullopt;

    if (name == "CSdata" || name == "Color") {
        int n = 0;
        if (!TryParseInt(text, n)) return EditResult::Rejected;
        if (name == "Color")
            ion.Color = n;
        else
            ion.CSIndex = (n >= 1 && n <= model.crossSections) ? n : 0;
        return EditResult::Changed;
    }
    double v = 0;
    if (!TryParseDouble(text, v)) return EditResult::Rejected;
    if (name == "Mass [Da]") {
        if (!(v > 0)) return EditResult::Rejected;
        ion.SetMassCharge(units::DaToMass(v), ion.Charge);
    } else if (name == "Charge [u]") {
        if (v == 0) return EditResult::Rejected;
        ion.SetMassCharge(ion.Mass, units::EToCharge(v));
    } else if (name == "ChFactor") {
        ion.ChargeFactor = v;
    } else if (name == "CrosSection [sqA]") {
        if (!(v > 0)) return EditResult::Rejected;
        // The row is in square ångström; 1 Å² is 1e-20 m².
        ion.CrossSection = v * 1e-20;
    } else if (name == "Etot [eV]") {
        // The polar edits keep the other two parts of the velocity. The speed and angles are read
        // from the current state before it is overwritten.
        SetPolarVelocity(ion, TAGroup::EnergyToSpeed(v, ion.Mass), ThetaDeg(ion), PhiDeg(ion));
    } else if (name == "Vtot [m/s]") {
        SetPolarVelocity(ion, v / 1000.0, ThetaDeg(ion), PhiDeg(ion));
    } else if (name == "Phi [deg]") {
        SetPolarVelocity(ion, Speed(ion), ThetaDeg(ion), v);
    } else if (name == "Thet [deg]") {
        SetPolarVelocity(ion, Speed(ion), v, PhiDeg(ion));
    } else {
        // Each table name maps by its position to a slot: positions go to State[0..3], and
        // energies or velocities go to State[4..6].
        for (int i = 0; i < 4; ++i)
            if (name == kPositions[i]) ion.State[static_cast<std::size_t>(i)] = v;
        for (int i = 0; i < 3; ++i) {
            if (name == kEnergies[i])
                ion.State[static_cast<std::size_t>(4 + i)] = TAGroup::EnergyToSpeed(v, ion.Mass);
            if (name == kVelocities[i]) ion.State[static_cast<std::size_t>(4 + i)] = v / 1000.0;
        }
    }
    // A stored ion is still at its birth.
    ion.BirthState = ion.State;
    ion.BirthCopy = ion.State;
    return EditResult::Changed;
}

} // namespace

// k counts from 1, so k = 1 is element 0 and k = 0 gives null. The store is bounded by the run's
// totalIons. A collection named "NO FILE" shows its generated Ions; any other shows its stored
// ions, bounded by IonCapacity.
const TIon* TGCollection::ShownIon(const GroupContext& model, int k) const {
    const std::vector<TIon>* ions = &StoredIons;
    std::size_t bound = std::min(static_cast<std::size_t>(std::max(IonCapacity, 0)), ions->size());
    if (IsIonStore(model)) {
        bound = std::min(static_cast<std::size_t>(std::max(model.totalIons, 0)), ions->size());
    } else if (Upper(FileName) == "NO FILE") {
        ions = &Ions;
        bound = std::min(static_cast<std::size_t>(std::max(IonCapacity, 0)), ions->size());
    }
    if (k < 1 || static_cast<std::size_t>(k) > bound) return nullptr;
    return &(*ions)[static_cast<std::size_t>(k - 1)];
}

void TGCollection::ListParameters(const GroupContext& model, ParameterList& rows,
                                  int ionIndex) const {
    ListBaseRows(model, rows);
    rows.Add("Style", "group_style", static_cast<long long>(GroupStyle), "a. Description");
    const std::string b = "b. Collection Properties";
    rows.Add("FileName", "file_ion_group", FileName, b);
    rows.Add("Ntotal", "stat_text", static_cast<long long>(IonCapacity), b);
    rows.Add("Nions", "uint", static_cast<long long>(Nions), b);

    const std::string c = "c. Ion Parameters";
    const TIon* ion = ShownIon(model, ionIndex);
    // An index with no ion replaces the ion rows with a single error row.
    if (!ion) {
        rows.Add("ERROR:", "stat_text", std::string("Ion Index Out of Range"), c);
        return;
    }
    const auto& s = ion->State;
    rows.Add("Mass [Da]", "float", units::MassToDa(ion->Mass), c);
    rows.Add("Charge [u]", "float", units::ChargeToE(ion->Charge), c);
    rows.Add("ChFactor", "float", ion->ChargeFactor, c);
    rows.Add("CrosSection [sqA]", "cross_section", ion->CrossSection * 1e20, c);
    rows.Add("CSdata", "cs_params", static_cast<long long>(ion->CSIndex), c);
    rows.Add("Tof [us]", "float", s[0], c);
    rows.Add("Xo [mm]", "float", s[1], c);
    rows.Add("Yo [mm]", "float", s[2], c);
    rows.Add("Zo [mm]", "float", s[3], c);
    rows.Add("Color", "color_dialog", static_cast<long long>(ion->Color), c);
    // Style 1 lists speed or energy with two angles; other styles list three parts. EVreference ==
    // 1 chooses energies over speeds.
    if (GroupStyle == 1) {
        if (EVreference == 1)
            rows.Add("Etot [eV]", "float", SpeedToEnergy(Speed(*ion), ion->Mass), c);
        else
            rows.Add("Vtot [m/s]", "float", Speed(*ion) * 1000.0, c);
        rows.Add("Phi [deg]", "float", PhiDeg(*ion), c);
        rows.Add("Thet [deg]", "float", ThetaDeg(*ion), c);
    } else if (EVreference == 1) {
        rows.Add("Ex [eV]", "float", SpeedToEnergy(s[4], ion->Mass), c);
        rows.Add("Ey [eV]", "float", SpeedToEnergy(s[5], ion->Mass), c);
        rows.Add("Ez [eV]", "float", SpeedToEnergy(s[6], ion->Mass), c);
    } else {
        rows.Add("Vx [m/s]", "float", s[4] * 1000.0, c);
        rows.Add("Vy [m/s]", "float", s[5] * 1000.0, c);
        rows.Add("Vz [m/s]", "float", s[6] * 1000.0, c);
    }
    rows.Add("State", "stat_text", std::string(StateText(ion->IonState)), c);
}

EditResult TGCollection::SetParameter(const GroupContext& model, std::string_view name,
                                      std::string_view text, int ionIndex) {
    if (auto r = SetBaseParameter(model, name, text)) return *r;
    if (name == "Nions") {
        int n = 0;
        // A count above the capacity is lowered to it rather than refused; a count that ends up
        // unchanged asks for no redraw.
        if (!TryParseInt(text, n) || n <= 0) return EditResult::Rejected;
        n = std::min(n, IonCapacity);
        const bool changed = n != Nions;
        Nions = n;
        return changed ? EditResult::RefreshRows : EditResult::Unchanged;
    }
    // ShownIon also ensures ionIndex is at least 1 before the subtraction below.
    if (!ShownIon(model, ionIndex)) return EditResult::Unchanged;
    // The edit reaches the stored ion as well as its generated copy: the rows show one or the
    // other, and the next reset copies the stored ions again.
    const std::size_t k = static_cast<std::size_t>(ionIndex - 1);
    std::optional<EditResult> result;
    if (k < StoredIons.size()) result = EditIon(model, StoredIons[k], name, text);
    // The store has no separate copy to edit. When both edits run, the stored ion's result wins.
    if (!IsIonStore(model) && k < Ions.size()) {
        auto r = EditIon(model, Ions[k], name, text);
        if (!result) result = r;
    }
    return result.value_or(EditResult::Unchanged);
}

// --- Kinds, block reading and kind changes -----------------------------------------------------

namespace {

template <class Kind> std::unique_ptr<TAGroup> Make() {
    return std::make_unique<Kind>();
}

// Each row holds the code, block key, grid name, a number and a factory; the codes must equal the
// row positions.
constexpr GroupKindInfo kGroupKinds[] = {
    {KindCollection, "Collection", "Collection", 10, &Make<TGCollection>},
    {KindSimpleGroup, "SimpleGroup", "Simple Group", 12, &Make<TGSimple>},
    {KindMassRange, "MassRange", "Mass Range", 18, &Make<TGMRange>},
    {KindMALDIplum, "MALDIplum", "MALDI Plum", 10, &Make<TGMALDIplum>},
};

constexpr bool GroupCodesAreIndices() {
    for (std::size_t i = 0; i < std::size(kGroupKinds); ++i)
        if (kGroupKinds[i].code != i) return false;
    return true;
}
// The compile-time check lets GroupKindOf index the table by code directly.
static_assert(GroupCodesAreIndices(), "a group kind's row must sit at its code");

} // namespace

std::span<const GroupKindInfo> GroupKinds() {
    return kGroupKinds;
}

const GroupKindInfo& GroupKindOf(int code) {
    // A code outside the table falls back to the Collection row.
    return code >= 0 && code < static_cast<int>(std::size(kGroupKinds))
               ? kGroupKinds[static_cast<std::size_t>(code)]
               : kGroupKinds[KindCollection];
}

// An unknown or missing key makes a collection.
std::unique_ptr<TAGroup> CreateGroup(std::string_view key) {
    for (const GroupKindInfo& kind : kGroupKinds)
        if (kind.key == key) return kind.create();
    return std::make_unique<TGCollection>();
}

std::string_view GroupKey(int kind) {
    return GroupKindOf(kind).key;
}

// The header is read at index, then the group is added to the list before its block is read, so
// that a collection in slot 0 already sees itself as the ion store while reading. Returns the new
// slot.
int ReadIonGroupBlock(const GroupContext& model, const std::vector<std::string_view>& lines,
                      std::size_t& index) {
    const KeyValueLine header = SplitLine(index < lines.size() ? lines[index] : "");
    std::unique_ptr<TAGroup> created = CreateGroup(header.value);
    TAGroup& group = *created;
    const int slot = model.groups.Add(std::move(created));
    ++index;
    group.ReadWBBlock(model, lines, index);
    // A block cut short by the end of the text keeps what was read but generates nothing; so
    // do ions beyond the memory budget, which the reset then refuses with the numbers.
    std::string error;
    // An index past the end of the text means no "end" line was found.
    if (index < lines.size() && IonsFitMemory(model, error)) group.GenerateIons(model);
    return slot;
}

EditResult ChangeGroupType(const GroupContext& model, int slot, std::string_view kindName) {
    // Slot 0, the ion store, and slots beyond the list are left unchanged.
    if (slot < 1 || slot > model.groups.Count()) return EditResult::Unchanged;
    int kind = KindCollection;
    for (const GroupKindInfo& info : kGroupKinds)
        if (info.gridName == kindName) kind = info.code;
    TAGroup& old = model.groups[slot];
    if (old.GroupType == kind) return EditResult::Unchanged;

    // The new group carries over the old one's ions; a group that has not generated since it
    // was made or read would have none to give.
    if (static_cast<int>(old.Ions.size()) < old.IonCount()) old.GenerateIons(model);
    std::unique_ptr<TAGroup> group = GroupKindOf(kind).create();
    // CopyDataFrom carries over the old group's fields, and the checks below then bring them into
    // line with the new kind's rules.
    group->CopyDataFrom(old);
    if (auto* range = dynamic_cast<TGMRange*>(group.get())) {
        range->Recount();
        // Same cap as reading a block: Nions is cut so that Nions times Nmasses stays within
        // kMaxGroupIons.
        if (static_cast<long long>(std::max(range->Nions, 0)) * range->Nmasses > kMaxGroupIons) {
            WarnMassRangeTotal(model);
            range->Nions = kMaxGroupIons / range->Nmasses;
            range->Recount();
        }
    } else if (auto* collection = dynamic_cast<TGCollection*>(group.get())) {
        // A collection is its stored ions: the carried-over ions become them, so that the next
        // reset has something to copy.
        collection->StoredIons = collection->Ions;
        collection->IonCapacity = static_cast<int>(collection->StoredIons.size());
        collection->Nions = std::min(collection->Nions, collection->IonCapacity);
    }
    // The old group is replaced in its slot, so the reference old must not be used after this
    // line.
    model.groups.Replace(slot, std::move(group));
    return EditResult::RefreshTree;
}

void GroupEditor::ListParameters(ParameterList& rows) const {
    // A slot with no group lists no rows.
    if (const TAGroup* g = model_.groups.At(slot_)) g->ListParameters(model_, rows, ionIndex_);
}

EditResult GroupEditor::SetParameter(std::string_view name, std::string_view text) {
    // A kind change is handled before the group is looked up, because it replaces the group in the
    // slot.
    if (name == "GroupType") return ChangeGroupType(model_, slot_, text);
    TAGroup* g = model_.groups.At(slot_);
    return g ? g->SetParameter(model_, name, text, ionIndex_) : EditResult::Unchanged;
}

} // namespace morvik
