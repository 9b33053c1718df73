// Options in the configuration files: defaults, what Save writes, what Load
// takes from the user's and the machine-wide file.
#include "app_test_env.h"

#include <sys/stat.h>

#include <climits>
#include <functional>
#include <map>
#include <sstream>

using apptest::ReadFile;
using apptest::ScratchConfig;
using apptest::WriteFile;

namespace {

// key=value lines of a written file (groups are not used).
std::map<std::string, std::string> Entries(const std::string &path)
{
    // The key is the text before the first '=', and lines without one, such as group headers, are
    // skipped. A repeated key keeps its last value.
    std::map<std::string, std::string> out;
    std::istringstream in(ReadFile(path));
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// Fresh options with the defaults, then Load from whichever config files are currently set.
TZolOptions Loaded()
{
    TZolOptions o;
    o.Load();
    return o;
}

} // namespace

TEST(Options, Defaults)
{
    TZolOptions o;
    // Each row copies the member's value when the array is built, so the table checks the
    // constructor's defaults.
    struct Case {
        const char *name;
        int value, expected;
    } ints[] = {
        {"PlaySounds", o.PlaySounds, 0},
        {"WindowLeft", o.WindowLeft, 0},
        {"WindowWidth", o.WindowWidth, 0},
        {"ShowMenuBar", o.ShowMenuBar, 1},
        {"ShowToolBar", o.ShowToolBar, 1},
        {"ShowToolCaption", o.ShowToolCaption, 1},
        {"ToolBarIconSizeX", o.ToolBarIconSizeX, 32},
        {"ToolBarIconSizeY", o.ToolBarIconSizeY, 32},
        {"MinWidth", o.MinWidth, 780},
        {"MinHeight", o.MinHeight, 540},
        {"GainSetupPeriod", o.GainSetupPeriod, 120},
        {"GainSetupThreshold", o.GainSetupThreshold, 1000},
        {"GainSetupExpire", o.GainSetupExpire, 24},
        {"GainSetupTempExpire", o.GainSetupTempExpire, 3},
        {"TempReadPeriod", o.TempReadPeriod, 600},
        {"DeviceType", o.DeviceType, 1},
        {"StabNuclide", o.StabNuclide, 1},
        {"SupressMinorIdent", o.SupressMinorIdent, 1},
        {"LogScale", o.LogScale, 0},
        {"AxisEnergy", o.AxisEnergy, 1},
        {"FlowControl", o.FlowControl, 1},
        {"ChanReduction", o.ChanReduction, 1},
        {"NumberMeasRepetions", o.NumberMeasRepetions, 0},
    };
    for (const Case &c : ints)
        EXPECT_EQ(c.value, c.expected) << c.name;
    EXPECT_EQ(o.ShortDateTimeFmt, "%H:%M:%S %d.%m.%Y");
    EXPECT_EQ(o.UserName, "SYSDBA");
    EXPECT_EQ(o.ExportFile, "export.csv");
    EXPECT_TRUE(o.DatabaseName.empty());
    EXPECT_TRUE(o.Locale.empty());
    EXPECT_EQ(o.ListCount, 0);
}

// With neither file present, Load keeps every default and creates no user file.
TEST(Options, FirstLoadWithoutFilesKeepsDefaults)
{
    ScratchConfig cfg;
    TZolOptions o = Loaded();
    EXPECT_EQ(o.UserName, "SYSDBA");
    EXPECT_EQ(o.TempReadPeriod, 600);
    EXPECT_FALSE(std::filesystem::exists(cfg.local())) << "loading writes nothing";
}

// Save clears Password in the object and writes it as an empty value, so the typed text never
// reaches the file. Exactly 42 keys are written, and the Min sizes are left out. Reading the file
// back restores the saved values, while MinWidth returns to its default of 780.
TEST(Options, SaveWritesAll42ValuesWithAnEmptyPassword)
{
    ScratchConfig cfg;
    TZolOptions o;
    o.Password = "secret";
    o.DatabaseName = "/data/lab.fdb";
    o.WindowLeft = -8;
    o.MinWidth = 100; // not stored
    ASSERT_TRUE(o.Save());
    EXPECT_TRUE(o.Password.empty());

    std::map<std::string, std::string> e = Entries(cfg.local());
    EXPECT_EQ(e.size(), 42u);
    EXPECT_EQ(e["Password"], "");
    EXPECT_EQ(e["UserName"], "SYSDBA");
    EXPECT_EQ(e["DatabaseName"], "/data/lab.fdb");
    EXPECT_EQ(e["WindowLeft"], "-8");
    EXPECT_EQ(e.count("MinWidth"), 0u);
    EXPECT_EQ(e.count("MinHeight"), 0u);
    EXPECT_EQ(ReadFile(cfg.local()).find("secret"), std::string::npos);

    struct stat st;
    // Only the permission bits are compared: the user's file must be readable and writable by its
    // owner alone.
    ASSERT_EQ(::stat(cfg.local().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    TZolOptions back = Loaded();
    EXPECT_EQ(back.DatabaseName, "/data/lab.fdb");
    EXPECT_EQ(back.WindowLeft, -8);
    EXPECT_EQ(back.MinWidth, 780);
}

// Loading an existing 0644 file still takes its values, and the following Save narrows it to 0600.
TEST(Options, SaveTightensAnOlderFilesMode)
{
    ScratchConfig cfg;
    WriteFile(cfg.local(), "PlaySounds=1\n");
    ::chmod(cfg.local().c_str(), 0644);
    TZolOptions o = Loaded();
    EXPECT_EQ(o.PlaySounds, 1);
    ASSERT_TRUE(o.Save());
    struct stat st;
    ASSERT_EQ(::stat(cfg.local().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Options, SaveCreatesTheUsersFolder)
{
    apptest::ScratchDir dir;
    // Points the user's file two missing folders deep, with no machine-wide file. Save must create
    // a/b with mode 0700.
    SetConfigFiles({dir.wx("a/b/zolvex.conf"), wxString()});
    TZolOptions o;
    EXPECT_TRUE(o.Save());
    struct stat st;
    EXPECT_EQ(::stat((dir / "a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::exists(dir / "a/b/zolvex.conf"));
    SetConfigFiles({});
}

TEST(Options, SaveReportsAFileThatCannotBeWritten)
{
    apptest::ScratchDir dir;
    WriteFile(dir / "plain", "x");
    // The parent "folder" is a regular file, so no file can be created there and Save must report
    // false.
    SetConfigFiles({dir.wx("plain/zolvex.conf"), wxString()}); // folder is a file
    TZolOptions o;
    EXPECT_FALSE(o.Save());
    SetConfigFiles({});
}

// Each case gets its own scratch files. The user's file is always written, even empty, and the
// machine-wide file only when the case gives text.
TEST(Options, LoadTable)
{
    struct Case {
        const char *what;
        std::string local, global;
        std::function<void(const TZolOptions &)> check;
    } cases[] = {
        {"ShortDateTimeFmt stored, UserName absent", "ShortDateTimeFmt=%d.%m.%Y\n", "",
         [](const TZolOptions &o) {
             EXPECT_EQ(o.ShortDateTimeFmt, "%d.%m.%Y");
             EXPECT_EQ(o.UserName, "SYSDBA");
         }},
        {"UserName stored, ShortDateTimeFmt absent", "UserName=anna\n", "",
         [](const TZolOptions &o) {
             EXPECT_EQ(o.UserName, "anna");
             EXPECT_EQ(o.ShortDateTimeFmt, "%H:%M:%S %d.%m.%Y");
         }},
        {"empty UserName and ShortDateTimeFmt keep defaults", "UserName=\nShortDateTimeFmt=\nServerName=\n",
         "ServerName=fb.lab\n",
         [](const TZolOptions &o) {
             EXPECT_EQ(o.UserName, "SYSDBA");
             EXPECT_EQ(o.ShortDateTimeFmt, "%H:%M:%S %d.%m.%Y");
             EXPECT_EQ(o.ServerName, "") << "an empty stored string is taken";
         }},
        {"the user's value wins", "DeviceType=3\n", "DeviceType=2\nExportFile=lab.csv\n",
         [](const TZolOptions &o) {
             EXPECT_EQ(o.DeviceType, 3);
             EXPECT_EQ(o.ExportFile, "lab.csv");
         }},
        {"negative integers", "WindowLeft=-1\nWindowTop=-2147483648\nGainSetupPeriod=-30\n", "",
         [](const TZolOptions &o) {
             EXPECT_EQ(o.WindowLeft, -1);
             EXPECT_EQ(o.WindowTop, INT_MIN);
             EXPECT_EQ(o.GainSetupPeriod, -30);
         }},
        {"bad integers keep defaults", "TempReadPeriod=soon\nGainSetupPeriod=4294967296\nDeviceType=\n", "",
         [](const TZolOptions &o) {
             EXPECT_EQ(o.TempReadPeriod, 600);
             EXPECT_EQ(o.GainSetupPeriod, 120);
             EXPECT_EQ(o.DeviceType, 1);
         }},
        {"MinWidth and MinHeight are not read", "MinWidth=10\nMinHeight=10\n", "",
         [](const TZolOptions &o) {
             EXPECT_EQ(o.MinWidth, 780);
             EXPECT_EQ(o.MinHeight, 540);
         }},
        {"a stored password is loaded", "Password=typed\n", "",
         [](const TZolOptions &o) { EXPECT_EQ(o.Password, "typed"); }},
    };
    // Cases show that an empty UserName or date format keeps its default, while an empty
    // ServerName in the user's file overrides the machine-wide value. INT_MIN parses, but text,
    // 2^32 and an empty value keep defaults. A stored Password is read even though Save never
    // writes one.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchConfig cfg;
        WriteFile(cfg.local(), c.local);
        if (!c.global.empty())
            WriteFile(cfg.global(), c.global);
        c.check(Loaded());
    }
}

// Both $NAME and ${NAME} references are expanded on Load, and Save writes the expanded paths, not
// the references.
TEST(Options, EnvironmentReferencesAreExpandedAndWrittenBackExpanded)
{
    ScratchConfig cfg;
    apptest::EnvVar lab("ZOL_TEST_LAB", std::string("/srv/lab"));
    WriteFile(cfg.local(), "DatabaseName=$ZOL_TEST_LAB/db.fdb\nExportFile=${ZOL_TEST_LAB}/out.csv\n");
    TZolOptions o = Loaded();
    EXPECT_EQ(o.DatabaseName, "/srv/lab/db.fdb");
    EXPECT_EQ(o.ExportFile, "/srv/lab/out.csv");
    ASSERT_TRUE(o.Save());
    auto e = Entries(cfg.local());
    EXPECT_EQ(e["DatabaseName"], "/srv/lab/db.fdb");
    EXPECT_EQ(e["ExportFile"], "/srv/lab/out.csv");
}

// Values found only in the machine-wide file are loaded and then saved into the user's file, with
// the password blanked as always.
TEST(Options, AMachineWideValueMovesIntoTheUsersFile)
{
    ScratchConfig cfg;
    WriteFile(cfg.global(), "DatabaseName=/data/shared.fdb\nPassword=machine\n");
    std::string machine = ReadFile(cfg.global());
    TZolOptions o = Loaded();
    EXPECT_EQ(o.DatabaseName, "/data/shared.fdb");
    EXPECT_EQ(o.Password, "machine");
    ASSERT_TRUE(o.Save());
    auto e = Entries(cfg.local());
    EXPECT_EQ(e["DatabaseName"], "/data/shared.fdb");
    EXPECT_EQ(e["Password"], "");
    EXPECT_EQ(ReadFile(cfg.global()), machine) << "the machine-wide file is never written";
}

// Column keys pad the index to two digits, and larger numbers print in full. Stored widths merge
// both files per key (column 1 comes from the machine-wide file). A negative stored value and a
// missing key both come back as -1, and a count of 0 gives an empty vector.
TEST(Options, ColumnKeysAndStoredWidths)
{
    EXPECT_EQ(TZolOptions::ColumnKey("RESULTS", 0), "RESULTS00");
    EXPECT_EQ(TZolOptions::ColumnKey("RESULTS", 7), "RESULTS07");
    EXPECT_EQ(TZolOptions::ColumnKey("RESULTS", 99), "RESULTS99");
    EXPECT_EQ(TZolOptions::ColumnKey("RESULTS", 100), "RESULTS100");

    ScratchConfig cfg;
    WriteFile(cfg.local(), "TabNucList00=120\nTabNucList02=-4\n");
    WriteFile(cfg.global(), "TabNucList01=77\n");
    EXPECT_EQ(TZolOptions::LoadColumnWidths("TabNucList", 4), (std::vector<int>{120, 77, -1, -1}));
    EXPECT_TRUE(TZolOptions::LoadColumnWidths("TabNucList", 0).empty());
}

// MaxLists names are accepted with null controls and the next one is refused, so ListCount stays
// at MaxLists. FindList returns the slot index of an exact match, or -1.
TEST(Options, ListTableRefusesBeyondItsSize)
{
    auto o = std::make_unique<TZolOptions>();
    for (int i = 0; i < TZolOptions::MaxLists; ++i)
        ASSERT_TRUE(o->AppendList(wxString::Format("L%d", i), nullptr));
    EXPECT_FALSE(o->AppendList("one more", nullptr));
    EXPECT_EQ(o->ListCount, TZolOptions::MaxLists);
    EXPECT_EQ(o->FindList("L7"), 7);
    EXPECT_EQ(o->FindList("l7"), -1) << "names are compared exactly";
}

// An absolute XDG_CONFIG_HOME is used as given. An unset or relative one falls back to
// $HOME/.config.
TEST(Options, DefaultFilesFollowXdg)
{
    {
        apptest::EnvVar xdg("XDG_CONFIG_HOME", std::string("/cfg"));
        EXPECT_EQ(DefaultConfigFiles().Local, "/cfg/zolvex/zolvex.conf");
        EXPECT_EQ(DefaultConfigFiles().Global, "/etc/zolvex.conf");
    }
    for (std::optional<std::string> v : {std::optional<std::string>(), std::optional<std::string>("relative")}) {
        apptest::EnvVar xdg("XDG_CONFIG_HOME", v);
        apptest::EnvVar home("HOME", std::string("/home/u"));
        EXPECT_EQ(DefaultConfigFiles().Local, "/home/u/.config/zolvex/zolvex.conf");
    }
}

namespace {

// Turns any wx assertion raised during the test into a gtest failure that names the condition and
// where it was raised.
void FailOnAssert(const wxString &file, int line, const wxString &, const wxString &cond, const wxString &msg)
{
    ADD_FAILURE() << "wx assertion at " << file << ":" << line << " " << cond << " " << msg;
}

} // namespace

// Bytes that are not UTF-8 text: the toolkit's reader would drop the whole
// user's file (and the next save replace it) or keep characters its writer
// asserts on. Such a file is neither read nor written over.
TEST(Options, AFileThatIsNotTextIsNeitherReadNorWritten)
{
    // The handler is swapped only for this test, and the old one is put back at the end.
    wxAssertHandler_t old = wxSetAssertHandler(FailOnAssert);
    // Three different ways a byte sequence fails to be valid UTF-8, each following a valid first
    // line.
    const char *cases[] = {
        "PlaySounds=1\nDatabaseName=a\xFF\n",             // not UTF-8
        "PlaySounds=1\nDatabaseName=a\xF4\x90\x80\x80\n", // beyond U+10FFFF
        "PlaySounds=1\nDatabaseName=a\xED\xA0\x80\n",     // a surrogate
    };
    for (const char *bytes : cases) {
        SCOPED_TRACE(bytes);
        {
            // A bad user's file yields nothing, not even its valid PlaySounds line. Save then
            // refuses and leaves the bytes exactly as they were.
            ScratchConfig cfg;
            WriteFile(cfg.local(), bytes);
            TZolOptions o = Loaded();
            EXPECT_EQ(o.PlaySounds, 0);
            EXPECT_TRUE(o.DatabaseName.empty());
            o.PlaySounds = 1;
            EXPECT_FALSE(o.Save());
            EXPECT_EQ(ReadFile(cfg.local()), bytes) << "the user's file stays as it was";
        }
        {
            // A bad machine-wide file is ignored as a whole. Save still writes the user's file
            // with defaults (PlaySounds=0), and the machine-wide bytes stay unchanged.
            ScratchConfig cfg;
            WriteFile(cfg.global(), bytes);
            TZolOptions o = Loaded();
            EXPECT_TRUE(o.DatabaseName.empty());
            ASSERT_TRUE(o.Save());
            EXPECT_EQ(Entries(cfg.local())["PlaySounds"], "0");
            EXPECT_EQ(ReadFile(cfg.global()), bytes);
        }
    }
    wxSetAssertHandler(old);
}
