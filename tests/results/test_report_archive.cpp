// Template files: unpacking archives with hostile entry names, reading the
// template page and writing the finished one.
#include "results/report_archive.h"

#include "app/archive_files.h"
#include "testkit/wx_env.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace std::string_literals;

namespace {

// Bitwise CRC-32 with the reflected polynomial 0xEDB88320, the checksum zip entries carry. Empty
// data gives ~0xFFFFFFFF = 0.
uint32_t Crc32(const std::string &data)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is XORed in only after a 1 bit is shifted out.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Writes little-endian: Put16(s, 0x1234) appends 0x34 then 0x12. Put32 writes the low half first.
void Put16(std::string &s, uint32_t v)
{
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8 & 0xFF));
}
void Put32(std::string &s, uint32_t v)
{
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// One archive member. badCrc flips the lowest bit of the stored checksum in both headers, so the
// data no longer matches it.
struct Entry {
    std::string name, data;
    bool badCrc = false;
};

// A stored (uncompressed) zip archive whose names are written exactly as given.
std::string MakeZip(const std::vector<Entry> &entries)
{
    // out collects each local header followed by its data, and cd collects the central records,
    // which are appended after all the data. Each size is written twice because stored entries
    // have equal packed and unpacked sizes.
    std::string out, cd;
    for (const Entry &e : entries) {
        // Taken before the local header is written, so the central record points at that header.
        const uint32_t offset = uint32_t(out.size());
        const uint32_t crc = Crc32(e.data) ^ (e.badCrc ? 1u : 0u);
        Put32(out, 0x04034b50);
        Put16(out, 20), Put16(out, 0), Put16(out, 0), Put16(out, 0), Put16(out, 0x21);
        Put32(out, crc), Put32(out, uint32_t(e.data.size())), Put32(out, uint32_t(e.data.size()));
        Put16(out, uint32_t(e.name.size())), Put16(out, 0);
        out += e.name + e.data;
        Put32(cd, 0x02014b50);
        Put16(cd, 20), Put16(cd, 20), Put16(cd, 0), Put16(cd, 0), Put16(cd, 0), Put16(cd, 0x21);
        Put32(cd, crc), Put32(cd, uint32_t(e.data.size())), Put32(cd, uint32_t(e.data.size()));
        Put16(cd, uint32_t(e.name.size())), Put16(cd, 0), Put16(cd, 0), Put16(cd, 0), Put16(cd, 0);
        // A name ending in '/' gets a different external attribute. Names must not be empty, since
        // back() is read.
        Put32(cd, e.name.back() == '/' ? 0x10 : 0), Put32(cd, offset);
        cd += e.name;
    }
    // The end record gives the entry count twice, then the central directory's size and its start
    // offset.
    const uint32_t cdOffset = uint32_t(out.size());
    out += cd;
    Put32(out, 0x06054b50);
    Put16(out, 0), Put16(out, 0), Put16(out, uint32_t(entries.size())), Put16(out, uint32_t(entries.size()));
    Put32(out, uint32_t(cd.size())), Put32(out, cdOffset), Put16(out, 0);
    return out;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteFile(const std::string &path, const std::string &data)
{
    std::ofstream(path, std::ios::binary) << data;
}

// lstat does not follow links, so a symlink counts as present even when its target is missing.
bool Exists(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// <scratch>/zip/ holds the archive, <scratch>/out/ is the temporary directory.
class TemplateFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The archive is written at root_/template.zip and unpacked into root_/out/, so an entry
        // escaping one level up would land in root_.
        std::string t = "/tmp/zol_report_XXXXXX";
        ASSERT_NE(::mkdtemp(t.data()), nullptr);
        root_ = t;
        ASSERT_EQ(::mkdir((root_ + "/out").c_str(), 0700), 0);
        out_ = root_ + "/out/";
        zip_ = root_ + "/template.zip";
    }
    // RemoveTree takes the archive, out_ and anything written beside them.
    void TearDown() override { zolupdate::RemoveTree(root_); }

    // Checks a fixed set of names, including those of refused entries, so a refused file written
    // under its own name shows up here.
    std::set<std::string> Listing() const
    {
        std::set<std::string> names;
        for (const char *n : {"template.html", "logo.png", "x.html", "y.html", "README", "a.png", "b.html", "img",
                              "a\\b.html", "c.html"})
            if (Exists(out_ + n))
                names.insert(n);
        return names;
    }

    std::string root_, out_, zip_;
};

TEST_F(TemplateFiles, OnlyPlainNamesAreUnpacked)
{
    // In the shadowed case, a refused "/x.html" keeps the plain "x.html" from being written too.
    // In the checksum case, b.html is still written after the bad c.html.
    const struct {
        const char *what;
        std::vector<Entry> entries;
        std::set<std::string> files;
    } cases[] = {
        {"flat archive", {{"template.html", "<p>"}, {"logo.png", "PNG"}}, {"template.html", "logo.png"}},
        {"folder entries and their content", {{"img/", ""}, {"img/a.png", "A"}, {"b.html", "B"}}, {"b.html"}},
        {"parent folder", {{"../x.html", "X"}, {"template.html", "T"}}, {"template.html"}},
        {"absolute", {{"/x.html", "X"}}, {}},
        {"current folder prefix", {{"./y.html", "Y"}}, {}},
        {"backslash", {{"a\\b.html", "Z"}}, {}},
        {"no dot", {{"README", "R"}}, {}},
        {"dots inside", {{"a..png", "D"}, {"c.html", "C"}}, {"c.html"}},
        {"plain name shadowed by a refused one", {{"/x.html", "bad"}, {"x.html", "good"}}, {}},
        {"wrong checksum", {{"c.html", "C", true}, {"b.html", "B"}}, {"b.html"}},
    };
    // Each case starts with an empty out_ directory and a fresh archive.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        zolupdate::RemoveTree(out_);
        ASSERT_EQ(::mkdir(out_.c_str(), 0700), 0);
        WriteFile(zip_, MakeZip(c.entries));
        // Refused entries do not fail the unpack: every case expects true.
        EXPECT_TRUE(UnpackTemplate(wxString::FromUTF8(zip_), wxString::FromUTF8(out_)));
        EXPECT_EQ(Listing(), c.files);
        // "../x.html" would resolve to this path.
        EXPECT_FALSE(Exists(root_ + "/x.html"));
        for (const Entry &e : c.entries)
            if (c.files.count(e.name))
                EXPECT_EQ(ReadFile(out_ + e.name), e.data) << e.name;
    }
}

TEST_F(TemplateFiles, ExistingFilesAndLinksAreReplaced)
{
    WriteFile(out_ + "template.html", "old page");
    const std::string victim = root_ + "/victim.txt";
    WriteFile(victim, "keep");
    // logo.png starts as a symlink to a file outside out_. The unpack must replace the link
    // instead of writing through it, which the check on victim proves.
    ASSERT_EQ(::symlink(victim.c_str(), (out_ + "logo.png").c_str()), 0);
    WriteFile(zip_, MakeZip({{"template.html", "new page"}, {"logo.png", "PNG"}}));
    EXPECT_TRUE(UnpackTemplate(wxString::FromUTF8(zip_), wxString::FromUTF8(out_)));
    EXPECT_EQ(ReadFile(out_ + "template.html"), "new page");
    EXPECT_EQ(ReadFile(out_ + "logo.png"), "PNG");
    EXPECT_EQ(ReadFile(victim), "keep");
}

TEST_F(TemplateFiles, UnreadableArchive)
{
    // A missing file and a non-archive both fail, and neither leaves files behind.
    EXPECT_FALSE(UnpackTemplate(wxString::FromUTF8(root_ + "/missing.zip"), wxString::FromUTF8(out_)));
    WriteFile(zip_, "not an archive at all, just some text that is long enough");
    EXPECT_FALSE(UnpackTemplate(wxString::FromUTF8(zip_), wxString::FromUTF8(out_)));
    EXPECT_TRUE(Listing().empty());
}

TEST_F(TemplateFiles, PageRoundTrip)
{
    wxString text;
    // Loading a missing file fails.
    EXPECT_FALSE(LoadTemplate(wxString::FromUTF8(out_ + "template.html"), &text));
    // The s suffix keeps the embedded zero bytes; this is little-endian UTF-16 with a byte order
    // mark. As the expected text shows, the load turns CR LF into LF and ends the text with a
    // newline.
    WriteFile(out_ + "template.html", "\xFF\xFE<\0p\0>\0\r\0\n\0\xB1\0"s);
    ASSERT_TRUE(LoadTemplate(wxString::FromUTF8(out_ + "template.html"), &text));
    EXPECT_EQ(text, wxString::FromUTF8("<p>\n\xC2\xB1\n"));
    ASSERT_TRUE(SaveReport(wxString::FromUTF8(out_ + "template.html"), text));
    // Saving writes UTF-8 and appends CR LF after the text.
    EXPECT_EQ(ReadFile(out_ + "template.html"), "<p>\n\xC2\xB1\n\r\n");
    // A directory in the way: the failure is reported.
    ASSERT_EQ(::mkdir((out_ + "img").c_str(), 0700), 0);
    WriteFile(out_ + "img/x", "x");
    // A path that names a non-empty directory makes SaveReport return false.
    EXPECT_FALSE(SaveReport(wxString::FromUTF8(out_ + "img"), text));
}

} // namespace
