#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "FlightFixture.h"
#include "core/WorkPool.h"
#include "run/SpaceCharge.h"

using namespace morvik;
using morvik::testing::Bench;

namespace {

struct Cloud {
    std::string name;
    std::vector<Vec3> positions;
    std::vector<double> charges;
};

// Mixed signs and sizes of charge, so that the order of every sum shows in its bits.
double ChargeOf(std::mt19937& gen) {
    return std::uniform_real_distribution<double>(-0.5, 2.0)(gen) * 1.602e-19;
}

Cloud Gaussian(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    Cloud c{"gaussian " + std::to_string(n), {}, {}};
    for (int i = 0; i < n; ++i) {
        c.positions.push_back({normal(gen), normal(gen), normal(gen)});
        c.charges.push_back(ChargeOf(gen));
    }
    return c;
}

// A third of the ions sit on a few points: leaves of many particles at every level, one of
// them holding more than a group.
Cloud Coincident() {
    Cloud c = Gaussian(3000, 5);
    c.name = "coincident";
    for (std::size_t i = 0; i < c.positions.size(); i += 3)
        c.positions[i] = c.positions[(i / 3) % 4];
    for (std::size_t i = 1; i < 400; i += 3)
        c.positions[i] = {3, 3, 3};
    return c;
}

// Nine in ten ions in a ball a thousandth of the cloud's size, off the centre: one subtree
// holds nearly everything, many levels down, and the others are small.
Cloud Clustered() {
    std::mt19937 gen(9);
    std::normal_distribution<double> normal(0.0, 1.0);
    Cloud c{"clustered", {}, {}};
    for (int i = 0; i < 4000; ++i) {
        const double s = i % 10 == 0 ? 1.0 : 1e-3;
        const Vec3 at = i % 10 == 0 ? Vec3{} : Vec3{0.7, -0.4, 0.2};
        c.positions.push_back(at + s * Vec3{normal(gen), normal(gen), normal(gen)});
        c.charges.push_back(ChargeOf(gen));
    }
    return c;
}

// Everything a tree gives: its sizes, order, the field of every group and the single-point
// field and potential at every particle.
struct Result {
    std::size_t nodes = 0, groups = 0;
    std::vector<std::int32_t> order, groupParticles;
    std::vector<Vec3> groupFields, fields;
    std::vector<double> potentials;
};

Result Evaluate(const ChargeTree& tree, const Cloud& c) {
    const double theta2 = 0.4 * 0.4;
    Result r;
    r.nodes = tree.NodeCount();
    r.groups = tree.Groups();
    r.order = tree.Order();
    ChargeTree::GroupScratch scratch;
    std::span<const std::int32_t> particles;
    for (std::size_t g = 0; g < tree.Groups(); ++g) {
        tree.GroupField(g, theta2, scratch, particles);
        r.groupParticles.insert(r.groupParticles.end(), particles.begin(), particles.end());
        r.groupFields.insert(r.groupFields.end(), scratch.fields.begin(), scratch.fields.end());
    }
    for (std::size_t i = 0; i < c.positions.size(); ++i) {
        r.fields.push_back(tree.Field(c.positions[i], static_cast<std::int32_t>(i), theta2));
        r.potentials.push_back(tree.Potential(c.positions[i] + Vec3{1e-3, 0, 0}, theta2, 1e-9));
    }
    return r;
}

template <class T> bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

} // namespace

// A tree built by two or three threads is the serial tree to the bit: the same nodes (in the
// same places, or the walks would visit them in another order and sum in another order), the
// same groups and the same sums, on clouds whose pieces are even, unequal, or full of leaves of
// many particles. A tree object built one way and then the other keeps nothing stale.
TEST(SpaceChargeBuild, ThreadsBuildTheSerialTree) {
    WorkPool two(2), three(3);
    ChargeTree reused;
    for (const Cloud& c : {Gaussian(3000, 1), Gaussian(129, 2), Coincident(), Clustered()}) {
        SCOPED_TRACE(c.name);
        ChargeTree serial;
        serial.Build(c.positions, c.charges);
        const Result want = Evaluate(serial, c);
        ASSERT_EQ(want.groupParticles.size(), c.positions.size());
        for (WorkPool* pool : {&two, &three}) {
            SCOPED_TRACE(pool->Threads());
            for (ChargeTree* tree : {&reused, &reused}) {
                tree->Build(c.positions, c.charges, pool, pool->Threads());
                const Result got = Evaluate(*tree, c);
                EXPECT_EQ(got.nodes, want.nodes);
                EXPECT_EQ(got.groups, want.groups);
                EXPECT_EQ(got.order, want.order);
                EXPECT_EQ(got.groupParticles, want.groupParticles);
                EXPECT_TRUE(SameBits(got.groupFields, want.groupFields));
                EXPECT_TRUE(SameBits(got.fields, want.fields));
                EXPECT_TRUE(SameBits(got.potentials, want.potentials));
            }
            reused.Build(c.positions, c.charges);
            EXPECT_TRUE(SameBits(Evaluate(reused, c).fields, want.fields));
        }
    }
}

// The run's tree step with a pool (the ions' list read in slices, the tree built and the groups
// walked by two or three threads) writes the same field to every ion as one thread, among
// ions born later and with the active list out of store order.
TEST(SpaceChargeBuild, SharedTreeStepGivesTheSameFields) {
    Bench b;
    b.AddCube(100);
    std::mt19937 gen(11);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<TIon> ions;
    for (int i = 0; i < 6000; ++i)
        ions.push_back(Bench::MakeIon(100, i % 7 == 0 ? -1 : 1,
                                      {normal(gen), normal(gen), 2 * normal(gen)}, {},
                                      i % 5 == 0 ? 2.0 : 0.0));
    for (std::size_t i = 0; i < ions.size(); ++i)
        ions[i].ChargeFactor = 1 + 0.37 * static_cast<double>(i % 13);
    b.Place(ions);
    b.sim.settings.SpaceChargeModel = 2;
    b.sim.settings.BarnsAndHutTheta = 0.4;
    std::reverse(b.sim.ActiveList.begin(), b.sim.ActiveList.end());
    const auto fields = [&](WorkPool* pool) {
        for (TIon& ion : b.sim.IonStore())
            ion.SCField = {7, 7, 7};
        UpdateSpaceCharge(b.sim, 1.0, pool, pool ? pool->Threads() : 1);
        std::vector<std::array<double, 3>> out;
        for (const TIon& ion : b.sim.IonStore())
            out.push_back(ion.SCField);
        return out;
    };
    const auto one = fields(nullptr);
    const std::vector<std::int32_t> participants = b.sim.spaceCharge.Participants;
    EXPECT_EQ(participants.size(), 4800u);
    EXPECT_EQ(one[5], (std::array<double, 3>{0, 0, 0})); // unborn: zeroed, no field
    EXPECT_NE(one[6], (std::array<double, 3>{0, 0, 0}));
    WorkPool two(2), three(3);
    for (WorkPool* pool : {&two, &three}) {
        EXPECT_TRUE(SameBits(fields(pool), one)) << pool->Threads();
        EXPECT_EQ(b.sim.spaceCharge.Participants, participants) << pool->Threads();
    }
}

// The groups' walk tests a family of children in one vector pass where the processor has
// AVX-512, and child by child elsewhere: both gather the same sources in the same order, so
// every width gives the same bits. The clouds have leaves of many particles at one point (the
// vector pass hands their families back), sources very near a group's box and groups of one
// dense ball; θ = 0 opens everything, θ = 1 accepts nodes near and around the groups. Two groups
// walked at once give what each gives alone.
TEST(SpaceChargeBuild, WalkGivesTheSameFieldsAtEveryWidth) {
    for (const Cloud& c : {Gaussian(3000, 1), Coincident(), Clustered()}) {
        for (const double theta : {0.0, 0.4, 1.0}) {
            SCOPED_TRACE(c.name + " theta " + std::to_string(theta));
            std::vector<std::vector<Vec3>> byWidth;
            for (const char* width : {"off", "sse2", "avx2", "avx512"}) {
                ::setenv("MORVIK_SIMD", width, 1);
                ChargeTree tree;
                tree.Build(c.positions, c.charges);
                ChargeTree::GroupScratch scratch;
                std::span<const std::int32_t> particles;
                byWidth.emplace_back();
                for (std::size_t g = 0; g < tree.Groups(); ++g) {
                    tree.GroupField(g, theta * theta, scratch, particles);
                    byWidth.back().insert(byWidth.back().end(), scratch.fields.begin(),
                                          scratch.fields.end());
                }
                // Two groups at a time, the walks interleaved, and the last one alone: two
                // scratches of different histories, the second group's walk the longer one
                // where the groups are unequal.
                ChargeTree::GroupScratch pair[2];
                ChargeTree::GroupScratch* scratches[2] = {&pair[0], &pair[1]};
                std::span<const std::int32_t> taken[2];
                byWidth.emplace_back();
                for (std::size_t g = 0; g < tree.Groups(); g += 2) {
                    const std::size_t index[2] = {g, g + 1};
                    const int count = g + 1 < tree.Groups() ? 2 : 1;
                    tree.GroupFields(index, count, theta * theta, scratches, taken);
                    for (int k = 0; k < count; ++k)
                        byWidth.back().insert(byWidth.back().end(), pair[k].fields.begin(),
                                              pair[k].fields.end());
                }
            }
            ::unsetenv("MORVIK_SIMD");
            ASSERT_EQ(byWidth[0].size(), c.positions.size());
            for (std::size_t w = 1; w < byWidth.size(); ++w)
                EXPECT_TRUE(SameBits(byWidth[w], byWidth[0])) << w;
        }
    }
}
