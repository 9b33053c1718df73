// The legacy protocol's commands end to end against the simulated VK-740 on
// a pseudo-terminal: identification, parameters (bytes on the wire and the
// checksum), measurements and the faults of the line.
#include <gtest/gtest.h>

#include <string.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "comm/comm.h"
#include "protocol/VKL_comm.h"
#include "sim/sim_vk740.h"
#include "vkl_fixture.h"

namespace {

using vkltest::Events;
using vkltest::VklLink;
using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

TEST_F(VklLink, IdentifiesByTestComOnOpening)
{
    // On connecting, Test COM is the only command sent. The line settings are then read back
    // through a second descriptor opened on the pseudo-terminal path.
    ASSERT_TRUE(open_identified());
    EXPECT_EQ(VKL_is_connected(id), 1);
    EXPECT_EQ(VKL_is_disconnected(id), 0);
    EXPECT_EQ(VKL_get_conn_state_id(id), COMM_STATE_CONNECTED);
    ASSERT_NE(VKL_get_conn_data(id), nullptr);
    EXPECT_EQ(sim.commands(), (std::vector<int>{VKL_CMD_TEST_COM}));
    // The line settings of the instrument: 19200 baud, 8 data bits, no parity, one stop bit.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    struct termios t;
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    // Closed at once; only the attributes read before it are checked.
    close(fd);
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B19200);
    EXPECT_EQ(t.c_cflag & CSIZE, (tcflag_t)CS8);
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
}

TEST_F(VklLink, TestComWithWaitReturnsStar)
{
    ASSERT_TRUE(open_identified());
    unsigned char reply[4] = {0};
    // With wait, the reply to Test COM is '*'. A Test COM after identification must not fire the
    // connected callback again.
    EXPECT_EQ(VKL_Test_COM(id, reply, (int)sizeof reply, 1), 0);
    EXPECT_EQ(reply[0], '*');
    EXPECT_EQ(ev.connected, 1) << "identified only once";
}

TEST_F(VklLink, SilentLineEndsConnectionWithoutIdentification)
{
    sim.silent(true);
    // The simulator is silent from the start, so identification never gets an answer.
    path = sim.start();
    ASSERT_EQ(VKL_connect(path.c_str(), &id, 0, Events::on_connected, Events::on_error, Events::on_disconnected,
                          Events::on_spectrum, &ev),
              0);
    // The connection ends through the disconnected callback alone. Its id stays known, so the
    // state queries still answer.
    ASSERT_TRUE(ev.wait([&] { return ev.disconnected > 0; }, 10000));
    EXPECT_EQ(ev.connected, 0);
    EXPECT_EQ(VKL_is_connected(id), 0);
    EXPECT_EQ(VKL_is_disconnected(id), 1);
}

TEST_F(VklLink, MissingPortReportsConnectionError)
{
    // Connecting to a missing port still returns 0; the failure arrives later through the error
    // callback.
    ASSERT_EQ(VKL_connect("/dev/zolvex-no-such-port", &id, 0, Events::on_connected, Events::on_error,
                          Events::on_disconnected, Events::on_spectrum, &ev),
              0);
    ASSERT_TRUE(ev.wait([&] { return ev.errors > 0; }));
    EXPECT_EQ(ev.connected, 0);
}

TEST_F(VklLink, ReadsParameterRecord)
{
    ASSERT_TRUE(open_identified());
    Bytes expected = sim.params();
    unsigned char rec[VKL_PARAM_SIZE] = {0};
    // The record read back must match the simulator's bytes exactly, with the checksum stored low
    // byte first in bytes 302..303.
    ASSERT_EQ(VKL_Get_Param(id, rec, 1), 0);
    EXPECT_EQ(Bytes(rec, rec + VKL_PARAM_SIZE), expected);
    EXPECT_EQ(VKL_param_chsum(rec), (uint16_t)(rec[302] | (rec[303] << 8)));
    EXPECT_EQ(sim.commands().back(), VKL_CMD_GET_PARAM);
}

TEST_F(VklLink, ParameterRecordWithBadChecksumTimesOut)
{
    ASSERT_TRUE(open_identified());
    // One bad checksum makes Get_Param return -1 and leave the buffer untouched. Only the next
    // reply is spoiled.
    sim.bad_param_checksum_next();
    unsigned char rec[VKL_PARAM_SIZE];
    memset(rec, 0xEE, sizeof rec);
    EXPECT_EQ(VKL_Get_Param(id, rec, 1), -1);
    EXPECT_EQ(rec[0], 0xEE) << "nothing copied";
    // The next read is good again.
    EXPECT_EQ(VKL_Get_Param(id, rec, 1), 0);
}

TEST_F(VklLink, WritesParameterRecordAndReportsSuccess)
{
    ASSERT_TRUE(open_identified());
    unsigned char rec[VKL_PARAM_SIZE];
    ASSERT_EQ(VKL_Get_Defaults_ZOL(id, rec), 0);
    rec[VKL_PARAM_GAIN] = 0x2C; // gain 300
    rec[VKL_PARAM_GAIN + 1] = 0x01;
    // Recomputes the checksum after the gain bytes change, so the record still matches it.
    VKL_param_set_chsum(rec);
    size_t before = sim.received().size();
    // A completed write succeeds (the gain that follows it is never acknowledged).
    EXPECT_EQ(VKL_Set_Param(id, rec, 1), 0);
    ASSERT_TRUE(sim.wait_commands(3, milliseconds(3000))); // Test COM, 30, 23
    Bytes wire = sim.received();
    // Keeps only the bytes sent after the identification, so the write is seen by itself.
    Bytes sent(wire.begin() + (long)before, wire.end());
    // Command 30, the 304 record bytes as they are, then the gain: 23, low, high.
    ASSERT_EQ(sent.size(), 1u + VKL_PARAM_SIZE + 3u);
    EXPECT_EQ(sent[0], VKL_CMD_SET_PARAM);
    EXPECT_EQ(Bytes(sent.begin() + 1, sent.begin() + 1 + VKL_PARAM_SIZE), Bytes(rec, rec + VKL_PARAM_SIZE));
    uint16_t x = 0;
    for (int i = 0; i < 151; i++)
        x ^= (uint16_t)(sent[1 + 2 * i] | (sent[2 + 2 * i] << 8));
    EXPECT_EQ(x, (uint16_t)(sent[1 + 302] | (sent[1 + 303] << 8)));
    EXPECT_EQ(Bytes(sent.end() - 3, sent.end()), (Bytes{VKL_CMD_SET_GAIN, 0x2C, 0x01}));
    EXPECT_EQ(sim.params(), Bytes(rec, rec + VKL_PARAM_SIZE));
    // The trailing gain command sets the simulator's gain to 300.
    EXPECT_EQ(sim.gains().back(), 300);
}

// The status byte the simulator answers a write with, whether to spoil the checksum, and what
// Set_Param must return.
struct WriteOutcome {
    const char *name;
    bool spoil_checksum;
    char status;
    int result;
};

class VklWriteOutcome : public VklLink, public ::testing::WithParamInterface<WriteOutcome> {};

TEST_P(VklWriteOutcome, StatusByteDecides)
{
    ASSERT_TRUE(open_identified());
    const WriteOutcome &o = GetParam();
    sim.write_status(o.status);
    unsigned char rec[VKL_PARAM_SIZE];
    VKL_Get_Defaults_ZOL(id, rec);
    // Flipping the low bit of the checksum's first byte makes it disagree with the record.
    if (o.spoil_checksum)
        rec[VKL_PARAM_CHSUM] ^= 1;
    EXPECT_EQ(VKL_Set_Param(id, rec, 1), o.result);
}

// Status '0' gives 0, a spoiled checksum gives -1, status '2' gives -2, and status '7' gives 0.
INSTANTIATE_TEST_SUITE_P(Outcomes, VklWriteOutcome,
                         ::testing::Values(WriteOutcome{"Saved", false, '0', 0},
                                           WriteOutcome{"ChecksumError", true, '0', -1},
                                           WriteOutcome{"ShortData", false, '2', -2},
                                           WriteOutcome{"OtherStatus", false, '7', 0}),
                         [](const ::testing::TestParamInfo<WriteOutcome> &i) { return std::string(i.param.name); });

TEST_F(VklLink, SetParamOnSilentInstrumentFails)
{
    ASSERT_TRUE(open_identified());
    sim.silent(true);
    unsigned char rec[VKL_PARAM_SIZE];
    VKL_Get_Defaults_ZOL(id, rec);
    // A write that gets no answer returns -1.
    EXPECT_EQ(VKL_Set_Param(id, rec, 1), -1);
}

TEST_F(VklLink, MeasurementOfNFramesStopsAtPreset)
{
    ASSERT_TRUE(open_identified());
    const int n = 6;
    // Frames come every 20 ms and each is sent in three pieces, so every spectrum must be
    // reassembled. The measurement is asked to stop after n frames.
    sim.set_pace(milliseconds(20));
    sim.split_frames(3);
    ASSERT_EQ(VKL_Start_Meas(id, n, 1), 0);
    ASSERT_TRUE(ev.wait([&] { return ev.spectra.size() >= (size_t)n; }, 10000));
    ASSERT_TRUE(sim.wait_idle(milliseconds(5000))) << "the host stopped the instrument";
    // ev.spectra is filled by the spectrum callback; holding ev.mu stops it from changing while it
    // is read.
    std::lock_guard<std::mutex> lk(ev.mu);
    for (int k = 0; k < n; k++) {
        EXPECT_EQ(ev.spectra[(size_t)k].counter, k);
        // Counters run 0..n-1, and only the last spectrum has state 1.
        EXPECT_EQ(ev.spectra[(size_t)k].state, k == n - 1 ? 1 : 0);
        EXPECT_EQ(ev.spectra[(size_t)k].channels, 512);
        EXPECT_EQ(ev.spectra[(size_t)k].live_time, 1000);
        EXPECT_EQ(ev.spectra[(size_t)k].real_time, 1020);
        // Channel 200 holds 40000 per frame: read unsigned, never negative.
        EXPECT_EQ(ev.spectra[(size_t)k].counts[200], 40000);
        EXPECT_EQ(ev.spectra[(size_t)k].counts[0], 0);
    }
}

TEST_F(VklLink, StartAnswersStartStatusAndStopWithMenu)
{
    ASSERT_TRUE(open_identified());
    // At a 200 ms pace the measurement is still running when the start status is asked for.
    sim.set_pace(milliseconds(200));
    ASSERT_EQ(VKL_Start_Meas(id, 1000, 1), 0);
    unsigned char reply[16];
    int len = (int)sizeof reply;
    ASSERT_EQ(VKL_Get_Start_STATUS(id, reply, &len, 1), 0);
    // The start status reply is 7 bytes: six text bytes, then 1.
    ASSERT_EQ(len, 7);
    EXPECT_EQ(std::string((char *)reply, 6), "ZZZZJS");
    EXPECT_EQ(reply[6], 1);
    EXPECT_EQ(VKL_Stop_Meas(id, 1), 0);
    EXPECT_FALSE(sim.measuring());
    std::vector<int> cmds = sim.commands();
    ASSERT_GE(cmds.size(), 3u);
    // Stopping sends STOP and then MENU as the last two commands.
    EXPECT_EQ(std::vector<int>(cmds.end() - 2, cmds.end()), (std::vector<int>{VKL_CMD_STOP, VKL_CMD_MENU}));
}

TEST_F(VklLink, FaultyFramesAreSkippedAndLaterOnesCount)
{
    ASSERT_TRUE(open_identified());
    sim.set_pace(milliseconds(10));
    // Six frames are sent in all, two with bad checksums. Only the four good ones may become
    // spectra.
    sim.set_frame_limit(6);
    sim.bad_checksum_next(2);
    sim.overlong_next();
    sim.garbage_next({0x01, 'Z', 0x02});
    ASSERT_EQ(VKL_Start_Meas(id, 100, 1), 0);
    ASSERT_TRUE(sim.wait_idle(milliseconds(5000)));
    EXPECT_EQ(sim.bad_frames_sent(), 2);
    EXPECT_EQ(sim.frames_sent(), 4);
    ASSERT_TRUE(ev.wait([&] { return ev.spectra.size() >= 4; }));
    // Give stray frames (there must be none) a chance to show up.
    EXPECT_EQ(VKL_Menu(id, 1), 0);
    EXPECT_EQ(ev.spectrum_count(), 4u);
}

TEST_F(VklLink, SilenceMidMeasurementLeavesReceivedSpectra)
{
    ASSERT_TRUE(open_identified());
    sim.set_pace(milliseconds(20));
    ASSERT_EQ(VKL_Start_Meas(id, 1000, 1), 0);
    ASSERT_TRUE(sim.wait_frames(3, milliseconds(5000)));
    sim.silent(true);
    int sent = sim.frames_sent();
    // The spectra already sent must all arrive, even though the line goes silent afterwards.
    ASSERT_TRUE(ev.wait([&] { return (int)ev.spectra.size() >= sent; }));
    EXPECT_EQ(VKL_Stop_Meas(id, 1), -1) << "no menu answer from a silent line";
    EXPECT_EQ((int)ev.spectrum_count(), sent);
    EXPECT_EQ(VKL_is_connected(id), 1) << "an identified instrument stays connected through idle ticks";
}

TEST_F(VklLink, StartWithoutProtocolRecordFails)
{
    // An unknown id has no protocol record: Start_Meas returns VKL_RES_NO_CONN and Menu returns
    // -1.
    EXPECT_EQ(VKL_Start_Meas(12345, 3, 1), VKL_RES_NO_CONN);
    EXPECT_EQ(VKL_Menu(12345, 1), -1);
}

} // namespace

namespace {

TEST_F(VklLink, GainWithWaitEndsWithTheWaitsTimeOut)
{
    ASSERT_TRUE(open_identified());
    size_t before = sim.received().size();
    // The instrument never acknowledges a gain.
    EXPECT_EQ(VKL_Set_Gain(id, 0x1FE, 1), COMM_RSP_TIMEOUT);
    EXPECT_EQ(VKL_Set_Gain(id, 300, 0), 0);
    ASSERT_TRUE(sim.wait_commands(3, std::chrono::milliseconds(3000)));
    Bytes wire = sim.received();
    EXPECT_EQ(Bytes(wire.begin() + (long)before, wire.end()), (Bytes{23, 0xFE, 0x01, 23, 0x2C, 0x01}));
    EXPECT_EQ(sim.gains(), (std::vector<int>{510, 300}));
}

TEST_F(VklLink, IdentifiesWithHardwareFlowControl)
{
    path = sim.start();
    // Flow-control flag 1 must turn on RTS/CTS on the line.
    ASSERT_EQ(VKL_connect(path.c_str(), &id, 1, Events::on_connected, Events::on_error, Events::on_disconnected,
                          Events::on_spectrum, &ev),
              0);
    // Waits for any outcome, so a failed connect ends the wait early instead of running to its
    // time-out.
    ASSERT_TRUE(ev.wait([&] { return ev.connected > 0 || ev.disconnected > 0 || ev.errors > 0; }));
    EXPECT_EQ(ev.connected, 1);
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    struct termios t;
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    close(fd);
    EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
}

} // namespace

namespace {

TEST_F(VklLink, EndedConnectionKeepsItsRecordUntilTheNextConnect)
{
    ASSERT_TRUE(open_identified());
    int first = id;
    // After disconnect, the record stays: its state reads disconnected and its data pointer is
    // kept, but Start_Meas has no line and returns -1.
    ASSERT_EQ(VKL_disconnect(first), 0);
    ASSERT_TRUE(ev.wait([&] { return ev.disconnected > 0; }));
    EXPECT_EQ(VKL_is_disconnected(first), 1);
    EXPECT_EQ(VKL_is_connected(first), 0);
    EXPECT_NE(VKL_get_conn_data(first), nullptr);
    EXPECT_EQ(VKL_Start_Meas(first, 5, 1), -1) << "no line to send on";
    ASSERT_EQ(VKL_connect(path.c_str(), &id, 0, Events::on_connected, Events::on_error, Events::on_disconnected,
                          Events::on_spectrum, &ev),
              0);
    // The next connect gets a new id and drops the record of the ended one.
    ASSERT_TRUE(ev.wait([&] { return ev.connected > 1; }));
    EXPECT_NE(id, first);
    EXPECT_EQ(VKL_get_conn_data(first), nullptr);
    EXPECT_NE(VKL_get_conn_data(id), nullptr);
}

} // namespace
