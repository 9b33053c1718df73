/*
 * Implements the form field checks as functions that need no window. Each Check function takes the
 * entry's text with the field's flags and limits, and returns a TFieldCheck holding either an
 * untranslated message key or the value it read. Local helpers classify ASCII characters and parse
 * integers and decimals by hand. The only locale input is the separator the caller passes.
 * FieldCheckMessage later turns a failed key into display text.
 */
#include "ui/gendlg_checks.h"

#include <wx/translation.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <string>

namespace {

// wxTRANSLATE only marks these texts for extraction; each text itself is the catalogue key looked
// up in FieldCheckMessage, so rewording one detaches its translations.
const char *const MsgTooLong = wxTRANSLATE("Exceeded maxium field length:");
const char *const MsgSpaces = wxTRANSLATE("Spaces are not allowed in field:");
const char *const MsgDigits = wxTRANSLATE("Number are not allowed in field:");
const char *const MsgInvalid = wxTRANSLATE("Invalid characters in field:");
const char *const MsgEmpty = wxTRANSLATE("Field cannot be empty:");
const char *const MsgNotInteger = wxTRANSLATE("Field must be integer number:");
const char *const MsgNotReal = wxTRANSLATE("Field must be real number:");
const char *const MsgWrongValue = wxTRANSLATE("Field has wrong value:");

bool IsBlank(wxUniChar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(wxUniChar c)
{
    return c >= '0' && c <= '9';
}

// ASCII only: accented letters fail here, so DLG_ALNUM_ONLY refuses them.
bool IsLetter(wxUniChar c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Length in characters; a negative maximum admits nothing, as a signed
// comparison would have it.
bool TooLong(const wxString &text, int maxLength)
{
    // With maxLength 3, "abc" passes and "abcd" fails; maxLength 0 admits only the empty text.
    return maxLength < 0 || (size_t)maxLength < text.length();
}

// Base-10 signed 32-bit integer with leading blanks and a sign; nothing may
// follow the digits.
bool ReadInt32(const wxString &text, int &value)
{
    size_t i = 0, n = text.length();
    while (i < n && IsBlank(text[i]))
        i++;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Empty text, blanks only or a lone sign all end here. Trailing blanks later fail as
    // non-digits.
    if (i == n)
        return false;
    int64_t v = 0;
    for (; i < n; i++) {
        if (!IsDigit(text[i]))
            return false;
        v = v * 10 + (text[i].GetValue() - '0');
        // The magnitude may reach 2147483648, the size of INT32_MIN, and stops past it, so the
        // 64-bit sum never overflows.
        if (v > (int64_t)INT32_MAX + 1)
            return false;
    }
    if (negative)
        v = -v;
    // After negation only +2147483648 is left out of range: "-2147483648" reads INT32_MIN and
    // "2147483648" fails.
    if (v > INT32_MAX)
        return false;
    value = (int)v;
    return true;
}

// A decimal number in the given separator's notation: leading blanks, sign,
// digits with at most one separator, an optional exponent, nothing after.
// Hexadecimal forms, "inf" and "nan" are not numbers a user types into a
// measurement field. Returns 0 read, 1 not a number, 2 out of range.
int ReadReal(const wxString &text, const wxString &sep, double &value)
{
    size_t i = 0, n = text.length();
    while (i < n && IsBlank(text[i]))
        i++;
    // The copy uses '.' for the separator, so std::from_chars, which ignores the locale, can parse
    // it.
    std::string ascii;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        // A '+' is dropped because from_chars refuses a leading plus sign.
        if (text[i] == '-')
            ascii += '-';
        i++;
    }
    size_t digits = 0;
    bool seenSep = false;
    while (i < n) {
        if (IsDigit(text[i])) {
            ascii += (char)text[i].GetValue();
            digits++;
            i++;
        } else if (!seenSep && !sep.empty() && text.compare(i, sep.length(), sep) == 0) {
            ascii += '.';
            seenSep = true;
            i += sep.length();
        } else
            break;
    }
    // "5." and ".5" are numbers; "." or "-" alone is not.
    if (digits == 0)
        return 1;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ascii += 'e';
        i++;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ascii += (char)text[i++].GetValue();
        size_t expDigits = 0;
        while (i < n && IsDigit(text[i])) {
            ascii += (char)text[i++].GetValue();
            expDigits++;
        }
        // "1e" is refused rather than read as 1.
        if (expDigits == 0)
            return 1;
    }
    if (i != n)
        return 1;
    auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    // "1e999" reports out of range, code 2. The isfinite test also covers a parse that yields
    // infinity.
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && !std::isfinite(value)))
        return 2;
    if (ec != std::errc() || end != ascii.data() + ascii.size())
        return 1;
    return 0;
}

TFieldCheck Fail(const char *key)
{
    TFieldCheck r;
    r.Message = key;
    return r;
}

} // namespace

TFieldCheck CheckTextField(const wxString &text, int flags, int maxLength)
{
    TFieldCheck r;
    // There is no early return: a later character or emptiness failure overwrites the length
    // message, so the later rules take precedence.
    if (TooLong(text, maxLength))
        r.Message = MsgTooLong;
    if (!text.empty()) {
        bool space = false, digit = false, invalid = false;
        for (wxUniChar c : text) {
            // A space also marks the text invalid, so DLG_ALNUM_ONLY alone refuses "a b". Tabs
            // count only as invalid.
            if (c == ' ')
                space = invalid = true;
            else if (IsDigit(c))
                digit = true;
            else if (!IsLetter(c))
                invalid = true;
        }
        // With DLG_NO_SPACES|DLG_NO_DIGITS, "a 1" reports spaces, the first rule in this order.
        if ((flags & DLG_NO_SPACES) && space)
            r.Message = MsgSpaces;
        else if ((flags & DLG_NO_DIGITS) && digit)
            r.Message = MsgDigits;
        else if ((flags & DLG_ALNUM_ONLY) && invalid)
            r.Message = MsgInvalid;
    } else if (flags & DLG_NOT_EMPTY)
        r.Message = MsgEmpty;
    // A failed check leaves Text empty.
    if (r.Ok())
        r.Text = text;
    return r;
}

TFieldCheck CheckChoiceText(const wxString &text, int flags, int maxLength)
{
    if (TooLong(text, maxLength))
        return Fail(MsgTooLong);
    if (text.empty() && (flags & DLG_NOT_EMPTY))
        return Fail(MsgEmpty);
    TFieldCheck r;
    r.Text = text;
    return r;
}

TFieldCheck CheckIntField(const wxString &text, int flags, int defaultValue, float minimum, float maximum)
{
    TFieldCheck r;
    // This test comes first, so with DLG_NOT_EMPTY also set an empty entry takes the default. The
    // default is never checked against the limits.
    if ((flags & DLG_EMPTY_DEFAULT) && text.empty()) {
        r.Int = defaultValue;
        return r;
    }
    if (text.empty() && (flags & DLG_NOT_EMPTY))
        return Fail(MsgEmpty);
    // Without DLG_NOT_EMPTY, an empty entry still fails in ReadInt32 as not an integer.
    int v;
    if (!ReadInt32(text, v))
        return Fail(MsgNotInteger);
    // The limits are floats, so large values round before the test: 16777217 compares as 16777216.
    float f = (float)v;
    if (f < minimum || f > maximum)
        return Fail(MsgWrongValue);
    r.Int = v;
    return r;
}

TFieldCheck CheckRealField(const wxString &text, int flags, float defaultValue, float minimum, float maximum,
                           const wxString &decimalSeparator)
{
    TFieldCheck r;
    if ((flags & DLG_EMPTY_DEFAULT) && text.empty()) {
        r.Real = defaultValue;
        return r;
    }
    if (text.empty() && (flags & DLG_NOT_EMPTY))
        return Fail(MsgEmpty);
    // Every '.' becomes the separator. With "," both "1.5" and "1,5" read 1.5, but "1.000,5"
    // becomes "1,000,5" and fails.
    wxString sep = decimalSeparator.empty() ? wxString(".") : decimalSeparator;
    wxString local = text;
    local.Replace(".", sep);
    double v;
    switch (ReadReal(local, sep, v)) {
    case 1: return Fail(MsgNotReal);
    case 2: return Fail(MsgWrongValue);
    }
    if (v < (double)minimum || v > (double)maximum)
        return Fail(MsgWrongValue);
    // Only unbounded limits let a double through that no float can hold.
    if (!std::isfinite((float)v))
        return Fail(MsgWrongValue);
    r.Real = (float)v;
    return r;
}

wxString LocaleDecimalSeparator()
{
    const struct lconv *lc = std::localeconv();
    // A null or empty decimal_point falls back to '.'.
    if (!lc || !lc->decimal_point || !*lc->decimal_point)
        return ".";
    return wxString(lc->decimal_point, wxConvLibc);
}

wxString FieldCheckMessage(const wxString &key, const wxString &label)
{
    // No space is added: the label follows the key's colon directly.
    return wxGetTranslation(key) + label;
}
