// Many regions: the hierarchy must be built in n log n for regions that lie apart, and a pile of
// regions on the same space must be refused rather than take minutes and gigabytes.
#include <gtest/gtest.h>

#include "core/Messages.h"
#include "regions/Region.h"
#include "regions/RegionList.h"
#include "run/Simulation.h"

using namespace morvik;

namespace {

void AddBoxes(Simulation& sim, int count, double spacing, int order) {
    for (int i = 0; i < count; ++i) {
        const int slot = AddRegion(sim, "");
        const double x = spacing * (i % 200), y = spacing * (i / 200);
        sim.Regions[slot].SetBox(x, x + 1, y, y + 1, 0, 1);
        if (order) sim.Regions[slot].Order = order;
    }
}

} // namespace

TEST(RegionListScale, FortyThousandSeparateRegionsWithOneSharedPriority) {
    RecordingMessages messages;
    messages.switches.error = false;
    Simulation sim(messages, 1);
    AddBoxes(sim, 40000, 2, 1);
    BuildRegionHierarchy(sim);
    // Every priority is taken once; the repairs hand out the free ones from the top.
    std::vector<bool> taken(40001, false);
    for (int i = 1; i <= 40000; ++i) {
        const int order = sim.Regions[i].Order;
        ASSERT_TRUE(order >= 1 && order <= 40000 && !taken[static_cast<std::size_t>(order)]);
        taken[static_cast<std::size_t>(order)] = true;
        EXPECT_EQ(sim.Regions[i].OverlapList, std::vector<int>{i});
    }
    // The last region to claim priority 1 keeps it.
    EXPECT_EQ(sim.Regions[40000].Order, 1);
    EXPECT_EQ(sim.Regions[1].Order, 40000);
    EXPECT_EQ(sim.Regions[39999].Order, 2);
}

TEST(RegionListScale, TouchingRegionsListTheirHigherPriorityNeighbours) {
    RecordingMessages messages;
    Simulation sim(messages, 1);
    AddBoxes(sim, 3, 1, 0); // 1..3 in a row, each sharing a face with the next
    BuildRegionHierarchy(sim);
    EXPECT_EQ(sim.Regions[1].OverlapList, std::vector<int>{1});
    EXPECT_EQ(sim.Regions[2].OverlapList, (std::vector<int>{1, 2}));
    EXPECT_EQ(sim.Regions[3].OverlapList, (std::vector<int>{2, 3}));
    int slot = 0;
    RegionProbe probe;
    EXPECT_TRUE(FindRegion(sim.Regions, 0, {1.5, 0.5, 0.5}, probe, slot));
    EXPECT_EQ(slot, 2);
}

TEST(RegionListScale, APileOfRegionsOnTheSameSpaceIsAnError) {
    RecordingMessages messages;
    messages.switches.error = false;
    Simulation sim(messages, 1);
    AddBoxes(sim, 3000, 0, 0); // 4.5 million pairs
    BuildRegionHierarchy(sim);
    bool reported = false;
    for (const std::string& line : messages.LogLines())
        reported |= line.find("lie on each other") != std::string::npos;
    EXPECT_TRUE(reported);
    EXPECT_EQ(sim.Regions[3000].OverlapList.size(), 1u);
}
