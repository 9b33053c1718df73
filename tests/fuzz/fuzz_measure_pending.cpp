// Arbitrary bytes as the file of a waiting sample: decoding never reads
// past the input, and whatever it accepts encodes back to the same bytes.
// Each input is tried as it is and with its checksum made right, so that the
// fields behind the checksum are reached too.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "measure/pending_sample.h"

namespace {

void Check(const std::string &bytes)
{
    TPendingSample sample;
    wxString error;
    if (DecodePendingSample(bytes, &sample, &error)) {
        if (EncodePendingSample(sample) != bytes)
            abort();
    } else if (error.empty()) {
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string bytes(reinterpret_cast<const char *>(data), size);
    Check(bytes);
    if (size >= 4) {
        uint32_t crc = PendingChecksum(bytes.data(), size - 4);
        for (int i = 0; i < 4; i++)
            bytes[size - 4 + size_t(i)] = char((crc >> (8 * i)) & 0xff);
        Check(bytes);
    }
    return 0;
}
