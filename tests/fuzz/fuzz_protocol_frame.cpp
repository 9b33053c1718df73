// Random bytes, fed in random chunks, into the frame parser: every frame it
// hands on must be complete, within the buffer and checksum-correct.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "protocol/mxx_frame.h"

static void check_frame(const MXX_frame *f, int len, void *)
{
    if (len != MXX_HEADER_SIZE + (int)f->length || len > MXX_FRAME_BUFFER_SIZE || f->length == 0)
        abort();
    if (memcmp(f->magic, MXX_MAGIC, 4) != 0)
        abort();
    const unsigned char *b = (const unsigned char *)f;
    if (MXX_xor(b, 11) != b[11])
        abort();
    int n = MXX_frame_payload_length(f);
    if (MXX_xor(MXX_frame_payload(f), n) != MXX_frame_payload(f)[n])
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static MXX_parser parser;
    MXX_parser_reset(&parser);
    if (size == 0)
        return 0;
    // The first byte chooses the chunk size, as reads of the reader thread vary.
    size_t chunk = (size_t)data[0] % 64 + 1;
    for (size_t off = 1; off < size; off += chunk) {
        size_t n = size - off < chunk ? size - off : chunk;
        MXX_parse_bytes(&parser, data + off, (int)n, check_frame, nullptr);
        if (parser.pos < 0 || parser.pos > MXX_FRAME_BUFFER_SIZE)
            abort();
    }
    return 0;
}
