// The tables in this file are laid out by hand.
// clang-format off
// The built-in default nuclide library, assembled at compile time into its
// little-endian fixed form so that the bytes do not depend on the host.
#include "analysis/nuclib.h"
#include "analysis/nucname.h"

#include <stdint.h>

namespace {

// One gamma line as it goes into a slot: energy and yield, each stored below as an IEEE-754
// single.
struct Line {
    float energy; // keV, negative = mandatory
    float yield;
};

// One library slot: the nuclide code, the two line-count thresholds stored as they stand, and a
// fixed number of lines.
struct Nuclide {
    int code;
    int required;
    int counted;
    // Rows listing fewer lines get the rest zero-initialised, so every slot carries exactly
    // NUCLIB_SLOT_LINES pairs, the padding ones with energy and yield 0.
    Line lines[NUCLIB_SLOT_LINES];
};

// Short names for the categories folded into NUC_CODE, so that each table row fits the hand
// layout.
constexpr int IND = NUC_CAT_IND, NAT = NUC_CAT_NAT, MED = NUC_CAT_MED, SNM = NUC_CAT_SNM;

// The size is fixed by NUCLIB_SLOTS: the compiler refuses extra rows, and any rows left out would
// stay all zero. One nuclide may occupy several rows with different line sets and thresholds. The
// row whose first line is -6666 makes a peak near 6666 keV mandatory, which is the energy
// identify_add_neutrons gives its pseudo-peak.
constexpr Nuclide kNuclides[NUCLIB_SLOTS] = {
    {NUC_CODE(88, 226, IND), 3, 5,
     {{295, 0.20f}, {352, 0.37f}, {-609, 0.46f}, {1120, 0.15f}, {1760, 0.16f}, {2204, 0.05f}, {768, 0.01f},
      {77, 0.01f}, {1238, 0.01f}, {186, 0.03f}}},
    {NUC_CODE(63, 152, IND), 3, 7,
     {{40, 0.57f}, {-121, 0.284f}, {245, 0.08f}, {344, 0.26f}, {778, 0.964f}, {867, 0.04f}, {964, 0.14f},
      {1112, 0.13f}, {1408, 0.21f}}},
    {NUC_CODE(92, 235, SNM), 2, 4, {{1001, 0.005f}, {766, 0.09f}, {-185, 0.55f}, {93, 0.05f}, {143, 0.05f}}},
    {NUC_CODE(92, 233, SNM), 2, 2, {{440, 0.01f}, {725, 0.01f}, {584, 0.09f}, {677, 0.05f}}},
    {NUC_CODE(92, 235, SNM), 2, 2, {{185, 0.55f}, {143, 0.11f}, {93, 0.05f}}},
    {NUC_CODE(90, 232, IND), 3, 9,
     {{77, 0.20f}, {239, 0.45f}, {338, 0.11f}, {2615, 0.64f}, {911, 0.28f}, {583, 0.17f}, {967, 0.22f},
      {510, 0.10f}, {2103, 0.05f}, {92, 0.10f}, {727, 0}, {1593, 0}, {209, 0}}},
    {NUC_CODE(90, 232, IND), 1, 1,
     {{2615, 0.64f}, {239, 0.45f}, {338, 0.11f}, {77, 0.20f}, {911, 0.28f}, {583, 0.17f}, {967, 0.22f},
      {510, 0.10f}, {2103, 0.05f}, {92, 0.10f}, {727, 0}, {1593, 0}, {209, 0}}},
    {NUC_CODE(94, 239, SNM), 3, 7,
     {{59, 0.01f}, {380, 0.01f}, {208, 0.09f}, {96, 0.05f}, {418, 0.01f}, {340, 0.01f}, {662, 0.01f},
      {119, 0.01f}, {162, 0.01f}, {320, 0.01f}}},
    {NUC_CODE(94, 239, SNM), 2, 5, {{-59, 0.01f}, {380, 0.01f}, {119, 0.01f}, {418, 0.01f}, {206, 0.01f}}},
    {NUC_CODE(94, 239, SNM), 2, 3, {{-6666, 0}, {59, 0.01f}, {662, 0.01f}}},
    {NUC_CODE(31, 67, MED), 3, 4,
     {{93, 0.36f}, {184, 0.20f}, {300, 0.16f}, {393, 0.04f}, {494, 0.01f}, {888, 0.01f}}},
    {NUC_CODE(53, 131, MED), 2, 3, {{-364, 0.81f}, {722, 0.02f}, {637, 0.07f}, {80, 0.03f}}},
    {NUC_CODE(56, 133, IND), 2, 4,
     {{81, 0.36f}, {302, 0.18f}, {-356, 0.69f}, {280, 0.07f}, {31, 0.01f}, {160, 0.06f}, {150, 0.06f},
      {383, 0.09f}}},
    {NUC_CODE(81, 201, MED), 2, 2, {{70, 0.5f}, {167, 1.0f}, {135, 0.25f}}},
    {NUC_CODE(55, 137, IND), 1, 1, {{662, 0.85f}, {32, 1.0f}}},
    {NUC_CODE(19, 40, NAT), 1, 1, {{1460, 1.0f}}},
    {NUC_CODE(27, 60, IND), 2, 2, {{1173, 1.0f}, {1332, 1.0f}}},
    {NUC_CODE(43, 99, MED) | NUC_FLAG_META, 1, 1, {{141, 1.0f}}},
    {NUC_CODE(27, 57, IND), 1, 1, {{125, 0.85f}, {90, 0.05f}}},
    {NUC_CODE(95, 241, IND), 1, 1, {{60, 0.36f}, {30, 0.08f}}},
    {NUC_CODE(77, 192, IND), 2, 2, {{314, 0.83f}, {468, 0.48f}, {606, 0.08f}}},
    {NUC_CODE(49, 111, MED), 2, 2, {{171, 0.90f}, {245, 0.94f}}},
    {NUC_CODE(11, 22, IND), 2, 2, {{511, 1.8f}, {1274, 1.0f}}},
    {NUC_CODE(36, 85, MED), 1, 1, {{514, 1.0f}, {184, 0.01f}}},
    {NUC_CODE(24, 51, MED), 1, 1, {{320, 0.10f}}},
    {NUC_CODE(48, 109, IND), 2, 2, {{88, 0.99f}, {22, 0.037f}}},
    {NUC_CODE(54, 133, IND), 2, 2, {{80, 0.36f}, {31, 0.38f}}},
};

// IEEE-754 single bits of a normal float or zero, computed without punning
// so that it can run at compile time (scaling by 2 is exact in double).
constexpr uint32_t f32_bits(float f)
{
    // Zero has no exponent to find, so it returns all-zero bits at once; -0.0f compares equal and
    // also yields 0.
    if (f == 0.0f)
        return 0;
    uint32_t sign = 0;
    // Widening to double is exact, and halving or doubling a normal float's value loses no bits,
    // so the mantissa below comes out exact.
    double v = f;
    if (v < 0) {
        sign = 0x80000000u;
        v = -v;
    }
    int e = 0;
    // The two loops bring v into 1 <= v < 2 and count the power of two in e; for 609.0 that gives
    // v = 1.189453125 and e = 9.
    while (v >= 2.0) {
        v /= 2.0;
        ++e;
    }
    while (v < 1.0) {
        v *= 2.0;
        --e;
    }
    // The 23 fraction bits are (v - 1) x 2^23, a whole number here because the input was a float;
    // 1.0f gives mant 0 and, with the biased exponent 127, 0x3F800000.
    uint32_t mant = (uint32_t)((v - 1.0) * 8388608.0);
    return sign | (uint32_t)(e + 127) << 23 | mant;
}

// Stores v least significant byte first through shifts instead of copying the host's
// representation, so the bytes are little-endian on any host and the function stays usable in a
// constant expression.
constexpr void put(nuclib_t &lib, int off, uint32_t v)
{
    lib.bytes[off] = (unsigned char)v;
    lib.bytes[off + 1] = (unsigned char)(v >> 8);
    lib.bytes[off + 2] = (unsigned char)(v >> 16);
    lib.bytes[off + 3] = (unsigned char)(v >> 24);
}

constexpr nuclib_t build()
{
    // Value-initialised, so every byte not written below, including any room in a slot beyond its
    // fields, is zero.
    nuclib_t lib{};
    put(lib, NUCLIB_OFF_MAGIC, NUCLIB_MAGIC);
    put(lib, NUCLIB_OFF_VERSION, NUCLIB_VERSION);
    // Length and checksum are both written as 0.
    put(lib, NUCLIB_OFF_LENGTH, 0);
    put(lib, NUCLIB_OFF_CHECKSUM, 0);
    put(lib, NUCLIB_OFF_COUNT, NUCLIB_SLOTS);
    for (int i = 0; i < NUCLIB_SLOTS; i++) {
        const Nuclide &n = kNuclides[i];
        // Slot i starts after the header at a fixed stride; within the slot, line j's energy sits
        // at NUCLIB_E_LINES + j x NUCLIB_LINE_SIZE and its yield 4 bytes later.
        int off = NUCLIB_HEADER_SIZE + i * NUCLIB_SLOT_SIZE;
        put(lib, off + NUCLIB_E_TAG, NUCLIB_ENTRY_TAG);
        put(lib, off + NUCLIB_E_CODE, (uint32_t)n.code);
        // Every slot gets the scale factor 1.0.
        put(lib, off + NUCLIB_E_FACTOR, f32_bits(1.0f));
        put(lib, off + NUCLIB_E_REQUIRED, (uint32_t)n.required);
        put(lib, off + NUCLIB_E_COUNTED, (uint32_t)n.counted);
        // The stored line count is always the full slot capacity, padding lines included.
        put(lib, off + NUCLIB_E_N, NUCLIB_SLOT_LINES);
        for (int j = 0; j < NUCLIB_SLOT_LINES; j++) {
            put(lib, off + NUCLIB_E_LINES + j * NUCLIB_LINE_SIZE, f32_bits(n.lines[j].energy));
            put(lib, off + NUCLIB_E_LINES + j * NUCLIB_LINE_SIZE + 4, f32_bits(n.lines[j].yield));
        }
    }
    return lib;
}

} // namespace

namespace {
// Forces compile-time evaluation: the library is constant data, ready
// before any other static initialiser could look at it.
constexpr nuclib_t kDefaultLibrary = build();
} // namespace

// The exported, C-linkable object is constant-initialised from kDefaultLibrary, so C callers see
// the finished bytes with no construction at run time.
extern "C" const nuclib_t def_nuclide_lib_u = kDefaultLibrary;
