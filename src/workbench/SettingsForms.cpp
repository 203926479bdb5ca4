/*
 * Reads setting values from a ControlStore, using each declared FormControl's name and default,
 * and gathers every declared control into one list. Each reader hands the control's own default to
 * the store, so a setting the store lacks yields what its declaration says. AllSettings exposes
 * the same declarations to code that has to check all of them.
 */
#include "workbench/SettingsForms.h"

#include "core/ControlStore.h"

namespace morvik {

// The store is asked by control name with the declared value as the fallback, so an absent entry
// returns, e.g., 31.25 for the integration step.
double FormNumber(const ControlStore& controls, const FormControl& control) {
    return controls.Number(control.name, control.value);
}

// The default is a double that holds an item index and is truncated to int, e.g. 2 for the
// statistics time units.
int FormChoice(const ControlStore& controls, const FormControl& control) {
    return controls.ItemIndex(control.name, static_cast<int>(control.value));
}

// Any non-zero default counts as checked; the declarations use 1.
bool FormChecked(const ControlStore& controls, const FormControl& control) {
    return controls.Checked(control.name, control.value != 0);
}

// A text setting with no declared default reads as an empty string instead of a null pointer.
std::string_view FormDefaultText(const FormControl& control) {
    return control.text ? control.text : "";
}

std::span<const FormControl* const> AllSettings() {
    using namespace form;
    // The array is a function-local static, built once and kept for the life of the program, so
    // the returned span never dangles.
    static const FormControl* const all[] = {
        &ESB_Tstop_ms,
        &ESB_SampleStart1,
        &ESB_SamplingStep1,
        &ESB_IntegrationStep,
        &ESBEdit_DDS,
        &CB_ConditionsON,
        &Edit_Z_Section,
        &ESBRG_AxisSection,
        &ESBLB_RegionList,
        &ESBRG_StatTimeUnits,
        &ESBCE_FlyStat_SamplingTime,
        &ESBRG_PeakWidthLevel,
        &ESBRG_ScanParameter,
        &ESBCB_Scan1D_Signal,
        &ESBCEdit_Xstart,
        &ESBCEdit_Xstop,
        &ESBCEdit_Xstep,
        &ESBRG_Scan_Result,
        &ESBCB_Scan2D_Signal1,
        &ESBCB_Scan2D_Signal2,
        &ESBCB_Scan2D_Parameter1,
        &ESBCB_Scan2D_Parameter2,
        &ESBCEdit_Scan2D_V1start,
        &ESBCEdit_Scan2D_V1stop,
        &ESBCEdit_Scan2D_V2start,
        &ESBCEdit_Scan2D_V2stop,
        &ESBSEdit_Scan2D_N1steps,
        &ESBSEdit_Scan2D_N2steps,
        &ESBRG_Scan2D_DispParam,
        &ESBCB_Focus_Signal,
        &ESBCB_Focus_IEnergy,
        &ESBCEdit_Focus_Vstart,
        &ESBCEdit_Focus_Vstop,
        &ESBCEdit_Focus_RelErr,
        &ESBRG_FocusAxis,
        &ESBRadioGroup_AcceptancePSpace,
        &ESBRG_Fly_Accept_CountIons,
        &ESBLB_FLY_Acceptance_Region,
        &ESBRadioGroup_Map_Interpolation,
        &ESBRadioGroup_Map_ColorStyle,
        &ESBIntSpinEdit_Map_ColorLevels,
        &ESBIntSpinEdit_MapNx,
        &ESBIntSpinEdit_MapNy,
        &ESBEdit_Nsteps,
        &ESBEdit_Xsize,
        &ESBEdit_XTAbs,
        &ESBEdit_XTRel,
        &ESBEdit_FTRel,
        &ESBLB_OPT_RegionList,
        &RG_OPT_AccountFor,
        &RG_OPT_Reference,
        &RG_OPT_dStyle,
        &ESBEdit_OPT_LOSTscore,
        &kMeritTargets[0].value,
        &kMeritTargets[0].score,
        &kMeritTargets[0].spread,
        &kMeritTargets[1].value,
        &kMeritTargets[1].score,
        &kMeritTargets[1].spread,
        &kMeritTargets[2].value,
        &kMeritTargets[2].score,
        &kMeritTargets[2].spread,
        &kMeritTargets[3].value,
        &kMeritTargets[3].score,
        &kMeritTargets[3].spread,
        &kMeritTargets[4].value,
        &kMeritTargets[4].score,
        &kMeritTargets[4].spread,
        &kMeritTargets[5].value,
        &kMeritTargets[5].score,
        &kMeritTargets[5].spread,
        &kMeritTargets[6].value,
        &kMeritTargets[6].score,
        &kMeritTargets[6].spread,
        &ESB_PeakLevel,
        &ESBSE_MonitorIonN,
        &ESBCEdit_SamplingStep2,
        &ESBCEdit_SampleStart2,
        &ESBCB_Nsamples,
        &ESB_SpectrTimeUnits,
        &ESBCB_SpecDisplayX,
        &ESBCB_SpecDisplayY,
        &ESBCB_SpecDisplayZ,
        &ESB_Signal_StartFrom,
        &ESB_Signal_DisplayOver,
        &ESBRG_SignalTimeUnits,
        &ESB_AxVoltage_Xo,
        &ESB_AxVoltage_Yo,
        &ESB_AxVoltage_Zo,
        &ESB_AxVoltage_Kx,
        &ESB_AxVoltage_Ky,
        &ESB_AxVoltage_Kz,
        &ESB_AxVoltage_Step,
        &ESB_AxVoltage_Length,
    };
    // The span's length is the array's: each form control once, plus the value, score and spread
    // controls of the seven merit rows, which make 21 entries.
    return all;
}

} // namespace morvik
