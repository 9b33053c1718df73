/*
 * Converts report text between bytes and wxString and rewrites template pages, without touching
 * windows or the database. A template file goes through DecodeTemplateBytes, which picks a decoder
 * by byte-order mark and turns every line end into "\n". SubstituteTemplate then splits the text
 * into words at separator characters and swaps each "$(name)" that the lookup knows for its
 * HTML-escaped value. ReportPageBytes encodes the result as UTF-8 for the file. Inside, text is
 * held as std::wstring with one code point per wchar_t, and VecCellFromParams turns the VEC tag's
 * attributes into the picture cell's size.
 */
#include "results/report_text.h"

#include <cmath>
#include <cstdint>

// A code point above U+FFFF must fit in one wchar_t for the decoders and SubstituteTemplate; a
// build where wchar_t has 2 bytes stops here.
static_assert(sizeof(wchar_t) == 4, "code points are kept whole in wchar_t");

namespace {

// Written by the UTF-16, UTF-32 and UTF-8 writers in place of unpaired surrogates and values above
// U+10FFFF.
constexpr char32_t kReplacement = 0xFFFD;

// A Unicode scalar value: at most U+10FFFF and not a surrogate.
bool IsScalar(char32_t c)
{
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF);
// false at the first fault.
bool DecodeUtf8(const unsigned char *p, size_t n, std::wstring *out)
{
    // On false, out already holds the text before the fault; callers clear it before decoding
    // another way.
    size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            out->push_back(wchar_t(b));
            ++i;
            continue;
        }
        int len;
        char32_t c, min;
        // The lead byte gives the sequence length and the smallest value that length may hold; C0
        // 80 would decode to 0, below 0x80, and is refused as overlong.
        if ((b & 0xE0) == 0xC0) {
            len = 2, c = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, c = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, c = b & 0x07, min = 0x10000;
        } else {
            return false;
        }
        // A sequence cut off by the end of the data is a fault.
        if (n - i < size_t(len))
            return false;
        for (int k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        if (c < min || !IsScalar(c))
            return false;
        out->push_back(wchar_t(c));
        i += len;
    }
    return true;
}

// Each byte is its own code point; this never fails, which is why it serves when UTF-8 does not.
void DecodeLatin1(const unsigned char *p, size_t n, std::wstring *out)
{
    for (size_t i = 0; i < n; ++i)
        out->push_back(wchar_t(p[i]));
}

void DecodeUtf16(const unsigned char *p, size_t n, bool bigEndian, std::wstring *out)
{
    auto unit = [&](size_t i) -> char32_t {
        return bigEndian ? char32_t(p[i] << 8 | p[i + 1]) : char32_t(p[i + 1] << 8 | p[i]);
    };
    // An odd last byte is no code unit.
    for (size_t i = 0; i + 1 < n; i += 2) {
        const char32_t u = unit(i);
        // A high surrogate combines with a following low one only when both bytes of that unit
        // exist: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < n) {
            const char32_t v = unit(i + 2);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                out->push_back(wchar_t(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00)));
                i += 2;
                continue;
            }
        }
        // Any surrogate left unpaired becomes U+FFFD.
        out->push_back(wchar_t(u >= 0xD800 && u <= 0xDFFF ? kReplacement : u));
    }
}

void DecodeUtf32(const unsigned char *p, size_t n, bool bigEndian, std::wstring *out)
{
    // Up to three trailing bytes that make no whole unit are dropped.
    for (size_t i = 0; i + 3 < n; i += 4) {
        const char32_t c = bigEndian
                               ? char32_t(p[i]) << 24 | char32_t(p[i + 1]) << 16 | char32_t(p[i + 2]) << 8 | p[i + 3]
                               : char32_t(p[i + 3]) << 24 | char32_t(p[i + 2]) << 16 | char32_t(p[i + 1]) << 8 | p[i];
        out->push_back(wchar_t(IsScalar(c) ? c : kReplacement));
    }
}

bool StartsWith(const std::string &bytes, const char *prefix, size_t n)
{
    // The length is passed so that prefixes holding NUL bytes, as the UTF-32 marks do, are
    // compared whole.
    return bytes.size() >= n && bytes.compare(0, n, prefix, n) == 0;
}

void AppendUtf8(std::string *out, char32_t c)
{
    // Anything that is not a scalar value is written as U+FFFD; é (U+E9) becomes C3 A9.
    if (!IsScalar(c))
        c = kReplacement;
    if (c < 0x80) {
        out->push_back(char(c));
    } else if (c < 0x800) {
        out->push_back(char(0xC0 | (c >> 6)));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(char(0xE0 | (c >> 12)));
        out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else {
        out->push_back(char(0xF0 | (c >> 18)));
        out->push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    }
}

bool IsSeparator(wchar_t c)
{
    // These characters end a word for SubstituteTemplate, so a token containing any of them is
    // split and never matched.
    switch (c) {
    case L' ':
    case L'\n':
    case L'\r':
    case L'\t':
    case L'>':
    case L'<':
    case L'=':
    case L'"': return true;
    default: return false;
    }
}

// The single quote is left as it is.
void AppendEscaped(std::wstring *out, const std::wstring &text)
{
    for (wchar_t c : text) {
        switch (c) {
        case L'&': out->append(L"&amp;"); break;
        case L'<': out->append(L"&lt;"); break;
        case L'>': out->append(L"&gt;"); break;
        case L'"': out->append(L"&quot;"); break;
        default: out->push_back(c);
        }
    }
}

// [+-]?digits within the range of int; nothing else.
bool ParseWholeInt(const std::wstring &s, int *value)
{
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == L'+' || s[i] == L'-'))
        negative = s[i++] == L'-';
    // A lone sign or an empty string is no number.
    if (i == s.size())
        return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < L'0' || s[i] > L'9')
            return false;
        v = v * 10 + (s[i] - L'0');
        // Stops before int64 could overflow on a long digit string; the bound INT32_MAX + 1 lets
        // "-2147483648" through, and the check after the loop then refuses "+2147483648".
        if (v > int64_t(INT32_MAX) + 1)
            return false;
    }
    if (negative)
        v = -v;
    if (v > INT32_MAX || v < INT32_MIN)
        return false;
    *value = int(v);
    return true;
}

std::wstring ToWide(const wxString &s)
{
    return s.ToStdWstring();
}

int TagSide(bool present, const wxString &text)
{
    std::wstring s = ToWide(text);
    // The HTML parser's integer reading skips blanks around the number.
    const size_t b = s.find_first_not_of(L" \t\r\n");
    const size_t e = s.find_last_not_of(L" \t\r\n");
    // find_last_not_of finds a position whenever find_first_not_of does, so e is valid here.
    s = b == std::wstring::npos ? std::wstring() : s.substr(b, e - b + 1);
    int v = 0;
    // A missing, non-whole or negative value gives 0: " 300 " gives 300, "50%" gives 0, and
    // "99999" gives the cap of 20000.
    if (!present || !ParseWholeInt(s, &v) || v < 0)
        return 0;
    return v > kVecMaxSide ? kVecMaxSide : v;
}

} // namespace

int ReportTemplateFlag(int overLimitFlags)
{
    // Zero means under every limit.
    if (overLimitFlags == 0)
        return 1;
    // Bit 0x40 is tested before 0x20, so 0x60 gives 4; any other nonzero value, such as 0x01,
    // gives 2.
    if (overLimitFlags & 0x40)
        return 4;
    if (overLimitFlags & 0x20)
        return 3;
    return 2;
}

wxString DecodeTemplateBytes(const std::string &bytes)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const size_t n = bytes.size();
    std::wstring text;
    // UTF-32 LE starts like UTF-16 LE: it is tested first.
    if (StartsWith(bytes, "\xEF\xBB\xBF", 3)) {
        // A UTF-8 mark over bytes that are not valid UTF-8 falls back to ISO-8859-1 for the bytes
        // after the mark.
        if (!DecodeUtf8(p + 3, n - 3, &text)) {
            text.clear();
            DecodeLatin1(p + 3, n - 3, &text);
        }
    } else if (StartsWith(bytes, "\x00\x00\xFE\xFF", 4)) {
        DecodeUtf32(p + 4, n - 4, true, &text);
    } else if (StartsWith(bytes, "\xFF\xFE\x00\x00", 4)) {
        DecodeUtf32(p + 4, n - 4, false, &text);
    } else if (StartsWith(bytes, "\xFE\xFF", 2)) {
        DecodeUtf16(p + 2, n - 2, true, &text);
    } else if (StartsWith(bytes, "\xFF\xFE", 2)) {
        DecodeUtf16(p + 2, n - 2, false, &text);
    } else if (!DecodeUtf8(p, n, &text)) {
        text.clear();
        DecodeLatin1(p, n, &text);
    }

    std::wstring lines;
    lines.reserve(text.size() + 1);
    bool open = false; // text after the last line end
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        // CR LF, a lone CR and a lone LF each become one "\n": "a\r\nb\rc" gives "a\nb\nc\n".
        if (c == L'\r' || c == L'\n') {
            if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n')
                ++i;
            lines.push_back(L'\n');
            open = false;
        } else {
            lines.push_back(c);
            open = true;
        }
    }
    // Only text after the last line end gets a closing "\n"; an empty input stays empty.
    if (open)
        lines.push_back(L'\n');
    return wxString(lines.data(), lines.size());
}

std::string ReportPageBytes(const wxString &reportText)
{
    std::string out;
    out.reserve(reportText.length() + 2);
    for (wxString::const_iterator it = reportText.begin(); it != reportText.end(); ++it)
        AppendUtf8(&out, char32_t(wxUint32((*it).GetValue())));
    // This CR LF is the only CR the file gets from here.
    out += "\r\n";
    return out;
}

wxString HtmlEscape(const wxString &text)
{
    std::wstring out;
    AppendEscaped(&out, ToWide(text));
    return wxString(out.data(), out.size());
}

wxString SubstituteTemplate(const wxString &templateText, TReportTokenLookup &lookup)
{
    const std::wstring in = ToWide(templateText);
    std::wstring out, word;
    out.reserve(in.size() + in.size() / 4);
    // Position in out of the latest "img" word; it is never reset, so every later "vec_graph"
    // rewrites the same spot.
    size_t imagePos = std::wstring::npos;
    wxString value;
    for (wchar_t c : in) {
        if (!IsSeparator(c)) {
            word.push_back(c);
            continue;
        }
        if (word == L"img") {
            // Matching is case-sensitive. The position is taken before the word is appended, so
            // replacing three characters there overwrites exactly "img".
            imagePos = out.size();
        } else if (word == L"vec_graph") {
            word = L"VEC_GRAPH";
            if (imagePos != std::wstring::npos)
                out.replace(imagePos, 3, L"VEC");
        }
        // The shortest token "$()" gives an empty name. In value="$(ID)" the quote ends the word
        // $(ID), and a lookup giving 7 yields value="7".
        if (word.size() >= 3 && word.compare(0, 2, L"$(") == 0 && word.back() == L')') {
            const wxString name(word.data() + 2, word.size() - 3);
            // A lookup that finds a name without giving a value leaves no
            // earlier token's value behind.
            value.clear();
            if (lookup.FindToken(name, &value)) {
                word.clear();
                AppendEscaped(&word, ToWide(value));
            }
        }
        // Each word goes out before its separator; a word with no separator after it is never
        // written.
        out.append(word);
        out.push_back(c);
        word.clear();
    }
    return wxString(out.data(), out.size());
}

bool ParseNuclideToken(const wxString &name, int *index, wxString *field)
{
    const std::wstring s = ToWide(name);
    if (s.size() < 4 || (s[0] != L'N' && s[0] != L'n') || (s[1] != L'U' && s[1] != L'u') ||
        (s[2] != L'C' && s[2] != L'c'))
        return false;
    // The search starts at 3, so the digits run from after "NUC" to the first dot:
    // "nuc12.ACTIVITY" gives 12 and "ACTIVITY".
    const size_t dot = s.find(L'.', 3);
    if (dot == std::wstring::npos)
        return false;
    int n = 0;
    // "NUC.X" has no digits and fails; "NUC-1.X" passes with -1, and "NUC1." gives an empty field.
    if (!ParseWholeInt(s.substr(3, dot - 3), &n))
        return false;
    *index = n;
    const std::wstring rest = s.substr(dot + 1);
    *field = wxString(rest.data(), rest.size());
    return true;
}

bool VecCellFromParams(const TVecTagParams &params, double scale, TVecCellGeometry *cell)
{
    if (!params.hasSrc)
        return false;
    TVecCellGeometry g;
    g.width = TagSide(params.hasWidth, params.width);
    g.height = TagSide(params.hasHeight, params.height);
    // Bottom alignment unless ALIGN, compared in upper case, reads TEXTTOP (4) or CENTER or
    // ABSCENTER (1).
    g.align = 8;
    if (params.hasAlign) {
        const wxString a = params.align.Upper();
        if (a == "TEXTTOP")
            g.align = 4;
        else if (a == "CENTER" || a == "ABSCENTER")
            g.align = 1;
    }
    // The renderer's scale is positive; anything else draws at page size.
    const double s = std::isfinite(scale) && scale > 0 ? (scale > 1000 ? 1000 : scale) : 1.0;
    // Truncated toward zero: width 300 at scale 1.5 gives 450, and height 201 gives 301. With the
    // caps of 20000 and 1000 the product stays within int.
    g.cellWidth = int(g.width * s);
    g.cellHeight = int(g.height * s);
    // A centred cell descends by half its height, a top-aligned one by all of it, and a
    // bottom-aligned one not at all: a centred cell 301 high descends 150.
    g.descent = g.align == 1 ? g.cellHeight / 2 : g.align == 4 ? g.cellHeight : 0;
    *cell = g;
    return true;
}
