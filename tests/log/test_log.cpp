/*
 * Tests the logging module: categories registered with log_addlevel write lines with a time stamp
 * to files and, when asked, a copy to the console through a redirect hook, while log_error and
 * log_event also feed an error log, a counter and a private events log. The fixture gives each
 * test a fresh temporary folder, resets all logging state and installs a hook that records every
 * console copy as "category|text" and returns hook_result. Later tests check the escaping of
 * control and malformed bytes, the cutting of long messages, concurrent writers across log_reinit,
 * and that private folders and the events log never follow a symbolic link. Events tests point
 * XDG_STATE_HOME into the temporary folder and put it back at the end.
 */
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log/log.h"
#include "log/valid_text.h"

namespace {

// Reads a whole file into a string; a file that cannot be opened yields an empty string, which
// some expectations rely on.
std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every console copy the hook received, cleared in SetUp so each test sees only its own.
std::vector<std::string> hooked;
// Returned by the hook; SetUp sets 1, and a test sets 0 where the text must also go on to standard
// error.
int hook_result = 0;
// A null category is recorded as "(null)" so the console-only path for null categories can be
// asserted; the middle argument is ignored.
int hook(const char *cat, int zero, const char *text)
{
    hooked.push_back(std::string(cat ? cat : "(null)") + "|" + text);
    return hook_result;
}

class LogTest : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        // mkdtemp fills in the Xs in place, so the template must be a writable array; each test
        // gets a folder of its own.
        char tmpl[] = "/tmp/zol_log_XXXXXX";
        dir = mkdtemp(tmpl);
        // Reset before the hook goes in, so no category, stream or redirect from an earlier test
        // leaks into this one.
        log_reset_for_tests();
        hooked.clear();
        hook_result = 1;
        log_redirect(hook);
    }
    void TearDown() override
    {
        // The hook is removed first so nothing logged during the reset lands in hooked after the
        // test.
        log_redirect(nullptr);
        log_reset_for_tests();
        // Removes the folder with everything the test made in it, links included.
        std::string cmd = "rm -rf " + dir;
        (void)system(cmd.c_str());
    }
    std::string path(const char *f) { return dir + "/" + f; }
};

} // namespace

// An unregistered category writes nowhere, while a null category goes to the console only, with
// its text unchanged.
TEST_F(LogTest, UnregisteredIsSilentButNullCategoryEchoes)
{
    log_write("MAIN", "nothing %d\n", 1);
    EXPECT_TRUE(hooked.empty());
    log_write(nullptr, "to console\n");
    ASSERT_EQ(hooked.size(), 1u);
    EXPECT_EQ(hooked[0], "(null)|to console\n");
}

TEST_F(LogTest, FileLineHasTimeStampAndSharedStreamsCloseOnce)
{
    // Both categories name the same file; the close below must still return 0, so the shared
    // stream is closed only once.
    ASSERT_EQ(log_addlevel("A", 1, 0, 0, 0, path("x.log").c_str()), 0);
    // B differs from A only in its second flag, the one that makes it echo.
    ASSERT_EQ(log_addlevel("B", 1, 1, 0, 0, path("x.log").c_str()), 0);
    log_write("A", "alpha %s\n", "one");
    log_write("B", "beta\n");
    // log_append adds text with no time stamp, which is why the pattern ends with a bare "tail"
    // line.
    log_append("A", "tail\n");
    log_write("C", "unknown category\n");
    EXPECT_EQ(hooked.size(), 1u); // only B echoes
    EXPECT_EQ(log_close(), 0);
    log_write("A", "after close\n"); // must not touch the closed stream
    std::string text = slurp(path("x.log"));
    // Each log_write line starts with day/month/year and time; neither the unknown category nor
    // the write after close adds anything.
    std::regex re(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d alpha one\n\d\d/\d\d/\d{4} \d\d:\d\d:\d\d beta\ntail\n$)");
    EXPECT_TRUE(std::regex_match(text, re)) << text;
}

TEST_F(LogTest, AppendAddsEmptyLineAndTruncateStartsEmpty)
{
    {
        // Each temporary stream closes at the end of its statement, so both files hold "old"
        // before they are registered.
        std::ofstream(path("a.log")) << "old\n";
        std::ofstream(path("w.log")) << "old\n";
    }
    ASSERT_EQ(log_addlevel("A", 1, 0, 1, 0, path("a.log").c_str()), 0);
    ASSERT_EQ(log_addlevel("W", 1, 0, 0, 0, path("w.log").c_str()), 0);
    log_close();
    // A's fourth flag keeps the old content and adds an empty line; W, without it, starts the file
    // empty.
    EXPECT_EQ(slurp(path("a.log")), "old\n\n");
    EXPECT_EQ(slurp(path("w.log")), "");
}

TEST_F(LogTest, ErrorLogLineAndCounter)
{
    // log_num_errors is global and not reset between tests, so only the difference is checked.
    int before = log_num_errors;
    ASSERT_EQ(log_seterror(1, 0, 0, 0, path("error.log").c_str()), 0);
    log_error("bad %d\n", 7);
    log_error("no line end %s", "here"); // still an entry of its own
    EXPECT_EQ(log_num_errors, before + 2);
    log_close();
    // The error log puts a colon straight after the time, and a message without a line end gets
    // one.
    std::regex re(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d:bad 7\n\d\d/\d\d/\d{4} \d\d:\d\d:\d\d:no line end here\n$)");
    std::string text = slurp(path("error.log"));
    EXPECT_TRUE(std::regex_match(text, re)) << text;
}

TEST_F(LogTest, FailuresAndLimits)
{
    int before = log_num_errors;
    // A file that cannot be opened counts as an error and leaves no category, so setting its level
    // fails too.
    EXPECT_EQ(log_addlevel("X", 1, 0, 0, 0, "/nonexistent/dir/x.log"), -1);
    EXPECT_EQ(log_num_errors, before + 1);
    EXPECT_EQ(log_setlevel("X", 1), -1);
    // A name that is too long is refused even without a file.
    EXPECT_EQ(log_addlevel("A_NAME_TOO_LONG_FOR_IT", 0, 1, 0, 0, ""), -1);
    // Rejected registrations took no slot, so all LOG_MAX_LEVELS slots are still free here; the
    // next one after them fails.
    for (int i = 0; i < LOG_MAX_LEVELS; i++)
        ASSERT_EQ(log_addlevel(("L" + std::to_string(i)).c_str(), 0, 0, 0, 0, ""), 0);
    EXPECT_EQ(log_addlevel("ONE_MORE", 0, 0, 0, 0, ""), -1);
}

TEST_F(LogTest, HookResultDecidesConsoleCopyAndLongTextsAreCut)
{
    hook_result = 0;
    ASSERT_EQ(log_addlevel("E", 0, 1, 0, 0, ""), 0);
    std::string big(20000, 'x');
    log_write("E", "%s", big.c_str());
    ASSERT_EQ(hooked.size(), 1u);
    // "E|" is two characters, and the message is cut to LOG_MSG_SIZE - 1 characters, leaving room
    // for the terminator.
    EXPECT_EQ(hooked[0].size(), 2u + LOG_MSG_SIZE - 1);
}

TEST_F(LogTest, ConcurrentWritersKeepWholeLinesAndReinitKeepsWriting)
{
    ASSERT_EQ(log_addlevel("T", 1, 0, 0, 0, path("t.log").c_str()), 0);
    std::vector<std::thread> th;
    for (int t = 0; t < 4; t++)
        th.emplace_back([t] {
            for (int i = 0; i < 200; i++)
                log_write("T", "thread %d line %d\n", t, i);
        });
    // Reinitialising while four threads write must neither lose nor split a line.
    EXPECT_EQ(log_reinit(), 0);
    for (auto &x : th)
        x.join();
    log_close();
    std::istringstream in(slurp(path("t.log")));
    std::string line;
    int n = 0;
    std::regex re(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d thread \d line \d+$)");
    while (std::getline(in, line)) {
        EXPECT_TRUE(std::regex_match(line, re)) << line;
        n++;
    }
    // Four threads of 200 lines give 800, each matching on its own, so no line was lost or
    // interleaved.
    EXPECT_EQ(n, 800);
}

TEST_F(LogTest, DebugDirectorySwitch)
{
    // A folder that does not exist registers nothing; an existing one registers eleven categories,
    // GAIN among them, each writing a file named after it there.
    EXPECT_EQ(log_register_debug_categories((dir + "/missing").c_str()), 0);
    EXPECT_EQ(log_register_debug_categories(dir.c_str()), 11);
    log_write("GAIN", "g\n");
    log_close();
    EXPECT_NE(slurp(path("gain.log")).find(" g\n"), std::string::npos);
}

TEST_F(LogTest, EventsLogIsPrivateOneLinePerEventAndKeepsItsNewerHalf)
{
    std::string state = dir + "/state";
    const char *old = getenv("XDG_STATE_HOME");
    std::string saved = old ? old : "";
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    ASSERT_EQ(log_seterror(1, 0, 0, 0, path("error.log").c_str()), 0);

    // The second argument holds a line feed, which must come out as a space so one event stays one
    // line.
    ASSERT_EQ(log_event("Run not stored: method %s, %s", "Steel", "fit failed\nforged line"), 0);
    std::string file = log_events_path();
    EXPECT_EQ(file, state + "/zolvex/events.log");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The events file is readable by its owner only, and its folder below is 0700.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((state + "/zolvex").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::regex line(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d Run not stored: method Steel, fit failed forged line\n$)");
    std::string text = slurp(file);
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    log_close();
    // Every event is also copied to the error log, marked EVENT.
    EXPECT_NE(slurp(path("error.log")).find("EVENT Run not stored"), std::string::npos);

    // Past 1 MB the older half goes; what stays starts at a line.
    std::string filler(999, 'x');
    // Each line is 20 bytes of stamp, 5 of number and space, 999 of filler and a line end, 1025 in
    // all; 1100 of them come to 1127500 bytes, past 1048576, so the file is cut at least once.
    for (int i = 0; i < 1100; i++)
        log_event("%04d %s", i, filler.c_str());
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_LE(st.st_size, 1024 * 1024);
    EXPECT_GT(st.st_size, 400 * 1024);
    text = slurp(file);
    // The kept text must begin with a whole time stamp and number, so the cut fell at a line
    // start.
    EXPECT_TRUE(std::regex_search(text.substr(0, 40), std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \d{4} x)")))
        << text.substr(0, 40);
    // The newest event is kept and the first event of the test is gone.
    EXPECT_NE(text.find("1099 x"), std::string::npos);
    EXPECT_EQ(text.find("Run not stored"), std::string::npos);

    if (old)
        setenv("XDG_STATE_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
}

// Other line ends fold like CR and LF, for every caller; a link in the log's
// place is neither written through nor has its target's mode changed.
TEST_F(LogTest, EventsLogFoldsUnicodeLineEndsAndFollowsNoLink)
{
    std::string state = dir + "/state";
    const char *old = getenv("XDG_STATE_HOME");
    std::string saved = old ? old : "";
    setenv("XDG_STATE_HOME", state.c_str(), 1);

    // Mixes multi-byte line ends, CR LF and characters that are not line ends; per the expected
    // text, CR and LF each become a space, so CR LF gives two.
    const char *message = "a\xe2\x80\xa8"
                          "b\xe2\x80\xa9"
                          "c\xc2\x85"
                          "d\r\ne \xe2\x80\xa7 \xc2\x84";
    ASSERT_EQ(log_event("%s", message), 0);
    std::string file = log_events_path();
    std::string text = slurp(file);
    ASSERT_GT(text.size(), 20u) << text;
    // Skipping 20 characters drops the time stamp and the space after it.
    EXPECT_EQ(text.substr(20), "a b c d  e \xe2\x80\xa7 \\xC2\\x84\n")
        << "other characters stay, C1 controls are escaped";

    std::string target = dir + "/elsewhere";
    {
        FILE *f = fopen(target.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("kept\n", f);
        fclose(f);
    }
    // The mode is set explicitly so the umask cannot affect the check that it is unchanged.
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    ASSERT_EQ(unlink(file.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), file.c_str()), 0);
    // With a link in the file's place the event is refused with -1 instead of writing through it.
    EXPECT_EQ(log_event("through the link"), -1);
    EXPECT_EQ(slurp(target), "kept\n");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    if (old)
        setenv("XDG_STATE_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
}

TEST(LogEscapeLine, ControlsAndBidiAreEscapedOtherCharactersStay)
{
    // Each input with the escaped line it must give: controls and malformed bytes become uppercase
    // \xHH per byte, CR and LF become spaces, valid characters stay, and an empty string stays
    // empty.
    static const struct {
        std::string in, out;
    } cases[] = {
        {"plain ASCII \\ stays", "plain ASCII \\ stays"},
        {"a\rb\nc\r\nd", "a b c  d"},
        {"nel\xc2\x85"
         "ls\xe2\x80\xa8"
         "ps\xe2\x80\xa9"
         "end",
         "nel ls ps end"},
        {std::string("nul\0tab\tvt\vff\f", 14), "nul\\x00tab\\x09vt\\x0Bff\\x0C"},
        {"\x1b[2J\x1b]0;title\x07 del\x7f", "\\x1B[2J\\x1B]0;title\\x07 del\\x7F"},
        {"c1 \xc2\x80\xc2\x84\xc2\x9b"
         "2J \xc2\x9f|",
         "c1 \\xC2\\x80\\xC2\\x84\\xC2\\x9B2J \\xC2\\x9F|"},
        {"nbsp\xc2\xa0|", "nbsp\xc2\xa0|"},
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae|",
         "\\xE2\\x80\\xAA\\xE2\\x80\\xAB\\xE2\\x80\\xAC\\xE2\\x80\\xAD\\xE2\\x80\\xAE|"},
        {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9|",
         "\\xE2\\x81\\xA6\\xE2\\x81\\xA7\\xE2\\x81\\xA8\\xE2\\x81\\xA9|"},
        {"near \xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa|",
         "near \xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa|"},
        {"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xd0\x96", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xd0\x96"},
        {"lone \x9b"
         "2J \xff \xc0\xaf \xed\xa0\x80",
         "lone \\x9B2J \\xFF \\xC0\\xAF \\xED\\xA0\\x80"},
        {"cut \xe2\x82", "cut \\xE2\\x82"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(log_escape_line(c.in), c.out) << c.in;
}

namespace {

// Standard error into a file for as long as it lives.
class StderrCapture {
public:
    // stderr is flushed before fd 2 is replaced so earlier buffered output goes to the old target;
    // the file's own descriptor is closed once fd 2 is a copy of it.
    explicit StderrCapture(const std::string &path) : path_(path)
    {
        fflush(stderr);
        saved_ = dup(2);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    // Safe to call twice: saved_ is set to -1 after the first restore, so the destructor only
    // reads the file again.
    std::string finish()
    {
        if (saved_ >= 0) {
            fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
        return slurp(path_);
    }
    ~StderrCapture() { finish(); }

private:
    std::string path_;
    // -1 means standard error is not redirected.
    int saved_ = -1;
};

// Every line ends with LF and holds valid UTF-8 without a control character.
void ExpectCleanLines(const std::string &text, const char *what)
{
    EXPECT_TRUE(IsValidUtf8(text)) << what;
    for (size_t i = 0; i < text.size(); i++) {
        const unsigned char c = text[i];
        EXPECT_FALSE((c < 0x20 && c != '\n') || c == 0x7f) << what << " byte " << i;
        if (c == 0xc2 && i + 1 < text.size()) {
            EXPECT_FALSE(static_cast<unsigned char>(text[i + 1]) <= 0x9f) << what << " byte " << i;
        }
    }
    EXPECT_TRUE(text.empty() || text.back() == '\n') << what;
}

// Splits on line feeds and drops them; a final line feed gives no empty last line.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

// Text from outside (a sample name, a server's message) can neither forge a
// line nor drive the terminal, in the events log nor on standard error.
TEST_F(LogTest, EventsAndErrorLinesCarryNoControls)
{
    std::string state = dir + "/state";
    const char *old = getenv("XDG_STATE_HOME");
    std::string saved = old ? old : "";
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    // The second flag displays errors, which with hook_result 0 reach standard error.
    ASSERT_EQ(log_seterror(1, 1, 0, 0, path("error.log").c_str()), 0);
    hook_result = 0; // displayed errors go on to standard error

    const std::string message = "VT\x0b FF\x0c ESC\x1b[2J tab\t DEL\x7f CSI\xc2\x9b"
                                "31m RLO\xe2\x80\xae LRI\xe2\x81\xa6 bad\x9b"
                                "\xff \xc3\xa9 \xe2\x82\xac line\nforged";
    const std::string shown = "VT\\x0B FF\\x0C ESC\\x1B[2J tab\\x09 DEL\\x7F CSI\\xC2\\x9B"
                              "31m RLO\\xE2\\x80\\xAE LRI\\xE2\\x81\\xA6 bad\\x9B"
                              "\\xFF \xc3\xa9 \xe2\x82\xac line forged";
    // Each ESC becomes a four-character escape, far beyond the message size.
    const std::string longText(5000, '\x1b');
    std::string cut;
    // Integer division keeps only whole four-character escapes within LOG_MSG_SIZE - 2 bytes, so
    // an escape is never split.
    for (int i = 0; i < (LOG_MSG_SIZE - 2) / 4; i++)
        cut += "\\x1B";

    StderrCapture capture(path("stderr.txt"));
    ASSERT_EQ(log_event("%s", message.c_str()), 0);
    log_error("Storing: %s\n", message.c_str());
    // On standard error this text has no line end, so the next error follows on the same line; the
    // error log still gives it a line of its own.
    log_error("Open '%s'", message.c_str()); // no line end of its own, as before
    log_error("%s\n", longText.c_str());
    std::string err = capture.finish();
    log_close();

    std::string events = slurp(log_events_path());
    ExpectCleanLines(events, "events.log");
    std::vector<std::string> lines = Lines(events);
    ASSERT_EQ(lines.size(), 1u) << events;
    ASSERT_GT(lines[0].size(), 20u);
    EXPECT_EQ(lines[0].substr(20), shown);

    ExpectCleanLines(err, "standard error");
    lines = Lines(err);
    // The event, the storing error, and the open error joined with the cut one.
    ASSERT_EQ(lines.size(), 3u) << err;
    EXPECT_EQ(lines[0].substr(20), shown);
    EXPECT_EQ(lines[1], "Storing: " + shown);
    EXPECT_EQ(lines[2], "Open '" + shown + "'" + cut);

    std::string errorLog = slurp(path("error.log"));
    ExpectCleanLines(errorLog, "error.log");
    lines = Lines(errorLog);
    ASSERT_EQ(lines.size(), 4u) << errorLog;
    // The error log's stamp is 19 characters, so the colon is where each expected line starts.
    EXPECT_EQ(lines[0].substr(19), ":EVENT " + shown);
    EXPECT_EQ(lines[1].substr(19), ":Storing: " + shown);
    EXPECT_EQ(lines[2].substr(19), ":Open '" + shown + "'");
    EXPECT_EQ(lines[3].substr(19), ":" + cut) << "cut whole escapes, within the message size";

    if (old)
        setenv("XDG_STATE_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
}

// A link in the folder's own place is never followed: files renamed into the
// folder of waiting samples would otherwise land wherever the link points.
TEST_F(LogTest, PrivateDirFollowsNoLink)
{
    struct stat st;
    std::string target = path("target");
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    // Set explicitly so the umask does not decide the mode checked later.
    ASSERT_EQ(chmod(target.c_str(), 0755), 0);
    std::string link = path("link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(log_make_private_dir(link.c_str()), -1);
    // A trailing slash makes path lookup resolve the link; that too is refused.
    EXPECT_EQ(log_make_private_dir((link + "/").c_str()), -1);
    EXPECT_EQ(log_open_private_dir(link.c_str()), -1);
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The target keeps 0755, so no mode was applied through the link.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    std::string file = path("file");
    std::ofstream(file) << "x";
    // A regular file in the folder's place is refused as well.
    EXPECT_EQ(log_make_private_dir(file.c_str()), -1);

    std::string deep = path("a/b/c");
    // Missing parents are created too, and both the first and the deepest are checked for 0700.
    EXPECT_EQ(log_make_private_dir(deep.c_str()), 0);
    for (const std::string &d : {path("a"), deep}) {
        ASSERT_EQ(stat(d.c_str(), &st), 0) << d;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
    }
    std::string open = path("open");
    ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
    ASSERT_EQ(chmod(open.c_str(), 0755), 0);
    // An existing folder with a wider mode is narrowed to 0700.
    EXPECT_EQ(log_make_private_dir(open.c_str()), 0);
    ASSERT_EQ(stat(open.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Renamed into through the descriptor, even once the path is a link.
    int fd = log_open_private_dir(path("fresh").c_str());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(rename(path("fresh").c_str(), path("moved").c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), path("fresh").c_str()), 0);
    // The descriptor stays bound to the folder after it is moved and a link takes its old name, so
    // the file lands in moved and not in the target.
    EXPECT_EQ(renameat(AT_FDCWD, file.c_str(), fd, "file"), 0);
    close(fd);
    EXPECT_EQ(slurp(path("moved/file")), "x");
    EXPECT_NE(access((target + "/file").c_str(), F_OK), 0);

    // The events log's folder likewise.
    std::string state = dir + "/state";
    const char *old = getenv("XDG_STATE_HOME");
    std::string saved = old ? old : "";
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
    // The state folder exists, but the events log's subfolder is a link, so the event is refused
    // and nothing appears in the target.
    ASSERT_EQ(symlink(target.c_str(), (state + "/zolvex").c_str()), 0);
    EXPECT_EQ(log_event("through the folder link"), -1);
    EXPECT_NE(access((target + "/events.log").c_str(), F_OK), 0);
    if (old)
        setenv("XDG_STATE_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
}
