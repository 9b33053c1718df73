// Random bytes, fed in random chunks, into the legacy protocol's receiver:
// it must stay within its buffer, and every spectrum it hands on must have a
// channel count the record can hold and counts that are never negative.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "protocol/VKL_frame.h"

static void check_spectrum(int, VKL_spect_t *s, void *)
{
    if (s->channels < 0 || s->channels > VKL_SPECT_CHANNELS)
        abort();
    if (s->counts[0] != 0)
        abort();
    for (int i = 0; i < VKL_SPECT_CHANNELS; i++)
        if (s->counts[i] < 0 || s->counts[i] > 65535)
            abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static VKL_conn conn;
    memset(&conn, 0, sizeof conn);
    conn.on_spectrum = check_spectrum;
    conn.preset = 1000;
    if (size == 0)
        return 0;
    // No connection (id 0): replies and the receiver's own stop command go nowhere.
    size_t chunk = (size_t)data[0] % 64 + 1;
    for (size_t off = 1; off < size; off += chunk) {
        size_t n = size - off < chunk ? size - off : chunk;
        VKL_receive(&conn, 0, data + off, (int)n);
        if (conn.state < 0 || conn.received < 0 || conn.expected < 0 ||
            VKL_FRAME_HEADER + conn.received > VKL_RX_BUFFER_SIZE ||
            VKL_FRAME_HEADER + conn.expected > VKL_RX_BUFFER_SIZE)
            abort();
    }
    // The decoder on its own, with whatever length the input gives.
    VKL_spect_t s;
    if (VKL_decode_spectrum(data, (int)size, &s) == 0) {
        s.counts[0] = 0;
        check_spectrum(0, &s, nullptr);
    }
    return 0;
}
