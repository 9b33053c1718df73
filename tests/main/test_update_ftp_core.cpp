// The update procedure end to end against a real FTP server on 127.0.0.1
// (pyftpdlib, started per test on a free port, serving a tree the test writes).
#include "main/update_ftp_core.h"

#include "main/update_test_support.h"

#include <wx/init.h>
#include <wx/log.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace zolupdate;
using namespace updtest;

namespace {

// Passed to the updater only as text and checked in its arguments; no lock file is created at this
// path.
constexpr const char *kLockPath = "/run/user/1000/zolvex.lock";
// The blank in this path checks that it reaches the updater as a single argument.
constexpr const char *kAppDir = "/opt/zolvex app";

// Records every progress value and message, and every message box as "caption|text". It answers
// password questions with a fixed value and can cancel at a chosen progress call.
class RecordingUi : public TUpdateUi {
public:
    bool Progress(int value, const wxString &message) override
    {
        progress.push_back(value);
        messages.push_back(message);
        // With cancelAt = 3, calls 1 and 2 go on and call 3 cancels; -1 never cancels.
        return cancelAt < 0 || static_cast<int>(progress.size()) < cancelAt;
    }
    wxString AskPassword() override
    {
        ++prompts;
        return password;
    }
    void Message(const wxString &text, const wxString &caption) override { boxes.push_back(caption + "|" + text); }

    std::vector<int> progress;
    std::vector<wxString> messages, boxes;
    int cancelAt = -1; // the n-th progress call reports a cancel
    int prompts = 0;
    wxString password;
};

// Hashes through the same Sha256OfFile that the update checks against, so a published hash matches
// exactly when the archive is intact.
std::string Hash(const std::string &data)
{
    ScratchDir dir;
    WriteFile(dir.path() + "/f", data);
    std::string hex;
    Sha256OfFile(dir.path() + "/f", hex);
    return hex;
}

// Keeps every log line, to show that no secret reaches a log.
class RecordingLog : public wxLog {
public:
    std::vector<wxString> lines;

protected:
    // Gets every formatted message whatever its level, so Logged can search all of them.
    void DoLogTextAtLevel(wxLogLevel, const wxString &msg) override { lines.push_back(msg); }
};

class UpdateOverFtp : public ::testing::Test {
public:
    // wx must be set up before wxString and logging are used. The served root is
    // served_/zolvex/update, and temp_ is where the update makes its download folders.
    void SetUp() override
    {
        init_ = std::make_unique<wxInitializer>();
        ASSERT_TRUE(init_->IsOk());
        oldLog_ = wxLog::SetActiveTarget(&log_);
        root_ = served_.path() + "/zolvex/update";
        ASSERT_EQ(::mkdir((served_.path() + "/zolvex").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(root_.c_str(), 0700), 0);
        record_ = work_.path() + "/updater-ran";
        temp_ = work_.path() + "/tmp";
        ASSERT_EQ(::mkdir(temp_.c_str(), 0700), 0);
    }
    void TearDown() override
    {
        // log_ is a fixture member, so the old log target must be restored before the fixture is
        // destroyed.
        wxLog::SetActiveTarget(oldLog_);
        init_.reset();
    }
    bool Logged(const wxString &text) const
    {
        for (const wxString &line : log_.lines)
            if (line.Contains(text))
                return true;
        return false;
    }

    // An updater that writes where it runs from, its folder's mode and its arguments.
    std::string UpdaterScript() const
    {
        // The updater records $0, the mode of the folder it runs from, and one argument per line.
        return "#!/bin/sh\n{ printf '%s\\n' \"$0\"; stat -c %a \"$(dirname \"$0\")\"; "
               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" +
               record_ + "'\n";
    }
    // Publishes an archive under `dir` (relative to the update directory) with its info file.
    void Publish(const std::string &archive, const std::string &dir = ".", const std::string &version = "3.1.0",
                 std::string hash = std::string())
    {
        // An empty hash means "compute the real one"; the wrong_hash case passes kOtherHash
        // instead.
        if (hash.empty())
            hash = Hash(archive);
        WriteFile(root_ + "/" + dir + "/new.zip", archive);
        // The info file holds a version, an archive name and its SHA-256, one field per line.
        WriteFile(root_ + "/" + dir + "/current", "version: " + version + "\nfile: new.zip\nsha256: " + hash + "\n");
    }
    // Returns false only when the server could not start. The result of the update goes to
    // started_, and the test waits for the updater so that its record exists before any checks.
    bool Run(std::vector<std::string> serverArgs = {})
    {
        if (!server_.Start(served_.path(), serverArgs))
            return false;
        TUpdateRequest request;
        // hostValid is true, so the update uses host and port as given; hostText is what the
        // messages quote.
        request.settings.hostText = request.settings.host = "127.0.0.1";
        request.settings.port = static_cast<unsigned short>(server_.port);
        request.settings.hostValid = true;
        request.lockPath = kLockPath;
        request.appDir = kAppDir;
        request.tempParent = temp_;
        pid_ = 0;
        started_ = RunUpdate(request, ui_, &pid_);
        if (started_ && pid_ > 0)
            ::waitpid(static_cast<pid_t>(pid_), nullptr, 0);
        return true;
    }
    bool UpdaterRan() const { return ::access(record_.c_str(), F_OK) == 0; }
    std::vector<wxString> Boxes(std::initializer_list<const char *> boxes)
    {
        std::vector<wxString> out;
        for (const char *b : boxes)
            out.push_back(wxString::FromUTF8(b));
        return out;
    }

    std::unique_ptr<wxInitializer> init_;
    RecordingLog log_;
    wxLog *oldLog_ = nullptr;
    ScratchDir served_, work_;
    std::string root_, record_, temp_;
    FtpServer server_;
    RecordingUi ui_;
    bool started_ = false;
    long pid_ = 0;
};

// The arguments recorded match UpdaterArguments, and the updater's folder has mode 0700. The
// download folder is still there after the update ends, because the updater now works from it.
TEST_F(UpdateOverFtp, GoodArchiveStartsTheUpdater)
{
    std::vector<ZipItem> items = GoodUpdate(UpdaterScript());
    items.push_back({"update/big.bin", std::string(20000, 'z'), ""});
    Publish(MakeZip(items));
    ASSERT_TRUE(Run());
    EXPECT_TRUE(ui_.boxes.empty()) << ui_.boxes.front();
    ASSERT_TRUE(started_);
    ASSERT_TRUE(UpdaterRan());

    const std::set<std::string> left = ListTree(temp_);
    ASSERT_FALSE(left.empty());
    // ListTree sorts names, and any name inside the folder begins with the folder's name plus "/",
    // so the first name is the folder itself.
    const std::string folder = temp_ + "/" + *left.begin(); // the updater's now
    EXPECT_EQ(ReadFile(record_), folder + "/updater\n700\n" + kLockPath + "\n" + folder + "/update\n" + kAppDir + "\n" +
                                     kAppDir + "\nzolvex\n");
    EXPECT_EQ(ReadFile(folder + "/update/big.bin"), std::string(20000, 'z'));

    // Progress starts at 6 while the version is queried and ends at 100 while downloading.
    ASSERT_GE(ui_.progress.size(), 3u);
    EXPECT_EQ(ui_.progress.front(), 6);
    EXPECT_EQ(ui_.messages.front(), "Querying new version...\n");
    EXPECT_EQ(ui_.progress.back(), 100);
    EXPECT_EQ(ui_.messages.back(), "Downloading updates...");
}

TEST_F(UpdateOverFtp, ThrottledServerCompletes)
{
    std::vector<ZipItem> items = GoodUpdate(UpdaterScript());
    items.push_back({"update/big.bin", std::string(20000, 'z'), ""});
    Publish(MakeZip(items));
    ASSERT_TRUE(Run({"--throttle", "50000"}));
    EXPECT_TRUE(started_);
    EXPECT_TRUE(UpdaterRan());
}

// The top-level info file asks for a password. The answer names the subfolder "lab7", which holds
// the real info file and archive; the question is asked once, and the answer never appears in the
// log.
TEST_F(UpdateOverFtp, PasswordLeadsIntoTheSubDirectory)
{
    WriteFile(root_ + "/current", "password: yes\n");
    ASSERT_EQ(::mkdir((root_ + "/lab7").c_str(), 0700), 0);
    Publish(MakeZip(GoodUpdate(UpdaterScript())), "lab7");
    ui_.password = "lab7";
    ASSERT_TRUE(Run());
    EXPECT_EQ(ui_.prompts, 1);
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_FALSE(Logged("lab7"));
    EXPECT_TRUE(started_);
    EXPECT_TRUE(UpdaterRan());
}

struct FailCase {
    const char *name;
    std::function<void(UpdateOverFtp &)> prepare;
    std::vector<std::string> serverArgs;
    // The message boxes expected, in order, as "caption|text".
    std::vector<const char *> boxes;
};

void PrintTo(const FailCase &c, std::ostream *os)
{
    *os << c.name;
}

class UpdateFailures : public UpdateOverFtp, public ::testing::WithParamInterface<FailCase> {};

// Nothing runs and no download folder stays, whatever went wrong.
TEST_P(UpdateFailures, RunNothingLeaveNothing)
{
    GetParam().prepare(*this);
    ASSERT_TRUE(Run(GetParam().serverArgs));
    EXPECT_FALSE(started_);
    EXPECT_FALSE(UpdaterRan());
    EXPECT_TRUE(ListTree(temp_).empty());
    std::vector<wxString> expected;
    for (const char *b : GetParam().boxes)
        expected.push_back(wxString::FromUTF8(b));
    EXPECT_EQ(ui_.boxes, expected);
    if (!ui_.password.empty()) {
        EXPECT_FALSE(Logged(ui_.password));
    }
}

// Its caption differs from the "No new software" caption used elsewhere, and it follows the error
// box in those cases.
const char *kNoNewFirmware = "No firmware|No new software version available!";
// 64 hex digits, so it has the form of a digest but matches no archive here.
const std::string kOtherHash(64, 'a');

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateFailures,
    ::testing::Values(
        FailCase{"wrong_hash",
                 [](UpdateOverFtp &t) { t.Publish(MakeZip(GoodUpdate(t.UpdaterScript())), ".", "3.1.0", kOtherHash); },
                 {},
                 {"Error|Error downloading upgrade file!"}},
        FailCase{"archive_escapes_its_folder",
                 [](UpdateOverFtp &t) {
                     std::vector<ZipItem> items = GoodUpdate(t.UpdaterScript());
                     items.push_back({"update/../../escaped", "x", ""});
                     t.Publish(MakeZip(items));
                 },
                 {},
                 {"Error|Updating failed!"}},
        FailCase{"archive_without_updater",
                 [](UpdateOverFtp &t) {
                     t.Publish(MakeZip({{"update/zolvex", "x", ""}}));
                 },
                 {},
                 {"Error|Updating failed!"}},
        FailCase{"size_mismatch",
                 [](UpdateOverFtp &t) { t.Publish(MakeZip(GoodUpdate(t.UpdaterScript()))); },
                 {"--size", "100"},
                 {"Error|Error downloading upgrade file!"}},
        FailCase{"size_larger_than_sent",
                 [](UpdateOverFtp &t) { t.Publish(MakeZip(GoodUpdate(t.UpdaterScript()))); },
                 {"--size", "999999"},
                 {"Error|Error downloading upgrade file!"}},
        FailCase{
            "empty_archive", [](UpdateOverFtp &t) { t.Publish(""); }, {}, {"Error|Error downloading upgrade file!"}},
        FailCase{"archive_missing",
                 [](UpdateOverFtp &t) {
                     // The fields are on one line, separated by blanks, and name an archive that
                     // was never published. The failure shows up as a download error, not as an
                     // invalid info file.
                     WriteFile(t.root_ + "/current", "version: 3.1.0 file: gone.zip sha256: " + kOtherHash);
                 },
                 {},
                 {"Error|Error downloading upgrade file!"}},
        FailCase{"same_version",
                 [](UpdateOverFtp &t) { t.Publish(MakeZip(GoodUpdate(t.UpdaterScript())), ".", "3.0.5"); },
                 {},
                 {"No new software|No new software version available!"}},
        FailCase{"hash_missing",
                 [](UpdateOverFtp &t) { WriteFile(t.root_ + "/current", "version: 3.1.0 file: new.zip"); },
                 {},
                 {"Error|Invalid information file!"}},
        FailCase{"grammar_error",
                 [](UpdateOverFtp &t) { WriteFile(t.root_ + "/current", "version: 3\nfile: new.zip"); },
                 {},
                 {"Error|Invalid information file!", kNoNewFirmware}},
        FailCase{
            "info_over_64_kib",
            [](UpdateOverFtp &t) { WriteFile(t.root_ + "/current", "version: 3.1.0\n" + std::string(64 * 1024, ' ')); },
            {},
            {"Error|Could not query information!", kNoNewFirmware}},
        FailCase{"no_info_file", [](UpdateOverFtp &) {}, {}, {"Error|No upgrade found!", kNoNewFirmware}},
        FailCase{"password_names_no_directory",
                 [](UpdateOverFtp &t) {
                     // The same top-level file is read again and decides: no version.
                     WriteFile(t.root_ + "/current", "password: yes\n");
                     // The password names no subfolder, so the top-level file is read again and
                     // reports no new version.
                     t.ui_.password = "nowhere";
                 },
                 {},
                 {"No new software|No new software version available!"}},
        FailCase{"cancel_while_querying",
                 [](UpdateOverFtp &t) {
                     t.Publish(MakeZip(GoodUpdate(t.UpdaterScript())));
                     // Cancels at the first progress call, while the version is being queried.
                     t.ui_.cancelAt = 1;
                 },
                 {},
                 {}},
        FailCase{"cancel_while_downloading",
                 [](UpdateOverFtp &t) {
                     std::vector<ZipItem> items = GoodUpdate(t.UpdaterScript());
                     items.push_back({"update/big.bin", std::string(20000, 'z'), ""});
                     t.Publish(MakeZip(items));
                     // The 20000-byte entry makes the download long enough that the third progress
                     // call falls inside it.
                     t.ui_.cancelAt = 3;
                 },
                 {},
                 {}}),
    [](const ::testing::TestParamInfo<FailCase> &i) { return std::string(i.param.name); });

// Starting and stopping a probe server gives a port that was free a moment ago; the probe's
// destructor stops the server.
TEST_F(UpdateOverFtp, NoServer)
{
    // A port that was free a moment ago: nothing listens there.
    int port = 0;
    {
        FtpServer probe;
        ASSERT_TRUE(probe.Start(served_.path()));
        port = probe.port;
    }
    TUpdateRequest request;
    request.settings.hostText = request.settings.host = "127.0.0.1";
    request.settings.port = static_cast<unsigned short>(port);
    request.settings.hostValid = true;
    request.tempParent = temp_;
    // No pid pointer is passed; the update must fail before showing any progress.
    EXPECT_FALSE(RunUpdate(request, ui_));
    EXPECT_EQ(ui_.boxes, Boxes({"Error|Couldn't connect to:127.0.0.1"}));
    EXPECT_TRUE(ui_.progress.empty());

    ui_.boxes.clear();
    request.settings.hostValid = false;
    // hostValid is false, so the message quotes hostText exactly as it was given.
    request.settings.hostText = "host:99999";
    EXPECT_FALSE(RunUpdate(request, ui_));
    EXPECT_EQ(ui_.boxes, Boxes({"Error|Couldn't connect to:host:99999"}));
}

} // namespace
