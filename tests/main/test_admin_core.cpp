// The administration dialog's decisions: local server names, the state table
// and when a database step's wait is given up.
#include "main/admin_core.h"

#include <gtest/gtest.h>

#include <vector>

using namespace zoladmin;

namespace {

// Passed as the local computer's translated name, so the table can check that the translation
// matches in any case and that the English text then no longer counts as local.
const wxString kLocal = wxString::FromUTF8("Lokaler Rechner"); // a translated "Local computer"

struct LocalCase {
    const char *name;
    bool local;
};

class LocalHost : public ::testing::TestWithParam<LocalCase> {};

// Each name goes through both functions: a local name normalizes to an empty wxString, any other
// name comes back unchanged.
TEST_P(LocalHost, Table)
{
    const wxString name = wxString::FromUTF8(GetParam().name);
    EXPECT_EQ(IsLocalHost(name, kLocal), GetParam().local) << GetParam().name;
    EXPECT_EQ(NormalizeServerName(name, kLocal), GetParam().local ? wxString() : name);
}

// No trimming and no address matching: a trailing space, the loopback address or a remote host
// name are not local, while empty, "localhost" and the translated name are, in any letter case.
INSTANTIATE_TEST_SUITE_P(Cases, LocalHost,
                         ::testing::Values(LocalCase{"", true}, LocalCase{"localhost", true},
                                           LocalCase{"LocalHost", true}, LocalCase{"LOCALHOST", true},
                                           LocalCase{"Lokaler Rechner", true}, LocalCase{"lokaler rechner", true},
                                           LocalCase{"Local computer", false}, // untranslated, when translated
                                           LocalCase{"localhost ", false}, LocalCase{"127.0.0.1", false},
                                           LocalCase{"db.example.org", false}));

// With no translation the English text is the local name, and matching it ignores case.
TEST(LocalHost, UntranslatedLocalText)
{
    EXPECT_TRUE(IsLocalHost("local COMPUTER", "Local computer"));
}

// Server and database states are codes: in the table 0 shows Untested, 1 Success, 2 Failure.
struct StateCase {
    int server, database;
    bool hasPath;
    TStateIcon serverIcon, databaseIcon;
    // connect, disconnect, create, open, drop, ok
    bool buttons[6];
};

class StateTable : public ::testing::TestWithParam<StateCase> {};

TEST_P(StateTable, Table)
{
    const StateCase &c = GetParam();
    const TAdminView v = AdminView(c.server, c.database, c.hasPath);
    EXPECT_EQ(v.serverIcon, c.serverIcon);
    EXPECT_EQ(v.databaseIcon, c.databaseIcon);
    // Same order as buttons, so index i names the same button on both sides.
    const bool got[6] = {v.connect, v.disconnect, v.create, v.open, v.drop, v.ok};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(got[i], c.buttons[i]) << "button " << i;
}

using I = TStateIcon;
// The table's rules: Connect is enabled whenever the server state is not 1; Disconnect, Create and
// Open only when it is 1; Drop when the database state is 1; OK only when both are 1; a database
// in state 0 without a path shows NoDatabase.
INSTANTIATE_TEST_SUITE_P(Cases, StateTable,
                         ::testing::Values(
                             // Untested server: only "Connect"; the database icon tells whether a path is set.
                             StateCase{
                                 0, 0, false, I::Untested, I::NoDatabase, {true, false, false, false, false, false}},
                             StateCase{0, 0, true, I::Untested, I::Untested, {true, false, false, false, false, false}},
                             StateCase{1, 0, true, I::Success, I::Untested, {false, true, true, true, false, false}},
                             StateCase{1, 0, false, I::Success, I::NoDatabase, {false, true, true, true, false, false}},
                             StateCase{1, 1, true, I::Success, I::Success, {false, true, true, true, true, true}},
                             StateCase{1, 2, true, I::Success, I::Failure, {false, true, true, true, false, false}},
                             StateCase{2, 0, true, I::Failure, I::Untested, {true, false, false, false, false, false}},
                             StateCase{2, 2, true, I::Failure, I::Failure, {true, false, false, false, false, false}},
                             // "Delete database" follows the database state alone.
                             StateCase{2, 1, true, I::Failure, I::Success, {true, false, false, false, true, false}},
                             StateCase{0, 1, true, I::Untested, I::Success, {true, false, false, false, true, false}}));

TEST(StateTable, IconEntries)
{
    EXPECT_STREQ(IconEntry(I::Success), "icons/ok.png");
    EXPECT_STREQ(IconEntry(I::Failure), "icons/nook.png");
    EXPECT_STREQ(IconEntry(I::Untested), "icons/ok2.png");
    EXPECT_STREQ(IconEntry(I::NoDatabase), "icons/okno2.png");
}

} // namespace

// A step's wait, round by round: seconds since the start, whether it writes,
// the answers so far, and whether it is given up then. Attach 15 s, silence
// 60 s.
TEST(StepDeadline, AnAttachEndsAtItsLimitAWriteOnlyAfterItsSilence)
{
    // Seconds count from the step's start, and answers is the running total of the server's
    // replies.
    struct Round {
        int second;
        bool writing;
        unsigned long answers;
        bool passed;
    };
    struct Case {
        const char *what;
        std::vector<Round> rounds;
    } cases[] = {
        {"silent attach", {{0, false, 0, false}, {14, false, 0, false}, {15, false, 0, true}}},
        {"an attach that answers still ends at its limit",
         {{0, false, 0, false}, {10, false, 2, false}, {14, false, 3, false}, {15, false, 4, true}}},
        {"a creation silent from the start", {{0, true, 0, false}, {59, true, 0, false}, {60, true, 0, true}}},
        {"a slow server that answers is waited for",
         {{0, true, 0, false}, {50, true, 1, false}, {100, true, 2, false}, {159, true, 2, false}, {160, true, 2, true}}},
        {"an upgrade after a long attach counts its silence from the last answer",
         {{0, false, 0, false}, {14, false, 1, false}, {14, true, 2, false}, {73, true, 2, false}, {74, true, 2, true}}},
    };
    // Each case gets a fresh deadline whose start is a default time point, so a round's seconds
    // are plain offsets. In the upgrade case the last answer comes at 14 s, so its 60 s silence
    // ends at 74 s, not 73 s. The slow server answers last at 100 s and is given up at 160 s. A
    // non-writing attach is given up at 15 s even after four answers.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const TStepDeadline::Clock::time_point start{};
        TStepDeadline deadline(std::chrono::seconds(15), std::chrono::seconds(60), start);
        for (const Round &r : c.rounds)
            EXPECT_EQ(deadline.Passed(start + std::chrono::seconds(r.second), r.writing, r.answers), r.passed)
                << "at " << r.second << " s";
    }
}
