// Arbitrary correction functions (as stored in a method's correction blob)
// through the factor computation. The first byte picks the variable's value
// and the decimal separator, the second line of the input names the nuclide.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "measure/geomcorr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const double values[] = {0.0, 1.0, -3.5, 10.0, 1e30, -1e30, 0.25, NAN, INFINITY, 59.9};
    const double x = values[data[0] % 10];
    const char separator = (data[0] & 0x80) ? ',' : '.';
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::string name = "Cs-137";
    size_t nl = text.find('\n');
    if (nl != std::string::npos) {
        size_t end = text.find('\n', nl + 1);
        name = text.substr(nl + 1, end == std::string::npos ? std::string::npos : end - nl - 1);
    }
    double f = GeomFactor(text, x, wxString::FromUTF8(name), separator);
    if (std::isnan(f) && !std::isnan(x))
        std::abort(); // a usable number or 1, never NaN for a real value
    double v = 0;
    ParseCorrNumber(name, &v, separator);
    return 0;
}
