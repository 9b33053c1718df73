#include "settings/real_text.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <system_error>

bool ReadRealEditText(const std::string &text, float *v)
{
    double d = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec != std::errc() || end != text.data() + text.size())
        return false;
    *v = (float)d;
    return true;
}

namespace {

bool SameBits(float a, float b)
{
    return a == b && std::signbit(a) == std::signbit(b);
}

std::string Fixed(float v, int precision)
{
    char buf[128];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string();
}

// The shortest digits that read back as v, written out in fixed notation
// (the fixed form of the library prints every digit of a large float).
std::string ShortestFixed(float v)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    if (r.ec != std::errc())
        return std::string();
    std::string sci(buf, r.ptr);
    std::string sign;
    if (!sci.empty() && sci[0] == '-') {
        sign = "-";
        sci.erase(0, 1);
    }
    size_t e = sci.find('e');
    int exponent = std::stoi(sci.substr(e + 1));
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.')
            digits += c;
    // digits = d1 d2 ... dn, value = 0.d1...dn * 10^(exponent + 1)
    int point = exponent + 1;
    std::string out;
    if (point <= 0)
        out = "0." + std::string(-point, '0') + digits;
    else if ((size_t)point >= digits.size())
        out = digits + std::string(point - digits.size(), '0');
    else
        out = digits.substr(0, point) + "." + digits.substr(point);
    if (out.find('.') != std::string::npos) {
        while (out.back() == '0')
            out.pop_back();
        if (out.back() == '.')
            out.pop_back();
    }
    return sign + out;
}

} // namespace

std::string RealEditTextC(float v)
{
    if (std::isnan(v))
        return "nan";
    if (std::isinf(v))
        return v < 0 ? "-inf" : "inf";
    // The shortest text that reads back as this float when read as a float;
    // the form reads through a double, which can round a text lying next to
    // the midpoint of two floats the other way, so check and widen then.
    std::string text = ShortestFixed(v);
    float back;
    if (ReadRealEditText(text, &back) && SameBits(back, v))
        return text;
    for (int p = 0; p <= 60; ++p) {
        text = Fixed(v, p);
        if (ReadRealEditText(text, &back) && SameBits(back, v))
            return text;
    }
    return ShortestFixed(v);
}

wxString RealEditText(float v, const wxString &decimalSeparator)
{
    wxString text = wxString::FromAscii(RealEditTextC(v).c_str());
    if (!decimalSeparator.empty() && decimalSeparator != ".")
        text.Replace(".", decimalSeparator);
    return text;
}

wxString RealEditText(float v)
{
    const struct lconv *lc = std::localeconv();
    wxString sep = ".";
    if (lc && lc->decimal_point && *lc->decimal_point)
        sep = wxString(lc->decimal_point, wxConvLibc);
    return RealEditText(v, sep);
}
