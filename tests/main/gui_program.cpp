// The program itself, started under the test's display with scratch home,
// configuration, runtime and temporary folders, its boxes going to a log.
#include "program_run.h"

namespace {

using apptest::ProgramRun;
using Clock = apptest::Clock;

// One bound for every wait on the child program (its end, a window to close, a file to appear); a
// wait that passes it fails the test.
const auto kLimit = std::chrono::seconds(60);

} // namespace

TEST(Program, WithoutResourceArchiveItSaysSoAndEnds)
{
    ProgramRun run;
    // AppDir names a folder under the scratch directory that this test never creates, so res.dat
    // cannot be found there.
    run.env["AppDir"] = run.dir / "noapp";
    run.Start({});
    ASSERT_TRUE(run.Wait(kLimit));
    ASSERT_TRUE(run.Exited());
    EXPECT_NE(run.ExitCode(), 0);
    // The box is compared whole, trailing newline included; its two sentences meet without a
    // space.
    EXPECT_EQ(run.Dialogs(), "message|Error|Resource file 'res.dat' was not found.Terminating!\n");
    EXPECT_FALSE(std::filesystem::exists(run.ConfigFile())) << "options unwritten";
    EXPECT_FALSE(run.TempLeftovers());
    // The lock file under run/ is expected to remain even though the run ended with an error.
    EXPECT_TRUE(std::filesystem::exists(run.dir / "run/zolvex.lock"));
}

TEST(Program, CancelledLanguageChoiceEndsQuietly)
{
    ProgramRun run;
    // A single "cancel" line in the answers file, in place of the default answers, cancels the
    // language choice.
    apptest::WriteFile(run.dir / "answers", "cancel\n");
    run.Start({});
    ASSERT_TRUE(run.Wait(kLimit));
    ASSERT_TRUE(run.Exited());
    EXPECT_EQ(run.Dialogs(), "choice|Language selection|Select default program language\n");
    EXPECT_FALSE(std::filesystem::exists(run.ConfigFile()));
    EXPECT_FALSE(run.TempLeftovers());
}

TEST(Program, ChosenLanguageIsStoredAtExit)
{
    ProgramRun run;
    run.Start({}); // default answers: the preselected English, OK
    // No database yet: the administration dialog; its close box ends the run.
    ASSERT_TRUE(run.CloseWindow("Database administration", kLimit)) << run.Dialogs();
    ASSERT_TRUE(run.Wait(kLimit));
    ASSERT_TRUE(run.Exited());
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_EQ(run.Dialogs(), "choice|Language selection|Select default program language\n");
    std::string conf = apptest::ReadFile(run.ConfigFile());
    EXPECT_NE(conf.find("Locale=en\n"), std::string::npos) << conf;
    EXPECT_NE(conf.find("Password=\n"), std::string::npos);
    // The stored options, with their password line, must be readable and writable by the owner
    // only: mode bits 0600.
    struct stat st;
    ASSERT_EQ(::stat(run.ConfigFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(run.TempLeftovers());
}

TEST(Program, DbsetupArgumentOpensAdministrationWithTheStoredLanguage)
{
    ProgramRun run;
    // A database name and a locale are already stored, so no language is asked and no box is
    // logged.
    apptest::WriteFile(run.ConfigFile(), "DatabaseName=/data/lab.fdb\nLocale=en\n");
    // Spelled DbSetup here; the next test passes dbsetup with a second argument and expects the
    // main window instead.
    run.Start({"DbSetup"});
    ASSERT_TRUE(run.CloseWindow("Database administration", kLimit)) << run.Dialogs();
    ASSERT_TRUE(run.Wait(kLimit));
    ASSERT_TRUE(run.Exited());
    EXPECT_EQ(run.Dialogs(), "");
    // Closing the administration dialog leaves the stored database name in place.
    EXPECT_NE(apptest::ReadFile(run.ConfigFile()).find("DatabaseName=/data/lab.fdb\n"), std::string::npos);
}

TEST(Program, ConfiguredDatabaseStartsTheMainWindow)
{
    ProgramRun run;
    apptest::WriteFile(run.ConfigFile(), "DatabaseName=/data/lab.fdb\nLocale=en\n");
    // The debug folder is made beforehand, since main.log is awaited inside it.
    std::filesystem::create_directories(run.dir / "work/debug");
    run.Start({"dbsetup", "second"});
    // The main window registers the log categories when it builds itself.
    ASSERT_TRUE(run.WaitForFile(run.dir / "work/debug/main.log", kLimit)) << run.Dialogs();
    EXPECT_EQ(run.Dialogs(), "");
}
