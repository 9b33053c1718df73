// The resource archive: the build's res.dat, and scratch archives for the
// edge cases.
#include "app_test_env.h"

#include "app/fs.h"

#include <wx/filesys.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/sound.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <set>

namespace {

// Path of the resource archive in the build's application folder.
std::string ResDat()
{
    return std::string(ZOL_APP_DIR) + "/res.dat";
}

// Encodes the image into memory and copies the bytes out. A failed encoding is reported through
// EXPECT but still returns whatever bytes were written.
std::string Encoded(const wxImage &image, wxBitmapType type)
{
    wxMemoryOutputStream out;
    EXPECT_TRUE(image.SaveFile(out, type));
    std::string bytes(out.GetSize(), '\0');
    out.CopyTo(&bytes[0], bytes.size());
    return bytes;
}

// A w x h image filled with one colour, used as a recognisable target or payload.
wxImage Solid(int w, int h, unsigned char r, unsigned char g, unsigned char b)
{
    wxImage img(w, h);
    img.SetRGB(wxRect(0, 0, w, h), r, g, b);
    return img;
}

// Writes a ZIP file with the given entries (deflated).
void WriteZip(const std::string &path, const std::vector<std::pair<std::string, std::string>> &entries)
{
    // Entries go in the order given. Close finishes the archive, and its failure aborts the
    // calling test through ASSERT.
    wxFFileOutputStream file(wxString::FromUTF8(path));
    wxZipOutputStream zip(file);
    for (const auto &e : entries) {
        zip.PutNextEntry(wxString::FromUTF8(e.first));
        zip.Write(e.second.data(), e.second.size());
    }
    ASSERT_TRUE(zip.Close());
}

// Walks the archive's local headers in order. Each entry is owned by a unique_ptr, and the loop
// ends when GetNextEntry returns null. Names are reported with '/' separators.
std::vector<std::string> ZipEntries(const std::string &path)
{
    std::vector<std::string> names;
    wxFFileInputStream file(wxString::FromUTF8(path));
    wxZipInputStream zip(file);
    while (std::unique_ptr<wxZipEntry> e{zip.GetNextEntry()})
        names.push_back(std::string(e->GetName(wxPATH_UNIX).utf8_str()));
    return names;
}

// SetUp initialises a probe TZolFS on the build's archive before each test, and each test also
// gets its own scratch folder for hand-made archives.
class FsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The handlers are registered by Init; the scratch archives need PNG
        // and GIF encoding before that.
        fs_probe.Init(wxString::FromUTF8(ResDat()));
    }
    TZolFS fs_probe;
    apptest::ScratchDir dir;
};

} // namespace

// Init reports false for a missing file but still records the path. Any existing file counts, even
// one that is no ZIP. Loading from such a file fails and leaves the target image as it was.
TEST_F(FsTest, InitIsTrueOnlyForAnExistingFile)
{
    TZolFS fs;
    EXPECT_FALSE(fs.Init(dir.wx("res.dat")));
    EXPECT_EQ(fs.Path, dir.wx("res.dat"));
    apptest::WriteFile(dir / "res.dat", "not a zip");
    EXPECT_TRUE(fs.Init(dir.wx("res.dat")));
    wxImage img = Solid(2, 2, 1, 2, 3);
    EXPECT_FALSE(fs.LoadImage(&img, "icons/ok.png"));
    EXPECT_EQ(img.GetWidth(), 2) << "target unchanged";
    EXPECT_EQ(fs.OpenFile("icons/ok.png"), nullptr);
}

// The build's archive must hold exactly 45 distinct entries, including the required names. Only
// sounds/alarm.wav is loaded as a sound, and every other entry must decode as an image.
// rfind(prefix, 0) == 0 is a prefix test: every icon must be square at 16, 24, 32 or 48 pixels.
TEST_F(FsTest, EveryResourceEntryOpensAndDecodes)
{
    std::vector<std::string> names = ZipEntries(ResDat());
    EXPECT_EQ(names.size(), size_t(ZOL_RES_COUNT));
    EXPECT_EQ(names.size(), 45u);
    std::set<std::string> unique(names.begin(), names.end());
    EXPECT_EQ(unique.size(), names.size());
    for (const char *required : {"splash/splash.png", "bmp/logo.png", "sounds/alarm.wav", "icons/gainsetup.png",
                                 "icons/user2.png", "icons/kalzium.png", "icons/list.png"})
        EXPECT_EQ(unique.count(required), 1u) << required;

    TZolFS fs;
    ASSERT_TRUE(fs.Init(wxString::FromUTF8(ResDat())));
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        if (name == "sounds/alarm.wav") {
            wxSound sound;
            ASSERT_TRUE(fs.LoadSound(&sound, name));
            EXPECT_TRUE(sound.IsOk());
            continue;
        }
        wxImage img;
        ASSERT_TRUE(fs.LoadImage(&img, wxString::FromUTF8(name)));
        ASSERT_TRUE(img.IsOk());
        int w = img.GetWidth();
        if (name.rfind("icons/", 0) == 0) {
            EXPECT_EQ(img.GetHeight(), w);
            EXPECT_TRUE(w == 16 || w == 24 || w == 32 || w == 48) << w;
        }
        // OpenFile hands back a wxFSFile that the caller owns, so the unique_ptr frees it.
        std::unique_ptr<wxFSFile> file(fs.OpenFile(wxString::FromUTF8(name)));
        EXPECT_NE(file, nullptr);
    }
}

TEST_F(FsTest, SizesTheUsersAskFor)
{
    TZolFS fs;
    ASSERT_TRUE(fs.Init(wxString::FromUTF8(ResDat())));
    struct Case {
        const char *name;
        int size;
    } cases[] = {{"icons/quit.png", 32}, {"icons/clock.png", 16}, {"icons/log.png", 24}, {"icons/login.png", 48}};
    for (const Case &c : cases) {
        wxImage img;
        ASSERT_TRUE(fs.LoadImage(&img, c.name));
        EXPECT_EQ(img.GetSize(), wxSize(c.size, c.size)) << c.name;
    }
}

// With no size asked for, dbadmin.png comes at its native 48 x 48. A requested size is honoured
// exactly, including the non-square 40 x 20. Missing and empty names fail without touching the
// target's size or pixels, and a failed sound stays not OK.
TEST_F(FsTest, ScalingAndMissingEntries)
{
    TZolFS fs;
    ASSERT_TRUE(fs.Init(wxString::FromUTF8(ResDat())));
    struct Case {
        wxSize asked, got;
    } cases[] = {
        {wxDefaultSize, wxSize(48, 48)},
        {wxSize(48, 48), wxSize(48, 48)},
        {wxSize(32, 32), wxSize(32, 32)},
        {wxSize(40, 20), wxSize(40, 20)},
    };
    for (const Case &c : cases) {
        wxImage img;
        ASSERT_TRUE(fs.LoadImage(&img, "icons/dbadmin.png", c.asked));
        EXPECT_EQ(img.GetSize(), c.got);
    }
    wxImage kept = Solid(3, 5, 9, 9, 9);
    EXPECT_FALSE(fs.LoadImage(&kept, "icons/none.png"));
    EXPECT_FALSE(fs.LoadImage(&kept, ""));
    EXPECT_EQ(kept.GetSize(), wxSize(3, 5));
    EXPECT_EQ(kept.GetRed(0, 0), 9);
    wxSound sound;
    EXPECT_FALSE(fs.LoadSound(&sound, "sounds/none.wav"));
    EXPECT_FALSE(sound.IsOk());
    EXPECT_EQ(fs.OpenFile("icons/none.png"), nullptr);
}

TEST_F(FsTest, TheLastLetterChoosesTheDecoder)
{
    // A 4 x 3 PNG that the decoder cases below expect back at that size.
    std::string png = Encoded(Solid(4, 3, 200, 10, 10), wxBITMAP_TYPE_PNG);
    // A 1 x 1 GIF (the toolkit writes no GIF without a palette).
    const unsigned char gif1x1[] = {'G', 'I',  'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0xff, 0xff, 0,   0,
                                    0,   0x2c, 0,   0,   0,   0,   1, 0, 1, 0, 0,    2, 2, 0x44, 1,    0,    0x3b};
    // sizeof on the array gives its byte count, so the whole GIF goes into the string.
    std::string gif(reinterpret_cast<const char *>(gif1x1), sizeof gif1x1);
    // Covers upper-case extensions, .jpg and .jpeg names holding PNG bytes, and names whose
    // extension contradicts their contents.
    WriteZip(dir / "res.dat", {{"a.png", png},
                               {"LOGO.PNG", png},
                               {"x.jpg", png},
                               {"x.gif", gif},
                               {"X.GIF", gif},
                               {"x.jpeg", png},
                               {"png-as.gif", png},
                               {"gif-as.png", gif}});
    TZolFS fs;
    ASSERT_TRUE(fs.Init(dir.wx("res.dat")));
    struct Case {
        const char *name;
        bool valid;
        wxSize size;
    } cases[] = {
        {"a.png", true, wxSize(4, 3)},   {"LOGO.PNG", true, wxSize(4, 3)}, {"x.jpg", true, wxSize(4, 3)},
        {"x.gif", true, wxSize(1, 1)},   {"X.GIF", true, wxSize(1, 1)},    {"x.jpeg", true, wxSize(4, 3)},
        {"png-as.gif", false, wxSize()}, {"gif-as.png", false, wxSize()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each load starts from a valid 1 x 1 image, so an IsOk of false afterwards shows that
        // LoadImage replaced it with an undecodable result.
        wxImage img = Solid(1, 1, 0, 0, 0);
        // The rule is the last letter alone, so ".jpeg" ends in "g" and means PNG.
        // An entry that opens but does not decode still counts as loaded.
        ASSERT_TRUE(fs.LoadImage(&img, c.name));
        EXPECT_EQ(img.IsOk(), c.valid);
        if (c.valid) {
            EXPECT_EQ(img.GetSize(), c.size);
        }
    }
}

// ReadEntry reads an entry up to the given byte cap. The 70,000,000-byte entry is expected to come
// back cut to 60,000,000. An empty entry is a success with no bytes, and a missing one fails and
// leaves the buffer as it was.
TEST_F(FsTest, SoundsAreReadToTheirLengthUpToTheCap)
{
    std::string small(1234, 'w');
    std::string huge(70000000, '\0');
    WriteZip(dir / "res.dat", {{"sounds/small.wav", small}, {"sounds/huge.wav", huge}, {"sounds/empty.wav", ""}});
    // The 70 MB payload is only needed to write the archive, so its memory is released before
    // reading.
    huge.clear();
    huge.shrink_to_fit();
    TZolFS fs;
    ASSERT_TRUE(fs.Init(dir.wx("res.dat")));
    std::vector<char> data;
    ASSERT_TRUE(fs.ReadEntry("sounds/small.wav", data, TZolFS::MaxSoundBytes));
    EXPECT_EQ(data.size(), small.size());
    EXPECT_EQ(std::string(data.begin(), data.end()), small);
    // The same buffer is reused, and its size afterwards equals the new read, so ReadEntry
    // replaces earlier contents instead of appending.
    ASSERT_TRUE(fs.ReadEntry("sounds/huge.wav", data, TZolFS::MaxSoundBytes));
    EXPECT_EQ(data.size(), 60000000u);
    ASSERT_TRUE(fs.ReadEntry("sounds/empty.wav", data, TZolFS::MaxSoundBytes));
    EXPECT_TRUE(data.empty());
    data = {'k'};
    EXPECT_FALSE(fs.ReadEntry("sounds/none.wav", data, 10));
    EXPECT_EQ(data, std::vector<char>{'k'});
    // Bytes that are no sound: loaded all the same, the sound stays empty.
    wxSound sound;
    EXPECT_TRUE(fs.LoadSound(&sound, "sounds/small.wav"));
    EXPECT_FALSE(sound.IsOk());
}
