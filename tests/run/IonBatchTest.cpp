#include "run/IonBatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "FlightFixture.h"
#include "GasFixture.h"
#include "core/Random.h"
#include "core/Simd.h"
#include "fields/FieldRegistry.h"
#include "fields/PAFields.h"
#include "fields/PATestSupport.h"
#include "regions/ImageRegions.h"
#include "run/CrossSection.h"

namespace morvik {
namespace {

using testing::AdvanceFlyingInBatches;
using testing::Bench;
using testing::ExpectSameEnds;

// A turned and shifted box with a quadrupole field that is itself turned and shifted and a
// magnet, a box of higher priority inside it without one, and ions near both boundaries: lanes that
// stay, lanes that cross into the inner box or out of the outer one within a step, ions that start
// later. Every ion must end with the per-ion path's bits, on every vector width the processor has.
// Unturned, without the magnet and with a second quadrupole on a DC signal (a mass filter's),
// the boxes take whole steps in one loop per batch (the quadrupoles' own kernel): shifted; at
// the origin, where the operations that cannot change a bit are left out; and there once more
// with both of the outer box's signals at zero. A magnetic second quadrupole keeps the box to the
// general kernels.
enum class Case { Turned, Shifted, AtOrigin, Off, Magnetic };

void ExpectLanesEndWithPerIonBits(Case c) {
    const bool turned = c == Case::Turned, shifted = c == Case::Turned || c == Case::Shifted;
    Bench b;
    const int outer = b.AddCube(4);
    if (shifted) b.sim.Regions[outer].SetOrigin(0.3, -0.2, 0.1);
    if (turned) b.sim.Regions[outer].SetAnglesDeg(30, 20, 10);
    const int inner = b.AddBox(1, 2, -1, 1, -1, 1);
    const int rf = b.AddConstSignal(40);
    auto& quad = b.AddField<TField_Quad>(outer, c == Case::Off ? b.AddConstSignal(0) : rf);
    quad.parA = quad.parB = 0.02;
    quad.parC = -0.04;
    if (shifted) quad.Origin.x = 0.2;
    if (turned) {
        quad.Phi = 0.3L;
        quad.Psi = -0.2L;
        quad.BuildRotation();
    }
    b.AddField<TField_Quad>(inner, rf).parA = 0.01;
    if (!turned) {
        auto& dc = b.AddField<TField_Quad>(outer, b.AddConstSignal(c == Case::Off ? 0 : -3));
        dc.parA = dc.parB = 0.01;
        dc.parC = -0.02;
        if (shifted) dc.Origin.y = -0.1;
        dc.MAGNETIC = c == Case::Magnetic;
    }
    if (turned) {
        // A magnet in the turned box: its lanes carry a magnetic sum, turned as the field's.
        auto& magnet = b.AddField<TField_Uniform>(outer, b.AddConstSignal(1));
        magnet.MAGNETIC = true;
        magnet.parA = 0.3;
        magnet.parB = -0.2;
        magnet.parC = 1.0;
    }
    std::vector<TIon> ions;
    RandomStream rng(7);
    for (int i = 0; i < 70; ++i) {
        const Vec3 p{3.6 * (rng.Uniform() - 0.5) * 2, 3.6 * (rng.Uniform() - 0.5) * 2,
                     3.6 * (rng.Uniform() - 0.5) * 2};
        const Vec3 v{3 * rng.Normal(), 3 * rng.Normal(), 3 * rng.Normal()};
        ions.push_back(Bench::MakeIon(100, 1, p, v, i % 11 == 0 ? 0.05 : 0.0));
    }
    b.Place(ions);
    const std::vector<TIon> start = b.sim.IonStore();
    const double h = 0.1;

    const auto fly = [&](SimdLevel level, std::int64_t& batched) {
        b.sim.IonStore() = start;
        IonAdvanceContext ctx(b.sim);
        ctx.simd = level;
        std::vector<TIon*> all;
        for (TIon& ion : b.sim.IonStore())
            all.push_back(&ion);
        for (int step = 1; step <= 20; ++step) {
            const double tEnd = step * h;
            for (std::size_t k = 0; k < all.size(); k += kBatchLanes) {
                TIon* group[kBatchLanes];
                int count = 0;
                for (std::size_t m = k; m < std::min(all.size(), k + kBatchLanes); ++m)
                    if (all[m]->IonState == IonFlying && all[m]->State[0] < tEnd)
                        group[count++] = all[m];
                AdvanceIonBatch(ctx, group, count, tEnd);
            }
        }
        batched = ctx.batchedSteps;
        return b.sim.IonStore();
    };
    std::int64_t none = 0;
    const std::vector<TIon> perIon = fly(SimdLevel::None, none);
    EXPECT_EQ(none, 0);
    int lost = 0, inInner = 0;
    for (const TIon& ion : perIon) {
        lost += ion.IonState != IonFlying;
        inInner += ion.Region == inner;
    }
    ASSERT_GT(lost, 0) << "no ion left the outer box: the fallback is not exercised";
    for (SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2, SimdLevel::Avx512}) {
        if (static_cast<int>(level) > static_cast<int>(BestSimdLevel())) continue;
        std::int64_t batched = 0;
        const std::vector<TIon> lanes = fly(level, batched);
        EXPECT_GT(batched, 200) << SimdLevelName(level);
        ExpectSameEnds(lanes, perIon, SimdLevelName(level));
    }
}

TEST(IonBatch, EveryLaneEndsWithThePerIonBitsOnEveryWidth) {
    for (const Case c : {Case::Turned, Case::Shifted, Case::AtOrigin, Case::Off, Case::Magnetic}) {
        SCOPED_TRACE(static_cast<int>(c));
        ExpectLanesEndWithPerIonBits(c);
    }
}

// Planar 3D, planar 2D and cylindrical image regions with their array's field, under the
// bilinear and a High Order scheme, and a box of higher priority in each: a potential ramp drives
// the ions through the box and onto a plate and a rod (a ring about the cylinder's axis) of
// electrode points, which only the per-ion path meets (their lanes leave the batch); around the
// cylinder, lanes also leave its round side; a cylinder whose radius starts at MinRadius (no
// sector) reaches beyond its image's last row, where no point splats. Every ion must end with
// the per-ion path's bits on every width.
TEST(IonBatch, ImageRegionLanesEndWithThePerIonBitsOnEveryWidth) {
    enum Shape { Planar3D, Planar2D, Cylinder, Ring };
    for (const Shape shape : {Planar3D, Planar2D, Cylinder, Ring}) {
        const bool planar3D = shape == Planar3D, ring = shape == Ring;
        const bool cylinder = shape == Cylinder || ring;
        const int highOrder = cylinder ? EHighOrder1Trunc : EHighOrder1Full;
        for (const int scheme : {static_cast<int>(EBiLinear), highOrder}) {
            const std::string name = std::string(planar3D   ? "3D"
                                                 : ring     ? "ring"
                                                 : cylinder ? "cylinder"
                                                            : "2D") +
                                     " scheme " + std::to_string(scheme);
            Bench b;
            testing::TempFolder dir;
            const auto ramp = [](int i, int j, int k) { return 100 - 8.0 * i + 0.5 * j * k; };
            const auto electrode = [](int i, int j, int) {
                return i >= 10 || (i >= 5 && i <= 6 && j >= 3 && j <= 4);
            };
            const std::filesystem::path file = testing::WriteArray(
                dir / "image.pa",
                MakePAData(cylinder ? 0 : 1, 12, 9, planar3D ? 7 : 1, 0, 1000, ramp, electrode));
            const int image = AddRegion(b.sim, file);
            ASSERT_EQ(typeid(b.sim.Regions[image]), planar3D   ? typeid(TImage3D)
                                                    : cylinder ? typeid(TImageCYL)
                                                               : typeid(TImage2D))
                << name;
            if (ring) {
                auto& r = static_cast<TImageCYL&>(b.sim.Regions[image]);
                r.MinRadius = 1.5;
                r.UpdateExtent();
            }
            const int slot = CreateFieldFromHeader(b.sim, "image.pa", dir.path());
            ASSERT_GT(slot, 0) << name;
            auto& field = dynamic_cast<TField_PA&>(b.sim.Fields[slot]);
            field.FieldIndex = slot;
            field.SignalIndex = b.AddConstSignal(1);
            field.Einterpolation = scheme;
            b.sim.Regions[image].AddField(field, slot);
            const int box = b.AddBox(1, 3, 1, 3, 0, 8);
            b.sim.Regions[box].Order = 1; // tested before the image
            b.sim.Regions[image].Order = 2;
            std::vector<TIon> ions;
            RandomStream rng(5);
            const double zTop = std::min(6.0, b.sim.Regions[image].Zmax);
            for (int i = 0; i < 64; ++i) {
                Vec3 p{0.5 + 6.5 * rng.Uniform(), 0.5 + 7 * rng.Uniform(),
                       0.5 + (zTop - 1) * rng.Uniform()};
                Vec3 v{rng.Normal(), rng.Normal(), 0.3 * rng.Normal()};
                // The cylinder's axis, and its ramp, run along z; its radius is 8.
                if (cylinder) p = {p.x - 3, p.y - 3, 0.5 + p.x}, v = {v.x, v.z, v.y};
                // Some leave through the round side into the corners of its box.
                if (cylinder && i % 4 == 0) p = {5.2, -5.2, p.z}, v = {2 + v.x, -2 - v.y, v.z};
                ions.push_back(Bench::MakeIon(100, 1, p, v));
            }
            b.Place(ions);
            const std::vector<TIon> start = b.sim.IonStore();
            const auto fly = [&](SimdLevel level, std::int64_t& batched) {
                return testing::FlyInBatches(b, start, level, 40, 0.05, batched);
            };
            std::int64_t none = 0;
            const std::vector<TIon> perIon = fly(SimdLevel::None, none);
            int splat = 0, inBox = 0;
            for (const TIon& ion : perIon)
                splat += ion.IonState == IonSplat;
            for (const TIon& ion : start)
                inBox += ion.Region == box; // the box is found first where it overlaps
            EXPECT_GT(splat, 10) << name;
            EXPECT_GT(inBox, 0) << name;
            for (SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2, SimdLevel::Avx512}) {
                if (static_cast<int>(level) > static_cast<int>(BestSimdLevel())) continue;
                std::int64_t batched = 0;
                const std::vector<TIon> lanes = fly(level, batched);
                EXPECT_GT(batched, 500) << name << " " << SimdLevelName(level);
                ExpectSameEnds(lanes, perIon, name + " " + SimdLevelName(level));
            }
        }
    }
}

// Lanes in gas: hard-sphere helium with ions of two masses side by side (one model per mass),
// the same gas flowing (the gas then varies and each ion takes its own look-up), and a linear
// drag (the lanes carry its friction through the stages). The collisions, drawn from per-ion
// streams, and the states must be the per-ion path's on every width.
TEST(IonBatch, GasLanesEndWithThePerIonBitsOnEveryWidth) {
    struct Case {
        const char* name;
        int model;
        bool flow;
    };
    for (const Case& c : {Case{"hard sphere", ModelHardSphere, false},
                          Case{"hard sphere in a flow", ModelHardSphere, true},
                          Case{"linear drag", ModelLinearDrag, false}}) {
        testing::GasBench b(1000, 300, 4);
        const int cs = b.AddCS(c.model);
        if (c.flow) b.SetFlow({0.2, -0.1, 0.3});
        CheckTables(b.sim);
        const int rf = b.AddConstSignal(20);
        auto& quad = b.AddField<TField_Quad>(1, rf);
        quad.parA = quad.parB = 0.01;
        quad.parC = -0.02;
        std::vector<TIon> ions;
        RandomStream rng(3);
        for (int i = 0; i < 48; ++i) {
            const Vec3 v{rng.Normal(), rng.Normal(), rng.Normal()};
            TIon ion = b.GasIon(i % 2 ? 100 : 40, 100, cs, v);
            for (int k = 1; k <= 3; ++k)
                ion.State[static_cast<std::size_t>(k)] = rng.Uniform() - 0.5;
            ions.push_back(ion);
        }
        b.Place(ions);
        const std::vector<TIon> start = b.sim.IonStore();
        const double h = 0.0075; // p about 0.3 per step for a thermal ion
        const auto fly = [&](SimdLevel level, std::int64_t& batched, double& collisions) {
            b.sim.IonStore() = start;
            b.sim.run.CollisionCount = 0;
            IonAdvanceContext ctx(b.sim);
            ctx.simd = level;
            for (int step = 1; step <= 30; ++step) {
                b.sim.run.StepCounter = step;
                AdvanceFlyingInBatches(ctx, b.sim.IonStore(), step * h);
            }
            batched = ctx.batchedSteps;
            collisions = static_cast<double>(b.sim.run.CollisionCount);
            return b.sim.IonStore();
        };
        std::int64_t none = 0;
        double perIonCollisions = 0;
        const std::vector<TIon> perIon = fly(SimdLevel::None, none, perIonCollisions);
        if (c.model == ModelHardSphere) {
            EXPECT_GT(perIonCollisions, 100) << c.name;
        }
        for (SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2, SimdLevel::Avx512}) {
            if (static_cast<int>(level) > static_cast<int>(BestSimdLevel())) continue;
            std::int64_t batched = 0;
            double collisions = 0;
            const std::vector<TIon> lanes = fly(level, batched, collisions);
            EXPECT_GT(batched, 1000) << c.name << " " << SimdLevelName(level);
            EXPECT_EQ(collisions, perIonCollisions) << c.name << " " << SimdLevelName(level);
            ExpectSameEnds(lanes, perIon, std::string(c.name) + " " + SimdLevelName(level));
        }
    }
}

} // namespace
} // namespace morvik
