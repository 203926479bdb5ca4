/*
 * Reads and writes ion files and ion-group files as indented key = value text. FormatIonLine and
 * ParseIonLine convert one ion to and from a numbered line of comma-separated fields, and
 * WriteIonList puts those lines between "Ions = " and "end". SaveIons chooses which ions to write:
 * the collection's stored ions for the group in slot 0, otherwise the group's own ions, generated
 * first when too few exist. It then writes the title and counts ahead of the list. SaveGroups
 * writes each group's block after the version line, and Load_IonGroups reads such blocks back once
 * the user has chosen whether to clear the existing groups.
 */
#include "groups/IonFiles.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

#include "core/Messages.h"
#include "core/Units.h"
#include "core/text/Format.h"
#include "core/text/LineGrammar.h"
#include "core/text/NumberText.h"
#include "core/text/SafeFile.h"
#include "groups/Group.h"
#include "groups/GroupContext.h"

namespace morvik {

namespace {

// Upper-cases the extension so comparisons ignore case: "run.ic8" and "RUN.Ic8" both give ".IC8".
// A path without an extension gives an empty string, which matches none of the tested extensions.
std::string UpperExtension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ext;
}

// Uses the error_code overload, so a path that cannot be inspected counts as absent instead of
// throwing; directories also count as absent.
bool FileExists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

} // namespace

// Each of the ten reals is followed by ", ", then colour, charge factor and slot close the line
// with no trailing separator, giving the thirteen positional fields ParseIonLine reads. The cross
// section is scaled by 1e20, the inverse of the 1e-20 ParseIonLine applies.
std::string FormatIonLine(int number, const TIon& ion) {
    const auto& s = ion.State;
    std::string line = FormatInt(number) + " = ";
    const std::array<double, 10> reals{units::MassToDa(ion.Mass),
                                       units::ChargeToE(ion.Charge),
                                       ion.CrossSection * 1e20,
                                       s[0],
                                       s[1],
                                       s[2],
                                       s[3],
                                       s[4],
                                       s[5],
                                       s[6]};
    for (double v : reals)
        line += FormatGeneral(v) + ", ";
    line += FormatInt(ion.Color) + ", " + FormatGeneral(ion.ChargeFactor) + ", " +
            FormatInt(ion.CSIndex);
    return line;
}

TIon ParseIonLine(std::string_view line) {
    // Text after ';' is a comment; everything up to '=' is the ion number, which is not kept, so a
    // line without '=' is read entirely as fields.
    line = line.substr(0, line.find(';'));
    const std::size_t eq = line.find('=');
    if (eq != std::string_view::npos) line = line.substr(eq + 1);
    const std::vector<std::string> tokens = SplitTokens(line);
    // Indices past the last token give an empty view, so parsing fails there and the default
    // stays; e.g. "3 = 100, 2" gives 100 Da, 2 e and every other field its default.
    auto token = [&](std::size_t i) -> std::string_view {
        return i < tokens.size() ? std::string_view(tokens[i]) : std::string_view();
    };

    // Mass Da, charge e, cross section Å², then t, x, y, z, vx, vy, vz.
    std::array<double, 10> reals{609, 1, 280, 0, 0, 0, 0, 0, 0, 0};
    for (std::size_t i = 0; i < reals.size(); ++i)
        TryParseDouble(token(i), reals[i]);
    int color = 255, csIndex = 0;
    double chargeFactor = 1.0;
    TryParseInt(token(10), color);
    TryParseDouble(token(11), chargeFactor);
    TryParseInt(token(12), csIndex);

    TIon ion;
    // Mass and charge are set together through SetMassCharge rather than assigned field by field.
    ion.SetMassCharge(units::DaToMass(reals[0]), units::EToCharge(reals[1]));
    ion.CrossSection = reals[2] * 1e-20;
    ion.State = {reals[3], reals[4], reals[5], reals[6], reals[7], reals[8], reals[9]};
    // The ion is born in the state read, so statistics relative to the birth state make sense.
    ion.BirthState = ion.State;
    ion.BirthCopy = ion.State;
    ion.Color = color;
    ion.ChargeFactor = chargeFactor;
    ion.CSIndex = csIndex;
    ion.StepHint = 1.7e308;
    return ion;
}

void WriteIonList(TextWriter& out, std::span<const TIon> ions) {
    out.Line("Ions = ");
    // Lines are numbered from 1, the leading number FormatIonLine writes.
    for (std::size_t k = 0; k < ions.size(); ++k)
        out.Line(FormatIonLine(static_cast<int>(k + 1), ions[k]));
    out.Line("end");
}

bool SaveIons(const GroupContext& model, TAGroup& group, std::filesystem::path path) {
    // The extension is forced, so whatever name is given is saved as ".ic8".
    path.replace_extension(".ic8");
    if (!model.messages.ConfirmOverwrite(path)) return false;
    // FileName is set before the write and is kept even if the write later fails.
    group.FileName = FileNamePart(path.string());
    std::string title = group.Title;
    // The title is replaced only when the dialog returns true, so a cancelled dialog keeps the old
    // title.
    if (model.messages.InputText(FormatText("Saving Ions in file : %s", path.string()),
                                 "Whant to modify Group Description ?", title))
        group.Title = title;

    std::span<const TIon> ions;
    // Compared by address: only the object in slot 0 takes the ion-store path and is cast to
    // TGCollection.
    if (&group == &model.groups[0]) {
        // The ion store: the ions as they are now, after a flight if one was made.
        const auto& store = static_cast<const TGCollection&>(model.groups[0]).StoredIons;
        // totalIons is clamped to the stored count: 500 requested with 300 stored writes 300, and
        // a negative total writes none.
        ions = std::span<const TIon>(store).first(
            std::min(static_cast<std::size_t>(std::max(model.totalIons, 0)), store.size()));
    } else {
        const std::size_t wanted = static_cast<std::size_t>(std::max(group.IonCapacity, 0));
        // A group that has not generated since it was made has no ions to write yet.
        if (group.Ions.size() < wanted) group.GenerateIons(model);
        // The min still applies when generation produces fewer ions than the capacity asks for.
        ions = std::span<const TIon>(group.Ions).first(std::min(wanted, group.Ions.size()));
    }

    TextWriter out;
    out.Line(kVersionLine);
    out.Indent();
    out.Line("Title  = " + group.Title);
    // Both counts are the number of ion lines actually written.
    out.Line("Nions  = " + FormatInt(static_cast<long long>(ions.size())));
    out.Line("Ntotal = " + FormatInt(static_cast<long long>(ions.size())));
    WriteIonList(out, ions);
    std::string error;
    if (!out.Save(path, error)) {
        model.messages.ShowError("STOP in SaveIons()\r\n" + error);
        return false;
    }
    return true;
}

bool Load_Ions(const GroupContext& model, const std::filesystem::path& path, TAGroup& group) {
    // The group's title is overwritten to mark the missing file before the error is shown.
    if (!FileExists(path)) {
        group.Title = "File Not Found";
        model.messages.ShowError(
            FormatText("STOP in Load_Ions()\r\nFile not found : %s", path.string()));
        return false;
    }
    const std::string ext = UpperExtension(path);
    // Any other extension fails without a message.
    if (ext != ".IC8" && ext != ".IC7") return false;
    // The reading itself is left to SetFileName.
    return group.SetFileName(model, path);
}

bool SaveGroups(const GroupContext& model, std::filesystem::path path) {
    path.replace_extension(".ig5");
    if (!model.messages.ConfirmOverwrite(path)) return false;
    TextWriter out;
    out.Line(kVersionLine);
    // Groups are written in container order, which Load_IonGroups reads back in the same order.
    for (const auto& group : model.groups)
        group->WriteWB(out);
    std::string error;
    if (!out.Save(path, error)) {
        model.messages.ShowError("STOP in SaveGroups()\r\n" + error);
        return false;
    }
    return true;
}

int Load_IonGroups(const GroupContext& model, const std::filesystem::path& path) {
    // A wrong extension returns 0 before any log line or message.
    if (UpperExtension(path) != ".IG5") return 0;
    model.messages.Log(FormatText("Loading Ion Group Descriptions from file: %s", path.string()));
    if (!FileExists(path)) {
        model.messages.ShowError(
            FormatText("STOP in Load_IonGroups()\r\nFile not found : %s", path.string()));
        return 0;
    }
    // Read before asking: a file that cannot be read must not cost the user the groups.
    std::string text, error;
    if (!ReadTextFile(path, text, error)) {
        model.messages.ShowError("STOP in Load_IonGroups()\r\n" + error);
        return 0;
    }
    // Clearing happens only after the file was read successfully; answering no appends the file's
    // groups to the existing ones.
    if (model.messages.AskYesNo("Overite Existing Groups?")) model.groups.Clear();
    const std::vector<std::string_view> lines = SplitLines(text);
    int added = 0;
    // Starts at 1 to skip the version line; every line whose key is "IonGroup" counts as one group
    // added.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (SplitLine(lines[i]).key != "IonGroup") continue;
        ReadIonGroupBlock(model, lines, i);
        ++added;
    }
    model.messages.Log(FormatText("%d Group Descriptions LOADED", added));
    return added;
}

} // namespace morvik
