#pragma once

// What the parts of the module share: the messages that raise, warn and log the Python way, the
// model that owns one Simulation with them, and the way a long call runs without the GIL.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "analysis/Scans.h"
#include "core/Messages.h"
#include "run/Simulation.h"

namespace morvik::python {

namespace py = pybind11;

struct MorvikError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline std::string Joined(const std::vector<std::string>& lines) {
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

inline py::array_t<double> Array(const std::vector<double>& v) {
    return py::array_t<double>(static_cast<py::ssize_t>(v.size()), v.data());
}

// Any result: the call did its work.
struct Succeeded {
    template <typename Result> bool operator()(const Result&) const { return true; }
};

// Runs the work of a long call (a fly, a study) with the GIL released, then raises what stopped
// it from Python — an exception stored by its observer, or a Ctrl-C that came after the
// observer's last look — and settles the messages it reported: `ok(result)` false fails the
// call as `what` with its errors. The errors of a run Python stopped are dropped with it.
template <typename Work, typename Ok = Succeeded>
auto RunReleased(Model& model, std::optional<py::error_already_set>& failure,
                 const std::string& what, Work&& work, Ok ok = {}) {
    auto result = [&] {
        py::gil_scoped_release release;
        return work();
    }();
    if (failure) {
        model.messages.TakeErrors();
        throw std::move(*failure);
    }
    if (PyErr_CheckSignals() != 0) {
        model.messages.TakeErrors();
        throw py::error_already_set();
    }
    model.Settle(ok(std::as_const(result)), what);
    return result;
}

// The studies and calculators of the module (morvik.scan1d, ..., morvik.glbo).
void AddStudies(py::module_& m);

} // namespace morvik::python
