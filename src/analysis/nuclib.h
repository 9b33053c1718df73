// Nuclide library container: one contiguous block of little-endian 32-bit
// words (in memory, in "*.dat" library files and in the method table).
//
// Header (20 bytes): magic, version, length of the entry area (0 = no test),
// XOR checksum of the entry area (0 = no test), entry count. Each entry: tag,
// nuclide code, factor (float), lines required, lines counted, n, then n
// pairs of float energy (keV; negative = mandatory line, 0 = empty pair) and
// float yield. A used entry takes 24 + 8n bytes, an empty slot (tag 0) 144.
//
// Libraries come from files and database columns, so every routine here
// takes the size of the buffer the library lives in and never reads past
// it. Fields are read and written byte by byte through the helpers below;
// never overlay a struct on a library block.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NUCLIB_MAGIC     0xBDDAu
#define NUCLIB_VERSION   0x1001u
#define NUCLIB_ENTRY_TAG 0xABCAu

#define NUCLIB_HEADER_SIZE     20
#define NUCLIB_ENTRY_HEAD_SIZE 24
#define NUCLIB_LINE_SIZE       8
#define NUCLIB_SLOT_LINES      15
#define NUCLIB_SLOT_SIZE       144 /* 24 + 15 * 8 */
#define NUCLIB_SLOTS           27
#define NUCLIB_FIXED_LENGTH    (NUCLIB_SLOTS * NUCLIB_SLOT_SIZE)          /* 3888 */
#define NUCLIB_FIXED_SIZE      (NUCLIB_HEADER_SIZE + NUCLIB_FIXED_LENGTH) /* 3908 */
/* The largest library a file or a method may hold. */
#define NUCLIB_MAX_SIZE        64000

/* Header word offsets */
#define NUCLIB_OFF_MAGIC    0
#define NUCLIB_OFF_VERSION  4
#define NUCLIB_OFF_LENGTH   8
#define NUCLIB_OFF_CHECKSUM 12
#define NUCLIB_OFF_COUNT    16

/* Entry word offsets */
#define NUCLIB_E_TAG      0
#define NUCLIB_E_CODE     4
#define NUCLIB_E_FACTOR   8
#define NUCLIB_E_REQUIRED 12
#define NUCLIB_E_COUNTED  16
#define NUCLIB_E_N        20
#define NUCLIB_E_LINES    24

/* A library in the fixed form: 27 slots of 144 bytes (the built-in default
   library and the output of nuclib_uncompress). Any other library is just a
   byte buffer with its size. */
typedef struct {
    unsigned char bytes[NUCLIB_FIXED_SIZE];
} nuclib_t;

/* An entry is addressed by a pointer to its first byte. */
typedef unsigned char nuclib_entry_t;

/* Little-endian loads and stores */
static inline uint32_t nuclib_get_u32(const void *p)
{
    const unsigned char *b = (const unsigned char *)p;
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}
static inline int32_t nuclib_get_i32(const void *p)
{
    uint32_t u = nuclib_get_u32(p);
    int32_t v;
    memcpy(&v, &u, 4);
    return v;
}
static inline float nuclib_get_f32(const void *p)
{
    uint32_t u = nuclib_get_u32(p);
    float f;
    memcpy(&f, &u, 4);
    return f;
}
static inline void nuclib_put_u32(void *p, uint32_t v)
{
    unsigned char *b = (unsigned char *)p;
    b[0] = (unsigned char)v;
    b[1] = (unsigned char)(v >> 8);
    b[2] = (unsigned char)(v >> 16);
    b[3] = (unsigned char)(v >> 24);
}
static inline void nuclib_put_i32(void *p, int32_t v)
{
    uint32_t u;
    memcpy(&u, &v, 4);
    nuclib_put_u32(p, u);
}
static inline void nuclib_put_f32(void *p, float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    nuclib_put_u32(p, u);
}

/* Entry fields. Valid on entries returned by get_nuclide, which guarantees
   that the whole entry (24 + 8n bytes) lies inside the buffer; line j must
   be below nuclib_entry_line_count(e). */
static inline uint32_t nuclib_entry_tag(const nuclib_entry_t *e)
{
    return nuclib_get_u32(e + NUCLIB_E_TAG);
}
static inline int32_t nuclib_entry_code(const nuclib_entry_t *e)
{
    return nuclib_get_i32(e + NUCLIB_E_CODE);
}
static inline float nuclib_entry_factor(const nuclib_entry_t *e)
{
    return nuclib_get_f32(e + NUCLIB_E_FACTOR);
}
static inline int32_t nuclib_entry_required(const nuclib_entry_t *e)
{
    return nuclib_get_i32(e + NUCLIB_E_REQUIRED);
}
static inline int32_t nuclib_entry_counted(const nuclib_entry_t *e)
{
    return nuclib_get_i32(e + NUCLIB_E_COUNTED);
}
static inline int32_t nuclib_entry_nlines(const nuclib_entry_t *e)
{
    return nuclib_get_i32(e + NUCLIB_E_N);
}
/* Lines an entry really holds: 0 for an empty slot (whatever its n field
   says, the slot is only 144 bytes), else n. */
static inline int32_t nuclib_entry_line_count(const nuclib_entry_t *e)
{
    return nuclib_entry_tag(e) == 0 ? 0 : nuclib_entry_nlines(e);
}
static inline float nuclib_line_energy(const nuclib_entry_t *e, int j)
{
    return nuclib_get_f32(e + NUCLIB_E_LINES + (size_t)j * NUCLIB_LINE_SIZE);
}
static inline float nuclib_line_yield(const nuclib_entry_t *e, int j)
{
    return nuclib_get_f32(e + NUCLIB_E_LINES + (size_t)j * NUCLIB_LINE_SIZE + 4);
}

/* 1 valid; 0 invalid (bad magic or version, length or checksum mismatch,
   an entry reaching past `len`, a negative entry count or line count);
   -1 the walk met an entry tag that is neither 0xABCA nor 0 (the walk stops
   there: callers use such a library like a valid one). */
int nuclib_check_library(const void *lib, size_t len);

/* Packs `src` (`src_len` bytes, normally the fixed form) into `dst`, which
   holds `dst_cap` bytes: empty slots dropped, each entry's n cut to its real
   lines. `*dst_len` receives the packed size (0 on failure). 0 success;
   -1 on an invalid source, a destination too small, or an entry whose lines
   continue after an empty pair (they would be lost). */
int nuclib_compress(const void *src, size_t src_len, void *dst, size_t dst_cap, int *dst_len);

/* Unpacks `src` (`src_len` bytes) into the fixed form in `dst` (`dst_cap`
   at least 3908). 0 success; -1 on an invalid or truncated source, or when
   the source does not fit the fixed form (more than 27 used entries, or an
   entry with a real line beyond its 15th pair). */
int nuclib_uncompress(const void *src, size_t src_len, void *dst, size_t dst_cap);

/* Entry number `index` (0-based) of the library in `lib` (`len` bytes);
   NULL when `index` is not below the entry count, or the entry or one
   before it does not lie wholly inside the buffer. */
const nuclib_entry_t *get_nuclide(const void *lib, size_t len, int index);

/* Entry count of a library block; -1 when the buffer cannot hold a header or
   the count does not fit an int. */
int nuclib_count(const void *lib, size_t len);

/* The built-in default library: fixed form, 27 slots, length 0, checksum 0. */
extern const nuclib_t def_nuclide_lib_u;

#ifdef __cplusplus
}
#endif
