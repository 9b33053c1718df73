// The form's field checks as one table: the message each entry raises (or
// none) and the value it reads.
#include <gtest/gtest.h>

#include <limits>

#include "ui/gendlg_checks.h"

namespace {

// Used as both real limits, so that only parsing and float range decide; the table still expects
// Wrong for 1e39 and 1e400, which lie beyond the largest finite float.
const float Inf = std::numeric_limits<float>::infinity();

// Message prefixes compared exactly with the check's Message, which holds no field label;
// FieldCheckMessage appends the label.
const char *const TooLong = "Exceeded maxium field length:";
const char *const Spaces = "Spaces are not allowed in field:";
const char *const Digits = "Number are not allowed in field:";
const char *const Invalid = "Invalid characters in field:";
const char *const Empty = "Field cannot be empty:";
const char *const NotInt = "Field must be integer number:";
const char *const NotReal = "Field must be real number:";
const char *const Wrong = "Field has wrong value:";

// Selects the check function the loop calls and the result member it then compares.
enum Kind { Text, Choice, Int, Real };

struct Case {
    Kind kind;
    const wchar_t *text;
    // Bit mask passed unchanged. The table expects bit 8 to make empty input fail with Empty, and,
    // for numbers, bit 0x80 to take the default instead, even together with 8.
    int flags;
    // Inclusive upper bound on the length: at 3, 'abc' passes and 'abcd' fails.
    int maxLength;  // text and choice
    // Passed to the integer check after a cast to int. It is returned for empty input under 0x80
    // without a range check, as 500 over a maximum of 10 shows.
    float def;      // integer and real default
    // Inclusive bounds. Integers past the int range fail with NotInt rather than Wrong, even
    // inside these limits.
    float min, max; // integer and real limits
    // Decimal separator handed only to the real check: with ',' both '1.5' and '1,5' read 1.5,
    // with '.' the comma fails.
    const char *sep;
    const char *message; // "" when the entry passes
    // Checked only when the entry passes, after a cast to int or float.
    double value;        // integer and real fields
};

// Under bit 0x10 a space is reported before the length ('ab cdef' at 3 gives Spaces). Bit 1
// rejects spaces, underscores, hyphens and non-ASCII letters but allows digits unless bit 2 is
// set.
const Case cases[] = {
    // Text: the length first, then the first of spaces, digits, invalid characters.
    {Text, L"", 0, 10, 0, 0, 0, ".", "", 0},
    {Text, L"", 8, 10, 0, 0, 0, ".", Empty, 0},
    {Text, L"abc", 8, 3, 0, 0, 0, ".", "", 0},
    {Text, L"abcd", 0, 3, 0, 0, 0, ".", TooLong, 0},
    {Text, L"ab cdef", 0x10, 3, 0, 0, 0, ".", Spaces, 0},
    {Text, L"abcdef", 0x10, 3, 0, 0, 0, ".", TooLong, 0},
    {Text, L"ab cd", 1 | 0x10, 10, 0, 0, 0, ".", Spaces, 0},
    {Text, L"ab cd", 1, 10, 0, 0, 0, ".", Invalid, 0},
    {Text, L"ab1", 1 | 2, 10, 0, 0, 0, ".", Digits, 0},
    {Text, L"ab1", 1, 10, 0, 0, 0, ".", "", 0},
    {Text, L"ab1 x", 0x10 | 2, 10, 0, 0, 0, ".", Spaces, 0},
    {Text, L"caf\u00e9", 1, 10, 0, 0, 0, ".", Invalid, 0},
    {Text, L"a_b", 1, 10, 0, 0, 0, ".", Invalid, 0},
    {Text, L"a-b", 1, 10, 0, 0, 0, ".", Invalid, 0},
    {Text, L"a-b c", 0, 10, 0, 0, 0, ".", "", 0},
    {Text, L"ab", 4 | 0x20 | 0x40 | 0x80, 10, 0, 0, 0, ".", "", 0},
    // Choice by text: length, then emptiness; characters are free.
    {Choice, L"a b!1", 1 | 2 | 0x10, 10, 0, 0, 0, ".", "", 0},
    {Choice, L"abcdef", 0, 5, 0, 0, 0, ".", TooLong, 0},
    {Choice, L"abcde", 0, 5, 0, 0, 0, ".", "", 0},
    {Choice, L"", 8, 5, 0, 0, 0, ".", Empty, 0},
    {Choice, L"", 0, 5, 0, 0, 0, ".", "", 0},
    // Integer.
    {Int, L"", 0x80, 0, 500, 0, 10, ".", "", 500},
    {Int, L"", 0x80 | 8, 0, 7, 0, 10, ".", "", 7},
    {Int, L"", 8, 0, 0, 0, 10, ".", Empty, 0},
    {Int, L"", 0, 0, 0, 0, 10, ".", NotInt, 0},
    {Int, L" ", 0, 0, 0, 0, 10, ".", NotInt, 0},
    {Int, L" ", 0x80, 0, 0, 0, 10, ".", NotInt, 0},
    {Int, L"12ab", 0, 0, 0, 0, 100, ".", NotInt, 0},
    {Int, L"42 ", 0, 0, 0, 0, 100, ".", NotInt, 0},
    {Int, L"0x10", 0, 0, 0, 0, 100, ".", NotInt, 0},
    {Int, L"1.0", 0, 0, 0, 0, 100, ".", NotInt, 0},
    {Int, L"-", 0, 0, 0, -100, 100, ".", NotInt, 0},
    {Int, L" 42", 0, 0, 0, 0, 100, ".", "", 42},
    {Int, L"+7", 0, 0, 0, 0, 100, ".", "", 7},
    {Int, L"-5", 0, 0, 0, -10, 100, ".", "", -5},
    {Int, L"2147483648", 0, 0, 0, -3e9f, 3e9f, ".", NotInt, 0},
    {Int, L"2147483647", 0, 0, 0, -2147483648.0f, 2147483647.0f, ".", "", 2147483647},
    {Int, L"-2147483648", 0, 0, 0, -2147483648.0f, 2147483647.0f, ".", "", -2147483648.0},
    {Int, L"-2147483649", 0, 0, 0, -3e9f, 3e9f, ".", NotInt, 0},
    {Int, L"10", 0, 0, 0, 0, 10, ".", "", 10},
    {Int, L"11", 0, 0, 0, 0, 10, ".", Wrong, 0},
    {Int, L"-1", 0, 0, 0, 0, 10, ".", Wrong, 0},
    // Real: the point and the locale's separator, limits as doubles.
    {Real, L"1.5", 0, 0, 0, -Inf, Inf, ",", "", 1.5},
    {Real, L"1,5", 0, 0, 0, -Inf, Inf, ",", "", 1.5},
    {Real, L"1.5", 0, 0, 0, -Inf, Inf, ".", "", 1.5},
    {Real, L"1,5", 0, 0, 0, -Inf, Inf, ".", NotReal, 0},
    {Real, L"1,000.5", 0, 0, 0, -Inf, Inf, ",", NotReal, 0},
    {Real, L"", 0x80, 0, 2.5f, 0, 1, ".", "", 2.5},
    {Real, L"", 8, 0, 0, 0, 1, ".", Empty, 0},
    {Real, L"", 0, 0, 0, 0, 1, ".", NotReal, 0},
    {Real, L" 0.25", 0, 0, 0, 0, 1, ".", "", 0.25},
    {Real, L"0.25 ", 0, 0, 0, 0, 1, ".", NotReal, 0},
    {Real, L"1.5x", 0, 0, 0, 0, 10, ".", NotReal, 0},
    {Real, L".5", 0, 0, 0, 0, 10, ".", "", 0.5},
    {Real, L"5.", 0, 0, 0, 0, 10, ".", "", 5},
    {Real, L".", 0, 0, 0, 0, 10, ".", NotReal, 0},
    {Real, L"-1e-2", 0, 0, 0, -1, 1, ".", "", -0.01},
    {Real, L"1e", 0, 0, 0, 0, 10, ".", NotReal, 0},
    {Real, L"inf", 0, 0, 0, -Inf, Inf, ".", NotReal, 0},
    {Real, L"nan", 0, 0, 0, -Inf, Inf, ".", NotReal, 0},
    {Real, L"0x1p3", 0, 0, 0, -Inf, Inf, ".", NotReal, 0},
    {Real, L"1e30", 0, 0, 0, -Inf, Inf, ".", "", 1e30},
    {Real, L"-1e30", 0, 0, 0, -Inf, Inf, ".", "", -1e30},
    {Real, L"1e39", 0, 0, 0, -Inf, Inf, ".", Wrong, 0},
    {Real, L"1e400", 0, 0, 0, -Inf, Inf, ".", Wrong, 0},
    {Real, L"10", 0, 0, 0, 0, 10, ".", "", 10},
    {Real, L"10.5", 0, 0, 0, 0, 10, ".", Wrong, 0},
    {Real, L"0.00001", 0, 0, 0, 1e-5f, 1e10f, ".", "", 1e-5},
    {Real, L"0.000009", 0, 0, 0, 1e-5f, 1e10f, ".", Wrong, 0},
};

} // namespace

TEST(FieldChecks, Table)
{
    for (const Case &c : cases) {
        wxString text(c.text);
        // Puts the kind, text and flags into any failure message, since the table entries have no
        // names.
        SCOPED_TRACE(std::string("kind ") + std::to_string(c.kind) + " text '" + std::string(text.utf8_str()) +
                     "' flags " + std::to_string(c.flags));
        TFieldCheck r;
        switch (c.kind) {
        case Text: r = CheckTextField(text, c.flags, c.maxLength); break;
        case Choice: r = CheckChoiceText(text, c.flags, c.maxLength); break;
        // The table expects leading blanks and a '+' sign to parse, but trailing blanks, hex,
        // '1.0' and a lone '-' to fail with NotInt.
        case Int: r = CheckIntField(text, c.flags, (int)c.def, c.min, c.max); break;
        case Real: r = CheckRealField(text, c.flags, c.def, c.min, c.max, c.sep); break;
        }
        // Compared as the bare prefix, so an entry that passes must leave Message empty.
        EXPECT_EQ(r.Message, c.message);
        // Ok() must agree with an empty message in both directions.
        EXPECT_EQ(r.Ok(), *c.message == 0);
        // What a failing check leaves in Text, Int or Real is not tested.
        if (!r.Ok())
            continue;
        switch (c.kind) {
        case Text:
        // A passing text is handed back as typed, spaces included.
        case Choice: EXPECT_EQ(r.Text, text); break;
        case Int: EXPECT_EQ(r.Int, (int)c.value); break;
        // EXPECT_FLOAT_EQ allows a few units in the last place, so decimals such as 0.25 and -0.01
        // compare despite rounding.
        case Real: EXPECT_FLOAT_EQ(r.Real, (float)c.value); break;
        }
    }
}

TEST(FieldChecks, MessageGluesTheLabelOn)
{
    // The label follows the prefix directly, with no space between.
    EXPECT_EQ(FieldCheckMessage("Field cannot be empty:", "Name"), "Field cannot be empty:Name");
    EXPECT_EQ(LocaleDecimalSeparator(), "."); // the tests run in the C locale
}
