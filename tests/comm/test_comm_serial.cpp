// The serial transport end to end over pseudo-terminal pairs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "comm/serial.h"
#include "comm_fixture.h"

using commtest::CommTest;
using commtest::Recorder;

namespace {

// Each case holds the connection parameters, then the termios values expected from them: speed
// constant, CSIZE bits, CSTOPB, PARENB, PARODD and CRTSCTS.
struct LineCase {
    // In the cases, parity 0 is none, 1 is odd and 2 is even. stop_bits 2 sets CSTOPB, while 0 and
    // 1 do not, and flow 1 turns on RTS/CTS.
    int baud, data_bits, stop_bits, parity, flow;
    speed_t speed;
    tcflag_t size;
    bool two_stop, parenb, parodd, rtscts;
};

// The fixture is built on CommTest, so each parameter runs with a fresh library and recorder.
class SerialLineTest : public CommTest, public ::testing::WithParamInterface<LineCase> {};

} // namespace

TEST_F(CommTest, SerialPortExchangesBytes)
{
    // Opening the port discards what waited in its queues: the device
    // speaks only after the first request.
    sim::PtyDevice dev(
        sim::Script().expect("abc").send("hello").send_split(sim::bytes("0123456789"), {3, 3}, 10).hold().handler());
    // The expected sequence is connect, data however many pieces arrived, then disconnect.
    int id = connect(dev.conn_string(19200));
    ASSERT_TRUE(rec.wait_event(id, COMM_EVENT_CONNECTED));
    int written = 0;
    // All three bytes are reported written; the device answers only after it reads "abc".
    EXPECT_EQ(comm_write(id, "abc", 3, &written, 1000), 0);
    EXPECT_EQ(written, 3);
    // "hello" and the digits sent in 3-byte pieces are compared as one joined stream.
    EXPECT_TRUE(rec.wait_data(id, "hello0123456789"));
    EXPECT_EQ(comm_disconnect(id), 0);
    EXPECT_EQ(rec.sequence(id), (std::vector<int>{1, 5, 3}));
}

TEST_F(CommTest, SerialRequestAndReplyWithADelayedSplitAnswer)
{
    sim::PtyDevice dev(
        sim::Script().expect("REQ").delay(30).send_split(sim::bytes("RSP!"), {1, 1, 1}, 5).hold().handler());
    std::string got;
    // The hook runs on the reader thread. Once four bytes have arrived, it fills the response
    // registered under 7, which releases comm_wait_response.
    rec.set_hook([&](int id, int ev, const std::string &d) {
        if (ev == COMM_EVENT_DATA) {
            got += d;
            if (got.size() >= 4)
                comm_fill_rsp_buff(id, 7, got.data(), 4);
        }
        return 0;
    });
    int id = connect(dev.conn_string());
    ASSERT_TRUE(rec.wait_event(id, COMM_EVENT_CONNECTED));
    char buf[16] = {0};
    // The buffer is hooked before the request is written, so the reply has a place to land.
    ASSERT_EQ(comm_hook_response(id, 7, buf, sizeof buf, 0, nullptr, 0, 0, nullptr, 0), 0);
    ASSERT_EQ(comm_write(id, "REQ", 3, nullptr, 1000), 0);
    int l0, l1, l2;
    // l0 receives the length that was filled, 4 here.
    EXPECT_EQ(comm_wait_response(id, &l0, &l1, &l2, 10000), 0);
    EXPECT_EQ(std::string(buf, (size_t)l0), "RSP!");
    comm_unhook_response(id);
}

TEST_P(SerialLineTest, LineSettingsReachThePort)
{
    const LineCase &c = GetParam();
    // A script that only holds keeps the port open without sending.
    sim::PtyDevice dev(sim::Script().hold().handler());
    int id = connect(dev.conn_string(c.baud, c.data_bits, c.stop_bits, c.parity, c.flow));
    ASSERT_TRUE(rec.wait_event(id, COMM_EVENT_CONNECTED));
    struct termios t;
    // tcgetattr on the master reads the settings the pair shares, which the transport set through
    // the slave.
    ASSERT_EQ(tcgetattr(dev.master_fd(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    // A pty always reports 8 bits without parity; those two are checked on
    // the settings the transport builds (SerialLineBuild).
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtscts);
    // Raw: no line editing, echo, signals or translation.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(comm_disconnect(id), 0);
}

// Together the cases cover sizes 5 to 8, no, odd and even parity, one and two stop bits, and flow
// control on and off.
INSTANTIATE_TEST_SUITE_P(Lines, SerialLineTest,
                         ::testing::Values(LineCase{19200, 8, 1, 0, 0, B19200, CS8, false, false, false, false},
                                           LineCase{115200, 8, 0, 1, 0, B115200, CS8, false, true, true, false},
                                           LineCase{9600, 7, 2, 2, 1, B9600, CS7, true, true, false, true},
                                           LineCase{2400, 5, 1, 0, 1, B2400, CS5, false, false, false, true},
                                           LineCase{57600, 6, 2, 1, 0, B57600, CS6, true, true, true, false}));

// serial_make_termios is called directly on a zeroed setting with ICANON and ECHO set, which the
// result has to clear. INPCK follows PARENB, and PARODD is checked only when parity is on.
TEST_P(SerialLineTest, LineSettingsAreBuiltFromTheParameters)
{
    const LineCase &c = GetParam();
    struct termios cur;
    memset(&cur, 0, sizeof cur);
    cur.c_lflag = ICANON | ECHO;
    struct termios t;
    ASSERT_EQ(serial_make_termios(&cur, c.baud, c.data_bits, c.stop_bits, c.parity, c.flow, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop);
    EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parenb);
    EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parenb);
    if (c.parenb) {
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.parodd);
    }
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtscts);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
}

// Parity 3 and stop_bits 3 are outside the accepted values, so parity, odd parity, INPCK and two
// stop bits come from the current setting: first all set, then none.
TEST(SerialLineBuild, ParityAndStopBitsOutOfRangeKeepThePortSetting)
{
    struct termios cur, t;
    memset(&cur, 0, sizeof cur);
    cur.c_cflag = CS8 | PARENB | PARODD | CSTOPB;
    cur.c_iflag = INPCK;
    ASSERT_EQ(serial_make_termios(&cur, 19200, 8, 3, 3, 0, &t), 0);
    EXPECT_TRUE(t.c_cflag & PARENB);
    EXPECT_TRUE(t.c_cflag & PARODD);
    EXPECT_TRUE(t.c_iflag & INPCK);
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    cur.c_cflag = CS8;
    cur.c_iflag = 0;
    ASSERT_EQ(serial_make_termios(&cur, 19200, 8, 3, 3, 0, &t), 0);
    EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB));
    // Speeds without a termios rate and impossible byte sizes are refused.
    EXPECT_EQ(serial_make_termios(&cur, 12345, 8, 1, 0, 0, &t), -1);
    EXPECT_EQ(serial_make_termios(&cur, 9600, 9, 1, 0, 0, &t), -1);
    EXPECT_EQ(serial_make_termios(&cur, 9600, 4, 1, 0, 0, &t), -1);
}

// Through a connection string, the same bad settings fail after connect returns an id, and the
// failure arrives as COMM_EVENT_CONN_ERROR.
TEST_F(CommTest, SerialBadLineSettingsFailTheConnect)
{
    sim::PtyDevice dev(sim::Script().hold().handler());
    // conn_string(9600, 9) asks for 9 data bits and keeps the other parameters at their defaults.
    for (auto cs : {dev.conn_string(12345), dev.conn_string(9600, 9)}) {
        int id = connect(cs);
        ASSERT_TRUE(rec.wait_event(id, COMM_EVENT_CONN_ERROR)) << cs;
    }
}

// A second connection to a port that is already open fails. After the first disconnects, a third
// succeeds.
TEST_F(CommTest, SerialPortIsOpenedExclusively)
{
    sim::PtyDevice dev(sim::Script().hold().handler());
    int first = connect(dev.conn_string());
    ASSERT_TRUE(rec.wait_event(first, COMM_EVENT_CONNECTED));
    int second = connect(dev.conn_string());
    ASSERT_TRUE(rec.wait_event(second, COMM_EVENT_CONN_ERROR));
    EXPECT_EQ(comm_disconnect(first), 0);
    int third = connect(dev.conn_string());
    EXPECT_TRUE(rec.wait_event(third, COMM_EVENT_CONNECTED)) << "released at close";
}

TEST_F(CommTest, MissingSerialDeviceReportsEvent2)
{
    int id = connect("USRT/(/dev/zolvex-no-such-port)/9600/8/1/0/0");
    // Both missing paths and non-terminal paths report their failure as an event, not as a
    // comm_connect return.
    ASSERT_TRUE(rec.wait_event(id, COMM_EVENT_CONN_ERROR));
    // Not a terminal: refused as well.
    id = connect("USRT/(/dev/null)/9600/8/1/0/0");
    ASSERT_TRUE(rec.wait_event(id, COMM_EVENT_CONN_ERROR));
}

TEST_F(CommTest, SerialHangUpEndsTheConnection)
{
    sim::PtyDevice dev(sim::Script().hold().handler());
    int id = connect(dev.conn_string());
    ASSERT_TRUE(rec.wait_event(id, COMM_EVENT_CONNECTED));
    // The hang-up comes from the device side, and the state reads 0 afterwards.
    dev.hangup();
    ASSERT_TRUE(rec.wait_event(id, COMM_EVENT_DISCONNECTED));
    EXPECT_EQ(comm_get_state(id), 0);
}

TEST_F(CommTest, SerialIdleTicksAndStopDuringTheWait)
{
    sim::PtyDevice dev(sim::Script().hold().handler());
    // With wait_ms 20, idle events arrive while nothing is received; the test waits for at least
    // two. Here the event is compared unmasked.
    int id = connect(dev.conn_string(), 20);
    ASSERT_TRUE(rec.wait([&](const std::vector<commtest::Event> &es) {
        int n = 0;
        for (auto &e : es)
            n += e.id == id && e.ev == COMM_EVENT_IDLE;
        return n >= 2;
    }));
    // A wait without limit is still ended by the stop.
    sim::PtyDevice dev2(sim::Script().hold().handler());
    // wait_ms 0 means waiting without limit, so no idle events arise, and only comm_disconnect can
    // end the wait.
    int id2 = connect(dev2.conn_string(), 0);
    ASSERT_TRUE(rec.wait_event(id2, COMM_EVENT_CONNECTED));
    EXPECT_EQ(comm_disconnect(id2), 0);
    EXPECT_EQ(rec.count(id2, COMM_EVENT_IDLE), 0);
    EXPECT_EQ(rec.sequence(id2), (std::vector<int>{1, 3}));
}

// Fault: a timed-out serial write reports 0 bytes; comm_write used to call
// it again for ever. A device that never reads fills the pty.
TEST_F(CommTest, SerialWriteWithoutProgressFails)
{
    // The handler never reads, so the pty fills and writes stop making progress.
    sim::PtyDevice dev([](sim::Channel &) {}); // never reads
    int id = connect(dev.conn_string());
    ASSERT_TRUE(rec.wait_event(id, COMM_EVENT_CONNECTED));
    // 4 MiB is far more than a pty holds.
    std::vector<char> big(4 << 20, 'x');
    int written = 0;
    // With a 100 ms timeout, the write returns negative, and written shows that part of the data,
    // but not all of it, got through.
    EXPECT_LT(comm_write(id, big.data(), (int)big.size(), &written, 100), 0);
    EXPECT_GT(written, 0);
    EXPECT_LT(written, (int)big.size());
}

// The transport functions are driven directly through a handle, with no connection table.
TEST(SerialTransport, ReadWithNothingWaitingAndWaitResults)
{
    sim::PtyDevice dev(sim::Script().expect("x").send("yz").hold().handler());
    void *h = nullptr;
    ASSERT_EQ(serial_init(&h), 0);
    serial_set_params(h, 1, dev.slave_path().c_str(), 9600, 8, 1, 0, 0);
    ASSERT_EQ(serial_connect(h), 0);
    unsigned char buf[16];
    int len = sizeof buf;
    // Nothing has been sent yet, so the read succeeds with 0 bytes; a capacity of 0 is an error
    // instead.
    EXPECT_EQ(serial_read(h, buf, &len), 0);
    EXPECT_EQ(len, 0);
    len = 0;
    EXPECT_EQ(serial_read(h, buf, &len), -1) << "capacity 0";

    serial_waitset(h, COMM_WAIT_DATA);
    // A 20 ms wait with no data returns 0; waitget with mask 0xFF then reports the timeout.
    EXPECT_EQ(serial_waitfor(&h, 1, 20), 0);
    EXPECT_EQ(serial_waitget(h, 0xFF, nullptr), COMM_WAIT_TIMEOUT);

    int written = 0;
    // Writing "x" makes the script send "yz", so the next wait ends with data.
    ASSERT_EQ(serial_write(h, "x", 1, &written, 1000), 0);
    EXPECT_EQ(written, 1);
    EXPECT_EQ(serial_waitfor(&h, 1, 10000), 0);
    EXPECT_EQ(serial_waitget(h, COMM_WAIT_DATA, nullptr), COMM_WAIT_DATA);

    serial_waitset(h, COMM_WAIT_DATA | COMM_WAIT_TXEMPTY);
    // After disconnect, the wait ends at once and reports stop, and reads then fail.
    serial_disconnect(h);
    EXPECT_EQ(serial_waitfor(&h, 1, 10000), 0);
    EXPECT_EQ(serial_waitget(h, 0xFF, nullptr), COMM_WAIT_STOP);
    len = sizeof buf;
    EXPECT_EQ(serial_read(h, buf, &len), -1) << "stopped";
    // A null handle array or a count of 0 is refused.
    EXPECT_EQ(serial_waitfor(nullptr, 1, 0), -1);
    EXPECT_EQ(serial_waitfor(&h, 0, 0), -1);
    serial_free(&h);
    // serial_free also sets the caller's handle to null.
    EXPECT_EQ(h, nullptr);
}
