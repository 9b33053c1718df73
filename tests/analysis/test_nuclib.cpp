/*
 * Checks nuclide code formatting and the nuclide library in its two byte layouts. The fixed form
 * is a 20-byte header and 27 slots of 144 bytes (20 + 27·144 = 3908). The packed form has entries
 * of 24 bytes plus 8 per line. nuclib_check_library returns 1 for a valid library, 0 for a refused
 * one and -1 at an unknown entry tag. get_nuclide walks entries to an index, and nuclib_compress /
 * nuclib_uncompress convert between the layouts. Buffers built by the nuclib_testlib helpers are
 * often copied to exact-size heap blocks, so the converters and checks are exercised right at the
 * buffer's end.
 */
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/nuclib.h"
#include "analysis/nucname.h"
#include "nuclib_testlib.h"

using namespace nuctest;

namespace {

// Formats the code into a NUCNAME_SIZE stack buffer and returns it as a string.
std::string name_of(int code)
{
    char buf[NUCNAME_SIZE];
    get_nuclide_name(code, buf);
    return buf;
}

// Same for the category text, in a NUCTYPE_SIZE buffer.
std::string type_of(int code)
{
    char buf[NUCTYPE_SIZE];
    get_nuclide_type(code, buf);
    return buf;
}

// Copy into a heap block of exactly `len` bytes, so that a read past the
// end is caught by AddressSanitizer.
std::unique_ptr<uint8_t[]> exact_copy(const std::vector<uint8_t> &v, size_t len)
{
    // A zero length still gets a one-byte block, so the pointer is never null and the zero-length
    // case tests the length argument, not a null pointer.
    std::unique_ptr<uint8_t[]> p(new uint8_t[len ? len : 1]);
    if (len)
        memcpy(p.get(), v.data(), len);
    return p;
}

// Byte-wise XOR, the 8-bit sum that the library header's checksum field is compared against.
uint8_t xor_of(const uint8_t *p, size_t n)
{
    uint8_t x = 0;
    for (size_t i = 0; i < n; i++)
        x ^= p[i];
    return x;
}

} // namespace

// Names are the element symbol, then "-mass" when the mass is nonzero, then "m" for NUC_FLAG_META
// and "sh" for NUC_FLAG_SH. Z = 0 gives an empty symbol ("-60") and Z = 150 gives "Undefined".
// Code 128 is "Unidentified", with the mass as a suffix, and has an empty type. Codes 200, 206 and
// 207 have their own names, while 208 is undefined. Categories 4 and 7 give an empty type and
// category 0 gives "NAT".
TEST(NucName, TableOfCases)
{
    struct Case {
        int code;
        const char *name;
        const char *type;
    } cases[] = {
        {NUC_CODE(88, 226, NUC_CAT_IND), "Ra-226", "IND"},
        {NUC_CODE(43, 99, NUC_CAT_MED) | NUC_FLAG_META, "Tc-99m", "MED"},
        {NUC_CODE(19, 40, NUC_CAT_NAT), "K-40", "NAT"},
        {NUC_CODE(55, 137, NUC_CAT_IND), "Cs-137", "IND"},
        {NUC_CODE(90, 232, NUC_CAT_IND), "Th-232", "IND"},
        {NUC_CODE(94, 239, NUC_CAT_SNM), "Pu-239", "SNM"},
        {NUC_CODE(1, 3, 0), "H-3", "NAT"},
        {NUC_CODE(0, 60, 0), "-60", "NAT"},
        {NUC_CODE(150, 0, 0), "Undefined", "NAT"},
        {128, "Unidentified", ""},
        {NUC_CODE(128, 5, 0), "Unidentified-5", ""},
        {206, "AmBeN", "NAT"},
        {200, "NU", "NAT"},
        {207, "Neut", "NAT"},
        {208, "Undefined", "NAT"},
        {NUC_CODE(27, 60, 4), "Co-60", ""},
        {NUC_CODE(27, 60, 7), "Co-60", ""},
        {NUC_CODE(103, 0, 0), "Lr", "NAT"},
        {NUC_CODE(104, 0, 0), "Rf", "NAT"},
        {NUC_CODE(105, 0, 0), "Db", "NAT"},
        {NUC_CODE(111, 0, 0), "Rg", "NAT"},
        {NUC_CODE(112, 0, 0), "Uub", "NAT"},
        {NUC_CODE(113, 0, 0), "UUt", "NAT"},
        {NUC_CODE(118, 0, 0), "UUo", "NAT"},
        {NUC_CODE(119, 0, 0), "Undefined", "NAT"},
        {NUC_CODE(26, 55, 1) | NUC_FLAG_SH, "Fe-55sh", "IND"},
        {NUC_CODE(3, 0, 3), "Li", "SNM"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(name_of(c.code), c.name) << c.code;
        EXPECT_EQ(type_of(c.code), c.type) << c.code;
    }
}

TEST(NucName, LongestNameFitsTwentyBytes)
{
    // Eight spare bytes filled with 'x' show whether anything is written past NUCNAME_SIZE. The
    // longest name, 19 characters plus its terminator, must fit exactly.
    char buf[NUCNAME_SIZE + 8];
    memset(buf, 'x', sizeof buf);
    get_nuclide_name(128 | 511 << 8 | NUC_FLAG_META | NUC_FLAG_SH, buf);
    EXPECT_STREQ(buf, "Unidentified-511msh");
    EXPECT_EQ(strlen(buf), 19u);
    EXPECT_EQ(buf[NUCNAME_SIZE], 'x');
    // Bits above 21 are ignored, whatever a hostile library holds.
    get_nuclide_name((int)0xFFFFFFFFu, buf);
    EXPECT_STREQ(buf, "Undefined-511msh");
}

TEST(NucName, EveryElementHasASymbol)
{
    // Every element from 1 to 118 must have its own symbol of at most three characters.
    for (int z = 1; z <= 118; z++) {
        std::string s = name_of(z);
        EXPECT_FALSE(s.empty()) << z;
        EXPECT_NE(s, "Undefined") << z;
        EXPECT_LE(s.size(), 3u) << z;
    }
    EXPECT_EQ(name_of(26), "Fe");
    EXPECT_EQ(name_of(92), "U");
    EXPECT_EQ(name_of(95), "Am");
}

TEST(DefaultLibrary, HeaderAndNames)
{
    const uint8_t *p = def_nuclide_lib_u.bytes;
    // The default library is the full fixed form: 3908 bytes, its fourth and fifth header words
    // zero, and a count of 27.
    EXPECT_EQ(sizeof def_nuclide_lib_u, 3908u);
    EXPECT_EQ(nuclib_get_u32(p + 0), 0xBDDAu);
    EXPECT_EQ(nuclib_get_u32(p + 4), 0x1001u);
    EXPECT_EQ(nuclib_get_u32(p + 8), 0u);
    EXPECT_EQ(nuclib_get_u32(p + 12), 0u);
    EXPECT_EQ(nuclib_get_u32(p + 16), 27u);
    EXPECT_EQ(nuclib_check_library(p, sizeof def_nuclide_lib_u), 1);

    // The list the settings' nuclide dialogs show.
    const char *names[27] = {"Ra-226", "Eu-152", "U-235",  "U-233",  "U-235",  "Th-232", "Th-232", "Pu-239", "Pu-239",
                             "Pu-239", "Ga-67",  "I-131",  "Ba-133", "Tl-201", "Cs-137", "K-40",   "Co-60",  "Tc-99m",
                             "Co-57",  "Am-241", "Ir-192", "In-111", "Na-22",  "Kr-85",  "Cr-51",  "Cd-109", "Xe-133"};
    // In the fixed form each entry sits exactly at its slot offset and has the entry tag, a factor
    // of 1.0 and 15 lines. Index 27 is one past the last slot and -1 is below the first, so both
    // return null.
    for (int i = 0; i < 27; i++) {
        const nuclib_entry_t *e = get_nuclide(p, NUCLIB_FIXED_SIZE, i);
        ASSERT_EQ(e, p + slot_offset(i));
        EXPECT_EQ(name_of(nuclib_entry_code(e)), names[i]) << i;
        EXPECT_EQ(nuclib_entry_tag(e), NUCLIB_ENTRY_TAG);
        EXPECT_EQ(nuclib_entry_factor(e), 1.0f);
        EXPECT_EQ(nuclib_entry_nlines(e), 15);
    }
    EXPECT_EQ(type_of(nuclib_entry_code(get_nuclide(p, NUCLIB_FIXED_SIZE, 15))), "NAT");
    EXPECT_EQ(type_of(nuclib_entry_code(get_nuclide(p, NUCLIB_FIXED_SIZE, 2))), "SNM");
    EXPECT_EQ(type_of(nuclib_entry_code(get_nuclide(p, NUCLIB_FIXED_SIZE, 17))), "MED");
    EXPECT_EQ(get_nuclide(p, NUCLIB_FIXED_SIZE, 27), nullptr);
    EXPECT_EQ(get_nuclide(p, NUCLIB_FIXED_SIZE, -1), nullptr);
}

TEST(DefaultLibrary, LinesAreStoredAsLittleEndianFloats)
{
    const uint8_t *p = def_nuclide_lib_u.bytes;
    struct Case {
        int slot, line;
        float energy, yield;
    } cases[] = {
        {0, 2, -609, 0.46f}, {1, 1, -121, 0.284f}, {1, 4, 778, 0.964f}, {5, 10, 727, 0},
        {9, 0, -6666, 0},    {14, 0, 662, 0.85f},  {14, 1, 32, 1.0f},   {22, 0, 511, 1.8f},
        {25, 1, 22, 0.037f}, {26, 1, 31, 0.38f},   {15, 1, 0, 0},       {5, 14, 0, 0},
    };
    // Values come back exactly as stored, negative energies such as -609 and -6666 included.
    // Unused lines read as 0 energy and 0 yield.
    for (const auto &c : cases) {
        const nuclib_entry_t *e = get_nuclide(p, NUCLIB_FIXED_SIZE, c.slot);
        EXPECT_EQ(nuclib_line_energy(e, c.line), c.energy) << c.slot << "/" << c.line;
        EXPECT_EQ(nuclib_line_yield(e, c.line), c.yield) << c.slot << "/" << c.line;
    }
    // The raw bytes of one word, to pin the byte order: 662.0f = 0x44258000.
    const uint8_t *w = p + slot_offset(14) + NUCLIB_E_LINES;
    EXPECT_EQ(w[0], 0x00);
    EXPECT_EQ(w[1], 0x80);
    EXPECT_EQ(w[2], 0x25);
    EXPECT_EQ(w[3], 0x44);
    const nuclib_entry_t *ra = get_nuclide(p, NUCLIB_FIXED_SIZE, 0);
    EXPECT_EQ(nuclib_entry_required(ra), 3);
    EXPECT_EQ(nuclib_entry_counted(ra), 5);
}

TEST(NuclibCheck, HeaderCases)
{
    // A valid header is accepted at exactly 20 bytes. Changing the other header fields, the first
    // word or the version word is refused. So are a null pointer and a buffer one byte shorter
    // than the header.
    EXPECT_EQ(nuclib_check_library(header(0).data(), 20), 1);
    EXPECT_EQ(nuclib_check_library(header(0, 20).data(), 20), 0);
    EXPECT_EQ(nuclib_check_library(header(0, 0, 7).data(), 20), 0);
    auto bad_magic = header(0);
    set_u32(bad_magic, 0, 0xBDDB);
    EXPECT_EQ(nuclib_check_library(bad_magic.data(), 20), 0);
    auto bad_version = header(0);
    set_u32(bad_version, 4, 0x1002);
    EXPECT_EQ(nuclib_check_library(bad_version.data(), 20), 0);
    EXPECT_EQ(nuclib_check_library(nullptr, 100), 0);
    EXPECT_EQ(nuclib_check_library(header(0).data(), 19), 0);
}

TEST(NuclibCheck, LengthAndChecksumOfDefault)
{
    auto lib = default_library();
    // The checksum is the XOR of the NUCLIB_FIXED_LENGTH bytes after the header.
    uint8_t x = xor_of(lib.data() + 20, NUCLIB_FIXED_LENGTH);
    ASSERT_NE(x, 0); // else the field would mean "no test"
    set_u32(lib, NUCLIB_OFF_CHECKSUM, x);
    EXPECT_EQ(nuclib_check_library(lib.data(), lib.size()), 1);
    // A sum with one bit flipped is refused. So is a value that matches in its low 8 bits but has
    // bit 8 set.
    set_u32(lib, NUCLIB_OFF_CHECKSUM, (uint8_t)(x ^ 0x5A));
    EXPECT_EQ(nuclib_check_library(lib.data(), lib.size()), 0);
    set_u32(lib, NUCLIB_OFF_CHECKSUM, 0x100u | x); // an 8-bit sum never matches more bits
    EXPECT_EQ(nuclib_check_library(lib.data(), lib.size()), 0);

    lib = default_library();
    // 3888 is 27·144, exactly the slot area. One byte more or less is refused.
    set_u32(lib, NUCLIB_OFF_LENGTH, 3888);
    EXPECT_EQ(nuclib_check_library(lib.data(), lib.size()), 1);
    set_u32(lib, NUCLIB_OFF_LENGTH, 3887);
    EXPECT_EQ(nuclib_check_library(lib.data(), lib.size()), 0);
    set_u32(lib, NUCLIB_OFF_LENGTH, 3889);
    EXPECT_EQ(nuclib_check_library(lib.data(), lib.size()), 0);
}

TEST(NuclibCheck, UnknownTagStopsTheWalk)
{
    auto lib = default_library();
    // Overwriting the first word of slot 5 with an unknown tag makes the check return -1. Later
    // header damage does not turn that into 0.
    set_u32(lib, slot_offset(5), 0x1234);
    EXPECT_EQ(nuclib_check_library(lib.data(), lib.size()), -1);
    // Whatever follows: a wrong length, a wrong checksum, a bogus count.
    set_u32(lib, NUCLIB_OFF_LENGTH, 1);
    set_u32(lib, NUCLIB_OFF_CHECKSUM, 0x77);
    set_u32(lib, NUCLIB_OFF_COUNT, 1000000);
    EXPECT_EQ(nuclib_check_library(lib.data(), lib.size()), -1);
}

TEST(NuclibCheck, PackedAndHandMadeLibraries)
{
    auto lib = library({{NUC_CODE(55, 137, 1), 1, 1, {{662, 0.85f}}}, {NUC_CODE(19, 40, 0), 1, 1, {}}});
    // One entry with one line takes 24 + 8 = 32 bytes and one without lines takes 24, so 20 + 32 +
    // 24 = 76.
    EXPECT_EQ(lib.size(), 20u + 32 + 24);
    EXPECT_EQ(nuclib_check_library(lib.data(), lib.size()), 1);
    set_u32(lib, NUCLIB_OFF_LENGTH, 56);
    uint8_t x = xor_of(lib.data() + 20, 56);
    set_u32(lib, NUCLIB_OFF_CHECKSUM, x);
    EXPECT_EQ(nuclib_check_library(lib.data(), lib.size()), 1);
    set_u32(lib, NUCLIB_OFF_CHECKSUM, x ^ 1u);
    // Flipping bit 0 is only accepted when x is 1. Then the field becomes 0, the value that skips
    // the test.
    EXPECT_EQ(nuclib_check_library(lib.data(), lib.size()), x == 1 ? 1 : 0);
    set_u32(lib, NUCLIB_OFF_CHECKSUM, x);
    // Trailing bytes after the entries (a file read into a bigger buffer) are fine.
    lib.resize(NUCLIB_MAX_SIZE, 0);
    EXPECT_EQ(nuclib_check_library(lib.data(), lib.size()), 1);
}

TEST(NuclibCheck, EveryTruncationOfTheDefaultIsRefused)
{
    auto lib = default_library();
    // Every proper prefix of the default library, down to zero bytes, must be refused by the
    // check, the lookup and both converters. A failed compress also resets out_len to 0.
    for (size_t len = 0; len < lib.size(); len++) {
        auto p = exact_copy(lib, len);
        ASSERT_EQ(nuclib_check_library(p.get(), len), 0) << len;
        EXPECT_EQ(get_nuclide(p.get(), len, 26), nullptr) << len;
        uint8_t out[NUCLIB_FIXED_SIZE];
        int out_len = 99;
        EXPECT_EQ(nuclib_compress(p.get(), len, out, sizeof out, &out_len), -1) << len;
        EXPECT_EQ(out_len, 0);
        EXPECT_EQ(nuclib_uncompress(p.get(), len, out, sizeof out), -1) << len;
    }
    auto p = exact_copy(lib, lib.size());
    EXPECT_EQ(nuclib_check_library(p.get(), lib.size()), 1);
}

// Each case corrupts one field of a valid one-entry library or cuts a buffer short. Count and line
// numbers are read as 32-bit words that may be large, negative when taken as signed, or make 8n
// wrap to zero. Every case must be refused by the check and both converters without reading past
// the exact-size copy, and compress must zero out_len.
TEST(NuclibCheck, HostileHeadersAndEntries)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> lib;
    };
    std::vector<Case> cases;
    auto one = library({{NUC_CODE(55, 137, 1), 1, 1, {{662, 0.85f}}}});
    {
        auto v = one;
        set_u32(v, NUCLIB_OFF_COUNT, 2);
        cases.push_back({"count one too many", v});
    }
    {
        auto v = one;
        set_u32(v, NUCLIB_OFF_COUNT, 0x7FFFFFFF);
        cases.push_back({"huge count", v});
    }
    {
        auto v = one;
        set_u32(v, NUCLIB_OFF_COUNT, 0xFFFFFFFF);
        cases.push_back({"negative count", v});
    }
    {
        auto v = one;
        set_u32(v, 20 + NUCLIB_E_N, 2);
        cases.push_back({"n one past the end", v});
    }
    {
        auto v = one;
        set_u32(v, 20 + NUCLIB_E_N, 0x7FFFFFFF);
        cases.push_back({"huge n", v});
    }
    {
        auto v = one;
        set_u32(v, 20 + NUCLIB_E_N, 0x20000000); // 8n wraps a 32-bit size to 0
        cases.push_back({"n wrapping the size", v});
    }
    for (uint32_t n : {0xFFFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFDu, 0x80000000u}) {
        auto v = one;
        set_u32(v, 20 + NUCLIB_E_N, n);
        cases.push_back({"negative n", v});
    }
    {
        auto v = one;
        set_u32(v, NUCLIB_OFF_LENGTH, 100000);
        cases.push_back({"length past the end", v});
    }
    {
        auto v = header(1);
        v.resize(20 + 100, 0); // an empty slot needs 144 bytes
        cases.push_back({"short empty slot", v});
    }
    {
        auto v = header(1);
        v.resize(22, 0);
        cases.push_back({"tag cut in half", v});
    }
    for (auto &c : cases) {
        auto p = exact_copy(c.lib, c.lib.size());
        EXPECT_EQ(nuclib_check_library(p.get(), c.lib.size()), 0) << c.what;
        uint8_t out[NUCLIB_MAX_SIZE];
        int out_len = 5;
        EXPECT_EQ(nuclib_compress(p.get(), c.lib.size(), out, sizeof out, &out_len), -1) << c.what;
        EXPECT_EQ(out_len, 0) << c.what;
        EXPECT_EQ(nuclib_uncompress(p.get(), c.lib.size(), out, sizeof out), -1) << c.what;
    }
}

TEST(NuclibGet, StepsOverEmptySlotsAndPackedEntries)
{
    auto lib = default_library();
    // A zeroed slot is an empty slot that still takes 144 bytes, so slot 4 remains at 20 + 4·144.
    memset(lib.data() + slot_offset(3), 0, NUCLIB_SLOT_SIZE);
    EXPECT_EQ(nuclib_check_library(lib.data(), lib.size()), 1);
    EXPECT_EQ(get_nuclide(lib.data(), lib.size(), 4), lib.data() + 20 + 4 * 144);

    // Packed entries of 2, 0 and 1 lines take 40, 24 and 32 bytes, which puts them at 20, 60 and
    // 84. Dropping the last byte leaves the third entry incomplete, so it is not returned.
    // nuclib_count gives -1 when even the header is cut.
    auto packed = library({{1, 1, 1, {{100, 1}, {200, 1}}}, {2, 1, 1, {}}, {3, 1, 1, {{300, 1}}}});
    EXPECT_EQ(get_nuclide(packed.data(), packed.size(), 0), packed.data() + 20);
    EXPECT_EQ(get_nuclide(packed.data(), packed.size(), 1), packed.data() + 20 + 40);
    EXPECT_EQ(get_nuclide(packed.data(), packed.size(), 2), packed.data() + 20 + 40 + 24);
    EXPECT_EQ(get_nuclide(packed.data(), packed.size(), 3), nullptr);
    EXPECT_EQ(get_nuclide(packed.data(), packed.size() - 1, 2), nullptr);
    EXPECT_EQ(nuclib_count(packed.data(), packed.size()), 3);
    EXPECT_EQ(nuclib_count(packed.data(), 19), -1);
}

TEST(NuclibPack, DefaultLibraryPacksAndUnpacks)
{
    uint8_t packed[NUCLIB_FIXED_SIZE];
    int packed_len = -1;
    // Packing keeps only each entry's used lines. 27·24 + 120·8 = 1608 bytes after the header,
    // 1628 in all, with a length field of 1608 and a zero checksum.
    ASSERT_EQ(nuclib_compress(def_nuclide_lib_u.bytes, NUCLIB_FIXED_SIZE, packed, sizeof packed, &packed_len), 0);
    EXPECT_EQ(packed_len, 1628);
    EXPECT_EQ(nuclib_get_u32(packed + NUCLIB_OFF_LENGTH), 1608u);
    EXPECT_EQ(nuclib_get_u32(packed + NUCLIB_OFF_CHECKSUM), 0u);
    EXPECT_EQ(nuclib_get_u32(packed + NUCLIB_OFF_COUNT), 27u);
    EXPECT_EQ(nuclib_check_library(packed, packed_len), 1);
    const int expect_n[27] = {10, 9, 5, 4, 3, 13, 13, 10, 5, 3, 6, 4, 8, 3, 2, 1, 2, 1, 2, 2, 3, 2, 2, 2, 1, 2, 2};
    int total = 0;
    for (int i = 0; i < 27; i++) {
        const nuclib_entry_t *e = get_nuclide(packed, packed_len, i);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(nuclib_entry_nlines(e), expect_n[i]) << i;
        EXPECT_EQ(nuclib_entry_code(e), nuclib_entry_code(get_nuclide(def_nuclide_lib_u.bytes, NUCLIB_FIXED_SIZE, i)));
        total += expect_n[i];
    }
    EXPECT_EQ(total, 120);

    // Exactly the packed size is enough; one byte less is not.
    uint8_t tight[1628];
    EXPECT_EQ(nuclib_compress(def_nuclide_lib_u.bytes, NUCLIB_FIXED_SIZE, tight, 1628, &packed_len), 0);
    EXPECT_EQ(memcmp(tight, packed, 1628), 0);
    EXPECT_EQ(nuclib_compress(def_nuclide_lib_u.bytes, NUCLIB_FIXED_SIZE, tight, 1627, &packed_len), -1);
    EXPECT_EQ(packed_len, 0);

    nuclib_t fixed;
    // Unpacking restores the default library byte for byte, except that the length field now holds
    // 3888 instead of 0. An output one byte short of the fixed size, or input one byte short of
    // the packed block, fails.
    ASSERT_EQ(nuclib_uncompress(packed, 1628, fixed.bytes, sizeof fixed.bytes), 0);
    auto expect = default_library();
    set_u32(expect, NUCLIB_OFF_LENGTH, 3888);
    EXPECT_EQ(memcmp(fixed.bytes, expect.data(), NUCLIB_FIXED_SIZE), 0);
    EXPECT_EQ(nuclib_uncompress(packed, 1628, fixed.bytes, NUCLIB_FIXED_SIZE - 1), -1);
    // One byte short of the packed block.
    EXPECT_EQ(nuclib_uncompress(packed, 1627, fixed.bytes, sizeof fixed.bytes), -1);

    // Round trip: pack -> unpack -> pack gives the same bytes.
    uint8_t again[NUCLIB_FIXED_SIZE];
    int again_len = 0;
    ASSERT_EQ(nuclib_compress(fixed.bytes, NUCLIB_FIXED_SIZE, again, sizeof again, &again_len), 0);
    ASSERT_EQ(again_len, 1628);
    EXPECT_EQ(memcmp(again, packed, 1628), 0);
}

TEST(NuclibPack, HandMadeLibrariesRoundTrip)
{
    std::vector<std::vector<Entry>> libs = {
        {},
        {{NUC_CODE(55, 137, 1), 1, 1, {{662, 0.85f}}}},
        // Full 15 lines, none zero: n stays 15.
        {{NUC_CODE(63, 152, 1),
          3,
          7,
          {{40, .5f},
           {121, .2f},
           {245, .1f},
           {344, .2f},
           {778, .9f},
           {867, .1f},
           {964, .1f},
           {1112, .1f},
           {1408, .2f},
           {100, .1f},
           {200, .1f},
           {300, .1f},
           {400, .1f},
           {500, .1f},
           {600, .1f}}}},
        // A packed entry with fewer than 15 lines and no empty pair keeps its n.
        {{1, 1, 1, {{100, 1}, {200, 1}, {300, 1}}}, {NUC_CODE(27, 60, 1), 2, 2, {{1173, 1}, {-1332, 1}}}},
        // An entry without lines, and one with a mandatory first line.
        {{2, 0, 0, {}}, {3, 1, 1, {{-6666, 0}, {59, .01f}}}},
    };
    // Each library is already in packed form, so compress must return the same bytes with only the
    // length field filled in. Unpacking widens every entry to 15 lines, leaves the remaining slots
    // with tag 0, and packing again must give the first packed bytes.
    for (size_t k = 0; k < libs.size(); k++) {
        auto lib = library(libs[k]);
        ASSERT_EQ(nuclib_check_library(lib.data(), lib.size()), 1) << k;
        std::vector<uint8_t> packed(NUCLIB_MAX_SIZE);
        int packed_len = 0;
        ASSERT_EQ(nuclib_compress(lib.data(), lib.size(), packed.data(), packed.size(), &packed_len), 0) << k;
        // Already packed: packing only fills in the length.
        ASSERT_EQ((size_t)packed_len, lib.size()) << k;
        set_u32(lib, NUCLIB_OFF_LENGTH, (uint32_t)(lib.size() - NUCLIB_HEADER_SIZE));
        EXPECT_EQ(memcmp(packed.data(), lib.data(), lib.size()), 0) << k;

        nuclib_t fixed;
        ASSERT_EQ(nuclib_uncompress(packed.data(), packed_len, fixed.bytes, sizeof fixed.bytes), 0) << k;
        EXPECT_EQ(nuclib_check_library(fixed.bytes, sizeof fixed.bytes), 1);
        for (size_t i = 0; i < libs[k].size(); i++)
            EXPECT_EQ(nuclib_entry_nlines(get_nuclide(fixed.bytes, NUCLIB_FIXED_SIZE, (int)i)), 15);
        // Slots past the source's entries are empty.
        if (libs[k].size() < 27) {
            EXPECT_EQ(nuclib_entry_tag(get_nuclide(fixed.bytes, NUCLIB_FIXED_SIZE, 26)), 0u);
        }
        std::vector<uint8_t> again(NUCLIB_FIXED_SIZE);
        int again_len = 0;
        ASSERT_EQ(nuclib_compress(fixed.bytes, NUCLIB_FIXED_SIZE, again.data(), again.size(), &again_len), 0);
        ASSERT_EQ(again_len, packed_len) << k;
        EXPECT_EQ(memcmp(again.data(), packed.data(), (size_t)packed_len), 0) << k;
    }
}

TEST(NuclibPack, EmptySlotsAreDroppedOnPacking)
{
    // The header claims three entries: a used one, an empty slot and another used one. Packing
    // drops the slot, so the count becomes 2 and the second entry moves to index 1.
    auto lib = header(3);
    append_entry(lib, {1, 1, 1, {{100, 1}}, 1.0f, NUCLIB_ENTRY_TAG, 15});
    append_empty_slot(lib);
    append_entry(lib, {2, 1, 1, {{200, 1}}, 1.0f, NUCLIB_ENTRY_TAG, 15});
    uint8_t out[1000];
    int len = 0;
    ASSERT_EQ(nuclib_compress(lib.data(), lib.size(), out, sizeof out, &len), 0);
    EXPECT_EQ(len, 20 + 32 + 32);
    EXPECT_EQ(nuclib_get_u32(out + NUCLIB_OFF_COUNT), 2u);
    EXPECT_EQ(nuclib_entry_code(get_nuclide(out, len, 1)), 2);

    // An empty library packs to a bare header.
    auto empty = header(0);
    ASSERT_EQ(nuclib_compress(empty.data(), empty.size(), out, sizeof out, &len), 0);
    EXPECT_EQ(len, 20);
}

TEST(NuclibPack, RefusesToLoseLinesOrEntries)
{
    uint8_t out[NUCLIB_MAX_SIZE];
    int len = 7;
    // A line after an empty pair would vanish from the packed entry.
    auto gap = library({{1, 1, 1, {{662, 1}, {0, 0}, {32, 1}}}});
    EXPECT_EQ(nuclib_compress(gap.data(), gap.size(), out, sizeof out, &len), -1);
    EXPECT_EQ(len, 0);

    // Unpacking: a 16th real line does not fit a slot...
    std::vector<Line> sixteen;
    // Sixteen nonzero lines are valid in the packed form but exceed the 15 lines of a fixed slot.
    // Once the 16th is empty it is dropped and the entry unpacks to 15 lines.
    for (int j = 0; j < 16; j++)
        sixteen.push_back({100.0f + 10 * j, 0.1f});
    auto wide = library({{1, 1, 1, sixteen}});
    EXPECT_EQ(nuclib_check_library(wide.data(), wide.size()), 1);
    EXPECT_EQ(nuclib_uncompress(wide.data(), wide.size(), out, sizeof out), -1);
    // ...while empty pairs beyond the 15th may go.
    sixteen[15] = {0, 0};
    wide = library({{1, 1, 1, sixteen}});
    EXPECT_EQ(nuclib_uncompress(wide.data(), wide.size(), out, sizeof out), 0);
    EXPECT_EQ(nuclib_entry_nlines(get_nuclide(out, NUCLIB_FIXED_SIZE, 0)), 15);

    // A 28th used entry does not fit the fixed form; a 28th empty slot does.
    std::vector<Entry> many;
    // The fixed form has 27 slots, so a 28th used entry is refused. A 28th that is only an empty
    // slot is dropped, and entry 27 still lands in slot 26.
    for (int i = 0; i < 28; i++)
        many.push_back({i + 1, 1, 1, {{100.0f + i, 1}}});
    auto lib28 = library(many);
    EXPECT_EQ(nuclib_uncompress(lib28.data(), lib28.size(), out, sizeof out), -1);
    many.pop_back();
    auto lib27 = library(many);
    append_empty_slot(lib27);
    set_u32(lib27, NUCLIB_OFF_COUNT, 28);
    ASSERT_EQ(nuclib_check_library(lib27.data(), lib27.size()), 1);
    ASSERT_EQ(nuclib_uncompress(lib27.data(), lib27.size(), out, sizeof out), 0);
    EXPECT_EQ(nuclib_entry_code(get_nuclide(out, NUCLIB_FIXED_SIZE, 26)), 27);
}

TEST(NuclibPack, UnknownTagIsCarriedLikeAnEntry)
{
    auto lib = library({{1, 1, 1, {{100, 1}}}, {2, 1, 1, {{200, 1}}}});
    // The word at 20 + 32 is the tag of the second entry. The check reports -1, yet both
    // converters copy the entry like a known one and keep its tag.
    set_u32(lib, 20 + 32, 0x1234);
    ASSERT_EQ(nuclib_check_library(lib.data(), lib.size()), -1);
    uint8_t out[1000];
    int len = 0;
    ASSERT_EQ(nuclib_compress(lib.data(), lib.size(), out, sizeof out, &len), 0);
    EXPECT_EQ(len, (int)lib.size());
    nuclib_t fixed;
    EXPECT_EQ(nuclib_uncompress(lib.data(), lib.size(), fixed.bytes, sizeof fixed.bytes), 0);
    EXPECT_EQ(nuclib_entry_tag(get_nuclide(fixed.bytes, NUCLIB_FIXED_SIZE, 1)), 0x1234u);
    // Past the unknown tag the converters still stop at the buffer's end.
    set_u32(lib, 20 + 32 + NUCLIB_E_N, 1000);
    EXPECT_EQ(nuclib_compress(lib.data(), lib.size(), out, sizeof out, &len), -1);
    EXPECT_EQ(nuclib_uncompress(lib.data(), lib.size(), fixed.bytes, sizeof fixed.bytes), -1);
    EXPECT_EQ(get_nuclide(lib.data(), lib.size(), 1), nullptr);
}
