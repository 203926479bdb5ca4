// The analyses of morvik-cli that watch one run or none: image charge, acceptance maps,
// single-ion sampling, the signal and potential previews and the secular-frequency calculator.
// Settings come from the model's window state; every one can be overridden by an option.
#include "Analyses.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CliCommon.h"
#include "Cluster.h"
#include "analysis/Acceptance.h"
#include "analysis/AnalysisObserver.h"
#include "analysis/ImageCharge.h"
#include "analysis/Previews.h"
#include "analysis/Sampling.h"
#include "analysis/Secular.h"
#include "analysis/StudyObserver.h"
#include "core/text/Format.h"
#include "core/text/NumberText.h"
#include "core/text/SafeFile.h"
#include "run/IonStore.h"
#include "run/Simulation.h"
#include "workbench/SettingsForms.h"
#include "workbench/WorkBenchFile.h"

namespace morvik::cli {

namespace {

// Progress on standard error, rewritten in place on a terminal.
class CliAnalysisObserver : public AnalysisObserver {
public:
    // The cluster is optional and is only read by ProcessEvents; the terminal test is made once,
    // so output keeps one style for the observer's life.
    CliAnalysisObserver(std::string name, bool quiet, const Cluster* cluster = nullptr)
        : name_(std::move(name)), quiet_(quiet), tty_(isatty(STDERR_FILENO)), cluster_(cluster) {}
    // A terminal line rewritten with carriage returns has no newline of its own, so one is added
    // at the end, and only if something was shown there.
    ~CliAnalysisObserver() override {
        if (shown_ && tty_) std::fprintf(stderr, "\n");
    }
    void Progress(Simulation&, double done, double total) override {
        if (quiet_) return;
        // A total that is not positive gives -1, which shows the run count instead of a
        // percentage. With done 37 and total 200 the integer division gives 18, not 18.5.
        const int percent = total > 0 ? static_cast<int>(100 * done / total) : -1;
        // A percentage already shown is skipped. The -1 case is never skipped, so each call
        // without a total prints a line.
        if (percent >= 0 && percent == last_) return;
        // A log file gets every tenth percent, a terminal every one.
        if (!tty_ && percent >= 0 && percent % 10 != 0) return;
        // The initial -2 matches neither a real percentage nor the -1 case, so the first call
        // always prints.
        last_ = percent;
        shown_ = true;
        const std::string text = percent >= 0
                                     ? FormatText("%s: %d%%", name_, percent)
                                     : FormatText("%s: run %d", name_, static_cast<int>(done));
        // On a terminal "\r" returns to the start of the line, and the trailing spaces cover what
        // is left of a longer earlier text.
        std::fprintf(stderr, tty_ ? "\r%s   " : "%s\n", text.c_str());
        std::fflush(stderr);
    }

    // A run hears of the job's end at its samples; the study stops after it.
    void ProcessEvents(Simulation& sim) override {
        if (cluster_ && cluster_->Terminating()) sim.run.StopRequested = true;
    }

private:
    std::string name_;
    bool quiet_, tty_;
    // This is null for the commands that pass no cluster; ProcessEvents then never stops a run.
    const Cluster* cluster_;
    bool shown_ = false;
    int last_ = -2;
};

// The seed is kept as text so that an empty string can mean "not given"; Load parses it.
struct Common {
    std::string model, out, seed;
    bool quiet = false, strict = false;
};

// Every caller here keeps the default, so each command that uses this helper needs --out.
void AddCommon(CLI::App* cmd, Common& c, bool needsOut = true) {
    cmd->add_option("model", c.model, "Work bench file (.wb8 or .wb7)")->required();
    auto* out = cmd->add_option("--out", c.out, "Text export");
    if (needsOut) out->required();
    cmd->add_option("--seed", c.seed, "Seed of the random numbers (default: from the clock)");
    cmd->add_flag("--quiet", c.quiet, "Only errors and warnings on standard error");
    AddStrictFlag(cmd, c.strict);
}

// A loaded model, or the reason it could not be loaded.
struct Loaded {
    std::unique_ptr<ErrorCounter> messages;
    std::unique_ptr<Simulation> sim;
    bool ok = false;
};

// The counter lives on the heap because the simulation is built from a reference to it. Returning
// Loaded by move keeps the counter's address.
Loaded Load(const Common& c, Cluster* cluster = nullptr) {
    Loaded l;
    l.messages = std::make_unique<ErrorCounter>(std::cerr, c.strict);
    l.messages->quiet = c.quiet;
    std::optional<std::uint64_t> seed;
    // With no --seed the optional stays empty. A cluster may then fill it with the clock seed that
    // every process shares.
    if (!c.seed.empty()) seed = std::stoull(c.seed);
    if (cluster) seed = cluster->Seed(seed);
    l.sim = std::make_unique<Simulation>(*l.messages, seed);
    // Loading counts as failed when the counter saw any error. Repairs are counted apart unless
    // strict, so a repaired model still loads.
    l.ok = LoadWorkBench(*l.sim, c.model) && l.messages->errors == 0;
    if (!l.ok) std::cerr << "morvik-cli: cannot load " << c.model << "\n";
    return l;
}

int Save(Simulation& sim, const std::string& file, const TextWriter& text) {
    return SaveTextExport(sim, file, text) ? kExitOk : kExitRunFailed;
}

// The stored setting is replaced only when the option was given on the command line.
template <class T> void Override(T& value, const std::optional<T>& option) {
    if (option) value = *option;
}

// --- image-charge ---------------------------------------------------------------------------

struct ImageChargeOptions {
    Common c;
    // The mode is limited to "charge" or "current" by the check made at registration; any other
    // value than "current" records charge.
    std::string signalOut, mode = "charge";
    std::optional<double> stopMs, sampleNs, level;
};

int RunImageCharge(const ImageChargeOptions& o, Cluster& cluster) {
    Loaded l = Load(o.c, &cluster);
    // One run whose ions the processes of a cluster job share, as fly does.
    if (!cluster.AllReady(l.ok)) return kExitRunFailed;
    Simulation& sim = *l.sim;
    // This is null for a single process, and then the fly does not exchange ions.
    sim.ionExchange = cluster.Ions();
    RunControls controls = RunControlsFromStore(sim);
    Override(controls.Tstop_ms, o.stopMs);
    Override(controls.SamplingStep, o.sampleNs);
    ImageChargeRecorder recorder;
    recorder.Mode = o.mode == "current" ? ImageChargeMode::Current : ImageChargeMode::Charge;
    // The simulation is reset before the recorder, which is reset from the simulation's fresh
    // state and only then switched on.
    ResetSimulation(sim);
    recorder.Reset(sim);
    if (!recorder.SwitchOn(sim)) return kExitRunFailed;
    // The other processes take their share of the same fly with a silent observer and write
    // nothing; only the first one prints and saves.
    if (cluster.Rank() > 0) {
        FlyObserver silent;
        Fly(sim, controls, silent);
        return kExitOk;
    }
    // No cluster is passed here, so the job's end does not stop this fly through ProcessEvents.
    CliAnalysisObserver progress("image-charge", o.c.quiet);
    ImageChargeObserver observer(recorder, progress);
    Fly(sim, controls, observer);
    // The spectra use the run's sampling step. Only the last spectrum is titled and searched for
    // peaks.
    const auto spectra = recorder.ComputeSpectra(sim, RunSamplingStep(sim));
    // The peak level comes from --level when given, else from the model's form.
    const double level = o.level ? *o.level : FormNumber(sim.controls, form::ESB_PeakLevel);
    if (!spectra.empty()) {
        std::cout << SpectrumTitle(spectra.back()) << "\n";
        for (const SpectrumPeak& p : DetectSpectrumPeaks(spectra.back(), level))
            std::cout << FormatText("peak %s, FWHM %s, maximum %g at %g kHz\n", p.Label,
                                    p.WidthLabel, p.Bins.MaxValue, p.Frequency);
    }
    TextWriter fft;
    WriteImageChargeSpectrum(fft, recorder, spectra);
    int status = Save(sim, o.c.out, fft);
    if (!o.signalOut.empty()) {
        TextWriter signal;
        WriteImageChargeSignal(signal, recorder);
        // Exit statuses are ordered so that the larger one is the failure; a failed second save
        // makes the whole command fail.
        status = std::max(status, Save(sim, o.signalOut, signal));
    }
    // Errors reported during the fly make the command fail even when both files were saved.
    return l.messages->errors > 0 ? kExitRunFailed : status;
}

// --- acceptance -----------------------------------------------------------------------------

struct AcceptanceOptions {
    Common c;
    int runs = 1;
    std::optional<int> plane, criterion, region, nx, ny;
    std::optional<double> stopMs;
};

int RunAcceptanceCommand(const AcceptanceOptions& o, Cluster& cluster) {
    Loaded l = Load(o.c, &cluster);
    if (!l.ok) return kExitRunFailed;
    Simulation& sim = *l.sim;
    RunControls controls = RunControlsFromStore(sim);
    Override(controls.Tstop_ms, o.stopMs);
    AcceptanceSettings s = AcceptanceSettingsFromStore(sim.controls);
    Override(s.Plane, o.plane);
    Override(s.Criterion, o.criterion);
    Override(s.Region, o.region);
    Override(s.Nx, o.nx);
    Override(s.Ny, o.ny);
    // The range check already refuses anything below 1; this also covers the default.
    s.MaxRuns = std::max(1, o.runs);
    AcceptanceData data;
    CliAnalysisObserver observer("acceptance", o.c.quiet, &cluster);
    // The run journal is keyed on the export file, the model and the seed, so a resumed job takes
    // up only runs of the same study. A single process does nothing here.
    cluster.KeepRuns(o.c.out, {o.c.model}, sim.random.Seed());
    // Runs() is null for a single process, which then does every run itself.
    RunAcceptance(sim, data, s, controls, observer, false, cluster.Runs());
    // The other processes have sent their records to the first and write nothing.
    if (cluster.Rank() > 0) return kExitOk;
    std::cout << AcceptanceTitle(sim, data, s) << "\n";
    const AcceptanceDensity density = BuildAcceptanceDensity(data, s);
    std::cout << AcceptanceHalfMaximum(density, s, 400, 300).Text() << "\n";
    TextWriter out;
    WriteAcceptanceData(out, sim, data, s);
    // This is read before StudyFile, which prints a notice and renames the file when runs are
    // missing. The records that did arrive are still written, yet the exit status is 1.
    const bool complete = cluster.Complete();
    return std::max(Save(sim, StudyFile(cluster, o.c.out), out),
                    complete ? kExitOk : kExitRunFailed);
}

// --- sample ---------------------------------------------------------------------------------

struct SampleOptions {
    Common c;
    std::string timeOut;
    std::optional<int> ion, samplesIndex;
    std::optional<double> stepNs, startNs;
    bool ms = false;
};

int RunSample(const SampleOptions& o) {
    Loaded l = Load(o.c);
    if (!l.ok) return kExitRunFailed;
    Simulation& sim = *l.sim;
    SamplingSettings s = SamplingSettingsFromStore(sim.controls);
    Override(s.IonNumber, o.ion);
    Override(s.SamplesIndex, o.samplesIndex);
    Override(s.SamplingStep_ns, o.stepNs);
    Override(s.SampleStart_ns, o.startNs);
    // The flag can only switch microseconds off (to ms and kHz). Without it, the stored unit
    // setting stays.
    if (o.ms) s.MicroSeconds = false;
    CliAnalysisObserver observer("sample", o.c.quiet);
    const SamplingResult r = SampleIon(sim, s, observer);
    if (!r.Completed) return kExitRunFailed;
    std::cout << SamplingSpectrumTitle(r) << "\n" << SamplingCpuText(r) << "\n";
    // The axis index a selects both the label and the first index of Spectrum.
    static const char* kAxes[] = {"X", "Y", "Z"};
    for (int a = 0; a < 3; ++a) {
        // The frequency is the bin index times the bin width: j = 12 with Df = 0.5 gives 6 kHz.
        const int j = SpectrumMaximum(r, a);
        std::cout << FormatText(
            "%s maximum at %g kHz, amplitude %g mm\n", kAxes[a], j * r.Df,
            r.Spectrum[static_cast<std::size_t>(a)][static_cast<std::size_t>(j)]);
    }
    TextWriter spectrum;
    WriteSamplingSpectrum(spectrum, r, s);
    int status = Save(sim, o.c.out, spectrum);
    if (!o.timeOut.empty()) {
        TextWriter time;
        WriteSamplingTimeDomain(time, r, s);
        status = std::max(status, Save(sim, o.timeOut, time));
    }
    return status;
}

// --- preview-signal -------------------------------------------------------------------------

struct SignalOptions {
    Common c;
    int signal = 1;
    std::optional<double> startMs, overMs;
    bool ms = false, spectrum = false;
};

int RunPreviewSignal(const SignalOptions& o) {
    Loaded l = Load(o.c);
    if (!l.ok) return kExitRunFailed;
    Simulation& sim = *l.sim;
    // The slot number is passed as given (1-based); an empty slot shows up as Computed being false
    // below.
    SignalPreviewSettings s = SignalPreviewSettingsFromStore(sim.controls, o.signal);
    Override(s.StartFrom_ms, o.startMs);
    Override(s.DisplayOver_ms, o.overMs);
    // The value 1 stands for ms and kHz; the maximum's unit label below is chosen from the same
    // value.
    if (o.ms) s.TimeUnits = 1;
    const SignalPreview p = PreviewSignal(sim, s);
    if (!p.Computed) {
        std::cerr << "morvik-cli: no signal " << o.signal << ", or a span or step that is not "
                  << "positive\n";
        return kExitRunFailed;
    }
    // Maximum holds the position first and the value second.
    std::cout << p.Title << "\n"
              << p.Samples << " samples\n"
              << FormatText("maximum %g at %g %s\n", p.Maximum.second, p.Maximum.first,
                            s.TimeUnits == 1 ? "kHz" : "MHz");
    TextWriter out;
    // Only one export is written: the spectrum with --spectrum, else the time domain.
    if (o.spectrum)
        WriteChartExport(out, p.Title, p.FrequencyCaption, "", p.Spectrum);
    else
        WriteChartExport(out, p.Title, p.TimeCaption, "", p.Points);
    return Save(sim, o.c.out, out);
}

// --- preview-potential ----------------------------------------------------------------------

struct PotentialOptions {
    Common c;
    std::vector<double> origin, direction;
    std::optional<double> step, length;
    int variable = 0;
};

int RunPreviewPotential(const PotentialOptions& o) {
    Loaded l = Load(o.c);
    if (!l.ok) return kExitRunFailed;
    Simulation& sim = *l.sim;
    // The preview is taken on a freshly reset simulation.
    ResetSimulation(sim);
    PotentialPreviewSettings s = PotentialPreviewSettingsFromStore(sim.controls);
    // The stored origin and direction are kept unless exactly three numbers were given; an absent
    // option leaves the vector empty.
    if (o.origin.size() == 3) s.Origin = {o.origin[0], o.origin[1], o.origin[2]};
    if (o.direction.size() == 3) s.Direction = {o.direction[0], o.direction[1], o.direction[2]};
    Override(s.Step, o.step);
    Override(s.Length, o.length);
    // Unlike the other settings, the variable is not read from the model: without --variable it is
    // always the potential (0).
    s.Variable = o.variable;
    // There are 13 captions, indexed by the variable; the registration check keeps it within 0 to
    // 12.
    static const char* kCaptions[] = {
        "Potential, [V]", "Ex, [V/mm]",    "Ey, [V/mm]",    "Ez, [V/mm]",       "Pressure, [mTorr]",
        "Gas Vx, [m/s]",  "Gas Vy, [m/s]", "Gas Vz, [m/s]", "Temperature, [K]", "SC Potential, [V]",
        "Bx, [T]",        "By, [T]",       "Bz, [T]"};
    const PotentialPreview p = PreviewPotential(sim, s);
    if (!p.Computed) {
        std::cerr << "morvik-cli: the step, length and direction make no line\n";
        return kExitRunFailed;
    }
    std::cout << p.Points.size() << " points\n";
    TextWriter out;
    // The export is written from the settings and the simulation; the preview p only serves for
    // its point count and for the Computed check.
    WritePotentialPreview(sim, out, s, "Distribution", kCaptions[o.variable]);
    return Save(sim, o.c.out, out);
}

// --- secular --------------------------------------------------------------------------------

struct SecularOptions {
    // These are filled directly by --r0, --rf-mhz, --mass and --charge; no model is loaded for
    // this command.
    QuadrupoleParameters p;
    std::optional<double> v, u, q, a;
    bool square = false;
    std::string out;
};

int RunSecular(const SecularOptions& o) {
    // A given --q takes precedence over --rf, and likewise --a over --dc. With neither, the
    // voltage counts as 0.
    const double q = o.q ? *o.q : MathieuQ(o.p, o.v.value_or(0));
    const double a = o.a ? *o.a : MathieuA(o.p, o.u.value_or(0));
    const RfSupply supply = o.square ? RfSupply::SquareWave : RfSupply::Sine;
    // The square-wave beta may be absent and is then printed as unstable. The sine beta always has
    // a value.
    const std::optional<double> beta =
        o.square ? SquareWaveBeta(a, q) : std::optional(SineBeta(a, q));
    TextWriter text;
    text.Line(FormatText("q = %s", FormatGeneral(q, 6)));
    text.Line(FormatText("a = %s", FormatGeneral(a, 6)));
    // V and U are derived back from q and a, so they show what a given q or a means in volts.
    text.Line(FormatText("V = %s V", FormatGeneral(RfAmplitudeFromQ(o.p, q), 6)));
    text.Line(FormatText("U = %s V", FormatGeneral(DcVoltageFromA(o.p, a), 6)));
    if (beta) {
        text.Line(FormatText("beta = %s", FormatGeneral(*beta, 6)));
        text.Line(FormatText("secular frequency = %s kHz",
                             FormatGeneral(SecularFrequencyKHz(o.p, *beta), 6)));
    } else {
        text.Line("beta = unstable");
    }
    // The cut-off uses the V derived from q and the supply form chosen by --square.
    text.Line(FormatText("low-mass cut-off = %s Da",
                         FormatGeneral(LowMassCutOff(o.p, RfAmplitudeFromQ(o.p, q), supply), 6)));
    std::string plain = text.Text();
    // Carriage returns are removed only from the copy printed to standard output; the file is
    // saved from the writer's own text.
    std::erase(plain, '\r');
    std::cout << plain;
    // Unlike the other commands, --out is optional here; without it the results go only to
    // standard output.
    if (o.out.empty()) return kExitOk;
    std::string error;
    if (!text.Save(o.out, error)) {
        std::cerr << "morvik-cli: " << error << "\n";
        return kExitRunFailed;
    }
    return kExitOk;
}

} // namespace

// Each command's options live in a shared_ptr that the returned function captures by value. The
// option targets are bound by reference, so they must outlive this call and stay valid until the
// function runs after parsing.
std::function<int()> AddAnalysisCommands(CLI::App& app, Cluster& cluster) {
    auto ic = std::make_shared<ImageChargeOptions>();
    auto* icCmd = app.add_subcommand("image-charge", "Fly and record the charge or current "
                                                     "induced on the ImageCharge fields; write "
                                                     "its spectrum");
    AddCommon(icCmd, ic->c);
    icCmd->add_option("--signal-out", ic->signalOut, "Also write the recorded signal");
    icCmd->add_option("--mode", ic->mode, "charge or current")
        ->check(CLI::IsMember({"charge", "current"}));
    icCmd->add_option("--stop-ms", ic->stopMs, "Stop time in ms");
    icCmd->add_option("--sample-step-ns", ic->sampleNs, "Sampling interval in ns");
    icCmd->add_option("--level", ic->level, "Peak level as a fraction of the maximum");

    auto ac = std::make_shared<AcceptanceOptions>();
    auto* acCmd = app.add_subcommand("acceptance", "Repeat reset and fly, collect the initial "
                                                   "states of accepted ions");
    AddCommon(acCmd, ac->c);
    acCmd->add_option("--runs", ac->runs, "Number of runs")->check(CLI::Range(1, 1000000));
    acCmd->add_option("--plane", ac->plane, "0 xVx, 1 yVy, 2 zVz")->check(CLI::Range(0, 2));
    acCmd->add_option("--criterion", ac->criterion, "0 all, 1 flying, 2 splat")
        ->check(CLI::Range(0, 2));
    acCmd->add_option("--region", ac->region, "Only ions ending in this region slot (0: any)");
    acCmd->add_option("--nx", ac->nx, "Map nodes along the position")->check(CLI::Range(2, 4096));
    acCmd->add_option("--ny", ac->ny, "Map nodes along the velocity")->check(CLI::Range(2, 4096));
    acCmd->add_option("--stop-ms", ac->stopMs, "Stop time in ms");

    auto sa = std::make_shared<SampleOptions>();
    auto* saCmd = app.add_subcommand("sample", "Trace one ion with a fixed sampling step; write "
                                               "the spectra of X, Y and Z");
    AddCommon(saCmd, sa->c);
    saCmd->add_option("--time-out", sa->timeOut, "Also write the time-domain samples");
    saCmd->add_option("--ion", sa->ion, "Ion number (1-based)");
    saCmd->add_option("--samples-index", sa->samplesIndex, "2^index samples")
        ->check(CLI::Range(1, kMaxSamplesIndex));
    saCmd->add_option("--step-ns", sa->stepNs, "Sampling step in ns");
    saCmd->add_option("--start-ns", sa->startNs, "First sample in ns");
    saCmd->add_flag("--ms", sa->ms, "Times in ms and frequencies in kHz (default us and MHz)");

    auto si = std::make_shared<SignalOptions>();
    auto* siCmd = app.add_subcommand("preview-signal", "A signal over a time span and its "
                                                       "spectrum, without flying");
    AddCommon(siCmd, si->c);
    siCmd->add_option("--signal", si->signal, "Signal slot (1-based)");
    siCmd->add_option("--start-ms", si->startMs, "Start from, ms");
    siCmd->add_option("--over-ms", si->overMs, "Display over, ms");
    siCmd->add_flag("--ms", si->ms, "Times in ms and frequencies in kHz");
    siCmd->add_flag("--spectrum", si->spectrum, "Write the spectrum instead of the time domain");

    auto po = std::make_shared<PotentialOptions>();
    auto* poCmd = app.add_subcommand("preview-potential", "The potential (or another preview "
                                                          "variable) along a line");
    AddCommon(poCmd, po->c);
    poCmd->add_option("--origin", po->origin, "x y z in mm")->expected(3);
    poCmd->add_option("--direction", po->direction, "kx ky kz")->expected(3);
    poCmd->add_option("--step", po->step, "Step in mm");
    poCmd->add_option("--length", po->length, "Length in mm");
    poCmd
        ->add_option("--variable", po->variable,
                     "0 potential, 1-3 field E, 4 pressure, 5-7 gas velocity, 8 temperature, "
                     "9 space-charge potential, 10-12 field B")
        ->check(CLI::Range(0, 12));

    auto se = std::make_shared<SecularOptions>();
    auto* seCmd = app.add_subcommand("secular", "Mathieu parameters, beta, secular frequency and "
                                                "low-mass cut-off of an ideal quadrupole");
    seCmd->add_option("--r0", se->p.r0Mm, "Field radius in mm");
    seCmd->add_option("--rf-mhz", se->p.rfMHz, "RF frequency in MHz");
    seCmd->add_option("--mass", se->p.massDa, "Mass in Da");
    seCmd->add_option("--charge", se->p.chargeE, "Charge in e");
    seCmd->add_option("--rf", se->v, "RF amplitude V in volts");
    seCmd->add_option("--dc", se->u, "DC voltage U in volts");
    seCmd->add_option("--q", se->q, "Mathieu q (instead of --rf)");
    seCmd->add_option("--a", se->a, "Mathieu a (instead of --dc)");
    seCmd->add_flag("--square", se->square, "Square-wave supply of duty 0.5");
    seCmd->add_option("--out", se->out, "Also write the results to this file");

    // The cluster is captured by reference and must outlive the returned function. The subcommands
    // are tested in order, and at most the first one parsed is run.
    return [=, &cluster]() -> int {
        if (*icCmd) return RunImageCharge(*ic, cluster);
        if (*acCmd) return RunAcceptanceCommand(*ac, cluster);
        if (*saCmd) return RunSample(*sa);
        if (*siCmd) return RunPreviewSignal(*si);
        if (*poCmd) return RunPreviewPotential(*po);
        if (*seCmd) return RunSecular(*se);
        // A result of -1 tells the caller that none of these subcommands was chosen.
        return -1;
    };
}

} // namespace morvik::cli
