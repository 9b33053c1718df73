/*
 * Turns a correction function text into a factor. LookupTableLines splits the text, the first line
 * is read as the scale, and GeomFactor walks the data lines in order. It keeps the previous point
 * so it can interpolate between that point and the first one whose x exceeds the scaled value.
 * ParseCorrNumber rewrites a token into one fixed point-separated form before std::from_chars, so
 * both the point and the language separator are accepted. The overloads without a separator take
 * it from the current wx locale.
 */
#include "measure/geomcorr.h"

#include "log/valid_text.h"
#include "measure/lookup_table.h"

#include <wx/intl.h>

#include <charconv>
#include <cmath>
#include <vector>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Strips blanks and stray CR or LF at both ends; spacing inside the token stays as it is.
std::string Trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && (IsBlank(s[b]) || s[b] == '\r' || s[b] == '\n'))
        b++;
    while (e > b && (IsBlank(s[e - 1]) || s[e - 1] == '\r' || s[e - 1] == '\n'))
        e--;
    return s.substr(b, e - b);
}

// Splits on runs of spaces and tabs only, so no token is ever empty; a line of nothing but blanks
// gives an empty list.
std::vector<std::string> Tokens(const std::string &line)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i]))
            i++;
        size_t b = i;
        while (i < line.size() && !IsBlank(line[i]))
            i++;
        if (i > b)
            out.push_back(line.substr(b, i - b));
    }
    return out;
}

} // namespace

// Builds `plain` as sign, digits with '.' as the only separator, then the exponent, so the
// locale-independent from_chars always sees one form. With ',' as the language separator, "-1,5e3"
// becomes "-1.5e3" and yields -1500. A second separator stops the digit loop, and the whole-token
// check below then refuses the token.
bool ParseCorrNumber(const std::string &token, double *value, char languageSeparator)
{
    std::string s = Trim(token);
    size_t i = 0;
    std::string plain;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        if (s[i] == '-')
            plain += '-';
        i++;
    }
    int digits = 0;
    bool separator = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c >= '0' && c <= '9') {
            plain += c;
            digits++;
        } else if ((c == '.' || c == languageSeparator) && !separator) {
            plain += '.';
            separator = true;
        } else {
            break;
        }
    }
    // A bare sign or separator, such as "-" or ".", has no digits and is refused here.
    if (digits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        plain += 'e';
        i++;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            plain += s[i++];
        int expDigits = 0;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++expDigits)
            plain += s[i];
        if (expDigits == 0)
            return false;
    }
    // Anything left after the number, as in "12abc", makes the token no number.
    if (i != s.size())
        return false;
    double v = 0.0;
    auto r = std::from_chars(plain.data(), plain.data() + plain.size(), v);
    // Out-of-range input such as 1e400 ends up here as an error or a non-finite value and is
    // refused.
    if (r.ec != std::errc() || r.ptr != plain.data() + plain.size() || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

bool ParseCorrNumber(const std::string &token, double *value)
{
    return ParseCorrNumber(token, value, LanguageDecimalSeparator());
}

char LanguageDecimalSeparator()
{
    wxString sep = wxLocale::GetInfo(wxLOCALE_DECIMAL_POINT, wxLOCALE_CAT_NUMBER);
    // A separator of more than one byte cannot be matched byte by byte in UTF-8 tokens, so the
    // point is used instead.
    if (sep.length() == 1 && sep[0].IsAscii())
        return (char)sep[0].GetValue();
    return '.';
}

double GeomFactor(const std::string &functionText, double x, const wxString &nuclideName, char languageSeparator)
{
    std::vector<std::string> lines = LookupTableLines(functionText);
    if (lines.empty())
        return 1.0;
    double scale = 0.0;
    if (!ParseCorrNumber(lines[0], &scale, languageSeparator))
        return 1.0;
    // The scaled value is computed in float: x = 2.5 with scale 10 gives fx = 25.
    const float fx = (float)x * (float)scale;
    if (!std::isfinite(fx))
        return 1.0;
    // A name that is no text names no column (and would make the encoder assert).
    const std::string name = IsValidWideText(nuclideName.wc_str(), nuclideName.length())
                                 ? std::string(nuclideName.utf8_str())
                                 : std::string();

    float r = 1.0f;
    int column = 0; // table column of the nuclide (1-based), 0 without a "Param:" line
    bool havePrevious = false;
    float xp = 0.0f, yp = 0.0f;
    float lastY = 1.0f; // y of the previous data line, kept for short table lines
    for (size_t li = 1; li < lines.size(); ++li) {
        const std::string line = Trim(lines[li]);
        if (line.empty())
            continue; // blank lines carry nothing
        // Only a "Param:" line met while no column is known is a header. The name's token index
        // plus one is its column, so tokens[column - 1] on a data line picks the same position: in
        // "Param: Cs137 Co60", Cs137 is column 2 and reads y1 of "x y1 y2". A name missing from
        // the header ends the reading with the result so far.
        if (column == 0 && line.find("Param:") != std::string::npos) {
            std::vector<std::string> tokens = Tokens(line);
            for (size_t t = 0; t < tokens.size() && column == 0; ++t)
                if (tokens[t] == name)
                    column = (int)t + 1;
            if (column == 0)
                return r;
            continue;
        }
        double dx = 0.0, dy = 0.0;
        // Without a header, x is the text before the first blank and y the text after the last
        // one, so middle columns are skipped. A line with a single token uses it as both x and y.
        if (column == 0) {
            size_t first = line.find_first_of(" \t");
            size_t last = line.find_last_of(" \t");
            std::string xs = first == std::string::npos ? line : line.substr(0, first);
            std::string ys = last == std::string::npos ? line : line.substr(last + 1);
            if (!ParseCorrNumber(xs, &dx, languageSeparator) || !ParseCorrNumber(ys, &dy, languageSeparator))
                return r;
        } else {
            std::vector<std::string> tokens = Tokens(line);
            if (!ParseCorrNumber(tokens[0], &dx, languageSeparator))
                return r;
            // A table line shorter than the nuclide's column repeats the previous data line's y (1
            // before any data line).
            if ((int)tokens.size() >= column) {
                if (!ParseCorrNumber(tokens[(size_t)column - 1], &dy, languageSeparator))
                    return r;
            } else {
                dy = lastY;
            }
        }
        const float xi = (float)dx, yi = (float)dy;
        if (!std::isfinite(xi) || !std::isfinite(yi))
            return r; // beyond single precision: as malformed as any other bad number
        lastY = yi;
        // A value below the first point's x takes that point's y: the table is clamped at its
        // lower end.
        if (!havePrevious) {
            if (fx < xi)
                return yi;
        } else if (!(xi <= fx)) {
            float f = yp + (yi - yp) * (fx - xp) / (xi - xp);
            return std::isfinite(f) ? f : yp;
        }
        havePrevious = true;
        xp = xi;
        yp = yi;
        r = yi;
    }
    // An fx at or beyond the last x gets the last point's y.
    return r;
}

double GeomFactor(const std::string &functionText, double x, const wxString &nuclideName)
{
    return GeomFactor(functionText, x, nuclideName, LanguageDecimalSeparator());
}
