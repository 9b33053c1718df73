// Start-up decisions: administration mode, the main window's first geometry,
// the lock file.
#include "app_test_env.h"

#include "main/startup.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Adds the command-line words in order; an empty list gives an empty array.
wxArrayString Args(std::initializer_list<const char *> words)
{
    wxArrayString a;
    for (const char *w : words)
        a.Add(w);
    return a;
}

} // namespace

// An empty database path gives administration mode, even with a third word. Otherwise exactly two
// words are needed, the second equal to "dbsetup" in any letter case. A trailing blank, another
// word, a third word or no words at all give normal mode.
TEST(Startup, AdminModeTable)
{
    struct Case {
        std::initializer_list<const char *> args;
        const char *database;
        bool admin;
    } cases[] = {
        {{"zolvex"}, "/db/lab.fdb", false},
        {{"zolvex"}, "", true},
        {{"zolvex", "dbsetup"}, "/db/lab.fdb", true},
        {{"zolvex", "DbSetup"}, "/db/lab.fdb", true},
        {{"zolvex", "DBSETUP"}, "/db/lab.fdb", true},
        {{"zolvex", "dbsetup", "x"}, "/db/lab.fdb", false},
        {{"zolvex", "dbsetup", "x"}, "", true},
        {{"zolvex", "setup"}, "/db/lab.fdb", false},
        {{"zolvex", "dbsetup "}, "/db/lab.fdb", false},
        {{}, "/db/lab.fdb", false},
    };
    for (const Case &c : cases) {
        wxArrayString a = Args(c.args);
        EXPECT_EQ(TestAdminMode(a, c.database), c.admin)
            << (a.empty() ? wxString() : wxJoin(a, ' ')) << " / " << c.database;
    }
}

// Stored geometry is kept when it is at least 780 by 540, no wider or higher than the 1920 by 1040
// work area, and has its top-left corner inside that area. The window may still reach past the
// edge, as 1800+1200 does. Any failing value, including the all-zero defaults, gives the whole
// work area.
TEST(Startup, InitPosSizeTable)
{
    const int W = 1920, H = 1040;
    const TZolGeometry whole{0, 0, W, H};
    struct Case {
        const char *what;
        TZolGeometry stored, expected;
    } cases[] = {
        {"stored geometry used", {100, 100, 1200, 800}, {100, 100, 1200, 800}},
        {"partly outside is accepted", {1800, 1000, 1200, 800}, {1800, 1000, 1200, 800}},
        {"exactly the work area", {0, 0, W, H}, {0, 0, W, H}},
        {"exactly the minimum", {5, 5, 780, 540}, {5, 5, 780, 540}},
        {"defaults (all 0)", {0, 0, 0, 0}, whole},
        {"too narrow", {100, 100, 700, 800}, whole},
        {"too low", {100, 100, 1200, 539}, whole},
        {"left < 0", {-1, 100, 1200, 800}, whole},
        {"top < 0", {100, -1, 1200, 800}, whole},
        {"left beyond", {W + 1, 100, 1200, 800}, whole},
        {"top beyond", {100, H + 1, 1200, 800}, whole},
        {"wider than the work area", {0, 0, W + 1, 800}, whole},
        {"higher than the work area", {0, 0, 1200, H + 1}, whole},
    };
    for (const Case &c : cases) {
        TZolGeometry g = InitPosSize(c.stored, W, H, 780, 540);
        EXPECT_TRUE(g == c.expected) << c.what << ": " << g.Left << "," << g.Top << " " << g.Width << "x" << g.Height;
    }
}

// The lock lives in XDG_RUNTIME_DIR, or in the config directory when that is unset. Creating it
// twice succeeds, so a second copy is not blocked. The file has mode 0600 and stays locked, so an
// exclusive non-blocking flock from another descriptor fails. A symbolic link at the lock path is
// refused, and its target keeps its contents.
TEST(Startup, LockFileIsHeldSharedAndNeverFollowed)
{
    apptest::ScratchDir d;
    {
        apptest::EnvVar run("XDG_RUNTIME_DIR", d.path());
        EXPECT_EQ(ZolMutexPath(), d.wx("zolvex.lock"));
    }
    {
        apptest::ScratchConfig cfg;
        apptest::EnvVar run("XDG_RUNTIME_DIR", std::nullopt);
        EXPECT_EQ(ZolMutexPath(), cfg.dir.wx("zolvex.lock"));
    }

    std::string lock = d / "run/zolvex.lock";
    EXPECT_TRUE(CreateZolMutex(wxString::FromUTF8(lock)));
    EXPECT_TRUE(CreateZolMutex(wxString::FromUTF8(lock))) << "a second copy starts all the same";
    struct stat st;
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    int fd = ::open(lock.c_str(), O_RDONLY);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "held while the process runs";
    ::close(fd);

    apptest::WriteFile(d / "target", "keep");
    std::filesystem::create_symlink(d / "target", d / "link.lock");
    EXPECT_FALSE(CreateZolMutex(d.wx("link.lock")));
    EXPECT_EQ(apptest::ReadFile(d / "target"), "keep");
}
