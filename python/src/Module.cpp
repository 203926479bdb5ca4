// The model library seen from Python. A Model owns one Simulation with messages that raise,
// warn and log the Python way; its objects are edited through the parameter rows the window's
// grid shows, so every edit follows the same rules.
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <csignal>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/Acceptance.h"
#include "analysis/AnalysisObserver.h"
#include "analysis/Focus.h"
#include "analysis/Glbo.h"
#include "analysis/ImageCharge.h"
#include "analysis/Optimiser.h"
#include "analysis/Sampling.h"
#include "analysis/Scans.h"
#include "analysis/Secular.h"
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
#include "run/CrossSection.h"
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

namespace py = pybind11;
using namespace morvik;

namespace {

struct MorvikError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines)
        text += (text.empty() ? "" : "\n") + l;
    return text;
}

// Reports of the model, the Python way. Errors are kept for the exception of the call that
// made them; warnings go to the warnings module, the rest to the "morvik" logger. Questions get
// the runner's answers: nobody is there to click.
class PyMessages : public Messages {
public:
    std::vector<std::string> errors;
    // The information a call gave: a study that refuses to start says why at this level.
    std::vector<std::string> infos;

    std::vector<std::string> TakeErrors() {
        std::vector<std::string> e;
        e.swap(errors);
        infos.clear();
        return e;
    }

protected:
    DialogAnswer Dialog(MessageLevel, DialogButtons buttons, const std::string&) override {
        switch (buttons) {
        case DialogButtons::YesNo:
        case DialogButtons::YesNoIgnore:
            return DialogAnswer::Yes;
        default:
            return DialogAnswer::Ok;
        }
    }
    bool QueryText(std::string_view, std::string_view, std::string&) override { return false; }
    void Reported(MessageLevel level, std::string_view text) override {
        if (level == MessageLevel::Error) {
            errors.emplace_back(text);
            return;
        }
        py::gil_scoped_acquire gil;
        const std::string message(text);
        if (level == MessageLevel::Warning) {
            // A filter that turns warnings into errors must not escape through the model.
            if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 2) != 0) PyErr_Clear();
            return;
        }
        if (level == MessageLevel::Info) infos.push_back(message);
        py::module_::import("logging").attr("getLogger")("morvik").attr("info")(message);
    }
    void LineLogged(const std::string& line) override {
        py::gil_scoped_acquire gil;
        py::module_::import("logging").attr("getLogger")("morvik").attr("debug")(line);
    }
};

// Ctrl-C while the GIL is released: Python's own handler would only run after the fly. The run
// polls its stop flag every step, so the handler raises it.
volatile std::sig_atomic_t interrupted = 0;
bool* stopFlag = nullptr;
extern "C" void OnInterrupt(int) {
    interrupted = 1;
    if (stopFlag) *stopFlag = true;
}

class Model {
public:
    explicit Model(std::optional<std::uint64_t> seed) : sim(messages, seed) {}
    PyMessages messages;
    Simulation sim;

    // Raises the errors of a failed call; the errors of a call that still did its work (a
    // model repaired while loading) become warnings.
    void Settle(bool ok, const std::string& what) {
        const std::vector<std::string> infos = messages.infos;
        std::vector<std::string> errors = messages.TakeErrors();
        if (!ok && errors.empty()) errors = infos;
        if (!ok) throw MorvikError(what + (errors.empty() ? "" : ": " + Joined(errors)));
        for (const std::string& e : errors)
            if (PyErr_WarnEx(PyExc_UserWarning, e.c_str(), 2) != 0) throw py::error_already_set();
    }
};

// The parameter rows of one model object, as a mapping from row name to value.
class Rows {
public:
    Rows(std::shared_ptr<Model> model, Selection selection, std::string what)
        : model_(std::move(model)), selection_(selection), what_(std::move(what)) {}

    ParameterList List() const {
        ParameterList rows;
        ShowParameters(model_->sim, selection_, rows);
        return rows;
    }
    static py::object Value(const ParameterRow& row) {
        return std::visit([](const auto& v) -> py::object { return py::cast(v); }, row.value);
    }
    py::object Get(const std::string& name) const {
        const ParameterList rows = List();
        const ParameterRow* row = rows.Find(name);
        if (!row) throw py::key_error(what_ + " has no row \"" + name + "\"");
        return Value(*row);
    }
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
        model_->Settle(r != EditResult::Rejected,
                       what_ + ": \"" + text + "\" is not accepted for \"" + name + "\"");
    }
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

    int First() const { return kind_ == Regions ? 0 : 1; }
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
    void Set(const std::string& name, const py::object& value) {
        const ControlStore::Element* e = model_->sim.controls.Find(name);
        std::string text;
        if (py::isinstance<py::bool_>(value))
            text = value.cast<bool>() ? "True" : "False";
        else if (py::isinstance<py::float_>(value))
            text = py::repr(value).cast<std::string>(); // the shortest text that reads back
        else
            text = py::str(value).cast<std::string>();
        if (e && MainProperty(*e)) {
            model_->sim.controls.Set(e->kind, name, MainProperty(*e), text);
        } else {
            // A control the file did not keep yet is stored as the window would store it, so
            // that the readers find a choice's item index and a check box's state.
            const FormControl* form = nullptr;
            for (const FormControl* f : AllSettings())
                if (name == f->name) form = f;
            const bool check =
                form ? form->kind == ControlKind::Check : py::isinstance<py::bool_>(value);
            if (check)
                model_->sim.controls.Set("CheckBox", name, "Checked", text);
            else if (form && form->kind == ControlKind::Choice)
                model_->sim.controls.Set("ComboBox", name, "ItemIndex", text);
            else
                model_->sim.controls.Set("Edit", name, "Text", text);
        }
    }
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
    py::list names, formats, offsets;
    auto add = [&](const char* name, const char* format, std::size_t offset) {
        names.append(name);
        formats.append(format);
        offsets.append(offset);
    };
    add("mass", "<f8", offsetof(TIon, Mass));
    add("charge", "<f8", offsetof(TIon, Charge));
    const char* state[] = {"t", "x", "y", "z", "vx", "vy", "vz"};
    for (int k = 0; k < 7; ++k)
        add(state[k], "<f8", offsetof(TIon, State) + sizeof(double) * static_cast<std::size_t>(k));
    add("state", "u1", offsetof(TIon, IonState));
    add("region", "<i4", offsetof(TIon, Region));
    add("index", "<i4", offsetof(TIon, Index));
    add("cross_section", "<f8", offsetof(TIon, CrossSection));
    return py::dtype(names, formats, offsets, sizeof(TIon));
}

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

    void Sample(Simulation& sim) override {
        if (h5_ && h5_->IsOpen() && !h5_->Sample(sim, h5Error)) sim.run.StopRequested = true;
        if (callback_.is_none() || failure) return;
        py::gil_scoped_acquire gil;
        try {
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            callback_(model_);
        } catch (py::error_already_set& e) {
            failure = std::move(e);
            sim.run.StopRequested = true;
        }
    }

    void RunFinished(Simulation& sim, const FlyResult&) override {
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
    if (threads > 0) sim.settings.Threads = threads;
    RunControls controls = RunControlsFromStore(sim);
    if (stopMs) controls.Tstop_ms = *stopMs;
    if (sampleNs) controls.SamplingStep = *sampleNs;
    if (stepNs) {
        controls.IntegrationStep_ns = *stepNs;
        sim.run.IntegrationStep = *stepNs * 0.001;
        sim.run.ClockPeriod = sim.run.StepsPerPeriod * sim.run.IntegrationStep;
    }
    H5Recorder recorder;
    std::string h5Error;
    if (h5 && !recorder.Open(*h5, sim, h5Error)) throw MorvikError(h5Error);
    Observer observer(self, onSample, &recorder);
    FlyResult result;
    interrupted = 0;
    stopFlag = &sim.run.StopRequested;
    auto previous = std::signal(SIGINT, OnInterrupt);
    {
        py::gil_scoped_release release;
        result = morvik::Fly(sim, controls, observer);
    }
    std::signal(SIGINT, previous);
    stopFlag = nullptr;
    if (observer.failure) throw std::move(*observer.failure);
    if (interrupted) {
        model.messages.TakeErrors();
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw py::error_already_set();
    }
    if (!observer.h5Error.empty()) throw MorvikError(observer.h5Error);
    model.Settle(true, "fly");
    int flying = 0, splat = 0, lost = 0;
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

std::shared_ptr<Model> Load(const std::filesystem::path& path, std::optional<std::uint64_t> seed) {
    auto model = std::make_shared<Model>(seed);
    model->Settle(LoadWorkBench(model->sim, path), "cannot load " + path.string());
    return model;
}

// A study observer that lets Ctrl-C stop a study between its runs (or samples).
template <typename Base> class StopOnInterrupt : public Base {
public:
    void Progress(Simulation& sim, double, double) override {
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) {
            failure = py::error_already_set();
            sim.run.StopRequested = true;
        }
    }
    std::optional<py::error_already_set> failure;
};
using StudyStop = StopOnInterrupt<Scan2DObserver>;

py::array_t<double> Array(const std::vector<double>& v) {
    return py::array_t<double>(static_cast<py::ssize_t>(v.size()), v.data());
}

int ParameterCode(const std::string& p) {
    if (p == "amplitude") return ScanAmplitude;
    if (p == "energy") return ScanAxialEnergy;
    if (p == "mass") return ScanIonMass;
    throw py::value_error("parameter is \"amplitude\", \"energy\" or \"mass\", not \"" + p + "\"");
}

int ResultCode(const std::string& r) {
    if (r == "splat") return ScanSplatIons;
    if (r == "flying") return ScanFlyingIons;
    if (r == "width") return ScanBeamWidth;
    throw py::value_error("result is \"splat\", \"flying\" or \"width\", not \"" + r + "\"");
}

} // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "Morvik's model library: load, edit, fly and study ion-optics models";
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
            py::list items;
            for (int i = l.First(); i <= l.Last(); ++i)
                items.append(l.At(i));
            return py::iter(items);
        });

    py::class_<Model, std::shared_ptr<Model>>(m, "Model", "A work bench and its simulation")
        .def("save",
             [](Model& model, const std::filesystem::path& path) {
                 model.Settle(SaveWorkBench(model.sim, path), "cannot save " + path.string());
             })
        .def("__str__",
             [](const Model& model) {
                 std::string text = ModelInfoText(model.sim);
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
                if (seed) model.sim.random.Reseed(*seed);
                ResetSimulation(model.sim);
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
                py::array_t<std::int32_t> groups(std::max(0, sim.run.TotalIons));
                auto w = groups.mutable_unchecked<1>();
                for (py::ssize_t i = 0; i < w.shape(0); ++i)
                    w(i) = 0;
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
            Simulation sim(messages, 0);
            auto group = CreateGroup("Collection");
            auto* collection = dynamic_cast<TGCollection*>(group.get());
            if (!collection || !Load_Ions(sim, path, *collection))
                throw MorvikError("cannot read " + path.string() +
                                  (messages.errors.empty() ? "" : ": " + Joined(messages.errors)));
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
                if (frame.size() != n) break;
                times.push_back(t);
                for (const auto& s : frame)
                    states.insert(states.end(), s.begin(), s.end());
            }
            py::array_t<double> tArray(static_cast<py::ssize_t>(times.size()), times.data());
            py::array_t<double> sArray({static_cast<py::ssize_t>(times.size()),
                                        static_cast<py::ssize_t>(n), py::ssize_t{7}},
                                       states.data());
            return py::make_tuple(tArray, sArray);
        },
        py::arg("path"),
        "(times, states) of a .trj file: times[f] in µs and states[f, ion] = (t, x, y, z, vx, "
        "vy, vz)");

    m.def(
        "secular",
        [](double r0, double rfMHz, double massDa, double chargeE, double rf, double dc) {
            QuadrupoleParameters p;
            p.r0Mm = r0;
            p.rfMHz = rfMHz;
            p.massDa = massDa;
            p.chargeE = chargeE;
            py::dict d;
            const double q = MathieuQ(p, rf), a = MathieuA(p, dc);
            const double beta = SineBeta(a, q);
            d["q"] = q;
            d["a"] = a;
            d["beta"] = beta;
            d["frequency_khz"] = SecularFrequencyKHz(p, beta);
            return d;
        },
        py::kw_only(), py::arg("r0_mm"), py::arg("rf_mhz"), py::arg("mass_da"),
        py::arg("charge_e") = 1.0, py::arg("rf_v"), py::arg("dc_v") = 0.0,
        "Mathieu q, a, beta and the secular frequency of an ideal quadrupole (sine RF)");

    m.def(
        "scan1d",
        [](Model& model, int signal, double start, double stop, double step,
           const std::string& parameter, const std::string& result, std::optional<double> stopMs) {
            Scan1DSettings s = Scan1DSettingsFromStore(model.sim);
            s.Signal = signal;
            s.Start = start;
            s.Stop = stop;
            s.Step = step;
            s.Parameter = ParameterCode(parameter);
            s.Result = ResultCode(result);
            if (stopMs) s.Run.Tstop_ms = *stopMs;
            StudyStop observer;
            ScanTable table;
            {
                py::gil_scoped_release release;
                table = Scan1D(model.sim, s, observer);
            }
            if (observer.failure) throw std::move(*observer.failure);
            model.Settle(true, "scan1d");
            py::array_t<double> out(
                {static_cast<py::ssize_t>(table.Points.size()), py::ssize_t{2}});
            auto w = out.mutable_unchecked<2>();
            for (std::size_t i = 0; i < table.Points.size(); ++i) {
                w(static_cast<py::ssize_t>(i), 0) = table.Points[i].first;
                w(static_cast<py::ssize_t>(i), 1) = table.Points[i].second;
            }
            return out;
        },
        py::arg("model"), py::kw_only(), py::arg("signal") = 1, py::arg("start"), py::arg("stop"),
        py::arg("step"), py::arg("parameter") = "amplitude", py::arg("result") = "splat",
        py::arg("stop_ms") = py::none(),
        "Repeat the run over a signal amplitude, the axial energy or the ion mass: (x, y) rows");

    m.def(
        "scan2d",
        [](Model& model, int signal1, double v1Start, double v1Stop, int n1, int signal2,
           double v2Start, double v2Stop, int n2, int param1, int param2,
           const std::string& display, std::optional<double> stopMs) {
            Scan2DSettings s = Scan2DSettingsFromStore(model.sim);
            s.Signal1 = signal1;
            s.Signal2 = signal2;
            s.Parameter1 = param1;
            s.Parameter2 = param2;
            s.V1start = v1Start;
            s.V1stop = v1Stop;
            s.V2start = v2Start;
            s.V2stop = v2Stop;
            s.N1 = n1;
            s.N2 = n2;
            if (display == "R")
                s.Display = DisplayResolution;
            else if (display == "S")
                s.Display = DisplaySplat;
            else if (display == "F")
                s.Display = DisplayFlying;
            else
                throw py::value_error("display is \"R\", \"S\" or \"F\"");
            if (stopMs) s.Run.Tstop_ms = *stopMs;
            StudyStop observer;
            Scan2DResult r;
            {
                py::gil_scoped_release release;
                r = Scan2D(model.sim, s, observer);
            }
            if (observer.failure) throw std::move(*observer.failure);
            model.Settle(true, "scan2d");
            py::array_t<double> v1(r.N1 + 1), v2(r.N2 + 1);
            py::array_t<double> map(
                {static_cast<py::ssize_t>(r.N1 + 1), static_cast<py::ssize_t>(r.N2 + 1)});
            auto w = map.mutable_unchecked<2>();
            for (int i = 0; i <= r.N1; ++i)
                for (int j = 0; j <= r.N2; ++j) {
                    w(i, j) = r.Cell(i, j).Value(s.Display);
                    v1.mutable_at(i) = r.Cell(i, j).V1;
                    v2.mutable_at(j) = r.Cell(i, j).V2;
                }
            return py::make_tuple(v1, v2, map);
        },
        py::arg("model"), py::kw_only(), py::arg("signal1"), py::arg("v1_start"),
        py::arg("v1_stop"), py::arg("n1"), py::arg("signal2"), py::arg("v2_start"),
        py::arg("v2_stop"), py::arg("n2"), py::arg("param1") = 0, py::arg("param2") = 0,
        py::arg("display") = "R", py::arg("stop_ms") = py::none(),
        "Map the resolving power (R), splat (S) or flying (F) share over two signal "
        "parameters: (v1, v2, map[i, j]); -1 marks cells not measured");

    m.def(
        "focus",
        [](Model& model, int signal, double vMin, double vMax, double tolerance,
           const std::string& axis, std::optional<double> stopMs) {
            FocusSettings s = FocusSettingsFromStore(model.sim);
            s.Signal = signal;
            s.Vmin = vMin;
            s.Vmax = vMax;
            s.AbsErr = tolerance;
            if (axis == "z")
                s.Axis = FocusZ;
            else if (axis == "x")
                s.Axis = FocusX;
            else if (axis == "y")
                s.Axis = FocusY;
            else
                throw py::value_error("axis is \"x\", \"y\" or \"z\"");
            if (stopMs) s.Run.Tstop_ms = *stopMs;
            StudyStop observer;
            ScanTable table;
            FocusResult r;
            {
                py::gil_scoped_release release;
                r = Focus(model.sim, s, table, observer);
            }
            if (observer.failure) throw std::move(*observer.failure);
            model.Settle(r.Ran, "focus: no ions or no such signal");
            std::vector<double> v, w;
            for (const auto& [x, y] : table.Points)
                v.push_back(x), w.push_back(y);
            py::dict d;
            d["v_opt"] = r.Vopt;
            d["width_mm"] = r.Width;
            d["waist_mm"] = 2 * r.Width;
            d["voltages"] = Array(v);
            d["widths"] = Array(w);
            return d;
        },
        py::arg("model"), py::kw_only(), py::arg("signal") = 1, py::arg("v_min"), py::arg("v_max"),
        py::arg("tolerance") = 0.01, py::arg("axis") = "z", py::arg("stop_ms") = py::none(),
        "The signal voltage of the narrowest beam across `axis` (Brent's method)");

    m.def(
        "sample",
        [](Model& model, int ion, double stepNs, double startNs, int samplesIndex) {
            SamplingSettings s = SamplingSettingsFromStore(model.sim.controls);
            s.IonNumber = ion;
            s.SamplingStep_ns = stepNs;
            s.SampleStart_ns = startNs;
            s.SamplesIndex = samplesIndex;
            StopOnInterrupt<AnalysisObserver> observer;
            SamplingResult r;
            {
                py::gil_scoped_release release;
                r = SampleIon(model.sim, s, observer);
            }
            if (observer.failure) throw std::move(*observer.failure);
            model.Settle(r.Completed, "sample: not completed");
            py::dict d;
            d["time_ms"] = Array(r.Time);
            d["x"] = Array(r.X), d["y"] = Array(r.Y), d["z"] = Array(r.Z);
            d["vx"] = Array(r.Vx), d["vy"] = Array(r.Vy), d["vz"] = Array(r.Vz);
            d["spectrum_x"] = Array(r.Spectrum[0]);
            d["spectrum_y"] = Array(r.Spectrum[1]);
            d["spectrum_z"] = Array(r.Spectrum[2]);
            d["df_khz"] = r.Df;
            return d;
        },
        py::arg("model"), py::kw_only(), py::arg("ion") = 1, py::arg("step_ns") = 10.0,
        py::arg("start_ns") = 0.0, py::arg("samples_index") = 10,
        "Trace one ion with a fixed sampling step: its coordinates and their spectra "
        "(|X_k|/N, df_khz per bin)");

    m.def(
        "image_charge",
        [](Model& model, const std::string& mode, std::optional<double> stopMs,
           std::optional<double> sampleNs, double level) {
            Simulation& sim = model.sim;
            RunControls controls = RunControlsFromStore(sim);
            if (stopMs) controls.Tstop_ms = *stopMs;
            if (sampleNs) controls.SamplingStep = *sampleNs;
            ImageChargeRecorder recorder;
            if (mode == "charge")
                recorder.Mode = ImageChargeMode::Charge;
            else if (mode == "current")
                recorder.Mode = ImageChargeMode::Current;
            else
                throw py::value_error("mode is \"charge\" or \"current\"");
            ResetSimulation(sim);
            recorder.Reset(sim);
            model.Settle(recorder.SwitchOn(sim), "image charge: no ImageCharge field to record");
            StopOnInterrupt<AnalysisObserver> stop;
            ImageChargeObserver observer(recorder, stop);
            {
                py::gil_scoped_release release;
                morvik::Fly(sim, controls, observer);
            }
            if (stop.failure) throw std::move(*stop.failure);
            const auto spectra = recorder.ComputeSpectra(sim, RunSamplingStep(sim));
            model.Settle(true, "image charge");
            py::list signals, spectrumList;
            for (const auto& series : recorder.Series()) {
                py::array_t<double> a({static_cast<py::ssize_t>(series.size()), py::ssize_t{2}});
                auto w = a.mutable_unchecked<2>();
                for (std::size_t i = 0; i < series.size(); ++i) {
                    w(static_cast<py::ssize_t>(i), 0) = series[i].first;
                    w(static_cast<py::ssize_t>(i), 1) = series[i].second;
                }
                signals.append(a);
            }
            for (const ImageChargeSpectrum& sp : spectra) {
                py::dict d;
                d["reference"] = sp.Reference;
                d["df_khz"] = sp.Df;
                d["amplitude"] = Array(sp.Amplitude);
                py::list peaks;
                for (const SpectrumPeak& p : DetectSpectrumPeaks(sp, level)) {
                    py::dict pk;
                    pk["frequency_khz"] = p.Frequency;
                    pk["centroid_khz"] = p.Centroid;
                    pk["width_khz"] = p.Width;
                    peaks.append(pk);
                }
                d["peaks"] = peaks;
                spectrumList.append(d);
            }
            py::dict d;
            d["signals"] = signals;
            d["spectra"] = spectrumList;
            return d;
        },
        py::arg("model"), py::kw_only(), py::arg("mode") = "charge",
        py::arg("stop_ms") = py::none(), py::arg("sample_ns") = py::none(), py::arg("level") = 0.5,
        "Fly and record the charge or current induced on the ImageCharge fields: the signals "
        "(t in ms, value) and their spectra with the peaks above level × the largest");

    m.def(
        "acceptance",
        [](Model& model, int runs, int plane, int criterion, int region, int nx, int ny,
           std::optional<double> stopMs) {
            Simulation& sim = model.sim;
            RunControls controls = RunControlsFromStore(sim);
            if (stopMs) controls.Tstop_ms = *stopMs;
            AcceptanceSettings s = AcceptanceSettingsFromStore(sim.controls);
            s.Plane = plane;
            s.Criterion = criterion;
            s.Region = region;
            s.Nx = nx;
            s.Ny = ny;
            s.MaxRuns = std::max(1, runs);
            AcceptanceData data;
            StopOnInterrupt<AnalysisObserver> observer;
            {
                py::gil_scoped_release release;
                RunAcceptance(sim, data, s, controls, observer);
            }
            if (observer.failure) throw std::move(*observer.failure);
            model.Settle(true, "acceptance");
            const AcceptanceDensity density = BuildAcceptanceDensity(data, s);
            py::array_t<double> ions({static_cast<py::ssize_t>(data.Ions.size()), py::ssize_t{7}});
            auto w = ions.mutable_unchecked<2>();
            for (std::size_t i = 0; i < data.Ions.size(); ++i) {
                const AcceptedIon& a = data.Ions[i];
                const double row[7] = {a.T, a.X, a.Y, a.Z, a.Vx, a.Vy, a.Vz};
                for (int k = 0; k < 7; ++k)
                    w(static_cast<py::ssize_t>(i), k) = row[k];
            }
            py::array_t<double> map(
                {static_cast<py::ssize_t>(density.Ny), static_cast<py::ssize_t>(density.Nx)});
            auto m2 = map.mutable_unchecked<2>();
            for (int j = 0; j < density.Ny; ++j)
                for (int i = 0; i < density.Nx; ++i)
                    m2(j, i) = density.At(i, j);
            py::dict d;
            d["ions"] = ions;
            d["total"] = data.Total;
            d["density"] = map;
            d["x_range"] = py::make_tuple(density.Xmin, density.Xmax);
            d["v_range"] = py::make_tuple(density.Vmin, density.Vmax);
            d["half_maximum_area_m2_s"] = AcceptanceHalfMaximum(density, s, 400, 300).Area;
            return d;
        },
        py::arg("model"), py::kw_only(), py::arg("runs") = 1, py::arg("plane") = 0,
        py::arg("criterion") = 1, py::arg("region") = 0, py::arg("nx") = 20, py::arg("ny") = 20,
        py::arg("stop_ms") = py::none(),
        "Repeat reset and fly; the initial states (t, x, y, z, vx, vy, vz) of the accepted ions, "
        "their density over the plane (0 x-vx, 1 y-vy, 2 z-vz; criterion 0 all, 1 flying, "
        "2 splat) and the area above half its maximum");

    m.def(
        "optimize",
        [](Model& model, std::vector<int> signals, std::optional<int> nsteps,
           std::optional<double> stopMs) {
            Simulation& sim = model.sim;
            for (int slot : signals) {
                if (slot < 1 || slot > sim.Signals.Count())
                    throw py::index_error(FormatText("no signal %d", slot));
                sim.Signals[slot].Optimize = true;
            }
            StudyStop observer;
            SignalOptimiser opt(sim, observer);
            opt.run = RunControlsFromStore(sim);
            if (stopMs) opt.run.Tstop_ms = *stopMs;
            opt.merit = MeritSettingsFromStore(sim.controls);
            opt.simplex.settings = SimplexSettingsFromStore(sim.controls);
            if (nsteps) opt.simplex.settings.NSteps = *nsteps;
            if (opt.Signals().empty())
                throw MorvikError("no signal is flagged Optimize (give signals=[...])");
            SimplexOutcome outcome;
            {
                py::gil_scoped_release release;
                outcome = opt.Start();
            }
            if (observer.failure) throw std::move(*observer.failure);
            model.Settle(true, "optimize");
            py::dict amplitudes;
            for (int slot : opt.Signals())
                amplitudes[py::int_(slot)] = sim.Signals[slot].Amplitude;
            py::dict d;
            d["outcome"] = std::string(SimplexOutcomeText(outcome));
            d["score"] = opt.simplex.BestValue();
            d["evaluations"] = opt.simplex.Evaluations();
            d["amplitudes"] = amplitudes;
            d["log"] = opt.log;
            return d;
        },
        py::arg("model"), py::kw_only(), py::arg("signals") = std::vector<int>{},
        py::arg("nsteps") = py::none(), py::arg("stop_ms") = py::none(),
        "Optimise the amplitudes of the flagged signals (and of `signals`) by the simplex "
        "method with the model's merit settings; the signals keep the best amplitudes");
    m.def(
        "glbo",
        [](Model& model, std::optional<std::vector<std::tuple<double, double, int>>> limits,
           std::vector<int> signals, std::optional<int> nsteps, std::optional<double> xsizeInit,
           std::optional<double> xsizeDiv, std::optional<int> noptIter,
           std::optional<double> stopMs, std::optional<std::filesystem::path> load,
           std::optional<std::filesystem::path> save) {
            Simulation& sim = model.sim;
            if (!limits && !load)
                throw py::value_error("give limits=[(min, max, steps), ...] or load=path");
            for (int slot : signals) {
                if (slot < 1 || slot > sim.Signals.Count())
                    throw py::index_error(FormatText("no signal %d", slot));
                sim.Signals[slot].Optimize = true;
            }
            StudyStop observer;
            SignalOptimiser opt(sim, observer);
            opt.run = RunControlsFromStore(sim);
            if (stopMs) opt.run.Tstop_ms = *stopMs;
            opt.merit = MeritSettingsFromStore(sim.controls);
            opt.simplex.settings = SimplexSettingsFromStore(sim.controls);
            if (nsteps) opt.simplex.settings.NSteps = *nsteps;
            if (opt.Signals().empty())
                throw MorvikError("no signal is flagged Optimize (give signals=[...])");
            GlboSearch search;
            if (load) model.Settle(search.Load(sim, *load), "cannot continue " + load->string());
            if (limits) {
                search.limits.clear();
                for (const auto& [min, max, steps] : *limits)
                    search.limits.push_back({min, max, steps});
            }
            if (xsizeInit) search.settings.XSizeInit = *xsizeInit;
            if (xsizeDiv) search.settings.XSizeDiv = *xsizeDiv;
            if (noptIter) search.settings.NOptIter = *noptIter;
            bool ran = false;
            {
                py::gil_scoped_release release;
                ran = RunGlbo(sim, search, opt, observer);
            }
            if (observer.failure) throw std::move(*observer.failure);
            model.Settle(ran, "glbo");
            if (save) model.Settle(search.Save(sim, *save), "cannot save " + save->string());
            const auto done = static_cast<std::size_t>(search.lastCompleted + 1);
            const auto dims = search.limits.size();
            const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(done),
                                                 static_cast<py::ssize_t>(dims)};
            py::array_t<double> start(shape), final(shape);
            std::vector<double> score, tof, dt, dy;
            auto ws = start.mutable_unchecked<2>();
            auto wf = final.mutable_unchecked<2>();
            for (std::size_t k = 0; k < done; ++k) {
                const TGLBOdata& node = search.nodes[k];
                for (std::size_t j = 0; j < dims; ++j) {
                    const auto r = static_cast<py::ssize_t>(k), c = static_cast<py::ssize_t>(j);
                    ws(r, c) = j < node.Start.size() ? node.Start[j] : 0.0;
                    wf(r, c) = j < node.Final.size() ? node.Final[j] : 0.0;
                }
                score.push_back(node.FunValue);
                tof.push_back(node.TOF);
                dt.push_back(node.dT);
                dy.push_back(node.dY);
            }
            py::dict d;
            d["node_count"] = search.NodeCount();
            d["nodes_done"] = done;
            d["best_node"] = search.bestNode;
            d["start"] = start;
            d["final"] = final;
            d["score"] = Array(score);
            d["tof_us"] = Array(tof);
            d["dt"] = Array(dt);
            d["dy_mm"] = Array(dy);
            d["histogram"] = search.histogram;
            d["signals"] = opt.Signals();
            return d;
        },
        py::arg("model"), py::kw_only(), py::arg("limits") = py::none(),
        py::arg("signals") = std::vector<int>{}, py::arg("nsteps") = py::none(),
        py::arg("xsize_init") = py::none(), py::arg("xsize_div") = py::none(),
        py::arg("nopt_iter") = py::none(), py::arg("stop_ms") = py::none(),
        py::arg("load") = py::none(), py::arg("save") = py::none(),
        "The simplex search started from every node of a grid over the amplitudes of the "
        "flagged signals (and of `signals`): (min, max, steps) per signal, or a search loaded "
        "from a .dat file to continue; per completed node its start, final amplitudes, score, "
        "TOF, time spread (x 1000) and width");
}
