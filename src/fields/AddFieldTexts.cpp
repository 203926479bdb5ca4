/*
 * Builds the texts the add-field dialog shows: the analytic items, what each item selects, and the
 * header panels of potential-array and harmonic files as read by their header readers. Item
 * numbers count only field kinds that have a header, in FieldKinds order, so the item list and
 * ChooseAnalyticField agree.
 */
#include "fields/AddFieldTexts.h"

#include "core/text/NumberText.h"
#include "fields/FieldRegistry.h"
#include "fields/MultipoleFields.h"
#include "fields/grids/PAFile.h"

namespace morvik {

std::vector<std::string> AnalyticFieldItems() {
    std::vector<std::string> items{"Non Analytical"};
    for (const FieldKindInfo& kind : FieldKinds())
        if (!kind.header.empty()) items.emplace_back(kind.dialogItem);
    return items;
}

AnalyticFieldChoice ChooseAnalyticField(int item) {
    int index = 0;
    for (const FieldKindInfo& kind : FieldKinds()) {
        if (kind.header.empty()) continue;
        // Item numbers start at 1, after "Non Analytical". With kinds A (header), B (none) and C
        // (header), item 2 chooses C. Item 0, negative items and items past the end fall through
        // to NoField.
        if (++index == item) return {std::string(kind.header), std::string(kind.selection), true};
    }
    return {"NoField", std::string(kNothingSelected), false};
}

bool PotentialArrayPanel(const std::filesystem::path& path, bool extended, FieldFilePanel& panel,
                         std::string& error) {
    PAHeader h;
    // On any failure `panel` keeps its old content, because it is assigned only at the end.
    if (!ReadPAHeaderWords(path, h, error)) return false;
    FieldFilePanel p;
    switch (KindOfHeader(h)) {
    case PAKind::Cylindrical:
        p.Selection = "Cylindrical ";
        break;
    case PAKind::Planar2D:
        p.Selection = "Planar2D ";
        break;
    default:
        p.Selection = "Planar3D ";
        break;
    }
    p.Selection +=
        extended ? "EXTENDED Potential Array from file: " : "SIMION Potential Array from file: ";
    p.Labels = {"Mode = " + FormatInt(h.mode),
                "Symmetry = " + FormatInt(h.symmetry),
                "MaxVolt = " + FormatGeneral(h.maxVoltage),
                "Nx = " + FormatInt(h.nx),
                "Ny = " + FormatInt(h.ny),
                "Nz = " + FormatInt(h.nz)};
    // Gives one label per mirror bit, bit 0 first: mirror = 5 gives Mirror, NoMirror, Mirror.
    for (int bit = 0; bit < 3; ++bit)
        p.Labels.push_back((h.mirror >> bit) & 1 ? "Mirror" : "NoMirror");
    p.Labels.push_back(path.string());
    panel = std::move(p);
    return true;
}

bool HarmonicHeaderPanel(const std::filesystem::path& path, FieldFilePanel& panel,
                         std::string& error) {
    HarmonicFileHeader h;
    if (!ReadHarmonicHeader(path, h, error)) return false;
    FieldFilePanel p;
    // Nz == 1 marks a single z plane.
    p.Selection = h.Nz == 1 ? "2D Axial Expansion " : "3D Axial Expansion ";
    std::string orders = "Harmonics = ";
    for (std::size_t n = 0; n < h.Present.size(); ++n)
        if (h.Present[n]) orders += FormatInt(static_cast<long long>(n)) + ", ";
    p.Labels = {h.Description,
                orders,
                "Xo = " + FormatInt(h.Xo),
                "Yo = " + FormatInt(h.Yo),
                "Nz = " + FormatInt(h.Nz),
                "4*Nfft = " + FormatInt(h.FftWord),
                "mm_per_gu   = " + FormatGeneral(h.mm_per_gu),
                "Rcylinder_gu = " + FormatGeneral(h.Rcylinder),
                "Rnorm_mm   = " + FormatGeneral(h.Rnorm),
                path.string()};
    panel = std::move(p);
    return true;
}

} // namespace morvik
