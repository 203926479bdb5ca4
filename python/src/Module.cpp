// The model library seen from Python. A Model owns one Simulation with messages that raise,
// warn and log the Python way; its objects are edited through the parameter rows the window's
// grid shows, so every edit follows the same rules.
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <signal.h>

#include <csignal>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Bindings.h"
#include "analysis/StudyObserver.h"
#include "core/ControlStore.h"
#include "core/Messages.h"
#include "core/Version.h"
#include "core/text/Format.h"
#include "core/text/NumberText.h"
#include "fields/Field.h"
#include "groups/Group.h"
#include "groups/IonFiles.h"
#include "regions/Region.h"
#include "run/FlyLoop.h"
#include "run/IonStore.h"
#include "run/Simulation.h"
#include "signals/SignalBase.h"
#include "workbench/H5Recorder.h"
#include "workbench/ModelInfo.h"
#include "workbench/ModelTree.h"
#include "workbench/SettingsForms.h"
#include "workbench/TrajectoryFile.h"
#include "workbench/WorkBenchFile.h"

namespace morvik::python {

namespace {

// Ctrl-C while the GIL is released: Python's own handler would only run after the fly, and the
// run polls its stop flag every step, so the handler raises the flag and hands the signal to
// Python's handler, which makes the call raise KeyboardInterrupt once it holds the GIL again.
using SignalHandler = void (*)(int);
// This is the handler that was in place before InterruptStopsRun, kept so OnInterrupt can forward
// to it. It is null when no guard is installed.
SignalHandler pythonHandler = nullptr;
// A signal handler receives only the signal number, so the run's StopRequested flag of the live
// guard has to be reached through this global.
bool* stopFlag = nullptr;
// The flag is raised first so the fly loop stops at its next step. Python's handler then marks the
// interrupt as pending for when the GIL is taken back.
extern "C" void OnInterrupt(int signal) {
    if (stopFlag) *stopFlag = true;
    if (pythonHandler) pythonHandler(signal);
}

// Ctrl-C stops the run while it lives, when Python handles Ctrl-C itself: a program that
// ignores it or lets it end the process keeps its choice.
class InterruptStopsRun {
public:
    explicit InterruptStopsRun(bool& stop) {
        // Nothing is installed if the current disposition cannot be read or uses the
        // three-argument SA_SIGINFO form, because OnInterrupt forwards only a one-argument call.
        if (sigaction(SIGINT, nullptr, &saved_) != 0 || (saved_.sa_flags & SA_SIGINFO)) return;
        if (saved_.sa_handler == SIG_DFL || saved_.sa_handler == SIG_IGN) return;
        pythonHandler = saved_.sa_handler;
        stopFlag = &stop;
        // Starting from a copy of the saved disposition keeps its mask and flags; only the handler
        // is replaced.
        struct sigaction ours = saved_;
        ours.sa_handler = OnInterrupt;
        // The destructor restores the old handler only when this call succeeded.
        installed_ = sigaction(SIGINT, &ours, nullptr) == 0;
    }
    // The saved disposition is put back and both globals are cleared, so a Ctrl-C after the run
    // never writes to the flag of a finished run.
    ~InterruptStopsRun() {
        if (installed_) sigaction(SIGINT, &saved_, nullptr);
        stopFlag = nullptr;
        pythonHandler = nullptr;
    }
    // Copying is deleted because two guards would each restore and clear the same globals.
    InterruptStopsRun(const InterruptStopsRun&) = delete;
    InterruptStopsRun& operator=(const InterruptStopsRun&) = delete;

private:
    struct sigaction saved_ {};
    bool installed_ = false;
};

// The parameter rows of one model object, as a mapping from row name to value.
class Rows {
public:
    // Holding the model by shared_ptr keeps it alive for as long as Python holds these rows.
    Rows(std::shared_ptr<Model> model, Selection selection, std::string what)
        : model_(std::move(model)), selection_(selection), what_(std::move(what)) {}

    // The rows are built again from the model on every call, so each lookup sees the model's
    // current state and nothing is cached.
    ParameterList List() const {
        ParameterList rows;
        ShowParameters(model_->sim, selection_, rows);
        return rows;
    }
    // A row's value is a variant, and whichever alternative it holds is cast to the matching
    // Python object.
    static py::object Value(const ParameterRow& row) {
        return std::visit([](const auto& v) -> py::object { return py::cast(v); }, row.value);
    }
    py::object Get(const std::string& name) const {
        const ParameterList rows = List();
        const ParameterRow* row = rows.Find(name);
        if (!row) throw py::key_error(what_ + " has no row \"" + name + "\"");
        return Value(*row);
    }
    // The name is checked first. The value is then turned into the text the window's grid would
    // receive, and the edit goes through the same ApplyEdit rules.
    void Set(const std::string& name, const py::object& value) {
        const ParameterList rows = List();
        if (!rows.Find(name)) throw py::key_error(what_ + " has no row \"" + name + "\"");
        std::string text;
        if (py::isinstance<py::bool_>(value))
            text = value.cast<bool>() ? "True" : "False";
        else if (py::isinstance<py::float_>(value))
            text = py::repr(value).cast<std::string>(); // the shortest text that reads back
        else
            text = py::str(value).cast<std::string>();
        const EditResult r = ApplyEdit(model_->sim, selection_, name, text);
        // Any result other than Rejected counts as done, so that edit's error messages become
        // warnings instead of raising MorvikError.
        model_->Settle(r != EditResult::Rejected,
                       what_ + ": \"" + text + "\" is not accepted for \"" + name + "\"");
    }
    // The keys come in the order ShowParameters lists the rows.
    std::vector<std::string> Keys() const {
        std::vector<std::string> keys;
        const ParameterList rows = List();
        for (const ParameterRow& row : rows.Rows())
            keys.push_back(row.name);
        return keys;
    }
    py::dict Dict() const {
        py::dict d;
        const ParameterList rows = List();
        for (const ParameterRow& row : rows.Rows())
            d[py::str(row.name)] = Value(row);
        return d;
    }
    // For example, "region 1 {...}": the object's name and number, then the repr of its row
    // dictionary.
    std::string Repr() const { return what_ + " " + py::repr(Dict()).cast<std::string>(); }

private:
    std::shared_ptr<Model> model_;
    Selection selection_;
    std::string what_;
};

// A list of model objects numbered as the work bench numbers them (signals, groups, regions and
// cross sections from 1; region 0 is the work bench itself).
class ObjectList {
public:
    enum Kind { Regions, Fields, Signals, Groups, CrossSections };
    ObjectList(std::shared_ptr<Model> model, Kind kind) : model_(std::move(model)), kind_(kind) {}

    // Regions start at 0 because region 0 is the work bench. Every other kind starts at 1.
    int First() const { return kind_ == Regions ? 0 : 1; }
    // Last is the count of objects of this kind, and the list covers First to Last inclusive. For
    // example, 3 regions give indices 0 to 3.
    int Last() const {
        Simulation& sim = model_->sim;
        switch (kind_) {
        case Regions:
            return sim.Regions.Count();
        case Fields:
            return sim.Fields.Count();
        case Signals:
            return sim.Signals.Count();
        case Groups:
            return sim.IonGroups.Count();
        case CrossSections:
            return sim.CSections.Count();
        }
        return 0;
    }
    Rows At(int i) const {
        // Negative indices are not wrapped, so l[-1] raises IndexError just like any index past
        // Last.
        if (i < First() || i > Last())
            throw py::index_error(FormatText("no %s %d (%d to %d)", Name(), i, First(), Last()));
        const std::string what = FormatText("%s %d", Name(), i);
        switch (kind_) {
        case Regions:
            return Rows(model_, {i == 0 ? SelWorkBench : SelRegion, i, 0}, what);
        case Signals:
            return Rows(model_, {SelSignal, i, 0}, what);
        case Groups:
            return Rows(model_, {SelGroup, i, 0}, what);
        case CrossSections:
            return Rows(model_, {SelCSection, i, 0}, what);
        // A field is selected through the region that lists it rather than by its own number. If
        // region 2's Fields is {4, 7}, field 7 becomes {SelField, 2, 2}: the region and the
        // field's 1-based place in that list. The first region found wins.
        case Fields: {
            const Simulation& sim = model_->sim;
            for (int r = 0; r <= sim.Regions.Count(); ++r) {
                const auto& fields = sim.Regions[r].Fields;
                for (std::size_t k = 0; k < fields.size(); ++k)
                    if (fields[k] == i)
                        return Rows(model_, {SelField, r, static_cast<int>(k) + 1}, what);
            }
            throw py::index_error(FormatText("field %d belongs to no region", i));
        }
        }
        throw py::index_error("no such object");
    }
    // For example, 3 regions give 4 entries (0 to 3), while 3 signals give 3.
    int Size() const { return Last() - First() + 1; }

private:
    const char* Name() const {
        switch (kind_) {
        case Regions:
            return "region";
        case Fields:
            return "field";
        case Signals:
            return "signal";
        case Groups:
            return "group";
        case CrossSections:
            return "cross section";
        }
        return "object";
    }
    std::shared_ptr<Model> model_;
    Kind kind_;
};

// The window settings the work bench keeps, by control name ("ESB_Tstop_ms" → "0.1"). A value
// is the text of the control's main property: "Text" of an edit, "Checked" of a check box,
// "ItemIndex" of a choice.
class Settings {
public:
    explicit Settings(std::shared_ptr<Model> model) : model_(std::move(model)) {}

    // Returns the first of these five keys, in this order, that the element carries. An element
    // with both Text and Checked yields "Text". When the element has none of them, the result is
    // null and the control is skipped by Dict and refused by Get.
    static const char* MainProperty(const ControlStore::Element& e) {
        for (const char* key : {"Text", "Checked", "ItemIndex", "AsFloat", "AsInteger"})
            for (const auto& p : e.properties)
                if (p.key == key) return key;
        return nullptr;
    }
    py::object Get(const std::string& name) const {
        const ControlStore::Element* e = model_->sim.controls.Find(name);
        const char* key = e ? MainProperty(*e) : nullptr;
        if (!key) throw py::key_error("no setting \"" + name + "\"");
        return py::cast(*model_->sim.controls.Get(name, key));
    }
    // The value is converted to text just as in Rows::Set, but it is stored as given. Nothing
    // checks it and no messages are settled.
    void Set(const std::string& name, const py::object& value) {
        const ControlStore::Element* e = model_->sim.controls.Find(name);
        std::string text;
        if (py::isinstance<py::bool_>(value))
            text = value.cast<bool>() ? "True" : "False";
        else if (py::isinstance<py::float_>(value))
            text = py::repr(value).cast<std::string>(); // the shortest text that reads back
        else
            text = py::str(value).cast<std::string>();
        // A control the store already has keeps its own kind and is written under its own main
        // property.
        if (e && MainProperty(*e)) {
            model_->sim.controls.Set(e->kind, name, MainProperty(*e), text);
        } else {
            // A control the file did not keep yet is stored as the window would store it, so
            // that the readers find a choice's item index and a check box's state.
            const FormControl* form = nullptr;
            // The loop does not break, so if two forms share a name the last one wins.
            for (const FormControl* f : AllSettings())
                if (name == f->name) form = f;
            // For a known form, its own kind decides whether the control is a check box. For an
            // unknown name, a Python bool does.
            const bool check =
                form ? form->kind == ControlKind::Check : py::isinstance<py::bool_>(value);
            // For example, an unknown "Foo" set to True is stored as CheckBox/Checked "True",
            // while 3 is stored as Edit/Text "3".
            if (check)
                model_->sim.controls.Set("CheckBox", name, "Checked", text);
            else if (form && form->kind == ControlKind::Choice)
                model_->sim.controls.Set("ComboBox", name, "ItemIndex", text);
            else
                model_->sim.controls.Set("Edit", name, "Text", text);
        }
    }
    // Only elements that have a main property appear in the dictionary.
    py::dict Dict() const {
        py::dict d;
        for (const auto& e : model_->sim.controls.Elements())
            if (const char* key = MainProperty(e))
                d[py::str(e.name)] = *model_->sim.controls.Get(e.name, key);
        return d;
    }

private:
    std::shared_ptr<Model> model_;
};

// The ion record as NumPy sees it: every field at its place in the store, so a view needs no
// copy. Units as stored: kg, C, µs, mm, mm/µs (km/s).
py::dtype IonDtype() {
    // Each field gets an explicit offset, and the itemsize is sizeof(TIon). This lets NumPy step
    // over padding and over members not listed here, and read the records in place.
    py::list names, formats, offsets;
    auto add = [&](const char* name, const char* format, std::size_t offset) {
        names.append(name);
        formats.append(format);
        offsets.append(offset);
    };
    add("mass", "<f8", offsetof(TIon, Mass));
    add("charge", "<f8", offsetof(TIon, Charge));
    const char* state[] = {"t", "x", "y", "z", "vx", "vy", "vz"};
    // The seven state doubles sit at consecutive offsets: t at State, x at State + 8, and so on up
    // to vz at State + 48.
    for (int k = 0; k < 7; ++k)
        add(state[k], "<f8", offsetof(TIon, State) + sizeof(double) * static_cast<std::size_t>(k));
    add("state", "u1", offsetof(TIon, IonState));
    add("region", "<i4", offsetof(TIon, Region));
    add("index", "<i4", offsetof(TIon, Index));
    add("cross_section", "<f8", offsetof(TIon, CrossSection));
    return py::dtype(names, formats, offsets, sizeof(TIon));
}

// The array points at the vector's own storage with a stride of one TIon. owner becomes the
// array's base, so it stays alive while the array does. count may be less than ions.size().
py::array IonView(std::vector<TIon>& ions, std::size_t count, py::handle owner) {
    return py::array(IonDtype(), {static_cast<py::ssize_t>(count)},
                     {static_cast<py::ssize_t>(sizeof(TIon))}, ions.data(), owner);
}

class Observer : public FlyObserver {
public:
    Observer(py::object model, py::object callback, H5Recorder* h5)
        : model_(std::move(model)), callback_(std::move(callback)), h5_(h5) {}
    std::optional<py::error_already_set> failure;
    std::string h5Error;

    // The HDF5 sample is taken first and does not depend on the callback. If it fails, the run is
    // asked to stop and the message is left in h5Error. Once a callback has failed it is not
    // called again.
    void Sample(Simulation& sim) override {
        if (h5_ && h5_->IsOpen() && !h5_->Sample(sim, h5Error)) sim.run.StopRequested = true;
        if (callback_.is_none() || failure) return;
        py::gil_scoped_acquire gil;
        try {
            // Checking signals here turns a Ctrl-C into a KeyboardInterrupt that is stored like
            // any other exception the callback raises.
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            callback_(model_);
        } catch (py::error_already_set& e) {
            // The exception is kept rather than thrown and the run is asked to stop. RunReleased
            // rethrows it after the fly returns and the GIL is held again.
            failure = std::move(e);
            sim.run.StopRequested = true;
        }
    }

    void RunFinished(Simulation& sim, const FlyResult&) override {
        // A failed Finish that left no message of its own gets a generic one, so FlyModel still
        // raises.
        if (h5_ && h5_->IsOpen() && !h5_->Finish(sim, h5Error) && h5Error.empty())
            h5Error = "cannot finish the HDF5 file";
    }

private:
    py::object model_;
    py::object callback_;
    H5Recorder* h5_;
};

py::dict FlyModel(py::object self, std::optional<double> stopMs, int threads,
                  std::optional<double> sampleNs, std::optional<double> stepNs, py::object onSample,
                  std::optional<std::filesystem::path> h5) {
    auto& model = self.cast<Model&>();
    Simulation& sim = model.sim;
    // threads = 0 (the default) keeps the thread count already in the model's settings.
    if (threads > 0) sim.settings.Threads = threads;
    RunControls controls = RunControlsFromStore(sim);
    if (stopMs) controls.Tstop_ms = *stopMs;
    if (sampleNs) controls.SamplingStep = *sampleNs;
    if (stepNs) {
        controls.IntegrationStep_ns = *stepNs;
        // The run state takes the step scaled by 0.001 (ns to µs), and the clock period is rebuilt
        // from it. For example, 0.5 ns becomes 0.0005, and 100 steps per period then give 0.05.
        sim.run.IntegrationStep = *stepNs * 0.001;
        sim.run.ClockPeriod = sim.run.StepsPerPeriod * sim.run.IntegrationStep;
    }
    H5Recorder recorder;
    std::string h5Error;
    // The HDF5 file is opened before anything flies, so a path that cannot be opened raises
    // without running.
    if (h5 && !recorder.Open(*h5, sim, h5Error)) throw MorvikError(h5Error);
    Observer observer(self, onSample, &recorder);
    // The guard lives until FlyModel returns and is restored on every exit path, including an
    // exception.
    const InterruptStopsRun interrupt(sim.run.StopRequested);
    const FlyResult result = RunReleased(model, observer.failure, "fly",
                                         [&] { return morvik::Fly(sim, controls, observer); });
    // A recorder error raises after the messages have been settled, and it takes the place of the
    // result dictionary.
    if (!observer.h5Error.empty()) throw MorvikError(observer.h5Error);
    int flying = 0, splat = 0, lost = 0;
    // Only the first TotalIons entries of the store are counted. An ion in any state other than
    // these three is in none of the counts.
    for (int i = 0; i < sim.run.TotalIons; ++i) {
        const TIon& ion = sim.IonStore()[static_cast<std::size_t>(i)];
        flying += ion.IonState == IonFlying;
        splat += ion.IonState == IonSplat;
        lost += ion.IonState == IonLost;
    }
    py::dict d;
    d["time_us"] = result.SimTime;
    d["cpu_s"] = result.CpuSeconds;
    d["collisions"] = result.Collisions;
    d["flying"] = flying;
    d["splat"] = splat;
    d["lost"] = lost;
    d["seed"] = sim.random.Seed();
    return d;
}

// Each load makes a new Model. A failed load raises with its errors, while a load that repaired
// the model returns it and turns those errors into warnings.
std::shared_ptr<Model> Load(const std::filesystem::path& path, std::optional<std::uint64_t> seed) {
    auto model = std::make_shared<Model>(seed);
    model->Settle(LoadWorkBench(model->sim, path), "cannot load " + path.string());
    return model;
}

} // namespace

} // namespace morvik::python

using namespace morvik;
using namespace morvik::python;

PYBIND11_MODULE(_core, m) {
    m.doc() = "Morvik's model library: load, edit, fly and study ion-optics models";
    // Registering MorvikError as _core.Error makes the MorvikError thrown by Settle and the
    // loaders reach Python as that class.
    py::register_exception<MorvikError>(m, "Error");
    m.def("version", [] { return std::string(MORVIK_VERSION); });

    py::class_<Rows>(m, "Rows", "The parameter rows of one model object (name → value)")
        .def("__getitem__", &Rows::Get)
        .def("__setitem__", &Rows::Set)
        .def("keys", &Rows::Keys)
        .def("__iter__", [](const Rows& r) { return py::iter(py::cast(r.Keys())); })
        .def("__len__", [](const Rows& r) { return r.Keys().size(); })
        .def("__contains__",
             [](const Rows& r, const std::string& k) { return r.List().Find(k) != nullptr; })
        .def("to_dict", &Rows::Dict)
        .def("__repr__", &Rows::Repr);

    py::class_<Settings>(m, "Settings",
                         "The window settings the work bench keeps (control name → text)")
        .def("__getitem__", &Settings::Get)
        .def("__setitem__", &Settings::Set)
        .def("to_dict", &Settings::Dict)
        .def("keys", [](const Settings& s) { return s.Dict().attr("keys")(); })
        .def("__repr__", [](const Settings& s) { return py::repr(s.Dict()); });

    py::class_<ObjectList>(m, "ObjectList")
        .def("__getitem__", &ObjectList::At)
        .def("__len__", &ObjectList::Size)
        .def("__iter__", [](const ObjectList& l) {
            // All Rows are built before iteration starts, so objects added during the loop are not
            // seen.
            py::list items;
            for (int i = l.First(); i <= l.Last(); ++i)
                items.append(l.At(i));
            return py::iter(items);
        });

    // The shared_ptr holder lets Rows, ObjectList and Settings share ownership of the model with
    // Python.
    py::class_<Model, std::shared_ptr<Model>>(m, "Model", "A work bench and its simulation")
        .def("save",
             [](Model& model, const std::filesystem::path& path) {
                 model.Settle(SaveWorkBench(model.sim, path), "cannot save " + path.string());
             })
        .def("__str__",
             [](const Model& model) {
                 std::string text = ModelInfoText(model.sim);
                 // One trailing newline is dropped so that print() does not add an empty line.
                 if (!text.empty() && text.back() == '\n') text.pop_back();
                 return text;
             })
        .def_property_readonly(
            "regions",
            [](std::shared_ptr<Model> self) { return ObjectList(self, ObjectList::Regions); })
        .def_property_readonly(
            "fields",
            [](std::shared_ptr<Model> self) { return ObjectList(self, ObjectList::Fields); })
        .def_property_readonly(
            "signals",
            [](std::shared_ptr<Model> self) { return ObjectList(self, ObjectList::Signals); })
        .def_property_readonly(
            "groups",
            [](std::shared_ptr<Model> self) { return ObjectList(self, ObjectList::Groups); })
        .def_property_readonly(
            "cross_sections",
            [](std::shared_ptr<Model> self) { return ObjectList(self, ObjectList::CrossSections); })
        .def_property_readonly(
            "settings", [](std::shared_ptr<Model> self) { return Settings(self); },
            "The window settings the work bench keeps, by control name")
        .def(
            "reset",
            [](Model& model, std::optional<std::uint64_t> seed) {
                // A seed, when given, is set before ResetSimulation runs. Without one, the current
                // generator is kept.
                if (seed) model.sim.random.Reseed(*seed);
                ResetSimulation(model.sim);
                // The reset always counts as done, so any errors it reported become warnings.
                model.Settle(true, "reset");
            },
            py::arg("seed") = py::none())
        .def("fly", &FlyModel, py::kw_only(), py::arg("stop_ms") = py::none(),
             py::arg("threads") = 0, py::arg("sample_ns") = py::none(),
             py::arg("integration_step_ns") = py::none(), py::arg("on_sample") = py::none(),
             py::arg("h5") = py::none(),
             "Fly to the stop time (the model's unless given); the GIL is released while the "
             "ions fly and Ctrl-C stops the run")
        .def_property_readonly(
            "ions",
            [](py::object self) {
                Model& model = self.cast<Model&>();
                auto& store = model.sim.IonStore();
                // The count is the smaller of the store size and TotalIons clamped at 0, so a
                // negative TotalIons gives an empty array. Passing self as owner keeps the Model
                // alive while the view exists.
                return IonView(store,
                               std::min<std::size_t>(
                                   store.size(),
                                   static_cast<std::size_t>(std::max(0, model.sim.run.TotalIons))),
                               self);
            },
            "The ion store as a structured array viewing the model's memory (valid until the "
            "next reset or load)")
        .def_property_readonly(
            "ion_groups",
            [](const Model& model) {
                const Simulation& sim = model.sim;
                // The array is as long as TotalIons (at least 0) and starts uninitialised, so
                // every slot is first set to 0, meaning no group.
                py::array_t<std::int32_t> groups(std::max(0, sim.run.TotalIons));
                auto w = groups.mutable_unchecked<1>();
                for (py::ssize_t i = 0; i < w.shape(0); ++i)
                    w(i) = 0;
                // Only enabled groups write their number. Slots outside the array and negative
                // ones are skipped, and where two groups' ranges overlap the higher group number
                // wins.
                for (int g = 1; g <= sim.IonGroups.Count(); ++g) {
                    const TAGroup& group = sim.IonGroups[g];
                    if (!group.Enabled) continue;
                    for (int i = group.FirstStoreIndex; i <= group.LastStoreIndex && i < w.shape(0);
                         ++i)
                        if (i >= 0) w(i) = g;
                }
                return groups;
            },
            "The group slot each ion of the store came from (a copy; 0: none)")
        .def_property_readonly("seed", [](const Model& model) { return model.sim.random.Seed(); });

    m.def("load", &Load, py::arg("path"), py::arg("seed") = py::none(),
          "Load a work bench (.wb8, .wb7); the seed is taken from the clock unless given");

    m.def(
        "read_ions",
        [](const std::filesystem::path& path) {
            PyMessages messages;
            // A throwaway Simulation with seed 0 hosts the read, and its messages are collected
            // only to build the error text.
            Simulation sim(messages, 0);
            auto group = CreateGroup("Collection");
            // The cast yields null if CreateGroup returns some other group type, and then the read
            // fails as well.
            auto* collection = dynamic_cast<TGCollection*>(group.get());
            if (!collection || !Load_Ions(sim, path, *collection))
                throw MorvikError("cannot read " + path.string() +
                                  (messages.errors.empty() ? "" : ": " + Joined(messages.errors)));
            // The ions move into a vector on the heap that the capsule owns. It is deleted when
            // the last array that views it is freed.
            auto* ions = new std::vector<TIon>(std::move(collection->StoredIons));
            py::capsule owner(ions, [](void* p) { delete static_cast<std::vector<TIon>*>(p); });
            return IonView(*ions, ions->size(), owner);
        },
        py::arg("path"), "The ions of an .ic8 file (same fields as Model.ions)");

    m.def(
        "read_trajectory",
        [](const std::filesystem::path& path) {
            TrajectoryReader reader;
            std::string error;
            if (!reader.Open(path, error)) throw MorvikError(error);
            std::vector<double> times;
            std::vector<double> states;
            std::vector<std::array<double, 7>> frame;
            double t = 0;
            const std::size_t n = static_cast<std::size_t>(reader.IonCount());
            while (reader.NextFrame(t, frame)) {
                // A frame whose ion count differs from the header's ends the read, so every stored
                // frame has exactly n states.
                if (frame.size() != n) break;
                times.push_back(t);
                for (const auto& s : frame)
                    states.insert(states.end(), s.begin(), s.end());
            }
            // Given a data pointer and no base, these arrays copy the vectors, which are destroyed
            // when the lambda returns.
            py::array_t<double> tArray(static_cast<py::ssize_t>(times.size()), times.data());
            // The shape is (frames, ions, 7). For example, 10 frames of 3 ions take 210 doubles in
            // frame-major order.
            py::array_t<double> sArray({static_cast<py::ssize_t>(times.size()),
                                        static_cast<py::ssize_t>(n), py::ssize_t{7}},
                                       states.data());
            return py::make_tuple(tArray, sArray);
        },
        py::arg("path"),
        "(times, states) of a .trj file: times[f] in µs and states[f, ion] = (t, x, y, z, vx, "
        "vy, vz)");

    // The studies and calculators are added to the same module after its core classes.
    AddStudies(m);
}
