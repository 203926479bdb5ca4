// The studies of the module: each takes the runner's parameters, runs with the GIL released and
// answers with NumPy arrays.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "Bindings.h"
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
#include "core/text/Format.h"
#include "run/FlyLoop.h"
#include "run/IonStore.h"
#include "run/Simulation.h"
#include "signals/SignalBase.h"

namespace morvik::python {

namespace {

// The code of a choice given by its word; a ValueError names the words (`argument` is
// "a", "b" or "c", not "d").
int Choice(std::string_view argument, const std::string& given,
           std::initializer_list<std::pair<std::string_view, int>> choices) {
    std::string words;
    std::size_t k = 0;
    for (const auto& [word, code] : choices) {
        if (given == word) return code;
        if (k > 0) words += k + 1 == choices.size() ? " or " : ", ";
        words += "\"" + std::string(word) + "\"";
        ++k;
    }
    // Reached only when no word matched. An empty list of choices leaves `words` empty, so the
    // message lists no words at all.
    throw py::value_error(std::string(argument) + " is " + words + ", not \"" + given + "\"");
}

// The simplex optimiser as the runner sets it up: `signals` flagged besides the flagged ones,
// the model's run, merit and simplex settings, then the arguments.
void SetUpOptimiser(Simulation& sim, SignalOptimiser& opt, const std::vector<int>& signals,
                    std::optional<int> nsteps, std::optional<double> stopMs) {
    // Slots count from 1 up to `Signals.Count()` inclusive, so 0 or a negative slot raises
    // IndexError. The Optimize flag is written on the simulation's own signal, and nothing here
    // clears it afterwards.
    for (int slot : signals) {
        if (slot < 1 || slot > sim.Signals.Count())
            throw py::index_error(FormatText("no signal %d", slot));
        sim.Signals[slot].Optimize = true;
    }
    // The run controls are copied from the store first, so a given `stopMs` overrides only this
    // optimiser's stop time and leaves the stored value alone.
    opt.run = RunControlsFromStore(sim);
    if (stopMs) opt.run.Tstop_ms = *stopMs;
    opt.merit = MeritSettingsFromStore(sim.controls);
    // `nsteps` is applied after the stored simplex settings are loaded, so that it overrides them
    // rather than being overwritten.
    opt.simplex.settings = SimplexSettingsFromStore(sim.controls);
    if (nsteps) opt.simplex.settings.NSteps = *nsteps;
    // Checked after the loop above, so slots from `signals` count as flagged. An empty `signals`
    // with no signal already flagged ends here with MorvikError before any run starts.
    if (opt.Signals().empty())
        throw MorvikError("no signal is flagged Optimize (give signals=[...])");
}

} // namespace

// Registers each study on `m` as a module function. Every study except `secular` takes a Model and
// reads its stored settings before applying the keyword overrides.
void AddStudies(py::module_& m) {
    m.def(
        "secular",
        [](double r0, double rfMHz, double massDa, double chargeE, double rf, double dc) {
            // Builds an ideal quadrupole from the keywords and touches no Model. q is derived from
            // the RF voltage and a from the DC voltage; beta is derived from the pair and the
            // frequency from beta, in that order, because each step feeds the next.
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
            // Starts from the model's stored 1D scan settings, so any field not set below keeps
            // its stored value.
            Scan1DSettings s = Scan1DSettingsFromStore(model.sim);
            s.Signal = signal;
            s.Start = start;
            s.Stop = stop;
            s.Step = step;
            // The words map to the scan codes. An unknown word raises ValueError before the scan
            // runs.
            s.Parameter = Choice(
                "parameter", parameter,
                {{"amplitude", ScanAmplitude}, {"energy", ScanAxialEnergy}, {"mass", ScanIonMass}});
            s.Result = Choice(
                "result", result,
                {{"splat", ScanSplatIons}, {"flying", ScanFlyingIons}, {"width", ScanBeamWidth}});
            // Only a given `stop_ms` replaces the stop time in the scan's own run controls.
            if (stopMs) s.Run.Tstop_ms = *stopMs;
            StudyStop observer;
            // The scan runs inside the lambda, which captures the settings and observer by
            // reference. The observer's failure slot and the name "scan1d" are handed to
            // RunReleased along with it.
            const ScanTable table = RunReleased(model, observer.failure, "scan1d",
                                                [&] { return Scan1D(model.sim, s, observer); });
            // One row per scanned point, holding x and then y. An empty table yields a 0×2 array.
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
            // `param1` and `param2` are passed to the settings as raw codes. Unlike `display`,
            // they are not checked here.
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
            // The single letters R, S and F select the value each map cell reports, via `Cell(i,
            // j).Value(s.Display)` below.
            s.Display =
                Choice("display", display,
                       {{"R", DisplayResolution}, {"S", DisplaySplat}, {"F", DisplayFlying}});
            if (stopMs) s.Run.Tstop_ms = *stopMs;
            StudyStop observer;
            const Scan2DResult r = RunReleased(model, observer.failure, "scan2d",
                                               [&] { return Scan2D(model.sim, s, observer); });
            // The sizes come from the result's N1 and N2, not from the arguments, and both ends
            // are included: N1 = 4 gives five v1 values, for indices 0 to 4.
            py::array_t<double> v1(r.N1 + 1), v2(r.N2 + 1);
            py::array_t<double> map(
                {static_cast<py::ssize_t>(r.N1 + 1), static_cast<py::ssize_t>(r.N2 + 1)});
            auto w = map.mutable_unchecked<2>();
            // v1[i] is rewritten for every j, so it keeps the V1 of cell (i, N2). v2[j] is
            // rewritten for every i, so it keeps the V2 of cell (N1, j).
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
            // Starts from the stored focus settings. The keywords then set the signal, the voltage
            // bracket [v_min, v_max], the absolute tolerance and the measured axis.
            FocusSettings s = FocusSettingsFromStore(model.sim);
            s.Signal = signal;
            s.Vmin = vMin;
            s.Vmax = vMax;
            s.AbsErr = tolerance;
            s.Axis = Choice("axis", axis, {{"x", FocusX}, {"y", FocusY}, {"z", FocusZ}});
            if (stopMs) s.Run.Tstop_ms = *stopMs;
            StudyStop observer;
            // Filled by Focus through the reference, with the (voltage, width) points it
            // evaluated.
            ScanTable table;
            // The fourth argument passes the result's Ran flag to RunReleased. The message names
            // the two cases in which a focus does not run.
            const FocusResult r = RunReleased(
                model, observer.failure, "focus: no ions or no such signal",
                [&] { return Focus(model.sim, s, table, observer); },
                [](const FocusResult& f) { return f.Ran; });
            // Splits the evaluated pairs into two parallel lists, so that voltages[k] goes with
            // widths[k].
            std::vector<double> v, w;
            for (const auto& [x, y] : table.Points)
                v.push_back(x), w.push_back(y);
            py::dict d;
            d["v_opt"] = r.Vopt;
            d["width_mm"] = r.Width;
            // The waist is reported as twice the width: a width of 0.3 gives a waist of 0.6.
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
            // The sampling settings come from the model's controls. The keywords set which ion to
            // trace, the step and start time in ns, and `samples_index`, which is passed on
            // unchanged.
            SamplingSettings s = SamplingSettingsFromStore(model.sim.controls);
            s.IonNumber = ion;
            s.SamplingStep_ns = stepNs;
            s.SampleStart_ns = startNs;
            s.SamplesIndex = samplesIndex;
            StopOnInterrupt<AnalysisObserver> observer;
            // The Completed flag of the result is what the check lambda reports to RunReleased,
            // alongside the "not completed" message.
            const SamplingResult r = RunReleased(
                model, observer.failure, "sample: not completed",
                [&] { return SampleIon(model.sim, s, observer); },
                [](const SamplingResult& sampled) { return sampled.Completed; });
            py::dict d;
            d["time_ms"] = Array(r.Time);
            d["x"] = Array(r.X), d["y"] = Array(r.Y), d["z"] = Array(r.Z);
            d["vx"] = Array(r.Vx), d["vy"] = Array(r.Vy), d["vz"] = Array(r.Vz);
            // Spectrum[0], [1] and [2] are the spectra of x, y and z, in that order, all sharing
            // the bin spacing df_khz.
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
            // The run controls are a local copy, so `stop_ms` and `sample_ns` change only this run
            // and not the store.
            RunControls controls = RunControlsFromStore(sim);
            if (stopMs) controls.Tstop_ms = *stopMs;
            if (sampleNs) controls.SamplingStep = *sampleNs;
            ImageChargeRecorder recorder;
            // Choice returns an int, so each mode's enum value is cast to int for the table and
            // the chosen code is cast back to ImageChargeMode.
            recorder.Mode = static_cast<ImageChargeMode>(
                Choice("mode", mode,
                       {{"charge", static_cast<int>(ImageChargeMode::Charge)},
                        {"current", static_cast<int>(ImageChargeMode::Current)}}));
            // The simulation is reset before the recorder is reset and switched on, so recording
            // starts from the initial state. A SwitchOn that finds no ImageCharge field is settled
            // with the error message and stops here.
            ResetSimulation(sim);
            recorder.Reset(sim);
            model.Settle(recorder.SwitchOn(sim), "image charge: no ImageCharge field to record");
            StopOnInterrupt<AnalysisObserver> stop;
            // Combines the recorder with the interrupt observer. The failure slot that is checked
            // afterwards belongs to `stop`.
            ImageChargeObserver observer(recorder, stop);
            // Flying and the spectrum computation run in one released block. The spectra use the
            // sampling step reported by RunSamplingStep(sim) after the fly.
            const auto spectra = RunReleased(model, stop.failure, "image charge", [&] {
                morvik::Fly(sim, controls, observer);
                return recorder.ComputeSpectra(sim, RunSamplingStep(sim));
            });
            py::list signals, spectrumList;
            // One n×2 array of (time, value) rows for each recorded series, in the recorder's
            // order.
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
                // The peaks are found per spectrum against `level`, which defaults to 0.5 of its
                // largest amplitude according to the docstring.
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
            // The controls are copied before the override, as in `image_charge`. The acceptance
            // settings are then loaded from the store and overridden field by field.
            RunControls controls = RunControlsFromStore(sim);
            if (stopMs) controls.Tstop_ms = *stopMs;
            AcceptanceSettings s = AcceptanceSettingsFromStore(sim.controls);
            s.Plane = plane;
            s.Criterion = criterion;
            s.Region = region;
            s.Nx = nx;
            s.Ny = ny;
            // The run count is clamped to at least one: runs = 0 or runs = -3 both give a single
            // run.
            s.MaxRuns = std::max(1, runs);
            AcceptanceData data;
            StopOnInterrupt<AnalysisObserver> observer;
            // RunAcceptance fills `data` through the reference. The lambda returns true only to
            // give RunReleased a value, and that value is dropped.
            RunReleased(model, observer.failure, "acceptance", [&] {
                RunAcceptance(sim, data, s, controls, observer);
                return true;
            });
            // The density is built from the collected data after the run, outside the released
            // block.
            const AcceptanceDensity density = BuildAcceptanceDensity(data, s);
            // Seven columns per accepted ion, in the order t, x, y, z, vx, vy, vz, as listed in
            // `row` below.
            py::array_t<double> ions({static_cast<py::ssize_t>(data.Ions.size()), py::ssize_t{7}});
            auto w = ions.mutable_unchecked<2>();
            for (std::size_t i = 0; i < data.Ions.size(); ++i) {
                const AcceptedIon& a = data.Ions[i];
                const double row[7] = {a.T, a.X, a.Y, a.Z, a.Vx, a.Vy, a.Vz};
                for (int k = 0; k < 7; ++k)
                    w(static_cast<py::ssize_t>(i), k) = row[k];
            }
            // The array is shaped (Ny, Nx) with y on the rows, so cell (j, i) of the array is
            // `density.At(i, j)`.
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
            // Only the area field of the half-maximum result is returned. The two trailing numbers
            // are passed through as they stand.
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
            // `signals` is taken by value because it is only read. The optimiser is built on the
            // simulation and the observer before SetUpOptimiser fills in its settings.
            Simulation& sim = model.sim;
            StudyStop observer;
            SignalOptimiser opt(sim, observer);
            SetUpOptimiser(sim, opt, signals, nsteps, stopMs);
            const SimplexOutcome outcome =
                RunReleased(model, observer.failure, "optimize", [&] { return opt.Start(); });
            py::dict amplitudes;
            // The amplitudes are read back from the simulation after the run, keyed by signal
            // slot, so they show the values the signals were left with.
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
            // Either a grid or a saved search is required. Both may be given, in which case the
            // loaded search's limits are replaced below.
            if (!limits && !load)
                throw py::value_error("give limits=[(min, max, steps), ...] or load=path");
            StudyStop observer;
            SignalOptimiser opt(sim, observer);
            // The optimiser is set up exactly as in `optimize` before the search is loaded or
            // built.
            SetUpOptimiser(sim, opt, signals, nsteps, stopMs);
            GlboSearch search;
            // Loading comes first, so that `limits` and the three settings below override whatever
            // the loaded file held.
            if (load) model.Settle(search.Load(sim, *load), "cannot continue " + load->string());
            if (limits) {
                // Cleared first so that given limits replace any loaded ones instead of being
                // appended to them. Each (min, max, steps) tuple gives one dimension.
                search.limits.clear();
                for (const auto& [min, max, steps] : *limits)
                    search.limits.push_back({min, max, steps});
            }
            if (xsizeInit) search.settings.XSizeInit = *xsizeInit;
            if (xsizeDiv) search.settings.XSizeDiv = *xsizeDiv;
            if (noptIter) search.settings.NOptIter = *noptIter;
            // RunGlbo's boolean result is both the returned value and what the check lambda
            // reports. The result is not used after the call.
            RunReleased(
                model, observer.failure, "glbo",
                [&] { return RunGlbo(sim, search, opt, observer); }, [](bool ran) { return ran; });
            // Saved after the run, so the file holds the search as this call left it. A failed
            // save raises with the path in the message.
            if (save) model.Settle(search.Save(sim, *save), "cannot save " + save->string());
            // Counts the nodes up to `lastCompleted`, so a value of -1 gives zero rows and 2 gives
            // three.
            const auto done = static_cast<std::size_t>(search.lastCompleted + 1);
            const auto dims = search.limits.size();
            const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(done),
                                                 static_cast<py::ssize_t>(dims)};
            // One row per completed node and one column per dimension of `limits`, for both the
            // start and the final amplitudes.
            py::array_t<double> start(shape), final(shape);
            std::vector<double> score, tof, dt, dy;
            auto ws = start.mutable_unchecked<2>();
            auto wf = final.mutable_unchecked<2>();
            for (std::size_t k = 0; k < done; ++k) {
                const TGLBOdata& node = search.nodes[k];
                for (std::size_t j = 0; j < dims; ++j) {
                    const auto r = static_cast<py::ssize_t>(k), c = static_cast<py::ssize_t>(j);
                    // A node holding fewer values than there are dimensions is padded with 0.0, so
                    // every row keeps the full width.
                    ws(r, c) = j < node.Start.size() ? node.Start[j] : 0.0;
                    wf(r, c) = j < node.Final.size() ? node.Final[j] : 0.0;
                }
                // These lists stay aligned with the rows of `start` and `final`, one entry per
                // completed node in index order.
                score.push_back(node.FunValue);
                tof.push_back(node.TOF);
                dt.push_back(node.dT);
                dy.push_back(node.dY);
            }
            py::dict d;
            // node_count is the total reported by the search, while nodes_done counts only the
            // rows returned here.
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

} // namespace morvik::python
