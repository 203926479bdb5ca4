// The contract every ion group kind of the kind table keeps, run over the table itself.
#include <gtest/gtest.h>

#include <string>

#include "core/text/LineGrammar.h"
#include "core/text/SafeFile.h"
#include "groups/Group.h"
#include "run/Simulation.h"

using namespace morvik;

namespace {

std::string BlockText(const TAGroup& g) {
    TextWriter out;
    g.WriteWB(out);
    return out.TakeText();
}

} // namespace

// Each kind is made by its key and by its grid name, writes a block that reads back as the same
// kind and the same text, and the group read back generates the same ions for the same seed.
TEST(GroupKindTable, EveryKindRoundTripsAndGeneratesTheSameIons) {
    for (const GroupKindInfo& kind : GroupKinds()) {
        SCOPED_TRACE(std::string(kind.key));
        EXPECT_EQ(CreateGroup(kind.key)->GroupType, kind.code);
        EXPECT_EQ(GroupKey(kind.code), kind.key);

        RecordingMessages msgs;
        Simulation original{msgs, 1};
        const int slot = original.IonGroups.Add(kind.create());
        TAGroup& group = original.IonGroups[slot];
        EXPECT_EQ(group.GroupType, kind.code);
        group.GenerateIons(original);
        const std::string text = BlockText(group);
        EXPECT_EQ(SplitLine(SplitLines(std::string_view(text))[0]).value, kind.key);

        Simulation copy{msgs, 1};
        const std::vector<std::string_view> lines = SplitLines(std::string_view(text));
        std::size_t index = 0;
        const TAGroup& read = copy.IonGroups[ReadIonGroupBlock(copy, lines, index)];
        EXPECT_EQ(read.GroupType, kind.code);
        EXPECT_EQ(BlockText(read), text);
        ASSERT_EQ(read.Ions.size(), group.Ions.size());
        for (std::size_t i = 0; i < read.Ions.size(); ++i) {
            EXPECT_EQ(read.Ions[i].State, group.Ions[i].State) << i;
            EXPECT_EQ(read.Ions[i].Mass, group.Ions[i].Mass) << i;
            EXPECT_EQ(read.Ions[i].Charge, group.Ions[i].Charge) << i;
        }

        // The grid's kind list changes a group into this kind.
        Simulation edited{msgs, 1};
        const int other = edited.IonGroups.Add(
            GroupKindOf(kind.code == KindSimpleGroup ? KindMassRange : KindSimpleGroup).create());
        EXPECT_EQ(ChangeGroupType(edited, other, kind.gridName), EditResult::RefreshTree);
        EXPECT_EQ(edited.IonGroups[other].GroupType, kind.code);
        EXPECT_TRUE(msgs.shown.empty()) << msgs.shown.front().text;
    }
}
