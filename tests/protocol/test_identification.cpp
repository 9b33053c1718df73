// Identification of the families: each test probe on its own, the combined
// test's precedence, the tries that test probes leave on a connection, the
// probes' requests, and the rotating MDD probe end to end.
#include <cstring>
#include <string>

#include "fam_fixture.h"
#include "protocol/m16_comm.h"
#include "protocol/m17_comm.h"
#include "protocol/m30_comm.h"
#include "protocol/mdd_comm.h"

using namespace famtest;

namespace {

// A received frame as the event procedure hands it to the test probes.
struct Frame {
    // The built frame followed by zeroed spare bytes. get() reinterprets the start of the buffer
    // as the frame header.
    std::vector<unsigned char> bytes;
    MXX_frame *get() { return reinterpret_cast<MXX_frame *>(bytes.data()); }
};

// The buffer has room for the 13 framing bytes, the payload and 8 extra zero bytes. n is the
// number of bytes the builder used and must be positive.
Frame make_frame(int command, const std::string &payload)
{
    Frame f;
    f.bytes.assign(13 + payload.size() + 8, 0);
    int n = MXX_build_frame(f.bytes.data(), int(f.bytes.size()), command, 0, 0, payload.data(), int(payload.size()));
    EXPECT_GT(n, 0);
    return f;
}

struct TestCase {
    const char *name;
    MXX_test_fn test;
    int type;
    const char *serial; // a 9007 serial it accepts
};

// M48 is recognised by its full model designation. M50 and M51 both accept the same 'K' serial.
const TestCase kTests[] = {
    {"M17", M17_test_probe, 3, "Z1234567"}, {"M18", M18_test_probe, 4, "2abc"},
    {"M20", M20_test_probe, 5, "5abc"},     {"M21", M21_test_probe, 10, "Aabc"},
    {"M22", M22_test_probe, 6, "6abc"},     {"M24", M24_test_probe, 8, "7abc"},
    {"M26", M26_test_probe, 9, "8abc"},     {"M28", M28_test_probe, 11, "Babc"},
    {"M30", M30_test_probe, 12, "Cabc"},    {"M32", M32_test_probe, 13, "Dabc"},
    {"M34", M34_test_probe, 14, "Eabc"},    {"M36", M36_test_probe, 15, "Fabc"},
    {"M38", M38_test_probe, 16, "Mabc"},    {"M40", M40_test_probe, 17, "Habc"},
    {"M41", M41_test_probe, 18, "Iabc"},    {"M48", M48_test_probe, 72, M48_MODEL_DESIGNATION},
    {"M50", M50_test_probe, 22, "Kabc"},    {"M51", M51_test_probe, 24, "Kabc"},
    {"M52", M52_test_probe, 23, "Labc"},    {"M56", M56_test_probe, 21, "Jabc"},
    {"M58", M58_test_probe, 20, "Gabc"},
};

} // namespace

TEST(TestProbes, EachAcceptsItsSerialAndWritesItsTypeEvenOnMismatch)
{
    for (const auto &c : kTests) {
        SCOPED_TRACE(c.name);
        Frame own = make_frame(9007, c.serial);
        int type = -1;
        // A test probe returns 1 when it claims the frame and writes its family's type.
        EXPECT_EQ(c.test(0, own.get(), &type, 0), 1);
        EXPECT_EQ(type, c.type);
        Frame other = make_frame(9007, "\x01xyz");
        type = -1;
        // Only M17 claims any 9007 serial, including foreign and empty ones. Every other probe
        // returns 0 on them.
        bool any = c.test == M17_test_probe;
        EXPECT_EQ(c.test(0, other.get(), &type, 0), any ? 1 : 0);
        // The type is written even when the probe does not claim the frame.
        EXPECT_EQ(type, c.type);
        Frame wrong_cmd = make_frame(2001, c.serial);
        // The same serial under a different command is never claimed.
        EXPECT_EQ(c.test(0, wrong_cmd.get(), &type, 0), 0);
        Frame empty = make_frame(9007, "");
        EXPECT_EQ(c.test(0, empty.get(), &type, 0), any ? 1 : 0);
    }
    // M15 is identified from a 2109 frame rather than from a serial.
    Frame hv = make_frame(2109, "\x10\x02");
    int type = -1;
    EXPECT_EQ(M15_test_probe(0, hv.get(), &type, 0), 1);
    EXPECT_EQ(type, 1);
    // The model designation needs all eight characters.
    Frame short_serial = make_frame(9007, std::string(M48_MODEL_DESIGNATION).substr(0, 7));
    EXPECT_EQ(M48_test_probe(0, short_serial.get(), &type, 0), 0);
}

TEST(TestProbes, CombinedPrecedence)
{
    struct {
        int command;
        std::string payload;
        int result, type;
    } cases[] = {
        {9007, "2000018", 1, 4}, // M18 before the M17 catch-all
        {9007, "5000020", 1, 5},  {9007, "A000021", 1, 10},
        {9007, "6000022", 1, 6},  {9007, "7000024", 1, 8},
        {9007, "8000026", 1, 9},  {9007, "B000028", 1, 11},
        {9007, "C000030", 1, 12}, {9007, "D000032", 1, 13},
        {9007, "E000034", 1, 14}, {9007, "F000036", 1, 15},
        {9007, "M000038", 1, 16}, {9007, "H000040", 1, 17},
        {9007, "I000041", 1, 18}, {9007, M48_MODEL_DESIGNATION, 1, 72},
        {9007, "K000050", 1, 24}, // M50 and M51 report alike; M51 comes first
        {9007, "L000052", 1, 23}, {9007, "J000056", 1, 21},
        {9007, "G000058", 1, 20}, {9007, "Z0000017", 1, 3},
        {9007, "", 1, 3},         {2001, "SN80", 1, 2},
        {2109, "\x01\x02", 1, 1}, {2002, "x", 0, 0},
        {9008, "2", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.command) + " " + c.payload);
        Frame f = make_frame(c.command, c.payload);
        int type = -1;
        // The combined test must pick the specific family before the M17 catch-all and M51 before
        // M50. Commands 2001 and 2109 give types 2 and 1. Frames that no probe claims return 0 and
        // leave type 0.
        EXPECT_EQ(MDD_test_probe(0, f.get(), &type, 0), c.result);
        EXPECT_EQ(type, c.type);
    }
}

class TriesTest : public FamilyConn {};

TEST_F(TriesTest, TestProbesLeaveTheirTries)
{
    // Opened as M17 only to obtain a connection whose try count can be set and read back.
    ASSERT_TRUE(open("Z0000001", M17_probe, M17_test_probe));
    Frame m26 = make_frame(9007, "8abc");
    Frame other = make_frame(9007, "Qabc");
    int type;
    struct {
        MXX_test_fn test;
        Frame *frame;
        int before, after;
    } cases[] = {
        {M26_test_probe, &other, 1, 1}, // no match: unchanged
        {M26_test_probe, &m26, 1, 6},   // match: 6
        {M21_test_probe, &other, 1, 3}, // every call, match or not
        {M30_test_probe, &other, 2, 3}, {M51_test_probe, &other, 5, 1},
        {M18_test_probe, &other, 4, 4}, {M48_test_probe, &other, 4, 4},
    };
    // Each row sets a try count, runs one test probe, and checks what the probe left. Some probes
    // change the count only on a match, some change it on every call, and M18 and M48 leave it
    // alone.
    for (auto &c : cases) {
        MXX_set_cmd_num_try(id, c.before);
        c.test(id, c.frame->get(), &type, 0);
        EXPECT_EQ(MXX_get_cmd_num_try(id), c.after);
    }
    // The combined test on a 'K' instrument runs M58, M56, M52 (3 tries each)
    // and then M51, which sets 1 and claims it.
    Frame k = make_frame(9007, "K0000050");
    MXX_set_cmd_num_try(id, 9);
    EXPECT_EQ(MDD_test_probe(id, k.get(), &type, 0), 1);
    EXPECT_EQ(type, M51_TYPE);
    EXPECT_EQ(MXX_get_cmd_num_try(id), 1);
}

class ProbeTest : public FamilyConn {};

TEST_F(ProbeTest, RequestsOfEveryProbe)
{
    sim.declare(1109, 2);
    sim.declare(1001, 8);
    ASSERT_TRUE(open("Z0000001", M17_probe, M17_test_probe));
    struct {
        const char *name;
        MXX_probe_fn probe;
        int sends, command, parameter;
    } cases[] = {
        {"M15", M15_probe, 1, 1109, 1000}, {"M18", M18_probe, 1, 8007, 100}, {"M20", M20_probe, 1, 8007, 100},
        {"M21", M21_probe, 1, 8007, 100},  {"M22", M22_probe, 2, 8007, 100}, {"M24", M24_probe, 2, 8007, 100},
        {"M26", M26_probe, 2, 8007, 100},  {"M28", M28_probe, 1, 8007, 100}, {"M32", M32_probe, 1, 8007, 100},
        {"M34", M34_probe, 1, 8007, 100},  {"M36", M36_probe, 1, 8007, 100}, {"M38", M38_probe, 1, 8007, 100},
        {"M40", M40_probe, 1, 8007, 100},  {"M48", M48_probe, 2, 8007, 100}, {"M50", M50_probe, 1, 8007, 1},
        {"M51", M51_probe, 1, 8007, 1},    {"M52", M52_probe, 1, 8007, 100}, {"M56", M56_probe, 1, 8007, 100},
        {"M58", M58_probe, 1, 8007, 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sim.clear_requests();
        // Probes are called with step 0 and return 0. Their requests can arrive later, so the test
        // waits until the expected count has appeared.
        EXPECT_EQ(c.probe(id, 0, nullptr, 0), 0);
        ASSERT_TRUE(sim.wait_requests(size_t(c.sends), 3000));
        auto reqs = sim.requests();
        ASSERT_EQ(reqs.size(), size_t(c.sends));
        for (const auto &r : reqs) {
            EXPECT_EQ(r.command, c.command);
            EXPECT_EQ(r.parameter, c.parameter);
            // No probe request carries a payload.
            EXPECT_TRUE(r.payload.empty());
        }
    }
    // The rotating probe: M50, M17, M15, M16, then two quiet counts.
    const int commands[6] = {8007, 8007, 1109, 1001, 0, 0};
    const int params[6] = {1, 100, 1000, 1000, 0, 0};
    // Twelve steps cover the six-step cycle twice, so step k behaves as step k % 6. For example, k
    // = 8 sends command 1109 with parameter 1000, and k = 10 sends nothing.
    for (int k = 0; k < 12; k++) {
        SCOPED_TRACE(k);
        sim.clear_requests();
        EXPECT_EQ(MDD_probe(id, k, nullptr, 0), 0);
        // A serial request closes each step, so quiet steps are seen as quiet.
        M17_get_serial(id, nullptr, 0);
        // A step that sends a request yields it plus the closing serial request, so 2 frames. A
        // quiet step yields only the serial request, so 1.
        int want = commands[k % 6] ? 2 : 1;
        ASSERT_TRUE(sim.wait_requests(size_t(want), 3000));
        auto reqs = sim.requests();
        ASSERT_EQ(reqs.size(), size_t(want));
        if (want == 2) {
            EXPECT_EQ(reqs[0].command, commands[k % 6]);
            EXPECT_EQ(reqs[0].parameter, params[k % 6]);
        }
    }
}

// A serial for the simulator and the type the rotating probe must end up logging.
struct EndToEnd {
    const char *serial;
    int type;
};

class MddEndToEnd : public FamilyConn, public ::testing::WithParamInterface<EndToEnd> {};

// Opens with the rotating probe and combined test. The first frame on the wire must come from the
// M50 probe's step.
TEST_P(MddEndToEnd, IdentifiesTheFamily)
{
    ASSERT_TRUE(open(GetParam().serial, MDD_probe, MDD_test_probe));
    EXPECT_EQ(log.type, GetParam().type);
    auto first = sim.requests();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0].command, 8007); // the M50 probe first, unit 1
    EXPECT_EQ(first[0].parameter, 1);
}

INSTANTIATE_TEST_SUITE_P(Serials, MddEndToEnd,
                         ::testing::Values(EndToEnd{"2ABCDEFG", 4}, EndToEnd{"8ABCDEFG", 9}, EndToEnd{"K1234567", 24},
                                           EndToEnd{"Z1234567", 3}, EndToEnd{M48_MODEL_DESIGNATION, 72}));

// With a silent simulator, open() must fail, logging one disconnection and no connection.
TEST_F(ProbeTest, MddGivesUpOnASilentInstrument)
{
    sim.silent(true);
    EXPECT_FALSE(open("", MDD_probe, MDD_test_probe));
    EXPECT_EQ(log.connected, 0);
    EXPECT_EQ(log.disconnected, 1);
}
