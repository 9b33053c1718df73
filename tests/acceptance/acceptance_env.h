// The pieces of an acceptance run: a peer of the program's TCP commands and
// polled waits whose failures name the step they belong to.
#pragma once

#include "program_run.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <regex>
#include <string>

namespace acceptance {

using apptest::Clock;
using apptest::ProgramRun;

// One peer connection to the program on loopback.
class Peer {
public:
    explicit Peer(int port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = fd >= 0 && ::connect(fd, (sockaddr *)&a, sizeof a) == 0;
    }
    ~Peer()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    void Send(const std::string &command) { ::send(fd, command.data(), command.size(), MSG_NOSIGNAL); }
    // One reply with its "\r\n"; what came before the peer closed or the
    // deadline passed otherwise.
    std::string Read(Clock::duration limit = std::chrono::seconds(30))
    {
        std::string reply;
        auto deadline = Clock::now() + limit;
        while (reply.size() < 2 || reply.compare(reply.size() - 2, 2, "\r\n") != 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, int(left)) <= 0)
                continue;
            char buf[256];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            reply.append(buf, size_t(n));
        }
        return reply;
    }
    std::string Ask(const std::string &command)
    {
        Send(command);
        return Read();
    }

    int fd = -1;
    bool connected = false;
};

// The port the program printed, or 0 when it ended or never printed one.
inline int WaitForPort(ProgramRun &run, Clock::duration limit)
{
    static const std::regex line("Remote control port: ([0-9]+)\n");
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        std::smatch m;
        std::string out = run.Stdout();
        if (std::regex_search(out, m, line))
            return std::stoi(m[1]);
        // WaitForFile on a file that never comes is the poll interval; it
        // returns at once when the program ends.
        if (!run.WaitForFile(run.dir / "never", std::chrono::milliseconds(50)) && run.Pid() < 0)
            return 0;
    }
    return 0;
}

// Polls STATUS while the reply is one of `passing`; the first other reply,
// or the last one at the deadline.
inline std::string StatusPast(ProgramRun &run, Peer &peer, std::initializer_list<std::string> passing,
                              Clock::duration limit)
{
    auto deadline = Clock::now() + limit;
    std::string reply;
    for (;;) {
        reply = peer.Ask("STATUS");
        bool still = false;
        for (const std::string &p : passing)
            still = still || reply == p;
        if (!still || Clock::now() >= deadline || run.Pid() < 0)
            return reply;
        run.WaitForFile(run.dir / "never", std::chrono::milliseconds(50));
    }
}

inline bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

} // namespace acceptance
