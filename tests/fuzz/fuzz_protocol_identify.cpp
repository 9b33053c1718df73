// Frames built from random bytes (command from the first two, the rest the
// payload) and random bytes through the frame parser, into the combined
// family test: it must read only within each frame and report a known type
// exactly when it accepts.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "protocol/mdd_comm.h"

static void identify(const MXX_frame *f, int, void *)
{
    int type = -1;
    int r = MDD_test_probe(0, const_cast<MXX_frame *>(f), &type, 0);
    static const int known[] = {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 21, 22, 23, 24, 72};
    if (r == 0) {
        if (type != 0)
            abort();
        return;
    }
    for (int k : known)
        if (k == type)
            return;
    abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size >= 2) {
        // Serial replies are what most tests look at: favour them.
        int command = (data[0] & 1) ? 9007 : (data[0] | (data[1] << 8));
        int n = (int)(size - 2 > 300 ? 300 : size - 2);
        unsigned char *f = (unsigned char *)malloc((size_t)n + MXX_FRAME_OVERHEAD);
        if (f && MXX_build_frame(f, n + MXX_FRAME_OVERHEAD, command, 0, 0, data + 2, n) > 0)
            identify((const MXX_frame *)f, n + MXX_FRAME_OVERHEAD, nullptr);
        free(f);
    }
    static MXX_parser parser;
    MXX_parser_reset(&parser);
    MXX_parse_bytes(&parser, data, (int)(size > 0x7FFFFFFF ? 0x7FFFFFFF : size), identify, nullptr);
    return 0;
}
