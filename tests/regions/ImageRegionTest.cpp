#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/text/BinaryIO.h"
#include "core/text/SafeFile.h"
#include "fields/FieldRegistry.h"
#include "fields/PAFields.h"
#include "fields/PATestSupport.h"
#include "regions/ImageRegions.h"
#include "run/FlightFixture.h"

namespace morvik {
namespace {

using testing::Bench;
using testing::TempFolder;
using testing::WriteArray;

struct ImageRegionTest : ::testing::Test {
    RecordingMessages msgs;
    Simulation sim{msgs, 1};
    TempFolder dir;
    ImageRegionTest() { sim.ClearModel(); }

    TImageRegion& Add(const std::filesystem::path& file) {
        const int slot = AddRegion(sim, file);
        auto* r = dynamic_cast<TImageRegion*>(&sim.Regions[slot]);
        EXPECT_NE(r, nullptr);
        return *r;
    }
};

// A 3D array mirrored in x and y with an electrode slab at k = 3 and one stray point.
PAFileData Slab() {
    return MakePAData(
        1, 5, 4, 5, 0b011, 100, [](int, int, int k) { return k == 3 ? 50.0 : 0.0; },
        [](int i, int j, int k) { return k == 3 || (i == 1 && j == 1 && k == 0); });
}

TEST_F(ImageRegionTest, ArrayImageGivesExtentKindAndElectrodes) {
    sim.settings.RemoveGrids = false;
    TImageRegion& r = Add(WriteArray(dir / "slab.pa", Slab()));
    EXPECT_EQ(r.Kind, 4);
    EXPECT_EQ(r.Title, "Planar 3D Region");
    EXPECT_TRUE(r.Loaded);
    EXPECT_TRUE(r.MirrorX && r.MirrorY && !r.MirrorZ);
    EXPECT_EQ(r.NWords, 100 / 32 + 1);
    EXPECT_EQ(r.Xmin, -4);
    EXPECT_EQ(r.Xmax, 4);
    EXPECT_EQ(r.Zmin, 0);
    EXPECT_EQ(r.Zmax, 4);
    EXPECT_EQ(r.FileName, "slab.ip7");
    EXPECT_TRUE(std::filesystem::exists(dir / "slab.ip7"));
    RegionProbe probe;
    ASSERT_TRUE(r.Contains({-0.2, 0.4, 3.2}, probe)); // mirrored half, rounds to (0, 0, 3)
    EXPECT_TRUE(probe.HitElectrode);
    EXPECT_FALSE(probe.GridPoint);
    ASSERT_TRUE(r.Contains({-1.1, 0.9, 0.3}, probe)); // the stray point
    EXPECT_TRUE(probe.HitElectrode);
    ASSERT_TRUE(r.Contains({2, 2, 1.6}, probe));
    EXPECT_FALSE(probe.HitElectrode);
    EXPECT_TRUE(probe.GridPoint);
    EXPECT_FALSE(r.Contains({0, 0, -0.1}, probe));
    EXPECT_TRUE(r.IsElectrode({1, 1, 3}));
    EXPECT_FALSE(r.IsElectrode({1, 1, 2}));
}

TEST_F(ImageRegionTest, AnImageCacheThatCannotBeWrittenIsANoteNotAFailedLoad) {
    // A folder in the cache's place stands in for a read-only folder (root writes anywhere).
    std::filesystem::create_directories(dir / "slab.ip7");
    TImageRegion& r = Add(WriteArray(dir / "slab.pa", Slab()));
    EXPECT_TRUE(r.Loaded);
    EXPECT_EQ(r.FileName, "slab.pa");
    EXPECT_EQ(msgs.CountShown(MessageLevel::Error), 0u);
    EXPECT_TRUE(msgs.AnyShownContaining("could not be written"));
}

TEST_F(ImageRegionTest, IdealGridRemovalAndIp7RoundTrip) {
    // With removal on, the stray point and the one-layer slab (a mesh: 8 neighbours in its
    // plane) are ideal grids; the written file keeps both images.
    TImageRegion& r = Add(WriteArray(dir / "slab.pa", Slab()));
    RegionProbe probe;
    ASSERT_TRUE(r.Contains({1, 1, 0}, probe));
    EXPECT_FALSE(probe.HitElectrode);
    EXPECT_FALSE(probe.GridPoint);
    ASSERT_TRUE(r.Contains({1, 1, 3}, probe));
    EXPECT_FALSE(probe.HitElectrode);
    EXPECT_EQ(msgs.LogLines().back().find("Image file Saved under"), 0u);

    TImage3D back;
    ASSERT_TRUE(back.LoadImage(sim, dir / "slab.ip7"));
    EXPECT_EQ(back.FullImage, r.FullImage);
    EXPECT_EQ(back.Image, r.Image);
    EXPECT_EQ(back.Nx, 5);
    EXPECT_EQ(back.Symmetry, 3);
    sim.settings.RemoveGrids = false;
    ASSERT_TRUE(back.LoadImage(sim, dir / "slab.ip7"));
    EXPECT_EQ(back.Image, back.FullImage);
}

TEST_F(ImageRegionTest, ThickElectrodesSurviveIdealGridRemoval) {
    // A two-layer plate: every point has at least 9 electrode neighbours, except the plate's
    // corners at the array's edge, where the points outside count as free (7 neighbours).
    TImageRegion& r =
        Add(WriteArray(dir / "plate.pa", MakePAData(
                                             1, 6, 6, 6, 0, 10, [](int, int, int) { return 0.0; },
                                             [](int, int, int k) { return k == 2 || k == 3; })));
    EXPECT_EQ(msgs.LogLines()[msgs.LogLines().size() - 2], "         8 Ideal Grid Points removed");
    RegionProbe probe;
    for (const Vec3 p : {Vec3{0, 3, 2}, Vec3{2, 2, 3}, Vec3{5, 4, 2}}) {
        ASSERT_TRUE(r.Contains(p, probe));
        EXPECT_TRUE(probe.HitElectrode);
    }
    ASSERT_TRUE(r.Contains({5, 5, 3}, probe));
    EXPECT_FALSE(probe.HitElectrode);
    EXPECT_FALSE(probe.GridPoint);
}

TEST_F(ImageRegionTest, PlanarImagesUseTheEightNeighbourRule) {
    // A wire (a line of points, two neighbours each) is removed; a 3-wide strip is kept.
    TImageRegion& r = Add(
        WriteArray(dir / "wires.pa",
                   MakePAData(
                       1, 8, 8, 1, 0, 10, [](int, int, int) { return 0.0; },
                       [](int i, int j, int) { return j == 1 || (i >= 4 && i <= 6 && j >= 4); })));
    EXPECT_EQ(r.Kind, 3);
    auto& flat = dynamic_cast<TImage2D&>(r);
    EXPECT_EQ(flat.LzThickness, 16);
    EXPECT_EQ(r.Zmax, 16);
    RegionProbe probe;
    ASSERT_TRUE(r.Contains({3, 1, 5}, probe));
    EXPECT_FALSE(probe.HitElectrode);
    EXPECT_FALSE(probe.GridPoint);
    ASSERT_TRUE(r.Contains({5, 6, 5}, probe));
    EXPECT_TRUE(probe.HitElectrode);
}

TEST_F(ImageRegionTest, CylindricalImageWithSector) {
    // Axis along local z; an electrode ring at radius row 3 for axial columns 4..5.
    TImageRegion& r = Add(WriteArray(
        dir / "lens.pa", MakePAData(
                             0, 8, 5, 1, 1, 10, [](int, int, int) { return 0.0; },
                             [](int i, int j, int) { return j >= 3 && i >= 4 && i <= 5; })));
    auto& cyl = dynamic_cast<TImageCYL&>(r);
    EXPECT_EQ(r.Kind, 1);
    EXPECT_EQ(r.Zmin, -7);
    EXPECT_EQ(cyl.Rmax, 4);
    RegionProbe probe;
    ASSERT_TRUE(r.Contains({0, 3.1, -4.4}, probe));
    EXPECT_TRUE(probe.HitElectrode);
    ASSERT_TRUE(r.Contains({0, 0, 4.4}, probe));
    EXPECT_FALSE(probe.HitElectrode);
    EXPECT_FALSE(r.Contains({3, 3, 0}, probe)); // r > Rmax
    // A quarter sector from 0° to 90° starting at radius 1.
    cyl.Sector = true;
    cyl.MinRadius = 1;
    cyl.SetPhiMinDeg(360);
    cyl.SetPhiMaxDeg(90);
    EXPECT_EQ(cyl.PhiMin, 0);
    EXPECT_EQ(r.Xmin, 0);
    EXPECT_NEAR(r.Xmax, 5, 1e-12);
    EXPECT_NEAR(r.Ymin, 0, 1e-12);
    EXPECT_FALSE(r.Contains({-1, 2, 0}, probe));    // φ < 0
    EXPECT_FALSE(r.Contains({0.5, 0.5, 0}, probe)); // inside MinRadius
    ASSERT_TRUE(r.Contains({0, 4.2, 4.6}, probe));  // h = 3.2 → row 3
    EXPECT_TRUE(probe.HitElectrode);
    // Without the sector a positive MinRadius reaches past the image: no electrode, no crash.
    cyl.Sector = false;
    r.Prepare();
    ASSERT_TRUE(r.Contains({0, 4.9, 4.6}, probe));
    EXPECT_FALSE(probe.HitElectrode);
}

TEST_F(ImageRegionTest, MissingAndUnknownFilesLeaveNoImage) {
    TImage3D r;
    EXPECT_FALSE(r.LoadImage(sim, dir / "none.ip7"));
    EXPECT_TRUE(msgs.AnyShownContaining("Stop in LoadImage_FromIP7()\r\nFile not found : "));
    EXPECT_FALSE(r.LoadImage(sim, dir / "none.pa"));
    EXPECT_TRUE(msgs.AnyShownContaining("Stop in LoadImage_FromPA()"));
    EXPECT_FALSE(r.LoadImage(sim, dir / "none.bmp"));
    EXPECT_TRUE(msgs.AnyShownContaining("Stop in TImageRegion.LoadImage()\r\nUnknown Data Format "
                                        "for file "));
    // An image file whose header promises more than it holds.
    BinaryWriter w;
    for (int v : {8000, 1, 0, 0, 100, 100, 100, 0})
        w.WriteInt32(v);
    std::string error;
    ASSERT_TRUE(
        WriteFileAtomically(dir / "short.ip7", std::span<const std::byte>(w.Bytes()), error));
    EXPECT_FALSE(r.LoadImage(sim, dir / "short.ip7"));
    EXPECT_FALSE(r.Loaded);
    RegionProbe probe;
    r.Prepare();
    EXPECT_TRUE(r.Contains({0, 0, 0}, probe));
    EXPECT_FALSE(probe.HitElectrode);
}

TEST_F(ImageRegionTest, GridStepScalesTheRegionAndItsFields) {
    TImageRegion& r = Add(WriteArray(dir / "slab.pa", Slab()));
    const int slot = CreateFieldFromHeader(sim, "slab.pa", dir.path());
    TEField& f = sim.Fields[slot];
    r.AddField(f, slot);
    f.SetGridStep(2);
    f.Origin.x = 1;
    r.SetGridStep(0.5);
    EXPECT_EQ(r.Xmax, 2);
    EXPECT_EQ(f.GridStep, 1);
    EXPECT_EQ(f.Origin.x, 0.5);
    TextWriter out;
    r.SaveBlock(out, "", sim.Fields);
    EXPECT_NE(out.Text().find("GridStep [mm] = 0.5\r\n"), std::string::npos);
    ParameterList rows;
    r.ListParameters(rows);
    EXPECT_EQ(rows.Find("Shape")->ValueText(), "Planar3D 5*4*5");
}

TEST_F(ImageRegionTest, FastAdjustArraysBecomeFieldsOnYes) {
    WriteArray(dir / "lens.pa", Slab());
    WriteArray(dir / "lens.pa1", Slab());
    WriteArray(dir / "lens.pa2", Slab());
    msgs.scriptedAnswers.push_back(DialogAnswer::Yes);
    const int slot = AddRegionFromArray(sim, dir / "lens.pa");
    EXPECT_TRUE(msgs.AnyShownContaining("Load all associated FastAdjustable Arrays? \r\nlens.pa, "
                                        "\r\nlens.pa1, \r\nlens.pa2, \r\n"));
    EXPECT_EQ(sim.Regions[slot].Fields.size(), 3u);
    EXPECT_EQ(sim.Grids.Count(), 3);
}

// An ion in an ideal quadrupole with a small transverse offset in the defocusing plane grows
// until it reaches the hyperbolic electrode, and splats there.
TEST(ImageRegionFlight, IonSplatsOnTheQuadrupoleElectrode) {
    TempFolder dir;
    const double r0 = 10;
    const auto file = WriteArray(
        dir / "quad.pa",
        MakePAData(
            1, 25, 25, 1, 0b011, 100,
            [=](int i, int j, int) {
                return std::clamp(100 * (i * i - j * j) / (r0 * r0), -100.0, 100.0);
            },
            [=](int i, int j, int) { return std::fabs(double(i * i - j * j)) >= r0 * r0; }));
    Bench b;
    const int region = AddRegion(b.sim, file);
    auto& image = dynamic_cast<TImageRegion&>(b.sim.Regions[region]);
    image.SetGridStep(0.5);
    auto& f = b.AddField<TField_PA2D>(region, b.AddConstSignal(3.0));
    ASSERT_TRUE(f.LoadDATA(b.sim, file));
    f.SetGridStep(0.5);
    b.Place({Bench::MakeIon(100, 1, {0.5, 0.01, 1}, {0, 0, 0})});
    IonAdvanceContext ctx(b.sim);
    b.Advance(0, 0.05, 200, ctx);
    const TIon& ion = b.Ion(0);
    ASSERT_EQ(ion.IonState, IonSplat);
    // It stops next to the electrode surface y² − x² = r0² (5 mm), within a grid step.
    const double x = ion.State[1], y = ion.State[2];
    EXPECT_NEAR(std::sqrt(y * y - x * x), 5, 0.5);
}

} // namespace
} // namespace morvik
