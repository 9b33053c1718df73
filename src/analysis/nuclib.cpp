/*
 * Validates and converts a nuclide library held in a byte buffer: a header with magic, version,
 * length, checksum and count, followed by count entries that are either empty slots of
 * NUCLIB_SLOT_SIZE (tag 0) or tagged entries sized by their line count. walk bounds-checks every
 * entry, then compares the summed entry bytes and an XOR of them with the stored length and
 * checksum, skipping either one stored as 0. Compression drops empty slots and cuts each entry's
 * lines at the first zero-energy line; uncompression spreads entries into the fixed slot layout.
 * Both converters walk their source first and their output before reporting success.
 */
#include "analysis/nuclib.h"

#include <string.h>

namespace {

// nuclib_check_library returns these values as they stand, so callers can tell an unknown tag (-1)
// from a broken layout (0).
enum { WALK_INVALID = 0, WALK_VALID = 1, WALK_UNKNOWN_TAG = -1 };

// Size of the entry at `off`, or 0 when it does not lie wholly inside the
// buffer (or declares a negative line count). `*tag` receives its tag.
uint64_t entry_size(const unsigned char *p, size_t len, uint64_t off, uint32_t *tag)
{
    if (off + 4 > len)
        return 0;
    *tag = nuclib_get_u32(p + off);
    uint64_t size;
    if (*tag == 0) {
        size = NUCLIB_SLOT_SIZE;
    } else {
        if (off + NUCLIB_ENTRY_HEAD_SIZE > len)
            return 0;
        int32_t n = nuclib_get_i32(p + off + NUCLIB_E_N);
        if (n < 0)
            return 0;
        // n is widened to 64 bits before multiplying so a large line count cannot wrap before the
        // bounds check.
        size = NUCLIB_ENTRY_HEAD_SIZE + (uint64_t)n * NUCLIB_LINE_SIZE;
    }
    if (off + size > len)
        return 0;
    return size;
}

// The validation walk shared by the check and the converters.
int walk(const void *lib, size_t len)
{
    const unsigned char *p = (const unsigned char *)lib;
    if (p == nullptr || len < NUCLIB_HEADER_SIZE)
        return WALK_INVALID;
    if (nuclib_get_u32(p + NUCLIB_OFF_MAGIC) != NUCLIB_MAGIC ||
        nuclib_get_u32(p + NUCLIB_OFF_VERSION) != NUCLIB_VERSION)
        return WALK_INVALID;
    uint32_t length = nuclib_get_u32(p + NUCLIB_OFF_LENGTH);
    uint32_t checksum = nuclib_get_u32(p + NUCLIB_OFF_CHECKSUM);
    int32_t count = nuclib_get_i32(p + NUCLIB_OFF_COUNT);
    if (count < 0)
        return WALK_INVALID;

    uint64_t off = NUCLIB_HEADER_SIZE;
    uint64_t sum = 0;
    unsigned char x = 0;
    for (int32_t i = 0; i < count; i++) {
        uint32_t tag = 0;
        uint64_t size = entry_size(p, len, off, &tag);
        // The foreign-tag test comes before the size test and reads the tag only when its 4 bytes
        // lie inside the buffer.
        if (off + 4 <= len && tag != 0 && tag != NUCLIB_ENTRY_TAG)
            return WALK_UNKNOWN_TAG;
        if (size == 0)
            return WALK_INVALID;
        // The checksum is the XOR of all entry bytes, header excluded, folded into one byte that
        // the stored 32-bit value must equal.
        for (uint64_t k = 0; k < size; k++)
            x ^= p[off + k];
        sum += size;
        off += size;
    }
    // length counts entry bytes only, without the header.
    if (length != 0 && length != sum)
        return WALK_INVALID;
    if (checksum != 0 && checksum != x)
        return WALK_INVALID;
    return WALK_VALID;
}

void write_header(unsigned char *d, uint32_t length, uint32_t count)
{
    nuclib_put_u32(d + NUCLIB_OFF_MAGIC, NUCLIB_MAGIC);
    nuclib_put_u32(d + NUCLIB_OFF_VERSION, NUCLIB_VERSION);
    nuclib_put_u32(d + NUCLIB_OFF_LENGTH, length);
    nuclib_put_u32(d + NUCLIB_OFF_CHECKSUM, 0);
    nuclib_put_u32(d + NUCLIB_OFF_COUNT, count);
}

// True when some pair from `from` up to `n` holds a real line (energy != 0).
bool has_line_from(const unsigned char *e, int32_t from, int32_t n)
{
    for (int32_t j = from; j < n; j++)
        if (nuclib_line_energy(e, j) != 0.0f)
            return true;
    return false;
}

} // namespace

extern "C" int nuclib_check_library(const void *lib, size_t len)
{
    return walk(lib, len);
}

extern "C" int nuclib_count(const void *lib, size_t len)
{
    if (lib == nullptr || len < NUCLIB_HEADER_SIZE)
        return -1;
    int32_t count = nuclib_get_i32((const unsigned char *)lib + NUCLIB_OFF_COUNT);
    return count < 0 ? -1 : count;
}

// Walks from the first entry to `index` and returns a pointer into the caller's buffer; empty
// slots count as indices, and only the bounds of each entry passed are checked.
extern "C" const nuclib_entry_t *get_nuclide(const void *lib, size_t len, int index)
{
    const unsigned char *p = (const unsigned char *)lib;
    int count = nuclib_count(lib, len);
    // nuclib_count gives -1 for a bad buffer, which makes every index fail.
    if (index < 0 || index >= count)
        return nullptr;
    uint64_t off = NUCLIB_HEADER_SIZE;
    for (int i = 0;; i++) {
        uint32_t tag = 0;
        uint64_t size = entry_size(p, len, off, &tag);
        if (size == 0)
            return nullptr;
        if (i == index)
            return p + off;
        off += size;
    }
}

extern "C" int nuclib_compress(const void *src, size_t src_len, void *dst, size_t dst_cap, int *dst_len)
{
    if (dst_len != nullptr)
        *dst_len = 0;
    const unsigned char *s = (const unsigned char *)src;
    unsigned char *d = (unsigned char *)dst;
    // Only WALK_INVALID rejects the source; a library reporting an unknown tag is still converted.
    if (d == nullptr || dst_cap < NUCLIB_HEADER_SIZE || walk(src, src_len) == WALK_INVALID)
        return -1;
    // Length and count start at 0 and are patched after the loop, once the packed totals are
    // known; the checksum stays 0, so output walks skip it.
    write_header(d, 0, 0);

    int32_t count = nuclib_get_i32(s + NUCLIB_OFF_COUNT);
    uint64_t soff = NUCLIB_HEADER_SIZE;
    uint64_t doff = NUCLIB_HEADER_SIZE;
    uint32_t packed = 0;
    for (int32_t i = 0; i < count; i++) {
        uint32_t tag = 0;
        uint64_t size = entry_size(s, src_len, soff, &tag);
        if (size == 0)
            return -1;
        const unsigned char *e = s + soff;
        soff += size;
        if (tag == 0)
            continue;
        int32_t n = nuclib_entry_nlines(e);
        // f is the first zero-energy line, or n when there is none: energies 511, 0, 0 with n=3
        // give f=1 and one kept line.
        int32_t f = n;
        for (int32_t j = 0; j < n; j++)
            if (nuclib_line_energy(e, j) == 0.0f) {
                f = j;
                break;
            }
        // Lines after an empty pair would be cut off by the packed n.
        if (has_line_from(e, f + 1, n))
            return -1;
        uint64_t out = NUCLIB_ENTRY_HEAD_SIZE + (uint64_t)f * NUCLIB_LINE_SIZE;
        if (doff + out > dst_cap)
            return -1;
        memcpy(d + doff, e, (size_t)out);
        // The copied head still carries the source n, so it is overwritten with the packed count
        // f.
        nuclib_put_i32(d + doff + NUCLIB_E_N, f);
        doff += out;
        packed++;
    }
    nuclib_put_u32(d + NUCLIB_OFF_LENGTH, (uint32_t)(doff - NUCLIB_HEADER_SIZE));
    nuclib_put_u32(d + NUCLIB_OFF_COUNT, packed);
    if (walk(d, (size_t)doff) == WALK_INVALID)
        return -1;
    if (dst_len != nullptr)
        *dst_len = (int)doff;
    return 0;
}

extern "C" int nuclib_uncompress(const void *src, size_t src_len, void *dst, size_t dst_cap)
{
    const unsigned char *s = (const unsigned char *)src;
    unsigned char *d = (unsigned char *)dst;
    if (d == nullptr || dst_cap < NUCLIB_FIXED_SIZE || walk(src, src_len) == WALK_INVALID)
        return -1;
    // The whole fixed image is zeroed first, so unfilled slots and unused line space read as empty
    // tag-0 slots and zero-energy lines.
    memset(d, 0, NUCLIB_FIXED_SIZE);
    write_header(d, NUCLIB_FIXED_LENGTH, NUCLIB_SLOTS);

    int32_t count = nuclib_get_i32(s + NUCLIB_OFF_COUNT);
    uint64_t soff = NUCLIB_HEADER_SIZE;
    for (int32_t i = 0; i < count; i++) {
        uint32_t tag = 0;
        uint64_t size = entry_size(s, src_len, soff, &tag);
        if (size == 0)
            return -1;
        const unsigned char *e = s + soff;
        soff += size;
        // Source entries beyond the last slot may only be empty slots; a real entry there fails
        // the conversion.
        if (i >= NUCLIB_SLOTS) {
            // Only empty slots may be left behind.
            if (tag != 0)
                return -1;
            continue;
        }
        unsigned char *slot = d + NUCLIB_HEADER_SIZE + (size_t)i * NUCLIB_SLOT_SIZE;
        if (tag == 0)
            continue; // an empty slot stays all zero
        int32_t n = nuclib_entry_nlines(e);
        // Lines from NUCLIB_SLOT_LINES on have no room in a slot, so any with non-zero energy
        // fails the conversion.
        if (has_line_from(e, NUCLIB_SLOT_LINES, n))
            return -1;
        // At most one slot's bytes are copied; n is then set to NUCLIB_SLOT_LINES whatever the
        // source count, so padding lines read as zero-energy lines.
        memcpy(slot, e, (size_t)(size < NUCLIB_SLOT_SIZE ? size : NUCLIB_SLOT_SIZE));
        nuclib_put_i32(slot + NUCLIB_E_N, NUCLIB_SLOT_LINES);
    }
    return walk(d, NUCLIB_FIXED_SIZE) == WALK_INVALID ? -1 : 0;
}
