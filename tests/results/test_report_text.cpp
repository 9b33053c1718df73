// The text side of reports: template level, template decoding, page bytes,
// substitution and the VEC tag's cell.
#include "results/report_text.h"

#include "testkit/wx_env.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Returns the wxString's UTF-8 bytes so expectations can be written as escaped byte strings. The
// buffer's length is passed explicitly, so the copy does not stop at an embedded NUL.
std::string Utf8(const wxString &s)
{
    const wxScopedCharBuffer b = s.utf8_str();
    return std::string(b.data(), b.length());
}

// The cases expect 0 to give level 1. The 0x40 bit gives 4 whatever else is set, so -1, with every
// bit set, gives 4. The 0x20 bit without 0x40 gives 3, as for 0x20 and 0x30. Any other nonzero
// value gives 2, including low bits such as 0x0E and 0x100, which lies outside 0x70.
TEST(ReportTemplateFlag, OverLimitBitsPickTheLevel)
{
    const struct {
        int overLimit, flag;
    } cases[] = {{0, 1},    {0x10, 2}, {0x30, 3}, {0x20, 3}, {0x50, 4}, {0x70, 4},
                 {0x40, 4}, {0x01, 2}, {0x02, 2}, {0x0E, 2}, {-1, 4},   {0x100, 2}};
    // std::hex makes a failing case print its input in the same hex form the table uses.
    for (const auto &c : cases)
        EXPECT_EQ(ReportTemplateFlag(c.overLimit), c.flag) << std::hex << c.overLimit;
}

// The cases expect a byte-order mark to pick UTF-8, UTF-16 or UTF-32 in either byte order, and the
// mark is dropped. Unmarked bytes that are not valid UTF-8, overlong forms included, read as
// ISO-8859-1 with one character per byte. A lone surrogate, or a UTF-32 value above the Unicode
// range, becomes one replacement character. CR LF and a lone CR become LF. Non-empty text ends
// with exactly one LF, while empty input or a mark alone gives empty text.
TEST(DecodeTemplateBytes, EncodingsAndLineEnds)
{
    using namespace std::string_literals;
    const struct {
        const char *what;
        std::string bytes;
        std::string text; // UTF-8 of the expected text
    } cases[] = {
        {"plain UTF-8", "a\xC3\xA9\n", "a\xC3\xA9\n"},
        {"UTF-8 BOM",
         "\xEF\xBB\xBF"
         "a\xE2\x89\xA4",
         "a\xE2\x89\xA4\n"},
        {"invalid UTF-8 is ISO-8859-1", "caf\xE9\n", "caf\xC3\xA9\n"},
        {"overlong form is not UTF-8", "\xC0\xAF", "\xC3\x80\xC2\xAF\n"},
        {"UTF-16 LE",
         "\xFF\xFE"
         "a\0\xB1\0\n\0"s,
         "a\xC2\xB1\n"},
        {"UTF-16 BE with a pair",
         "\xFE\xFF"
         "\xD8\x3D\xDE\x00\0z"s,
         "\xF0\x9F\x98\x80z\n"},
        {"UTF-16 lone surrogate",
         "\xFF\xFE"
         "\x00\xD8"
         "b\0"s,
         "\xEF\xBF\xBD"
         "b\n"},
        {"UTF-32 LE",
         "\xFF\xFE\0\0"
         "d\0\0\0\x64\x22\0\0"s,
         "d\xE2\x89\xA4\n"},
        {"UTF-32 BE",
         "\0\0\xFE\xFF"
         "\0\0\0x"s,
         "x\n"},
        {"UTF-32 beyond Unicode",
         "\xFF\xFE\0\0"
         "\0\0\x11\0"s,
         "\xEF\xBF\xBD\n"},
        {"CR LF", "a\r\nb\r\n", "a\nb\n"},
        {"lone CR", "a\rb", "a\nb\n"},
        {"blank lines", "\r\n\r\n\n", "\n\n\n"},
        {"last line without end", "x\ny", "x\ny\n"},
        {"empty", "", ""},
        {"only a BOM", "\xEF\xBB\xBF", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Utf8(DecodeTemplateBytes(c.bytes)), c.text) << c.what;
}

// The expectations show the page written as UTF-8 with no byte-order mark and its own LF line ends
// left alone, with one CR LF appended in each case. So a page ending in LF ends in LF CR LF, and
// an empty page becomes a lone CR LF.
TEST(ReportPageBytes, Utf8WithoutBomAndOneFinalCrLf)
{
    EXPECT_EQ(ReportPageBytes(wxString::FromUTF8("<p>\xC2\xB1 1</p>\n<b>\n")), "<p>\xC2\xB1 1</p>\n<b>\n\r\n");
    EXPECT_EQ(ReportPageBytes(wxString()), "\r\n");
    // A decoded template comes back byte for byte, line ends as "\n".
    const std::string page = "<html>\xE2\x89\xA4\n</html>\n";
    // Round trip: decoding drops the mark, turns CR LF into LF and adds the missing final LF; the
    // page bytes then add one CR LF, giving the page plus CR LF.
    EXPECT_EQ(ReportPageBytes(DecodeTemplateBytes("\xEF\xBB\xBF<html>\xE2\x89\xA4\r\n</html>")), page + "\r\n");
}

// Angle brackets, double quotes and ampersands are escaped, an existing entity included, so an
// already escaped ampersand is escaped again; the single quote is left as it is.
TEST(HtmlEscape, MarkupCharacters)
{
    EXPECT_EQ(Utf8(HtmlEscape("<b a=\"x\">&amp;'</b>")), "&lt;b a=&quot;x&quot;&gt;&amp;amp;'&lt;/b&gt;");
}

// Names and values; everything else is no token.
class MapLookup : public TReportTokenLookup {
public:
    // Known names with their values; a name missing here makes FindToken return false.
    std::map<wxString, wxString> values;
    // Every name FindToken was called with, in call order, so a test can see which tokens the
    // substitution asked for.
    std::vector<wxString> asked;
    // Records the name on every call but writes value only on a hit.
    bool FindToken(const wxString &name, wxString *value) override
    {
        asked.push_back(name);
        auto it = values.find(name);
        if (it == values.end())
            return false;
        *value = it->second;
        return true;
    }
};

// The cases expect a $(NAME) token to be replaced only when it stands as a whole word, split off
// by blanks, tab, CR, LF, angle brackets, double quotes or '='. A token touching a letter, comma
// or single quote stays as written. Text after the last separator is not emitted, so "a $(ID)"
// gives "a ". Values are HTML-escaped while template markup is not. A lower-case vec_graph word
// becomes VEC_GRAPH, and the preceding lower-case "<img" becomes "<VEC".
TEST(SubstituteTemplate, SeparatorsWordsAndRewrites)
{
    const struct {
        const char *what, *in, *out;
    } cases[] = {
        {"token between blanks", "<p> $(ID) </p>\n", "<p> 42 </p>\n"},
        {"token between tags", "<td>$(ID)</td>\n", "<td>42</td>\n"},
        {"attribute value in quotes", "<a href=\"$(ID)\">\n", "<a href=\"42\">\n"},
        {"attribute value without quotes", "<td width=$(ID)>\n", "<td width=42>\n"},
        {"letter before", "x$(ID) \n", "x$(ID) \n"},
        {"comma after", "$(ID), \n", "$(ID), \n"},
        {"single quote is no separator", "<a title='$(ID)'>\n", "<a title='$(ID)'>\n"},
        {"unknown name stays", "$(FOO) \n", "$(FOO) \n"},
        {"empty name", "$() \n", "$() \n"},
        {"tab, CR and LF separate", "\t$(ID)\r$(ID)\n", "\t42\r42\n"},
        {"text after the last separator is dropped", "a $(ID)", "a "},
        {"no separator at all", "$(ID)", ""},
        {"value is escaped", "<b>$(NOTE)</b>\n", "<b>&lt;i&gt;a &amp; &quot;b&quot;&lt;/i&gt;</b>\n"},
        {"empty value", "[ $(EMPTY) ]\n", "[  ]\n"},
        {"picture", "<img src=\"vec_graph\" width=\"400\" height=\"300\">\n",
         "<VEC src=\"VEC_GRAPH\" width=\"400\" height=\"300\">\n"},
        {"latest img wins", "<img src=\"logo.png\"> text vec_graph \n", "<VEC src=\"logo.png\"> text VEC_GRAPH \n"},
        {"bare vec_graph without img", "vec_graph \n", "VEC_GRAPH \n"},
        {"case counts", "<IMG src=\"VEC_graph\">\n", "<IMG src=\"VEC_graph\">\n"},
        {"template markup is kept", "<p a=\"&amp;\">&lt;</p>\n", "<p a=\"&amp;\">&lt;</p>\n"},
    };
    for (const auto &c : cases) {
        MapLookup lookup;
        // NOTE carries markup characters to check escaping of values; EMPTY checks that a found
        // but empty value removes the token.
        lookup.values = {{"ID", "42"}, {"NOTE", "<i>a & \"b\"</i>"}, {"EMPTY", ""}};
        EXPECT_EQ(Utf8(SubstituteTemplate(wxString::FromUTF8(c.in), lookup)), c.out) << c.what;
    }
}

// A lookup that finds a name but sets no value gives an empty token, not the
// value of the token before it.
class SilentLookup : public TReportTokenLookup {
public:
    // Reports both A and B as found but writes a value only for A.
    bool FindToken(const wxString &name, wxString *value) override
    {
        if (name == "A")
            *value = "a";
        return name == "A" || name == "B";
    }
};

TEST(SubstituteTemplate, NoStaleValue)
{
    SilentLookup lookup;
    // B yields nothing, so the value written for A is not carried over to the next lookup.
    EXPECT_EQ(Utf8(SubstituteTemplate("$(A) $(B) \n", lookup)), "a  \n");
}

// Only ID and NUC0.NAME reach the lookup. x$(Y) has a letter before it and $(Z)q a letter after
// it, so neither is a whole token and neither is asked for.
TEST(SubstituteTemplate, OnlyWholeTokensAreLookedUp)
{
    MapLookup lookup;
    SubstituteTemplate("<p>$(ID) x$(Y) $(Z)q $(NUC0.NAME)</p>\n", lookup);
    EXPECT_EQ(lookup.asked, (std::vector<wxString>{"ID", "NUC0.NAME"}));
}

// The cases expect a NUC prefix in any case, then a decimal index with an optional sign that must
// fit an int (2147483647 passes, an eleven-digit value fails), then a dot. The field is everything
// after that first dot, kept in its case and possibly empty or dotted. Missing digits, a missing
// dot, or anything between the digits and the dot fails the parse.
TEST(ParseNuclideToken, Forms)
{
    const struct {
        const char *name;
        bool ok;
        int index;
        const char *field;
    } cases[] = {
        {"NUC0.NAME", true, 0, "NAME"},
        {"nuc12.units", true, 12, "units"},
        {"NuC-1.NAME", true, -1, "NAME"},
        {"NUC+3.SIGN", true, 3, "SIGN"},
        {"NUC2.", true, 2, ""},
        {"NUC2.A.B", true, 2, "A.B"},
        {"NUCX.NAME", false, 0, ""},
        {"NUC.NAME", false, 0, ""},
        {"NUC1", false, 0, ""},
        {"NUC", false, 0, ""},
        {"NU1.NAME", false, 0, ""},
        {"NUC1x.NAME", false, 0, ""},
        {"NUC-.NAME", false, 0, ""},
        {"NUC99999999999.NAME", false, 0, ""},
        {"NUC2147483647.X", true, 2147483647, "X"},
    };
    for (const auto &c : cases) {
        // Index and field are compared only when the parse is expected to succeed.
        int index = 0;
        wxString field;
        EXPECT_EQ(ParseNuclideToken(c.name, &index, &field), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(index, c.index) << c.name;
            EXPECT_EQ(Utf8(field), c.field) << c.name;
        }
    }
}

// Expectations: width and height are read as integers, blanks around them allowed; a percent
// value, a missing attribute or a negative number gives 0. Sides are capped at kVecMaxSide before
// scaling, and cell sides are side times scale cut toward zero (3 and 5 at 1.5 give 4 and 7). A
// scale of -2 acts as 1. Center or AbsCenter in any case gives align 1, descent half the cell
// height cut (7 gives 3, 21 gives 10). Texttop gives 4 with the whole cell height. Without SRC the
// call fails.
TEST(VecCellFromParams, SizeAlignAndDescent)
{
    struct Case {
        const char *what;
        TVecTagParams p;
        double scale;
        bool ok;
        int w, h, cw, ch, align, descent;
    };
    // A null pointer marks that attribute as absent; SRC is set in every result of params.
    auto params = [](const char *w, const char *h, const char *a) {
        TVecTagParams p;
        p.hasSrc = true;
        p.hasWidth = w != nullptr, p.hasHeight = h != nullptr, p.hasAlign = a != nullptr;
        p.width = w ? w : "", p.height = h ? h : "", p.align = a ? a : "";
        return p;
    };
    // Width and height are present, so only the missing SRC can make this case fail.
    TVecTagParams noSrc = params("400", "300", nullptr);
    noSrc.hasSrc = false;
    const Case cases[] = {
        {"plain", params("400", "300", nullptr), 1.0, true, 400, 300, 400, 300, 8, 0},
        {"printing", params("400", "300", nullptr), 4.5, true, 400, 300, 1800, 1350, 8, 0},
        {"cut toward zero", params("3", "5", "center"), 1.5, true, 3, 5, 4, 7, 1, 3},
        {"center", params("10", "21", "center"), 1.0, true, 10, 21, 10, 21, 1, 10},
        {"AbsCenter", params("10", "20", "AbsCenter"), 1.0, true, 10, 20, 10, 20, 1, 10},
        {"CENTER", params("10", "20", "CENTER"), 1.0, true, 10, 20, 10, 20, 1, 10},
        {"texttop", params("10", "20", "texttop"), 2.0, true, 10, 20, 20, 40, 4, 40},
        {"middle", params("10", "20", "middle"), 1.0, true, 10, 20, 10, 20, 8, 0},
        {"percent width", params("50%", "20", nullptr), 1.0, true, 0, 20, 0, 20, 8, 0},
        {"no width or height", params(nullptr, nullptr, nullptr), 2.0, true, 0, 0, 0, 0, 8, 0},
        {"negative", params("-5", "-1", nullptr), 1.0, true, 0, 0, 0, 0, 8, 0},
        {"blanks around", params(" 12 ", "7", nullptr), 1.0, true, 12, 7, 12, 7, 8, 0},
        {"huge", params("99999999", "2147483647", nullptr), 4.5, true, kVecMaxSide, kVecMaxSide, int(kVecMaxSide * 4.5),
         int(kVecMaxSide * 4.5), 8, 0},
        {"bad scale", params("10", "10", nullptr), -2.0, true, 10, 10, 10, 10, 8, 0},
        {"no SRC", noSrc, 1.0, false, 0, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        TVecCellGeometry g;
        // ASSERT ends the test on a wrong result flag, so geometry is never compared after an
        // unexpected outcome.
        ASSERT_EQ(VecCellFromParams(c.p, c.scale, &g), c.ok) << c.what;
        if (!c.ok)
            continue;
        EXPECT_EQ(g.width, c.w) << c.what;
        EXPECT_EQ(g.height, c.h) << c.what;
        EXPECT_EQ(g.cellWidth, c.cw) << c.what;
        EXPECT_EQ(g.cellHeight, c.ch) << c.what;
        EXPECT_EQ(g.align, c.align) << c.what;
        EXPECT_EQ(g.descent, c.descent) << c.what;
    }
}

} // namespace
