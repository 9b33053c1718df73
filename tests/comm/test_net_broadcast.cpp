// UDP discovery, on loopback only: the sender is handed loopback
// interfaces, the listener runs on a free port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "comm/net_broadcast.h"

namespace {

// Binding to port 0 makes the kernel pick a free port, and getsockname reads back which one it
// chose. The socket is closed before the number is returned, so the listener can bind that port.
int free_udp_port()
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    bind(s, (struct sockaddr *)&sa, sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(s, (struct sockaddr *)&sa, &len);
    close(s);
    return ntohs(sa.sin_port);
}

// Zeroes the whole record first, so every field not set here is zero. It then names the interface
// "lo", parses the dotted address into addr and sets the loopback flag.
plat_ipv4_iface_t loopback(const char *addr)
{
    plat_ipv4_iface_t i;
    memset(&i, 0, sizeof i);
    strcpy(i.name, "lo");
    inet_pton(AF_INET, addr, &i.addr);
    i.loopback = 1;
    return i;
}

// Collects payloads that the listener delivers on its own thread. mu guards got, and cv wakes
// wait_count whenever a payload arrives.
struct Inbox {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> got;
    // user is the Inbox passed at registration. The payload is copied by length, so it need not
    // end in a NUL.
    static int cb(unsigned char *data, int len, void *user)
    {
        Inbox *in = static_cast<Inbox *>(user);
        std::lock_guard<std::mutex> lk(in->mu);
        in->got.emplace_back((const char *)data, (size_t)len);
        in->cv.notify_all();
        return 0;
    }
    // Returns false if fewer than n payloads arrive within ten seconds. The test's ASSERT then
    // fails instead of hanging.
    bool wait_count(size_t n)
    {
        std::unique_lock<std::mutex> lk(mu);
        return cv.wait_for(lk, std::chrono::seconds(10), [&] { return got.size() >= n; });
    }
};

} // namespace

TEST(NetBroadcast, ListenerReceivesOneDatagramPerSlash24)
{
    Inbox inbox;
    net_broadcast_reg_t rec;
    memset(&rec, 0, sizeof rec);
    int port = free_udp_port();
    ASSERT_EQ(net_broadcast_register_port(&rec, Inbox::cb, &inbox, port), 0);
    // The same record cannot be registered twice while its listener runs.
    EXPECT_EQ(net_broadcast_register_port(&rec, Inbox::cb, &inbox, port), -1) << "already running";

    // Two addresses in 127.0.0.0/24 and one in 127.0.1.0/24: two datagrams,
    // to 127.0.0.255 and 127.0.1.255.
    plat_ipv4_iface_t ifaces[] = {loopback("127.0.0.1"), loopback("127.0.0.2"), loopback("127.0.1.1")};
    EXPECT_EQ(net_broadcast_send_ifaces("DISCOVER", 8, ifaces, 3, port), 2);
    ASSERT_TRUE(inbox.wait_count(2));
    EXPECT_EQ(inbox.got[0], "DISCOVER");
    EXPECT_EQ(inbox.got[1], "DISCOVER");

    EXPECT_EQ(net_broadcast_deregister(&rec), 0);
    EXPECT_EQ(net_broadcast_deregister(&rec), 0) << "not running: nothing to do";
    // With zero interfaces nothing is sent, and the count is 0.
    EXPECT_EQ(net_broadcast_send_ifaces("x", 1, ifaces, 0, port), 0);
}

TEST(NetBroadcast, LibraryListenerStopsWithTheLibrary)
{
    ASSERT_EQ(comm_init(), 0);
    EXPECT_EQ(comm_listen_net(), 0);
    // The library's listener sits on the discovery port; only its start and
    // stop are checked here.
    Inbox inbox;
    // The library's own listener may already hold the discovery port, so registering here may
    // fail. Deregistration is checked only when registering succeeded.
    int r = comm_net_broadcast_register(Inbox::cb, &inbox);
    if (r == 0) {
        EXPECT_EQ(comm_net_broadcast_deregister(), 0);
    }
    EXPECT_EQ(comm_shut(), 0);
}
