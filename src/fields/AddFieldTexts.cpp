#include "fields/AddFieldTexts.h"

#include "engine/text/NumberText.h"
#include "fields/MultipoleFields.h"
#include "fields/grids/PAFile.h"

namespace morvik {

std::vector<std::string> AnalyticFieldItems() {
    return {"Non Analytical", "UNIFORM field  : A*x+B*y+C*z",
            "QUADratic field : A*x**2+B*y**2+C*z**2", "LN field             : Ln(r)"};
}

AnalyticFieldChoice ChooseAnalyticField(int item) {
    switch (item) {
    case 1:
        return {"UNIFORM", "UNIFORM field", true};
    case 2:
        return {"QUAD", "QUADratic field", true};
    case 3:
        return {"LN", "LN field", true};
    default:
        return {"NoField", std::string(kNothingSelected), false};
    }
}

bool PotentialArrayPanel(const std::filesystem::path& path, bool extended, FieldFilePanel& panel,
                         std::string& error) {
    PAHeader h;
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
