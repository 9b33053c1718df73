/*
 * Tests the balance driver files and the weighing conversation built on them. ScalesLoad reads a
 * key=value driver into a TScales and logs why it refuses one; ScalesTest gives each test a fresh
 * temporary directory with the SCALES log in it. The tests cover required keys, how values and
 * escapes are read, malformed lines and text encodings, value ranges, and number parsing that
 * ignores the locale. They then check how replies are turned into events for a sink, how a
 * directory of drivers is listed, and full conversations with a simulated balance on a
 * pseudo-terminal. The last test maps each final event to the operator's message and to what the
 * weight field shows.
 */
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/debug.h>

#include "comm/comm.h"
#include "log/log.h"
#include "devices/scales.h"
#include "devices/scales_driver.h"
#include "devices/assert_recorder.h"
#include "devices/scales_fixture.h"
#include "devices/scales_outcome.h"
#include "sim/sim_balance.h"

using devtest::AssertRecorder;
using scales_test::EventSink;
using scales_test::read_file;
using scales_test::without;
using scales_test::write_file;

namespace {

const char *GOOD = "Name=Test balance\n"
                   "BaudRate=9600\nDataBits=8\nStopBits=1\nParity=0\nFlowCtrl=0\nTimeout=3000\n"
                   "DecimalPoint=.\nWeightCommand=S\\r\\n\nWeightResponse=S S +[-+0-9.]+\n"
                   "NumType=1\nRemoveNonNumbers=1\nMultiply=1\n";

// Each test gets its own directory and log file, so the log holds only that test's loads.
class ScalesTest : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        // mkdtemp replaces the trailing XXXXXX in this writable array, and dir keeps the resulting
        // name.
        char tmpl[] = "/tmp/zol_scales_XXXXXX";
        dir = mkdtemp(tmpl);
        // Clears logging set up by an earlier test before the SCALES level is pointed at this
        // test's file.
        log_reset_for_tests();
        ASSERT_EQ(log_addlevel("SCALES", 1, 0, 0, 0, (dir + "/scales.log").c_str()), 0);
    }
    void TearDown() override
    {
        // Logging is reset before the directory that holds its file is removed.
        log_reset_for_tests();
        std::string cmd = "rm -rf " + dir;
        (void)!system(cmd.c_str());
    }
    // The log grows with every load in a test, so checks search it with find() instead of
    // comparing it whole.
    std::string log_text() { return read_file(dir + "/scales.log"); }
    // Writes a driver file and returns its path; tests compare that path with the one the loader
    // writes into the log.
    std::string driver(const std::string &text, const std::string &name = "d.scl")
    {
        return write_file(dir + "/" + name, text);
    }
};

} // namespace

// Each required key, when absent, must both fail the load and be named in the log.
TEST_F(ScalesTest, EveryMissingRequiredKeyIsLoggedAndRefused)
{
    // The messages are spelled out because one does not repeat its key: RemoveNonNumbers is logged
    // as RemNonNumbers.
    struct {
        const char *key;
        const char *line;
    } cases[] = {
        {"Name", "Failed.Name not present!\n"},
        {"BaudRate", "Failed.BaudRate not present!\n"},
        {"DataBits", "Failed.DataBits not present!\n"},
        {"StopBits", "Failed.StopBits not present!\n"},
        {"Parity", "Failed.Parity not present!\n"},
        {"FlowCtrl", "Failed.FlowCtrl not present!\n"},
        {"Timeout", "Failed.Timeout not present!\n"},
        {"DecimalPoint", "Failed.DecimalPoint not present!\n"},
        {"WeightCommand", "Failed.WeightCommand not present!\n"},
        {"WeightResponse", "Failed.WeightResponse not present!\n"},
        {"NumType", "Failed.NumType not present!\n"},
        {"RemoveNonNumbers", "Failed.RemNonNumbers not present!\n"},
        {"Multiply", "Failed.Multiply not present!\n"},
    };
    for (auto &c : cases) {
        // A file named after the key gives each load its own path, so the log search matches only
        // this load.
        std::string path = driver(without(GOOD, c.key), std::string(c.key) + ".scl");
        EXPECT_EQ(ScalesLoad(path), nullptr) << c.key;
        std::string log = log_text();
        // The failure text follows "...", with no break after the log's "Loading scales
        // driver(path)" prefix.
        EXPECT_NE(log.find(std::string("Loading scales driver(") + path + ")..." + c.line), std::string::npos)
            << c.key << "\n"
            << log;
    }
    // With nothing removed, the load succeeds and the log line ends in "...Ok.".
    TScales *s = ScalesLoad(driver(GOOD));
    ASSERT_NE(s, nullptr);
    EXPECT_NE(log_text().find("...Ok.\n"), std::string::npos);
    delete s;
}

// The loader reports every missing key before refusing the file, not just the first one.
TEST_F(ScalesTest, MissingKeysAreListedInReadingOrder)
{
    // Removes Name, Timeout and Multiply. They must be logged in that order, one per line.
    std::string text = without(without(without(GOOD, "Name"), "Timeout"), "Multiply");
    std::string path = driver(text);
    EXPECT_EQ(ScalesLoad(path), nullptr);
    EXPECT_NE(
        log_text().find("Loading scales driver(" + path +
                        ")...Failed.Name not present!\nFailed.Timeout not present!\nFailed.Multiply not present!\n"),
        std::string::npos)
        << log_text();
    // A directory or a missing file loads nothing.
    EXPECT_EQ(ScalesLoad(dir), nullptr);
    // A path that cannot be read as a file is refused the same way as a bad driver.
    EXPECT_EQ(ScalesLoad(dir + "/missing.scl"), nullptr);
}

// Shows how raw file text becomes field values.
TEST_F(ScalesTest, ValuesAreReadAsTheDriverAuthorWritesThem)
{
    std::string text =
        without(without(without(without(GOOD, "BaudRate"), "WeightCommand"), "WeightResponse"), "Multiply");
    // Numbers are read from the start of the value, and text after them is dropped: "9600 baud"
    // gives 9600 and "0.001 kg/g" gives 0.001. In the file, WeightResponse is a\\.b, and the
    // doubled backslash becomes one.
    text += "BaudRate=9600 baud\nWeightCommand=SI\\r\\n\nWeightResponse=a\\\\.b\nMultiply=0.001 kg/g\n";
    TScales *s = ScalesLoad(driver(text));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->BaudRate, 9600);
    EXPECT_STREQ(s->WeightCommand, "SI\r\n");
    EXPECT_EQ(s->WeightResponse, "a\\.b");
    EXPECT_FLOAT_EQ(s->Multiply, 0.001f);
    EXPECT_TRUE(s->UnstableResponse.empty()); // optional keys
    EXPECT_TRUE(s->OverloadResponse.empty());
    delete s;
    // The file text ^S \\+ becomes ^S \+, so the pattern matches a literal plus sign.
    s = ScalesLoad(driver(std::string(GOOD) + "UnstableResponse=^S D\nOverloadResponse=^S \\\\+\n"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->UnstableResponse, "^S D");
    EXPECT_EQ(s->OverloadResponse, "^S \\+");
    delete s;

    // A single backslash before the dot loses both characters.
    text = without(GOOD, "WeightResponse") + "WeightResponse=a\\.b\n";
    // A lone backslash followed by a dot is an escape the loader drops completely, leaving "ab".
    s = ScalesLoad(driver(text));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->WeightResponse, "ab");
    delete s;

    // "baud" alone is no number; a decimal comma is read the same in every locale.
    EXPECT_EQ(ScalesLoad(driver(without(GOOD, "BaudRate") + "BaudRate=baud\n")), nullptr);
    // A value with no leading number counts as absent and gets the same message as a missing key.
    EXPECT_NE(log_text().find("Failed.BaudRate not present!\n"), std::string::npos);
    // "0,001" gives 0.001 even though the driver's DecimalPoint is ".".
    s = ScalesLoad(driver(without(GOOD, "Multiply") + "Multiply=0,001\n"));
    ASSERT_NE(s, nullptr);
    EXPECT_FLOAT_EQ(s->Multiply, 0.001f);
    delete s;

    // A command that does not fit the 1024-byte send buffer is refused, not cut.
    s = ScalesLoad(driver(without(GOOD, "WeightCommand") + "WeightCommand=" + std::string(1024, 'W') + "\n"));
    // 1024 characters are refused and 1023 are accepted, so 1023 is the longest weigh command
    // allowed.
    EXPECT_EQ(s, nullptr);
    s = ScalesLoad(driver(without(GOOD, "WeightCommand") + "WeightCommand=" + std::string(1023, 'W') + "\n"));
    ASSERT_NE(s, nullptr);
    delete s;
}

namespace {

// ASCII text as UTF-16LE with its byte-order mark.
std::string utf16le(const std::string &ascii)
{
    // Writes the UTF-16LE byte-order mark, then each character followed by a zero high byte. This
    // is correct only for 7-bit ASCII input.
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

} // namespace

// A loader that refuses bad text must log the line and return null without setting off any toolkit
// assertion.
TEST_F(ScalesTest, MalformedLinesRefuseTheFileWithoutToolkitAsserts)
{
    AssertRecorder asserts;
    // Clears anything recorded before this test, so each case's check at the end of the loop sees
    // only its own load.
    AssertRecorder::fired().clear();
    // GOOD has 13 lines; what follows it starts at line 14.
    struct {
        const char *title;
        std::string text;
        const char *failure; // the load's log line; nullptr: the file loads
    } cases[] = {
        {"empty key", "=1\n" + std::string(GOOD), "Failed.Line 1 has no key!\n"},
        {"line ends of all kinds", "a=1\r\nb=2\r=3\n" + std::string(GOOD), "Failed.Line 3 has no key!\n"},
        {"equals sign alone", std::string(GOOD) + "=\n", "Failed.Line 14 has no key!\n"},
        {"blank key", std::string(GOOD) + " \t =1\n", "Failed.Line 14 has no key!\n"},
        {"escaped blank key", std::string(GOOD) + "\\ =x\n", "Failed.Line 14 has no key!\n"},
        {"empty key in a group", std::string(GOOD) + "[extra]\n\v=1\n", "Failed.Line 15 has no key!\n"},
        {"group repeated", std::string(GOOD) + "[extra]\n[extra]\n", "Failed.Line 15 repeats a group!\n"},
        {"group repeated by another path", std::string(GOOD) + "[a/b]\n[a]\n[/x/../a/.]\n",
         "Failed.Line 16 repeats a group!\n"},
        {"null character", std::string(GOOD) + std::string("Note=a\0b\n", 9),
         "Failed.Line 14 holds a null character!\n"},
        {"empty group is the root group", std::string(GOOD) + "[]\n[]\n[/]\n[..]\n", nullptr},
        {"nested and sibling groups", std::string(GOOD) + "[a]\n[a/b]\n[./a]\n[b]\n", nullptr},
        {"unclosed group, line without '=', comments", std::string(GOOD) + "[a\n[a\nNote\n; =1\n# =1\n", nullptr},
        {"key with blanks and escapes", std::string(GOOD) + "a b=1\n\\\\=1\n\\==1\n", nullptr},
        // The first mark is the file's; the second is the key of the first line.
        {"byte-order mark twice", "\xEF\xBB\xBF\xEF\xBB\xBF=1\n" + std::string(GOOD), nullptr},
        // Text the decoders take but the reader could not be handed: two low
        // surrogates joined beyond U+10FFFF, a code point beyond it, encoded
        // surrogates; and bytes that decode to nothing at all.
        {"UTF-16 low surrogates", std::string("\xFF\xFE\xFF\xDF\xFF\xDF", 6), "Failed.Line 1 is not valid text!\n"},
        {"UTF-16 driver", utf16le(GOOD), nullptr},
        {"UTF-16 low surrogates later", utf16le(std::string(GOOD) + "Note=") + std::string("\xFF\xDF\xFF\xDF", 4),
         "Failed.Line 14 is not valid text!\n"},
        {"UTF-16 lone high surrogate", utf16le(GOOD) + std::string("\x00\xD8", 2), "Failed.The file is not valid text!\n"},
        {"UTF-32 beyond U+10FFFF", std::string("\xFF\xFE\0\0\0\0\x11\0", 8), "Failed.Line 1 is not valid text!\n"},
        {"UTF-8 beyond U+10FFFF", std::string(GOOD) + "Note=\xF4\x90\x80\x80\n", "Failed.Line 14 is not valid text!\n"},
        {"UTF-8 surrogate", std::string(GOOD) + "Note=\xED\xA0\x80\n", "Failed.Line 14 is not valid text!\n"},
        {"UTF-8 mark, then no UTF-8", "\xEF\xBB\xBF" + std::string(GOOD) + "Note=\xFF\n",
         "Failed.The file is not valid text!\n"},
        {"no mark and no UTF-8: Latin-1", std::string(GOOD) + "Note=\xFF\n", nullptr},
    };
    // Counts the files that loaded, which the directory listing must match at the end.
    int good = 0;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        auto &c = cases[i];
        std::string path = driver(c.text, "m" + std::to_string(i) + ".scl");
        TScales *s = ScalesLoad(path);
        if (c.failure) {
            EXPECT_EQ(s, nullptr) << c.title;
            EXPECT_NE(log_text().find("Loading scales driver(" + path + ")..." + c.failure), std::string::npos)
                << c.title << "\n"
                << log_text();
        } else {
            EXPECT_NE(s, nullptr) << c.title << "\n" << log_text();
            good += s != nullptr;
        }
        delete s;
        // Google Test evaluates the streamed message only when the check fails, so fired()[0] is
        // read only when the list is not empty.
        EXPECT_TRUE(AssertRecorder::fired().empty()) << c.title << ": " << AssertRecorder::fired()[0];
        AssertRecorder::fired().clear();
    }
    // The driver list shows only the well-formed files.
    wxString names[16], files[16];
    // Starts at -1 so that a listing that never sets the count fails the comparison.
    int count = -1;
    // The directory holds only this test's m*.scl files and scales.log, so the listing sees
    // exactly the files written above.
    ScalesLoadList(dir, "*.scl", names, files, 16, &count);
    EXPECT_EQ(count, good);
    EXPECT_TRUE(AssertRecorder::fired().empty());
}

// Timeout must not be negative, and 0 is allowed. Multiply must fit the float type, and its sign
// is not checked: -0.5 loads.
TEST_F(ScalesTest, TimeoutAndFactorOutsideTheirRangeAreRefused)
{
    // Forty nines is about 1e40, which is more than the largest float (about 3.4e38), in either
    // sign.
    const std::string digits(40, '9'); // beyond the range of the 32-bit factor
    struct {
        const char *key;
        std::string value;
        const char *failure; // nullptr: the driver loads
    } cases[] = {
        {"Timeout", "-5", "Failed.Timeout negative!\n"},
        {"Timeout", "-2147483648", "Failed.Timeout negative!\n"},
        {"Timeout", "0", nullptr},
        {"Multiply", digits, "Failed.Multiply out of range!\n"},
        {"Multiply", "-" + digits, "Failed.Multiply out of range!\n"},
        {"Multiply", "-0.5", nullptr},
    };
    for (auto &c : cases) {
        std::string path = driver(without(GOOD, c.key) + c.key + "=" + c.value + "\n");
        TScales *s = ScalesLoad(path);
        if (c.failure) {
            EXPECT_EQ(s, nullptr) << c.key << "=" << c.value;
            EXPECT_NE(log_text().find("Loading scales driver(" + path + ")..." + c.failure), std::string::npos)
                << log_text();
        } else {
            EXPECT_NE(s, nullptr) << c.key << "=" << c.value << "\n" << log_text();
        }
        delete s;
    }
}

// ScalesParseNumber uses only the decimal sign it is given. With the whole flag it needs the
// entire text to be the number, so "7 g" fails. Without that flag, leading blanks and trailing
// text are allowed: "  7 g" gives 7.
TEST(ScalesNumbers, ParseIndependentOfLocale)
{
    // An entry is checked for value only when ok is true. "0x10" gives 0 because only the leading
    // "0" is read, "inf" is refused, and ".25" needs no leading digit.
    struct {
        const char *text;
        wchar_t dp;
        bool whole;
        bool ok;
        double value;
    } cases[] = {
        {"+12.345", '.', true, true, 12.345}, {"12,5", ',', true, true, 12.5}, {"12.5", ',', true, false, 0},
        {"-0.5", '.', true, true, -0.5},      {"  7 g", '.', false, true, 7},  {"7 g", '.', true, false, 0},
        {"inf", '.', false, false, 0},        {"", '.', false, false, 0},      {"+", '.', true, false, 0},
        {"0x10", '.', false, true, 0},        {".25", '.', true, true, 0.25},
    };
    for (auto &c : cases) {
        double v = -99;
        EXPECT_EQ(ScalesParseNumber(c.text, c.dp, c.whole, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
}

TEST_F(ScalesTest, WeightExtractionAndPatternTests)
{
    // In the file the pattern is \\+ +[0-9.]+ g; once loaded it is \+ +[0-9.]+ g, which needs a
    // literal plus sign, blanks, digits and " g".
    TScales *s = ScalesLoad(driver(without(GOOD, "WeightResponse") + "WeightResponse=\\\\+ +[0-9.]+ g\n"));
    ASSERT_NE(s, nullptr);
    float w = -1;
    // The match inside "xx+  12.345 g" is "+  12.345 g". Blanks and the unit are stripped to
    // "+12.345", as the log line confirms, and that text gives the weight.
    EXPECT_TRUE(s->FilterResponse(s->WeightResponse, "xx+  12.345 g\r\n", &w));
    EXPECT_FLOAT_EQ(w, 12.345f);
    EXPECT_NE(log_text().find("Removing non numbers:+12.345\n"), std::string::npos);
    // A pattern that cannot be compiled makes the filter fail and writes a log line, with that
    // spelling.
    EXPECT_FALSE(s->FilterResponse("(unclosed", "abc", nullptr));
    EXPECT_NE(log_text().find("Error compiling regular expresssion!\n"), std::string::npos);
    // "+ 1.0 g" matches at index 2 and "nothing" does not. Indexes 0 and 9 accept any text, index
    // 0 because InitResponse is empty.
    EXPECT_TRUE(s->Test("+ 1.0 g", 2));
    EXPECT_FALSE(s->Test("nothing", 2));
    EXPECT_TRUE(s->Test("anything", 0)); // empty InitResponse
    EXPECT_TRUE(s->Test("anything", 9));
    // NumType 2 is accepted by the loader, but the filter then fails and sets the weight to 0.
    s->NumType = 2; // loads, but never yields a weight
    EXPECT_FALSE(s->FilterResponse(s->WeightResponse, "+ 12.345 g", &w));
    EXPECT_EQ(w, 0);
    delete s;
}

// Sets the fields ProcessResponse and OnProgress read, then checks the events they post to the
// sink as (id, integer) pairs.
TEST_F(ScalesTest, ReplyEvaluationAndProgress)
{
    TScales *s = ScalesLoad(driver(without(GOOD, "Timeout") + "Timeout=1000\n"));
    ASSERT_NE(s, nullptr);
    EventSink sink;
    s->Dialog = &sink;

    // An empty ErrorResponse does not make a partial reply an error.
    s->State = 6;
    // State 6 is waiting for a weight. "S S " does not match yet, and with no ErrorResponse it is
    // not an error, so nothing is posted.
    s->OnDataAvail("S S ", 4);
    s->ProcessResponse();
    EXPECT_TRUE(sink.all().empty());
    // Bytes 0 and 128..255 never reach the text.
    const char more[] = {'\0', (char)0xC3, ' ', '1', '2', '.', '5', '\r', '\n'};
    // The null byte and 0xC3 are dropped, and only the bytes that remain are appended to Response.
    s->OnDataAvail(more, sizeof more);
    EXPECT_EQ(s->Response, "S S  12.5\r\n");
    s->ProcessResponse();
    ASSERT_EQ(sink.all().size(), 1u);
    // 12.5 g at Multiply 1 is sent as 125000 in ten-thousandths, with id 100.
    EXPECT_EQ(sink.all()[0], std::make_pair(100, 125000));

    // Timeout 1000 ms: progress 10..100 on ten ticks, time-out on the eleventh.
    s->State = 5;
    // Clearing the reply and both counters starts the wait from zero, so the ticks are counted
    // from the first call.
    s->Response.clear();
    s->QuietCount = 0;
    s->TickCount = 0;
    for (int i = 0; i < 11; i++)
        s->OnProgress();
    auto ev = sink.all();
    // 12 events in all: the weight from before, ten progress events (id 104, 10 through 100) and
    // the time-out (id 102).
    ASSERT_EQ(ev.size(), 12u);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(ev[1 + i], std::make_pair(104, 10 * (i + 1)));
    EXPECT_EQ(ev[11].first, 102);

    // With an error pattern: an error reply posts 103 unless it is to be ignored.
    s->State = 0; // no reply awaited: only the error check runs
    // "EL" matches both patterns, and IgnoreResponse wins, so no event is posted. "ES" matches
    // only ErrorResponse and posts 103 with SCALES_ERR_REPLY.
    s->ErrorResponse = "^E";
    s->IgnoreResponse = "^EL";
    s->Response = "EL\r\n";
    s->ProcessResponse();
    EXPECT_EQ(sink.all().size(), 12u);
    s->Response = "ES\r\n";
    s->ProcessResponse();
    EXPECT_EQ(sink.all().back(), std::make_pair(103, (int)SCALES_ERR_REPLY));

    // The optional overload and unstable replies come before the error
    // pattern, also when that would match them too; they never report an
    // ignored reply as an error.
    s->ErrorResponse = "^E|^OL|^US";
    // The error pattern matches OL and US too, but the overload and unstable checks come first, so
    // each posts its own integer.
    s->OverloadResponse = "^OL";
    s->UnstableResponse = "^US";
    s->Response = "OL,+99 g\r\n";
    s->ProcessResponse();
    EXPECT_EQ(sink.all().back(), std::make_pair(103, (int)SCALES_ERR_OVERLOAD));
    s->Response = "US,+1.0 g\r\n";
    s->ProcessResponse();
    EXPECT_EQ(sink.all().back(), std::make_pair(103, (int)SCALES_ERR_UNSTABLE));
    // 15 events: the 12 from before, plus the ES, OL and US errors.
    EXPECT_EQ(sink.all().size(), 15u);
    delete s;
}

// Only *.scl files that load are listed: d.scl lacks keys and e.txt does not match the pattern, so
// 3 of the 5 files remain.
TEST_F(ScalesTest, ListingStopsAtCapacityAndSkipsBadFiles)
{
    driver(GOOD, "a.scl");
    driver(GOOD, "b.scl");
    driver(GOOD, "c.scl");
    driver("Name=broken\n", "d.scl");
    driver(GOOD, "e.txt");
    wxString names[8], files[8];
    int count = -1;
    ScalesLoadList(dir, "*.scl", names, files, 8, &count);
    EXPECT_EQ(count, 3);
    for (int i = 0; i < count; i++) {
        EXPECT_EQ(names[i], "Test balance");
        // Names come from each driver's Name key. Files are bare file names with no directory
        // part.
        EXPECT_TRUE(files[i].EndsWith(".scl") && !files[i].Contains("/"));
    }
    // At capacity 2 the listing stops after two entries even though three files qualify.
    ScalesLoadList(dir, "*.scl", names, files, 2, &count);
    EXPECT_EQ(count, 2);

    // The drivers shipped with the program load.
    ScalesLoadList(ZOL_SCALESDRV_DIR, "*.scl", names, files, 8, &count);
    // Exactly two of the drivers shipped in ZOL_SCALESDRV_DIR load.
    EXPECT_EQ(count, 2);
}

namespace {

// One simulated weighing: how the balance behaves, which driver and which BeginComm type to use (2
// weighs and 1 tares in the cases below), and the final event and first command expected.
struct Conversation {
    const char *title;
    sim::PtyBalance::Personality personality;
    const char *driver;
    int type;
    bool chatty, unstable, error, silent;
    // Passed to the simulator as is; the cases that do not split the reply use -1.
    int split_pause_ms;
    int want_id, want_int;
    const char *want_command;
    // Replaces the balance's usual reply, so a case can test a reply the driver must tell apart.
    const char *reply = ""; // the balance's answer to the weigh command; "": its usual one
};

// Lets Google Test print a parameter by its title instead of as raw bytes.
void PrintTo(const Conversation &c, std::ostream *os)
{
    *os << c.title;
}

} // namespace

class ScalesPtyTest : public ScalesTest, public ::testing::WithParamInterface<Conversation> {};

TEST_P(ScalesPtyTest, ConversationEndToEnd)
{
    const Conversation &c = GetParam();
    // The comm layer starts before the port is opened and shuts down only after CloseComm and
    // delete.
    ASSERT_EQ(comm_init(), 0);
    sim::PtyBalance::Knobs knobs;
    knobs.weight = "1234.5";
    knobs.chatty = c.chatty;
    knobs.unstable = c.unstable;
    knobs.error = c.error;
    knobs.silent = c.silent;
    knobs.split_pause_ms = c.split_pause_ms;
    knobs.reply = c.reply;
    // The simulator's knobs are set from the case, and the fixed weight of 1234.5 is the value the
    // weighing cases expect.
    sim::PtyBalance balance(c.personality, knobs);

    std::string path = std::string(ZOL_SCALESDRV_DIR) + "/" + c.driver;
    // For time-out cases, a copy of the shipped driver with Timeout=600 goes in the temp
    // directory, so the wait ends well within the 8000 passed to wait_final.
    if (c.want_id == SCALES_EVT_TIMEOUT) // a short time-out keeps the test quick
        path = driver(without(read_file(path), "Timeout") + "Timeout=600\n");
    TScales *s = ScalesLoad(path);
    ASSERT_NE(s, nullptr) << log_text();
    EventSink sink;
    // The port is the pseudo-terminal's slave side, and the events reach the sink. wait_final
    // returns the id and integer of the event that ends the conversation.
    ASSERT_TRUE(s->BeginComm(&sink, balance.slave_path(), c.type));
    auto ev = sink.wait_final(8000);
    EXPECT_EQ(s->CloseComm(), 0);
    delete s;
    comm_shut();
    EXPECT_EQ(ev.first, c.want_id) << c.title << "\n" << log_text();
    EXPECT_EQ(ev.second, c.want_int) << c.title;
    // The first command the simulator received must be the driver's weigh or tare command.
    auto cmds = balance.commands();
    if (c.want_command) {
        ASSERT_FALSE(cmds.empty()) << c.title;
        EXPECT_EQ(cmds[0], c.want_command) << c.title;
    }
}

// Worked example: 1234.5 g times 10000 gives 12345000, and -1.500 g gives -15000. Tare ends with
// 101 and 0, and errors end with 103 and the integer saying which error.
INSTANTIATE_TEST_SUITE_P(
    Balances, ScalesPtyTest,
    ::testing::Values(
        // The shipped drivers deliver grams: 1234.5 g -> 12345000 (ten-thousandths)
        Conversation{"sics weigh", sim::PtyBalance::SICS, "sics.scl", 2, false, false, false, false, -1, 100, 12345000,
                     "S"},
        Conversation{"sics tare", sim::PtyBalance::SICS, "sics.scl", 1, false, false, false, false, -1, 101, 0, "T"},
        Conversation{"sics chatty, split by a short pause", sim::PtyBalance::SICS, "sics.scl", 2, true, false, false,
                     false, 50, 100, 12345000, "S"},
        Conversation{"sics split by a long pause", sim::PtyBalance::SICS, "sics.scl", 2, false, false, false, false,
                     300, 100, 12345000, "S"},
        Conversation{"sics settles late", sim::PtyBalance::SICS, "sics.scl", 2, false, true, false, false, -1, 100,
                     12345000, "S"},
        Conversation{"sics error", sim::PtyBalance::SICS, "sics.scl", 2, false, false, true, false, -1, 103, 0, "S"},
        Conversation{"sics silent", sim::PtyBalance::SICS, "sics.scl", 2, false, false, false, true, -1, 102,
                     SCALES_TIMEOUT_SILENT, "S"},
        Conversation{"print weigh", sim::PtyBalance::PRINT, "print.scl", 2, false, false, false, false, -1, 100,
                     12345000, "Q"},
        // The unstable line ends the weighing: the stable one printed later is not waited for.
        Conversation{"print unstable first", sim::PtyBalance::PRINT, "print.scl", 2, true, true, false, false, -1, 103,
                     SCALES_ERR_UNSTABLE, "Q"},
        Conversation{"print tare", sim::PtyBalance::PRINT, "print.scl", 1, false, false, false, false, -1, 101, 0, "T"},
        Conversation{"print error", sim::PtyBalance::PRINT, "print.scl", 2, false, false, true, false, -1, 103, 0, "Q"},
        // Replies that the driver tells apart, each named by its own event integer.
        Conversation{"sics dynamic weight", sim::PtyBalance::SICS, "sics.scl", 2, false, false, false, false, -1, 103,
                     SCALES_ERR_UNSTABLE, "S", "S D     23.456 g\r\n"},
        Conversation{"sics overload", sim::PtyBalance::SICS, "sics.scl", 2, false, false, false, false, -1, 103,
                     SCALES_ERR_OVERLOAD, "S", "S +\r\n"},
        Conversation{"sics underload is an error", sim::PtyBalance::SICS, "sics.scl", 2, false, false, false, false, -1,
                     103, SCALES_ERR_REPLY, "S", "S -\r\n"},
        Conversation{"sics garbage", sim::PtyBalance::SICS, "sics.scl", 2, false, false, false, false, -1, 102,
                     SCALES_TIMEOUT_UNREAD, "S", "#?x7\r\n"},
        Conversation{"sics zero", sim::PtyBalance::SICS, "sics.scl", 2, false, false, false, false, -1, 100, 0, "S",
                     "S S      0.000 g\r\n"},
        Conversation{"sics negative", sim::PtyBalance::SICS, "sics.scl", 2, false, false, false, false, -1, 100, -15000,
                     "S", "S S     -1.500 g\r\n"},
        Conversation{"print overload", sim::PtyBalance::PRINT, "print.scl", 2, false, false, false, false, -1, 103,
                     SCALES_ERR_OVERLOAD, "Q", "OL,+9999999 g\r\n"},
        Conversation{"print unstable", sim::PtyBalance::PRINT, "print.scl", 2, false, false, false, false, -1, 103,
                     SCALES_ERR_UNSTABLE, "Q", "US,+00012.345  g\r\n"}),
    [](const ::testing::TestParamInfo<Conversation> &info) {
        // Turns each title into a test name by replacing every non-alphanumeric character with
        // '_': "sics weigh" becomes "sics_weigh".
        std::string n = info.param.title;
        for (auto &ch : n)
            if (!isalnum((unsigned char)ch))
                ch = '_';
        return n;
    });

TEST_F(ScalesTest, PortThatCannotOpenReportsError)
{
    ASSERT_EQ(comm_init(), 0);
    TScales *s = ScalesLoad(std::string(ZOL_SCALESDRV_DIR) + "/sics.scl");
    ASSERT_NE(s, nullptr);
    EventSink sink;
    // BeginComm still returns true for a port that does not exist. The failure comes afterwards,
    // as the final event.
    ASSERT_TRUE(s->BeginComm(&sink, "/dev/zolvex-no-such-port", 2));
    // The failure arrives as id 103 with SCALES_ERR_PORT, and "Scales communication error!" is
    // logged.
    EXPECT_EQ(sink.wait_final(), std::make_pair(103, (int)SCALES_ERR_PORT));
    s->CloseComm();
    delete s;
    comm_shut();
    EXPECT_NE(log_text().find("Scales communication error!\n"), std::string::npos);
}

// What the operator is told, and what the weight field keeps, for every way
// a weighing ends.
TEST(ScalesOutcome, EveryFailureIsToldAndEmptiesTheField)
{
    // Each row gives an event id and integer, the outcome expected from them, the message
    // expected, and the field text that should replace "9.99".
    struct {
        int id, value;
        TWeighing outcome;
        const char *message; // nullptr: no message
        // Only a positive weight writes a new value and only a tare keeps the old one; every other
        // outcome empties the field.
        const char *field;   // the field's text afterwards, the field held "9.99"
    } cases[] = {
        {SCALES_EVT_WEIGHT, 123450, TWeighing::Weighed, nullptr, "12.35"},
        {SCALES_EVT_WEIGHT, 0, TWeighing::NotPositive, "The balance reads zero or a negative weight.", ""},
        {SCALES_EVT_WEIGHT, -15000, TWeighing::NotPositive, "The balance reads zero or a negative weight.", ""},
        {SCALES_EVT_TIMEOUT, SCALES_TIMEOUT_SILENT, TWeighing::NoAnswer, "The balance did not answer.", ""},
        {SCALES_EVT_TIMEOUT, SCALES_TIMEOUT_UNREAD, TWeighing::Unreadable, "The balance's reply cannot be read.", ""},
        {SCALES_EVT_ERROR, SCALES_ERR_REPLY, TWeighing::ErrorReply, "The balance reports an error.", ""},
        {SCALES_EVT_ERROR, SCALES_ERR_PORT, TWeighing::PortFailed, "The balance's port '/dev/ttyS7' cannot be opened.",
         ""},
        {SCALES_EVT_ERROR, SCALES_ERR_UNSTABLE, TWeighing::Unstable, "The balance reports an unstable weight.", ""},
        {SCALES_EVT_ERROR, SCALES_ERR_OVERLOAD, TWeighing::Overloaded, "The balance is overloaded.", ""},
        {SCALES_EVT_ERROR, SCALES_ERR_RANGE, TWeighing::OutOfRange, "The weight from the balance is out of range.", ""},
        {SCALES_EVT_TARED, 0, TWeighing::Tared, nullptr, "9.99"},
    };
    // WeighingMessage gets the port and driver name so it can include the right one in its text.
    // The port is used for PortFailed.
    for (auto &c : cases) {
        TWeighing w = WeighingOutcome(c.id, c.value);
        EXPECT_EQ(w, c.outcome) << c.id << "/" << c.value;
        EXPECT_EQ(WeighingMessage(w, "/dev/ttyS7", "sics.scl"), c.message ? wxString(c.message) : wxString())
            << c.id << "/" << c.value;
        // Converts back from ten-thousandths: 123450 becomes 12.345, which the field shows as
        // "12.35".
        EXPECT_EQ(WeighingFieldText(w, c.value / 10000.0f, "9.99"), c.field) << c.id << "/" << c.value;
    }
    // Cancel: the operator chose, the field stays; a driver that does not
    // load and a connection that cannot start are failures like the others.
    EXPECT_EQ(WeighingMessage(TWeighing::Cancelled, "p", "d"), "");
    // Cancel posts no message and keeps "9.99", since the operator made that choice.
    EXPECT_EQ(WeighingFieldText(TWeighing::Cancelled, 0, "9.99"), "9.99");
    // NoDriver names the driver file, and it empties the field like the other failures.
    EXPECT_EQ(WeighingMessage(TWeighing::NoDriver, "p", "gone.scl"), "The balance driver 'gone.scl' cannot be loaded.");
    EXPECT_EQ(WeighingFieldText(TWeighing::NoDriver, 0, "9.99"), "");
    EXPECT_EQ(WeighingMessage(TWeighing::NotStarted, "p", "d"), "The connection to the balance cannot be started.");
    EXPECT_EQ(WeighingFieldText(TWeighing::NotStarted, 0, "9.99"), "");
}
