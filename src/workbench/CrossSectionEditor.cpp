/*
 * Lets the parameter grid show and edit one cross-section item, with the same rules the
 * cross-section dialog applies. NumberRow ties each numeric row name to a TCSection member through
 * a pointer to member and to the model whose page shows it, so one table serves both listing and
 * setting. SetParameter works from the listing: a name is editable only if ListParameters
 * currently produces it. Refused values go through CrossSectionValueProblem and Refuse, and every
 * accepted change that affects the item's curves ends in Prepare, which builds the item's tables
 * for the gas of work bench region 0.
 */
#include "workbench/CrossSectionEditor.h"

#include <cmath>

#include "core/Messages.h"
#include "core/Units.h"
#include "core/text/Format.h"
#include "core/text/LineGrammar.h"
#include "core/text/NumberText.h"
#include "regions/Region.h"
#include "run/CollisionModels.h"
#include "run/CrossSection.h"
#include "run/Simulation.h"

namespace morvik {

namespace {

// Prefix of every message this editor shows, so each one reads as coming from the dialog.
constexpr std::string_view kDialog = "Cross Section Properties Dialog\r\n";
// Model value in kNumberRows for rows that are listed and settable whatever the item's model.
constexpr int kEveryModel = -1;

// A number of the item; `model` is the model whose page shows it.
struct NumberRow {
    std::string_view name;
    // Pointer to the TCSection member the row reads and writes; `cs->*member` reaches it.
    double TCSection::*member;
    int model;
    std::string_view category;
};

constexpr std::string_view kModelCategory = "b. Model Parameters";
constexpr std::string_view kGasCategory = "c. Buffer Gas of the Tables";
constexpr std::string_view kRangeCategory = "d. Speed Range";

constexpr NumberRow kNumberRows[] = {
    {"RefCS [A**2]", &TCSection::RefCS, ModelLangevin, kModelCategory},
    {"Vref [km/s]", &TCSection::Vref, ModelLangevin, kModelCategory},
    {"VssDiameter [A]", &TCSection::VssDiameter, ModelVariableSoftSphere, kModelCategory},
    {"VssTref [K]", &TCSection::VssTref, ModelVariableSoftSphere, kModelCategory},
    {"VssOmega", &TCSection::VssOmega, ModelVariableSoftSphere, kModelCategory},
    {"VssAlpha", &TCSection::VssAlpha, ModelVariableSoftSphere, kModelCategory},
    {"SdsK0 [cm2/Vs]", &TCSection::SdsK0, ModelStatisticalDiffusion, kModelCategory},
    {"Mbuffer [Da]", &TCSection::Mbuffer, kEveryModel, kGasCategory},
    {"TBuffer [K]", &TCSection::TBuffer, kEveryModel, kGasCategory},
    {"Vmin [km/s]", &TCSection::Vmin, kEveryModel, kRangeCategory},
    {"Vmax [km/s]", &TCSection::Vmax, kEveryModel, kRangeCategory},
    {"VionRange [Vt]", &TCSection::VionRange, kEveryModel, kRangeCategory},
};

// Matches the model too, so a row of another model's page, such as "VssOmega" while the model is
// Langevin, gives nullptr.
const NumberRow* FindNumberRow(std::string_view name, int model) {
    for (const NumberRow& row : kNumberRows)
        if (row.name == name && (row.model == kEveryModel || row.model == model)) return &row;
    return nullptr;
}

// "C0" .. "C14" of the equation model, or -1.
int CoefficientIndex(std::string_view name) {
    int k = -1;
    // The text after "C" must also equal FormatInt(k), the spelling ListParameters uses when it
    // names the rows. A name therefore matches only a row that listing can produce.
    if (name.size() < 2 || name[0] != 'C' || !TryParseInt(name.substr(1), k)) return -1;
    return k >= 0 && k < static_cast<int>(TCSection::kDefaultCoefficients.size()) &&
                   name.substr(1) == FormatInt(k)
               ? k
               : -1;
}

// The model named by its code, its grid name or its block word; -1 for none.
int ModelOf(std::string_view text) {
    int code = -1;
    // A text that parses as an integer is taken only as a code and is never compared with the
    // model names. Codes outside kCollisionModels give -1.
    if (TryParseInt(text, code))
        return code >= 0 && code < static_cast<int>(kCollisionModels.size()) ? code : -1;
    for (const CollisionModelKind& kind : kCollisionModels)
        if (text == kind.gridName || text == kind.word) return kind.code;
    return -1;
}

} // namespace

std::string CrossSectionValueProblem(const TCSection& cs, std::string_view row, double v) {
    // Each check is written negated, so a NaN fails it and is refused. Row names that are not
    // checked here give an empty text.
    if (row == "RefCS [A**2]" && !(v > 0)) return "The reference cross section must be positive.";
    if (row == "Vref [km/s]" && !(v > 0)) return "The reference velocity must be positive.";
    if (row == "VssDiameter [A]" && !(v >= 0))
        return "The reference diameter must not be negative.";
    if (row == "VssTref [K]" && !(v > 0)) return "The reference temperature must be positive.";
    if (row == "VssOmega" && !(v >= 0.5 && v <= 1))
        return "The viscosity exponent must lie in 0.5 .. 1.";
    if (row == "VssAlpha" && !(v > 0 && v <= 3))
        return "The scattering exponent must lie above 0 and at most 3.";
    if (row == "SdsK0 [cm2/Vs]" && !(v >= 0)) return "The reduced mobility must not be negative.";
    if (row == "Mbuffer [Da]" && !(v > 0)) return "The buffer gas mass must be positive.";
    if (row == "TBuffer [K]" && !(v > 0)) return "The buffer gas temperature must be positive.";
    // The bounds are checked against the other end of the item's current range. With Vmax at 10, a
    // Vmin of 10 is refused and 9.5 is taken; Vmax is likewise checked against the current Vmin.
    if (row == "Vmin [km/s]" && (!(v > 0) || !(v < cs.Vmax)))
        return "Vmin must be positive and below Vmax.";
    if (row == "Vmax [km/s]" && !(v > cs.Vmin)) return "Vmax must be above Vmin.";
    if (row == "VionRange [Vt]" && (!(v >= 1) || !(v <= TCSection::kMaxVionRange)))
        return FormatText("The ion velocity range must lie between 1 and %s thermal speeds.",
                          FormatGeneral(TCSection::kMaxVionRange));
    return {};
}

void CrossSectionEditor::ListParameters(ParameterList& rows) const {
    const TCSection* cs = sim_.CSections.At(slot_);
    // Slots start at 1, so slot 0 or a missing item lists no rows.
    if (!cs || slot_ < 1) return;
    const std::string a = "a. Cross Section Data";
    rows.Add("Description", "text", cs->Title, a);
    rows.Add("Model", "coll_model", static_cast<long long>(cs->Model), a);
    // The data file is shown as "stat_text", which SetParameter treats as read-only.
    if (cs->Model == ModelDataFile) rows.Add("DataFile", "stat_text", cs->DataFile, a);
    if (cs->Model == ModelEquation) {
        const std::string b(kModelCategory);
        rows.Add("CSequation", "uint", static_cast<long long>(cs->CSequation), b);
        // One coefficient row is listed per element of CScoeffs, named C0, C1 and so on; they
        // appear only while the model is the equation model.
        for (std::size_t k = 0; k < cs->CScoeffs.size(); ++k)
            rows.Add("C" + FormatInt(static_cast<int>(k)), "float", cs->CScoeffs[k], b);
    }
    // Rows of other models are left out, which is why changing the model asks the grid to refresh
    // its rows.
    for (const NumberRow& row : kNumberRows)
        if (row.model == kEveryModel || row.model == cs->Model)
            rows.Add(std::string(row.name), "float", cs->*row.member, std::string(row.category));
}

EditResult CrossSectionEditor::Refuse(std::string_view problem) const {
    sim_.messages.ShowError(std::string(kDialog) + std::string(problem));
    return EditResult::Rejected;
}

void CrossSectionEditor::Prepare(TCSection& cs) const {
    // Region 0 supplies the work bench's buffer gas. Its mass is converted to Da because the
    // tables are made for a temperature and a mass in Da.
    const TARegion& bench = sim_.Regions[0];
    const double T = bench.BufferTempreture, massDa = units::MassToDa(bench.BufferMass);
    // Tables are built only for velocity-dependent items with a positive gas temperature and mass,
    // and only when NeedsTables reports that the current ones do not fit.
    if (cs.VelocityDependent() && T > 0 && massDa > 0 && cs.NeedsTables(T, massDa))
        cs.PrepareTables(T, massDa, sim_.messages);
}

EditResult CrossSectionEditor::SetParameter(std::string_view name, std::string_view text) {
    TCSection* cs = sim_.CSections.At(slot_);
    if (!cs || slot_ < 1) return EditResult::Rejected;
    ParameterList rows;
    // Looking the name up in a fresh listing enforces the model's page. For example, "C3" is only
    // found while the model is the equation model, and "SdsK0 [cm2/Vs]" is only found under
    // statistical diffusion.
    ListParameters(rows);
    const ParameterRow* row = rows.Find(name);
    if (!row || row->type == "stat_text") return EditResult::Unchanged;
    // The run loop reads the items on its own threads; they change only between runs.
    if (sim_.run.FlyRunning) {
        sim_.messages.ShowWarning(std::string(kDialog) +
                                  "Ions are flying: stop the run before changing the cross "
                                  "sections.");
        return EditResult::Rejected;
    }
    if (name == "Description") {
        // An identical description reports Unchanged, so the caller sees no edit.
        if (cs->Title == text) return EditResult::Unchanged;
        cs->Title = std::string(text);
        return EditResult::Changed;
    }
    if (name == "Model") {
        const int model = ModelOf(Trim(text));
        if (model < 0)
            return Refuse(FormatText("\"%s\" is not a collision model.", std::string(text)));
        // Setting the model it already has changes nothing and builds no tables.
        if (model == cs->Model) return EditResult::Unchanged;
        cs->Model = model;
        Prepare(*cs);
        // RefreshRows rather than Changed, because the new model lists a different set of rows.
        return EditResult::RefreshRows;
    }
    if (name == "CSequation") {
        int form = 0;
        // Only the equation forms 1 to 4 are accepted; text that does not parse is refused with
        // the same message.
        if (!TryParseInt(Trim(text), form) || form < 1 || form > 4)
            return Refuse(FormatText("\"%s\" is not a CS equation (1 to 4).", std::string(text)));
        if (form == cs->CSequation) return EditResult::Unchanged;
        cs->CSequation = form;
        Prepare(*cs);
        return EditResult::Changed;
    }
    double value = 0;
    // Infinite values are refused here, before the range checks, with the "not a number" message.
    if (!TryParseDouble(Trim(text), value) || !std::isfinite(value))
        return Refuse(FormatText("\"%s\" is not a number.", std::string(text)));
    const std::string problem = CrossSectionValueProblem(*cs, name, value);
    if (!problem.empty()) return Refuse(problem);
    double* target = nullptr;
    // Coefficient names are tried first, and then the number rows allowed under the current model.
    if (const int k = CoefficientIndex(name); k >= 0)
        target = &cs->CScoeffs[static_cast<std::size_t>(k)];
    else if (const NumberRow* number = FindNumberRow(name, cs->Model))
        target = &(cs->*number->member);
    // An equal value returns Unchanged before Prepare, so re-entering a number never rebuilds the
    // tables.
    if (!target || *target == value) return EditResult::Unchanged;
    *target = value;
    if (name == "Mbuffer [Da]" || name == "TBuffer [K]")
        cs->ThermalSpeed = ThermalSpeedKmS(cs->TBuffer, cs->Mbuffer);
    Prepare(*cs);
    return EditResult::Changed;
}

} // namespace morvik
