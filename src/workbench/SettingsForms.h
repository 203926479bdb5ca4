#pragma once

// The run and study settings the window shows and the work bench keeps, each declared once:
// control name, caption, kind, default, range and items. The runner's readers take their
// defaults from here and the window builds its controls from here, so the two cannot disagree
// on a name or on what an absent control means.
//
// Adding a setting: declare it in its form below (and in the form's list), read it with
// `FormNumber`/`FormChoice`/`FormChecked`/`FormText` in the settings reader, and build its
// widget with the form builder of the window (src/ui/FormBuilder.h). The form tests check every
// declaration, and the window test finds a widget for every one.

#include <limits>
#include <span>
#include <string_view>

namespace morvik {

class ControlStore;

// How a setting is edited and stored: a number edit ("Text"), a spin box of whole numbers, a
// check box ("Checked"), a choice among items ("ItemIndex") or free text.
enum class ControlKind { Number, Integer, Check, Choice, Text };

struct FormControl {
    const char* name;    // the control name: the widget's objectName and the work bench key
    const char* caption; // the label the window shows beside it
    ControlKind kind;
    double value; // default: the number, the item index, or 1 for checked
    double min = -std::numeric_limits<double>::infinity();
    double max = std::numeric_limits<double>::infinity();
    // Fixed items of a choice; empty for a choice the model fills (signals, regions).
    std::span<const char* const> items = {};
    const char* text = nullptr; // default of a text setting
};

// The stored value of a setting, or its declared default when the work bench has none.
double FormNumber(const ControlStore& controls, const FormControl& control);
int FormChoice(const ControlStore& controls, const FormControl& control);
bool FormChecked(const ControlStore& controls, const FormControl& control);
std::string_view FormDefaultText(const FormControl& control);

namespace form {

using K = ControlKind;
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// --- Fly controls of the main window, the Poincaré section and the splat statistics --------
inline constexpr FormControl ESB_Tstop_ms{"ESB_Tstop_ms", "tstop [ms]", K::Number, 0.1, 0};
inline constexpr FormControl ESB_SampleStart1{"ESB_SampleStart1", "Sample start, ns", K::Number, 0};
inline constexpr FormControl ESB_SamplingStep1{"ESB_SamplingStep1", "Sample step, ns", K::Number,
                                               100, 0};
// The integration step the window last showed; a model without one flies with 31.25 ns, not
// with its reference signal's step.
inline constexpr FormControl ESB_IntegrationStep{"ESB_IntegrationStep", "Integration Step, [ns]",
                                                 K::Number, 31.25, 0};
// Steps per period of a digital reference signal; absent or out of range keeps the setting.
inline constexpr FormControl ESBEdit_DDS{"ESBEdit_DDS", "DDS steps ", K::Integer, 128, 2, 1 << 20};
inline constexpr FormControl CB_ConditionsON{"CB_ConditionsON", "Checks ON", K::Check, 0};
inline constexpr FormControl Edit_Z_Section{
    "Edit_Z_Section", "Section at", K::Text, 0, -kInf, kInf, {}, "0"};
inline constexpr const char* kAxes[] = {"X", "Y", "Z"};
inline constexpr FormControl ESBRG_AxisSection{
    "ESBRG_AxisSection", "Axis", K::Choice, 0, 0, 2, kAxes};
inline constexpr FormControl ESBLB_RegionList{"ESBLB_RegionList", "Region", K::Choice, 0, 0};
// Items: ps, ns, us, ms, s, with their factors in the statistics reader.
inline constexpr FormControl ESBRG_StatTimeUnits{
    "ESBRG_StatTimeUnits", "Time units", K::Choice, 2, 0, 4};
// In the chosen time units; absent, the statistics' own sampling time, 0.01 µs (the default
// unit is µs, so the window shows the same number).
inline constexpr FormControl ESBCE_FlyStat_SamplingTime{"ESBCE_FlyStat_SamplingTime",
                                                        "Sampling time", K::Number, 0.01, 0};
inline constexpr const char* kPeakWidthLevels[] = {"FWHM", "P.W. at 10%", "Full Width", "Centroid"};
inline constexpr FormControl ESBRG_PeakWidthLevel{
    "ESBRG_PeakWidthLevel", "Peak width", K::Choice, 0, 0, 3, kPeakWidthLevels};

// --- Scans -----------------------------------------------------------------------------
inline constexpr const char* kScanParameters[] = {"Signal Amplitude", "Axial Energy Ez",
                                                  "Ion Mass "};
inline constexpr FormControl ESBRG_ScanParameter{
    "ESBRG_ScanParameter", "Scan parameter", K::Choice, 0, 0, 2, kScanParameters};
inline constexpr FormControl ESBCB_Scan1D_Signal{"ESBCB_Scan1D_Signal", "Signal", K::Choice, 1, 0};
inline constexpr FormControl ESBCEdit_Xstart{"ESBCEdit_Xstart", "Start", K::Number, 0};
inline constexpr FormControl ESBCEdit_Xstop{"ESBCEdit_Xstop", "Stop", K::Number, 100};
inline constexpr FormControl ESBCEdit_Xstep{"ESBCEdit_Xstep", "Step", K::Number, 10};
inline constexpr const char* kScanResults[] = {"Splat Ions", "Flying Ions", "Beam Width"};
inline constexpr FormControl ESBRG_Scan_Result{"ESBRG_Scan_Result", "Result", K::Choice, 0, 0, 2,
                                               kScanResults};

inline constexpr FormControl ESBCB_Scan2D_Signal1{"ESBCB_Scan2D_Signal1", "Signal 1", K::Choice, 1,
                                                  0};
inline constexpr FormControl ESBCB_Scan2D_Signal2{"ESBCB_Scan2D_Signal2", "Signal 2", K::Choice, 1,
                                                  0};
// The items are the signal parameters a scan can set (ScanSignalParameterName).
inline constexpr FormControl ESBCB_Scan2D_Parameter1{"ESBCB_Scan2D_Parameter1", "Parameter",
                                                     K::Choice, 0, 0};
inline constexpr FormControl ESBCB_Scan2D_Parameter2{"ESBCB_Scan2D_Parameter2", "Parameter",
                                                     K::Choice, 0, 0};
inline constexpr FormControl ESBCEdit_Scan2D_V1start{"ESBCEdit_Scan2D_V1start", "V1 from",
                                                     K::Number, 0};
inline constexpr FormControl ESBCEdit_Scan2D_V1stop{"ESBCEdit_Scan2D_V1stop", "to", K::Number, 100};
inline constexpr FormControl ESBCEdit_Scan2D_V2start{"ESBCEdit_Scan2D_V2start", "V2 from",
                                                     K::Number, 0};
inline constexpr FormControl ESBCEdit_Scan2D_V2stop{"ESBCEdit_Scan2D_V2stop", "to", K::Number, 100};
inline constexpr FormControl ESBSEdit_Scan2D_N1steps{
    "ESBSEdit_Scan2D_N1steps", "Steps", K::Integer, 10, 0, 1000};
inline constexpr FormControl ESBSEdit_Scan2D_N2steps{
    "ESBSEdit_Scan2D_N2steps", "Steps", K::Integer, 10, 0, 1000};
inline constexpr const char* kScan2DDisplays[] = {"TOF Resolution", "Splat  Ions", "Flying Ions"};
inline constexpr FormControl ESBRG_Scan2D_DispParam{
    "ESBRG_Scan2D_DispParam", "Display", K::Choice, 0, 0, 2, kScan2DDisplays};

inline constexpr FormControl ESBCB_Focus_Signal{"ESBCB_Focus_Signal", "Signal", K::Choice, 1, 0};
inline constexpr FormControl ESBCB_Focus_IEnergy{"ESBCB_Focus_IEnergy", "Ion energy", K::Choice, 0,
                                                 0};
inline constexpr FormControl ESBCEdit_Focus_Vstart{"ESBCEdit_Focus_Vstart", "Vmin", K::Number, 0};
inline constexpr FormControl ESBCEdit_Focus_Vstop{"ESBCEdit_Focus_Vstop", "Vmax", K::Number, 100};
inline constexpr FormControl ESBCEdit_Focus_RelErr{"ESBCEdit_Focus_RelErr", "AbsErr", K::Number,
                                                   0.01, 0};
inline constexpr const char* kFocusAxes[] = {"Z", "X", "Y"};
inline constexpr FormControl ESBRG_FocusAxis{"ESBRG_FocusAxis", "Beam axis", K::Choice, 0, 0, 2,
                                             kFocusAxes};

// --- Acceptance maps ---------------------------------------------------------------------
inline constexpr const char* kPhasePlanes[] = {"xVx", "yVy", "zVz"};
inline constexpr FormControl ESBRadioGroup_AcceptancePSpace{
    "ESBRadioGroup_AcceptancePSpace", "Phase space", K::Choice, 0, 0, 2, kPhasePlanes};
inline constexpr const char* kCountIons[] = {"All", "Flying", "Splat"};
inline constexpr FormControl ESBRG_Fly_Accept_CountIons{
    "ESBRG_Fly_Accept_CountIons", "Count ions", K::Choice, 0, 0, 2, kCountIons};
inline constexpr FormControl ESBLB_FLY_Acceptance_Region{"ESBLB_FLY_Acceptance_Region", "Region",
                                                         K::Choice, 0, 0};
inline constexpr const char* kMapInterpolations[] = {"No Interp", "Linear Spl", "Cubic Spl",
                                                     "HO12"};
inline constexpr FormControl ESBRadioGroup_Map_Interpolation{
    "ESBRadioGroup_Map_Interpolation", "Interpolation", K::Choice, 1, 0, 3, kMapInterpolations};
inline constexpr const char* kMapColours[] = {"van Gogh", "Red", "Grey"};
inline constexpr FormControl ESBRadioGroup_Map_ColorStyle{
    "ESBRadioGroup_Map_ColorStyle", "Colors", K::Choice, 0, 0, 2, kMapColours};
inline constexpr FormControl ESBIntSpinEdit_Map_ColorLevels{
    "ESBIntSpinEdit_Map_ColorLevels", "Color levels", K::Integer, 8, 1, 32};
inline constexpr FormControl ESBIntSpinEdit_MapNx{
    "ESBIntSpinEdit_MapNx", "Nx", K::Integer, 20, 2, 4096};
inline constexpr FormControl ESBIntSpinEdit_MapNy{
    "ESBIntSpinEdit_MapNy", "Ny", K::Integer, 20, 2, 4096};

// --- Optimisation ------------------------------------------------------------------------
inline constexpr FormControl ESBEdit_Nsteps{"ESBEdit_Nsteps", "NSteps", K::Number, 100, 1};
inline constexpr FormControl ESBEdit_Xsize{"ESBEdit_Xsize", "XSize", K::Number, 1};
inline constexpr FormControl ESBEdit_XTAbs{"ESBEdit_XTAbs", "XAbsErr", K::Number, 0, 0};
inline constexpr FormControl ESBEdit_XTRel{"ESBEdit_XTRel", "XRelErr", K::Number, 0, 0};
inline constexpr FormControl ESBEdit_FTRel{"ESBEdit_FTRel", "FRelErr", K::Number, 1e-4, 0};

inline constexpr FormControl ESBLB_OPT_RegionList{"ESBLB_OPT_RegionList", "Detector", K::Choice, 0,
                                                  0};
inline constexpr const char* kAccountFor[] = {"Splat Ions", "Flying ions", "All ions"};
inline constexpr FormControl RG_OPT_AccountFor{
    "RG_OPT_AccountFor", "Account for", K::Choice, 0, 0, 2, kAccountFor};
inline constexpr const char* kReferences[] = {"Work Bench ", "Detector Region ", "Ion #0 "};
inline constexpr FormControl RG_OPT_Reference{"RG_OPT_Reference", "Reference", K::Choice, 0, 0, 2,
                                              kReferences};
inline constexpr const char* kSpreads[] = {"Standart Deviation", "Full Width"};
inline constexpr FormControl RG_OPT_dStyle{"RG_OPT_dStyle", "Spread", K::Choice, 0, 0, 1, kSpreads};
inline constexpr FormControl ESBEdit_OPT_LOSTscore{"ESBEdit_OPT_LOSTscore", "LOSTscore", K::Number,
                                                   0};

// One row of the merit function: the target value, the weight of the mean and of the spread.
// The time rows spell their spread weight with a lower-case "s", the energy rows with an
// upper-case one.
struct MeritTargetForm {
    const char* caption;
    FormControl value, score, spread;
};
inline constexpr MeritTargetForm kMeritTargets[] = {
    {"t",
     {"ESBEdit_OPT_TValue", "t target", K::Number, 0},
     {"ESBEdit_OPT_TScore", "t score", K::Number, 0},
     {"ESBEdit_OPT_dTscore", "t spread score", K::Number, 0}},
    {"X",
     {"ESBEdit_OPT_XValue", "X target", K::Number, 0},
     {"ESBEdit_OPT_XScore", "X score", K::Number, 0},
     {"ESBEdit_OPT_dXscore", "X spread score", K::Number, 0}},
    {"Y",
     {"ESBEdit_OPT_YValue", "Y target", K::Number, 0},
     {"ESBEdit_OPT_YScore", "Y score", K::Number, 0},
     {"ESBEdit_OPT_dYscore", "Y spread score", K::Number, 0}},
    {"Z",
     {"ESBEdit_OPT_ZValue", "Z target", K::Number, 0},
     {"ESBEdit_OPT_ZScore", "Z score", K::Number, 0},
     {"ESBEdit_OPT_dZscore", "Z spread score", K::Number, 0}},
    {"Ex",
     {"ESBEdit_OPT_ExValue", "Ex target", K::Number, 0},
     {"ESBEdit_OPT_ExScore", "Ex score", K::Number, 0},
     {"ESBEdit_OPT_dExScore", "Ex spread score", K::Number, 0}},
    {"Ey",
     {"ESBEdit_OPT_EyValue", "Ey target", K::Number, 0},
     {"ESBEdit_OPT_EyScore", "Ey score", K::Number, 0},
     {"ESBEdit_OPT_dEyScore", "Ey spread score", K::Number, 0}},
    {"Ez",
     {"ESBEdit_OPT_EzValue", "Ez target", K::Number, 0},
     {"ESBEdit_OPT_EzScore", "Ez score", K::Number, 0},
     {"ESBEdit_OPT_dEzScore", "Ez spread score", K::Number, 0}},
};

// --- Image charge, single-ion sampling, previews -----------------------------------------
inline constexpr FormControl ESB_PeakLevel{"ESB_PeakLevel", "Peak level", K::Number, 0.5, 0, 1};

inline constexpr FormControl ESBSE_MonitorIonN{"ESBSE_MonitorIonN", "Ion N", K::Integer, 1, 1, 1e8};
inline constexpr FormControl ESBCEdit_SamplingStep2{"ESBCEdit_SamplingStep2", "Sampling step, ns",
                                                    K::Number, 10, 0};
inline constexpr FormControl ESBCEdit_SampleStart2{"ESBCEdit_SampleStart2", "Sample start, ns",
                                                   K::Number, 0};
// Items are the sample counts 2^0 .. 2^20.
inline constexpr FormControl ESBCB_Nsamples{"ESBCB_Nsamples", "Samples", K::Choice, 10, 0, 20};
inline constexpr const char* kSpectrumUnits[] = {"us / MHz", "ms / kHz"};
inline constexpr FormControl ESB_SpectrTimeUnits{"ESB_SpectrTimeUnits", "Units", K::Choice, 0, 0, 1,
                                                 kSpectrumUnits};
inline constexpr FormControl ESBCB_SpecDisplayX{"ESBCB_SpecDisplayX", "X", K::Check, 1};
inline constexpr FormControl ESBCB_SpecDisplayY{"ESBCB_SpecDisplayY", "Y", K::Check, 1};
inline constexpr FormControl ESBCB_SpecDisplayZ{"ESBCB_SpecDisplayZ", "Z", K::Check, 1};

inline constexpr FormControl ESB_Signal_StartFrom{"ESB_Signal_StartFrom", "Start from [ms]",
                                                  K::Number, 0};
inline constexpr FormControl ESB_Signal_DisplayOver{"ESB_Signal_DisplayOver", "Display over [ms]",
                                                    K::Number, 0.01};
inline constexpr const char* kPreviewTimeUnits[] = {"[us]", "[ms]"};
inline constexpr FormControl ESBRG_SignalTimeUnits{
    "ESBRG_SignalTimeUnits", "TimeUnits", K::Choice, 0, 0, 1, kPreviewTimeUnits};
inline constexpr FormControl ESB_AxVoltage_Xo{"ESB_AxVoltage_Xo", "Xo [mm]", K::Number, 0};
inline constexpr FormControl ESB_AxVoltage_Yo{"ESB_AxVoltage_Yo", "Yo [mm]", K::Number, 0};
inline constexpr FormControl ESB_AxVoltage_Zo{"ESB_AxVoltage_Zo", "Zo [mm]", K::Number, 0};
inline constexpr FormControl ESB_AxVoltage_Kx{"ESB_AxVoltage_Kx", "Vector Kx", K::Number, 0};
inline constexpr FormControl ESB_AxVoltage_Ky{"ESB_AxVoltage_Ky", "Ky", K::Number, 0};
inline constexpr FormControl ESB_AxVoltage_Kz{"ESB_AxVoltage_Kz", "Kz", K::Number, 1};
inline constexpr FormControl ESB_AxVoltage_Step{"ESB_AxVoltage_Step", "Step [mm]", K::Number, 0.1,
                                                0};
inline constexpr FormControl ESB_AxVoltage_Length{"ESB_AxVoltage_Length", "Length [mm]", K::Number,
                                                  10, 0};

} // namespace form

// Every declared setting, for the form tests and the window's check that each has a widget.
std::span<const FormControl* const> AllSettings();

} // namespace morvik
