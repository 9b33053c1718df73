// Which outside bytes count as text that can be carried as UTF-8.
#include "log/valid_text.h"

#include <gtest/gtest.h>

#include <string>

// Each case gives validity and repaired form; repair replaces every bad byte with one replacement
// sequence, so the two bytes after "cut" give two and the four after "beyond" give four.
TEST(ValidText, Utf8AndItsRepair)
{
    struct Case {
        std::string bytes;
        bool valid;
        std::string repaired;
    } cases[] = {
        {"", true, ""},
        {"M\xc3\xbcller \xe2\x82\xac \xf0\x9f\x98\x80", true, "M\xc3\xbcller \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"max \xf4\x8f\xbf\xbf", true, "max \xf4\x8f\xbf\xbf"},
        {"latin-1 \xfc", false, "latin-1 \xef\xbf\xbd"},
        {"cut \xe2\x82", false, "cut \xef\xbf\xbd\xef\xbf\xbd"},
        {"overlong \xc0\xaf", false, "overlong \xef\xbf\xbd\xef\xbf\xbd"},
        {"surrogate \xed\xa0\x80", false, "surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"beyond \xf4\x90\x80\x80", false, "beyond \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {std::string("nul\0ok", 6), true, std::string("nul\0ok", 6)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;
        EXPECT_EQ(ToValidUtf8(c.bytes), c.repaired) << c.bytes;
        // Whatever the input, the repaired text must itself pass the check.
        EXPECT_TRUE(IsValidUtf8(ToValidUtf8(c.bytes))) << c.bytes;
    }
}

TEST(ValidText, WideText)
{
    // The array has no terminator, so its length is passed explicitly.
    const wchar_t good[] = {L'a', 0xFC, 0x20AC, 0x10FFFF};
    EXPECT_TRUE(IsValidWideText(good, 4));
    for (wchar_t bad : {wchar_t(0xD800), wchar_t(0xDFFF), wchar_t(0x110000), wchar_t(0x20FFFF)}) {
        // Each bad value follows a valid character, so the whole run must be checked, not only its
        // first element.
        const wchar_t text[] = {L'a', bad};
        EXPECT_FALSE(IsValidWideText(text, 2)) << std::hex << unsigned(bad);
    }
}
