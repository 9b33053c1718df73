// The tables in this file are laid out by hand.
// clang-format off
// Every wrapper's request bytes on the wire and the decoding of its reply,
// end to end against the simulated instruments.
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "protocol/m16_comm.h"
#include "protocol/m17_comm.h"
#include "protocol/m18_comm.h"
#include "protocol/m30_comm.h"
#include "proto_fixture.h"

using namespace prototest;
using zolsim::InstrumentFamily;
using zolsim::InstrumentSim;
using Bytes = std::vector<uint8_t>;

namespace {

// One wrapper call and what the simulator must see: the command number, the request payload, the
// value expected in the parameter field, the call itself, and an optional check of its outputs.
struct WrapperCase {
    const char *name;
    uint16_t command;
    Bytes request; // expected request payload
    int timeout;   // expected in the parameter field
    std::function<int(int id)> call;
    std::function<void()> check; // checks the outputs after a 0 result
};

class WrapperTest : public ::testing::TestWithParam<Link> {
protected:
    // Each test starts with MXX_init; TearDown disconnects only when open_identified produced a
    // nonzero id.
    void SetUp() override { ASSERT_EQ(MXX_init(nullptr, nullptr, nullptr), 0); }
    void TearDown() override
    {
        if (id)
            MXX_disconnect(id);
        MXX_shut();
    }

    // Runs the cases in order against the same connection, so state set by one case, such as a new
    // high voltage, is visible to the later ones.
    void run(InstrumentSim &sim, const std::vector<WrapperCase> &cases)
    {
        for (const auto &c : cases) {
            // Names the failing case in the assertion output, since all cases share one test.
            SCOPED_TRACE(c.name);
            sim.clear_requests();
            // Each call must return 0 and send exactly one request; the check only runs once that
            // holds.
            ASSERT_EQ(c.call(id), 0);
            auto reqs = sim.requests();
            ASSERT_EQ(reqs.size(), 1u);
            EXPECT_EQ(reqs[0].command, c.command);
            EXPECT_EQ(reqs[0].payload, c.request);
            EXPECT_EQ(reqs[0].parameter, c.timeout);
            EXPECT_EQ(reqs[0].status, 0);
            // The raw frame is the payload plus 13 bytes, so M16_Test_USB with its 3-byte payload
            // sends 16 bytes.
            EXPECT_EQ(reqs[0].raw.size(), c.request.size() + 13);
            if (c.check)
                c.check();
        }
    }

    CallbackLog log;
    int id = 0;
};

// Little-endian 16-bit encoding: 812 is 0x032C, giving {0x2C, 0x03}.
Bytes u16(int v)
{
    return {uint8_t(v), uint8_t(v >> 8)};
}

} // namespace

TEST_P(WrapperTest, SN80Family)
{
    InstrumentSim sim(InstrumentFamily::SN80);
    // Connects over the link chosen by the test parameter and identifies the instrument with the
    // M16 probe functions.
    id = open_identified(sim, GetParam(), log, M16_probe, M16_test_probe);
    ASSERT_GT(id, 0);
    EXPECT_EQ(log.type, M16_TYPE);

    char text[16];
    unsigned char usb_reply[4];
    int usb_len = -1;
    float f1 = -1, f2 = -1, f3 = -1;
    uint16_t raw = 0;
    int32_t code32 = 0;
    M16_params params;
    unsigned char lut[512];
    // uint8_t(i) wraps at 256, so the table holds 0..255 twice.
    for (int i = 0; i < 512; i++)
        lut[i] = uint8_t(i);
    // The Set_LUT request is the table number 7 as two bytes followed by the 512 table bytes, 514
    // in all.
    Bytes lut_request = u16(7);
    lut_request.insert(lut_request.end(), lut, lut + 512);
    char serial[9];
    int count = -1;
    uint32_t word = 0;

    std::vector<WrapperCase> cases = {
        {"M16_Get_SW_Version", 1001, {}, 1000,
         [&](int c) {
             // Cleared so the string comparison finds a terminator even if the reply is shorter
             // than the buffer.
             std::memset(text, 0, sizeof text);
             return M16_Get_SW_Version(c, text, 1);
         },
         [&] { EXPECT_STREQ(text, "SN80V2.1"); }},
        {"M16_Test_USB", 1002, {1, 2, 3}, 1000,
         [&](int c) {
             const unsigned char d[3] = {1, 2, 3};
             return M16_Test_USB(c, d, 3, usb_reply, &usb_len, 1);
         },
         [&] {
             EXPECT_EQ(usb_len, 1);
             EXPECT_EQ(usb_reply[0], 3);
         }},
        {"M16_Get_Temperature", 1017, {}, 1000, [&](int c) { return M16_Get_Temperature(c, &f1, 1); },
         [&] { EXPECT_FLOAT_EQ(f1, 23.5f); }},
        {"M16_Get_3_Voltage", 1018, {}, 1000, [&](int c) { return M16_Get_3_Voltage(c, &f1, &f2, &f3, 1); },
         [&] {
             // Worked value: 500·2430/1024 = 1186.52, divided by 1.21 gives about 980.6; the other
             // two readings, 1000 and 1500, use /1000·2, giving about 4.746 and 7.119.
             EXPECT_NEAR(f1, 500 * 2430.0 / 1024 / 1.21, 1e-3);
             EXPECT_NEAR(f2, 1000 * 2430.0 / 1024 / 1000 * 2, 1e-4);
             EXPECT_NEAR(f3, 1500 * 2430.0 / 1024 / 1000 * 2, 1e-4);
         }},
        {"M16_Get_Param", 1012, {}, 1000, [&](int c) { return M16_Get_Param(c, &params, 1); },
         [&] {
             // The first 128 bytes of the struct must equal the simulator's record byte for byte.
             Bytes b(reinterpret_cast<uint8_t *>(&params), reinterpret_cast<uint8_t *>(&params) + 128);
             EXPECT_EQ(b, sim.params());
             EXPECT_EQ(params.num_channels, 1024);
             EXPECT_EQ(params.peak_pos_cs137, 22066);
             EXPECT_EQ(params.lut_chsum, 0xBEEF);
             EXPECT_EQ(params.offset_calib, 2048);
             EXPECT_EQ(params.gain_calib, 4096);
         }},
        {"M16_Get_ADC0", 1013, {}, 1000, [&](int c) { return M16_Get_ADC0(c, &raw, &f1, 1); },
         [&] {
             EXPECT_EQ(raw, 32768);
             EXPECT_FLOAT_EQ(f1, 1215.0f);
         }},
        {"M16_Test_XRAM", 1016, {}, 1000, [&](int c) { return M16_Test_XRAM(c, 1); }, nullptr},
        {"M16_LUT_LIN", 1023, {}, 10000, [&](int c) { return M16_LUT_LIN(c, 1); }, nullptr},
        {"M16_LUT_SQ", 1025, {}, 20000, [&](int c) { return M16_LUT_SQ(c, 1); }, nullptr},
        {"M16_Set_LUT", 1027, lut_request, 10000, [&](int c) { return M16_Set_LUT(c, 7, lut, &raw, 1); },
         [&] { EXPECT_EQ(raw, 7); }},
        {"M16_Set_LUT without table", 1027, [] { Bytes b(514, 0); b[0] = 9; return b; }(), 10000,
         [&](int c) { return M16_Set_LUT(c, 9, nullptr, nullptr, 1); }, nullptr},
        {"M16_Get_High_Voltage", 1010, {}, 1000, [&](int c) { return M16_Get_High_Voltage(c, &raw, &f1, 1); },
         [&] {
             EXPECT_EQ(raw, 700);
             // 700·0.9565 + 13.1 = 682.65.
             EXPECT_NEAR(f1, 700 * 0.9565 + 13.1, 1e-3);
         }},
        {"M16_Set_High_Voltage", 1011, u16(812), 1000, [&](int c) { return M16_Set_High_Voltage(c, 812, 1); },
         [&] { EXPECT_EQ(sim.reply_of(1010), u16(812)); }},
        {"M16_Get_LLDiscr", 1008, {}, 1000, [&](int c) { return M16_Get_LLDiscr(c, &raw, &f1, 1); },
         [&] {
             EXPECT_EQ(raw, 100);
             // 100·2430/4096 is about 59.33.
             EXPECT_NEAR(f1, 100 * 2430.0 / 4096, 1e-4);
         }},
        {"M16_Set_LLDiscr", 1009, {5, 6}, 1000,
         [&](int c) {
             const unsigned char b[2] = {5, 6};
             return M16_Set_LLDiscr(c, b, 1);
         },
         nullptr},
        {"M16_Get_Offset_ADC0", 1003, {}, 1000,
         [&](int c) { return M16_Get_Offset_ADC0(c, 2048 + 8192 / 8, &raw, &f1, 1); },
         [&] {
             EXPECT_EQ(raw, 2048);
             EXPECT_NEAR(f1, 75.9375 / 8, 1e-4);
         }},
        {"M16_Set_Offset_ADC0", 1004, u16(2100), 1000, [&](int c) { return M16_Set_Offset_ADC0(c, 2100, 1); },
         nullptr},
        {"M16_Get_Gain_ADC0", 1005, {}, 1000, [&](int c) { return M16_Get_Gain_ADC0(c, 0, &code32, &f1, 1); },
         [&] {
             EXPECT_EQ(code32, 4096);
             EXPECT_NEAR(f1, 1.03125, 1e-6);
         }},
        {"M16_Set_Gain_ADC0", 1006, u16(4200), 1000, [&](int c) { return M16_Set_Gain_ADC0(c, 4200, 1); },
         [&] { EXPECT_EQ(sim.reply_of(1005), (Bytes{0x68, 0x10, 0, 0})); }},
        {"M16_Start_Meas", 1019, u16(5), 1000, [&](int c) { return M16_Start_Meas(c, 5, 1); }, nullptr},
        {"M16_Stop_Meas", 1026, {}, 1000, [&](int c) { return M16_Stop_Meas(c, 1); }, nullptr},
        {"M16_Start_16bit", 1050, u16(1), 1000, [&](int c) { return M16_Start_16bit(c, 1, 1); }, nullptr},
        {"M16_get_LUT_chsum", 1028, {}, 1000, [&](int c) { return M16_get_LUT_chsum(c, &raw, 1); },
         [&] { EXPECT_EQ(raw, 0xBEEF); }},
        {"M16_Get_Offset_Calibration", 1055, {}, 1000, [&](int c) { return M16_Get_Offset_Calibration(c, &raw, 1); },
         [&] { EXPECT_EQ(raw, 2048); }},
        {"M16_Get_Gain_Calibration", 1056, {}, 1000, [&](int c) { return M16_Get_Gain_Calibration(c, &raw, 1); },
         [&] { EXPECT_EQ(raw, 4096); }},
        {"M16_set_linearity_calibration", 1057, {}, 1000,
         [&](int c) { return M16_set_linearity_calibration(c, 1); }, nullptr},
        {"M16_scan", 1032, u16(3), 1000, [&](int c) { return M16_scan(c, 3, 1); }, nullptr},
        {"M17_get_serial", 8007, {}, 100,
         [&](int c) {
             // Filled with 'x' so the expected "A0012345" can only match if the wrapper writes a
             // terminator within the 9 bytes.
             std::memset(serial, 'x', sizeof serial);
             return M17_get_serial(c, serial, 1);
         },
         [&] { EXPECT_STREQ(serial, "A0012345"); }},
        {"M18_Get_Assay_Log_Num_Entries", 8011, {}, 5000,
         [&](int c) { return M18_Get_Assay_Log_Num_Entries(c, &count, &word, 1); },
         [&] {
             EXPECT_EQ(count, 2);
             EXPECT_EQ(word, 0xCAFE0001u);
         }},
        {"M18_Clear_Logs", 8013, {3, 0, 0, 0}, 50000, [&](int c) { return M18_Clear_Logs(c, 3, 1); },
         [&] { EXPECT_EQ(sim.assay_log_size(), 0u); }},
    };
    // Each 2300-byte entry is laid out as: its number at offset 0, the year little-endian at 4–5,
    // the live time at 36–37, and 16-bit counts from offset 252, where channel i of entry e holds
    // i + e.
    std::vector<Bytes> log_entries(2, Bytes(2300, 0));
    for (int e = 0; e < 2; e++) {
        log_entries[e][0] = uint8_t(e + 1);
        log_entries[e][4] = 0xEA; // 2026
        log_entries[e][5] = 0x07;
        log_entries[e][36] = 0x40; // live time 0x00000F40
        log_entries[e][37] = 0x0F;
        for (int i = 0; i < 1024; i++)
            log_entries[e][252 + 2 * i] = uint8_t(i + e);
    }
    // The final word is the one Get_Assay_Log_Num_Entries must return and the one passed back to
    // Get_Assay_Log_Entry.
    sim.set_assay_log(log_entries, 0xCAFE0001u);
    // The entry is read before the log is cleared.
    M18_assay_log_entry entry;
    // The request holds index 1 and the 0 argument as 4 bytes each, then 0xCAFE0001 little-endian
    // (01 00 FE CA); inserting before the last case keeps Clear_Logs last.
    cases.insert(cases.end() - 1,
                 WrapperCase{"M18_Get_Assay_Log_Entry", 8012, {1, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0xFE, 0xCA}, 5000,
                             [&](int c) { return M18_Get_Assay_Log_Entry(c, 1, (int)0xCAFE0001u, 0, &entry, 1); },
                             [&] {
                                 // Index 1 is the second entry, so its number is 2 and channel 10
                                 // holds 10 + 1 = 11.
                                 EXPECT_EQ(entry.number, 2u);
                                 EXPECT_EQ(entry.year, 2026);
                                 EXPECT_EQ(entry.live_time, 0x0F40u);
                                 EXPECT_EQ(entry.counts[10], 11);
                             }});
    run(sim, cases);
}

TEST_P(WrapperTest, SN80ParameterWriteSendsTwoBlocksWithinTheRecord)
{
    InstrumentSim sim(InstrumentFamily::SN80);
    id = open_identified(sim, GetParam(), log, M16_probe, M16_test_probe);
    ASSERT_GT(id, 0);
    M16_params p;
    ASSERT_EQ(M16_Get_Param(id, &p, 1), 0);
    p.pot_hv = 777;
    p.gain_adc = 4321;
    sim.clear_requests();
    ASSERT_EQ(M16_Set_Param(id, &p, 1), 0);
    auto reqs = sim.requests();
    // The write takes two requests: 1021 carries the full 128-byte record, and 1022 carries bytes
    // 64..127 padded with zeros to 128.
    ASSERT_EQ(reqs.size(), 2u);
    const uint8_t *block = reinterpret_cast<const uint8_t *>(&p);
    EXPECT_EQ(reqs[0].command, 1021);
    EXPECT_EQ(reqs[0].payload, Bytes(block, block + 128));
    EXPECT_EQ(reqs[1].command, 1022);
    ASSERT_EQ(reqs[1].payload.size(), 128u);
    Bytes second(block + 64, block + 128);
    second.resize(128, 0);
    EXPECT_EQ(reqs[1].payload, second);
    // After both blocks, the simulator's record equals the one written.
    EXPECT_EQ(sim.params(), Bytes(block, block + 128));

    // A refused first block stops the write.
    sim.clear_requests();
    sim.error_reply_next();
    // The error reply to 1021 makes the call return 1, and 1022 is never sent.
    EXPECT_EQ(M16_Set_Param(id, &p, 1), 1);
    EXPECT_EQ(sim.requests().size(), 1u);
}

TEST_P(WrapperTest, SN80FailingReadsLeaveDefinedOutputs)
{
    InstrumentSim sim(InstrumentFamily::SN80);
    id = open_identified(sim, GetParam(), log, M16_probe, M16_test_probe);
    ASSERT_GT(id, 0);
    float v1 = 5, v3 = 5;
    sim.error_reply_next();
    // A null middle pointer is accepted, and the two given outputs are set to 0 on failure.
    EXPECT_EQ(M16_Get_3_Voltage(id, &v1, nullptr, &v3, 1), 1);
    EXPECT_EQ(v1, 0.0f);
    EXPECT_EQ(v3, 0.0f);
    int count = 9;
    uint32_t word = 9;
    sim.error_reply_next();
    EXPECT_EQ(M18_Get_Assay_Log_Num_Entries(id, &count, &word, 1), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(word, 0u);
    M16_params p;
    std::memset(&p, 0x77, sizeof p);
    sim.error_status_next(4);
    EXPECT_EQ(M16_Get_Param(id, &p, 1), 1);
    // Get_Param clears its output before sending, so the 0x77 fill is gone even though the call
    // failed.
    EXPECT_EQ(p.num_channels, 0); // zeroed before sending
    float t = 42;
    sim.error_status_next(2);
    EXPECT_EQ(M16_Get_Temperature(id, &t, 1), 1);
    // After an error status, Get_Temperature leaves its output as it was, unlike Get_Param.
    EXPECT_EQ(t, 42.0f);
}

TEST_P(WrapperTest, PF60Family)
{
    InstrumentSim sim(InstrumentFamily::PF60);
    id = open_identified(sim, GetParam(), log, M30_probe, M30_test_probe);
    ASSERT_GT(id, 0);
    EXPECT_EQ(log.type, M30_TYPE);
    // The PF60 connection is checked for a retry count of 3.
    EXPECT_EQ(MXX_get_cmd_num_try(id), 3);

    char versions[M30_VERSIONS_SIZE];
    M30_params params;
    M30_params changed;
    char serial[9];
    std::vector<WrapperCase> cases = {
        {"M30_get_versions", 8001, {}, 1000,
         [&](int c) {
             std::memset(versions, 0, sizeof versions);
             return M30_get_versions(c, versions, 1);
         },
         [&] { EXPECT_STREQ(versions, "PF-60 firmware 3.4.1"); }},
        {"M30_set_event_filter", 8016, {4, 0, 0, 0, 0, 0, 0, 0}, 1000,
         [&](int c) {
             // The two-value filter is sent as 8 bytes, {4, 0} giving 4 followed by seven zeros.
             M30_event_filter f{4, 0};
             return M30_set_event_filter(c, &f, 1);
         },
         nullptr},
        {"M30_set_event_filter off", 8016, Bytes(8, 0), 1000,
         [&](int c) {
             M30_event_filter f{0, 0};
             return M30_set_event_filter(c, &f, 1);
         },
         nullptr},
        {"M30_get_params", 8201, {}, 1000, [&](int c) { return M30_get_params(c, &params, 1); },
         [&] {
             // The PF60 record is 1398 bytes, compared whole against the simulator.
             Bytes b(reinterpret_cast<uint8_t *>(&params), reinterpret_cast<uint8_t *>(&params) + 1398);
             EXPECT_EQ(b, sim.params());
             EXPECT_FLOAT_EQ(params.hv_volts, 750.0f);
             EXPECT_FLOAT_EQ(params.fwhm_cs137, 7.5f);
             EXPECT_FLOAT_EQ(params.hv_exponent, 0.1276f);
             EXPECT_FLOAT_EQ(params.hv_fallback, 700.0f);
             // The copy for the write is made inside this check, so it exists only after
             // get_params has run.
             changed = params;
             changed.hv_volts = 810.5f;
         }},
        {"M30_set_params", 8202,
         [&] {
             Bytes b(reinterpret_cast<uint8_t *>(&changed), reinterpret_cast<uint8_t *>(&changed) + 1398);
             return b;
         }(),
         8000, [&](int c) { return M30_set_params(c, &changed, 1); }, nullptr},
        {"M30_set_bg_stab", 8211, {0, 0, 0, 0}, 1000,
         [&](int c) {
             const unsigned char z[4] = {0, 0, 0, 0};
             return M30_set_bg_stab(c, z, 1);
         },
         nullptr},
        {"M17_get_serial", 8007, {}, 100, [&](int c) { return M17_get_serial(c, serial, 1); },
         [&] { EXPECT_STREQ(serial, "C6000123"); }},
    };
    // The set_params request is built from `changed`, which get_params fills:
    // run the reads first, then the write.
    run(sim, {cases[0], cases[1], cases[2], cases[3]});
    WrapperCase set = cases[4];
    // The request in cases[4] was built when the table was created, before `changed` was filled,
    // so it is rebuilt here from the filled struct.
    set.request = Bytes(reinterpret_cast<uint8_t *>(&changed), reinterpret_cast<uint8_t *>(&changed) + 1398);
    run(sim, {set, cases[5], cases[6]});
    // The simulator keeps exactly the bytes that set_params sent.
    EXPECT_EQ(sim.params(), set.request);
}

TEST_P(WrapperTest, OversizedReplyIsAFailureAndNotCopied)
{
    InstrumentSim sim(InstrumentFamily::PF60);
    id = open_identified(sim, GetParam(), log, M30_probe, M30_test_probe);
    ASSERT_GT(id, 0);
    // A 4100-byte reply to 8201 is larger than the 1398-byte record.
    sim.set_reply(8201, Bytes(4100, 0xAB));
    M30_params p;
    std::memset(&p, 0, sizeof p);
    EXPECT_EQ(M30_get_params(id, &p, 1), MXX_RES_REPLY_TOO_LARGE);
    // The first and last bytes of the record are still 0, so none of the oversized reply was
    // copied.
    EXPECT_EQ(reinterpret_cast<uint8_t *>(&p)[0], 0);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(&p)[1397], 0);
}

// Every wrapper test runs once over TCP and once over a pseudo-terminal, named by link_name.
INSTANTIATE_TEST_SUITE_P(Links, WrapperTest, ::testing::Values(Link::TCP, Link::PTY), link_name);
