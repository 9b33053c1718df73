// Reading and judging a method's user library file.
#include "settings/nuclib_file.h"

#include "analysis/nuclib.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the built-in library's bytes as they are, in their unpacked form.
Bytes DefaultLibrary()
{
    const unsigned char *p = def_nuclide_lib_u.bytes;
    return Bytes(p, p + sizeof def_nuclide_lib_u.bytes);
}

// Packs the default library into a buffer of NUCLIB_MAX_SIZE and trims it to the length
// nuclib_compress reports.
Bytes PackedDefaultLibrary()
{
    Bytes out(NUCLIB_MAX_SIZE);
    int len = 0;
    const Bytes src = DefaultLibrary();
    EXPECT_EQ(nuclib_compress(src.data(), src.size(), out.data(), out.size(), &len), 0);
    out.resize(size_t(len));
    return out;
}

// Each test gets its own directory from mkdtemp, and TearDown removes it with all its files. The
// error_code overload keeps removal failures from throwing.
class NucLibFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable buffer.
        std::string t = "/tmp/zol_nuclib_XXXXXX";
        ASSERT_NE(::mkdtemp(t.data()), nullptr);
        dir_ = t;
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string Write(const std::string &name, const Bytes &b)
    {
        const std::string path = dir_ + "/" + name;
        FILE *f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (!b.empty())
            std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
        return path;
    }
    std::string dir_;
};

TEST_F(NucLibFileTest, Cases)
{
    Bytes padded = DefaultLibrary();
    // Exactly NUCLIB_MAX_SIZE bytes is accepted, and one byte more (tooLong) is too large.
    padded.resize(NUCLIB_MAX_SIZE, 0); // a library followed by zeros up to the cap
    Bytes tooLong = padded;
    tooLong.push_back(0);
    Bytes broken = PackedDefaultLibrary();
    broken[0] ^= 0xFF; // magic
    // A valid header with a count of 1, followed by one entry head whose first word is the tag
    // 0x1234.
    Bytes foreign(NUCLIB_HEADER_SIZE + NUCLIB_ENTRY_HEAD_SIZE, 0);
    nuclib_put_u32(&foreign[NUCLIB_OFF_MAGIC], NUCLIB_MAGIC);
    nuclib_put_u32(&foreign[NUCLIB_OFF_VERSION], NUCLIB_VERSION);
    nuclib_put_u32(&foreign[NUCLIB_OFF_COUNT], 1);
    nuclib_put_u32(&foreign[NUCLIB_HEADER_SIZE], 0x1234);
    // A library whose header announces more entries than the file holds.
    Bytes truncated = PackedDefaultLibrary();
    truncated.resize(truncated.size() - 8);

    struct Case {
        const char *name;
        Bytes content;
        int result;
    };
    const Case cases[] = {
        {"packed.dat", PackedDefaultLibrary(), NUCLIB_FILE_VALID},
        {"fixed.dat", DefaultLibrary(), NUCLIB_FILE_VALID},
        {"exact.dat", padded, NUCLIB_FILE_VALID},
        {"toolong.dat", tooLong, NUCLIB_FILE_TOO_LARGE},
        {"broken.dat", broken, NUCLIB_FILE_INVALID},
        {"truncated.dat", truncated, NUCLIB_FILE_INVALID},
        {"foreign.dat", foreign, NUCLIB_FILE_FOREIGN_TAG},
        {"empty.dat", Bytes(), NUCLIB_FILE_UNREADABLE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The output starts non-empty, so the checks show that a rejected load clears it and an
        // accepted one replaces it.
        Bytes got = {1, 2, 3};
        EXPECT_EQ(LoadNucLibFile(Write(c.name, c.content), &got), c.result);
        // An accepted file comes back byte for byte with no message. Any other result leaves the
        // output empty and has a message to show.
        if (NucLibFileAccepted(c.result)) {
            EXPECT_EQ(got, c.content); // byte for byte
            EXPECT_TRUE(NucLibFileMessage(c.result).empty());
        } else {
            EXPECT_TRUE(got.empty());
            EXPECT_FALSE(NucLibFileMessage(c.result).empty());
        }
    }
}

TEST_F(NucLibFileTest, UnreadablePaths)
{
    Bytes got;
    EXPECT_EQ(LoadNucLibFile(dir_ + "/missing.dat", &got), NUCLIB_FILE_UNREADABLE);
    EXPECT_EQ(LoadNucLibFile(dir_, &got), NUCLIB_FILE_UNREADABLE); // a directory
    // A process running as root ignores permission bits, so the chmod 0 case only runs for other
    // users.
    if (geteuid() != 0) {
        const std::string locked = Write("locked.dat", PackedDefaultLibrary());
        ::chmod(locked.c_str(), 0);
        EXPECT_EQ(LoadNucLibFile(locked, &got), NUCLIB_FILE_UNREADABLE);
    }
    // None of the three failed loads leaves anything in the output.
    EXPECT_TRUE(got.empty());
}

} // namespace
