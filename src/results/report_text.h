// The text side of sample reports, free of windows and of the database: the
// template level of an over-limit value, reading a template page, the bytes
// of a finished page, the substitution of tokens and the "VEC" tag of the
// spectrum picture.
#pragma once

#include <wx/string.h>

#include <string>

// Template level (DB_REPORT_TEMPLATES.FLAG) of a sample's over-limit bits:
// 1 under the limits, 2, 3, 4 the alarm levels 1, 2, 3.
int ReportTemplateFlag(int overLimitFlags);

// The template page from the bytes of its file: a BOM selects UTF-8, UTF-16
// or UTF-32 (either byte order); without one the bytes are UTF-8, or
// ISO-8859-1 when they are not valid UTF-8. Every line, the last one too,
// ends in "\n" whatever the file's own line ends were.
wxString DecodeTemplateBytes(const std::string &bytes);

// The file of a finished page: the text as UTF-8 without BOM, then one CR LF.
std::string ReportPageBytes(const wxString &reportText);

// `&`, `<`, `>` and `"` as character references.
wxString HtmlEscape(const wxString &text);

// Where the substitution asks for the values of tokens.
class TReportTokenLookup {
public:
    virtual ~TReportTokenLookup() = default;
    // `name` is the text between "$(" and ")". True when the name is a token
    // the report knows (`value` then holds its text, unescaped); false leaves
    // the token in the page as written.
    virtual bool FindToken(const wxString &name, wxString *value) = 0;
};

// The finished page: every word between the separators (blank, tab, CR, LF,
// "<", ">", "=", '"') that reads "$(name)" and is known to `lookup` becomes
// its HTML-escaped value; the word "vec_graph" becomes "VEC_GRAPH" and turns
// the latest word "img" before it into "VEC". Text after the last separator
// is dropped (a decoded template always ends in "\n").
wxString SubstituteTemplate(const wxString &templateText, TReportTokenLookup &lookup);

// A nuclide token "NUCn.FIELD" (NUC in any case, n a decimal integer with an
// optional sign): true with the row position and the field text.
bool ParseNuclideToken(const wxString &name, int *index, wxString *field);

// Parameters of a "VEC" tag as the HTML parser hands them over.
struct TVecTagParams {
    bool hasSrc = false;
    bool hasWidth = false, hasHeight = false, hasAlign = false;
    wxString width, height, align;
};

// Size of the spectrum picture's cell.
struct TVecCellGeometry {
    int width = 0, height = 0;         // as requested, page pixels
    int align = 8;                     // 1 centred, 4 top, 8 bottom
    int cellWidth = 0, cellHeight = 0; // times the pixel scale, cut toward zero
    int descent = 0;
};

// Largest picture side taken, in page pixels; larger requests are cut to it.
constexpr int kVecMaxSide = 20000;

// The cell of a VEC tag at the renderer's pixel scale; false (no cell) when
// the tag has no SRC. A WIDTH or HEIGHT that is missing, not a whole number
// or negative counts as 0.
bool VecCellFromParams(const TVecTagParams &params, double scale, TVecCellGeometry *cell);
