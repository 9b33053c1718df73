// The run's temporary directory and the application directory.
#include "app_test_env.h"

#include "app/futils.h"

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Points TMPDIR at a scratch folder and removes TMP and TEMP for the object's lifetime. Members
// initialise in declaration order, so `root` exists before `tmpdir` takes its path.
struct TempRoot {
    apptest::ScratchDir root;
    apptest::EnvVar tmpdir{"TMPDIR", root.path()};
    apptest::EnvVar tmp{"TMP", std::nullopt};
    apptest::EnvVar temp{"TEMP", std::nullopt};
};

// Permission bits of the path itself, since lstat does not follow a link. 0xffff is returned when
// lstat fails, a value no expected mode can equal.
unsigned Mode(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0xffffu;
}

} // namespace

// The run folder lies under TMPDIR, is named with the zolvex_ prefix, ends in '/', stays the same
// between calls and has mode 0700. A second InitTempDir yields a new folder, and RemoveTempDir
// then deletes only that newer one.
TEST(TempDir, EachRunGetsItsOwnPrivateDirectory)
{
    TempRoot t;
    InitTempDir();
    wxString first = GetTempDir();
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(first.EndsWith("/"));
    EXPECT_TRUE(first.StartsWith(wxString::FromUTF8(t.root.path()) + "/zolvex_")) << first;
    EXPECT_EQ(GetTempDir(), first) << "the same path on the next call";
    EXPECT_EQ(Mode(first.ToStdString()), 0700u);

    InitTempDir(); // a second run
    wxString second = GetTempDir();
    EXPECT_NE(second, first);
    EXPECT_EQ(Mode(second.ToStdString()), 0700u);
    RemoveTempDir();
    EXPECT_FALSE(fs::exists(second.ToStdString()));
    EXPECT_TRUE(fs::exists(first.ToStdString()));
}

// InitTempDir alone creates nothing, since the folder only appears once GetTempDir is called.
// Removing a folder that was never made leaves TMPDIR empty.
TEST(TempDir, NothingIsMadeUntilAsked)
{
    TempRoot t;
    InitTempDir();
    RemoveTempDir();
    EXPECT_TRUE(fs::is_empty(t.root.path()));
}

// The tree holds plain files, a hidden file, and links to a file and to folders at two depths.
// Removal must delete the links themselves and leave their targets' contents intact.
TEST(TempDir, RemovesTheWholeTreeWithoutFollowingLinks)
{
    TempRoot t;
    apptest::ScratchDir outside;
    apptest::WriteFile(outside / "keep.txt", "precious");
    apptest::WriteFile(outside / "dir/inner.txt", "precious too");

    InitTempDir();
    std::string dir = GetTempDir().ToStdString();
    apptest::WriteFile(dir + "template.zip", "z");
    apptest::WriteFile(dir + "template.html", "h");
    apptest::WriteFile(dir + "sub/a.txt", "a");
    apptest::WriteFile(dir + "sub/.hidden", "b");
    fs::create_symlink(outside / "keep.txt", dir + "link-to-file");
    fs::create_symlink(outside / "dir", dir + "link-to-dir");
    fs::create_symlink(outside / "dir", dir + "sub/deeper-link");

    RemoveTempDir();
    // The trailing '/' is cut so symlink_status looks at the entry itself, without following a
    // link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.substr(0, dir.size() - 1))));
    EXPECT_EQ(apptest::ReadFile(outside / "keep.txt"), "precious");
    EXPECT_EQ(apptest::ReadFile(outside / "dir/inner.txt"), "precious too");
}

// After Init, the run folder is swapped for a link to an outside folder. RemoveTempDir must not
// delete through that link, and the test removes the link afterwards.
TEST(TempDir, AReplacedDirectoryIsNotFollowed)
{
    TempRoot t;
    apptest::ScratchDir outside;
    apptest::WriteFile(outside / "keep.txt", "precious");
    InitTempDir();
    std::string dir = GetTempDir().ToStdString();
    std::string bare = dir.substr(0, dir.size() - 1);
    fs::remove(bare);
    fs::create_symlink(outside.path(), bare);
    RemoveTempDir();
    EXPECT_EQ(apptest::ReadFile(outside / "keep.txt"), "precious");
    fs::remove(bare);
}

// A non-empty variable wins even if its folder is missing. Otherwise an argv0 with a '/' resolves
// against the root or cwd. A bare name searches PATH in order, so p2 wins because p1 holds only
// "other". Every failure, including an empty argv0, gives an empty result.
TEST(AppPath, Table)
{
    apptest::ScratchDir d;
    apptest::WriteFile(d / "cwd/bin/zolvex", "");
    apptest::WriteFile(d / "p1/other", "");
    apptest::WriteFile(d / "p2/zolvex", "");
    apptest::WriteFile(d / "p3/zolvex", "");
    const std::string cwd = d / "cwd";
    // The "::" adds an empty PATH element between p2 and p3.
    const std::string path = d / "p1" + ":" + d / "p2" + "::" + d / "p3";
    struct Case {
        const char *what;
        std::optional<std::string> appDir;
        std::string argv0, cwd, path, expected;
    } cases[] = {
        {"AppDir wins, unchecked", std::string("/no/such/dir/"), "/usr/bin/zolvex", cwd, path, "/no/such/dir/"},
        {"empty AppDir is ignored", std::string(""), "/opt/zolvex/zolvex", cwd, path, "/opt/zolvex"},
        {"absolute argv0", std::nullopt, "/opt/zolvex/zolvex", cwd, path, "/opt/zolvex"},
        {"root folder", std::nullopt, "/zolvex", cwd, path, "/"},
        {"relative to cwd", std::nullopt, "bin/zolvex", cwd, path, cwd + "/bin"},
        {"cwd ending in /", std::nullopt, "bin/zolvex", cwd + "/", path, cwd + "/bin"},
        {"first PATH entry that holds it", std::nullopt, "zolvex", cwd, path, d / "p2"},
        {"found nowhere", std::nullopt, "zolvex", cwd, d / "p1", ""},
        {"not in cwd, no PATH match", std::nullopt, "bin/none", cwd, path, ""},
        {"empty argv0", std::nullopt, "", cwd, path, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both variables are set only for this case, and EnvVar restores them when the loop body
        // ends.
        apptest::EnvVar app("ZOL_TEST_APPDIR", c.appDir);
        apptest::EnvVar p("PATH", c.path);
        EXPECT_EQ(wxFindAppPath(c.argv0, wxString::FromUTF8(c.cwd), "ZOL_TEST_APPDIR"), wxString::FromUTF8(c.expected));
    }
    apptest::EnvVar app("ZOL_TEST_APPDIR", std::string("/set"));
    // With an empty variable name no variable is consulted, so the "/set" value has no effect.
    EXPECT_EQ(wxFindAppPath("/opt/x/zolvex", "/", ""), "/opt/x") << "no variable name, no variable";
}
