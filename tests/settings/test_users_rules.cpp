// The "Users" page's rules without windows.
#include <gtest/gtest.h>

#include "settings/users_repo.h"

using namespace usersettings;

TEST(SettingsUsers, NamesLevelsAndReservedLogins)
{
    EXPECT_EQ(ShownLogin("SYSDBA"), "Administrator");
    EXPECT_EQ(ShownLogin("sysdba"), "Administrator");
    EXPECT_EQ(ShownLogin("ADMINISTRATOR"), "ADMINISTRATOR"); // only SYSDBA is the administrator
    EXPECT_EQ(ShownLogin("ANNA"), "ANNA");

    const char *levels[] = {"Administrator", "Power user", "User", ""};
    for (int g = 0; g < 4; g++)
        EXPECT_EQ(LevelText(g), levels[g]);
    EXPECT_EQ(LevelText(-1), "");

    for (const char *r : {"sysdba", "SYSDBA", "Administrator", "ADMINISTRATOR", "root", "ROOT"})
        EXPECT_TRUE(IsReservedLogin(r)) << r;
    for (const char *ok : {"anna", "rooty", "admin"})
        EXPECT_FALSE(IsReservedLogin(ok)) << ok;

    EXPECT_FALSE(CanDelete(""));
    EXPECT_FALSE(CanDelete("SysDba"));
    EXPECT_TRUE(CanDelete("ADMINISTRATOR"));
    EXPECT_TRUE(CanDelete("ANNA"));
}

TEST(SettingsUsers, ClearanceChoiceAndLevels)
{
    EXPECT_EQ(ClearanceChoices().size(), 2u);
    struct Case {
        int level, choice;
    } cases[] = {{1, 0}, {2, 1}, {0, -1}, {3, -1}, {-1, -1}};
    for (const Case &c : cases)
        EXPECT_EQ(LevelToChoice(c.level), c.choice) << c.level;
    EXPECT_EQ(ChoiceToLevel(0), 1);
    EXPECT_EQ(ChoiceToLevel(1), 2);
    EXPECT_EQ(ChoiceToLevel(-1), 0); // nothing chosen keeps the level, never administrator by accident
}
