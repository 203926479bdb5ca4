// Axial (.ax5) and multipole (binary and .ax2d text) expansions.
#include "FuzzSupport.h"
#include "fields/AxialFields.h"
#include "fields/MultipoleFields.h"

using namespace morvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Context c;
    // The same bytes are written three times, once under each reader's extension, so a single
    // input exercises the axial, multipole and planar readers in turn.
    const auto path = fuzz::WriteInput(data, size, "input.ax5");
    TField_AX5_3D axial;
    axial.LoadDATA(path, c.messages);
    const auto harmonic = fuzz::WriteInput(data, size, "input.axx");
    TField_AX3D multipole;
    multipole.LoadDATA(harmonic, c.messages);
    const auto text = fuzz::WriteInput(data, size, "input.ax2d");
    TField_AX2D planar;
    planar.LoadDATA(text, c.messages);
    return 0;
}
