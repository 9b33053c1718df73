// Sending, retrying and matching replies; identification; asynchronous
// messages; line faults. End to end against the simulated instruments.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "protocol/m16_comm.h"
#include "protocol/m17_comm.h"
#include "protocol/m30_comm.h"
#include "proto_fixture.h"

using namespace prototest;
using zolsim::InstrumentFamily;
using zolsim::InstrumentSim;
using Bytes = std::vector<uint8_t>;

namespace {

// Runs once per link kind. Each test starts a fresh library instance and shuts it down afterwards.
// TearDown disconnects only while id is nonzero, so tests that saw the connection end set id to 0
// themselves.
class SendCmd : public ::testing::TestWithParam<Link> {
protected:
    void SetUp() override { ASSERT_EQ(MXX_init(nullptr, nullptr, nullptr), 0); }
    void TearDown() override
    {
        if (id)
            MXX_disconnect(id);
        MXX_shut();
    }
    // Identifies a connection to the SN80 simulator and then forgets the identification traffic,
    // so the requests_of counts in a test cover only that test's own commands.
    void open_sn80()
    {
        // open_identified settles the link; the requests recorded so far are
        // the identification's.
        id = open_identified(sim, GetParam(), log, M16_probe, M16_test_probe);
        ASSERT_GT(id, 0);
        sim.clear_requests();
    }
    // A raw temperature request with a short time-out, so fault cases stay quick.
    int temperature(int timeout_ms, uint16_t *raw = nullptr)
    {
        unsigned char rsp[2] = {0, 0};
        // Sends command 1017 with no payload and a 2-byte reply buffer. rsp starts zeroed, so a
        // failed request yields raw 0 rather than stale stack bytes.
        int r = MXX_send_cmd(id, 1017, 0, nullptr, 0, rsp, 2, nullptr, nullptr, nullptr, timeout_ms, 1);
        // MXX_get_u16 reads the bytes low byte first: {0x2C, 0x01} gives 300, as LateReply relies
        // on.
        if (raw)
            *raw = MXX_get_u16(rsp);
        return r;
    }

    // Each test gets its own simulator, callback log and connection id.
    InstrumentSim sim{InstrumentFamily::SN80};
    CallbackLog log;
    int id = 0;
};

// These counters are atomic so that handler calls and the test's reads may happen on different
// threads.
std::atomic<int> g_async_calls{0};
std::atomic<int> g_catch_all_calls{0};
std::atomic<int> g_last_async_command{0};

void async_handler(int, MXX_conn *, MXX_frame *f, void *)
{
    g_last_async_command = f->command;
    g_async_calls++;
}
// Does nothing; it only fills handler slots in HandlerTableFillsUp and the lifetime race.
void async_handler2(int, MXX_conn *, MXX_frame *, void *) {}
void catch_all_handler(int, MXX_conn *, MXX_frame *, void *)
{
    g_catch_all_calls++;
}

} // namespace

TEST_P(SendCmd, IdentifiesSN80ByItsVersionRequest)
{
    // Identification sends command 1001 as a bare 13-byte frame (no payload) with parameter 1000,
    // and the SN80 probe reports type 2.
    id = open_identified(sim, GetParam(), log, M16_probe, M16_test_probe);
    ASSERT_GT(id, 0);
    EXPECT_EQ(log.type, 2);
    EXPECT_EQ(MXX_wait_connected(id, 1000), 0);
    EXPECT_GE(MXX_get_conn_state_id(id), 2);
    auto first = sim.requests().at(0);
    EXPECT_EQ(first.command, 1001);
    EXPECT_EQ(first.raw.size(), 13u);
    EXPECT_EQ(first.parameter, 1000);
}

TEST_P(SendCmd, IdentifiesBySerialNumberRequest)
{
    // The M17 probe identifies with command 8007 and parameter 100, and it reports type 3.
    id = open_identified(sim, GetParam(), log, M17_probe, M17_test_probe);
    ASSERT_GT(id, 0);
    EXPECT_EQ(log.type, 3);
    EXPECT_EQ(sim.requests().at(0).command, 8007);
    EXPECT_EQ(sim.requests().at(0).parameter, 100);
}

TEST_P(SendCmd, PF60NotIdentifiedWhenSerialIsOfAnotherFamily)
{
    InstrumentSim other(InstrumentFamily::PF60);
    // A serial that starts with 'B' is refused by the M30 test probe (see FamilyTestProbes).
    // Probing therefore repeats 8007 until it gives up, and the connected callback never fires.
    other.set_serial("B7000001");
    std::string cs = start_link(other, GetParam());
    ASSERT_EQ(MXX_connect(cs.c_str(), &id, CallbackLog::on_connected, CallbackLog::on_error,
                          CallbackLog::on_disconnected, M30_probe, M30_test_probe, &log),
              0);
    // Probing gives up after the seventh idle tick (about 1.4 s).
    ASSERT_TRUE(log.wait([&] { return log.disconnected > 0; }, 10000));
    EXPECT_EQ(log.connected, 0);
    auto reqs = other.requests();
    EXPECT_GE(reqs.size(), 6u);
    for (auto &r : reqs)
        EXPECT_EQ(r.command, 8007);
    // The connection has already ended, so TearDown must not disconnect it.
    id = 0;
}

TEST_P(SendCmd, RetriesWhileBusyUpToTheNumberOfTries)
{
    open_sn80();
    // With three tries and two busy answers, the third try succeeds, and all three requests reach
    // the instrument.
    ASSERT_EQ(MXX_set_cmd_num_try(id, 3), 0);
    sim.busy_next(2);
    uint16_t raw = 0;
    EXPECT_EQ(temperature(1000, &raw), 0);
    EXPECT_EQ(raw, 235);
    EXPECT_EQ(sim.requests_of(1017).size(), 3u);

    // Busy on the last try is a failure.
    sim.clear_requests();
    sim.busy_next(3);
    EXPECT_EQ(temperature(1000), MXX_RES_BUSY);
    // Exactly three requests are sent; no fourth try follows the last busy answer.
    EXPECT_EQ(sim.requests_of(1017).size(), 3u);

    // With one try the first busy answer ends it.
    MXX_set_cmd_num_try(id, 1);
    sim.clear_requests();
    sim.busy_next(1);
    EXPECT_EQ(temperature(1000), MXX_RES_BUSY);
    EXPECT_EQ(sim.requests_of(1017).size(), 1u);
    // The instrument is free again.
    EXPECT_EQ(temperature(1000), 0);
}

TEST_P(SendCmd, ErrorReplyAndErrorStatusGiveOneWithoutRetry)
{
    open_sn80();
    MXX_set_cmd_num_try(id, 3);
    // An error reply ends the request at once, even though three tries are allowed.
    sim.error_reply_next();
    EXPECT_EQ(temperature(1000), MXX_RES_INSTRUMENT_ERROR);
    EXPECT_EQ(sim.requests_of(1017).size(), 1u);

    sim.clear_requests();
    // Status 5 in the reply comes back through status, and param returns the reply's parameter
    // 1000, again after a single request.
    sim.error_status_next(5);
    int status = -1, param = -1;
    unsigned char rsp[2];
    EXPECT_EQ(MXX_send_cmd(id, 1017, 0, nullptr, 0, rsp, 2, nullptr, &param, &status, 1000, 1),
              MXX_RES_INSTRUMENT_ERROR);
    EXPECT_EQ(status, 5);
    EXPECT_EQ(param, 1000);
    EXPECT_EQ(sim.requests_of(1017).size(), 1u);
}

TEST_P(SendCmd, SilenceAndCorruptRepliesTimeOut)
{
    open_sn80();
    // A silent line, a corrupt header and a corrupt payload each end in a 100 ms time-out.
    sim.silent(true);
    EXPECT_EQ(temperature(100), MXX_RES_TIMEOUT);
    sim.silent(false);
    sim.corrupt_header_next();
    EXPECT_EQ(temperature(100), MXX_RES_TIMEOUT);
    sim.corrupt_payload_next();
    EXPECT_EQ(temperature(100), MXX_RES_TIMEOUT);
    // No further tries on a time-out, and the line is usable afterwards.
    EXPECT_EQ(sim.requests_of(1017).size(), 3u);
    EXPECT_EQ(temperature(1000), 0);
}

TEST_P(SendCmd, GarbageAndSplitFramesAreAssembled)
{
    open_sn80();
    uint16_t raw = 0;
    // Junk bytes ahead of the reply must be skipped before the frame is found.
    sim.garbage_before_next({0x00, 'Z', 'E', 0xFF, 'Z'});
    EXPECT_EQ(temperature(1000, &raw), 0);
    EXPECT_EQ(raw, 235);
    // The parameter reply arrives split at 6 bytes and must be reassembled before it is decoded.
    sim.split_next_reply(6);
    M16_params p;
    EXPECT_EQ(M16_Get_Param(id, &p, 1), 0);
    EXPECT_EQ(p.num_channels, 1024);
}

TEST_P(SendCmd, LateReplyDoesNotSatisfyTheNextRequest)
{
    open_sn80();
    // The temperature reply comes after the requester gave up...
    sim.delay_next_reply(250);
    EXPECT_EQ(temperature(60), MXX_RES_TIMEOUT);
    // ...and lands while the next request (high voltage) still waits for its own.
    sim.delay_next_reply(400);
    uint16_t code = 0;
    float volts = 0;
    // The delayed 1017 frame arrives while this request waits. The request must take only its own
    // reply, whose code is 700.
    ASSERT_EQ(M16_Get_High_Voltage(id, &code, &volts, 1), 0);
    EXPECT_EQ(code, 700);
    // A new temperature request gets the fresh value, not the stale frame.
    sim.set_reply(1010, {0, 0});
    sim.set_reply(1017, {0x2C, 0x01});
    uint16_t raw = 0;
    EXPECT_EQ(temperature(1000, &raw), 0);
    EXPECT_EQ(raw, 300);
}

TEST_P(SendCmd, RequestWithoutWaitReturnsAfterWriting)
{
    open_sn80();
    // With wait 0 the call returns once the command is written, so the test waits on the simulator
    // to see command 1026 arrive.
    EXPECT_EQ(M16_Stop_Meas(id, 0), 0);
    ASSERT_TRUE(sim.wait_requests(1, std::chrono::milliseconds(2000)));
    EXPECT_EQ(sim.requests().at(0).command, 1026);
}

TEST_P(SendCmd, RequestsFromSeveralThreadsAreServedOneAtATime)
{
    open_sn80();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Four threads make 20 requests each: two ask for the high voltage and two for the LUT
    // checksum. A reply matched to the wrong requester would show up as a failure or a wrong code.
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; i++) {
                uint16_t code = 0;
                if (t % 2) {
                    if (M16_Get_High_Voltage(id, &code, nullptr, 1) != 0 || code != 700)
                        failures++;
                } else if (M16_get_LUT_chsum(id, &code, 1) != 0 || code != 0xBEEF) {
                    failures++;
                }
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_P(SendCmd, AsynchronousMessagesReachTheirHandlers)
{
    open_sn80();
    g_async_calls = 0;
    g_catch_all_calls = 0;
    ASSERT_EQ(MXX_hook_async_event(id, 2020, async_handler), 0);
    ASSERT_EQ(MXX_hook_async_event(id, 2020, async_handler), 0); // same pair: one entry
    // Command -1 registers the catch-all handler.
    ASSERT_EQ(MXX_hook_async_event(id, -1, catch_all_handler), 0);
    // Injects two unsolicited frames: a 30-byte 2020 message, which has its own handler, and an
    // unknown 4444 message, which has none.
    sim.inject(zolsim::sim_build_frame(2020, 0, 0, Bytes(30, 1)));
    sim.inject(zolsim::sim_build_frame(4444, 0, 0, {}));
    uint16_t code;
    // A request after the injections: its reply comes after both frames.
    ASSERT_EQ(M16_Get_High_Voltage(id, &code, nullptr, 1), 0);
    EXPECT_EQ(g_async_calls.load(), 1);
    EXPECT_EQ(g_last_async_command.load(), 2020);
    // The catch-all sees every frame without a handler of its own: the
    // unknown message and the reply.
    EXPECT_EQ(g_catch_all_calls.load(), 2);
}

TEST_P(SendCmd, HandlerTableFillsUp)
{
    open_sn80();
    ASSERT_EQ(MXX_hook_async_event(id, -1, catch_all_handler), 0);
    int registered = 0;
    // The catch-all already holds one slot, so 255 registrations succeed before the first refusal.
    for (int c = 0; c < 300; c++) {
        if (MXX_hook_async_event(id, 5000 + c, async_handler2) != 0)
            break;
        registered++;
    }
    EXPECT_EQ(registered, 254);
    // Unknown connections are ignored without error.
    EXPECT_EQ(MXX_hook_async_event(999999, 1, async_handler2), 0);
}

TEST_P(SendCmd, DroppedConnectionEndsWithDisconnectedCallback)
{
    // The drop is simulated only on links that can drop.
    if (GetParam() == Link::PTY)
        GTEST_SKIP() << "a pseudo-terminal line does not drop";
    open_sn80();
    sim.drop_connection();
    ASSERT_TRUE(log.wait([&] { return log.disconnected > 0; }));
    // The protocol object is gone; asking about it must not touch it.
    EXPECT_EQ(MXX_get_cmd_num_try(id), 1);
    // A request on the ended connection fails.
    EXPECT_NE(temperature(100), 0);
    id = 0;
}

INSTANTIATE_TEST_SUITE_P(Links, SendCmd, ::testing::Values(Link::TCP, Link::PTY), link_name);

// With no connection, a request on an unknown id fails, and a negative payload length is rejected
// as bad arguments.
TEST(SendCmdOffline, UnknownConnectionGetsNoReply)
{
    ASSERT_EQ(MXX_init(nullptr, nullptr, nullptr), 0);
    unsigned char rsp[2];
    EXPECT_NE(MXX_send_cmd(12345, 1017, 0, nullptr, 0, rsp, 2, nullptr, nullptr, nullptr, 50, 1), 0);
    EXPECT_EQ(MXX_send_cmd(0, 1017, 0, nullptr, -1, nullptr, 0, nullptr, nullptr, nullptr, 50, 1), MXX_RES_BAD_ARGS);
    MXX_shut();
}

// The reader thread frees the protocol object when the connection ends; the
// GUI thread asking about the connection meanwhile must never touch it.
TEST(ProtocolObjectLifetime, QueriesRaceWithConnectionEnd)
{
    ASSERT_EQ(MXX_init(nullptr, nullptr, nullptr), 0);
    // Ten rounds of connecting, dropping and querying give the asker thread several chances to hit
    // the moment the object is freed.
    for (int round = 0; round < 10; round++) {
        InstrumentSim sim(InstrumentFamily::SN80);
        CallbackLog log;
        int id = open_identified(sim, Link::TCP, log, M16_probe, M16_test_probe);
        ASSERT_GT(id, 0);
        std::atomic<bool> stop{false};
        std::thread asker([&] {
            while (!stop) {
                MXX_get_cmd_num_try(id);
                MXX_set_cmd_num_try(id, 2);
                MXX_hook_async_event(id, 2020, async_handler2);
            }
        });
        sim.drop_connection();
        ASSERT_TRUE(log.wait([&] { return log.disconnected > 0; }));
        stop = true;
        asker.join();
        MXX_disconnect(id);
    }
    MXX_shut();
}

TEST_P(SendCmd, MessageRecordAndMvdProbeOnTheWire)
{
    open_sn80();
    // The message record holds the length 5 in its first four bytes, low byte first, then the
    // text, then 0xEE fill. Only L + 4 = 9 bytes may go on the wire.
    unsigned char rec[12] = {5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(MCH_send_msg(id, rec), 0);
    // The MVD probe is sent with an empty payload.
    EXPECT_EQ(MVD_probe(id), 0);
    ASSERT_TRUE(sim.wait_requests(2, std::chrono::milliseconds(2000)));
    auto reqs = sim.requests();
    EXPECT_EQ(reqs[0].command, MCH_CMD_MESSAGE);
    EXPECT_EQ(reqs[0].parameter, 1000);
    EXPECT_EQ(reqs[0].payload, Bytes(rec, rec + 9)); // L + 4 bytes
    EXPECT_EQ(reqs[1].command, MVD_CMD_PROBE);
    EXPECT_TRUE(reqs[1].payload.empty());
}

TEST(MvdTestProbe, AcceptsOnlyItsAnswer)
{
    struct Case {
        uint16_t command;
        Bytes payload;
        bool accepted;
    } cases[] = {{MVD_CMD_PROBE_ANSWER, {1, 0, 0, 0}, true},
                 {MVD_CMD_PROBE_ANSWER, {2, 0, 0, 0}, false},
                 {MVD_CMD_PROBE_ANSWER, {1, 0, 0, 0, 0}, false},
                 {2001, {1, 0, 0, 0}, false}};
    // Only MVD_CMD_PROBE_ANSWER with exactly the payload {1, 0, 0, 0} is accepted; a different
    // first byte, an extra byte or another command is refused. Every case must set type to 255.
    for (const auto &c : cases) {
        Bytes f = zolsim::sim_build_frame(c.command, 0, 0, c.payload);
        int type = 0;
        EXPECT_EQ(MVD_test_probe(1, reinterpret_cast<MXX_frame *>(f.data()), &type) != 0, c.accepted);
        EXPECT_EQ(type, 255);
    }
}

TEST(FamilyTestProbes, TypeIsWrittenEvenWithoutAMatch)
{
    Bytes serial_b = zolsim::sim_build_frame(9007, 0, 0, {'B', '1', '2', '3', '4', '5', '6', '7'});
    Bytes serial_c = zolsim::sim_build_frame(9007, 0, 0, {'C', '1', '2', '3', '4', '5', '6', '7'});
    Bytes version = zolsim::sim_build_frame(2001, 0, 0, {'S', 'N'});
    auto fr = [](Bytes &b) { return reinterpret_cast<MXX_frame *>(b.data()); };
    // Each family's probe writes its type (M30 12, M17 3, M16 2) whether or not it accepts the
    // frame. M30 takes a serial starting with 'C' and M17 one starting with 'B'. M16 refuses the
    // 9007 serial answer but takes the 2001 version answer; type is reset before M17 so its write
    // is seen.
    int type = 0;
    EXPECT_FALSE(M30_test_probe(0, fr(serial_b), &type, 0));
    EXPECT_EQ(type, 12);
    EXPECT_TRUE(M30_test_probe(0, fr(serial_c), &type, 0));
    type = 0;
    EXPECT_TRUE(M17_test_probe(0, fr(serial_b), &type, 0));
    EXPECT_EQ(type, 3);
    EXPECT_FALSE(M16_test_probe(0, fr(serial_c), &type, 0));
    EXPECT_EQ(type, 2);
    EXPECT_TRUE(M16_test_probe(0, fr(version), &type, 0));
}
