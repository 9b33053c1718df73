// The rights decision and the administrator aliases.
#include "app/rights.h"

#include <gtest/gtest.h>

namespace {

// One row of the DecidePrec table: the first six fields fill TPrecInput one to one, and expected
// is the message the refusal must carry, with null meaning the call is allowed.
struct PrecCase {
    const char *name;
    bool db;
    bool root; // DB.IsRoot()
    int group;
    int level;
    int needDevice;
    bool device;
    const char *expected; // null: allowed
};

// The rows pin the order of the checks: no database refuses with the rights message first, even
// for the root and even when an instrument is also needed; then the group must lie in 0..2 and not
// above the level, and at level 0 group 0 also needs the root; only after the rights pass does
// needDevice without an instrument give the device message.
const PrecCase kPrecCases[] = {
    {"administrator passes level 0", true, true, 0, 0, 0, false, nullptr},
    {"group-0 other user fails level 0", true, false, 0, 0, 0, false, kNoRightsMessage},
    {"group-0 other user passes level 1", true, false, 0, 1, 0, false, nullptr},
    {"group 1 passes level 1", true, false, 1, 1, 0, false, nullptr},
    {"group 2 fails level 1", true, false, 2, 1, 0, false, kNoRightsMessage},
    {"group 2 passes level 2", true, false, 2, 2, 0, false, nullptr},
    {"group 1 passes level 2", true, false, 1, 2, 0, false, nullptr},
    {"group 2 fails level 0", true, false, 2, 0, 0, false, kNoRightsMessage},
    {"needDevice without instrument fails even the administrator", true, true, 0, 2, 1, false, kNoDeviceMessage},
    {"needDevice with instrument passes", true, false, 2, 2, 1, true, nullptr},
    {"rights are judged before the instrument", true, false, 2, 1, 1, false, kNoRightsMessage},
    {"no database fails the administrator at level 0", false, true, 0, 0, 0, true, kNoRightsMessage},
    {"no database fails a stale group 0 at level 2", false, false, 0, 2, 0, true, kNoRightsMessage},
    {"no database fails before the instrument check", false, true, 0, 2, 1, false, kNoRightsMessage},
    {"group outside 0..2 holds no rights", true, false, -1, 2, 0, false, kNoRightsMessage},
    {"group 3 fails level 2", true, false, 3, 2, 0, false, kNoRightsMessage},
};

TEST(Rights, DecidePrecTable)
{
    for (const PrecCase &c : kPrecCases) {
        TPrecInput in;
        in.DatabaseConnected = c.db;
        in.IsRoot = c.root;
        in.Group = c.group;
        in.Level = c.level;
        in.NeedDevice = c.needDevice;
        in.DeviceConnected = c.device;
        TPrecDecision d = DecidePrec(in);
        // Allowed and a null Message go together, so every refusal is checked for its exact text
        // and every pass for having none.
        EXPECT_EQ(d.Allowed, c.expected == nullptr) << c.name;
        if (c.expected) {
            EXPECT_STREQ(d.Message, c.expected) << c.name;
        } else {
            EXPECT_EQ(d.Message, nullptr) << c.name;
        }
    }
}

// The texts are compared literally because the calibration page test expects the same device
// wording in its dialog calls.
TEST(Rights, MessagesAsShown)
{
    EXPECT_STREQ(kNoRightsMessage, "You do not have sufficient rights to perform this operation!");
    EXPECT_STREQ(kNoDeviceMessage, "Gamma measuring device must be connected to perform this operation!");
}

TEST(Rights, LoginAliases)
{
    // typed is what the user entered, administratorText the word the interface shows for the
    // administrator, expected the login name that results; admin, root, administrator and the
    // shown word map to SYSDBA in any case, and every other name, sysdba itself included, passes
    // unchanged with its case kept.
    struct {
        const char *typed;
        const char *administratorText;
        const char *expected;
    } cases[] = {
        {"admin", "Administrator", "SYSDBA"},
        {"ADMIN", "Administrator", "SYSDBA"},
        {"Root", "Administrator", "SYSDBA"},
        {"root", "Administrator", "SYSDBA"},
        {"administrator", "Administrator", "SYSDBA"},
        {"ADMINISTRATOR", "Administrator", "SYSDBA"},
        {"sysdba", "Administrator", "sysdba"}, // the account itself passes as typed
        {"anna", "Administrator", "anna"},
        {"  ", "Administrator", "  "}, // blanks are a name
        {"rooted", "Administrator", "rooted"},
        // In a translated interface the untranslated word is no alias.
        {"Administrator", "Verwalter", "Administrator"},
        {"VERWALTER", "Verwalter", "SYSDBA"},
        {"admin", "Verwalter", "SYSDBA"},
    };
    // FromUTF8 on both sides keeps the comparison in wxString, and the streamed pair names the
    // failing row.
    for (const auto &c : cases)
        EXPECT_EQ(MapLoginAlias(wxString::FromUTF8(c.typed), wxString::FromUTF8(c.administratorText)),
                  wxString::FromUTF8(c.expected))
            << c.typed << " / " << c.administratorText;
    // Without a catalogue the translation is the English word.
    EXPECT_EQ(MapLoginAlias("Administrator"), "SYSDBA");
}

// LoginShownName turns the SYSDBA account in any case into the shown administrator word and leaves
// other names as they are; IsAdministratorAccount ignores case but takes neither a trailing blank
// nor an alias.
TEST(Rights, ShownNameAndAccount)
{
    EXPECT_EQ(LoginShownName("SYSDBA", "Administrator"), "Administrator");
    EXPECT_EQ(LoginShownName("SysDba", "Verwalter"), "Verwalter");
    EXPECT_EQ(LoginShownName("anna", "Administrator"), "anna");
    EXPECT_EQ(LoginShownName(""), "");
    EXPECT_TRUE(IsAdministratorAccount("sysdba"));
    EXPECT_TRUE(IsAdministratorAccount("sysDBA"));
    EXPECT_FALSE(IsAdministratorAccount("SYSDBA "));
    EXPECT_FALSE(IsAdministratorAccount("Admin"));
}

} // namespace
