// Arbitrary table files through the corrections check and, for those it
// admits, the measurement's factor: what the check admits must read as a
// usable number. The first byte picks the language's separator.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "measure/geomcorr.h"
#include "measure/lookup_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const char separator = (data[0] & 1) ? ',' : '.';
    const std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
    size_t lines = LookupTableLines(bytes).size();
    if (lines > bytes.size())
        std::abort(); // every line takes at least its line end
    if (CheckLookupTable(bytes, separator) == LUT_VALID) {
        for (double x : {-1e6, 0.0, 0.5, 7.0, 1e6}) {
            double f = GeomFactor(bytes, x, "Cs-137", separator);
            if (std::isnan(f))
                std::abort();
        }
    }
    return 0;
}
