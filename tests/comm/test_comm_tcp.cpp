// The connection table end to end over TCP loopback against simulated peers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <future>
#include <netinet/in.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "comm_fixture.h"

using commtest::CommTest;
using commtest::Recorder;

namespace {

// Keys under which file_replies files each 4-byte frame; comm_hook_response binds each key to one
// of the requester's three buffers, and comm_fill_rsp_buff refuses a key that no hooked buffer
// takes.
const int kKeyReply = 2001, kKeyError = 12290, kKeyBusy = 12289;

// Files every 4 bytes that arrive as one reply under the key in its first
// byte ('R' reply, 'E' error, 'B' busy).
int file_replies(int id, int ev, const std::string &d, std::string &pending)
{
    // Only data events carry bytes; other events leave pending untouched and return 0, since a
    // non-zero result ends the connection (see NonZeroProcedureResultEndsTheConnection).
    if (ev != COMM_EVENT_DATA)
        return 0;
    // TCP may split a reply across reads, e.g. "R", "ab", "c" under send_split; pending collects
    // the pieces until a whole 4-byte frame is there, and any tail stays for the next read.
    pending += d;
    while (pending.size() >= 4) {
        std::string msg = pending.substr(0, 4);
        pending.erase(0, 4);
        // Any first byte other than 'R' or 'E' is filed as busy.
        int key = msg[0] == 'R' ? kKeyReply : msg[0] == 'E' ? kKeyError : kKeyBusy;
        // The result is ignored, so a frame that no hooked buffer takes is dropped, not kept for
        // later.
        comm_fill_rsp_buff(id, key, msg.data(), (int)msg.size());
    }
    return 0;
}

// A port on 127.0.0.1 where nothing listens (the socket stays bound).
struct RefusingPort {
    RefusingPort()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in sa;
        memset(&sa, 0, sizeof sa);
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, (struct sockaddr *)&sa, sizeof sa);
        socklen_t len = sizeof sa;
        // getsockname reads back the port the kernel chose.
        getsockname(fd, (struct sockaddr *)&sa, &len);
        port = ntohs(sa.sin_port);
    }
    ~RefusingPort() { close(fd); }
    // The fields after NETW are host, port and connect time-out, as the parser tests below show.
    std::string conn_string() const { return "NETW/127.0.0.1/" + std::to_string(port) + "/1000"; }
    int fd, port;
};

// Raises the soft open-file limit to at most 4096, capped by the hard limit, so that the file
// limit does not stop The257thConnectionIsRefused before the table fills; a failed call is
// ignored.
void raise_fd_limit()
{
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < 4096 && rl.rlim_max > rl.rlim_cur) {
        // E.g. soft 1024 and hard 524288 give 4096; soft 1024 and hard 2048 give 2048.
        rl.rlim_cur = rl.rlim_max < 4096 ? rl.rlim_max : 4096;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
}

} // namespace

TEST_F(CommTest, ConnectsWritesReceivesAndDisconnects)
{
    sim::TcpServer srv(sim::echo());
    int id = connect(srv.conn_string());
    ASSERT_GT(id, 0);
    ASSERT_TRUE(rec.wait_event(id, COMM_EVENT_CONNECTED));
    EXPECT_EQ(comm_get_state(id), COMM_STATE_CONNECTED);

    int written = -1;
    EXPECT_EQ(comm_write(id, "hello", 5, &written, 1000), 0);
    EXPECT_EQ(written, 5);
    EXPECT_TRUE(rec.wait_data(id, "hello"));

    EXPECT_EQ(comm_disconnect(id), 0);
    // The events in order: the connect, the echoed "hello", then the end, which is already
    // recorded when comm_disconnect returns.
    EXPECT_EQ(rec.sequence(id), (std::vector<int>{1, 5, 3}));
    // State 0 means that no connection answers to this id any more.
    EXPECT_EQ(comm_get_state(id), 0);
    EXPECT_EQ(comm_write(id, "x", 1, &written, 100), -1) << "the id no longer names a connection";
    // A failed write still sets written, here to 0.
    EXPECT_EQ(written, 0);
}

TEST_F(CommTest, RequestGetsItsReply)
{
    // The server waits for "Q1", then sends "Rabc" in pieces of 1 and 2 bytes and the rest, so the
    // reply reaches the reader in parts.
    sim::TcpServer srv(sim::Script().expect("Q1").send_split(sim::bytes("Rabc"), {1, 2}, 5).hold().handler());
    std::string pending;
    // The hook runs for each event and rebuilds 4-byte frames from the split reads before filing
    // them.
    rec.set_hook([&](int id, int ev, const std::string &d) { return file_replies(id, ev, d, pending); });
    int id = connect(srv.conn_string());
    ASSERT_TRUE(rec.wait_event(id, COMM_EVENT_CONNECTED));

    char reply[64] = {0}, err[16], busy[16];
    // The hook must be in place before the write, or the reply could be filed while no buffer
    // takes its key.
    ASSERT_EQ(
        comm_hook_response(id, kKeyReply, reply, sizeof reply, kKeyError, err, sizeof err, kKeyBusy, busy, sizeof busy),
        0);
    ASSERT_EQ(comm_write(id, "Q1", 2, nullptr, 1000), 0);
    int l0 = -1, l1 = -1, l2 = -1;
    // l0, l1 and l2 are the lengths filed under the reply, error and busy keys; only the reply
    // buffer got its 4 bytes.
    EXPECT_EQ(comm_wait_response(id, &l0, &l1, &l2, 5000), 0);
    EXPECT_EQ(l0, 4);
    EXPECT_EQ(l1, 0);
    EXPECT_EQ(l2, 0);
    EXPECT_EQ(std::string(reply, 4), "Rabc");
    EXPECT_EQ(comm_unhook_response(id), 0);
    EXPECT_EQ(comm_unhook_response(id), -1) << "no hook is held any more";
}

TEST_F(CommTest, ReplyFiledBeforeTheWaitIsCollectedAtOnce)
{
    sim::TcpServer srv(sim::Script().expect("Q").send("E123").hold().handler());
    std::string pending;
    rec.set_hook([&](int id, int ev, const std::string &d) { return file_replies(id, ev, d, pending); });
    int id = connect(srv.conn_string());
    ASSERT_TRUE(rec.wait_event(id, COMM_EVENT_CONNECTED));
    // err holds 2 bytes while the error frame has 4, to show the truncation.
    char reply[8], err[2], busy[8];
    ASSERT_EQ(
        comm_hook_response(id, kKeyReply, reply, sizeof reply, kKeyError, err, sizeof err, kKeyBusy, busy, sizeof busy),
        0);
    ASSERT_EQ(comm_write(id, "Q", 1, nullptr, 1000), 0);
    // Waiting for the data event makes sure the frame was filed before the wait with a time-out of
    // 0.
    ASSERT_TRUE(rec.wait_data(id, "E123"));
    int l0, l1, l2;
    // A time-out of 0 does not wait: the reply must already be there.
    EXPECT_EQ(comm_wait_response(id, &l0, &l1, &l2, 0), 0);
    EXPECT_EQ(l1, 4) << "the full length is reported";
    EXPECT_EQ(std::string(err, 2), "E1") << "only the capacity is copied";
    // The hook serves the next try: nothing is pending now.
    EXPECT_EQ(comm_wait_response(id, &l0, &l1, &l2, 0), COMM_RSP_TIMEOUT);
    comm_unhook_response(id);
}

TEST_F(CommTest, SilentPeerTimesOut)
{
    sim::TcpServer srv(sim::Script().hold().handler());
    int id = connect(srv.conn_string());
    ASSERT_TRUE(rec.wait_event(id, COMM_EVENT_CONNECTED));
    char reply[8];
    // Only the reply key is hooked; keys of 0 with null buffers leave the error and busy buffers
    // unused.
    ASSERT_EQ(comm_hook_response(id, kKeyReply, reply, sizeof reply, 0, nullptr, 0, 0, nullptr, 0), 0);
    ASSERT_EQ(comm_write(id, "Q", 1, nullptr, 1000), 0);
    int l0 = -1, l1 = -1, l2 = -1;
    EXPECT_EQ(comm_wait_response(id, &l0, &l1, &l2, 100), COMM_RSP_TIMEOUT);
    // On a time-out all three lengths are set to 0 (they started at -1).
    EXPECT_EQ(l0 + l1 + l2, 0);
    EXPECT_EQ(comm_fill_rsp_buff(id, 4242, "x", 1), -1) << "no hooked buffer takes this key";
    comm_unhook_response(id);
}

TEST_F(CommTest, PeerClosingDuringTheWaitEndsItWithMinus3)
{
    // After reading "Q" the server pauses briefly and then closes, so the close falls inside the
    // wait below.
    sim::TcpServer srv(sim::Script().expect("Q").delay(50).close().handler());
    int id = connect(srv.conn_string());
    ASSERT_TRUE(rec.wait_event(id, COMM_EVENT_CONNECTED));
    char reply[8];
    ASSERT_EQ(comm_hook_response(id, kKeyReply, reply, sizeof reply, 0, nullptr, 0, 0, nullptr, 0), 0);
    ASSERT_EQ(comm_write(id, "Q", 1, nullptr, 1000), 0);
    int l0, l1, l2;
    // Far longer than the test may take: -2 would mean the end went unnoticed.
    EXPECT_EQ(comm_wait_response(id, &l0, &l1, &l2, 60000), COMM_RSP_ENDED);
    EXPECT_EQ(comm_unhook_response(id), 0) << "the hook is released after the end too";
    // The disconnect event still follows the wait that ended.
    ASSERT_TRUE(rec.wait_event(id, COMM_EVENT_DISCONNECTED));
}

TEST_F(CommTest, PeerClosingAtOnceEndsTheConnectionWithEvent3)
{
    sim::TcpServer srv(sim::Script().close().handler());
    int id = connect(srv.conn_string());
    ASSERT_TRUE(rec.wait_event(id, COMM_EVENT_DISCONNECTED));
    EXPECT_EQ(rec.sequence(id), (std::vector<int>{1, 3}));
    EXPECT_EQ(rec.count(id, COMM_EVENT_DATA), 0) << "the 0-byte read is not delivered";
}

TEST_F(CommTest, DisconnectOfAnEndedConnectionReturnsAtOnce)
{
    sim::TcpServer srv(sim::Script().close().handler());
    int id = connect(srv.conn_string());
    ASSERT_TRUE(rec.wait_event(id, COMM_EVENT_DISCONNECTED));
    // Both calls on an id whose connection has already ended return 0, and the end event is not
    // delivered a second time.
    EXPECT_EQ(comm_disconnect(id), 0);
    EXPECT_EQ(comm_disconnect(id), 0);
    EXPECT_EQ(comm_get_state(id), 0);
    EXPECT_EQ(rec.count(id, COMM_EVENT_DISCONNECTED), 1);
}

TEST_F(CommTest, TwoClosersBothReturnAfterTheLastEvent)
{
    sim::TcpServer srv(sim::Script().hold().handler());
    // Twenty rounds let the two closers interleave in different ways.
    for (int round = 0; round < 20; round++) {
        int id = connect(srv.conn_string());
        ASSERT_TRUE(rec.wait_event(id, COMM_EVENT_CONNECTED));
        // Each closer reports how many end events were recorded when its own disconnect returned;
        // 1 from both shows that neither returns before the event and that the event comes only
        // once.
        auto closer = [&, id] {
            comm_disconnect(id);
            return rec.count(id, COMM_EVENT_DISCONNECTED);
        };
        auto a = std::async(std::launch::async, closer);
        auto b = std::async(std::launch::async, closer);
        EXPECT_EQ(a.get(), 1);
        EXPECT_EQ(b.get(), 1);
    }
}

TEST_F(CommTest, RefusedConnectReportsEvent2)
{
    RefusingPort port;
    int id = connect(port.conn_string());
    ASSERT_GT(id, 0);
    ASSERT_TRUE(rec.wait_event(id, COMM_EVENT_CONN_ERROR));
    // Only the connection-error event is recorded; no connect or end event follows it.
    EXPECT_EQ(rec.sequence(id), (std::vector<int>{2}));
}

TEST_F(CommTest, HostNameIsNotResolved)
{
    sim::TcpServer srv(sim::Script().hold().handler());
    // The host field takes addresses only; "localhost" makes the connect fail before any attempt
    // reaches the server.
    int id = connect("NETW/localhost/" + std::to_string(srv.port()) + "/1000");
    ASSERT_TRUE(rec.wait_event(id, COMM_EVENT_CONN_ERROR));
    EXPECT_EQ(srv.accepted(), 0);
}

TEST_F(CommTest, IdleTicksComeWhileThePeerIsSilent)
{
    sim::TcpServer srv(sim::Script().hold().handler());
    int id = connect(srv.conn_string(), 20);
    ASSERT_TRUE(rec.wait([&](const std::vector<commtest::Event> &es) {
        int n = 0;
        for (auto &e : es)
            n += e.id == id && e.ev == COMM_EVENT_IDLE;
        // Three or more idle events show that the ticks repeat, not just arrive once.
        return n >= 3;
    }));
}

TEST_F(CommTest, NonZeroProcedureResultEndsTheConnection)
{
    sim::TcpServer srv(sim::Script().send("bye").hold().handler());
    // Returning 1 on the data event "bye" ends the connection right after the first read.
    rec.set_hook([](int, int ev, const std::string &) { return ev == COMM_EVENT_DATA ? 1 : 0; });
    int id = connect(srv.conn_string());
    ASSERT_TRUE(rec.wait_event(id, COMM_EVENT_DISCONNECTED));
    EXPECT_EQ(rec.sequence(id), (std::vector<int>{1, 5, 3}));
}

TEST_F(CommTest, WaitConnectedSeesTheSignalTheTimeOutAndTheEnd)
{
    // The server sends "ID" only after "go" and closes only after "end", so the test decides when
    // the signal comes and when the link ends.
    sim::TcpServer srv(sim::Script().expect("go").send("ID").expect("end").close().handler());
    rec.set_hook([](int id, int ev, const std::string &) {
        if (ev == COMM_EVENT_DATA)
            comm_signal_connected(id);
        return 0;
    });
    int id = connect(srv.conn_string());
    ASSERT_TRUE(rec.wait_event(id, COMM_EVENT_CONNECTED));
    // Before "go" no data arrives and nothing signals, so the 50 ms wait times out.
    EXPECT_EQ(comm_wait_connected(id, 50), COMM_CONNECTED_TIMEOUT);
    comm_write(id, "go", 2, nullptr, 1000);
    // Returns as soon as the hook signals, long before the 60000 ms limit.
    EXPECT_EQ(comm_wait_connected(id, 60000), 0);
    EXPECT_EQ(comm_wait_connected(id, 0), 0) << "already set";
    comm_write(id, "end", 3, nullptr, 1000);
    ASSERT_TRUE(rec.wait_event(id, COMM_EVENT_DISCONNECTED));
    comm_disconnect(id); // the reader thread is gone after this
    EXPECT_EQ(comm_wait_connected(id, 60000), -1) << "the slot no longer holds this id";
}

TEST_F(CommTest, WaitConnectedEndsWithMinus3WhenTheConnectionDrops)
{
    sim::TcpServer srv(sim::Script().expect("x").close().handler());
    int id = connect(srv.conn_string());
    ASSERT_TRUE(rec.wait_event(id, COMM_EVENT_CONNECTED));
    // The waiter starts before the write so it is already blocked when the close comes; the 20 ms
    // sleep gives it time to enter the wait.
    auto waiter = std::async(std::launch::async, [id] { return comm_wait_connected(id, 60000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    comm_write(id, "x", 1, nullptr, 1000);
    int r = waiter.get();
    EXPECT_TRUE(r == COMM_RSP_ENDED || r == -1) << r; // -1 when the slot was already free
}

TEST_F(CommTest, TheTableWalkReportsIdsAndUserPointers)
{
    sim::TcpServer srv(sim::Script().hold().handler());
    int id = connect(srv.conn_string());
    ASSERT_TRUE(rec.wait_event(id, COMM_EVENT_CONNECTED));
    // cursor starts at -1 to show that comm_data_cntr_init resets it to 0.
    int cursor = -1, seen = 0, calls = 0, rid;
    void *user;
    comm_data_cntr_init(&cursor);
    EXPECT_EQ(cursor, 0);
    // comm_get_data returns 1 for every slot, used or free, so calls counts the whole table.
    while (comm_get_data(&cursor, &rid, &user) == 1) {
        calls++;
        if (rid == id) {
            seen++;
            // The user pointer reported is the &rec given at connect.
            EXPECT_EQ(user, &rec);
        }
    }
    EXPECT_EQ(calls, COMM_MAX_CONN);
    EXPECT_EQ(seen, 1);

    // While event 3 is delivered (the protocol frees its object then) the
    // walk no longer hands out the user pointer.
    std::atomic<int> user_seen{-1};
    rec.set_hook([&](int cid, int ev, const std::string &) {
        if (ev == COMM_EVENT_DISCONNECTED) {
            int c, i;
            void *u;
            int found = 0;
            comm_data_cntr_init(&c);
            // A second walk from inside the end event counts the slots that still hand out &rec.
            while (comm_get_data(&c, &i, &u))
                found += u == &rec;
            user_seen = found;
        }
        return 0;
    });
    comm_disconnect(id);
    // Read right after comm_disconnect returns, which relies on the end event having been
    // delivered by then.
    EXPECT_EQ(user_seen.load(), 0);
}

TEST_F(CommTest, The257thConnectionIsRefused)
{
    raise_fd_limit();
    sim::TcpServer srv(sim::Script().hold().handler());
    std::vector<int> ids;
    // Fills every slot of the table; each connect must succeed.
    for (int i = 0; i < COMM_MAX_CONN; i++) {
        int id = 0;
        ASSERT_EQ(comm_connect(&id, srv.conn_string().c_str(), Recorder::proc, 64, 1000, &rec), 0) << i;
        ids.push_back(id);
    }
    int id = 0;
    // With every slot taken, the next connect returns -1.
    EXPECT_EQ(comm_connect(&id, srv.conn_string().c_str(), Recorder::proc, 64, 1000, &rec), -1);
    // One closed makes room again.
    EXPECT_EQ(comm_disconnect(ids[10]), 0);
    EXPECT_EQ(comm_connect(&id, srv.conn_string().c_str(), Recorder::proc, 64, 1000, &rec), 0);
    // An id maps to the slot id % COMM_MAX_CONN, so the new connection takes the slot freed by
    // ids[10].
    EXPECT_EQ(id % COMM_MAX_CONN, ids[10] % COMM_MAX_CONN);
    EXPECT_EQ(comm_disconnect_all(), 0);
    for (int i : ids)
        EXPECT_EQ(comm_get_state(i), 0);
}

TEST_F(CommTest, IdsGrowAndSlotsWrapSkippingSlotsInUse)
{
    sim::TcpServer srv(sim::Script().hold().handler());
    int held = connect(srv.conn_string());
    // The first id handed out after init is 1.
    EXPECT_EQ(held, 1);
    int id = 0;
    // Ids 2 to COMM_MAX_CONN are each opened and closed at once, so only id 1's slot stays taken.
    for (int expect = 2; expect <= COMM_MAX_CONN; expect++) {
        id = connect(srv.conn_string());
        ASSERT_EQ(id, expect);
        ASSERT_EQ(comm_disconnect(id), 0);
    }
    // 257 would land in the held connection's slot: it is skipped.
    id = connect(srv.conn_string());
    // With 256 slots, id 257 maps to slot 1, which is held, so the next id is 258, and 258 % 256 =
    // 2.
    EXPECT_EQ(id, COMM_MAX_CONN + 2);
    EXPECT_EQ(id % COMM_MAX_CONN, 2);
    EXPECT_NE(comm_get_state(held), 0);
    EXPECT_EQ(comm_get_state(COMM_MAX_CONN + 1), 0) << "id 257 names nothing";
}

// Fault: a transport write that makes no progress used to be retried for
// ever. A peer that never reads fills the socket; the write must fail.
TEST_F(CommTest, WriteWithoutProgressFails)
{
    // The handler returns at once without reading, so the receive and send buffers on the two
    // sides fill up.
    sim::TcpServer srv([](sim::Channel &) {}); // never reads; the link stays open
    int id = connect(srv.conn_string());
    ASSERT_TRUE(rec.wait_event(id, COMM_EVENT_CONNECTED));
    // 64 MiB is far more than the socket buffers can take, so the write stalls.
    std::vector<char> big(64 << 20, 'x');
    int written = 0;
    // The write must fail within its 200 ms time-out, and written reports the part that did go
    // out.
    EXPECT_LT(comm_write(id, big.data(), (int)big.size(), &written, 200), 0);
    EXPECT_LT(written, (int)big.size());
    srv.stop();
}

// Fault: a connection opened from the reader thread of a failed one waited
// for its own thread.
TEST_F(CommTest, ReconnectFromTheReaderThreadOfAFailedConnection)
{
    RefusingPort refusing;
    sim::TcpServer srv(sim::Script().hold().handler());
    std::atomic<int> second{0};
    std::string good = srv.conn_string();
    // The hook runs on the first connection's reader thread, so the second connect is made from
    // that thread.
    rec.set_hook([&](int id, int ev, const std::string &) {
        // second keeps the reconnect to a single one, whether the failure shows up as a connection
        // error or as an end.
        if ((ev == COMM_EVENT_CONN_ERROR || ev == COMM_EVENT_DISCONNECTED) && second.load() == 0) {
            int nid = 0;
            if (comm_connect(&nid, good.c_str(), Recorder::proc, 64, 200, &rec) == 0)
                second.store(nid);
        }
        return 0;
    });
    int first = connect(refusing.conn_string());
    ASSERT_TRUE(rec.wait([&](const std::vector<commtest::Event> &) { return second.load() != 0; }));
    EXPECT_TRUE(rec.wait_event(second.load(), COMM_EVENT_CONNECTED));
    EXPECT_EQ(comm_disconnect(first), 0);
    // A reader thread closing itself only asks it to stop.
    rec.set_hook([](int id, int ev, const std::string &) {
        if (ev == COMM_EVENT_IDLE)
            comm_disconnect(id);
        return 0;
    });
    EXPECT_TRUE(rec.wait_event(second.load(), COMM_EVENT_DISCONNECTED));
}

// Fault: the teardown destroyed the request lock a requester still held;
// its unhook must free the slot's next connection for other requesters.
TEST_F(CommTest, RequesterOutlivingItsConnectionReleasesTheRequestLock)
{
    sim::TcpServer closer(sim::Script().expect("Q").close().handler());
    int old_id = connect(closer.conn_string());
    ASSERT_TRUE(rec.wait_event(old_id, COMM_EVENT_CONNECTED));
    char buf[8];
    ASSERT_EQ(comm_hook_response(old_id, kKeyReply, buf, sizeof buf, 0, nullptr, 0, 0, nullptr, 0), 0);
    comm_write(old_id, "Q", 1, nullptr, 1000);
    int l0, l1, l2;
    // The peer closes after "Q", so the wait ends with COMM_RSP_ENDED while the old id still holds
    // its hook.
    EXPECT_EQ(comm_wait_response(old_id, &l0, &l1, &l2, 60000), COMM_RSP_ENDED);
    ASSERT_TRUE(rec.wait_event(old_id, COMM_EVENT_DISCONNECTED));

    // Walk the ids round until the old slot is taken again.
    sim::TcpServer srv(sim::Script().expect("Q2").send("Rok!").hold().handler());
    std::string pending;
    rec.set_hook([&](int id, int ev, const std::string &d) { return file_replies(id, ev, d, pending); });
    int id = 0;
    // Each new id is closed at once until one maps to the old connection's slot again.
    while ((id = connect(srv.conn_string())) % COMM_MAX_CONN != old_id % COMM_MAX_CONN) {
        ASSERT_GT(id, 0);
        comm_disconnect(id);
    }
    ASSERT_TRUE(rec.wait_event(id, COMM_EVENT_CONNECTED));
    // The old id is unhooked only after its slot holds the new connection; this must release the
    // request lock so another requester can hook the new one.
    EXPECT_EQ(comm_unhook_response(old_id), 0);

    auto other = std::async(std::launch::async, [id] {
        char reply[8] = {0};
        if (comm_hook_response(id, kKeyReply, reply, sizeof reply, 0, nullptr, 0, 0, nullptr, 0) != 0)
            return std::string("hook failed");
        comm_write(id, "Q2", 2, nullptr, 1000);
        int a, b, c;
        int r = comm_wait_response(id, &a, &b, &c, 10000);
        comm_unhook_response(id);
        return r == 0 ? std::string(reply, 4) : "wait " + std::to_string(r);
    });
    // The 30 s bound turns a lock that is still held into a failure rather than a hang; the inner
    // wait itself is limited to 10000 ms.
    ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "request lock still held";
    EXPECT_EQ(other.get(), "Rok!");
}

// Fault: comm_disconnect raced the reader thread's teardown of the slot.
// Run both ends against each other many times (the sanitizers watch).
TEST_F(CommTest, DisconnectRacingThePeersCloseIsSafe)
{
    for (int round = 0; round < 40; round++) {
        // The server's delay and the sleep below vary with the round, so the disconnect lands
        // before, during or after the peer's close.
        sim::TcpServer srv(sim::Script().delay(round % 4).close().handler());
        int id = connect(srv.conn_string(), 5);
        ASSERT_GT(id, 0);
        if (round % 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
        EXPECT_EQ(comm_disconnect(id), 0);
        EXPECT_EQ(comm_get_state(id), 0);
        // An empty sequence gives 0, which fails the check below.
        int last = rec.sequence(id).empty() ? 0 : rec.sequence(id).back();
        // Either ending is accepted, depending on which side gets there first.
        EXPECT_TRUE(last == COMM_EVENT_DISCONNECTED || last == COMM_EVENT_CONN_ERROR) << round;
    }
}

TEST(CommLifecycle, EverythingFailsBeforeInit)
{
    int id = 0, cursor = 0, l;
    // No CommTest fixture here, so the library starts uninitialised and every call fails.
    EXPECT_EQ(comm_connect(&id, "NETW/127.0.0.1/1/100", Recorder::proc, 64, 100, nullptr), -1);
    EXPECT_EQ(comm_disconnect(1), -1);
    EXPECT_EQ(comm_write(1, "x", 1, &l, 10), -1);
    EXPECT_EQ(comm_get_state(1), -1);
    EXPECT_EQ(comm_wait_response(1, &l, &l, &l, 10), -1);
    EXPECT_EQ(comm_wait_connected(1, 10), -1);
    // Before init the walk yields nothing.
    EXPECT_EQ(comm_get_data(&cursor, &id, nullptr), 0);
    EXPECT_EQ(comm_listen_net(), -1);
    // comm_shut before init still returns 0.
    EXPECT_EQ(comm_shut(), 0);
    EXPECT_EQ(comm_init(), 0);
    EXPECT_EQ(comm_init(), 0) << "idempotent";
    // After init, id 0 reads state 0 and its disconnect returns 0, but a write to it fails.
    EXPECT_EQ(comm_get_state(0), 0);
    EXPECT_EQ(comm_disconnect(0), 0);
    EXPECT_EQ(comm_write(0, "x", 1, &l, 10), -1);
    EXPECT_EQ(comm_listen_net(), 0);
    EXPECT_EQ(comm_shut(), 0);
}
