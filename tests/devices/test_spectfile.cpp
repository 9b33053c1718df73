// The spectrum text file: 1027 lines ended by CR LF, replacing what was there.
#include <gtest/gtest.h>

#include <wx/filename.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devices/spectfile.h"

namespace {

// Reads the whole file in binary mode, so CR LF pairs reach the caller byte for byte and are not
// turned into plain line ends.
std::string read_file(const wxString &path)
{
    std::ifstream in(path.ToStdString(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Splits only on CR LF, so a lone LF stays inside its line; for example "5\r\n7\r\n" gives {"5",
// "7"}, and start ends at 6, the text size.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0, end;
    while ((end = text.find("\r\n", start)) != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    // Any text after the last CR LF, or a file with no CR LF at all, is not returned as a line and
    // fails this check instead.
    EXPECT_EQ(start, text.size()) << "text after the last line end";
    return lines;
}

class SpectFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // CreateTempFileName makes a unique empty file; removing it and making a folder of the
        // same name gives each test its own directory, which TearDown removes with all its
        // contents.
        dir = wxFileName::CreateTempFileName("zolspc");
        wxRemoveFile(dir);
        wxFileName::Mkdir(dir);
    }
    void TearDown() override { wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE); }
    wxString dir;
};

} // namespace

TEST_F(SpectFileTest, LinesAndFormats)
{
    // The live and real times are expected back unchanged as the first two lines, and the value
    // with one decimal as the last line; 7.96 must show as 8.0, 7.94 as 7.9 and -0.25 as -0.2.
    struct Case {
        long long live, real;
        float value;
        const char *last;
    } cases[] = {
        {0, 0, 0.0f, "0.0 0 3 0"},
        {600000, 601234, 12.34f, "12.3 0 3 0"},
        {9000000000LL, -1, -0.25f, "-0.2 0 3 0"},
        {1, 2, 7.96f, "8.0 0 3 0"},
        {1, 2, 7.94f, "7.9 0 3 0"},
    };
    for (const Case &c : cases) {
        std::vector<int> counts(1024);
        for (int i = 0; i < 1024; i++)
            counts[i] = i * 1000 - 7;
        counts[1023] = -2147483647 - 1; // a count read back as signed
        wxString path = dir + "/s.spc";
        ASSERT_TRUE(WriteSpec(path, counts.data(), c.live, c.real, c.value));
        std::vector<std::string> lines = lines_of(read_file(path));
        // Two time lines, 1024 count lines and one closing line make 1027; counts[i] sits on
        // lines[2 + i], so lines[503] holds counts[501] = 500993.
        ASSERT_EQ(lines.size(), 1027u);
        EXPECT_EQ(lines[0], std::to_string(c.live));
        EXPECT_EQ(lines[1], std::to_string(c.real));
        EXPECT_EQ(lines[2], "-7");
        EXPECT_EQ(lines[3 + 500], std::to_string(501 * 1000 - 7));
        EXPECT_EQ(lines[1025], "-2147483648");
        EXPECT_EQ(lines[1026], c.last);
    }
}

TEST_F(SpectFileTest, ReplacesAnExistingFile)
{
    wxString path = dir + "/old.spc";
    {
        std::ofstream out(path.ToStdString(), std::ios::binary);
        // The old file holds 100001 bytes, far more than the new one, so leftover bytes would show
        // in the size check below.
        out << std::string(100000, 'x') << "\n";
    }
    std::vector<int> zeros(1024, 0);
    ASSERT_TRUE(WriteSpec(path, zeros.data(), 0, 0, 0));
    std::string text = read_file(path);
    EXPECT_EQ(lines_of(text).size(), 1027u);
    // The two times and 1024 zero counts are 1026 lines of "0\r\n", 3 bytes each, plus the 11-byte
    // closing line: 3089 bytes.
    EXPECT_EQ(text.size(), 1026 * 3 + std::string("0.0 0 3 0\r\n").size());
}

TEST_F(SpectFileTest, UnwritablePlaceFailsAndKeepsTheOldFile)
{
    std::vector<int> zeros(1024, 0);
    EXPECT_FALSE(WriteSpec(dir + "/no/such/folder/s.spc", zeros.data(), 0, 0, 0));
    // The directory itself is no writable file; the next line checks that the failed write left it
    // in place.
    EXPECT_FALSE(WriteSpec(dir, zeros.data(), 0, 0, 0)); // a folder, not a file
    EXPECT_TRUE(wxDirExists(dir));
}
