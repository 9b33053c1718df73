// The remote-control command table against a recording window stand-in.
#include "app/rights.h"
#include "main/tcp_commands.h"
#include "testkit/tcp_peer.h"

#include "app_test_env.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The window as the commands see it; records every effect.
class TRecordingTarget : public TCmdTarget {
public:
    // Each table row copies its state into these flags before ProcessCmd runs.
    bool Database = true;
    bool Device = true;
    bool Measuring = false;
    bool LoginPending = false;
    bool Rights = true;
    // ForceMeas accepts indexes 0 to MethodCount - 1.
    int MethodCount = 3;

    // Every window call appends its name here in order; Joined turns the list into the text the
    // tables compare.
    std::vector<std::string> Calls;
    // Stays at -100 unless ForceMeas ran, so a call that never happened shows.
    int Index = -100;
    wxArrayString Entries;
    wxString User, Password;

    bool IsDatabaseConnected() override { return Database; }
    bool LoggedIn = false; // a login stands while the attachment is lost
    // True while the database is connected or LoggedIn is set, so Database false with LoggedIn
    // true is a login whose attachment is lost.
    bool IsLoggedIn() override { return Database || LoggedIn; }
    bool LoseOnShow = false; // the method list's read is given up
    bool IsDeviceConnected() override { return Device; }
    bool IsMeasuring() override { return Measuring; }
    bool IsLoginPending() override { return LoginPending; }
    // Records the rights level and the device need asked for; the tables expect level 2 and 0 for
    // MEAS.
    bool TestPrec(int level, int needDevice) override
    {
        Calls.push_back("TestPrec " + std::to_string(level) + " " + std::to_string(needDevice));
        return Rights;
    }
    wxString Asked; // a page asks the operator about its run, for this reason
    // A non-empty Asked means a question is open, and its text becomes the refusal reason.
    bool IsOperatorAsked(wxString *reason) override
    {
        *reason = Asked;
        return !Asked.empty();
    }
    wxString Kept; // the shown page was kept, for this reason
    // LoseOnShow clears Database during the switch; an empty Kept means the page was shown and the
    // call succeeds.
    bool ShowMeasurePage(wxString *refusal) override
    {
        Calls.push_back("MeasurePage");
        if (LoseOnShow)
            Database = false;
        *refusal = Kept;
        return Kept.empty();
    }
    void ShowResultsPage() override { Calls.push_back("ResultsPage"); }
    // Returns -1 with a refusal for an index outside 0..MethodCount-1, 0 when the run starts, and
    // -2 when FieldRefusal is set. Only in-range indexes set the method name, which is why only a
    // form refusal names "Steel" in the events log.
    int ForceMeas(int methodIndex, const wxArrayString &entries, wxString *methodName, wxString *refusal) override
    {
        Calls.push_back("ForceMeas");
        Index = methodIndex;
        Entries = entries;
        if (methodIndex < 0 || methodIndex >= MethodCount) {
            *refusal = "no method at this position";
            return -1;
        }
        *methodName = "Steel";
        if (FieldRefusal.empty())
            return 0;
        *refusal = FieldRefusal;
        return -2;
    }
    wxString FieldRefusal; // a value that fails the form's checks
    bool LoginTaken = true; // the dialog waits for a login
    // When LoginTaken is false it returns false before storing anything, so User stays empty.
    bool ExternalLogin(const wxString &user, const wxString &password) override
    {
        Calls.push_back("ExternalLogin");
        if (!LoginTaken)
            return false;
        User = user;
        Password = password;
        return true;
    }
    void CloseWithoutQuestion() override { Calls.push_back("Close"); }
};

// Joins with ", "; no calls give an empty string.
std::string Joined(const std::vector<std::string> &calls)
{
    std::string s;
    for (const std::string &c : calls)
        s += (s.empty() ? "" : ", ") + c;
    return s;
}

// The events log's lines, each without its "YYYY-MM-DD HH:MM:SS " stamp
// (a line too short for one is kept whole, marked).
std::vector<std::string> EventTexts(const std::string &log)
{
    // The stamp plus its blank is 20 characters, so a line of 20 or fewer is kept whole. A missing
    // log file gives no lines.
    std::ifstream in(log);
    std::vector<std::string> texts;
    for (std::string line; std::getline(in, line);)
        texts.push_back(line.size() > 20 ? line.substr(20) : "(no time stamp) " + line);
    return texts;
}

// One command, the window state it meets, and the reply and window calls expected.
struct CmdCase {
    const char *name;
    const char *command;
    // state
    bool db, device, measuring, pending, rights;
    const char *reply;
    const char *calls; // what happened to the window, in order
};

// STATUS answers by priority: not logged in, no device, measuring, then ready. A LOGIN while
// logged in answers READY without calling the window, and without a non-empty user and a password
// field it answers ERROR. QUIT answers nothing. MEAS checks for a pending login and the database
// before TestPrec, then shows the page and parses the index. It calls ForceMeas only for a whole
// number, and a missing instrument does not stop it. STOP shows the results and answers READY in
// every state listed.
const CmdCase kCases[] = {
    // STATUS: whole command, any case, trailing white space removed.
    {"status not logged in", "STATUS", false, false, false, true, true, "NOT LOGGED IN\r\n", ""},
    {"status no device", "STATUS", true, false, false, false, true, "NO DEVICE\r\n", ""},
    {"status measuring", "STATUS", true, true, true, false, true, "MEASURING\r\n", ""},
    {"status ready", "STATUS", true, true, false, false, true, "READY\r\n", ""},
    {"status small letters CR LF", "status\r\n", true, true, false, false, true, "READY\r\n", ""},
    {"status mixed case blanks tab", "StAtUs \t ", true, false, false, false, true, "NO DEVICE\r\n", ""},
    {"status leading blank", " STATUS", true, true, false, false, true, "UNKNOWN\r\n", ""},
    {"status with argument", "STATUS@x", true, true, false, false, true, "UNKNOWN\r\n", ""},
    {"status trailing separator", "STATUS@", true, true, false, false, true, "UNKNOWN\r\n", ""},
    // LOGIN: prefix, only while a login waits.
    {"login while logged in", "LOGIN@anna@pw", true, true, false, false, true, "READY\r\n", ""},
    {"login without arguments", "LOGIN", false, false, false, true, true, "ERROR\r\n", ""},
    {"login user only", "LOGIN@SYSDBA", false, false, false, true, true, "ERROR\r\n", ""},
    {"login trailing separator", "LOGIN@SYSDBA@", false, false, false, true, true, "ERROR\r\n", ""},
    {"login empty user", "LOGIN@@pw", false, false, false, true, true, "ERROR\r\n", ""},
    {"login passes", "LOGIN@anna@pw", false, false, false, true, true, "READY\r\n", "ExternalLogin"},
    {"loginx is login", "LOGINX@anna@pw", false, false, false, true, true, "READY\r\n", "ExternalLogin"},
    {"login small letters CR LF", "login@anna@pw\r\n", false, false, false, true, true, "READY\r\n", "ExternalLogin"},
    // QUIT: whole command, no reply.
    {"quit", "QUIT", true, true, false, false, true, "", "Close"},
    {"quit small letters CR LF", "quit\r\n", false, false, false, true, true, "", "Close"},
    {"quit with argument", "QUIT@now", true, true, false, false, true, "UNKNOWN\r\n", ""},
    // MEAS: prefix; pending login and database before the rights (no box).
    {"meas starts", "MEAS@0", true, true, false, false, true, "OK\r\n", "TestPrec 2 0, MeasurePage, ForceMeas"},
    {"measure is meas", "MEASURE@1@a", true, true, false, false, true, "OK\r\n",
     "TestPrec 2 0, MeasurePage, ForceMeas"},
    {"meas without instrument starts", "MEAS@0", true, false, false, false, true, "OK\r\n",
     "TestPrec 2 0, MeasurePage, ForceMeas"},
    {"meas during login", "MEAS@0", false, false, false, true, true, "ERROR\r\n", ""},
    {"meas without database", "MEAS@0", false, true, false, false, true, "ERROR\r\n", ""},
    {"meas refused rights", "MEAS@0", true, true, false, false, false, "ERROR\r\n", "TestPrec 2 0"},
    {"meas no number", "MEAS@abc", true, true, false, false, true, "ERROR\r\n", "TestPrec 2 0, MeasurePage"},
    {"meas no index", "MEAS", true, true, false, false, true, "ERROR\r\n", "TestPrec 2 0, MeasurePage"},
    {"meas empty index", "MEAS@@x", true, true, false, false, true, "ERROR\r\n", "TestPrec 2 0, MeasurePage"},
    {"meas index with blank", "MEAS@ 1", true, true, false, false, true, "ERROR\r\n", "TestPrec 2 0, MeasurePage"},
    {"meas hex index", "MEAS@0x1", true, true, false, false, true, "ERROR\r\n", "TestPrec 2 0, MeasurePage"},
    {"meas index overflow", "MEAS@99999999999", true, true, false, false, true, "ERROR\r\n",
     "TestPrec 2 0, MeasurePage"},
    {"meas no such method", "MEAS@99", true, true, false, false, true, "ERROR\r\n",
     "TestPrec 2 0, MeasurePage, ForceMeas"},
    {"meas negative index", "MEAS@-1", true, true, false, false, true, "ERROR\r\n",
     "TestPrec 2 0, MeasurePage, ForceMeas"},
    {"meas plus sign", "MEAS@+2", true, true, false, false, true, "OK\r\n", "TestPrec 2 0, MeasurePage, ForceMeas"},
    // STOP: prefix, always READY.
    {"stop", "STOP", true, true, true, false, true, "READY\r\n", "ResultsPage"},
    {"stopnow", "stopnow@x", true, true, false, false, true, "READY\r\n", "ResultsPage"},
    {"stop logged out", "STOP", false, false, false, true, true, "READY\r\n", "ResultsPage"},
    // The rest.
    {"unknown", "FOO", true, true, false, false, true, "UNKNOWN\r\n", ""},
    {"empty", "", true, true, false, false, true, "UNKNOWN\r\n", ""},
    {"only CR LF", "\r\n", true, true, false, false, true, "UNKNOWN\r\n", ""},
    {"separator only", "@", true, true, false, false, true, "UNKNOWN\r\n", ""},
};

TEST(TcpCommands, CommandTable)
{
    apptest::ScratchDir state; // refused MEAS commands write events-log lines
    apptest::EnvVar xdg("XDG_STATE_HOME", state.path());
    for (const CmdCase &c : kCases) {
        TRecordingTarget t;
        t.Database = c.db;
        t.Device = c.device;
        t.Measuring = c.measuring;
        t.LoginPending = c.pending;
        t.Rights = c.rights;
        // ProcessCmd returns the reply with its CR LF; an empty reply means nothing is sent.
        EXPECT_EQ(ProcessCmd(wxString::FromUTF8(c.command), t), c.reply) << c.name;
        EXPECT_EQ(Joined(t.Calls), c.calls) << c.name;
        // Only what the table answers "UNKNOWN" is traced by its length.
        const bool byLength = RxTraceLine(c.command, strlen(c.command)) == RxLengthLine(strlen(c.command));
        // Replies other than UNKNOWN come from recognised commands, whose trace shows their text
        // rather than a byte count.
        EXPECT_EQ(byLength, std::string(c.reply) == "UNKNOWN\r\n") << c.name;
    }
}

// A login dialog between two runs cannot take a LOGIN: "ERROR", and nothing
// is left behind for a later run.
TEST(TcpCommands, LoginThatCannotBeTakenIsAnsweredError)
{
    // A pending login whose dialog does not take it answers ERROR and stores no credentials. The
    // next LOGIN then succeeds as if the first had never come.
    TRecordingTarget t;
    t.LoginPending = true;
    t.LoginTaken = false;
    EXPECT_EQ(ProcessCmd("LOGIN@anna@pw", t), "ERROR\r\n");
    EXPECT_EQ(Joined(t.Calls), "ExternalLogin");
    EXPECT_TRUE(t.User.empty());
    t.LoginTaken = true;
    EXPECT_EQ(ProcessCmd("LOGIN@anna@pw", t), "READY\r\n");
    EXPECT_EQ(t.User, "anna");
}

TEST(TcpCommands, RefusedLoginLineNamesUserAndReasonOnly)
{
    // Only the user and the reason are passed. The user is quoted, and control characters become
    // \x1B or \n. Each byte of a non-ASCII character is written as \xNN, so "ü" shows as \xC3\xBC.
    EXPECT_EQ(LoginRefusedLine("anna", "Incorrect password!"), "Remote login refused: user \"anna\": Incorrect password!");
    EXPECT_EQ(LoginRefusedLine(wxString::FromUTF8("a\x1b[2J\n\"b\xC3\xBC"), "Could not reach server!"),
              "Remote login refused: user \"a\\x1B[2J\\n\"b\\xC3\\xBC\": Could not reach server!");
}

TEST(TcpCommands, LoginHandsOnArgumentsAsSent)
{
    TRecordingTarget t;
    t.LoginPending = true;
    // User and password are passed as sent: letter case and the inner blank stay, the third field
    // is ignored, and the trailing CR LF is removed.
    EXPECT_EQ(ProcessCmd(wxString::FromUTF8("LOGIN@Admin@Pa ss@extra\r\n"), t), "READY\r\n");
    EXPECT_EQ(t.User, "Admin"); // no alias mapping, case kept
    EXPECT_EQ(t.Password, "Pa ss");
    // UTF-8 letters in both fields come through unchanged.
    EXPECT_EQ(ProcessCmd(wxString::FromUTF8("LOGIN@\xC3\xBC"
                                            "ber@p\xC3\xA4ss"),
                         t),
              "READY\r\n");
    EXPECT_EQ(t.User, wxString::FromUTF8("\xC3\xBC"
                                         "ber"));
    EXPECT_EQ(t.Password, wxString::FromUTF8("p\xC3\xA4ss"));
}

// Entries are the fields after the index. One trailing empty field is dropped, but inner and
// earlier empty fields stay, and "-0" parses as 0. MethodCount 5 makes index 2 valid.
TEST(TcpCommands, MeasHandsOnIndexAndEntries)
{
    struct {
        const char *command;
        int index;
        std::vector<const char *> entries;
    } cases[] = {
        {"MEAS@0", 0, {}},
        {"MEAS@0@", 0, {}},
        {"meas@2@Steel 1@12.5", 2, {"Steel 1", "12.5"}},
        {"MEAS@1@@b@", 1, {"", "b"}},
        {"MEAS@1@a@@", 1, {"a", ""}},
        {"MEAS@-0@x", 0, {"x"}},
    };
    for (const auto &c : cases) {
        TRecordingTarget t;
        t.MethodCount = 5;
        EXPECT_EQ(ProcessCmd(c.command, t), "OK\r\n") << c.command;
        EXPECT_EQ(t.Index, c.index) << c.command;
        ASSERT_EQ(t.Entries.size(), c.entries.size()) << c.command;
        for (size_t i = 0; i < c.entries.size(); ++i)
            EXPECT_EQ(t.Entries[i], c.entries[i]) << c.command;
    }
}

// Every refused MEAS leaves one events-log line with the method, the fields
// as sent and the reason; a started one leaves none.
TEST(TcpCommands, RefusedMeasWritesOneEventsLine)
{
    apptest::ScratchDir state;
    apptest::EnvVar xdg("XDG_STATE_HOME", state.path());
    // The events log lives under XDG_STATE_HOME, in zolvex/events.log.
    const std::string log = state / "zolvex/events.log";
    // Each refusal names the index as sent, then the fields joined with "@" as received and
    // escaped (or "(none)"), then the reason. A pending login is reported before a missing
    // database. The method name appears in quotes only once ForceMeas has named it.
    struct {
        const char *command;
        bool pending, db, rights;
        const char *fieldRefusal;
        const char *line; // expected after the time stamp; "" for none
    } cases[] = {
        {"MEAS@0@SAMPLE:X", true, false, true, "", "MEAS refused: method 0, fields SAMPLE:X: a login is pending"},
        {"MEAS@0", false, false, true, "", "MEAS refused: method 0, fields (none): nobody is logged in"},
        {"MEAS@0", false, true, false, "", "MEAS refused: method 0, fields (none): the user may not measure"},
        {"MEAS@x1@A:1", false, true, true, "",
         "MEAS refused: method x1, fields A:1: the method index is not a whole number"},
        {"MEAS@7@SAMPLE:X", false, true, true, "",
         "MEAS refused: method 7, fields SAMPLE:X: no method at this position"},
        {"MEAS@0@SAMPLE:X\x1b[2J@WEIGHT:", false, true, true, "Field cannot be empty:Sample weight",
         "MEAS refused: method 0 \"Steel\", fields SAMPLE:X\\x1B[2J@WEIGHT:: Field cannot be empty:Sample weight"},
        {"MEAS@0@SAMPLE:X@WEIGHT:1.5", false, true, true, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        // Removing the log first lets each case see only its own lines.
        std::remove(log.c_str());
        TRecordingTarget t;
        t.LoginPending = c.pending;
        t.Database = c.db;
        t.Rights = c.rights;
        t.FieldRefusal = c.fieldRefusal;
        // A case with an expected line must be answered ERROR and leave exactly that line; one
        // without must start the run and leave no line.
        EXPECT_EQ(ProcessCmd(wxString::FromUTF8(c.command), t), *c.line ? "ERROR\r\n" : "OK\r\n");
        EXPECT_EQ(EventTexts(log), *c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    }

    // The login stands but its attachment is lost: before the method list,
    // or while the list's read waited (given up at the watch's verdict or
    // the call's limit). Nothing is started.
    for (bool whileListing : {false, true}) {
        SCOPED_TRACE(whileListing);
        std::remove(log.c_str());
        TRecordingTarget t;
        t.LoggedIn = true;
        // Without whileListing the database is gone before the command, so it is refused at once
        // with no calls. With it, the database is lost inside ShowMeasurePage and ForceMeas never
        // runs. Either way the reason given is the database, not the login.
        t.Database = whileListing;
        t.LoseOnShow = whileListing;
        EXPECT_EQ(ProcessCmd("MEAS@0@SAMPLE:X", t), "ERROR\r\n");
        EXPECT_EQ(Joined(t.Calls), whileListing ? "TestPrec 2 0, MeasurePage" : "");
        EXPECT_EQ(EventTexts(log),
                  std::vector<std::string>{"MEAS refused: method 0, fields SAMPLE:X: the database did not answer"});
    }
}

// While a page asks the operator about its run, a MEAS is refused before
// anything is asked, switched or started; a page the operator kept refuses
// it after the switch, a lost database first. Each refusal has its line.
TEST(TcpCommands, MeasUnderAQuestionOrAKeptPageStartsNothing)
{
    apptest::ScratchDir state;
    apptest::EnvVar xdg("XDG_STATE_HOME", state.path());
    const std::string log = state / "zolvex/events.log";
    const char *const asked = "the operator is answering a question about the last run";
    const char *const kept = "the operator kept the calibration";
    struct {
        const char *name;
        const char *asked, *kept;
        bool pending, rights, loseOnShow;
        const char *calls, *reason;
    } cases[] = {
        {"question open", asked, "", false, true, false, "", asked},
        {"question open, no rights: no rights box", asked, "", false, false, false, "", asked},
        {"question open during a login", asked, "", true, true, false, "", "a login is pending"},
        {"page kept", "", kept, false, true, false, "TestPrec 2 0, MeasurePage", kept},
        {"page kept, database lost meanwhile", "", kept, false, true, true, "TestPrec 2 0, MeasurePage",
         "the database did not answer"},
    };
    // An open question refuses before TestPrec, so there is no rights box and no call at all,
    // though a pending login still wins as the reason. A kept page is refused after TestPrec and
    // the switch, and a database lost during the switch is reported instead of the kept page.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(log.c_str());
        TRecordingTarget t;
        t.Asked = c.asked;
        t.Kept = c.kept;
        t.LoginPending = c.pending;
        t.Rights = c.rights;
        t.LoggedIn = true;
        t.LoseOnShow = c.loseOnShow;
        EXPECT_EQ(ProcessCmd("MEAS@0@SAMPLE:REM-1", t), "ERROR\r\n");
        EXPECT_EQ(Joined(t.Calls), c.calls);
        EXPECT_EQ(EventTexts(log),
                  std::vector<std::string>{std::string("MEAS refused: method 0, fields SAMPLE:REM-1: ") + c.reason});
    }
    // STATUS keeps its replies while the operator is asked.
    TRecordingTarget t;
    t.Asked = asked;
    // STATUS ignores the open question.
    EXPECT_EQ(ProcessCmd("STATUS", t), "READY\r\n");

    // The reason of a switch that did not happen: an activity still going
    // was kept; one that ended, or none, names no page.
    struct {
        // MeasurePageRefusal takes the activity number before and after the attempted switch. The
        // same non-zero number on both sides names the kept activity: 1 gain setup, 2 calibration,
        // 3 measurement. A change, such as 2 to 0, or 0 both times, gives the general reason.
        int before, after;
        const char *reason;
    } pages[] = {
        {1, 1, "the operator kept the gain setup"},
        {2, 2, "the operator kept the calibration"},
        {3, 3, "the operator kept the measurement"},
        {2, 0, "the measurement page could not be shown"},
        {0, 0, "the measurement page could not be shown"},
    };
    for (const auto &p : pages)
        EXPECT_STREQ(MeasurePageRefusal(p.before, p.after), p.reason) << p.before << " " << p.after;
}

// SplitCommand splits at "@" and drops one trailing empty field: "A@" gives 1 part and "A@@" gives
// 2. A leading empty field stays, so "@B" gives 2.
TEST(TcpCommands, SplitAndIndex)
{
    EXPECT_EQ(SplitCommand("A").size(), 1u);
    EXPECT_EQ(SplitCommand("A@").size(), 1u);
    EXPECT_EQ(SplitCommand("A@@").size(), 2u);
    EXPECT_EQ(SplitCommand("@B").size(), 2u);
    EXPECT_EQ(SplitCommand("A@@B").size(), 3u);

    // ParseMethodIndex takes an optional sign and ASCII decimal digits over the whole int range,
    // -2147483648 to 2147483647. Blanks, a bare sign, a fraction, an exponent, a doubled sign,
    // 2147483648 and non-ASCII digits fail.
    struct {
        const char *text;
        bool ok;
        int value;
    } cases[] = {
        {"0", true, 0},
        {"17", true, 17},
        {"-3", true, -3},
        {"+4", true, 4},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"+", false, 0},
        {"1 ", false, 0},
        {" 1", false, 0},
        {"1.0", false, 0},
        {"1e2", false, 0},
        {"--1", false, 0},
        {"\xD9\xA3", false, 0}, // an Arabic-Indic digit is no decimal digit here
    };
    for (const auto &c : cases) {
        // The value is checked only on success, so 12345 shows whether a successful parse wrote
        // it.
        int v = 12345;
        EXPECT_EQ(ParseMethodIndex(wxString::FromUTF8(c.text), &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(TcpCommands, CommandFromBytes)
{
    // Decodes UTF-8 up to the first NUL or the given length, whichever comes first. A cut,
    // malformed or overlong sequence, a surrogate, or a value above U+10FFFF empties the whole
    // command, and so does a null pointer.
    EXPECT_EQ(CommandFromBytes("STATUS\r\n", 8), "STATUS\r\n");
    const char withZero[] = "STOP\0garbage";
    EXPECT_EQ(CommandFromBytes(withZero, sizeof withZero - 1), "STOP");
    EXPECT_EQ(CommandFromBytes("LOGIN@\xC3\xBC@x", 10), wxString::FromUTF8("LOGIN@\xC3\xBC@x"));
    EXPECT_EQ(CommandFromBytes("STATUS\xC3", 7), ""); // cut sequence
    EXPECT_EQ(CommandFromBytes("\xFF\xFE", 2), "");
    // Sequences the toolkit decodes but could never encode again.
    EXPECT_EQ(CommandFromBytes("FORCEMEAS@1@\xF4\x90\x80\x80", 16), ""); // beyond U+10FFFF
    EXPECT_EQ(CommandFromBytes("FORCEMEAS@1@\xED\xA0\x80", 15), "");     // a surrogate
    EXPECT_EQ(CommandFromBytes("FORCEMEAS@1@\xC0\xAF", 14), "");          // overlong
    EXPECT_EQ(CommandFromBytes(nullptr, 5), "");
    std::string longer(2000, 'A');
    // 2000 bytes are cut to kMaxCommandBytes characters.
    EXPECT_EQ(CommandFromBytes(longer.data(), longer.size()).length(), kMaxCommandBytes);

    // Invalid UTF-8 gives an empty command, which is unknown.
    TRecordingTarget t;
    // The broken QUIT becomes empty, is answered UNKNOWN and closes nothing.
    EXPECT_EQ(ProcessCmd(CommandFromBytes("QUIT\xC0", 5), t), "UNKNOWN\r\n");
    EXPECT_TRUE(t.Calls.empty());
}

// Received text is shown after "RX  --- " only when it is a command the table recognises. CR, LF
// and control characters are escaped and backslashes doubled; anything else shows as its byte
// count. A LOGIN prefix at the start keeps the user and replaces everything from the password
// field on with "***", even an empty password. Without that field nothing is hidden.
TEST(TcpCommands, TraceLinesNeverCarryThePassword)
{
    struct {
        const char *received;
        const char *line;
    } cases[] = {
        {"LOGIN@SYSDBA@masterkey\r\n", "RX  --- LOGIN@SYSDBA@***\n"},
        {"login@anna@s3cret@more", "RX  --- login@anna@***\n"},
        {"LOGINX@anna@s3cret", "RX  --- LOGINX@anna@***\n"},
        {" LOGIN@anna@s3cret", "RX  --- <18 bytes>\n"},
        {"LOGIN@anna@", "RX  --- LOGIN@anna@***\n"},
        {"LOGIN@anna", "RX  --- LOGIN@anna\n"},
        {"xx@LogIn@anna@s3cret", "RX  --- <20 bytes>\n"},
        {"STATUS\r\n", "RX  --- STATUS\\r\\n\n"},
        {"status", "RX  --- status\n"},
        {"MEAS@0@a\x1b[2J", "RX  --- MEAS@0@a\\x1B[2J\n"},
        {"Meas@0@a\\b", "RX  --- Meas@0@a\\\\b\n"},
        {"QUIT", "RX  --- QUIT\n"},
        {"stop now", "RX  --- stop now\n"},
        {"a\\b", "RX  --- <3 bytes>\n"},
        {"masterkey", "RX  --- <9 bytes>\n"},
        {"STAT", "RX  --- <4 bytes>\n"},
        {"", "RX  --- <0 bytes>\n"},
        // A keyword in front makes no command: answered "UNKNOWN", never shown.
        {"STATUSmarkC3", "RX  --- <12 bytes>\n"},
        {"QUIT@Secret1", "RX  --- <12 bytes>\n"},
        {"status@x", "RX  --- <8 bytes>\n"},
        {"LOGIN\xC0@a@b", "RX  --- <10 bytes>\n"}, // not UTF-8: an empty command
        {"MEASURE@1", "RX  --- MEASURE@1\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RxTraceLine(c.received, strlen(c.received)), c.line) << c.received;
    // Replies are escaped the same way, and an empty reply still gives a line.
    EXPECT_EQ(TxTraceLine("READY\r\n"), "TX  --- READY\\r\\n\n");
    EXPECT_EQ(TxTraceLine(""), "TX  --- \n");

    // Bytes after a NUL are ignored, so the second LOGIN is not shown. A leading NUL leaves no
    // command, and the byte count covers all 7 bytes.
    const char zero[] = "LOGIN@u@pw\0LOGIN";
    EXPECT_EQ(RxTraceLine(zero, sizeof zero - 1), "RX  --- LOGIN@u@***\n");
    const char leadingZero[] = "\0STATUS";
    EXPECT_EQ(RxTraceLine(leadingZero, sizeof leadingZero - 1), "RX  --- <7 bytes>\n");
    // A password split by the 1023-byte limit still stays hidden.
    std::string big = "LOGIN@u@" + std::string(2000, 'p');
    EXPECT_EQ(RxTraceLine(big.data(), big.size()), "RX  --- LOGIN@u@***\n");
}

TEST(TcpCommands, StreamRefusesTooLongReadsAndDropsTheirRest)
{
    // 14 prefix bytes plus 1009 make exactly kMaxCommandBytes, a size Take refuses.
    const std::string meas1023 = "MEAS@0@SAMPLE:" + std::string(kMaxCommandBytes - 14, 'x');
    // Trimmed of its blanks this would be a valid STATUS, yet its length alone refuses it.
    const std::string status1023 = "STATUS" + std::string(kMaxCommandBytes - 6, ' ');
    const std::string tail(kMaxCommandBytes, 'y');
    struct Read {
        std::string bytes;
        int atMs;
        TReadKind kind;
        std::string trace; // empty: the read's text; kNoTrace: none
    };
    // Marks a read whose trace Take must leave empty.
    const std::string kNoTrace = "-";
    struct {
        const char *name;
        std::vector<Read> reads;
    } cases[] = {
        {"commands that fit stay one per read",
         {{"STATUS", 0, TReadKind::Command, ""},
          {"STATUS", 1, TReadKind::Command, ""},
          {meas1023.substr(0, kMaxCommandBytes - 1), 2, TReadKind::Command, ""},
          {"STOP", 3, TReadKind::Command, ""}}},
        {"a full read is refused, what follows without a pause is dropped",
         {{meas1023, 0, TReadKind::TooLong, ""},
          {tail, 5, TReadKind::Dropped, "RX  --- <1023 bytes>\n"},
          {"xyz", 150, TReadKind::Dropped, "RX  --- <3 bytes>\n"},
          {"STATUS", 349, TReadKind::Dropped, "RX  --- <6 bytes>\n"},
          {"STATUS", 549, TReadKind::Command, ""},
          {"STATUS", 550, TReadKind::Command, ""}}},
        {"a valid command of exactly 1023 bytes is refused too",
         {{status1023, 0, TReadKind::TooLong, ""}, {"STATUS", 200, TReadKind::Command, ""}}},
        {"a read past the buffer is refused", {{meas1023 + "zz", 0, TReadKind::TooLong, ""}}},
        {"a full read after the pause is refused anew",
         {{meas1023, 0, TReadKind::TooLong, ""},
          {meas1023, 300, TReadKind::TooLong, ""},
          {"@WEIGHT:1.5", 310, TReadKind::Dropped, "RX  --- <11 bytes>\n"}}},
        {"the read within 2 s after a LOGIN without its password is the password's rest",
         {{"LOGIN@anna", 0, TReadKind::Command, ""},
          {"@STATUSpw", 1, TReadKind::PasswordRest, kNoTrace},
          {"STATUS", 2, TReadKind::Command, ""},
          {"login@anna@\r\n", 3, TReadKind::Command, "RX  --- login@anna@***\n"},
          {"meas@Secret1", 1999, TReadKind::PasswordRest, kNoTrace},
          {"LOGIN", 2100, TReadKind::Command, ""},
          {"LOGIN@anna@pw", 2101, TReadKind::PasswordRest, kNoTrace},
          {"STATUS", 2102, TReadKind::Command, ""},
          {"LOGIN@anna@", 3000, TReadKind::Command, "RX  --- LOGIN@anna@***\n"},
          {"STATUS", 5000, TReadKind::Command, ""}}},
        {"a password's rest that fills the buffer drops what follows it",
         {{"LOGIN@anna@", 0, TReadKind::Command, "RX  --- LOGIN@anna@***\n"},
          {tail, 5, TReadKind::PasswordRest, kNoTrace},
          {"STOP", 10, TReadKind::Dropped, "RX  --- <4 bytes>\n"},
          {"STATUS", 300, TReadKind::Command, ""}}},
        {"the rest of a too long LOGIN is dropped, then the next read is its password's rest",
         {{"LOGIN@" + tail, 0, TReadKind::TooLong, ""},
          {"@pw", 10, TReadKind::Dropped, "RX  --- <3 bytes>\n"},
          {"STATUS", 400, TReadKind::PasswordRest, kNoTrace},
          {"STATUS", 401, TReadKind::Command, ""}}},
    };
    // A read counts as the rest of a refused one when it comes less than 200 ms after the previous
    // read: 150 to 349 is 199 ms and is dropped, while 349 to 549 is 200 ms and is taken. A LOGIN
    // without a password makes the next read within 2000 ms its password's rest, which gets no
    // trace. A too-long LOGIN opens that window once its dropped rest has passed.
    const TCommandStream::Clock::time_point start{};
    for (const auto &c : cases) {
        TCommandStream stream;
        for (size_t i = 0; i < c.reads.size(); ++i) {
            const Read &r = c.reads[i];
            std::string trace;
            // Take classifies each read by its bytes and arrival time, and writes the trace line
            // to show, if any.
            TReadKind kind =
                stream.Take(r.bytes.data(), r.bytes.size(), start + std::chrono::milliseconds(r.atMs), &trace);
            EXPECT_EQ(int(kind), int(r.kind)) << c.name << ", read " << i;
            // An empty expected trace means the read's own RxTraceLine; kNoTrace means Take wrote
            // nothing.
            EXPECT_EQ(trace, r.trace.empty()     ? RxTraceLine(r.bytes.data(), r.bytes.size())
                             : r.trace == kNoTrace ? std::string()
                                                   : r.trace)
                << c.name << ", read " << i;
        }
    }
    EXPECT_EQ(TooLongReply(), "ERROR\r\n");

    // A read is bare when it starts with LOGIN and has no password, an empty one, or only blanks
    // and CR LF. LOGINX with a password, other commands, a leading blank and LOGIN inside a field
    // are not bare.
    struct {
        const char *read;
        bool bare;
    } logins[] = {{"LOGIN", true},        {"LOGIN@anna", true},   {"LOGIN@anna@", true},  {"login@anna@ \r\n", true},
                  {"LOGIN@@", true},      {"LOGIN@anna@pw", false}, {"LOGINX@a@p", false}, {"STATUS", false},
                  {" LOGIN@anna", false}, {"MEAS@0@LOGIN", false}};
    for (const auto &l : logins)
        EXPECT_EQ(IsLoginWithoutPassword(l.read, strlen(l.read)), l.bare) << l.read;
}

// After a LOGIN answered "ERROR" or refused by the server, the next read
// within 2 s is the rest of its password; any other reply opens nothing.
TEST(TcpCommands, StreamTakesTheReadAfterAFailedLoginAsItsPasswordsRest)
{
    using ms = std::chrono::milliseconds;
    const TCommandStream::Clock::time_point t0{};
    // The trace is discarded; only the kind of read matters here.
    auto take = [](TCommandStream &s, const std::string &read, TCommandStream::Clock::time_point at) {
        std::string trace;
        return s.Take(read.data(), read.size(), at, &trace);
    };
    struct {
        const char *name;
        const char *login;
        const char *reply; // nullptr: READY, then refused by the server at 1500 ms
        int nextAtMs;
        TReadKind next;
    } cases[] = {
        {"answered ERROR", "LOGIN@anna@pw", "ERROR\r\n", 1999, TReadKind::PasswordRest},
        {"answered ERROR, next after 2 s", "LOGIN@anna@pw", "ERROR\r\n", 2000, TReadKind::Command},
        {"logged in", "LOGIN@anna@pw", "READY\r\n", 1, TReadKind::Command},
        {"refused by the server", "LOGIN@anna@x", nullptr, 3499, TReadKind::PasswordRest},
        {"refused by the server, next after 2 s", "LOGIN@anna@x", nullptr, 3500, TReadKind::Command},
        {"another command answered ERROR", "MEAS@x", "ERROR\r\n", 1, TReadKind::Command},
    };
    // The 2 s window opens at the ERROR reply (t0) or at the server's refusal (1500 ms): 1999 and
    // 3499 still fall inside it, while 2000 and 3500 do not. A READY reply, or ERROR to a command
    // other than LOGIN, opens nothing.
    for (const auto &c : cases) {
        TCommandStream s;
        EXPECT_EQ(take(s, c.login, t0), TReadKind::Command) << c.name;
        s.Replied(c.reply ? c.reply : "READY\r\n", t0);
        if (!c.reply)
            s.LoginRefused(t0 + ms(1500));
        std::string trace = "x";
        const std::string next = "STOPpw";
        EXPECT_EQ(s.Take(next.data(), next.size(), t0 + ms(c.nextAtMs), &trace), c.next) << c.name;
        // Only a password's rest leaves the trace empty; the preset "x" shows whether Take wrote
        // to it.
        EXPECT_EQ(trace.empty(), c.next == TReadKind::PasswordRest) << c.name;
        // One read only: the one after it is a command again.
        EXPECT_EQ(take(s, "STATUS", t0 + ms(c.nextAtMs + 1)), TReadKind::Command) << c.name;
    }
    EXPECT_EQ(PasswordRestReply(), "ERROR\r\n");
}

// A reply goes out only while its connection's number is live: the socket
// of a connection lost during a command may be freed and its address given
// to the next connection.
TEST(TcpCommands, ClientTableNumbersEachConnection)
{
    // The addresses of these ints serve as connection keys.
    int first = 0, second = 0;
    TClientTable table;
    // Accept gives each connection a non-zero number; 0 names no connection.
    const uint64_t a = table.Accept(&first);
    EXPECT_NE(a, 0u);
    EXPECT_EQ(table.NumberOf(&first), a);
    ASSERT_NE(table.Live(&first, a), nullptr);
    // This refused login on a's stream must not carry over to b.
    table.Live(&first, a)->LoginRefused(TCommandStream::Clock::now());

    // Connection a runs a command whose box is up; its peer leaves, and a new
    // connection gets the same address.
    table.Lost(&first);
    // After Lost, the old number no longer reaches the key, even once the same address is accepted
    // again under a new number.
    EXPECT_EQ(table.Live(&first, a), nullptr);
    const uint64_t b = table.Accept(&first);
    EXPECT_NE(b, a);
    EXPECT_EQ(table.Live(&first, a), nullptr) << "a's reply must not reach b";
    EXPECT_EQ(table.ByNumber(a), nullptr);
    ASSERT_NE(table.Live(&first, b), nullptr);
    EXPECT_EQ(table.ByNumber(b), table.Live(&first, b));
    // b starts with a stream of its own.
    std::string trace;
    // A fresh stream answers Command, not PasswordRest, so b did not inherit a's refused login.
    EXPECT_EQ(table.Live(&first, b)->Take("STATUS", 6, TCommandStream::Clock::now(), &trace), TReadKind::Command);

    const uint64_t c = table.Accept(&second);
    EXPECT_NE(c, b);
    // Size counts live connections only; the lost a is not among them.
    EXPECT_EQ(table.Size(), 2u);
    EXPECT_EQ(table.NumberOf(&second), c);
    EXPECT_EQ(table.Live(&second, b), nullptr);
    int unknown = 0;
    EXPECT_EQ(table.NumberOf(&unknown), 0u);
    EXPECT_EQ(table.Live(&unknown, 0), nullptr);
    EXPECT_EQ(table.ByNumber(0), nullptr);
    table.Lost(&first);
    table.Lost(&second);
    EXPECT_EQ(table.Size(), 0u);
    EXPECT_TRUE(table.Keys().empty());
}

// Connections that the program has not accepted yet wait in the listening
// socket's queue; past the queue a connect stalls for seconds.
TEST(TcpCommands, WidenedBacklogHoldsABurstOfConnects)
{
    int port = 0;
    int server = testkit::ListenOnLoopback(1, &port); // a small backlog, as the toolkit's
    ASSERT_GE(server, 0);
    // WidenListenBacklog enlarges the queue of a socket that is already listening; for an invalid
    // descriptor it returns false.
    ASSERT_TRUE(WidenListenBacklog(server));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    // 64 non-blocking connects far exceed the backlog of 1 the socket was opened with.
    const int kPeers = 64;
    std::vector<pollfd> peers;
    for (int i = 0; i < kPeers; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        int rc = ::connect(fd, (sockaddr *)&a, sizeof a);
        ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << strerror(errno);
        peers.push_back(pollfd{fd, POLLOUT, 0});
    }
    // Every handshake completes without an accept; a dropped one would be
    // retried only after a second, then three, then seven.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    size_t connected = 0;
    while (connected < peers.size() && std::chrono::steady_clock::now() < deadline) {
        connected = 0;
        for (pollfd &p : peers) {
            p.revents = 0;
            ::poll(&p, 1, 0);
            int err = -1;
            socklen_t n = sizeof err;
            // A socket counts as connected once it is writable with no pending error; the count
            // starts again each round.
            if ((p.revents & POLLOUT) && ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &n) == 0 && err == 0)
                ++connected;
        }
        if (connected < peers.size())
            ::poll(nullptr, 0, 10); // the poll interval
    }
    EXPECT_EQ(connected, peers.size());
    for (pollfd &p : peers)
        ::close(p.fd);
    ::close(server);
    EXPECT_FALSE(WidenListenBacklog(-1));
}

TEST(TcpCommands, ListenSetting)
{
    TListenSetting s;
    wxString error;
    ASSERT_TRUE(ResolveListenSetting("", nullptr, &s, &error));
    EXPECT_EQ(s.Address, "127.0.0.1");
    EXPECT_EQ(s.Port, 2010);

    ASSERT_TRUE(ResolveListenSetting("0.0.0.0", "", &s, &error));
    EXPECT_EQ(s.Address, "0.0.0.0");
    EXPECT_EQ(s.Port, 2010);

    ASSERT_TRUE(ResolveListenSetting("192.168.1.20", "0", &s, &error));
    EXPECT_EQ(s.Address, "192.168.1.20");
    EXPECT_EQ(s.Port, 0);

    ASSERT_TRUE(ResolveListenSetting("", "65535", &s, &error));
    EXPECT_EQ(s.Port, 65535);

    // Only four plain dotted decimal parts from 0 to 255 pass; names, IPv6, a port suffix, blanks
    // and a four-digit part fail. The error quotes the address, and Address keeps its previous
    // value.
    const char *badAddresses[] = {"localhost",  "256.1.1.1",  "1.2.3", "1.2.3.4.5",  "1..2.3",
                                  " 127.0.0.1", "127.0.0.1 ", "::1",   "1.2.3.4:80", "0001.2.3.4"};
    for (const char *a : badAddresses) {
        error.clear();
        s.Address = "unchanged";
        EXPECT_FALSE(ResolveListenSetting(a, nullptr, &s, &error)) << a;
        EXPECT_TRUE(error.Contains(a)) << a;
        EXPECT_EQ(s.Address, "unchanged");
    }
    // A sign, a blank, a non-number or a value past 65535 fails, and the error names
    // kListenPortEnv.
    const char *badPorts[] = {"65536", "-1", "+5", "abc", "80 ", "99999999999"};
    for (const char *p : badPorts) {
        error.clear();
        EXPECT_FALSE(ResolveListenSetting("", p, &s, &error)) << p;
        EXPECT_TRUE(error.Contains(kListenPortEnv)) << p;
    }
    EXPECT_EQ(ListenPortLine(40123), "Remote control port: 40123\n");
    TListenSetting at;
    at.Port = 2010;
    EXPECT_EQ(ListenFailedLine(at), "Could not listen at the specified port ! 127.0.0.1:2010: trying again every 10 s");
    EXPECT_EQ(ListeningAgainLine(at), "Remote control listens at 127.0.0.1:2010");
}

} // namespace
