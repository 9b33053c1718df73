#include "measure/lookup_table.h"

#include "measure/geomcorr.h"

#include <cmath>

namespace {

// Gets the sequence length (2 to 4 bytes) and the payload bits from the lead byte, then requires
// continuation bytes of the form 10xxxxxx. C3 A9 gives cp = (0x03 << 6) | 0x29 = 0xE9, which is at
// least the two-byte minimum 0x80 and so valid; C0 80 gives 0, an overlong form.
bool ValidUtf8(const std::string &s)
{
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const unsigned char c = (unsigned char)s[i];
        int more = 0;
        unsigned int cp = 0;
        if (c < 0x80) {
            i++;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            more = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The lead byte and all `more` continuation bytes must lie inside the string, which needs
        // i + more below n.
        if (i + (size_t)more >= n)
            return false;
        for (int k = 1; k <= more; ++k) {
            const unsigned char d = (unsigned char)s[i + (size_t)k];
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are not text.
        static const unsigned int least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += (size_t)more + 1;
    }
    return true;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

std::vector<std::string> LookupTableLines(const std::string &bytes)
{
    std::vector<std::string> lines;
    size_t start = 0;
    const size_t n = bytes.size();
    while (start < n) {
        size_t end = start;
        while (end < n && bytes[end] != '\n' && bytes[end] != '\r')
            end++;
        lines.push_back(bytes.substr(start, end - start));
        // A CR directly followed by LF is one line end, and a lone CR or LF ends a line by itself:
        // "a\r\n\nb" gives "a", "" and "b".
        if (end < n && bytes[end] == '\r' && end + 1 < n && bytes[end + 1] == '\n')
            end++;
        start = end + 1;
    }
    return lines;
}

bool ReadLookupNumber(const std::string &token, double *value, char languageSeparator)
{
    // ParseCorrNumber trims its token, so it would admit trailing white space; the check refuses
    // it here, while leading white space still passes.
    if (token.empty() || IsSpace(token.back()))
        return false;
    double v = 0.0;
    if (!ParseCorrNumber(token, &v, languageSeparator))
        return false;
    // The measurement computes in single precision and stops at a number
    // beyond it; such a table is refused here.
    if (!std::isfinite((float)v))
        return false;
    *value = v;
    return true;
}

TLookupTableCheck CheckLookupTable(const std::string &bytes, char languageSeparator)
{
    if (!ValidUtf8(bytes) || bytes.find('\0') != std::string::npos)
        return LUT_NOT_TEXT;
    const std::vector<std::string> lines = LookupTableLines(bytes);
    // An empty byte string has no lines and counts as a valid empty table.
    if (lines.empty())
        return LUT_VALID;
    double v = 0.0;
    if (!ReadLookupNumber(lines[0], &v, languageSeparator))
        return LUT_INVALID;
    // Starts below any table x so the first point always passes the order check; equal x values in
    // a row are allowed.
    double previous = -1e99;
    bool headerAllowed = true;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        if (headerAllowed && line.find("Param:") != std::string::npos) {
            headerAllowed = false;
            continue;
        }
        // x and y are split at spaces only, and with a header the middle columns are not read
        // here.
        const size_t first = line.find(' ');
        const size_t last = line.rfind(' ');
        const std::string xs = first == std::string::npos ? line : line.substr(0, first);
        const std::string ys = last == std::string::npos ? line : line.substr(last + 1);
        double x = 0.0, y = 0.0;
        if (!ReadLookupNumber(xs, &x, languageSeparator) || !ReadLookupNumber(ys, &y, languageSeparator))
            return LUT_INVALID;
        if (x < previous)
            return LUT_INVALID;
        previous = x;
        headerAllowed = false;
    }
    return LUT_VALID;
}
