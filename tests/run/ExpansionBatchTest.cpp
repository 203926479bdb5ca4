#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "FlightFixture.h"
#include "core/Random.h"
#include "core/Simd.h"
#include "fields/AxialFields.h"
#include "fields/FieldBatch.h"
#include "fields/MultipoleFields.h"
#include "fields/PATestSupport.h"
#include "run/IonAdvance.h"
#include "run/IonBatch.h"

namespace morvik {
namespace {

using testing::AdvanceFlyingInBatches;
using testing::Bench;
using testing::ExpectSameEnds;

// A quadrupole-and-octupole harmonic that fades along z plus a dipole, on `nz` planes half a
// millimetre apart.
TReconstructionData TrapHarmonics(int nz) {
    TReconstructionData d;
    d.Nz = nz;
    d.Nfft = (nz + 3) / 4;
    d.MaxOrder = 4;
    d.mm_per_gu = 0.5;
    d.Rnorm = 3;
    d.Rcylinder = 6;
    d.Flags = {0, 1, 1, 0, 1};
    for (int n : {1, 2, 4}) {
        THarmonicData a{n, {}}, b{n, {}};
        for (int k = 0; k < nz; ++k) {
            a.Values.push_back((n == 2 ? 1.0 : 0.1) * std::exp(-0.01 * k * k));
            b.Values.push_back(n == 1 ? 0.05 * std::cos(0.3 * k) : 0.0);
        }
        d.A.push_back(a);
        d.B.push_back(b);
    }
    return d;
}

// Ions flown through a box holding a plane multipole, and a 3D multipole and an axial expansion
// whose samples end inside the box, so that ions cross into the zero field beyond them and some
// leave the box: every ion ends with the bits of the per-ion path, in batches of every width the
// processor has.
TEST(ExpansionBatch, IonsEndWithThePerIonBitsOnEveryWidth) {
    Bench b;
    const int box = b.AddBox(-4, 4, -4, 4, -14, 14);
    const int rf = b.AddConstSignal(5);
    auto& plane = b.AddField<TField_AX2D>(box, rf);
    ASSERT_TRUE(plane.PrepareData(TrapHarmonics(1), b.msgs));
    plane.Origin = {0.1, -0.05, 0};
    auto& axial = b.AddField<TField_AX3D>(box, rf);
    ASSERT_TRUE(axial.PrepareData(TrapHarmonics(21), b.msgs)); // samples to |z| = 10.5 mm
    axial.Origin = {0, 0, 0.5};
    axial.Phi = 0.2L;
    axial.BuildRotation();
    // An axial lens on the same planes, its far end going on smoothly.
    AX5FileData lens;
    lens.Npoints = 21;
    lens.Zstep = 1;
    lens.LSym.Xmirror = true;
    lens.RSym.Deriv = true;
    for (int k = 0; k < lens.Npoints; ++k)
        lens.Samples.push_back({0.2 * std::cos(0.25 * k)});
    testing::TempFolder dir;
    std::string error;
    ASSERT_TRUE(WriteAX5File(dir / "lens.ax5", lens, error)) << error;
    auto& cyl = b.AddField<TField_AX5_Cyl>(box, rf);
    ASSERT_TRUE(cyl.LoadDATA(dir / "lens.ax5", b.msgs));
    cyl.SetGridStep(0.5);
    ASSERT_EQ(BatchKindOf(plane), FieldBatchKind::AX2D);
    ASSERT_EQ(BatchKindOf(axial), FieldBatchKind::AX3D);
    ASSERT_EQ(BatchKindOf(cyl), FieldBatchKind::AX5);
    std::vector<TIon> ions;
    RandomStream rng(17);
    for (int i = 0; i < 40; ++i) {
        const Vec3 p{6 * (rng.Uniform() - 0.5), 6 * (rng.Uniform() - 0.5),
                     26 * (rng.Uniform() - 0.5)};
        const Vec3 v{rng.Normal(), rng.Normal(), 4 * rng.Normal()};
        ions.push_back(Bench::MakeIon(100, 1, p, v, i % 9 == 0 ? 0.05 : 0.0));
    }
    b.Place(ions);
    const std::vector<TIon> start = b.sim.IonStore();
    const auto fly = [&](SimdLevel level, std::int64_t& batched) {
        return testing::FlyInBatches(b, start, level, 25, 0.1, batched);
    };
    std::int64_t none = 0;
    const std::vector<TIon> perIon = fly(SimdLevel::None, none);
    int lost = 0, beyond = 0;
    for (const TIon& ion : perIon) {
        lost += ion.IonState != IonFlying;
        beyond += std::fabs(ion.State[3] - 0.5) > 10.5;
    }
    ASSERT_GT(lost, 0) << "no ion left the box: the per-ion fallback is not exercised";
    ASSERT_GT(beyond, 0) << "no ion is beyond the samples";
    for (SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2, SimdLevel::Avx512}) {
        if (static_cast<int>(level) > static_cast<int>(BestSimdLevel())) continue;
        std::int64_t batched = 0;
        const std::vector<TIon> lanes = fly(level, batched);
        EXPECT_GT(batched, 300) << SimdLevelName(level);
        ExpectSameEnds(lanes, perIon, SimdLevelName(level));
    }
}

} // namespace
} // namespace morvik
