/*
 * Reads and writes the work bench text, which is a version line followed by blocks: "WorkBench"
 * for region 0, then "Region", "Signal", "IonGroup", "CSdata" and "Settings", each closed by its
 * own end line, with a final "END". Loading splits the text into lines and sends each block header
 * to a reader. Every reader advances the shared line index onto its block's end line, so the
 * caller's ++index steps past it. Saving writes the regions in priority-map order, then any
 * regions the map does not list, then signals, groups, cross sections and settings. Loading clears
 * the model before reading. A bad_alloc during reading discards the half-read model.
 */
#include "workbench/WorkBenchFile.h"

#include <algorithm>
#include <cctype>
#include <new>

#include "core/text/Format.h"
#include "core/text/LineGrammar.h"
#include "core/text/NumberText.h"
#include "core/text/SafeFile.h"
#include "fields/Field.h"
#include "fields/FieldRegistry.h"
#include "fields/grids/Grid.h"
#include "groups/Group.h"
#include "regions/Region.h"
#include "regions/RegionList.h"
#include "run/IonStore.h"
#include "run/Simulation.h"
#include "signals/Signal.h"
#include "workbench/SettingsForms.h"

namespace morvik {

namespace {

using Lines = std::vector<std::string_view>;

// The cast through unsigned char keeps bytes above 127 valid arguments for std::toupper.
std::string Upper(std::string_view s) {
    std::string r(s);
    for (auto& c : r)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

// End keys match in any case, so "end", "End" and "END" all close a block.
bool IsEndAnyCase(std::string_view key) {
    return Upper(key) == "END";
}

// Index i of this table pairs with ErrorScales[i], both when writing and when reading the Scales
// sub-block.
const char* const kScaleKeys[7] = {"TScale",  "XScale",  "YScale", "ZScale",
                                   "VxScale", "VyScale", "VzScale"};

// Region and field blocks. The frame leaves two things implicit and this reader settles them:
// a "Region = " header whose value names an existing potential-array or image file in the work
// bench folder makes that image kind (AddRegion decides), any other value a box region; inside a
// region block a "Field", "PressureField", "VelocityField" or "TemperatureField" line creates the
// field through the registry, which reads the lines up to the field's own "end" and is then
// attached to the region.
void ReadFieldBlock(Simulation& sim, TARegion& region, const Lines& lines, std::size_t& index,
                    const KeyValueLine& header) {
    // The registry creates the field from the header value and returns its slot in sim.Fields. The
    // loop feeds the following lines to the field until LoadKey returns an end key. That leaves
    // index on the field's end line, or at lines.size() when none is found.
    const int slot = CreateFieldFromHeader(sim, header.value, sim.workbench.Folder);
    TEField& field = sim.Fields[slot];
    for (++index; index < lines.size(); ++index)
        if (IsEndAnyCase(field.LoadKey(lines[index], sim.workbench.FileVersion))) break;
    // Runs only after every line of the field has been loaded, so it sees the final values.
    field.BuildRotation();
    if (header.key == "Field") {
        // The field keeps its own grid step: AddField's reset to 1 is for fields added by hand.
        const double step = field.GridStep;
        region.AddField(field, slot);
        field.SetGridStep(step);
        return;
    }
    // Only the three gas keys reach this point; any key other than PressureField or VelocityField
    // selects TemperatureField.
    int& target = header.key == "PressureField"   ? region.PressureField
                  : header.key == "VelocityField" ? region.VelocityField
                                                  : region.TemperatureField;
    target = slot;
    // Same step preservation as for plain fields: the step is read before AttachGasField and
    // restored after it.
    const double step = field.GridStep;
    region.AttachGasField(field);
    field.SetGridStep(step);
}

// On the region's end line the region receives the normalized key "END" and the function returns.
// Prepare is reached only when the lines run out before an end line.
void ReadRegionBlock(Simulation& sim, TARegion& region, const Lines& lines, std::size_t& index) {
    for (++index; index < lines.size(); ++index) {
        const KeyValueLine kv = SplitLine(lines[index]);
        if (kv.key == "Field" || kv.key == "PressureField" || kv.key == "VelocityField" ||
            kv.key == "TemperatureField") {
            // The field reader leaves index on the field's own end line, so this loop's ++index
            // resumes after it and the field's end is not taken for the region's end.
            ReadFieldBlock(sim, region, lines, index, kv);
            continue;
        }
        if (IsEndAnyCase(kv.key)) {
            region.LoadKey("END", sim.workbench.FileVersion, sim);
            return;
        }
        region.LoadKey(lines[index], sim.workbench.FileVersion, sim);
    }
    region.Prepare();
}

void ReadSignalBlock(Simulation& sim, const Lines& lines, std::size_t& index) {
    // The header value chooses the signal kind. ReadWBLine returns each line's key, and the loop
    // stops on the first end key. The signal is stored, and its evaluation is reset only after all
    // its lines are read.
    auto signal = CreateSignal(SplitLine(lines[index]).value);
    for (++index; index < lines.size(); ++index)
        if (IsEndAnyCase(signal->ReadWBLine(lines[index], sim.workbench.Folder, sim.messages)))
            break;
    const int slot = sim.Signals.Add(std::move(signal));
    sim.Signals[slot].ResetEvaluation(sim);
}

// Values the settings block starts from. Any key present in the block overwrites them, so a
// message flag the file omits ends up off.
void ApplySettingsDefaults(Simulation& sim) {
    GlobalSettings& s = sim.settings;
    s.RemoveGrids = true;
    s.SpaceChargeModel = 0;
    s.Driver = 0;
    s.ReferenceSignal = 0;
    MessageSwitches& m = sim.messages.switches;
    m.test = m.error = m.warning = m.info = false;
}

// Counts the leading spaces and tabs. "   Foo" gives 3, and a blank or all-whitespace line counts
// as its full length, so "  " gives 2.
std::size_t Indentation(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t");
    return first == std::string_view::npos ? line.size() : first;
}

void ReadSettingsBlock(Simulation& sim, const Lines& lines, std::size_t& index) {
    ApplySettingsDefaults(sim);
    GlobalSettings& s = sim.settings;
    MessageSwitches& m = sim.messages.switches;
    // Keys read through this lambda go through ParseInt. DefaultViewSection and BarnsAndHutTheta
    // use the TryParse functions instead.
    auto integer = [](const std::string& v) { return ParseInt(v); };
    for (++index; index < lines.size(); ++index) {
        const KeyValueLine kv = SplitLine(lines[index]);
        const std::string& k = kv.key;
        if (IsEndAnyCase(k)) {
            sim.messages.Log("=============================");
            return;
        }
        if (k == "DefaultViewSection") {
            TryParseInt(kv.value, s.DefaultViewSection);
        } else if (k == "ReferenceSignal") {
            s.ReferenceSignal = integer(kv.value);
        } else if (k == "Driver") {
            s.Driver = integer(kv.value);
        } else if (k == "SpaceChargeModel" || k == "SpaceCharge") {
            s.SpaceChargeModel = integer(kv.value);
        } else if (k == "BarnsAndHutTheta") {
            TryParseDouble(kv.value, s.BarnsAndHutTheta);
        } else if (k == "RemoveGrids") {
            s.RemoveGrids = integer(kv.value) > 0;
        } else if (k == "TestMessages") {
            m.test = integer(kv.value) > 0;
        } else if (k == "ErrorMessages") {
            m.error = integer(kv.value) > 0;
        } else if (k == "WarningMessages") {
            m.warning = integer(kv.value) > 0;
        } else if (k == "InfoMessages") {
            m.info = integer(kv.value) > 0;
        } else if (k == "EnableProgressBar") {
            m.progressBar = integer(kv.value) > 0;
        } else if (k == "Scales") {
            // The Scales sub-block is read up to its own end line, where index stays so the outer
            // loop steps past it. Keys that are not in kScaleKeys are ignored.
            for (++index; index < lines.size(); ++index) {
                const KeyValueLine sc = SplitLine(lines[index]);
                if (IsEndAnyCase(sc.key)) break;
                for (int i = 0; i < 7; ++i)
                    if (sc.key == kScaleKeys[i]) TryParseDouble(sc.value, s.ErrorScales[i]);
            }
        } else if (ControlStore::IsElementKind(k)) {
            // The control store reads this element's lines, starting from the header at index.
            sim.controls.ReadElement(lines, index);
        } else if (index + 1 < lines.size() &&
                   Indentation(lines[index + 1]) > Indentation(lines[index])) {
            // An element of a kind this version does not know (a newer program's window
            // state): its own "end" must not be taken for the end of the settings, or every
            // control after it would be lost. Its lines are indented deeper than its header.
            const std::size_t header = Indentation(lines[index]);
            // Example: a header at indentation 3 with its lines at 6. The scan stops at the first
            // line indented 3 or less.
            for (++index; index < lines.size(); ++index)
                if (Indentation(lines[index]) <= header) break;
            // Its own "end" stands at its header's indentation; anything else (the settings'
            // end, the next setting) is read again by this loop.
            const bool own = index < lines.size() && IsEndAnyCase(SplitLine(lines[index]).key) &&
                             Indentation(lines[index]) == header;
            // If the stop line is "end" at indentation 3, it is the element's own end and stays
            // consumed. If it is the settings' "end" at 0, index steps back one line so the loop's
            // ++index lands on it again. An unknown key with no deeper line after it is simply
            // skipped.
            if (index < lines.size() && !own) --index;
        }
    }
}

// The flags are written only when on, matching the defaults ReadSettingsBlock starts from. The
// controls go after the Scales end and before the settings' end, so the reader meets them as
// elements inside the block.
void WriteSettingsBlock(const Simulation& sim, TextWriter& out) {
    const GlobalSettings& s = sim.settings;
    const MessageSwitches& m = sim.messages.switches;
    const std::string in = "   ";
    out.Line("Settings");
    out.Line(in + "DefaultViewSection  = " + FormatInt(s.DefaultViewSection));
    out.Line(in + "ReferenceSignal   = " + FormatInt(s.ReferenceSignal));
    out.Line(in + "Driver = " + FormatInt(s.Driver));
    out.Line(in + "SpaceChargeModel = " + FormatInt(s.SpaceChargeModel));
    out.Line(in + "BarnsAndHutTheta = " + FormatGeneral(s.BarnsAndHutTheta));
    if (s.RemoveGrids) out.Line(in + "RemoveGrids =  1");
    if (m.test) out.Line(in + "TestMessages =  1");
    if (m.error) out.Line(in + "ErrorMessages =  1");
    if (m.warning) out.Line(in + "WarningMessages =  1");
    if (m.info) out.Line(in + "InfoMessages =  1");
    if (m.confirm) out.Line(in + "ConfirmMessages =  1");
    if (m.progressBar) out.Line(in + "EnableProgressBar =  1");
    out.Line(in + "Scales");
    for (int i = 0; i < 7; ++i)
        out.Line(in + "   " + kScaleKeys[i] + " = " + FormatGeneral(s.ErrorScales[i]));
    out.Line(in + "end");
    sim.controls.Write(out);
    out.Line("end");
}

// The name a region block header carries: image regions name their file, boxes their title.
std::string RegionHeaderValue(const TARegion& r) {
    // Kind 0 writes the title. Any other kind writes only the file name without its folder, which
    // the loader resolves again against the work bench folder through DataFilePath.
    return r.Kind == 0 ? r.Title : std::filesystem::path(r.FileName).filename().string();
}

} // namespace

// The first token only needs to start with V or v. The second token is split at dots into up to
// three integer parts, and missing parts stay 0.
VersionInfo ReadVersion(std::string_view line) {
    VersionInfo v;
    const std::vector<std::string> tokens = SplitTokens(line);
    if (tokens.empty() || (tokens[0][0] != 'V' && tokens[0][0] != 'v')) return v;
    int parts[3] = {0, 0, 0};
    if (tokens.size() > 1) {
        std::string_view rest = tokens[1];
        for (int i = 0; i < 3 && !rest.empty(); ++i) {
            const std::size_t dot = rest.find('.');
            TryParseInt(rest.substr(0, dot), parts[i]);
            rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
        }
    }
    // Example: "Version 8.2.15" gives 8 + 0.02 + 0.0015 = 8.0215 and the text "8.2.15". "V 8"
    // gives 8 and "8.0.0".
    v.number = parts[0] + 0.01 * parts[1] + 0.0001 * parts[2];
    v.text = FormatInt(parts[0]) + "." + FormatInt(parts[1]) + "." + FormatInt(parts[2]);
    return v;
}

// Region 0 is always written as the WorkBench block. Priority-map entry 0 is skipped, as are slots
// the map points at that hold no region or are region 0.
std::string WriteWorkBenchText(const Simulation& sim) {
    TextWriter out;
    out.Line(kVersionLine);
    const TARegion& bench = sim.Regions[0];
    out.Line("WorkBench = " + bench.Title);
    bench.SaveBlock(out, "   ", sim.Fields);
    out.Line("end");
    // Entries 1 onward of the priority map give the order in which the other regions are saved.
    for (std::size_t p = 1; p < sim.PriorityMap.size(); ++p) {
        const TARegion* r = sim.Regions.At(sim.PriorityMap[p]);
        if (!r || sim.PriorityMap[p] == 0) continue;
        out.Line("Region = " + RegionHeaderValue(*r));
        r->SaveBlock(out, "   ", sim.Fields);
        out.Line("end");
    }
    // Regions the priority map does not list yet (added since the last hierarchy build).
    for (int i = 1; i <= sim.Regions.Count(); ++i) {
        if (std::find(sim.PriorityMap.begin() + 1, sim.PriorityMap.end(), i) !=
            sim.PriorityMap.end())
            continue;
        out.Line("Region = " + RegionHeaderValue(sim.Regions[i]));
        sim.Regions[i].SaveBlock(out, "   ", sim.Fields);
        out.Line("end");
    }
    for (const auto& s : sim.Signals)
        s->WriteWB(out);
    for (const auto& g : sim.IonGroups)
        g->WriteWB(out);
    for (const auto& cs : sim.CSections)
        cs->WriteBlock(out, "");
    WriteSettingsBlock(sim, out);
    // The loader checks for this final line to tell a complete file from one cut between blocks.
    out.Line("END");
    return out.TakeText();
}

// Example: "trap" becomes workBenchFolder/trap.wb8, and after a successful write the trajectory
// name becomes "trap.trj".
bool SaveWorkBench(Simulation& sim, const std::filesystem::path& path) {
    std::filesystem::path target = path;
    target.replace_extension(".wb8");
    if (!target.has_parent_path()) target = sim.workbench.Folder / target;
    if (!sim.messages.ConfirmOverwrite(target)) return false;
    // The title is set before the text is built, so the WorkBench header written to the file
    // carries the new file name.
    sim.Regions[0].Title = target.filename().string();
    std::string error;
    if (!WriteFileAtomically(target, WriteWorkBenchText(sim), error)) {
        sim.messages.ShowError("STOP in SaveWorkBench()\r\n" + error);
        return false;
    }
    // File, folder and trajectory name are updated only after the write succeeds.
    sim.workbench.File = target;
    sim.workbench.Folder = target.parent_path();
    sim.workbench.TrajectoryName = target.stem().string() + ".trj";
    return true;
}

bool LoadWorkBench(Simulation& sim, const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        sim.messages.ShowError("File not found : " + path.string());
        return false;
    }
    std::string text, error;
    // This try covers only the reading of the file's text. Allocation failures while parsing are
    // handled in LoadWorkBenchText.
    try {
        if (!ReadTextFile(path, text, error)) {
            sim.messages.ShowError("STOP in LoadWorkBench()\r\n" + error);
            return false;
        }
    } catch (const std::bad_alloc&) {
        sim.messages.ShowError("STOP in LoadWorkBench()\r\n" +
                               sim.memory.AllocationFailedText("reading " + path.string()));
        return false;
    }
    return LoadWorkBenchText(sim, text, path);
}

namespace {

bool ReadWorkBenchText(Simulation& sim, std::string_view text, const std::filesystem::path& path);

} // namespace

bool LoadWorkBenchText(Simulation& sim, std::string_view text, const std::filesystem::path& path) {
    try {
        return ReadWorkBenchText(sim, text, path);
    } catch (const std::bad_alloc&) {
        // The budget is an estimate; should memory run out anyway, the half-read model goes.
        ClearRegions(sim);
        sim.ClearModel();
        // shrink_to_fit releases the store's capacity too, since memory is what ran out. clear
        // alone would keep it allocated.
        sim.IonStore().clear();
        sim.IonStore().shrink_to_fit();
        sim.ActiveList.clear();
        sim.GroupOrder.clear();
        sim.run.TotalIons = 0;
        sim.messages.ShowError("STOP in LoadWorkBench()\r\n" +
                               sim.memory.AllocationFailedText("loading " + path.string()));
        return false;
    }
}

namespace {

bool ReadWorkBenchText(Simulation& sim, std::string_view text, const std::filesystem::path& path) {
    // The memory budget starts from zero for this load. The line vector is checked against it
    // before SplitLines allocates it.
    sim.memory.Clear();
    std::string error;
    if (!sim.memory.Fits(SplitLinesBytes(text), 1, "the lines of " + path.filename().string(),
                         error)) {
        sim.messages.ShowError("STOP in LoadWorkBench()\r\n" + error);
        return false;
    }
    // This check comes before anything is cleared, so an empty or all-whitespace file leaves the
    // current model in place.
    if (Trim(text).empty()) {
        sim.messages.ShowError("STOP in LoadWorkBench()\r\n" + path.string() +
                               " is empty: it holds no model.");
        return false;
    }
    const Lines lines = SplitLines(text);
    // File and Folder are set before any block is read, because Region and Signal blocks resolve
    // file names against Folder.
    sim.workbench.File = path;
    sim.workbench.Folder = path.parent_path();
    sim.messages.ClearLog();

    const VersionInfo own = ReadVersion(kVersionLine);
    // With no lines at all, the version stays at 0 and "Unknown".
    const VersionInfo file = ReadVersion(lines.empty() ? std::string_view{} : lines[0]);
    sim.workbench.FileVersion = file.number;
    sim.workbench.FileVersionText = file.text;
    // A file from a newer version only produces a warning, and loading goes on.
    if (file.number > own.number)
        sim.messages.ShowWarning("Simulation file of  " + file.text +
                                 "\r\nCurrent Morvik version is " + own.text +
                                 "\r\nSimulation may be incosistent!");

    ClearRegions(sim);
    // The work bench region starts afresh: its block writes only what differs from the defaults.
    sim.Regions.Replace(0, std::make_unique<TBoxRegion>());
    sim.Signals.Clear();
    sim.IonGroups.Clear();
    sim.Grids.Clear();
    sim.CSections.Clear();
    sim.controls.Clear();

    // The extension is compared in upper case, so ".wb8" and ".WB8" both pass.
    const std::string ext = Upper(path.extension().string());
    if (ext != ".WB7" && ext != ".WB8") {
        sim.messages.ShowError("Unable to load old WB files!");
        return false;
    }

    sim.messages.Log("Reading simulation file of  " + file.text);
    bool workBenchBlock = false, finalEnd = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const KeyValueLine kv = SplitLine(lines[i]);
        const std::size_t start = i;
        if (!kv.key.empty()) finalEnd = IsEndAnyCase(kv.key);
        if (kv.key == "WorkBench") {
            workBenchBlock = true;
            ReadRegionBlock(sim, sim.Regions[0], lines, i);
        } else if (kv.key == "Region") {
            // If the header value names a regular file in the bench folder, AddRegion receives its
            // path. Otherwise it receives an empty path.
            const std::filesystem::path file = DataFilePath(sim.workbench.Folder, kv.value);
            std::error_code ec;
            const int slot = AddRegion(sim, std::filesystem::is_regular_file(file, ec) ? file : "");
            // The title is set after AddRegion, so the block's own keys can still change it.
            sim.Regions[slot].Title = kv.value;
            ReadRegionBlock(sim, sim.Regions[slot], lines, i);
        } else if (kv.key == "Signal") {
            ReadSignalBlock(sim, lines, i);
        } else if (kv.key == "IonGroup") {
            ReadIonGroupBlock(sim, lines, i);
        } else if (kv.key == "Settings") {
            ReadSettingsBlock(sim, lines, i);
        } else if (kv.key == "CSdata") {
            ReadCSectionBlock(sim, lines, i);
        } else {
            continue;
        }
        // A block cut short means the file is damaged: the part read is kept, but it is an
        // error, so that a batch run does not take the half model for the real one.
        if (i >= lines.size())
            sim.messages.ShowError(FormatText("The block \"%s\" that begins at line %d of %s has "
                                              "no \"end\"; it was read up to the end of the "
                                              "file.",
                                              std::string(Trim(lines[start])),
                                              static_cast<int>(start + 1), path.string()));
    }
    // Our writer always ends the file with "END"; without it the file was cut between blocks
    // and whatever followed is missing.
    if (workBenchBlock && !finalEnd)
        sim.messages.ShowDamage(path.string() +
                                " does not end with \"END\": the file may have been cut short, "
                                "and the blocks after the last one read are missing.");
    // The title and trajectory name follow the loaded file's name, whatever the WorkBench header
    // said.
    sim.Regions[0].Title = path.filename().string();
    sim.workbench.TrajectoryName = path.stem().string() + ".trj";
    // The model always gets at least one ion group.
    if (sim.IonGroups.Count() == 0) sim.IonGroups.Add(CreateGroup("SimpleGroup"));
    // The window keeps the square wave's steps per period among its controls.
    // Absent or out of range, the setting's own default (0) stands.
    static_assert(form::ESBEdit_DDS.max == GlobalSettings::kMaxDDSSteps);
    // Example: a stored 12 gives 12 steps, 12.7 is truncated to 12, and 1 or any value above
    // kMaxDDSSteps gives 0.
    const double dds = sim.controls.Number(form::ESBEdit_DDS.name, 0);
    sim.settings.DDSSteps =
        dds >= 2 && dds <= GlobalSettings::kMaxDDSSteps ? static_cast<int>(dds) : 0;
    // Checked once the groups are known. On failure only the groups are cleared, and the rest of
    // the loaded model stays.
    if (!IonsFitMemory(sim, error)) {
        sim.messages.ShowError("STOP in LoadWorkBench()\r\n" + error);
        sim.IonGroups.Clear();
        return false;
    }
    // The simulation is reset only when the whole load has succeeded.
    ResetSimulation(sim);
    return true;
}

} // namespace

} // namespace morvik
