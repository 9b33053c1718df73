// Simulated-device harness: the far end of a connection, as a loopback TCP
// server or the master side of a pseudo-terminal pair, driven by a handler
// that runs on its own thread (a Script of byte-exact steps, or code).
//
//   sim::TcpServer srv(sim::Script().expect("PING").send("PONG").handler());
//   comm_connect(&id, srv.conn_string().c_str(), ...);
//
//   sim::PtyDevice dev([](sim::Channel &ch) { ... });
//   comm_connect_serial(&id, dev.slave_path().c_str(), 19200, 8, 1, 0, 0, ...);
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdint.h>
#include <string>
#include <thread>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

Bytes bytes(const std::string &s);
Bytes bytes(std::initializer_list<int> values);
std::string hex(const Bytes &b);

// One end of a link: a connected socket or a pty master. Reads wait with a
// time-out and give up at once when the harness is stopping.
class Channel {
public:
    Channel(int fd, int stop_fd);
    ~Channel();
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;

    int fd() const { return fd_; }
    // Waits up to timeout_ms for bytes; count read, 0 on time-out, -1 when
    // the link closed or the harness stops.
    int read_some(void *buf, size_t cap, int timeout_ms);
    // Collects exactly n bytes within timeout_ms; false if they don't come.
    bool read_exact(Bytes &out, size_t n, int timeout_ms);
    // Reads len(expected) bytes and compares them.
    bool expect(const Bytes &expected, int timeout_ms, std::string *error = nullptr);
    // Everything in one write call sequence.
    bool write(const Bytes &data);
    bool write(const std::string &s) { return write(bytes(s)); }
    // The data in pieces of the given sizes (the rest in one last piece),
    // with gap_ms between them: a peer whose reply arrives in fragments.
    bool write_split(const Bytes &data, const std::vector<size_t> &pieces, int gap_ms);
    // Reads and drops whatever arrives for ms (a peer that says nothing).
    void silence(int ms);
    // Ends the link from this side (TCP close; pty hang-up).
    void close();
    bool closed() const { return fd_ < 0; }
    // Every byte received so far by read_some.
    Bytes received() const;
    // From another thread: makes the link fail (TCP shutdown), so that the
    // handler's reads end.
    void shutdown_link();

private:
    int fd_;
    int stop_fd_;
    mutable std::mutex mu_;
    Bytes log_;
};

using Handler = std::function<void(Channel &)>;

// Byte-exact conversation steps, run in order on a channel.
class Script {
public:
    Script &expect(const Bytes &b, int timeout_ms = 3000);
    Script &expect(const std::string &s, int timeout_ms = 3000) { return expect(bytes(s), timeout_ms); }
    Script &send(const Bytes &b);
    Script &send(const std::string &s) { return send(bytes(s)); }
    Script &send_split(const Bytes &b, std::vector<size_t> pieces, int gap_ms);
    Script &delay(int ms);
    Script &silence(int ms);
    Script &close();
    // Keeps the link open until the other side closes it or the harness stops.
    Script &hold();

    // Runs the steps; false (with the reason) when an expectation failed.
    bool run(Channel &ch, std::string *error = nullptr) const;
    // A handler that runs the script and records its outcome in result().
    Handler handler() const;

    struct Result {
        std::mutex mu;
        bool done = false;
        bool ok = false;
        std::string error;
    };
    std::shared_ptr<Result> result() const { return result_; }

private:
    struct Step {
        enum Kind { Expect, Send, SendSplit, Delay, Silence, Close, Hold } kind;
        Bytes data;
        std::vector<size_t> pieces;
        int ms = 0;
    };
    std::vector<Step> steps_;
    std::shared_ptr<Result> result_ = std::make_shared<Result>();
};

// Answers each chunk that arrives with fn(chunk) (nothing when empty), until
// the link closes: an echo or a simple request/reply device.
Handler responder(std::function<Bytes(const Bytes &)> fn);
Handler echo();

// A TCP server on 127.0.0.1 (an ephemeral port); every accepted connection
// runs the handler on a thread of its own.
class TcpServer {
public:
    explicit TcpServer(Handler h);
    ~TcpServer();
    TcpServer(const TcpServer &) = delete;
    TcpServer &operator=(const TcpServer &) = delete;

    int port() const { return port_; }
    // "NETW/127.0.0.1/<port>/<connect time-out>"
    std::string conn_string(int timeout_ms = 1000) const;
    int accepted() const { return accepted_.load(); }
    bool wait_accepted(int n, int timeout_ms) const;
    // Ends every connection and the listener; handlers see their reads fail.
    void stop();

private:
    void accept_loop();
    Handler handler_;
    int listen_fd_ = -1;
    int stop_fd_ = -1;
    int port_ = 0;
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
    std::mutex mu_;
    std::vector<std::thread> workers_;
    std::vector<std::shared_ptr<Channel>> channels_;
    bool stopped_ = false;
};

// A pseudo-terminal pair: the code under test opens slave_path() as its
// serial port; the handler drives the master side.
class PtyDevice {
public:
    explicit PtyDevice(Handler h = {});
    ~PtyDevice();
    PtyDevice(const PtyDevice &) = delete;
    PtyDevice &operator=(const PtyDevice &) = delete;

    const std::string &slave_path() const { return slave_path_; }
    // The master descriptor: tcgetattr on it reads the line settings the
    // code under test put on the slave.
    int master_fd() const { return master_fd_; }
    // "USRT/(<slave path>)/<baud>/<data bits>/<stop bits>/<parity>/<flow>"
    std::string conn_string(int baud = 115200, int data_bits = 8, int stop_bits = 1, int parity = 0,
                            int flow = 0) const;
    // Starts the handler (when not given to the constructor).
    void start(Handler h);
    // The device goes away: the slave side sees a hang-up.
    void hangup();
    // Ends the handler thread.
    void stop();

private:
    int master_fd_ = -1;
    int slave_fd_ = -1;
    int stop_fd_ = -1;
    std::string slave_path_;
    std::shared_ptr<Channel> channel_;
    std::thread worker_;
};

} // namespace sim
