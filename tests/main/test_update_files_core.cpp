// The update's local file work: hash, download folder, download loop,
// unpacking and the start of the updater.
#include "main/update_files_core.h"

#include "main/update_test_support.h"

#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zolupdate;
using namespace updtest;

namespace {

mode_t ModeOf(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool Exists(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Writes an empty file and one holding "test", then checks their hex digests against fixed values.
// It then checks FileMatchesSha256: an upper-case digest still matches, a digest with its last
// digit changed does not, and one digit short does not either. A missing file makes both functions
// fail.
TEST(Sha256, KnownDigests)
{
    ScratchDir dir;
    const std::string empty = dir.path() + "/empty", text = dir.path() + "/text";
    WriteFile(empty, "");
    WriteFile(text, "test");
    std::string hex;
    ASSERT_TRUE(Sha256OfFile(empty, hex));
    EXPECT_EQ(hex, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    ASSERT_TRUE(Sha256OfFile(text, hex));
    EXPECT_EQ(hex, "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");

    // The expected digest is in upper case and still matches, so the comparison ignores the case
    // of the hex digits.
    EXPECT_TRUE(FileMatchesSha256(text, "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08"));
    EXPECT_FALSE(FileMatchesSha256(text, "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a09"));
    // substr(1) drops the first digit and leaves 63 characters, so a digest that is one digit
    // short must be refused.
    EXPECT_FALSE(FileMatchesSha256(text, hex.substr(1)));

    std::string error;
    // The error pointer is optional; when it is given, a failure must leave some text in it.
    EXPECT_FALSE(Sha256OfFile(dir.path() + "/missing", hex, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(FileMatchesSha256(dir.path() + "/missing", hex));
}

// Each TDownloadFolder makes a new folder under the parent, named with a fixed prefix and given
// mode 0700. Its destructor removes the whole tree unless Keep was called. Create fails on a
// missing parent and leaves Path empty.
TEST(DownloadFolder, PrivateFreshAndRemoved)
{
    ScratchDir parent;
    std::string first, outside = parent.path() + "/outside";
    WriteFile(outside, "keep");
    {
        TDownloadFolder a, b;
        ASSERT_TRUE(a.Create(parent.path()));
        ASSERT_TRUE(b.Create(parent.path()));
        first = a.Path();
        EXPECT_NE(a.Path(), b.Path());
        // rfind(prefix, 0) looks for the prefix only at position 0, so this is a "starts with"
        // test.
        EXPECT_EQ(first.rfind(parent.path() + "/zolvex_update_", 0), 0u);
        EXPECT_EQ(ModeOf(first), 0700u);
        ASSERT_EQ(::mkdir((first + "/sub").c_str(), 0700), 0);
        WriteFile(first + "/sub/file", "x");
        // A link inside is removed, never what it points at.
        ASSERT_EQ(::symlink(outside.c_str(), (first + "/link").c_str()), 0);
        // This link points at the parent, which holds the download folder itself and the "outside"
        // file. Following it during removal would delete files the folder never owned.
        ASSERT_EQ(::symlink(parent.path().c_str(), (first + "/sub/dirlink").c_str()), 0);
    }
    // Leaving the block destroyed a and b, so the tree must be gone, links included.
    EXPECT_FALSE(Exists(first));
    // The first link was removed as a link only: the file it pointed at keeps its content.
    EXPECT_EQ(ReadFile(outside), "keep");

    std::string kept;
    {
        TDownloadFolder c;
        ASSERT_TRUE(c.Create(parent.path()));
        kept = c.Path();
        // After Keep the destructor leaves the folder in place; the ScratchDir parent removes it
        // at the end of the test.
        c.Keep();
    }
    EXPECT_TRUE(Exists(kept));

    TDownloadFolder d;
    std::string error;
    EXPECT_FALSE(d.Create(parent.path() + "/missing", &error));
    EXPECT_FALSE(error.empty());
    // A failed Create must leave no stale path behind for the caller to use.
    EXPECT_TRUE(d.Path().empty());
}

// Serves a byte string in reads of the given sizes (cycled), then the end.
class ScriptedSource : public TByteSource {
public:
    // pieces must not be empty, because Read takes an index modulo its size. failAtEnd makes the
    // end of the data report -1, a read error, instead of 0, the normal end.
    ScriptedSource(std::string data, std::vector<size_t> pieces, bool failAtEnd = false)
        : data_(std::move(data)), pieces_(std::move(pieces)), failAtEnd_(failAtEnd)
    {
    }
    // Each call hands out the smallest of the buffer size, the bytes left and the next piece size.
    // For example, 5000 bytes with pieces {1024, 3, 700, 1} and a buffer of at least 1024 go out
    // as 1024, 3, 700, 1, 1024, 3, 700, 1, 1024, 3 and then the last 517 bytes.
    long Read(char *buffer, size_t size) override
    {
        // Calls past the end are counted too, so a test can tell whether the loop read at all.
        ++reads;
        if (pos_ >= data_.size())
            return failAtEnd_ ? -1 : 0;
        // next_ advances only when data is served, so the cycle of piece sizes is not disturbed by
        // calls past the end.
        size_t n = std::min({size, data_.size() - pos_, pieces_[next_++ % pieces_.size()]});
        std::copy_n(data_.data() + pos_, n, buffer);
        pos_ += n;
        return static_cast<long>(n);
    }
    // Public, so the tests can check it, for example zero reads when the announced size stops the
    // download before the transfer.
    int reads = 0;

private:
    std::string data_;
    std::vector<size_t> pieces_;
    bool failAtEnd_;
    size_t pos_ = 0, next_ = 0;
};

// Byte i is (i * 131 + 7) cut to a char. Because 131 is odd, the bytes run through all 256 values
// before the pattern repeats, so a dropped or doubled chunk changes the content in most cases.
std::string Payload(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i * 131 + 7);
    return s;
}

struct LoopCase {
    const char *name;
    size_t bytes;
    // The size the source reports before the transfer; -1 means the size was not reported.
    int64_t announced;
    std::vector<size_t> pieces;
    bool failAtEnd;
    DownloadResult result;
};

// Lets gtest print just the case name when it shows a failing case.
void PrintTo(const LoopCase &c, std::ostream *os)
{
    *os << c.name;
}

class DownloadLoop : public ::testing::TestWithParam<LoopCase> {};

// For a successful download, the file must equal the payload, have mode 0600, and show progress
// that never goes down, stays at 6 or more and ends at 100. For a failed download, no file may
// remain at the path.
TEST_P(DownloadLoop, Table)
{
    const LoopCase &c = GetParam();
    ScratchDir dir;
    const std::string path = dir.path() + "/update.zip";
    const std::string data = Payload(c.bytes);
    ScriptedSource source(data, c.pieces, c.failAtEnd);
    std::vector<int> percents;
    const DownloadResult r = DownloadToFile(source, c.announced, path, [&](int p) {
        percents.push_back(p);
        return true;
    });
    EXPECT_EQ(r, c.result);
    if (r == DownloadResult::Ok) {
        EXPECT_EQ(ReadFile(path), data);
        EXPECT_EQ(ModeOf(path), 0600u);
        ASSERT_FALSE(percents.empty());
        EXPECT_EQ(percents.back(), 100);
        for (size_t i = 0; i < percents.size(); ++i) {
            // 6 is the lowest value, the same as DownloadPercent(0, total) in the Percent test.
            EXPECT_GE(percents[i], 6);
            if (i > 0) {
                EXPECT_GE(percents[i], percents[i - 1]);
            }
        }
    } else {
        EXPECT_FALSE(Exists(path)); // nothing half-written stays
    }
    // A size of zero or an unknown size must stop the download before the first Read.
    if (c.announced <= 0) {
        EXPECT_EQ(source.reads, 0); // stopped before the transfer
    }
}

// A download fails when it gets more bytes than announced (5000 against 4999) or fewer (5000
// against 5001). It also fails on a read error after 3000 of 4000 bytes, and when the size is zero
// or unreported. Short reads in the middle still finish normally.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadLoop,
    ::testing::Values(LoopCase{"whole_chunks", 4096, 4096, {1024}, false, DownloadResult::Ok},
                      LoopCase{"last_chunk_short", 5000, 5000, {1024}, false, DownloadResult::Ok},
                      // Short reads in the middle do not end the download.
                      LoopCase{"short_reads", 5000, 5000, {1024, 3, 700, 1}, false, DownloadResult::Ok},
                      LoopCase{"one_byte", 1, 1, {1024}, false, DownloadResult::Ok},
                      LoopCase{"more_than_announced", 5000, 4999, {1024}, false, DownloadResult::Failed},
                      LoopCase{"fewer_than_announced", 5000, 5001, {1024}, false, DownloadResult::Failed},
                      LoopCase{"size_zero", 10, 0, {1024}, false, DownloadResult::Failed},
                      LoopCase{"size_unreported", 10, -1, {1024}, false, DownloadResult::Failed},
                      LoopCase{"read_failure", 3000, 4000, {1024}, true, DownloadResult::Failed}),
    [](const ::testing::TestParamInfo<LoopCase> &i) { return std::string(i.param.name); });

TEST(DownloadLoop, CancelStopsAndRemovesTheFile)
{
    ScratchDir dir;
    const std::string path = dir.path() + "/update.zip";
    ScriptedSource source(Payload(10000), {1024});
    int calls = 0;
    // The callback allows calls 1 and 2 and refuses call 3.
    EXPECT_EQ(DownloadToFile(source, 10000, path, [&](int) { return ++calls < 3; }), DownloadResult::Cancelled);
    EXPECT_EQ(calls, 3);
    // There are exactly three reads for three callbacks: progress is reported once per read, and
    // the loop stops at the refusal without reading a fourth time.
    EXPECT_EQ(source.reads, 3);
    EXPECT_FALSE(Exists(path));
}

// A file already at the target path makes the download fail instead of being written over or added
// to.
TEST(DownloadLoop, ExistingFileIsNotReused)
{
    ScratchDir dir;
    const std::string path = dir.path() + "/update.zip";
    WriteFile(path, "planted");
    ScriptedSource source(Payload(10), {1024});
    EXPECT_EQ(DownloadToFile(source, 10, path, nullptr), DownloadResult::Failed);
}

// received/total maps onto 6..100. For example, 500 of 1000 gives 6 + 94 * 500 / 1000 = 53. The
// largest 31-bit values still give 100, and a total of zero gives 6 instead of a division by zero.
TEST(DownloadLoop, Percent)
{
    EXPECT_EQ(DownloadPercent(0, 1000), 6);
    EXPECT_EQ(DownloadPercent(500, 1000), 53);
    EXPECT_EQ(DownloadPercent(1000, 1000), 100);
    EXPECT_EQ(DownloadPercent(2147483647u, 2147483647u), 100);
    EXPECT_EQ(DownloadPercent(5, 0), 6);
}

// Names come back exactly as stored: absolute and ".." names are not refused, and a trailing slash
// is kept. Refusing unsafe names is left to UnpackArchive.
TEST(ZipNames, RawAsStored)
{
    ScratchDir dir;
    const std::string zip = dir.path() + "/a.zip";
    WriteFile(zip, MakeZip({{"/x", "1", ""}, {"../y", "2", ""}, {"d/", "", ""}}));
    std::vector<std::string> names;
    ASSERT_TRUE(ReadZipEntryNames(zip, names));
    EXPECT_EQ(names, (std::vector<std::string>{"/x", "../y", "d/"}));

    WriteFile(zip, "not a zip archive at all, but long enough to look for an end record");
    EXPECT_FALSE(ReadZipEntryNames(zip, names));
    std::string cut = MakeZip({{"a", "1", ""}});
    // Cutting 30 bytes off the end removes the record that closes the archive's directory, so the
    // archive can no longer be read.
    WriteFile(zip, cut.substr(0, cut.size() - 30));
    EXPECT_FALSE(ReadZipEntryNames(zip, names));
}

struct UnpackCase {
    const char *name;
    std::vector<ZipItem> items;
    UnpackResult result;
};

void PrintTo(const UnpackCase &c, std::ostream *os)
{
    *os << c.name;
}

class Unpack : public ::testing::TestWithParam<UnpackCase> {};

// Each refused archive must return its own result and fill the detail text. Nothing may be written
// inside the target folder or beside it, so every check happens before any entry is written.
TEST_P(Unpack, RefusedArchivesWriteNothing)
{
    ScratchDir dir;
    const std::string folder = dir.path() + "/f", zip = dir.path() + "/update.zip";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    WriteFile(zip, MakeZip(GetParam().items));
    std::string detail;
    EXPECT_EQ(UnpackArchive(zip, folder, &detail), GetParam().result);
    EXPECT_FALSE(detail.empty());
    EXPECT_TRUE(ListTree(folder).empty());
    EXPECT_EQ(ListTree(dir.path()), (std::set<std::string>{"f", "update.zip"}));
}

// Starts from a good update, so the refusal in each case comes from the one added entry alone.
std::vector<ZipItem> With(ZipItem extra)
{
    std::vector<ZipItem> items = GoodUpdate("#!/bin/sh\n");
    items.push_back(std::move(extra));
    return items;
}

// A backslash counts as a path separator, and a name that appears twice is refused. The updater
// must be a top-level regular file named exactly "updater"; a folder of that name, or an "updater"
// deeper down, does not count.
INSTANTIATE_TEST_SUITE_P(
    Cases, Unpack,
    ::testing::Values(
        UnpackCase{"parent", With({"../x", "evil", ""}), UnpackResult::UnsafeEntry},
        UnpackCase{"absolute", With({"/x", "evil", ""}), UnpackResult::UnsafeEntry},
        UnpackCase{"climbs_out", With({"a/../../x", "evil", ""}), UnpackResult::UnsafeEntry},
        UnpackCase{"backslash", With({"..\\x", "evil", ""}), UnpackResult::UnsafeEntry},
        UnpackCase{"named_twice", With({"update/zolvex", "again", ""}), UnpackResult::UnsafeEntry},
        UnpackCase{"no_updater", {{"update/zolvex", "x", ""}}, UnpackResult::NoUpdater},
        UnpackCase{"updater_is_a_folder", {{"updater/", "", ""}, {"updater/a", "x", ""}}, UnpackResult::NoUpdater},
        UnpackCase{"updater_not_at_top", {{"update/updater", "x", ""}}, UnpackResult::NoUpdater}),
    [](const ::testing::TestParamInfo<UnpackCase> &i) { return std::string(i.param.name); });

// GoodUpdate has no entry for "update/res/", so that folder is made on the way to its file, with
// mode 0700 like the folders made from entries.
TEST(Unpack, GoodArchive)
{
    ScratchDir dir;
    const std::string zip = dir.path() + "/update.zip";
    WriteFile(zip, MakeZip(GoodUpdate("#!/bin/sh\necho hi\n")));
    EXPECT_EQ(UnpackArchive(zip, dir.path()), UnpackResult::Ok);
    EXPECT_EQ(ListTree(dir.path()), (std::set<std::string>{"update.zip", "updater", "update", "update/zolvex",
                                                           "update/res", "update/res/readme.txt"}));
    EXPECT_EQ(ReadFile(dir.path() + "/updater"), "#!/bin/sh\necho hi\n");
    EXPECT_EQ(ModeOf(dir.path() + "/updater"), 0700u);
    // Only the updater runs; the payload is data to it.
    EXPECT_EQ(ModeOf(dir.path() + "/update/zolvex"), 0600u);
    EXPECT_EQ(ModeOf(dir.path() + "/update/res"), 0700u);
    EXPECT_EQ(ReadFile(dir.path() + "/update/res/readme.txt"), "notes");
}

// MakeZip writes stored entries. This archive comes from wxZipOutputStream, which compresses them,
// so the check shows that inflated data of 200000 bytes is written back exactly.
TEST(Unpack, DeflatedArchiveFromZipLibrary)
{
    ScratchDir dir;
    const std::string zip = dir.path() + "/update.zip";
    const std::string big = Payload(200000);
    {
        wxFFileOutputStream file(zip);
        wxZipOutputStream out(file);
        out.PutNextEntry("updater");
        out.Write("#!/bin/sh\n", 10);
        out.PutNextEntry("update/big.bin");
        out.Write(big.data(), big.size());
        ASSERT_TRUE(out.Close());
    }
    EXPECT_EQ(UnpackArchive(zip, dir.path()), UnpackResult::Ok);
    EXPECT_EQ(ReadFile(dir.path() + "/update/big.bin"), big);
}

// The third field of ZipItem gives the local header a different name from the one in the central
// directory. Either the entry is written under the central directory's name or the archive is
// refused, but no file named "evil" may appear outside the folder.
TEST(Unpack, LocalHeaderCannotRenameAnEntry)
{
    // The central directory names a harmless entry, its local header another
    // one that climbs out: nothing may land outside the folder.
    ScratchDir dir;
    const std::string folder = dir.path() + "/f", zip = dir.path() + "/update.zip";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    std::vector<ZipItem> items = GoodUpdate("#!/bin/sh\n");
    items.push_back({"update/fine", "evil", "../../evil"});
    WriteFile(zip, MakeZip(items));
    const UnpackResult r = UnpackArchive(zip, folder);
    EXPECT_TRUE(r == UnpackResult::Ok || r == UnpackResult::UnsafeEntry);
    EXPECT_EQ(ListTree(dir.path()).count("evil"), 0u);
    EXPECT_FALSE(Exists(dir.path() + "/../evil"));
    for (const std::string &name : ListTree(folder))
        EXPECT_NE(name.find("evil"), 0u) << name;
}

TEST(Unpack, UnreadableArchive)
{
    ScratchDir dir;
    // A damaged entry (its checksum no longer matches) stops the unpacking.
    std::string zip = MakeZip(GoodUpdate("#!/bin/sh\necho hi\n"));
    // Stored entries keep their data as plain bytes, so "echo hi" appears as is in the archive and
    // one changed byte breaks the entry's checksum.
    zip[zip.find("echo hi")] = 'E';
    WriteFile(dir.path() + "/damaged.zip", zip);
    EXPECT_EQ(UnpackArchive(dir.path() + "/damaged.zip", dir.path()), UnpackResult::Unreadable);

    WriteFile(dir.path() + "/update.zip", "PK but not really");
    EXPECT_EQ(UnpackArchive(dir.path() + "/update.zip", dir.path()), UnpackResult::Unreadable);
    EXPECT_EQ(UnpackArchive(dir.path() + "/missing.zip", dir.path()), UnpackResult::Unreadable);
}

// The order is: the updater's path, the lock path, the update folder, the app folder twice, and
// then the program name.
TEST(Updater, Arguments)
{
    EXPECT_EQ(UpdaterArguments("/tmp/zolvex_update_ab", "/run/user/1000/zolvex.lock", "/opt/zolvex"),
              (std::vector<std::string>{"/tmp/zolvex_update_ab/updater", "/run/user/1000/zolvex.lock",
                                        "/tmp/zolvex_update_ab/update", "/opt/zolvex", "/opt/zolvex", "zolvex"}));
}

TEST(Updater, StartsWithoutShellInOwnSessionWithoutOurFiles)
{
    ScratchDir dir;
    const std::string script = dir.path() + "/updater", out = dir.path() + "/args", stat = dir.path() + "/stat";
    // A descriptor this program holds open (like the lock file) must not reach the updater.
    const int held = ::open((dir.path() + "/held").c_str(), O_WRONLY | O_CREAT, 0600);
    // A number of 3 or more makes sure this is not stdin, stdout or stderr, which the child may
    // keep open.
    ASSERT_GE(held, 3);
    // The script prints each argument on its own line. It adds "open" if the held descriptor is
    // visible in /proc/$$/fd, and it copies its own /proc stat line.
    WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out +
                          "'\n"
                          "if [ -e /proc/$$/fd/" +
                          std::to_string(held) + " ]; then echo open >> '" + out + "'; fi\ncat /proc/$$/stat > '" +
                          stat + "'\n");
    ASSERT_EQ(::chmod(script.c_str(), 0700), 0);

    long pid = 0;
    std::string error;
    // Arguments with blanks, quotes and shell characters arrive unchanged.
    ASSERT_TRUE(StartProgram({script, "a b", "\"q\"", "$(rm -rf x);"}, &pid, &error)) << error;
    int status = 0;
    // waitpid works here only because StartProgram's process is a direct child of this test.
    ASSERT_EQ(::waitpid(static_cast<pid_t>(pid), &status, 0), pid);
    ::close(held);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // No "open" line, so the held descriptor did not reach the child.
    EXPECT_EQ(ReadFile(out), "a b\n\"q\"\n$(rm -rf x);\n");
    // Field 6 of the stat line is the session id: the updater leads its own.
    std::istringstream fields(ReadFile(stat).substr(ReadFile(stat).rfind(')') + 2));
    std::string state, ppid, pgrp, session;
    fields >> state >> ppid >> pgrp >> session;
    EXPECT_EQ(session, std::to_string(pid));
}

// A missing program, a file without execute permission and an empty argument list all make
// StartProgram fail. The pid pointer may be null, and the error text names the path it failed on.
TEST(Updater, StartFailureIsReported)
{
    ScratchDir dir;
    std::string error;
    EXPECT_FALSE(StartProgram({dir.path() + "/missing"}, nullptr, &error));
    EXPECT_NE(error.find("missing"), std::string::npos);
    WriteFile(dir.path() + "/plain", "#!/bin/sh\n");
    EXPECT_FALSE(StartProgram({dir.path() + "/plain"}, nullptr, &error)); // not executable
    EXPECT_FALSE(StartProgram({}, nullptr, &error));
}

} // namespace
