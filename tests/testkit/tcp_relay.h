// A TCP relay on 127.0.0.1 between a client and a server on loopback, which
// a test stops (the listening socket and every relayed connection close, as
// when a server restarts or the network is cut) and starts again on the
// same port, or silences: every connection stays open and nothing moves, as
// when a server hangs or a network path drops everything without a reset.
// It can also hold the connections open at one moment while new ones pass,
// as a network path that keeps a request on its way: the request is
// delivered later (as a client's kernel resends it, also after the client
// has ended) or the held connections are cut.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testkit {

// The port of a Firebird server named "host" or "host/port".
inline int FirebirdPort(const std::string &host)
{
    size_t slash = host.find('/');
    return slash == std::string::npos ? 3050 : std::stoi(host.substr(slash + 1));
}

class TcpRelay {
public:
    // Relays to 127.0.0.1:targetPort.
    explicit TcpRelay(int targetPort) : target(targetPort) {}
    ~TcpRelay() { Stop(); }
    TcpRelay(const TcpRelay &) = delete;
    TcpRelay &operator=(const TcpRelay &) = delete;

    // Listens on the port of the last start (any free port the first time);
    // returns it, or 0 when it cannot listen.
    int Start()
    {
        Stop();
        // Close-on-exec: a program the test starts must not hold the port open.
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0)
            return 0;
        int one = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = Loopback(port);
        socklen_t len = sizeof a;
        if (::bind(listener, (sockaddr *)&a, sizeof a) != 0 || ::listen(listener, 16) != 0 ||
            ::getsockname(listener, (sockaddr *)&a, &len) != 0) {
            error = errno;
            ::close(listener);
            listener = -1;
            return 0;
        }
        port = ntohs(a.sin_port);
        stopping = false;
        worker = std::thread([this] { Run(); });
        return port;
    }

    // Closes the listening socket and every relayed connection.
    void Stop()
    {
        if (!worker.joinable())
            return;
        stopping = true;
        worker.join();
        ::close(listener);
        listener = -1;
    }

    // Nothing is forwarded or accepted until Resume; what was sent meanwhile
    // waits in the sockets and goes on afterwards.
    void Silence() { silent = true; }
    void Resume() { silent = false; }
    // Silent from the next request a client sends on, which is held back:
    // the silence begins at that very call.
    void SilenceAtNextRequest() { armed = true; }
    bool Silent() const { return silent; }

    // From the next request a client sends on any connection on, that
    // request and every connection open at that moment are held: nothing of
    // them is forwarded, while connections made later are relayed.
    void HoldAtNextRequest() { holdArmed = true; }
    bool Holding() const { return holding; }
    // The held request reaches the server and the held connections go on;
    // one whose client has ended meanwhile stays open towards the server
    // until the server has answered or closed, so the request is carried out.
    void ReleaseHeld() { releaseRequested = true; }
    // The held connections are reset at both ends, request and all.
    void CutHeld() { cutRequested = true; }

    int Port() const { return port; }
    int Error() const { return error; } // errno of a start that failed
    // Connections relayed since the object was made, and open now.
    int Accepted() const { return accepted.load(); }
    int Open() const { return open.load(); }

private:
    static sockaddr_in Loopback(int p)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(p));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    struct Pair {
        int a, b;
        bool held = false;
        std::string request; // held on its way to the server
        // Released from a hold: the client's end closing ends the server's
        // end in order (after what was sent), and the pair lasts until the
        // server has answered or closed.
        bool released = false;
        bool draining = false; // the client has gone: waiting for the server
    };

    void Run()
    {
        std::vector<Pair> pairs;
        char buf[65536];
        while (!stopping) {
            if (silent) {
                ::poll(nullptr, 0, 20);
                continue;
            }
            for (auto &h : held)
                SendAll(h.first, h.second.data(), h.second.size());
            held.clear();
            if (cutRequested.exchange(false)) {
                std::vector<Pair> kept;
                for (const Pair &p : pairs) {
                    if (p.held) {
                        Abort(p.a);
                        Abort(p.b);
                    } else {
                        kept.push_back(p);
                    }
                }
                pairs.swap(kept);
                holding = false;
            }
            if (releaseRequested.exchange(false)) {
                for (Pair &p : pairs)
                    if (p.held) {
                        SendAll(p.b, p.request.data(), p.request.size());
                        p.request.clear();
                        p.held = false;
                        p.released = true;
                    }
                holding = false;
            }
            // A held pair is not polled at all: what its ends send waits in
            // the sockets. Fds 1 + 2i and 2 + 2i are pair i's (-1: not polled).
            std::vector<pollfd> fds{{listener, POLLIN, 0}};
            for (const Pair &p : pairs) {
                fds.push_back({p.held || p.draining ? -1 : p.a, POLLIN, 0});
                fds.push_back({p.held ? -1 : p.b, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            // Pairs accepted below were not polled this round.
            const size_t polled = pairs.size();
            if (fds[0].revents & POLLIN) {
                int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_in t = Loopback(target);
                    if (s >= 0 && ::connect(s, (sockaddr *)&t, sizeof t) == 0) {
                        // Each piece goes on as it came: the relay adds no
                        // wait for an acknowledgement of its own.
                        int one = 1;
                        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                        Pair p;
                        p.a = c;
                        p.b = s;
                        pairs.push_back(p);
                        accepted++;
                    } else {
                        ::close(c);
                        if (s >= 0)
                            ::close(s);
                    }
                }
            }
            std::vector<Pair> kept(pairs.begin() + polled, pairs.end());
            bool holdBegan = false;
            for (size_t i = 0; i < polled; i++) {
                bool open = true;
                for (int side = 0; side < 2 && open; side++) {
                    const pollfd &f = fds[1 + 2 * i + side];
                    // A hold that began this round takes what was not read yet.
                    if (holdBegan || !(f.revents & (POLLIN | POLLHUP | POLLERR)))
                        continue;
                    int from = side ? pairs[i].b : pairs[i].a;
                    int to = side ? pairs[i].a : pairs[i].b;
                    ssize_t n = ::recv(from, buf, sizeof buf, 0);
                    if (n > 0 && side == 0 && armed.exchange(false)) {
                        held.emplace_back(to, std::string(buf, size_t(n)));
                        silent = true;
                        continue;
                    }
                    if (n > 0 && side == 0 && holdArmed.exchange(false)) {
                        pairs[i].request.assign(buf, size_t(n));
                        holdBegan = true;
                        continue;
                    }
                    if (pairs[i].draining) {
                        // Only the server's end is polled: its answer or close ends the pair.
                        open = false;
                        continue;
                    }
                    if (n <= 0 && side == 0 && pairs[i].released) {
                        ::shutdown(pairs[i].b, SHUT_WR);
                        pairs[i].draining = true;
                        continue;
                    }
                    open = n > 0 && SendAll(to, buf, size_t(n));
                    // A released pair's request has its answer: from now on as any other.
                    if (side == 1 && n > 0)
                        pairs[i].released = false;
                }
                if (open) {
                    kept.push_back(pairs[i]);
                } else {
                    Abort(pairs[i].a);
                    Abort(pairs[i].b);
                }
            }
            if (holdBegan) {
                for (Pair &p : kept)
                    p.held = true;
                holding = true;
            }
            pairs.swap(kept);
            open = int(pairs.size());
        }
        for (const Pair &p : pairs) {
            Abort(p.a);
            Abort(p.b);
        }
        open = 0;
    }

    // Every relayed socket ends with a reset, not an orderly close: nothing
    // lingers on the port, so the next start can listen on it again at once.
    static void Abort(int fd)
    {
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(fd);
    }

    static bool SendAll(int fd, const char *p, size_t n)
    {
        while (n > 0) {
            ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
            if (k <= 0)
                return false;
            p += k;
            n -= size_t(k);
        }
        return true;
    }

    int target;
    int port = 0;
    int listener = -1;
    int error = 0;
    std::atomic<bool> stopping{false};
    std::atomic<bool> silent{false};
    std::atomic<bool> armed{false};
    std::atomic<bool> holdArmed{false};
    std::atomic<bool> holding{false};
    std::atomic<bool> releaseRequested{false};
    std::atomic<bool> cutRequested{false};
    std::vector<std::pair<int, std::string>> held; // the relay's thread only
    std::atomic<int> accepted{0};
    std::atomic<int> open{0};
    std::thread worker;
};

} // namespace testkit
