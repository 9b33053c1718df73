// The Upgrade button end to end: the information dialog against a local FTP
// server, its progress dialog and boxes real, the password prompt answered by
// the dialog service, the updater a script that records its arguments.
#include "app_test_env.h"
#include "gui_modal_driver.h"

#include "app/futils.h"
#include "app/globals.h"
#include "main/infopan.h"
#include "main/startup.h"
#include "main/update_test_support.h"
#include "ui/dialogs.h"

#include <wx/app.h>
#include <wx/filefn.h>

namespace {

using namespace updtest;

// The served directory is the FTP root and holds zolvex/update. The work directory holds the
// updater's record file and the tmp directory used as TMPDIR. TDialogScript::Begin/End bracket
// each test so its message boxes are recorded and its prompts answered from a script.
class InfoDialogUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FS.Init(wxString(ZOL_APP_DIR) + "/res.dat"));
        TDialogScript::Begin();
        root = served.path() + "/zolvex/update";
        // mkdir does not create parents, so zolvex is made before zolvex/update.
        ASSERT_EQ(::mkdir((served.path() + "/zolvex").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
        record = work.path() + "/updater-ran";
        temp = work.path() + "/tmp";
        ASSERT_EQ(::mkdir(temp.c_str(), 0700), 0);
    }
    void TearDown() override { TDialogScript::End(); }

    // The script writes $0, each argument on its own line, and "end" to a .part file, then renames
    // it, so the record appears complete at once and the polling test never reads half of it.
    std::string UpdaterScript() const
    {
        return "#!/bin/sh\n{ printf '%s\\n' \"$0\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; "
               "echo end; } > '" +
               record + ".part' && mv '" + record + ".part' '" + record + "'\n";
    }
    // Places new.zip and a "current" manifest naming version, file and sha256 under root/dir; a
    // dir of "." puts them directly in root.
    void Publish(const std::string &archive, const std::string &dir, const std::string &hash)
    {
        WriteFile(root + "/" + dir + "/new.zip", archive);
        WriteFile(root + "/" + dir + "/current", "version: 3.1.0\nfile: new.zip\nsha256: " + hash + "\n");
    }
    // Writes the data to a throwaway file so the digest comes from the same Sha256OfFile routine
    // the client checks against.
    static std::string Hash(const std::string &data)
    {
        ScratchDir dir;
        WriteFile(dir.path() + "/f", data);
        std::string hex;
        zolupdate::Sha256OfFile(dir.path() + "/f", hex);
        return hex;
    }
    // Presses Upgrade in a modal run of the dialog, then Close when the
    // dialog is still open afterwards.
    bool RunDialog(bool closeAfter)
    {
        // Returns false only if the FTP server fails to start; failed dialog steps show up through
        // EXPECT instead.
        if (!server.Start(served.path()))
            return false;
        apptest::WriteFile(config.local(), "UpdateHost=127.0.0.1:" + std::to_string(server.port) + "\n");
        ModalDriver driver;
        driver.Then([](wxDialog *d) { ModalDriver::Press(d, TInfoDlg::ID_UPGRADE); });
        if (closeAfter)
            driver.Then([](wxDialog *d) { ModalDriver::Press(d, TInfoDlg::ID_CLOSE); });
        started = ShowInfoDialog(nullptr);
        EXPECT_TRUE(driver.Done());
        return true;
    }
    // Formats each recorded dialog call as kind|caption|text, for example "password|Enter
    // Password|Password".
    std::vector<std::string> Boxes() const
    {
        std::vector<std::string> out;
        for (const TDialogCall &c : TDialogScript::Calls())
            out.push_back(std::string(DialogKindName(c.kind)) + "|" + std::string(c.caption.utf8_str()) + "|" +
                          std::string(c.text.utf8_str()));
        return out;
    }

    apptest::ScratchConfig config;
    ScratchDir served, work;
    std::string root, record, temp;
    // The AppDir value contains a space, which checks that the path reaches the updater as a
    // single argument.
    apptest::EnvVar appDir{"AppDir", std::string("/opt/zolvex app")};
    FtpServer server;
    bool started = false;
};

TEST_F(InfoDialogUpdate, PasswordThenGoodArchiveStartsTheUpdater)
{
    apptest::EnvVar tmp("TMPDIR", temp);
    // The root manifest asks for a password; the scripted answer "lab7" matches the folder that
    // Publish fills below.
    WriteFile(root + "/current", "password: yes\n");
    ASSERT_EQ(::mkdir((root + "/lab7").c_str(), 0700), 0);
    const std::string archive = MakeZip(GoodUpdate(UpdaterScript()));
    Publish(archive, "lab7", Hash(archive));
    TDialogScript::AnswerText("lab7");
    // No Close step is queued, because a started update closes the dialog by itself.
    ASSERT_TRUE(RunDialog(false));
    EXPECT_TRUE(started) << "the dialog closed itself and reported the start";
    EXPECT_EQ(Boxes(), std::vector<std::string>{"password|Enter Password|Password"});

    // The updater runs on its own; wait for what it recorded.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (::access(record.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
        wxTheApp->Yield(true);
    ASSERT_EQ(::access(record.c_str(), F_OK), 0);
    // The set is sorted, so its first entry names the download folder the client left in TMPDIR.
    const std::set<std::string> left = ListTree(temp);
    ASSERT_FALSE(left.empty());
    const std::string folder = temp + "/" + *left.begin();
    const std::string appPath(wxFindAppPath(wxTheApp->argv[0], wxGetCwd(), "AppDir").utf8_str());
    EXPECT_EQ(appPath, "/opt/zolvex app");
    // The expected lines are: the updater path, the mutex path, the unpacked update folder, the
    // app path twice, "zolvex", then the script's closing "end".
    EXPECT_EQ(ReadFile(record), folder + "/updater\n" + std::string(ZolMutexPath().utf8_str()) + "\n" + folder +
                                    "/update\n" + appPath + "\n" + appPath + "\nzolvex\nend\n");
}

TEST_F(InfoDialogUpdate, WrongHashRunsNothingAndTheDialogStays)
{
    apptest::EnvVar tmp("TMPDIR", temp);
    // A well-formed 64-character digest that does not match, published at root with no password
    // manifest.
    Publish(MakeZip(GoodUpdate(UpdaterScript())), ".", std::string(64, 'a'));
    ASSERT_TRUE(RunDialog(true));
    EXPECT_FALSE(started);
    // The only box is the download error; the dialog stays open, which is why RunDialog(true)
    // queues Close.
    EXPECT_EQ(Boxes(), std::vector<std::string>{"message|Error|Error downloading upgrade file!"});
    EXPECT_TRUE(ListTree(temp).empty()) << "no download folder stays";
    EXPECT_NE(::access(record.c_str(), F_OK), 0);
}

} // namespace
