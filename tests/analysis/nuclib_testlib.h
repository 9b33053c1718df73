// Builds small nuclide libraries byte by byte for the tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "analysis/nuclib.h"
#include "analysis/nucname.h"

namespace nuctest {

struct Line {
    float energy;
    float yield;
};

struct Entry {
    int code;
    int required;
    int counted;
    std::vector<Line> lines;
    float factor = 1.0f;
    uint32_t tag = NUCLIB_ENTRY_TAG;
    int pad_to = 0; // write at least this many pairs (zero-filled)
};

// Appends x as four bytes in the library's own byte order through nuclib_put_u32, so built
// libraries match what the reader expects.
inline void put(std::vector<uint8_t> &v, uint32_t x)
{
    uint8_t b[4];
    nuclib_put_u32(b, x);
    v.insert(v.end(), b, b + 4);
}
inline void putf(std::vector<uint8_t> &v, float f)
{
    uint8_t b[4];
    nuclib_put_f32(b, f);
    v.insert(v.end(), b, b + 4);
}

inline void append_entry(std::vector<uint8_t> &v, const Entry &e)
{
    // The pair count is the larger of the real line count and pad_to: two lines with pad_to 5
    // write 5 pairs, the last three zero.
    int n = (int)e.lines.size() > e.pad_to ? (int)e.lines.size() : e.pad_to;
    // The order of these six words fixes the entry layout: 24 bytes before the pairs.
    put(v, e.tag);
    put(v, (uint32_t)e.code);
    putf(v, e.factor);
    put(v, (uint32_t)e.required);
    put(v, (uint32_t)e.counted);
    put(v, (uint32_t)n);
    for (int j = 0; j < n; j++) {
        Line l = j < (int)e.lines.size() ? e.lines[j] : Line{0, 0};
        putf(v, l.energy);
        putf(v, l.yield);
    }
}

// Zeroes a whole slot, so its tag reads as 0.
inline void append_empty_slot(std::vector<uint8_t> &v)
{
    v.insert(v.end(), NUCLIB_SLOT_SIZE, 0);
}

// Header with the given count; length and checksum 0 (no tests).
inline std::vector<uint8_t> header(uint32_t count, uint32_t length = 0, uint32_t checksum = 0)
{
    std::vector<uint8_t> v;
    // Five 32-bit words, 20 bytes, which is why tests find the first entry at offset 20.
    put(v, NUCLIB_MAGIC);
    put(v, NUCLIB_VERSION);
    put(v, length);
    put(v, checksum);
    put(v, count);
    return v;
}

inline std::vector<uint8_t> library(const std::vector<Entry> &entries)
{
    // The header count matches the entries that follow unless a test edits it afterwards.
    auto v = header((uint32_t)entries.size());
    for (const auto &e : entries)
        append_entry(v, e);
    return v;
}

inline std::vector<uint8_t> default_library()
{
    return std::vector<uint8_t>(def_nuclide_lib_u.bytes, def_nuclide_lib_u.bytes + NUCLIB_FIXED_SIZE);
}

inline void set_u32(std::vector<uint8_t> &v, size_t off, uint32_t x)
{
    nuclib_put_u32(v.data() + off, x);
}

// Start of fixed slot i in the packed default library, just past the header.
inline size_t slot_offset(int i)
{
    return NUCLIB_HEADER_SIZE + (size_t)i * NUCLIB_SLOT_SIZE;
}

} // namespace nuctest
