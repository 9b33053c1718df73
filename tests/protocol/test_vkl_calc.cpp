// Pure parts of the legacy protocol: gain and offset correction, the default
// parameter images and their checksum, command bytes, spectrum decoding.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "protocol/VKL_comm.h"
#include "sim/sim_vk740.h"

namespace {

// Reads a signed 16-bit field with the low byte first: {0xFF, 0x00} gives 255.
int16_t i16(const unsigned char *p)
{
    return (int16_t)(p[0] | (p[1] << 8));
}
// Assembles four little-endian bytes into 32 bits and copies them into a float, instead of casting
// the byte pointer.
float f32(const unsigned char *p)
{
    float f;
    uint32_t u = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
    memcpy(&f, &u, 4);
    return f;
}

// One gain/offset correction case: the inputs, the expected return value, and the gain and offset
// expected afterwards.
struct CalibCase {
    int gain;
    float nominal, found;
    float nominal2, found2;
    int offset;
    int result;
    int new_gain;
    int new_offset;
};

TEST(VklEnergyCalib, GainTable)
{
    // The gain follows (gain + 244) * nominal / found - 244: (256 + 244) * 1.1 - 244 = 306. A
    // result above 510 is clamped to 510 and returns -2, and one below 1 is clamped to 1 and
    // returns -1. In the two-line case the shift is (30 - 20 * 1.1) * 17.79 + 0.5 = 142.82, which
    // truncates to 142, giving offset 147.
    const CalibCase cases[] = {
        {256, 110, 100, 0, 0, 7, 0, 306, 7}, // e = 500 * 1.1 - 244
        {256, 110, 50, 0, 0, 7, -2, 510, 7}, // e = 856: clamped
        {256, 10, 100, 0, 0, 0, -1, 1, 0},   // e = -194: clamped
        {255, 110.33f, 110.33f, 0, 0, 3, 0, 255, 3},
        // Second line: offset moves by (nominal2 - found2 * nominal / found) * 17.79.
        {256, 110, 100, 30, 20, 5, 0, 306, 5 + (int)((30.0f - 22.0f) * 17.79f + 0.5f)},
    };
    for (const CalibCase &c : cases) {
        // Copies, so each case starts from its own gain and offset.
        int g = c.gain, o = c.offset;
        EXPECT_EQ(VKL_energy_calib(1, c.nominal, c.nominal2, c.found, c.found2, 512, &o, &g), c.result)
            << c.gain << " " << c.nominal << " " << c.found;
        EXPECT_EQ(g, c.new_gain);
        EXPECT_EQ(o, c.new_offset);
    }
}

TEST(VklEnergyCalib, BadInputIsAnErrorAndChangesNothing)
{
    // A found position that is zero, negative, NaN or infinite is refused, and neither setting
    // changes.
    const float bad_found[] = {0.0f, -5.0f, NAN, INFINITY};
    for (float f : bad_found) {
        int g = 256, o = 3;
        EXPECT_EQ(VKL_energy_calib(1, 110, 0, f, 0, 512, &o, &g), VKL_RES_BAD_ARGS);
        EXPECT_EQ(g, 256);
        EXPECT_EQ(o, 3);
    }
    int g = 256;
    EXPECT_EQ(VKL_energy_calib(1, 110, 0, 100, 0, 512, nullptr, &g), VKL_RES_BAD_ARGS);
    // An offset correction far beyond any setting.
    int o = 0;
    // nominal2 of 1e30 gives an offset shift no setting can hold. The call refuses, and even the
    // gain, which alone would have become 306, stays 256.
    EXPECT_EQ(VKL_energy_calib(1, 110, 1e30f, 100, 20, 512, &o, &g), VKL_RES_BAD_ARGS);
    EXPECT_EQ(g, 256);
    EXPECT_EQ(o, 0);
}

TEST(VklDefaults, ImagesCarryTheirFieldsAndChecksum)
{
    unsigned char zol[VKL_PARAM_SIZE], v3[VKL_PARAM_SIZE];
    ASSERT_EQ(VKL_Get_Defaults_ZOL(0, zol), 0);
    ASSERT_EQ(VKL_Get_Defaults_3V03(0, v3), 0);
    struct {
        const unsigned char *r;
        const char *fw, *serial, *label;
        int channels, cs, e4, ch3;
    } imgs[] = {{zol, "4V3L", "1710", "CsK ThCo", 512, 110, 1173, 414},
                {v3, "3V03", "9999", "CsK Thxx", 256, 55, 0, 412}};
    for (auto &m : imgs) {
        EXPECT_STREQ((const char *)m.r + VKL_PARAM_FW_VERSION, m.fw);
        EXPECT_STREQ((const char *)m.r + VKL_PARAM_SERIAL, m.serial);
        EXPECT_EQ(std::string((const char *)m.r + VKL_PARAM_LABEL, 8), m.label);
        EXPECT_EQ(std::string((const char *)m.r + VKL_PARAM_DATE), "31-12-99 23:59:59");
        EXPECT_EQ(i16(m.r + VKL_PARAM_RESOLUTION), 70);
        EXPECT_EQ(i16(m.r + VKL_PARAM_GAIN), 255);
        EXPECT_EQ(i16(m.r + VKL_PARAM_CHANNELS), m.channels);
        EXPECT_EQ(i16(m.r + VKL_PARAM_CS137_CHANNEL), m.cs);
        EXPECT_EQ(i16(m.r + VKL_PARAM_REF_ENERGIES), 662);
        EXPECT_EQ(i16(m.r + VKL_PARAM_REF_ENERGIES + 6), m.e4);
        EXPECT_EQ(i16(m.r + VKL_PARAM_REF_CHANNELS + 4), m.ch3);
        EXPECT_FLOAT_EQ(f32(m.r + VKL_PARAM_CALIB_C0), 1.023f);
        EXPECT_FLOAT_EQ(f32(m.r + VKL_PARAM_CALIB_C1), 0.1664f);
        EXPECT_FLOAT_EQ(f32(m.r + VKL_PARAM_CALIB_C2), -3.374e-06f);
        uint16_t x = 0;
        // The checksum is the XOR of the first 151 little-endian words, that is bytes 0..301. It
        // is stored at VKL_PARAM_CHSUM, and VKL_param_chsum must compute the same value.
        for (int i = 0; i < 151; i++)
            x ^= (uint16_t)(m.r[2 * i] | (m.r[2 * i + 1] << 8));
        EXPECT_EQ((uint16_t)i16(m.r + VKL_PARAM_CHSUM), x);
        EXPECT_EQ(VKL_param_chsum(m.r), x);
    }
}

// The calibration words map energy to channel: the reference lines of the
// default image land on the reference channels it lists.
TEST(VklDefaults, CalibrationWordsGiveChannelFromEnergy)
{
    unsigned char r[VKL_PARAM_SIZE];
    VKL_Get_Defaults_ZOL(0, r);
    float c0 = f32(r + VKL_PARAM_CALIB_C0), c1 = f32(r + VKL_PARAM_CALIB_C1), c2 = f32(r + VKL_PARAM_CALIB_C2);
    // The quadratic c0 + c1*e + c2*e^2 must place each of the first three reference energies
    // within 1.5 channels of its listed channel, and 661.66 keV within one channel of the Cs-137
    // channel.
    for (int k = 0; k < 3; k++) {
        float e = i16(r + VKL_PARAM_REF_ENERGIES + 2 * k);
        float ch = i16(r + VKL_PARAM_REF_CHANNELS + 2 * k);
        EXPECT_NEAR(c0 + c1 * e + c2 * e * e, ch, 1.5) << e;
    }
    EXPECT_NEAR(c0 + c1 * 661.66f + c2 * 661.66f * 661.66f, i16(r + VKL_PARAM_CS137_CHANNEL), 1.0);
}

TEST(VklMakeCommand, CommandBytesOfTheKeys)
{
    const struct {
        int key;
        int byte;
    } table[] = {{VKL_KEY_TEST_COM, 0x55}, {VKL_KEY_START, 12},        {VKL_KEY_SET_GAIN, 23},
                 {VKL_KEY_MENU, 25},       {VKL_KEY_START_STATUS, 26}, {VKL_KEY_STOP, 28},
                 {VKL_KEY_GET_PARAM, 29},  {VKL_KEY_SET_PARAM, 30},    {VKL_KEY_SET_PARAM_DATA, 32}};
    // Each key puts one command byte in out[0], followed by the payload, and returns 1 plus the
    // payload length.
    for (auto &t : table) {
        unsigned char out[4] = {0xAA, 0, 0, 0};
        const unsigned char pl[2] = {7, 8};
        EXPECT_EQ(VKL_make_command(out, t.key, pl, 2), 3);
        EXPECT_EQ(out[0], t.byte);
        EXPECT_EQ(out[1], 7);
        EXPECT_EQ(out[2], 8);
    }
    unsigned char out[2] = {0xAA, 0};
    // An unknown key still counts one byte but leaves out[0] unwritten, and a negative payload
    // length is an error.
    EXPECT_EQ(VKL_make_command(out, 4711, nullptr, 0), 1);
    EXPECT_EQ(out[0], 0xAA) << "an unknown key leaves the byte";
    EXPECT_LT(VKL_make_command(out, VKL_KEY_MENU, nullptr, -1), 0);
}

TEST(VklTestResponse, ChoosesTheFirstAnsweringBuffer)
{
    const unsigned char b0[] = {'A', 'B'}, b1[] = {'C'}, b2[] = {'D', 'E', 'F'};
    struct {
        int wait, l0, l1, l2;
        int result, done, out_len;
        char first;
    } cases[] = {
        {-2, 0, 0, 0, -1, 1, 8, 0}, // time-out
        {-3, 2, 0, 0, -1, 1, 8, 0}, // connection ended
        {0, 2, 1, 3, 0, 1, 2, 'A'}, // buffer 0 wins
        {0, 0, 1, 3, 0, 1, 1, 'C'}, // then buffer 1
        {0, 0, 0, 3, 0, 0, 3, 'D'}, // buffer 2 answers but the caller waits again
        {0, 0, 0, 0, 0, 7, 8, 0},   // nothing: done stays as it was
    };
    for (auto &c : cases) {
        unsigned char out[8] = {0};
        int len = 8, done = 7;
        EXPECT_EQ(VKL_Test_Response(1, c.wait, b0, c.l0, b1, c.l1, b2, c.l2, out, &len, &done), c.result);
        EXPECT_EQ(done, c.done);
        EXPECT_EQ(len, c.out_len);
        EXPECT_EQ(out[0], (unsigned char)c.first);
    }
    unsigned char small[1] = {0};
    int len = 1, done = 0;
    // A 3-byte reply into a 1-byte buffer still returns 0. It copies nothing and reports in len a
    // length above the capacity.
    EXPECT_EQ(VKL_Test_Response(1, 0, b2, 3, b1, 0, b1, 0, small, &len, &done), 0);
    EXPECT_EQ(small[0], 0) << "a reply larger than the capacity is not copied";
    EXPECT_GT(len, 1);
}

// Drops the first five bytes of the simulator's frame and keeps the payload the decoder expects.
std::vector<uint8_t> payload_of(const std::vector<uint8_t> &frame)
{
    return std::vector<uint8_t>(frame.begin() + 5, frame.end());
}

TEST(VklDecode, SpectrumFields)
{
    std::vector<uint16_t> counts(512);
    // Counts of i * 100 reach 51100, beyond the signed 16-bit range.
    for (int i = 0; i < 512; i++)
        counts[(size_t)i] = (uint16_t)(i * 100);
    auto p = payload_of(zolsim::vk_build_spectrum_frame(counts, 123456, 2000, 9));
    // The payload is 567 16-bit words.
    ASSERT_EQ(p.size(), 2u * 567u);
    VKL_spect_t s;
    ASSERT_EQ(VKL_decode_spectrum(p.data(), (int)p.size(), &s), 0);
    EXPECT_EQ(s.channels, 512);
    EXPECT_EQ(s.live_time, 123456);
    EXPECT_EQ(s.real_time, 2000);
    EXPECT_EQ(s.value34, 9);
    EXPECT_EQ(s.value104, 0x0740);
    EXPECT_EQ(s.counts[0], 0);
    EXPECT_EQ(s.counts[1], 100);
    EXPECT_EQ(s.counts[511], 51100); // above 32767: unsigned
}

TEST(VklDecode, ChannelCountIsBounded)
{
    struct {
        int frame_channels;
        int declared;
        int expect;
    } cases[] = {{512, 600, 512}, {100, 512, 100}, {512, -5, 0}, {300, 300, 300}, {0, 10, 0}};
    for (auto &c : cases) {
        std::vector<uint16_t> counts((size_t)c.frame_channels, 5);
        auto p = payload_of(zolsim::vk_build_spectrum_frame(counts, 1, 1, 1));
        p[28] = (uint8_t)(c.declared & 0xFF);
        p[29] = (uint8_t)((c.declared >> 8) & 0xFF);
        VKL_spect_t s;
        ASSERT_EQ(VKL_decode_spectrum(p.data(), (int)p.size(), &s), 0);
        EXPECT_EQ(s.channels, c.expect) << c.frame_channels << "/" << c.declared;
    }
    uint8_t tiny[50] = {0};
    VKL_spect_t s;
    // A 50-byte payload is too short to decode and returns -1.
    EXPECT_EQ(VKL_decode_spectrum(tiny, (int)sizeof tiny, &s), -1);
}

} // namespace
