// The list rules of the settings pages: which row a fill selects and the
// button states.
#include <gtest/gtest.h>

#include "settings/settings_list_rules.h"

using namespace settingslist;

TEST(SettingsList, RowToSelectKeepsTheRecordOrFallsBackToTheFirstRow)
{
    struct Case {
        std::vector<long> ids;
        long remembered;
        int row;
    } cases[] = {
        {{}, -1, -1},       // empty list: nothing
        {{}, 7, -1},        // the remembered record is gone with everything
        {{4, 7, 9}, 7, 1},  // kept
        {{4, 7, 9}, 9, 2},  // kept at the end
        {{4, 7, 9}, 5, 0},  // deleted: first row
        {{4, 7, 9}, -1, 0}, // none yet: first row
        {{4, 7, 9}, 0, 0},  // 0 is no record
        {{-1, 3}, -1, 0},   // a row with a non-positive ID is never "the remembered one"
    };
    for (const Case &c : cases)
        EXPECT_EQ(RowToSelect(c.ids, c.remembered), c.row) << "remembered " << c.remembered;
}

TEST(SettingsList, ButtonStatesFollowTheSelectedIds)
{
    struct Case {
        long parent, selected;
        bool dependent;
        TButtonStates want;
    } cases[] = {
        {0, -1, false, {true, false, false}}, {0, 12, false, {true, true, true}}, {-1, -1, true, {false, false, false}},
        {5, -1, true, {true, false, false}},  {5, 8, true, {true, true, true}},   {-1, 8, true, {false, true, true}},
    };
    for (const Case &c : cases) {
        TButtonStates s = c.dependent ? DependentButtons(c.parent, c.selected) : TopLevelButtons(c.selected);
        EXPECT_EQ(s.New, c.want.New) << c.parent << "/" << c.selected;
        EXPECT_EQ(s.Edit, c.want.Edit) << c.parent << "/" << c.selected;
        EXPECT_EQ(s.Delete, c.want.Delete) << c.parent << "/" << c.selected;
    }
}
