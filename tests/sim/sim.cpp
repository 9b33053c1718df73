/*
 * Simulates the far end of a link for tests, as a loopback TCP server or a pseudo-terminal master.
 * Channel wraps one descriptor: its reads are limited by a deadline, also watch a shared eventfd
 * so that a stop signal ends them at once, and log every byte under a mutex. Script records steps
 * and replays them on a Channel; handler() wraps a copy and stores the outcome in the shared
 * Result. TcpServer runs the handler on one worker thread per accepted connection, and PtyDevice
 * runs a single handler on the pty master. Both stop by signalling the eventfd first and then
 * joining their threads.
 */
#include "sim/sim.h"

#include <arpa/inet.h>
#include <chrono>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace sim {

namespace {

// CLOCK_MONOTONIC, so a change of wall-clock time never moves a deadline.
long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void sleep_ms(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Adds 1 to the eventfd counter, which makes it readable for every poller; this file never reads
// the counter back, so it stays signalled. A failed write is ignored.
void signal_fd(int fd)
{
    uint64_t one = 1;
    if (fd >= 0 && write(fd, &one, sizeof one) < 0) {}
}

} // namespace

Bytes bytes(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// Keeps only the low 8 bits of each value: 0x1FF becomes 0xFF.
Bytes bytes(std::initializer_list<int> values)
{
    Bytes b;
    for (int v : values)
        b.push_back((uint8_t)v);
    return b;
}

// Lowercase hex, two digits per byte, no separators: {0x0A, 0xFF} gives "0aff". tmp holds two
// digits plus the terminating NUL.
std::string hex(const Bytes &b)
{
    std::string out;
    char tmp[4];
    for (uint8_t c : b) {
        snprintf(tmp, sizeof tmp, "%02x", c);
        out += tmp;
    }
    return out;
}

// ---- Channel

Channel::Channel(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}

Channel::~Channel()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// The deadline is fixed once, so retries after EINTR or EAGAIN don't lengthen the total wait. A
// time-out of 0 still polls once without blocking.
int Channel::read_some(void *buf, size_t cap, int timeout_ms)
{
    if (fd_ < 0)
        return -1;
    long long deadline = now_ms() + timeout_ms;
    for (;;) {
        struct pollfd p[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        long long left = deadline - now_ms();
        // With stop_fd_ at -1, only the link itself is polled.
        int r = poll(p, stop_fd_ >= 0 ? 2 : 1, left > 0 ? (int)left : 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        // The stop signal is checked before any data, so a stopping harness ends the read even
        // when bytes are still waiting.
        if (stop_fd_ >= 0 && (p[1].revents & POLLIN))
            return -1;
        if (r == 0)
            return 0;
        ssize_t n = ::read(fd_, buf, cap);
        // The pty master is non-blocking, so poll can report data that read then doesn't deliver;
        // the loop polls again.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return -1; // closed, or (pty) no slave side any more
        // The log is appended under mu_, so received() on the test thread always copies whole
        // chunks.
        std::lock_guard<std::mutex> lk(mu_);
        log_.insert(log_.end(), (uint8_t *)buf, (uint8_t *)buf + n);
        return (int)n;
    }
}

// Each read asks for at most the bytes still missing, capped at 4096, so no byte past n is
// consumed: for n = 10 and a first read of 6, the next read asks for 4. On failure, out keeps the
// partial data for the caller.
bool Channel::read_exact(Bytes &out, size_t n, int timeout_ms)
{
    out.clear();
    long long deadline = now_ms() + timeout_ms;
    uint8_t tmp[4096];
    while (out.size() < n) {
        long long left = deadline - now_ms();
        if (left <= 0)
            return false;
        size_t want = n - out.size() < sizeof tmp ? n - out.size() : sizeof tmp;
        int r = read_some(tmp, want, (int)left);
        if (r < 0)
            return false;
        out.insert(out.end(), tmp, tmp + r);
    }
    return true;
}

bool Channel::expect(const Bytes &expected, int timeout_ms, std::string *error)
{
    Bytes got;
    // On failure the message shows what did arrive, e.g. "expected 50494e47, got 5049" when only
    // two bytes came in time.
    bool ok = read_exact(got, expected.size(), timeout_ms) && got == expected;
    if (!ok && error)
        *error = "expected " + hex(expected) + ", got " + hex(got);
    return ok;
}

bool Channel::write(const Bytes &data)
{
    size_t done = 0;
    while (done < data.size()) {
        if (fd_ < 0)
            return false;
        // A peer that already closed must end the write, not the test
        // process: sockets are written without SIGPIPE (a pty is no socket).
        ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        // A pty master is no socket, so send fails with ENOTSOCK and plain write is used instead.
        if (n < 0 && errno == ENOTSOCK)
            n = ::write(fd_, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // The buffer is full: wait up to 100 ms for room, then retry. There is no overall
        // time-out.
        if (n < 0 && errno == EAGAIN) {
            struct pollfd p = {fd_, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

// 10 bytes with pieces {3, 4} go out as 3, a gap, 4, a gap, then the last 3 in one write. A piece
// larger than the rest is clipped.
bool Channel::write_split(const Bytes &data, const std::vector<size_t> &pieces, int gap_ms)
{
    size_t pos = 0;
    for (size_t i = 0; i < pieces.size() && pos < data.size(); i++) {
        size_t n = pieces[i] < data.size() - pos ? pieces[i] : data.size() - pos;
        if (!write(Bytes(data.begin() + (long)pos, data.begin() + (long)(pos + n))))
            return false;
        pos += n;
        sleep_ms(gap_ms);
    }
    if (pos < data.size())
        return write(Bytes(data.begin() + (long)pos, data.end()));
    return true;
}

// If the link ends or the harness stops early, the rest of the time is slept away, so the step
// still lasts about ms.
void Channel::silence(int ms)
{
    long long deadline = now_ms() + ms;
    uint8_t tmp[4096];
    for (;;) {
        long long left = deadline - now_ms();
        if (left <= 0)
            return;
        if (read_some(tmp, sizeof tmp, (int)left) < 0) {
            sleep_ms((int)(deadline - now_ms()));
            return;
        }
    }
}

// Under mu_, and fd_ is set to -1, so the destructor won't close the descriptor again. Later reads
// return -1 and writes return false.
void Channel::close()
{
    std::lock_guard<std::mutex> lk(mu_);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// Unlike close(), the descriptor stays open: a handler thread still using it sees its read fail
// instead of using a closed number.
void Channel::shutdown_link()
{
    std::lock_guard<std::mutex> lk(mu_);
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
}

Bytes Channel::received() const
{
    std::lock_guard<std::mutex> lk(mu_);
    return log_;
}

// ---- Script

Script &Script::expect(const Bytes &b, int timeout_ms)
{
    steps_.push_back({Step::Expect, b, {}, timeout_ms});
    return *this;
}

Script &Script::send(const Bytes &b)
{
    steps_.push_back({Step::Send, b, {}, 0});
    return *this;
}

Script &Script::send_split(const Bytes &b, std::vector<size_t> pieces, int gap_ms)
{
    steps_.push_back({Step::SendSplit, b, std::move(pieces), gap_ms});
    return *this;
}

Script &Script::delay(int ms)
{
    steps_.push_back({Step::Delay, {}, {}, ms});
    return *this;
}

Script &Script::silence(int ms)
{
    steps_.push_back({Step::Silence, {}, {}, ms});
    return *this;
}

Script &Script::close()
{
    steps_.push_back({Step::Close, {}, {}, 0});
    return *this;
}

Script &Script::hold()
{
    steps_.push_back({Step::Hold, {}, {}, 0});
    return *this;
}

// Stops at the first failing step. Only Expect, Send and SendSplit can fail. The message carries
// the zero-based index, e.g. "step 2: write failed".
bool Script::run(Channel &ch, std::string *error) const
{
    for (size_t i = 0; i < steps_.size(); i++) {
        const Step &st = steps_[i];
        std::string why;
        bool ok = true;
        switch (st.kind) {
        case Step::Expect: ok = ch.expect(st.data, st.ms, &why); break;
        case Step::Send:
            ok = ch.write(st.data);
            why = "write failed";
            break;
        case Step::SendSplit:
            ok = ch.write_split(st.data, st.pieces, st.ms);
            why = "write failed";
            break;
        case Step::Delay: sleep_ms(st.ms); break;
        case Step::Silence: ch.silence(st.ms); break;
        case Step::Close: ch.close(); break;
        case Step::Hold: {
            uint8_t tmp[4096];
            // Drops incoming data and loops through time-outs (0) until the link closes or the
            // harness stops (-1).
            while (ch.read_some(tmp, sizeof tmp, 1000) >= 0) {}
            break;
        }
        }
        if (!ok) {
            if (error)
                *error = "step " + std::to_string(i) + ": " + why;
            return false;
        }
    }
    return true;
}

Handler Script::handler() const
{
    // The copy shares result_ with this script, so result() on the original sees the outcome.
    // Later changes to the original's steps don't reach the running copy.
    Script copy = *this;
    return [copy](Channel &ch) {
        std::string err;
        bool ok = copy.run(ch, &err);
        // The outcome is stored even when the run failed, so done tells that the script has
        // finished.
        std::lock_guard<std::mutex> lk(copy.result_->mu);
        copy.result_->done = true;
        copy.result_->ok = ok;
        copy.result_->error = err;
    };
}

// fn sees each read as it comes, so a request that arrives in two reads gets two calls. Time-outs
// just loop. The handler ends on a closed link, a stop, or a failed write.
Handler responder(std::function<Bytes(const Bytes &)> fn)
{
    return [fn](Channel &ch) {
        uint8_t tmp[65536];
        for (;;) {
            int n = ch.read_some(tmp, sizeof tmp, 1000);
            if (n < 0)
                return;
            if (n == 0)
                continue;
            Bytes reply = fn(Bytes(tmp, tmp + n));
            if (!reply.empty() && !ch.write(reply))
                return;
        }
    };
}

Handler echo()
{
    return responder([](const Bytes &b) { return b; });
}

// ---- TcpServer

TcpServer::TcpServer(Handler h) : handler_(std::move(h))
{
    // Non-blocking, so signal_fd never blocks. Port 0 lets the kernel choose a free port, which
    // getsockname reads back into port_.
    stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = 0;
    if (bind(listen_fd_, (struct sockaddr *)&sa, sizeof sa) != 0 || listen(listen_fd_, 512) != 0) {
        perror("sim: listen");
        abort();
    }
    socklen_t len = sizeof sa;
    getsockname(listen_fd_, (struct sockaddr *)&sa, &len);
    port_ = ntohs(sa.sin_port);
    // The acceptor starts last, once port_ and both descriptors are set.
    acceptor_ = std::thread([this] { accept_loop(); });
}

TcpServer::~TcpServer()
{
    stop();
    ::close(stop_fd_);
}

std::string TcpServer::conn_string(int timeout_ms) const
{
    return "NETW/127.0.0.1/" + std::to_string(port_) + "/" + std::to_string(timeout_ms);
}

bool TcpServer::wait_accepted(int n, int timeout_ms) const
{
    long long deadline = now_ms() + timeout_ms;
    // Polls the atomic counter every 2 ms. It counts connections accepted so far, including closed
    // ones.
    while (accepted_.load() < n) {
        if (now_ms() > deadline)
            return false;
        sleep_ms(2);
    }
    return true;
}

void TcpServer::accept_loop()
{
    for (;;) {
        struct pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        // No time-out: the thread wakes only for a connection or the stop signal.
        int r = poll(p, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (p[1].revents & POLLIN))
            return;
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        int one = 1;
        // Turns off Nagle's delay, so small replies go out at once instead of being held back.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto ch = std::make_shared<Channel>(fd, stop_fd_);
        std::lock_guard<std::mutex> lk(mu_);
        // Checked under mu_: a connection accepted while stop() runs gets no worker that stop()
        // could miss. The local Channel is then dropped, which closes fd.
        if (stopped_)
            return;
        channels_.push_back(ch);
        accepted_++;
        // The worker holds its own shared_ptr, so the Channel outlives channels_.clear() until the
        // handler returns.
        workers_.emplace_back([this, ch] {
            if (handler_)
                handler_(*ch);
        });
    }
}

// Can be called more than once. The signal and the socket shutdowns happen under mu_, so
// accept_loop can't add a channel afterwards. The joins run after the lock is released, because
// accept_loop takes mu_ itself.
void TcpServer::stop()
{
    {
        std::lock_guard<std::mutex> lk(mu_);
        if (stopped_)
            return;
        stopped_ = true;
        signal_fd(stop_fd_);
        for (auto &c : channels_)
            c->shutdown_link();
    }
    if (acceptor_.joinable())
        acceptor_.join();
    for (auto &t : workers_)
        if (t.joinable())
            t.join();
    channels_.clear();
    if (listen_fd_ >= 0)
        ::close(listen_fd_);
    listen_fd_ = -1;
}

// ---- PtyDevice

PtyDevice::PtyDevice(Handler h)
{
    stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    master_fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master_fd_ < 0 || grantpt(master_fd_) != 0 || unlockpt(master_fd_) != 0 ||
        ptsname_r(master_fd_, name, sizeof name) != 0) {
        perror("sim: pty");
        abort();
    }
    // Keeps the slave's name, which conn_string() and slave_path() give out.
    slave_path_ = name;
    // Held open so that the master never reads a hang-up while the code
    // under test reopens the port; raw so that nothing is echoed back.
    slave_fd_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    struct termios t;
    if (slave_fd_ >= 0 && tcgetattr(slave_fd_, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(slave_fd_, TCSANOW, &t);
    }
    // Non-blocking master: read_some waits in poll, never in read.
    fcntl(master_fd_, F_SETFL, fcntl(master_fd_, F_GETFL) | O_NONBLOCK);
    channel_ = std::make_shared<Channel>(master_fd_, stop_fd_);
    if (h)
        start(std::move(h));
}

PtyDevice::~PtyDevice()
{
    // The handler is joined before the Channel is released, so its last owner closes the master
    // while no thread uses it.
    stop();
    channel_.reset();
    if (slave_fd_ >= 0)
        ::close(slave_fd_);
    ::close(stop_fd_);
}

std::string PtyDevice::conn_string(int baud, int data_bits, int stop_bits, int parity, int flow) const
{
    // "/dev/pts/5" with the defaults gives "USRT/(/dev/pts/5)/115200/8/1/0/0".
    return "USRT/(" + slave_path_ + ")/" + std::to_string(baud) + "/" + std::to_string(data_bits) + "/" +
           std::to_string(stop_bits) + "/" + std::to_string(parity) + "/" + std::to_string(flow);
}

void PtyDevice::start(Handler h)
{
    // Only one handler: a second start is ignored while the thread is still joinable.
    if (worker_.joinable())
        return;
    auto ch = channel_;
    worker_ = std::thread([ch, h] { h(*ch); });
}

void PtyDevice::hangup()
{
    // The handler is stopped first, so no thread is reading when the master closes. master_fd()
    // then reports -1.
    stop();
    if (channel_)
        channel_->close();
    master_fd_ = -1;
}

void PtyDevice::stop()
{
    // The handler's next read_some returns -1. A handler inside a Delay step ends only after its
    // sleep.
    signal_fd(stop_fd_);
    if (worker_.joinable())
        worker_.join();
}

} // namespace sim
