#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log/log.h"

namespace {

std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> hooked;
int hook_result = 0;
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
        char tmpl[] = "/tmp/zol_log_XXXXXX";
        dir = mkdtemp(tmpl);
        log_reset_for_tests();
        hooked.clear();
        hook_result = 1;
        log_redirect(hook);
    }
    void TearDown() override
    {
        log_redirect(nullptr);
        log_reset_for_tests();
        std::string cmd = "rm -rf " + dir;
        (void)system(cmd.c_str());
    }
    std::string path(const char *f) { return dir + "/" + f; }
};

} // namespace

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
    ASSERT_EQ(log_addlevel("A", 1, 0, 0, 0, path("x.log").c_str()), 0);
    ASSERT_EQ(log_addlevel("B", 1, 1, 0, 0, path("x.log").c_str()), 0);
    log_write("A", "alpha %s\n", "one");
    log_write("B", "beta\n");
    log_append("A", "tail\n");
    log_write("C", "unknown category\n");
    EXPECT_EQ(hooked.size(), 1u); // only B echoes
    EXPECT_EQ(log_close(), 0);
    log_write("A", "after close\n"); // must not touch the closed stream
    std::string text = slurp(path("x.log"));
    std::regex re(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d alpha one\n\d\d/\d\d/\d{4} \d\d:\d\d:\d\d beta\ntail\n$)");
    EXPECT_TRUE(std::regex_match(text, re)) << text;
}

TEST_F(LogTest, AppendAddsEmptyLineAndTruncateStartsEmpty)
{
    {
        std::ofstream(path("a.log")) << "old\n";
        std::ofstream(path("w.log")) << "old\n";
    }
    ASSERT_EQ(log_addlevel("A", 1, 0, 1, 0, path("a.log").c_str()), 0);
    ASSERT_EQ(log_addlevel("W", 1, 0, 0, 0, path("w.log").c_str()), 0);
    log_close();
    EXPECT_EQ(slurp(path("a.log")), "old\n\n");
    EXPECT_EQ(slurp(path("w.log")), "");
}

TEST_F(LogTest, ErrorLogLineAndCounter)
{
    int before = log_num_errors;
    ASSERT_EQ(log_seterror(1, 0, 0, 0, path("error.log").c_str()), 0);
    log_error("bad %d\n", 7);
    log_error("no line end %s", "here"); // still an entry of its own
    EXPECT_EQ(log_num_errors, before + 2);
    log_close();
    std::regex re(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d:bad 7\n\d\d/\d\d/\d{4} \d\d:\d\d:\d\d:no line end here\n$)");
    std::string text = slurp(path("error.log"));
    EXPECT_TRUE(std::regex_match(text, re)) << text;
}

TEST_F(LogTest, FailuresAndLimits)
{
    int before = log_num_errors;
    EXPECT_EQ(log_addlevel("X", 1, 0, 0, 0, "/nonexistent/dir/x.log"), -1);
    EXPECT_EQ(log_num_errors, before + 1);
    EXPECT_EQ(log_setlevel("X", 1), -1);
    EXPECT_EQ(log_addlevel("A_NAME_TOO_LONG_FOR_IT", 0, 1, 0, 0, ""), -1);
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
    EXPECT_EQ(n, 800);
}

TEST_F(LogTest, DebugDirectorySwitch)
{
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

    ASSERT_EQ(log_event("Run not stored: method %s, %s", "Steel", "fit failed\nforged line"), 0);
    std::string file = log_events_path();
    EXPECT_EQ(file, state + "/zolvex/events.log");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((state + "/zolvex").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::regex line(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d Run not stored: method Steel, fit failed forged line\n$)");
    std::string text = slurp(file);
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    log_close();
    EXPECT_NE(slurp(path("error.log")).find("EVENT Run not stored"), std::string::npos);

    // Past 1 MB the older half goes; what stays starts at a line.
    std::string filler(999, 'x');
    for (int i = 0; i < 1100; i++)
        log_event("%04d %s", i, filler.c_str());
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_LE(st.st_size, 1024 * 1024);
    EXPECT_GT(st.st_size, 400 * 1024);
    text = slurp(file);
    EXPECT_TRUE(std::regex_search(text.substr(0, 40), std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \d{4} x)"))) << text.substr(0, 40);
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

    const char *message = "a\xe2\x80\xa8"
                          "b\xe2\x80\xa9"
                          "c\xc2\x85"
                          "d\r\ne \xe2\x80\xa7 \xc2\x84";
    ASSERT_EQ(log_event("%s", message), 0);
    std::string file = log_events_path();
    std::string text = slurp(file);
    ASSERT_GT(text.size(), 20u) << text;
    EXPECT_EQ(text.substr(20), "a b c d  e \xe2\x80\xa7 \xc2\x84\n") << "other characters stay";

    std::string target = dir + "/elsewhere";
    {
        FILE *f = fopen(target.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("kept\n", f);
        fclose(f);
    }
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    ASSERT_EQ(unlink(file.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), file.c_str()), 0);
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
