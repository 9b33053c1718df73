// The generic transport hook (comm_connect_transport), with a transport of
// the test's own whose connect waits for a gate: the connecting state and a
// close during the connect can be watched.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "comm/serial.h"
#include "comm_fixture.h"

using commtest::CommTest;
using commtest::Recorder;

namespace {

// Shared by the test and its transport object: open releases the blocked connect, stop is set by
// disconnect and ends both the connect and the waits, and freed counts how often g_free runs.
struct Gate {
    std::atomic<int> open{0};
    std::atomic<int> stop{0};
    std::atomic<int> freed{0};
};

struct GateObj {
    Gate *gate = nullptr;
    // What the last g_waitfor found, reported by g_waitget under the caller's mask.
    int wait_result = 0;
};

int g_init(void **h)
{
    *h = new GateObj;
    return 0;
}
int g_free(void **h)
{
    GateObj *o = static_cast<GateObj *>(*h);
    if (o && o->gate)
        o->gate->freed++;
    delete o;
    *h = nullptr;
    return 0;
}
// Polls every millisecond until the test opens the gate or a disconnect sets stop; stop makes the
// connect fail with -1.
int g_connect(void *h)
{
    GateObj *o = static_cast<GateObj *>(h);
    while (!o->gate->open && !o->gate->stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return o->gate->stop ? -1 : 0;
}
int g_disconnect(void *h)
{
    static_cast<GateObj *>(h)->gate->stop = 1;
    return 0;
}
// Reads never deliver bytes.
int g_read(void *, unsigned char *, int *len)
{
    *len = 0;
    return 0;
}
// Reports every byte as written without storing any of them.
int g_write(void *, const void *, int count, int *written, int)
{
    *written = count;
    return 0;
}
int g_waitget(void *h, int mask, int *v)
{
    if (v)
        *v = 0;
    return static_cast<GateObj *>(h)->wait_result & mask;
}
int g_waitset(void *, int)
{
    return 0;
}
// Checks only the first handle; sleeps up to timeout_ms in 1 ms steps and stops early once stop is
// set.
int g_waitfor(void **hs, int, int timeout_ms)
{
    GateObj *o = static_cast<GateObj *>(hs[0]);
    for (int i = 0; i < timeout_ms && !o->gate->stop; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    o->wait_result = o->gate->stop ? COMM_WAIT_STOP : COMM_WAIT_TIMEOUT;
    return 0;
}
// params is the Gate given to comm_connect_transport; storing it lets every callback reach the
// test's gate.
int g_params(void *h, int, const void *params)
{
    static_cast<GateObj *>(h)->gate = static_cast<Gate *>(const_cast<void *>(params));
    return 0;
}

// Positional initialisation: the order must follow the field order of comm_transport_t.
const comm_transport_t kGate = {g_init,  g_free,    g_connect, g_disconnect, g_read,
                                g_write, g_waitget, g_waitset, g_waitfor};

} // namespace

TEST_F(CommTest, ConnectingStateRefusesRequestsAndWritesNothing)
{
    Gate gate;
    int id = 0;
    // The gate is still closed, so the connection stays in the connecting state.
    ASSERT_EQ(comm_connect_transport(&id, &kGate, g_params, &gate, Recorder::proc, 16, 10, &rec), 0);
    EXPECT_EQ(comm_get_state(id), COMM_STATE_CONNECTING);
    int written = -1;
    // A write while connecting returns 0 but writes nothing.
    EXPECT_EQ(comm_write(id, "abc", 3, &written, 100), 0);
    EXPECT_EQ(written, 0);
    char buf[4];
    EXPECT_EQ(comm_hook_response(id, 1, buf, 4, 0, nullptr, 0, 0, nullptr, 0), -1);
    int l;
    EXPECT_EQ(comm_wait_response(id, &l, &l, &l, 10), -1);

    gate.open = 1;
    ASSERT_TRUE(rec.wait_event(id, COMM_EVENT_CONNECTED));
    EXPECT_EQ(comm_get_state(id), COMM_STATE_CONNECTED);
    EXPECT_EQ(comm_write(id, "abc", 3, &written, 100), 0);
    EXPECT_EQ(written, 3);
    EXPECT_EQ(comm_disconnect(id), 0);
    // Disconnect frees the transport object exactly once.
    EXPECT_EQ(gate.freed.load(), 1);
    EXPECT_EQ(rec.sequence(id), (std::vector<int>{1, 3}));
}

TEST_F(CommTest, CloseDuringTheConnectEndsWithEvent2)
{
    Gate gate;
    int id = 0;
    ASSERT_EQ(comm_connect_transport(&id, &kGate, g_params, &gate, Recorder::proc, 16, 10, &rec), 0);
    EXPECT_EQ(comm_disconnect(id), 0);
    // Closing during the connect makes g_connect fail, so only the connection-error event is
    // recorded.
    EXPECT_EQ(rec.sequence(id), (std::vector<int>{2}));
    EXPECT_EQ(gate.freed.load(), 1);
}

TEST_F(CommTest, IncompleteTransportIsRefused)
{
    comm_transport_t t = kGate;
    // A transport without a waitfor callback is refused, and so is a null transport.
    t.waitfor = nullptr;
    Gate gate;
    int id = 0;
    EXPECT_EQ(comm_connect_transport(&id, &t, g_params, &gate, Recorder::proc, 16, 10, &rec), -1);
    EXPECT_EQ(comm_connect_transport(&id, nullptr, g_params, &gate, Recorder::proc, 16, 10, &rec), -1);
}

TEST(SerialPorts, ListComesFromTheSystemsTtyClass)
{
    char ports[64][COMM_CONN_STRING_SIZE];
    // The ports come from the running system; on a machine without serial ports the count is 0.
    int n = serial_list_ports(ports, 64);
    EXPECT_GE(n, 0);
    for (int i = 0; i < n; i++)
        EXPECT_EQ(std::string(ports[i]).rfind("/dev/", 0), 0u) << ports[i];
    EXPECT_EQ(serial_list_ports(nullptr, 64), 0);
}
