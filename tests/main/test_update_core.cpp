// The info file grammar, version values, archive entry paths and the update
// settings.
#include "app_test_env.h"
#include "main/update_core.h"

#include <wx/fileconf.h>
#include <wx/sstream.h>

#include <gtest/gtest.h>

#include <memory>

using namespace zolupdate;

namespace {

// Exercises the update core through table-driven gtest suites, where each suite pairs a plain case
// struct with a TestWithParam fixture and one TEST_P that feeds each row to a single parser or
// checker. The InfoParse, InfoHash and VersionCompare suites all run ParseInfoFile first, so a
// change to the grammar can shift all three sets of expectations together. Settings tests build
// wxFileConfig objects from text in memory, or write scratch option files, and check which source
// supplies each value. kHash is a 64-digit lowercase hex token reused wherever a well-formed
// sha256 value is needed.
const std::string kHash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// One row of the ParseInfoFile table: the expected return value and, only when ok is true, the
// expected version numbers, password flag and file name given as UTF-8 bytes.
struct InfoCase {
    const char *name;
    std::string text;
    bool ok;
    int major, minor, build;
    bool password;
    const char *file;
};

// Lets gtest name a failing case by its name field instead of dumping the struct's bytes.
void PrintTo(const InfoCase &c, std::ostream *os)
{
    *os << c.name;
}

class InfoParse : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InfoParse, Table)
{
    const InfoCase &c = GetParam();
    TUpdateInfo info;
    // ASSERT stops the test on a wrong return value, so the field checks below never run against a
    // result the parser was not expected to fill.
    ASSERT_EQ(ParseInfoFile(c.text, info), c.ok) << c.text;
    if (!c.ok)
        return;
    EXPECT_EQ(info.major, c.major);
    EXPECT_EQ(info.minor, c.minor);
    EXPECT_EQ(info.build, c.build);
    EXPECT_EQ(info.password, c.password);
    // The expected name is decoded from UTF-8 before comparing, so the file_utf8 row checks that a
    // two-byte character survives as one character.
    EXPECT_EQ(info.file, wxString::FromUTF8(c.file));
}

// kLong is one byte over the 1023-byte token limit that the rows below test, and kLongest sits
// exactly on it.
const std::string kLong(1024, 'a');
const std::string kLongest(1023, 'a');

// Whitespace may follow a point but not come before it: "3. 1. 2" gives 3.1.2, while "3.1 .2"
// stops after two numbers with build 0. Keys that are unknown or wrongly cased are ignored without
// failing. The text_ends_at_nul row builds a 22-byte string with an embedded NUL, and the file key
// after the NUL is never read. The lambda names each instance from the row's name, so names must
// stay unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, InfoParse,
    ::testing::Values(
        InfoCase{"full", "version: 3.1.2\nfile: zolvex-3.1.2.zip\nsha256: " + kHash + "\n", true, 3, 1, 2, false,
                 "zolvex-3.1.2.zip"},
        InfoCase{"keys_in_any_order_without_lines", "file:a.zip password:no version:4.0.1", true, 4, 0, 1, false,
                 "a.zip"},
        InfoCase{"two_numbers_build_zero", "version: 3.1\nfile: a.zip", true, 3, 1, 0, false, "a.zip"},
        InfoCase{"one_number_is_an_error", "version: 3\nfile: a.zip", false, 0, 0, 0, false, ""},
        InfoCase{"no_number_is_an_error", "version: x.1.2", false, 0, 0, 0, false, ""},
        InfoCase{"text_after_the_number_ignored", "version:3.1.2beta file:a.zip", true, 3, 1, 2, false, "a.zip"},
        InfoCase{"white_space_before_numbers", "version:\t3. 1. 2", true, 3, 1, 2, false, ""},
        InfoCase{"point_after_space_stops_at_two", "version: 3.1 .2", true, 3, 1, 0, false, ""},
        InfoCase{"signs_taken", "version: +3.-1.2", true, 3, -1, 2, false, ""},
        InfoCase{"number_out_of_range", "version: 3.1.99999999999", false, 0, 0, 0, false, ""},
        InfoCase{"first_occurrence_counts", "version: 3.1.0 version: 9.9.9 file: a file: b", true, 3, 1, 0, false, "a"},
        InfoCase{"keys_are_case_sensitive", "Version: 3.1.0 FILE: a", true, 0, 0, 0, false, ""},
        InfoCase{"no_version_is_zero", "file: a.zip", true, 0, 0, 0, false, "a.zip"},
        InfoCase{"empty_text", "", true, 0, 0, 0, false, ""},
        InfoCase{"file_at_the_end_is_an_error", "version: 3.1.0\nfile:", false, 0, 0, 0, false, ""},
        InfoCase{"file_followed_by_white_space_only", "version: 3.1.0\nfile: \n\t", false, 0, 0, 0, false, ""},
        InfoCase{"file_token_of_1023_bytes", "file: " + kLongest, true, 0, 0, 0, false, kLongest.c_str()},
        InfoCase{"file_token_over_1023_bytes", "file: " + kLong, false, 0, 0, 0, false, ""},
        InfoCase{"file_not_utf8", "file: a\xff.zip", false, 0, 0, 0, false, ""},
        InfoCase{"file_utf8", "file: \xc3\xa4.zip", true, 0, 0, 0, false, "\xc3\xa4.zip"},
        InfoCase{"password_yes", "password: yes", true, 0, 0, 0, true, ""},
        InfoCase{"password_yes_inside_token", "password:eyesight", true, 0, 0, 0, true, ""},
        InfoCase{"password_yes_capitals", "password: YES", true, 0, 0, 0, false, ""},
        InfoCase{"password_without_token", "password:   ", true, 0, 0, 0, false, ""},
        InfoCase{"password_token_over_1023_bytes", "password: " + kLong, false, 0, 0, 0, false, ""},
        InfoCase{"sha_token_over_1023_bytes", "version: 3.1.0 sha256: " + kLong, false, 0, 0, 0, false, ""},
        InfoCase{"text_ends_at_nul", std::string("version: 3.1.0\0file: a", 22), true, 3, 1, 0, false, ""}),
    [](const ::testing::TestParamInfo<InfoCase> &i) { return std::string(i.param.name); });

// Row for HasValidSha256: text that must parse, and whether its sha256 token should count as
// valid.
struct HashCase {
    const char *name;
    std::string text;
    bool valid;
};

void PrintTo(const HashCase &c, std::ostream *os)
{
    *os << c.name;
}

class InfoHash : public ::testing::TestWithParam<HashCase> {};

TEST_P(InfoHash, Table)
{
    TUpdateInfo info;
    // Every row must parse, so this suite checks only the hash rule and not the grammar.
    ASSERT_TRUE(ParseInfoFile(GetParam().text, info));
    EXPECT_EQ(HasValidSha256(info), GetParam().valid);
}

// Upper-cases byte by byte, and the unsigned char cast keeps toupper defined for bytes above 127.
// Used to show that capital hex digits are accepted.
std::string Upper(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// The 63-digit row, the 65-digit row and the row ending in a non-hex "g" pin the rule to exactly
// 64 hex digits, in either case.
INSTANTIATE_TEST_SUITE_P(Cases, InfoHash,
                         ::testing::Values(HashCase{"lower_case", "sha256: " + kHash, true},
                                           HashCase{"capitals", "sha256:" + Upper(kHash), true},
                                           HashCase{"missing", "version: 3.1.0 file: a.zip", false},
                                           HashCase{"key_without_token", "file: a.zip sha256:", false},
                                           HashCase{"digits_63", "sha256: " + kHash.substr(1), false},
                                           HashCase{"digits_65", "sha256: " + kHash + "0", false},
                                           HashCase{"not_hex", "sha256: " + kHash.substr(1) + "g", false},
                                           // A top-level file that only asks for the password stays valid;
                                           // its missing hash matters only when its archive is downloaded.
                                           HashCase{"password_only", "password: yes", false}),
                         [](const ::testing::TestParamInfo<HashCase> &i) { return std::string(i.param.name); });

// Rows are compared against the program's own version, which ProgramVersionParses pins to 3.0.5.
struct VersionCase {
    const char *info;
    bool newer; // than 3.0.5
};

class VersionCompare : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionCompare, AgainstProgram)
{
    TUpdateInfo info;
    ASSERT_TRUE(ParseInfoFile(GetParam().info, info));
    EXPECT_EQ(IsNewerVersion(info), GetParam().newer) << GetParam().info;
}

// "version: 3.1" parses with build 0, giving 3*65536 + 256, which is above 3*65536 + 5 and so
// newer. 40000*65536 exceeds INT_MAX, so that row also needs the 64-bit value.
INSTANTIATE_TEST_SUITE_P(Cases, VersionCompare,
                         ::testing::Values(VersionCase{"version: 3.0.5", false}, VersionCase{"version: 3.0.6", true},
                                           VersionCase{"version: 3.0.4", false}, VersionCase{"version: 3.1", true},
                                           VersionCase{"version: 2.9.999", false},
                                           VersionCase{"file: a.zip", false}, // no version: 0.0.0
                                           VersionCase{"version: 40000.0.0", true}));

// The value is major*65536 + minor*256 + build, so the ranges overlap: build 256 equals minor 1.
TEST(VersionValue, MinorAndBuildAreNotLimitedTo255)
{
    EXPECT_EQ(VersionValue(3, 0, 256), VersionValue(3, 1, 0));
    EXPECT_GT(VersionValue(3, 0, 300), VersionValue(3, 1, 0));
    EXPECT_EQ(VersionValue(3, 0, 5), 3 * 65536 + 5);
    // No 32-bit overflow for large numbers.
    EXPECT_GT(VersionValue(40000, 0, 0), VersionValue(3, 0, 5));
    // INT_MAX in all three fields sums to INT_MAX*65793, which fits only in 64 bits.
    EXPECT_EQ(VersionValue(INT_MAX, INT_MAX, INT_MAX), int64_t(INT_MAX) * (65536 + 256 + 1));

    // The second argument stands in for the program version. 3.1.0 and 3.0.256 both come to
    // 196864, so the first check is not newer, and build 1 tips it over.
    TUpdateInfo info;
    info.major = 3;
    info.minor = 1;
    EXPECT_FALSE(IsNewerVersion(info, "3.0.256"));
    info.build = 1;
    EXPECT_TRUE(IsNewerVersion(info, "3.0.256"));
}

TEST(VersionValue, ProgramVersionParses)
{
    // Starting at -1 shows that ParseVersion actually wrote each output.
    int a = -1, b = -1, c = -1;
    ASSERT_TRUE(ParseVersion(kProgramVersion, a, b, c));
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(c, 5);
    // Unlike the info file grammar, where build defaults to 0, ParseVersion rejects a version with
    // only two numbers.
    EXPECT_FALSE(ParseVersion("3.0", a, b, c));
}

// An archive entry name, whether SafeEntryPath should accept it, and the normalised relative path
// expected back.
struct PathCase {
    const char *name;
    bool ok;
    const char *relative;
};

class EntryPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(EntryPath, Table)
{
    // rel starts non-empty, so an accepted path that is never written shows up as a mismatch.
    std::string rel = "junk";
    EXPECT_EQ(SafeEntryPath(GetParam().name, rel), GetParam().ok) << GetParam().name;
    if (GetParam().ok) {
        EXPECT_EQ(rel, GetParam().relative);
    }
}

// Leading "./" and doubled slashes are dropped ("./update//a" becomes "update/a") and a trailing
// slash is removed. Any ".." segment fails, even "a/../b" that would stay inside the tree, as do
// absolute paths, the backslash and newline rows, and names that reduce to nothing. "a..b" passes
// because only a whole ".." segment counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryPath,
    ::testing::Values(PathCase{"update/a", true, "update/a"}, PathCase{"updater", true, "updater"},
                      PathCase{"update/", true, "update"}, PathCase{"./update//a", true, "update/a"},
                      PathCase{"a..b/c", true, "a..b/c"}, PathCase{"../x", false, ""}, PathCase{"/x", false, ""},
                      PathCase{"a/../../x", false, ""}, PathCase{"a/../b", false, ""}, PathCase{"a/..", false, ""},
                      PathCase{"..", false, ""}, PathCase{"a\\..\\x", false, ""}, PathCase{"a\nb", false, ""},
                      PathCase{"", false, ""}, PathCase{".", false, ""}, PathCase{"./", false, ""}));

struct HostCase {
    const char *text;
    bool ok;
    const char *host;
    unsigned short port;
};

class HostPort : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostPort, Table)
{
    wxString host;
    // Starts at 0 so a port left unwritten on success is caught.
    unsigned short port = 0;
    EXPECT_EQ(ParseHostPort(GetParam().text, host, port), GetParam().ok) << GetParam().text;
    if (GetParam().ok) {
        EXPECT_EQ(host, GetParam().host);
        EXPECT_EQ(port, GetParam().port);
    }
}

// A missing port defaults to 21, and surrounding spaces are trimmed. Brackets are stripped from an
// IPv6 address, and a bare "::1" is kept whole instead of being split at a colon. A port must be
// plain digits from 1 to 65535, so "+21", "21x", 0 and 65536 fail, as do an empty host, inner
// spaces and broken brackets.
INSTANTIATE_TEST_SUITE_P(Cases, HostPort,
                         ::testing::Values(HostCase{"updates.example.org", true, "updates.example.org", 21},
                                           HostCase{" 127.0.0.1:2121 ", true, "127.0.0.1", 2121},
                                           HostCase{"[::1]:2121", true, "::1", 2121},
                                           HostCase{"[::1]", true, "::1", 21}, HostCase{"::1", true, "::1", 21},
                                           HostCase{"host:65535", true, "host", 65535},
                                           HostCase{"host:0", false, "", 0}, HostCase{"host:65536", false, "", 0},
                                           HostCase{"host:", false, "", 0}, HostCase{"host:+21", false, "", 0},
                                           HostCase{"host:21x", false, "", 0}, HostCase{":21", false, "", 0},
                                           HostCase{"", false, "", 0}, HostCase{"two words", false, "", 0},
                                           HostCase{"[::1]x", false, "", 0}, HostCase{"[::1", false, "", 0}));

// Builds a config from text in memory, so settings tests need no files on disk.
std::unique_ptr<wxFileConfig> Config(const char *text)
{
    wxStringInputStream in(text);
    return std::make_unique<wxFileConfig>(in);
}

TEST(UpdateSettings, DefaultsLeaveUpgradeDisabled)
{
    auto empty = Config("");
    // A config with no keys and a null local config both leave updating disabled, while user and
    // password fall back to "zolupdate".
    const TUpdateSettings s = ReadUpdateSettings(empty.get(), nullptr);
    EXPECT_FALSE(s.Enabled());
    EXPECT_FALSE(s.hostValid);
    EXPECT_EQ(s.user, "zolupdate");
    EXPECT_EQ(s.password, "zolupdate");
    EXPECT_FALSE(ReadUpdateSettings(nullptr, nullptr).Enabled());
}

TEST(UpdateSettings, LocalFileBeforeMachineFile)
{
    // The host comes from the local file even though the global file sets one. The empty local
    // UpdateUser gives the default, not the global "lab", while the password missing from local is
    // taken from global.
    auto local = Config("UpdateHost=127.0.0.1:2121\nUpdateUser=\n");
    auto global = Config("UpdateHost=ignored\nUpdateUser=lab\nUpdatePassword=secret\n");
    const TUpdateSettings s = ReadUpdateSettings(local.get(), global.get());
    EXPECT_TRUE(s.Enabled());
    EXPECT_TRUE(s.hostValid);
    EXPECT_EQ(s.host, "127.0.0.1");
    EXPECT_EQ(s.port, 2121);
    EXPECT_EQ(s.user, "zolupdate"); // an empty value keeps the default
    EXPECT_EQ(s.password, "secret");
}

TEST(UpdateSettings, BadHostIsEnabledButInvalid)
{
    // Enabled follows the presence of host text, not whether it parses. hostText keeps the raw
    // value even though parsing failed.
    auto local = Config("UpdateHost=host:99999\n");
    const TUpdateSettings s = ReadUpdateSettings(local.get(), nullptr);
    EXPECT_TRUE(s.Enabled());
    EXPECT_FALSE(s.hostValid);
    EXPECT_EQ(s.hostText, "host:99999");
}

TEST(UpdateSettings, LoadedFromTheOptionsFiles)
{
    apptest::ScratchConfig files;
    // Spaces around the equals sign are accepted, and the test relies on LoadUpdateSettings
    // reading both files written here.
    apptest::WriteFile(files.local(), "UpdateHost = 127.0.0.1:2121\n");
    apptest::WriteFile(files.global(), "UpdateHost=ignored\nUpdateUser=lab\n");
    const TUpdateSettings s = LoadUpdateSettings();
    EXPECT_TRUE(s.hostValid);
    EXPECT_EQ(s.host, "127.0.0.1");
    EXPECT_EQ(s.port, 2121);
    // The user comes from the global file because the local file lacks the key, and the password
    // keeps its default because neither file sets it.
    EXPECT_EQ(s.user, "lab");
    EXPECT_EQ(s.password, "zolupdate");
}

} // namespace
