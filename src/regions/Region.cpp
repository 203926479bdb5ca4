/*
 * Implements the base region and the box region. Each region keeps a box in its own frame,
 * together with lengths and corners in the work-bench frame, and these are recomputed after every
 * change of bounds, origin or angles. The field sums take the fields behind the region's slots and
 * weight each by its signal's value at t, while the buffer-gas queries fall back to constants when
 * no gas field is set. Block lines are read key by key until "END" calls Prepare, and saving
 * writes the same keys back.
 */
#include "regions/Region.h"

#include "core/Messages.h"
#include "core/text/LineGrammar.h"
#include "core/text/NumberText.h"
#include "core/text/SafeFile.h"
#include "fields/Field.h"
#include "regions/RegionStores.h"
#include "signals/Signal.h"

namespace morvik {

namespace {

// Key spellings for the origin and angles, shared by loading, saving, listing and editing below,
// so the four always agree.
constexpr PlacementSpelling kRegionPlacement{{"Xo", "Yo", "Zo"},
                                             {"Xo [mm] = ", "Yo [mm] = ", "Zo [mm] = "},
                                             {"Phi [deg] = ", "Thet [deg] = ", "Psi [deg] = "},
                                             {"Xo [mm]", "Yo [mm]", "Zo [mm]"}};

// The colours that PaletteColor returns for indices 0 to 15.
constexpr int kPalette[16] = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080,
                              0x808000, 0x808080, 0xC0C0C0, 0x0000FF, 0x00FF00, 0x00FFFF,
                              0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};

double SignalValue(const SignalContext& signals, int slot, double t, EvalCache& cache) {
    // Only signals that cache by time have entries, so a time found here is that signal's value;
    // answering before the signal's kind is looked up saves a call on nearly every request.
    const auto& table = cache.signalValues.bySlot;
    // The cache is used only for a valid slot that has an entry row; any other slot goes straight
    // to the full lookup.
    if (signals.table.Valid(slot) && static_cast<std::size_t>(slot) < table.size()) {
        const SignalValueCache::Entry& e = table[static_cast<std::size_t>(slot)];
        // An exact time match in any of the kWays entries answers at once; a miss falls through to
        // CachedSignalValue.
        for (int w = 0; w < SignalValueCache::kWays; ++w)
            if (e.t[w] == t) return e.v[w];
    }
    return CachedSignalValue(signals, slot, t, cache);
}

// 1 gives x, 2 gives y, and any other value gives z; for example, RegionValue's variable 6 becomes
// 6 - 4 = 2, which is y.
double Component(const Vec3& v, int component) {
    return component == 1 ? v.x : component == 2 ? v.y : v.z;
}

} // namespace

// Only 0 to 15 are mapped, so 9 becomes kPalette[9], while -1 or a full colour value such as
// 0x123456 comes back unchanged.
int PaletteColor(int color) {
    return color >= 0 && color < 16 ? kPalette[color] : color;
}

// Computes the lengths and corners for the default all-zero box, so Corners holds defined points
// before any edit.
TARegion::TARegion() {
    UpdateGeometry();
}

// The bounds are stored as given, without checking that min is at most max; Lx, Ly and Lz may then
// come out negative.
void TARegion::SetBox(double xmin, double xmax, double ymin, double ymax, double zmin,
                      double zmax) {
    Xmin = xmin;
    Xmax = xmax;
    Ymin = ymin;
    Ymax = ymax;
    Zmin = zmin;
    Zmax = zmax;
    UpdateGeometry();
}

void TARegion::SetOrigin(double x, double y, double z) {
    Origin = {x, y, z};
    UpdateGeometry();
}

// BuildRotation runs first so that the corners mapped by UpdateGeometry use the new angles.
void TARegion::SetAnglesDeg(double phi, double thet, double psi) {
    Phi = DegToRad(phi);
    Thet = DegToRad(thet);
    Psi = DegToRad(psi);
    BuildRotation();
    UpdateGeometry();
}

// OverlapList is emptied, so overlap candidates from an earlier setup do not carry over.
void TARegion::Prepare() {
    BuildRotation();
    UpdateGeometry();
    OverlapList.clear();
}

// The loops nest x, then y, then z, so corner k = 4*ix + 2*iy + iz; for example, Corners[5] is
// (Xmax, Ymin, Zmax). Entries 8 to 11 are the local origin and the ends of the three axes at the
// max bounds.
void TARegion::UpdateGeometry() {
    Lx = Xmax - Xmin;
    Ly = Ymax - Ymin;
    Lz = Zmax - Zmin;
    int k = 0;
    for (double x : {Xmin, Xmax})
        for (double y : {Ymin, Ymax})
            for (double z : {Zmin, Zmax})
                Corners[k++] = PointToWorkBench({x, y, z});
    Corners[8] = PointToWorkBench({0, 0, 0});
    Corners[9] = PointToWorkBench({Xmax, 0, 0});
    Corners[10] = PointToWorkBench({0, Ymax, 0});
    Corners[11] = PointToWorkBench({0, 0, Zmax});
}

// probe.Local is filled even when the point is outside the box. Inside the box, the plain region
// has no electrodes and counts every point as a grid point.
bool TARegion::Contains(const Vec3& p, RegionProbe& probe) const {
    probe.Local = ToLocal(p);
    if (!InBox(probe.Local)) return false;
    probe.HitElectrode = false;
    probe.GridPoint = true;
    return true;
}

// The slot is appended without a duplicate check, so a field added twice is summed twice.
void TARegion::AddField(TEField& field, int slot) {
    Fields.push_back(slot);
    field.SetGridStep(1);
}

void TARegion::AttachGasField(TEField& field) {
    field.SetGridStep(1);
}

// E and B are zeroed first, so a disabled region yields zero vectors.
void TARegion::FieldSum(const RegionFields& model, double t, const Vec3& local, EvalCache& cache,
                        Vec3& E, Vec3& B) const {
    E = {};
    B = {};
    if (!Enabled) return;
    for (int slot : Fields) {
        const TEField& f = model.fields.Resolve(slot);
        if (!f.Enabled) continue;
        const double s = SignalValue(model.signalContext, f.SignalIndex, t, cache);
        // A zero signal skips the field before its GetField call.
        if (s == 0) continue;
        (f.MAGNETIC ? B : E) += s * f.GetField(local, cache);
    }
    // The sum is rotated into the work-bench frame once, after all fields have been added in the
    // local frame.
    E = VectorToWorkBench(E);
    B = VectorToWorkBench(B);
}

// With SelectedFields, the Selected slots are summed with weight 1 and no signal lookup, so DCOnly
// has no effect there. Magnetic fields never count.
double TARegion::PotentialSum(const RegionFields& model, double t, const Vec3& local,
                              EvalCache& cache, const PreviewSwitches& view) const {
    if (!Enabled) return 0;
    double v = 0;
    for (int slot : view.SelectedFields ? Selected : Fields) {
        const TEField& f = model.fields.Resolve(slot);
        if (!f.Enabled || f.MAGNETIC) continue;
        double s = 1;
        if (!view.SelectedFields) {
            const TASignal& signal = model.signalContext.table.Resolve(f.SignalIndex);
            // DCOnly drops any field whose signal has a nonzero SignalType.
            s = (view.DCOnly && signal.SignalType != 0)
                    ? 0
                    : SignalValue(model.signalContext, f.SignalIndex, t, cache);
        }
        if (s != 0) v += s * f.GetPotential(local, cache);
    }
    return v;
}

// `magnetic` picks which kind of field counts. The component is taken after rotation, so it refers
// to work-bench axes.
double TARegion::FieldComponentSum(const RegionFields& model, double t, const Vec3& local,
                                   int component, bool magnetic, EvalCache& cache,
                                   const PreviewSwitches& view) const {
    if (!Enabled) return 0;
    Vec3 sum;
    for (int slot : view.SelectedFields ? Selected : Fields) {
        const TEField& f = model.fields.Resolve(slot);
        if (!f.Enabled || f.MAGNETIC != magnetic) continue;
        double s = 1;
        if (!view.SelectedFields) {
            const TASignal& signal = model.signalContext.table.Resolve(f.SignalIndex);
            s = (view.DCOnly && signal.SignalType != 0)
                    ? 0
                    : SignalValue(model.signalContext, f.SignalIndex, t, cache);
        }
        if (s != 0) sum += s * f.GetField(local, cache);
    }
    return Component(VectorToWorkBench(sum), component);
}

double TARegion::Pressure(const RegionFields& model, double t, const Vec3& local,
                          EvalCache& cache) const {
    // With no pressure field, the constant BufferPressure applies everywhere.
    if (PressureField <= 0) return BufferPressure;
    const TEField& f = model.fields.Resolve(PressureField);
    const double g = f.GetPotential(local, cache);
    // A field without a signal scales BufferPressure by its potential; for example, a potential of
    // 0.5 with 1 mTorr gives 0.5. With a signal, the potential times the signal value replaces
    // BufferPressure entirely.
    return f.SignalIndex < 1 ? g * BufferPressure
                             : g * SignalValue(model.signalContext, f.SignalIndex, t, cache);
}

double TARegion::Tempreture(const RegionFields& model, double t, const Vec3& local,
                            EvalCache& cache) const {
    // Same rule as Pressure, applied to BufferTempreture.
    if (TemperatureField <= 0) return BufferTempreture;
    const TEField& f = model.fields.Resolve(TemperatureField);
    const double g = f.GetPotential(local, cache);
    return f.SignalIndex < 1 ? g * BufferTempreture
                             : g * SignalValue(model.signalContext, f.SignalIndex, t, cache);
}

Vec3 TARegion::GasVelocity(const RegionFields& model, double t, const Vec3& local,
                           EvalCache& cache) const {
    if (VelocityField <= 0) return {};
    const TEField& f = model.fields.Resolve(VelocityField);
    const Vec3 u = f.GetField(local, cache);
    // The field's vector is returned unscaled when it has no signal.
    return f.SignalIndex >= 1 ? SignalValue(model.signalContext, f.SignalIndex, t, cache) * u : u;
}

double TARegion::GasVelocityComponent(const RegionFields& model, int component, double t,
                                      const Vec3& local, EvalCache& cache) const {
    if (VelocityField <= 0) return 0;
    const TEField& f = model.fields.Resolve(VelocityField);
    // This component is multiplied by 1000, a factor that GasVelocity does not apply.
    const double v = Component(f.GetField(local, cache), component) * 1000.0;
    return f.SignalIndex > 0 ? v * SignalValue(model.signalContext, f.SignalIndex, t, cache) : v;
}

double TARegion::RegionValue(const RegionFields& model, int variable, double t, const Vec3& local,
                             EvalCache& cache, const PreviewSwitches& view) const {
    if (!Enabled) return 0;
    // Variables 9, 13 and higher, and negative values, fall to the default case and give 0.
    switch (variable) {
    case 0:
        return PotentialSum(model, t, local, cache, view);
    case 1:
    case 2:
    case 3:
        return FieldComponentSum(model, t, local, variable, false, cache, view);
    case 4:
        return Pressure(model, t, local, cache);
    case 5:
    case 6:
    case 7:
        return GasVelocityComponent(model, variable - 4, t, local, cache);
    case 8:
        return Tempreture(model, t, local, cache);
    case 10:
    case 11:
    case 12:
        // 10 to 12 minus 9 give components 1 to 3 of the magnetic sum.
        return FieldComponentSum(model, t, local, variable - 9, true, cache, view);
    default:
        return 0;
    }
}

void TARegion::SelectField(int index) {
    Selected.clear();
    // The index is 1-based: 2 selects Fields[1], and an index out of range leaves nothing
    // selected.
    if (index >= 1 && index <= static_cast<int>(Fields.size()))
        Selected.push_back(Fields[static_cast<std::size_t>(index - 1)]);
}

void TARegion::SelectFieldsOfSignal(const ModelList<TEField>& fields, int signal) {
    Selected.clear();
    for (int slot : Fields) {
        const TEField& f = fields.Resolve(slot);
        // Disabled fields are skipped even when their signal matches.
        if (f.Enabled && f.SignalIndex == signal) Selected.push_back(slot);
    }
}

std::string TARegion::LoadKey(std::string_view line, double fileVersion, const RegionLoad& load) {
    const KeyValueLine kv = SplitLine(line);
    const std::string& k = kv.key;
    const std::string& v = kv.value;
    double number = 0;
    // Placement keys are tried first. The empty branch only stops the search, because
    // LoadPlacementKey has already stored the value.
    if (LoadPlacementKey(k, v, fileVersion, kRegionPlacement)) {
    } else if (k == "Description" || k == "Title") {
        Title = v;
    } else if (k == "Enabled") {
        Enabled = ParseFlag(v);
    } else if (k == "Order") {
        TryParseInt(v, Order);
    } else if (k == "Color") {
        int c = 0;
        if (TryParseInt(v, c)) Color = PaletteColor(c);
    } else if (k == "Buffer") {
        // "Buffer.Mass [Da] = 4": the word after the point picks the quantity.
        const std::string_view full = Trim(line);
        const std::size_t dot = full.find('.');
        std::string_view word = dot == std::string_view::npos ? "" : full.substr(dot + 1);
        word = word.substr(0, word.find_first_of(" \t=["));
        if (word == "Mass") {
            // The value is read in daltons and stored as a mass; a value that fails to parse
            // leaves BufferMass as it was.
            if (TryParseDouble(v, number)) BufferMass = units::DaToMass(number);
        } else if (word == "Pressure") {
            TryParseDouble(v, BufferPressure);
        } else if (word == "Tempreture") {
            TryParseDouble(v, BufferTempreture);
        }
    } else if (k == "END" || k == "end" || k == "End") {
        // Rotation and geometry are built here, once every placement and bound line of the block
        // has been read.
        Prepare();
        load.messages.Log("-----------------------------------");
    }
    // The key is returned even when it was not recognised, so derived kinds can see which line was
    // consumed.
    return k;
}

void TARegion::SaveBaseLines(TextWriter& out, const std::string& in) const {
    out.Line(in + "Description  = " + Title);
    out.Line(in + "Order = " + FormatInt(Order));
    // Only a disabled region writes this line; a missing line reloads as the default, enabled.
    if (!Enabled) out.Line(in + "Enabled  = False");
    out.Line(in + "Color = " + FormatInt(Color));
    SavePlacementLines(out, in, kRegionPlacement);
    const std::string mass = FormatGeneral(units::MassToDa(BufferMass));
    // The mass is compared as formatted text, so a mass that prints as "4" is omitted and reloads
    // as the 4 Da default. Temperature and pressure are likewise omitted at their defaults.
    if (mass != "4") out.Line(in + "Buffer.Mass [Da] = " + mass);
    if (BufferTempreture != 300)
        out.Line(in + "Buffer.Tempreture [K] = " + FormatGeneral(BufferTempreture));
    if (BufferPressure != 1)
        out.Line(in + "Buffer.Pressure [mTorr] = " + FormatGeneral(BufferPressure));
}

void TARegion::SaveFields(TextWriter& out, const std::string& indent,
                          const ModelList<TEField>& fields) const {
    for (int slot : Fields)
        if (const TEField* f = fields.At(slot); f && slot > 0) f->SaveBlock(out, "Field", indent);
    const std::pair<int, const char*> gas[] = {{PressureField, "PressureField"},
                                               {VelocityField, "VelocityField"},
                                               {TemperatureField, "TemperatureField"}};
    // Each gas field is saved under its own keyword, so a loader can tell it apart from the
    // ordinary fields.
    for (const auto& [slot, keyword] : gas)
        if (const TEField* f = fields.At(slot); f && slot > 0) f->SaveBlock(out, keyword, indent);
}

void TARegion::SaveBlock(TextWriter& out, const std::string& indent,
                         const ModelList<TEField>& fields) const {
    SaveBaseLines(out, indent);
    SaveFields(out, indent, fields);
}

void TARegion::ListParameters(ParameterList& rows) const {
    const std::string a = "a. Description", b = "b. Relative Position",
                      d = "d. Buffer Gas Parameters";
    rows.Add("Title", "text", Title, a);
    rows.Add("Enabled", "boolean", Enabled, a);
    rows.Add("FileName", "stat_text", FileName, a);
    rows.Add("Order", "stat_text", static_cast<long long>(Order), a);
    // The last entry is the region itself, so it is not counted; an empty list shows 0.
    const int overlapped = OverlapList.empty() ? 0 : static_cast<int>(OverlapList.size()) - 1;
    rows.Add("Overlapped by", "stat_text", FormatInt(overlapped) + " Region(s)", a);
    rows.Add("Fields", "stat_text", static_cast<long long>(Fields.size()), a);
    rows.Add("Color", "color_dialog", static_cast<long long>(Color), b);
    ListPlacementRows(rows, b, kRegionPlacement);
    rows.Add("BufferMass [Da]", "float", units::MassToDa(BufferMass), d);
    rows.Add("BufferTempreture [K]", "float", BufferTempreture, d);
    rows.Add("BufferPressure [mTorr]", "pressure_dialog", BufferPressure, d);
}

EditResult TARegion::SetParameter(std::string_view name, std::string_view text) {
    double number = 0;
    if (name == "Description" || name == "Title") {
        // Titles are compared ignoring case, so an edit that only changes case is reported
        // Unchanged and keeps the old title.
        if (SameIgnoringCase(text, Title)) return EditResult::Unchanged;
        Title = text;
        return EditResult::RefreshTree;
    }
    if (name == "Enabled") {
        // Any text other than exactly "True" disables the region.
        const bool on = text == "True";
        const bool flipped = on != Enabled;
        Enabled = on;
        return ChangedIf(flipped);
    }
    if (name == "Color") {
        int c = 0;
        // An edited colour is stored as typed, without the palette lookup that loading applies.
        if (!TryParseInt(text, c) || c == Color) return EditResult::Unchanged;
        Color = c;
        return EditResult::Changed;
    }
    if (const auto placed = SetPlacementRow(name, text, kRegionPlacement)) {
        // Geometry is recomputed only for a real placement change.
        if (*placed == EditResult::Changed) UpdateGeometry();
        return *placed;
    }
    if (name == "BufferMass [Da]") {
        // Masses of zero or less, and text that is not a number, are rejected rather than ignored.
        if (!TryParseDouble(text, number) || number <= 0) return EditResult::Rejected;
        const double kg = units::DaToMass(number);
        if (kg == BufferMass) return EditResult::Unchanged;
        BufferMass = kg;
        return EditResult::Changed;
    }
    if (name == "BufferTempreture [K]")
        return ChangedIf(SetNumberIfChanged(text, BufferTempreture));
    if (name == "BufferPressure [mTorr]")
        return ChangedIf(SetNumberIfChanged(text, BufferPressure));
    // Unknown names are reported Unchanged, not Rejected.
    return EditResult::Unchanged;
}

TBoxRegion::TBoxRegion() {
    Title = "3D Box Region";
    // A 2 mm cube centred on the local origin, so Lx = Ly = Lz = 2.
    SetBox(-1, 1, -1, 1, -1, 1);
}

std::string TBoxRegion::LoadKey(std::string_view line, double fileVersion, const RegionLoad& load) {
    const KeyValueLine kv = SplitLine(line);
    double* bound = kv.key == "Xmin"   ? &Xmin
                    : kv.key == "Xmax" ? &Xmax
                    : kv.key == "Ymin" ? &Ymin
                    : kv.key == "Ymax" ? &Ymax
                    : kv.key == "Zmin" ? &Zmin
                    : kv.key == "Zmax" ? &Zmax
                                       : nullptr;
    // Every key other than a bound, including "END", goes to the base handler.
    if (!bound) return TARegion::LoadKey(line, fileVersion, load);
    // A bound that fails to parse leaves the box and its geometry untouched.
    if (TryParseDouble(kv.value, *bound)) UpdateGeometry();
    return kv.key;
}

void TBoxRegion::SaveBlock(TextWriter& out, const std::string& in,
                           const ModelList<TEField>& fields) const {
    SaveBaseLines(out, in);
    // The bounds come after the base lines and before the field blocks; LoadKey accepts them in
    // any order.
    out.Line(in + "Xmin [mm] = " + FormatGeneral(Xmin));
    out.Line(in + "Xmax [mm] = " + FormatGeneral(Xmax));
    out.Line(in + "Ymin [mm] = " + FormatGeneral(Ymin));
    out.Line(in + "Ymax [mm] = " + FormatGeneral(Ymax));
    out.Line(in + "Zmin [mm] = " + FormatGeneral(Zmin));
    out.Line(in + "Zmax [mm] = " + FormatGeneral(Zmax));
    SaveFields(out, in, fields);
}

void TBoxRegion::ListParameters(ParameterList& rows) const {
    TARegion::ListParameters(rows);
    const std::string c = "c. Region Size";
    rows.Add("Shape", "stat_text", std::string("3D Box"), c);
    rows.Add("Lx [mm]", "float", Lx, c);
    rows.Add("Ly [mm]", "float", Ly, c);
    rows.Add("Lz [mm]", "float", Lz, c);
}

EditResult TBoxRegion::SetParameter(std::string_view name, std::string_view text) {
    double* bound = name == "Xmin [mm]"   ? &Xmin
                    : name == "Xmax [mm]" ? &Xmax
                    : name == "Ymin [mm]" ? &Ymin
                    : name == "Ymax [mm]" ? &Ymax
                    : name == "Zmin [mm]" ? &Zmin
                    : name == "Zmax [mm]" ? &Zmax
                                          : nullptr;
    if (!bound) return TARegion::SetParameter(name, text);
    // No check keeps min at or below max, so an edit can invert the box.
    if (!SetNumberIfChanged(text, *bound)) return EditResult::Unchanged;
    UpdateGeometry();
    return EditResult::Changed;
}

} // namespace morvik
