// Arbitrary bytes as the file of a waiting sample: decoding never reads
// past the input, and whatever it accepts encodes back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "measure/pending_sample.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string bytes(reinterpret_cast<const char *>(data), size);
    TPendingSample sample;
    wxString error;
    if (DecodePendingSample(bytes, &sample, &error)) {
        if (EncodePendingSample(sample) != bytes)
            abort();
    } else if (error.empty()) {
        abort();
    }
    return 0;
}
