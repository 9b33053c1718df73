// The remote-control command table against a recording window stand-in.
#include "app/rights.h"
#include "app/tcp_commands.h"

#include "app_test_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The window as the commands see it; records every effect.
class TRecordingTarget : public TCmdTarget {
public:
    // The answers the query methods give; the defaults describe a logged-in, ready window with the
    // rights to measure.
    bool Database = true;
    bool Device = true;
    bool Measuring = false;
    bool LoginPending = false;
    bool Rights = true;
    // Indexes 0..MethodCount-1 are accepted by ForceMeas; with 3, "MEAS@99" and "MEAS@-1" are
    // refused while "MEAS@+2" starts.
    int MethodCount = 3;

    // Every effect in call order, joined by Joined and compared with CmdCase::calls.
    std::vector<std::string> Calls;
    // Starts at a value no case expects, so a MEAS that never reached ForceMeas fails the index
    // check.
    int Index = -100;
    wxArrayString Entries;
    wxString User, Password;

    bool IsDatabaseConnected() override { return Database; }
    bool IsDeviceConnected() override { return Device; }
    bool IsMeasuring() override { return Measuring; }
    bool IsLoginPending() override { return LoginPending; }
    // Every MEAS case expects "TestPrec 2 0": level 2 with no instrument required, so a missing
    // device does not stop a remote start.
    bool TestPrec(int level, int needDevice) override
    {
        Calls.push_back("TestPrec " + std::to_string(level) + " " + std::to_string(needDevice));
        return Rights;
    }
    void ShowMeasurePage() override { Calls.push_back("MeasurePage"); }
    void ShowResultsPage() override { Calls.push_back("ResultsPage"); }
    // Returns -1 with a refusal for an index outside 0..MethodCount-1, -2 with FieldRefusal after
    // naming the method when a field refusal is set, and 0 otherwise; the cases expect ERROR for
    // both negative results.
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
    // Empty means the entries pass; a text makes ForceMeas refuse with it after the method name is
    // set, so the log line can quote the name.
    wxString FieldRefusal; // a value that fails the form's checks
    void ExternalLogin(const wxString &user, const wxString &password) override
    {
        Calls.push_back("ExternalLogin");
        User = user;
        Password = password;
    }
    void CloseWithoutQuestion() override { Calls.push_back("Close"); }
};

// Puts ", " only between items, so an empty list gives "", the value of the cases with no effect.
std::string Joined(const std::vector<std::string> &calls)
{
    std::string s;
    for (const std::string &c : calls)
        s += (s.empty() ? "" : ", ") + c;
    return s;
}

// command is the raw text handed to ProcessCmd; db, device, measuring, pending and rights set the
// target's answers; reply is the exact text returned, CR LF included.
struct CmdCase {
    const char *name;
    const char *command;
    // state
    bool db, device, measuring, pending, rights;
    const char *reply;
    const char *calls; // what happened to the window, in order
};

// STATUS and QUIT must be the whole command after trailing white space is cut, so a leading blank
// or an argument gives UNKNOWN; LOGIN, MEAS and STOP match as prefixes in any case, so LOGINX,
// MEASURE and stopnow count. STATUS reports in the order not logged in, no device, measuring,
// ready. MEAS answers ERROR for a pending login or no database before asking TestPrec, and shows
// the measure page before the index is read, so a bad index leaves "TestPrec 2 0, MeasurePage".
// STOP always answers READY.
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
    // The events log is placed under XDG_STATE_HOME, as the later test reads it from
    // state/zolvex/events.log, so pointing the variable at the scratch directory keeps the
    // refusals out of the real state directory.
    apptest::EnvVar xdg("XDG_STATE_HOME", state.path());
    for (const CmdCase &c : kCases) {
        // A fresh target for each case so Calls holds only this command's effects.
        TRecordingTarget t;
        t.Database = c.db;
        t.Device = c.device;
        t.Measuring = c.measuring;
        t.LoginPending = c.pending;
        t.Rights = c.rights;
        EXPECT_EQ(ProcessCmd(wxString::FromUTF8(c.command), t), c.reply) << c.name;
        EXPECT_EQ(Joined(t.Calls), c.calls) << c.name;
    }
}

TEST(TcpCommands, LoginHandsOnArgumentsAsSent)
{
    TRecordingTarget t;
    t.LoginPending = true;
    // The password keeps its blank, fields after the password are dropped, and the closing CR LF
    // is removed before splitting.
    EXPECT_EQ(ProcessCmd(wxString::FromUTF8("LOGIN@Admin@Pa ss@extra\r\n"), t), "READY\r\n");
    // The user goes to ExternalLogin as sent; alias mapping is not applied on this path.
    EXPECT_EQ(t.User, "Admin"); // no alias mapping, case kept
    EXPECT_EQ(t.Password, "Pa ss");
    // Non-ASCII UTF-8 in user and password arrives as the same text once decoded on both sides.
    EXPECT_EQ(ProcessCmd(wxString::FromUTF8("LOGIN@\xC3\xBC"
                                            "ber@p\xC3\xA4ss"),
                         t),
              "READY\r\n");
    EXPECT_EQ(t.User, wxString::FromUTF8("\xC3\xBC"
                                         "ber"));
    EXPECT_EQ(t.Password, wxString::FromUTF8("p\xC3\xA4ss"));
}

TEST(TcpCommands, MeasHandsOnIndexAndEntries)
{
    // A single trailing separator after the index or after the last entry is dropped, so "MEAS@0@"
    // has no entries while "MEAS@1@a@@" keeps one empty entry; empty entries inside the list are
    // kept, and "-0" reads as 0.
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
        // Five methods so that index 2 lies in range.
        t.MethodCount = 5;
        EXPECT_EQ(ProcessCmd(c.command, t), "OK\r\n") << c.command;
        EXPECT_EQ(t.Index, c.index) << c.command;
        // ASSERT rather than EXPECT so the loop below never indexes past Entries.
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
    // The log path the refusals are expected under, derived from the redirected state directory.
    const std::string log = state / "zolvex/events.log";
    struct {
        const char *command;
        bool pending, db, rights;
        const char *fieldRefusal;
        // The reasons follow the order of the checks: pending login, then database, then rights,
        // then the index text, then ForceMeas; the quoted method name appears only once ForceMeas
        // has named it, "(none)" stands for no fields, the fields are joined back with @ as sent,
        // and an escape byte is written as \x1B.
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
        // Each case starts without a log so its line count belongs to this command alone.
        std::remove(log.c_str());
        TRecordingTarget t;
        t.LoginPending = c.pending;
        t.Database = c.db;
        t.Rights = c.rights;
        t.FieldRefusal = c.fieldRefusal;
        // An empty expected line means the command must start and answer OK.
        EXPECT_EQ(ProcessCmd(wxString::FromUTF8(c.command), t), *c.line ? "ERROR\r\n" : "OK\r\n");
        std::ifstream in(log);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        if (!*c.line) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        // "YYYY-MM-DD HH:MM:SS " comes first.
        ASSERT_GT(lines[0].size(), 20u);
        EXPECT_EQ(lines[0].substr(20), c.line);
    }
}

TEST(TcpCommands, SplitAndIndex)
{
    // One trailing separator is dropped but no more: "A@" gives one part, "A@@" gives A and an
    // empty part, and a leading separator gives an empty first part.
    EXPECT_EQ(SplitCommand("A").size(), 1u);
    EXPECT_EQ(SplitCommand("A@").size(), 1u);
    EXPECT_EQ(SplitCommand("A@@").size(), 2u);
    EXPECT_EQ(SplitCommand("@B").size(), 2u);
    EXPECT_EQ(SplitCommand("A@@B").size(), 3u);

    // ParseMethodIndex takes the whole text as a decimal 32-bit int with at most one sign; blanks,
    // a fraction, an exponent, a doubled sign or a value past INT_MAX fail, and the out value is
    // checked only on success.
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
        int v = 12345;
        EXPECT_EQ(ParseMethodIndex(wxString::FromUTF8(c.text), &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(TcpCommands, CommandFromBytes)
{
    // CommandFromBytes decodes the given length as UTF-8, stops at the first zero byte and gives
    // an empty string for a null pointer or any invalid or cut sequence.
    EXPECT_EQ(CommandFromBytes("STATUS\r\n", 8), "STATUS\r\n");
    const char withZero[] = "STOP\0garbage";
    EXPECT_EQ(CommandFromBytes(withZero, sizeof withZero - 1), "STOP");
    EXPECT_EQ(CommandFromBytes("LOGIN@\xC3\xBC@x", 10), wxString::FromUTF8("LOGIN@\xC3\xBC@x"));
    EXPECT_EQ(CommandFromBytes("STATUS\xC3", 7), ""); // cut sequence
    EXPECT_EQ(CommandFromBytes("\xFF\xFE", 2), "");
    EXPECT_EQ(CommandFromBytes(nullptr, 5), "");
    std::string longer(2000, 'A');
    // All bytes are ASCII, so the length in characters equals the byte limit the text is cut to.
    EXPECT_EQ(CommandFromBytes(longer.data(), longer.size()).length(), kMaxCommandBytes);

    // Invalid UTF-8 gives an empty command, which is unknown.
    TRecordingTarget t;
    // The empty result of bad UTF-8 takes the unknown-command path and touches the window not at
    // all.
    EXPECT_EQ(ProcessCmd(CommandFromBytes("QUIT\xC0", 5), t), "UNKNOWN\r\n");
    EXPECT_TRUE(t.Calls.empty());
}

TEST(TcpCommands, TraceLinesNeverCarryThePassword)
{
    // The trace masks everything after the password separator when LOGIN, in any case, starts a
    // field anywhere in the text, the extra fields included; a LOGIN with no second separator is
    // shown whole. CR, LF, escape bytes and backslashes are written as escapes so each trace stays
    // on one line.
    struct {
        const char *received;
        const char *line;
    } cases[] = {
        {"LOGIN@SYSDBA@masterkey\r\n", "RX  --- LOGIN@SYSDBA@***\n"},
        {"login@anna@s3cret@more", "RX  --- login@anna@***\n"},
        {"LOGINX@anna@s3cret", "RX  --- LOGINX@anna@***\n"},
        {" LOGIN@anna@s3cret", "RX  ---  LOGIN@anna@***\n"},
        {"LOGIN@anna@", "RX  --- LOGIN@anna@***\n"},
        {"LOGIN@anna", "RX  --- LOGIN@anna\n"},
        {"xx@LogIn@anna@s3cret", "RX  --- xx@LogIn@anna@***\n"},
        {"STATUS\r\n", "RX  --- STATUS\\r\\n\n"},
        {"MEAS@0@a\x1b[2J", "RX  --- MEAS@0@a\\x1B[2J\n"},
        {"a\\b", "RX  --- a\\\\b\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RxTraceLine(c.received, strlen(c.received)), c.line) << c.received;
    EXPECT_EQ(TxTraceLine("READY\r\n"), "TX  --- READY\\r\\n\n");
    EXPECT_EQ(TxTraceLine(""), "TX  --- \n");

    const char zero[] = "LOGIN@u@pw\0LOGIN";
    // The zero byte ends the text, so the second LOGIN never appears.
    EXPECT_EQ(RxTraceLine(zero, sizeof zero - 1), "RX  --- LOGIN@u@***\n");
    // A password split by the 1023-byte limit still stays hidden.
    std::string big = "LOGIN@u@" + std::string(2000, 'p');
    EXPECT_EQ(RxTraceLine(big.data(), big.size()), "RX  --- LOGIN@u@***\n");
}

TEST(TcpCommands, ListenSetting)
{
    TListenSetting s;
    wxString error;
    // An empty address gives the loopback default and a null or empty port text gives 2010; port 0
    // is accepted as given.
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

    // Each address must be four decimal parts of 0..255 without blanks, extra leading zeros, a
    // name, IPv6 or a port suffix.
    const char *badAddresses[] = {"localhost",  "256.1.1.1",  "1.2.3", "1.2.3.4.5",  "1..2.3",
                                  " 127.0.0.1", "127.0.0.1 ", "::1",   "1.2.3.4:80", "0001.2.3.4"};
    for (const char *a : badAddresses) {
        error.clear();
        // A sentinel that shows a refused address leaves the output untouched.
        s.Address = "unchanged";
        EXPECT_FALSE(ResolveListenSetting(a, nullptr, &s, &error)) << a;
        EXPECT_TRUE(error.Contains(a)) << a;
        EXPECT_EQ(s.Address, "unchanged");
    }
    // A port must be plain decimal 0..65535 with no sign or blank; the error then names the
    // environment variable the port came from.
    const char *badPorts[] = {"65536", "-1", "+5", "abc", "80 ", "99999999999"};
    for (const char *p : badPorts) {
        error.clear();
        EXPECT_FALSE(ResolveListenSetting("", p, &s, &error)) << p;
        EXPECT_TRUE(error.Contains(kListenPortEnv)) << p;
    }
    EXPECT_EQ(ListenPortLine(40123), "Remote control port: 40123\n");
}

} // namespace
