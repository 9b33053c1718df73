/*
 * Folds one spectrum packet of the SN-80, PF-60 or VK-740 into two records: `last` takes this
 * packet's state, counter, total and times, while `sum` adds the times, total and channel counts
 * to what it already holds. Every field is read little-endian byte by byte, so the host's byte
 * order does not matter. After the counts are added, the highest channel counted is set to zero in
 * both records.
 */
#include "devices/spectrum_accum.h"

#include <stdint.h>
#include <string.h>

namespace {

int32_t rd_i32(const unsigned char *p)
{
    // Bytes 01 00 00 00 give 1 and FF FF FF FF give -1; shifting unsigned values keeps the top
    // byte from overflowing an int.
    return (int32_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24));
}
uint32_t rd_u32(const unsigned char *p)
{
    return (uint32_t)rd_i32(p);
}
int16_t rd_i16(const unsigned char *p)
{
    return (int16_t)(uint16_t)(p[0] | (p[1] << 8));
}
uint16_t rd_u16(const unsigned char *p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}
uint64_t rd_u64(const unsigned char *p)
{
    return (uint64_t)rd_u32(p) | ((uint64_t)rd_u32(p + 4) << 32);
}

uint32_t add_sat(uint32_t a, uint32_t b)
{
    // Clamps instead of wrapping: 4294967290 plus 10 gives 4294967295, and comparing with
    // UINT32_MAX - a never overflows.
    return b > UINT32_MAX - a ? UINT32_MAX : a + b;
}

} // namespace

int spectrum_add_m16_packet(TSpectrum *last, TSpectrum *sum, const unsigned char *payload, int length)
{
    if (!last || !sum || !payload || length < M16_SPECTRUM_HEADER)
        return -1;
    int32_t live = rd_i32(payload);
    int32_t real = rd_i32(payload + 4);
    int32_t total = rd_i32(payload + 8);
    int n = rd_i16(payload + 12);
    int state = rd_i16(payload + 16);
    int elapsed = rd_i16(payload + 20);
    // The packet names its own channel count; never trust it beyond the
    // record or beyond the counts actually carried.
    int carried = (length - M16_SPECTRUM_HEADER) / 2;
    // With length 222 only 100 counts are carried, so a claimed 1024 becomes 100; a negative claim
    // becomes 0.
    if (n > 1024)
        n = 1024;
    if (n > carried)
        n = carried;
    if (n < 0)
        n = 0;

    last->num_channels = n;
    last->state = state;
    last->elapsed = elapsed;
    last->total_counts = total;
    // The record of this packet gets the times divided by 1000 (1999 gives 1); the accumulated
    // record adds them undivided.
    last->live_time = live / 1000;
    last->real_time = real / 1000;

    sum->num_channels = n;
    sum->state = state;
    sum->elapsed = elapsed;
    // Summed as unsigned so that a total past INT32_MAX wraps instead of overflowing a signed int.
    sum->total_counts = (int32_t)((uint32_t)sum->total_counts + (uint32_t)total);
    sum->live_time += (int64_t)live;
    sum->real_time += (int64_t)real;

    const unsigned char *c = payload + M16_SPECTRUM_HEADER;
    for (int i = 0; i < n; i++)
        sum->counts[i] += rd_u16(c + 2 * i);
    if (n > 0) {
        sum->counts[n - 1] = 0;
        last->counts[n - 1] = 0;
    }
    return 0;
}

int spectrum_add_m30_event(TSpectrum *last, TSpectrum *sum, const unsigned char *payload, int length, int count,
                           int preset)
{
    if (!last || !sum || !payload || length < M30_SPECTRUM_SIZE)
        return -1;
    if (rd_u16(payload) != 1 || rd_u32(payload + 2) != 1024)
        return -1;
    // Real time at 108 and live time at 116 are 64-bit, the total at 124 is 16-bit, and the 1024
    // 32-bit counts start at 126, which is why the size is 126 + 4096.
    uint64_t real = rd_u64(payload + 108);
    uint64_t live = rd_u64(payload + 116);
    uint16_t total = rd_u16(payload + 124);
    int reached = count == preset;

    last->num_channels = 1024;
    last->total_counts = total;
    last->elapsed = count;
    last->state = reached;
    last->live_time = (int64_t)(live / 1000);
    last->real_time = (int64_t)(real / 1000);

    sum->num_channels = 1024;
    sum->elapsed = count;
    sum->state = reached;
    sum->total_counts = (int32_t)((uint32_t)sum->total_counts + total);
    sum->live_time += (int64_t)live;
    sum->real_time += (int64_t)real;

    const unsigned char *c = payload + 126;
    for (int i = 0; i < 1024; i++)
        sum->counts[i] += rd_u32(c + 4 * i);
    sum->counts[1023] = 0;
    last->counts[1023] = 0;
    return reached ? 1 : 0;
}

void vk740_add_spectrum(TSpectrum *last, TSpectrum *sum, const VKL_spect_t *rec)
{
    if (!last || !sum || !rec)
        return;
    int n = rec->channels;
    if (n > VKL_SPECT_CHANNELS)
        n = VKL_SPECT_CHANNELS;
    if (n < 0)
        n = 0;
    // 64-bit products: a record of more than 2147483 ms must not overflow.
    int64_t live = (int64_t)rec->live_time * 1000;
    int64_t real = (int64_t)rec->real_time * 1000;

    last->num_channels = n;
    last->state = rec->state;
    last->elapsed = rec->counter;
    last->total_counts = rec->total_counts;
    last->live_time = live;
    last->real_time = real;

    sum->num_channels = n;
    sum->state = rec->state;
    sum->elapsed = rec->counter;
    int64_t total = (int64_t)sum->total_counts + rec->total_counts;
    // Clamped to int32: INT32_MAX - 5 plus 10 stays INT32_MAX.
    sum->total_counts = total > INT32_MAX ? INT32_MAX : total < INT32_MIN ? INT32_MIN : (int32_t)total;
    sum->live_time += live;
    sum->real_time += real;

    for (int i = 0; i < n; i++) {
        int32_t c = rec->counts[i];
        if (c > 0)
            sum->counts[i] = add_sat(sum->counts[i], (uint32_t)c);
    }
    if (n > 0) {
        sum->counts[n - 1] = 0;
        last->counts[n - 1] = 0;
    }
}
