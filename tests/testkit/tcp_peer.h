// A peer of the program's TCP commands on loopback, for the runs of the
// executable and of the program inside the test process.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace testkit {

// One peer connection to the program on loopback.
class TcpPeer {
public:
    explicit TcpPeer(int port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = fd >= 0 && ::connect(fd, (sockaddr *)&a, sizeof a) == 0;
    }
    ~TcpPeer()
    {
        if (fd >= 0)
            ::close(fd);
    }
    TcpPeer(const TcpPeer &) = delete;
    TcpPeer &operator=(const TcpPeer &) = delete;

    void Send(const std::string &command) { ::send(fd, command.data(), command.size(), MSG_NOSIGNAL); }
    // One reply with its "\r\n"; what came before the peer closed or the
    // deadline passed otherwise.
    std::string Read(std::chrono::steady_clock::duration limit = std::chrono::seconds(30))
    {
        std::string reply;
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (reply.size() < 2 || reply.compare(reply.size() - 2, 2, "\r\n") != 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0)
                break;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, int(left)) <= 0)
                continue;
            char buf[256];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                closed = true;
                break;
            }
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
    bool closed = false; // the program closed the connection
};

// A socket listening on loopback at a free port with the given backlog, or
// -1; *port gets the port.
inline int ListenOnLoopback(int backlog, int *port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, (sockaddr *)&a, sizeof a) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, (sockaddr *)&a, &len) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

inline bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

} // namespace testkit
