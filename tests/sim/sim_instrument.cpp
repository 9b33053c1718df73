/*
 * Simulates an instrument of either family on a loopback TCP socket or a pseudo-terminal for
 * tests. One background thread (loop) polls the link and reassembles request frames in
 * handle_bytes. It records each request and answers it through handle_request and answer, which
 * queue reply frames in outq_ ordered by due time; the same thread writes replies as they fall due
 * and, while a measurement runs, sends spectrum packets at the set pace. Test-side setters and
 * getters share this state with the thread under mu_, and cv_ wakes waiters whenever a request or
 * packet is recorded. Spectrum counts come either from a fixed pattern or from a counts-per-second
 * shape, which a gain model can rescale from the simulated settings.
 */
#include "sim/sim_instrument.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zolsim {

namespace {

using Clock = std::chrono::steady_clock;

// Little-endian store, low byte first; off + 1 must lie inside v.
void put16(std::vector<uint8_t> &v, size_t off, uint16_t x)
{
    v[off] = uint8_t(x);
    v[off + 1] = uint8_t(x >> 8);
}
void put32(std::vector<uint8_t> &v, size_t off, uint32_t x)
{
    for (int i = 0; i < 4; i++)
        v[off + i] = uint8_t(x >> (8 * i));
}
void put64(std::vector<uint8_t> &v, size_t off, uint64_t x)
{
    for (int i = 0; i < 8; i++)
        v[off + i] = uint8_t(x >> (8 * i));
}
// Stores the float's bit pattern as a little-endian 32-bit word.
void putf(std::vector<uint8_t> &v, size_t off, float f)
{
    uint32_t x;
    std::memcpy(&x, &f, 4);
    put32(v, off, x);
}
uint16_t get16(const uint8_t *p)
{
    // Little-endian read, e.g. bytes {0xBC, 0x02} give 700.
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t get32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
// XOR of n bytes; zero when n is 0, so the checksum byte of an empty payload is 0.
uint8_t xorsum(const uint8_t *p, size_t n)
{
    uint8_t x = 0;
    for (size_t i = 0; i < n; i++)
        x ^= p[i];
    return x;
}
// Fixed-width field: copies at most n bytes and zero-pads, with no terminator when s fills all n
// bytes.
std::vector<uint8_t> text(const std::string &s, size_t n)
{
    std::vector<uint8_t> v(n, 0);
    std::memcpy(v.data(), s.data(), std::min(n, s.size()));
    return v;
}

// Counts of channel i in packet s: small, varied and known to the tests.
uint32_t packet_count(int s, int i)
{
    // Worked: packet 1, channel 0 gives 17; channel 1 gives 48 % 23 = 2; values are always below
    // 23.
    return uint32_t((i * 31 + s * 17) % 23);
}

} // namespace

// Reads a text spectrum. Lines starting with '#' are comments, and one may carry "live_time_s:"
// with its number after that 12-character key. Every other non-empty line must parse as one count,
// or the whole read returns empty. Counts become rates as count / live * scale, e.g. 500 counts,
// live_time_s: 100 and scale 2 give 10.
std::vector<double> sim_reference_shape(const std::string &path, double scale)
{
    std::ifstream in(path);
    if (!in)
        return {};
    double live = 0;
    std::vector<double> counts;
    std::string line;
    while (std::getline(in, line)) {
        // Strips the CR so files with CRLF line endings parse.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (line[0] == '#') {
            auto k = line.find("live_time_s:");
            if (k != std::string::npos)
                live = std::atof(line.c_str() + k + 12);
            continue;
        }
        std::istringstream is(line);
        double c = 0;
        if (!(is >> c))
            return {};
        counts.push_back(c);
    }
    // No counts, or no positive live time (missing, zero, negative or NaN), gives an empty result.
    if (counts.empty() || !(live > 0))
        return {};
    for (double &c : counts)
        c = c / live * scale;
    return counts;
}

// Uses dataDir, else ZOL_TESTDATA_DIR when the build defines it; with neither it returns empty
// instead of trying a relative path.
std::vector<double> sim_nai_shape(const std::string &name, double scale, const std::string &dataDir)
{
    std::string dir = dataDir;
#ifdef ZOL_TESTDATA_DIR
    if (dir.empty())
        dir = ZOL_TESTDATA_DIR;
#endif
    if (dir.empty())
        return {};
    return sim_reference_shape(dir + "/nai-reference/" + name + ".txt", scale);
}

// Layout: magic in bytes 0..3, command at 4, length at 6 (payload size plus 1 for the trailing
// checksum), parameter at 8, status at 10, XOR of bytes 0..10 at 11, payload from 12, and the
// payload's XOR last. An empty payload gives a 13-byte frame with length 1 and last byte 0.
std::vector<uint8_t> sim_build_frame(uint16_t command, uint16_t parameter, uint8_t status,
                                     const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> f(13 + payload.size());
    std::memcpy(f.data(), "ZEMT", 4);
    put16(f, 4, command);
    put16(f, 6, uint16_t(payload.size() + 1));
    put16(f, 8, parameter);
    f[10] = status;
    f[11] = xorsum(f.data(), 11);
    if (!payload.empty())
        std::memcpy(f.data() + 12, payload.data(), payload.size());
    f[12 + payload.size()] = xorsum(payload.data(), payload.size());
    return f;
}

// sum_ holds running totals for 1024 channels, the most either family sends.
InstrumentSim::InstrumentSim(InstrumentFamily family) : family_(family), sum_(1024, 0)
{
    if (family_ == InstrumentFamily::SN80) {
        replies_[1001] = text("SN80V2.1", 8);
        replies_[1003] = {0x00, 0x08};             // offset code 2048
        replies_[1005] = {0x00, 0x10, 0x00, 0x00}; // gain code 4096
        replies_[1008] = {100, 0};
        replies_[1010] = {0xBC, 0x02}; // 700
        replies_[1013] = {0x00, 0x80};
        replies_[1017] = {235, 0}; // 23.5 degrees
        replies_[1018] = {0xF4, 0x01, 0xE8, 0x03, 0xDC, 0x05};
        replies_[1028] = {0xEF, 0xBE};
        replies_[1055] = {0x00, 0x08};
        replies_[1056] = {0x00, 0x10};
        // Commands seeded with an empty vector get an empty acknowledgement from the default
        // branch of answer instead of the error reply.
        for (int c : {1004, 1006, 1009, 1011, 1016, 1019, 1021, 1022, 1023, 1025, 1026, 1032, 1050, 1057, 8013})
            replies_[uint16_t(c)] = {};
        // Filler pattern, overwritten below at the listed offsets. gain_settings reads bytes 104
        // and 106 as offset and gain calibration, and because they equal the 1003 and 1005
        // replies, the SN80 gain model starts at gain 1 and offset 0.
        std::vector<uint8_t> p(128);
        for (size_t i = 0; i < p.size(); i++)
            p[i] = uint8_t(i * 3 + 1);
        p[82] = 0;
        put16(p, 86, 700);
        put16(p, 88, 2048);
        put16(p, 90, 4096);
        put16(p, 92, 1024);
        put16(p, 94, 22066);
        put16(p, 96, 750);
        put16(p, 102, 0xBEEF);
        put16(p, 104, 2048);
        put16(p, 106, 4096);
        replies_[1012] = p;
        replies_[8007] = text("A0012345", 8);
    } else {
        replies_[8001] = text("PF-60 firmware 3.4.1", 21);
        replies_[8007] = text("C6000123", 8);
        for (int c : {8016, 8202, 8211})
            replies_[uint16_t(c)] = {};
        // Filler pattern; gain_settings reads volts at 296, gain at 300 and exponent at 316 as
        // floats.
        std::vector<uint8_t> p(1398);
        for (size_t i = 0; i < p.size(); i++)
            p[i] = uint8_t(i * 7 + 3);
        putf(p, 296, 750.0f);
        putf(p, 300, 1.0f);
        putf(p, 304, 7.5f);
        putf(p, 316, 0.1276f);
        putf(p, 324, 700.0f);
        replies_[8201] = p;
    }
}

InstrumentSim::~InstrumentSim()
{
    stop();
}

// Listens on loopback only. Port 0 lets the system pick one, and the bound port is read back and
// returned; -1 on socket, bind or listen failure. The thread starts only after listen_fd_ is set.
int InstrumentSim::start_tcp(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (::bind(fd, (sockaddr *)&a, sizeof a) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, (sockaddr *)&a, &len);
    listen_fd_ = fd;
    use_pty_ = false;
    thread_ = std::thread([this] { loop(); });
    return ntohs(a.sin_port);
}

// Returns the slave path for the program under test, or "" on any failure. The master is the
// simulator's side and is client_fd_ from the start, so there is no accept step.
std::string InstrumentSim::start_pty()
{
    int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0)
        return "";
    if (::grantpt(m) != 0 || ::unlockpt(m) != 0) {
        ::close(m);
        return "";
    }
    char name[128];
    if (::ptsname_r(m, name, sizeof name) != 0) {
        ::close(m);
        return "";
    }
    // Keep one handle on the other side open, in raw mode, so the line stays
    // up between the program's opens and carries bytes unchanged.
    int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) {
        ::close(m);
        return "";
    }
    termios t{};
    ::tcgetattr(s, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(s, TCSANOW, &t);
    ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
    pty_master_ = m;
    pty_slave_keep_ = s;
    client_fd_ = m;
    use_pty_ = true;
    thread_ = std::thread([this] { loop(); });
    return name;
}

// stop_ ends loop and any write_all, and the join comes before any close so the thread never uses
// a closed descriptor. In pty mode client_fd_ is the master, so it is closed only once, below.
// Every handle is reset to -1, so a second call (as from the destructor) closes nothing again.
void InstrumentSim::stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (!use_pty_ && client_fd_ >= 0)
        ::close(client_fd_);
    client_fd_ = -1;
    if (listen_fd_ >= 0)
        ::close(listen_fd_);
    listen_fd_ = -1;
    if (pty_master_ >= 0)
        ::close(pty_master_);
    if (pty_slave_keep_ >= 0)
        ::close(pty_slave_keep_);
    pty_master_ = pty_slave_keep_ = -1;
}

void InstrumentSim::set_reply(uint16_t command, std::vector<uint8_t> payload)
{
    std::lock_guard<std::mutex> lk(mu_);
    replies_[command] = std::move(payload);
}

// Returns a copy; a missing command and a seeded empty acknowledgement both give an empty vector.
std::vector<uint8_t> InstrumentSim::reply_of(uint16_t command)
{
    std::lock_guard<std::mutex> lk(mu_);
    auto it = replies_.find(command);
    return it == replies_.end() ? std::vector<uint8_t>{} : it->second;
}

void InstrumentSim::set_serial(const std::string &serial8)
{
    set_reply(8007, text(serial8, 8));
}

// Parameter block: 1012 for SN80, 8201 otherwise.
std::vector<uint8_t> InstrumentSim::params()
{
    return reply_of(family_ == InstrumentFamily::SN80 ? 1012 : 8201);
}

void InstrumentSim::set_params(const std::vector<uint8_t> &block)
{
    set_reply(family_ == InstrumentFamily::SN80 ? 1012 : 8201, block);
}

// Entries are served by index to 8012 requests; word is the second field of the 8011 reply.
void InstrumentSim::set_assay_log(std::vector<std::vector<uint8_t>> entries, uint32_t word)
{
    std::lock_guard<std::mutex> lk(mu_);
    assay_log_ = std::move(entries);
    assay_word_ = word;
}

size_t InstrumentSim::assay_log_size()
{
    std::lock_guard<std::mutex> lk(mu_);
    return assay_log_.size();
}

void InstrumentSim::fail_entry_request(int n)
{
    std::lock_guard<std::mutex> lk(mu_);
    // The n-th following 8012 request gets the error reply; n <= 0 disables this.
    entry_fail_countdown_ = n > 0 ? n : 0;
}

// The next k requests get command 12289 with an empty payload, whatever they asked.
void InstrumentSim::busy_next(int k)
{
    std::lock_guard<std::mutex> lk(mu_);
    busy_left_ = k;
}
void InstrumentSim::error_status_next(uint8_t status)
{
    std::lock_guard<std::mutex> lk(mu_);
    error_status_ = status;
}
void InstrumentSim::set_start_mode(StartMode mode)
{
    std::lock_guard<std::mutex> lk(mu_);
    start_mode_ = mode;
}
void InstrumentSim::error_reply_next()
{
    std::lock_guard<std::mutex> lk(mu_);
    error_reply_ = true;
}
void InstrumentSim::silent(bool on)
{
    std::lock_guard<std::mutex> lk(mu_);
    silent_ = on;
}
// Requests skipped this way get no reply but are still recorded.
void InstrumentSim::ignore_next(int n)
{
    std::lock_guard<std::mutex> lk(mu_);
    ignore_left_ = n;
}
void InstrumentSim::delay_next_reply(int ms)
{
    std::lock_guard<std::mutex> lk(mu_);
    delay_ms_ = ms;
}
void InstrumentSim::corrupt_header_next()
{
    std::lock_guard<std::mutex> lk(mu_);
    corrupt_header_ = true;
}
void InstrumentSim::corrupt_payload_next()
{
    std::lock_guard<std::mutex> lk(mu_);
    corrupt_payload_ = true;
}
void InstrumentSim::garbage_before_next(std::vector<uint8_t> bytes)
{
    std::lock_guard<std::mutex> lk(mu_);
    garbage_ = std::move(bytes);
}
void InstrumentSim::split_next_reply(int pieces)
{
    std::lock_guard<std::mutex> lk(mu_);
    split_pieces_ = std::max(1, pieces);
}
void InstrumentSim::drop_connection()
{
    std::lock_guard<std::mutex> lk(mu_);
    drop_requested_ = true;
}
// Raw bytes, written unframed when loop reaches them in the queue.
void InstrumentSim::inject(std::vector<uint8_t> bytes)
{
    std::lock_guard<std::mutex> lk(mu_);
    Pending p;
    p.due = Clock::now();
    p.bytes = std::move(bytes);
    outq_.push_back(std::move(p));
}

void InstrumentSim::set_spectrum_pace(std::chrono::microseconds pace)
{
    std::lock_guard<std::mutex> lk(mu_);
    pace_ = pace;
}
// Clamped to 1..1024 so send_spectrum stays within sum_; only SN80 packets use it, as the other
// family always sends 1024 channels.
void InstrumentSim::set_spectrum_channels(int n)
{
    std::lock_guard<std::mutex> lk(mu_);
    channels_ = std::max(1, std::min(1024, n));
}
void InstrumentSim::set_spectrum_limit(int n)
{
    std::lock_guard<std::mutex> lk(mu_);
    limit_ = n;
}
// Counts per second per channel; a non-empty shape sets the channel count (at most 1024), while an
// empty one returns to the fixed pattern and leaves channels_ as it was.
void InstrumentSim::set_spectrum_shape(std::vector<double> countsPerSecond)
{
    std::lock_guard<std::mutex> lk(mu_);
    if (countsPerSecond.size() > 1024)
        countsPerSecond.resize(1024);
    for (double &c : countsPerSecond)
        if (!(c > 0))
            c = 0; // negative or NaN rates count nothing
    shape_ = std::move(countsPerSecond);
    if (!shape_.empty())
        channels_ = int(shape_.size());
    apply_gain_model();
}
// The live time per packet also sets shape counts: counts per packet = rate * live seconds.
void InstrumentSim::set_packet_times(std::chrono::microseconds live, std::chrono::microseconds real)
{
    std::lock_guard<std::mutex> lk(mu_);
    packet_live_ = live;
    packet_real_ = real;
}
// Recomputes what send_spectrum put in the channel over packets 1..packets, so it matches only if
// shape, settings and live time did not change during the run.
uint64_t InstrumentSim::expected_channel_sum(int channel, int packets)
{
    std::lock_guard<std::mutex> lk(mu_);
    uint64_t s = 0;
    for (int k = 1; k <= packets; k++)
        s += channel_count(k, channel);
    return s;
}
// Zero when the block is too short to hold 4 bytes at off.
float getf_(const std::vector<uint8_t> &v, size_t off)
{
    float f = 0;
    if (v.size() >= off + 4)
        std::memcpy(&f, v.data() + off, 4);
    return f;
}

// Worked with the SN80 defaults: code 4096 minus gainCalib 4096 gives gain 1.0; pot 700 gives 700
// * 0.9565 + 12.6 = 682.15 volts; offset 2048 equals offsetCalib, giving offset 0. Missing replies
// fall back to the calibration values and pot 0.
InstrumentSim::GainSettings InstrumentSim::gain_settings() const
{
    // Caller holds mu_.
    GainSettings g;
    auto reply = [&](uint16_t c) {
        auto it = replies_.find(c);
        return it == replies_.end() ? std::vector<uint8_t>() : it->second;
    };
    if (family_ == InstrumentFamily::SN80) {
        std::vector<uint8_t> blk = reply(1012), hv = reply(1010), gain = reply(1005), off = reply(1003);
        int offsetCalib = blk.size() >= 106 ? get16(&blk[104]) : 0;
        int gainCalib = blk.size() >= 108 ? get16(&blk[106]) : 0;
        // The gain reply is read as a signed 32-bit code.
        int code = gain.size() >= 4 ? int(int32_t(get32(gain.data()))) : gainCalib;
        int pot = hv.size() >= 2 ? get16(hv.data()) : 0;
        int offset = off.size() >= 2 ? get16(off.data()) : offsetCalib;
        g.gain = double(code - gainCalib) * 0.03125 / 4096.0 + 1.0;
        g.volts = pot * 0.9565 + 12.6;
        g.offset = double(offsetCalib - offset) * (75.9375 / 8192.0);
        g.exponent = 1.0 / 0.1276;
    } else {
        // A missing or short block reads as 0; a zero baseline gain or volts leaves
        // apply_gain_model at the bare factor.
        std::vector<uint8_t> blk = reply(8201);
        g.volts = getf_(blk, 296);
        g.gain = getf_(blk, 300);
        g.exponent = getf_(blk, 316);
    }
    return g;
}

// Rebuilds scaled_ from shape_ against gain_base_, the settings seen at set_gain_model. scale =
// factor * gain ratio * volts ratio raised to the baseline exponent; SN80 also shifts by the
// offset change. Without the model or a shape, scaled_ stays empty and channel_count reads shape_
// directly.
void InstrumentSim::apply_gain_model()
{
    // Caller holds mu_.
    scaled_.clear();
    if (!gain_model_ || shape_.empty())
        return;
    GainSettings now = gain_settings();
    const GainSettings &b = gain_base_;
    double scale = gain_factor_, shift = 0;
    if (!ignore_gain_ && b.gain != 0 && b.volts > 0 && now.volts > 0) {
        scale *= now.gain / b.gain * std::pow(now.volts / b.volts, b.exponent);
        if (family_ == InstrumentFamily::SN80)
            shift = now.gain * (now.offset - b.offset) / (2430.0 / channels_);
    }
    scale_ = scale;
    shift_ = shift;
    // Shape channel i covers [i, i+1) * scale + shift; its counts are shared
    // by the channels it overlaps.
    scaled_.assign(shape_.size(), 0.0);
    // Worked: with scale 2 and shift 0, shape channel 3 spans [6, 8) and gives half its counts to
    // channels 6 and 7; with scale 0.5 it spans [1.5, 2) and gives all to channel 1. Parts below 0
    // or past the last channel are dropped.
    for (size_t i = 0; i < shape_.size(); i++) {
        double lo = i * scale + shift, hi = (i + 1) * scale + shift;
        // A zero or negative scale makes every interval empty, so all channels read 0.
        if (!(hi > lo))
            continue;
        for (long j = std::max(0L, long(std::floor(lo))); j < long(scaled_.size()) && j <= long(hi); j++) {
            double part = std::min(hi, j + 1.0) - std::max(lo, double(j));
            if (part > 0)
                scaled_[size_t(j)] += shape_[i] * part / (hi - lo);
        }
    }
}

// Takes the baseline from the current settings, so only later changes through 1004, 1006, 1009,
// 1011 or 8202 move the lines. ignore keeps scale at the factor and shift at 0; a factor <= 0
// becomes 1.
void InstrumentSim::set_gain_model(double factor, bool ignore)
{
    std::lock_guard<std::mutex> lk(mu_);
    gain_model_ = true;
    ignore_gain_ = ignore;
    gain_factor_ = factor > 0 ? factor : 1.0;
    gain_base_ = gain_settings();
    apply_gain_model();
}

double InstrumentSim::line_scale()
{
    std::lock_guard<std::mutex> lk(mu_);
    return scale_;
}

double InstrumentSim::line_shift()
{
    std::lock_guard<std::mutex> lk(mu_);
    return shift_;
}

// Counts of channel i in packet seq, counted from 1. Worked with rate 2.5 and 1 s live: packet 1
// gets round(2.5) = 3, packet 2 gets round(5.0) - 3 = 2, so the two sum to 5. Channels out of
// range and seq < 1 give 0.
uint32_t InstrumentSim::channel_count(int seq, int i) const
{
    if (shape_.empty())
        return packet_count(seq, i);
    const std::vector<double> &rates = scaled_.empty() ? shape_ : scaled_;
    if (i < 0 || size_t(i) >= rates.size() || seq < 1)
        return 0;
    // Difference of rounded running totals: the sum over packets 1..k is the
    // rounded exact total, whatever k is.
    double t = double(packet_live_.count()) / 1e6;
    double r = rates[size_t(i)];
    long long now = std::llround(r * t * seq);
    long long before = std::llround(r * t * (seq - 1));
    long long d = now - before;
    if (d < 0)
        d = 0;
    // SN80 packets carry 16-bit counts, so clamp rather than let put16 wrap; a clamped packet no
    // longer keeps the running-total sum.
    if (family_ == InstrumentFamily::SN80 && d > 65535)
        d = 65535;
    if (d > 0xFFFFFFFFLL)
        d = 0xFFFFFFFFLL;
    return uint32_t(d);
}
bool InstrumentSim::measuring()
{
    std::lock_guard<std::mutex> lk(mu_);
    return measuring_;
}
int InstrumentSim::spectra_sent()
{
    std::lock_guard<std::mutex> lk(mu_);
    return int(packets_.size());
}
std::vector<uint64_t> InstrumentSim::spectrum_sum()
{
    std::lock_guard<std::mutex> lk(mu_);
    return sum_;
}
uint64_t InstrumentSim::total_counts_sent()
{
    std::lock_guard<std::mutex> lk(mu_);
    return total_sent_;
}
std::vector<SimPacket> InstrumentSim::packets()
{
    std::lock_guard<std::mutex> lk(mu_);
    return packets_;
}
bool InstrumentSim::wait_spectra(int n, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return int(packets_.size()) >= n; });
}

std::vector<SimRequest> InstrumentSim::requests()
{
    std::lock_guard<std::mutex> lk(mu_);
    return requests_;
}
std::vector<SimRequest> InstrumentSim::requests_of(uint16_t command)
{
    std::lock_guard<std::mutex> lk(mu_);
    std::vector<SimRequest> out;
    for (auto &r : requests_)
        if (r.command == command)
            out.push_back(r);
    return out;
}
void InstrumentSim::clear_requests()
{
    std::lock_guard<std::mutex> lk(mu_);
    requests_.clear();
}
// n counts every request recorded since the last clear_requests, answered or not.
bool InstrumentSim::wait_requests(size_t n, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return requests_.size() >= n; });
}
// A pseudo-terminal always counts as connected.
bool InstrumentSim::client_connected()
{
    std::lock_guard<std::mutex> lk(mu_);
    return use_pty_ || client_fd_ >= 0;
}

// Caller holds mu_. Dropping inbuf_ keeps a partial frame from joining the next connection's
// bytes. outq_ is kept, so replies that fall due with no client are popped and lost in write_all.
void InstrumentSim::close_client()
{
    if (use_pty_)
        return; // the line of a pseudo-terminal stays up
    if (client_fd_ >= 0)
        ::close(client_fd_);
    client_fd_ = -1;
    inbuf_.clear();
    measuring_ = false;
}

// Caller holds mu_. Sends without blocking and polls 10 ms on EAGAIN or EINTR; a zero-byte send or
// any other error closes the client. Returns false when stop_, a missing client or an error cuts
// the write short.
bool InstrumentSim::write_all(const uint8_t *data, size_t n)
{
    size_t done = 0;
    while (done < n && !stop_) {
        if (client_fd_ < 0)
            return false;
        ssize_t w = ::send(client_fd_, data + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        // The pseudo-terminal master is not a socket, so send fails with ENOTSOCK and write is
        // used.
        if (w < 0 && errno == ENOTSOCK)
            w = ::write(client_fd_, data + done, n - done);
        if (w > 0) {
            done += size_t(w);
            continue;
        }
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            pollfd p{client_fd_, POLLOUT, 0};
            ::poll(&p, 1, 10);
            continue;
        }
        close_client();
        return false;
    }
    return done == n;
}

// Worked: 13 bytes in 3 pieces give step 4, so four writes of 4, 4, 4 and 1 bytes; it stops at the
// first failed write.
void InstrumentSim::write_pieces(const std::vector<uint8_t> &bytes, int pieces)
{
    if (pieces <= 1 || bytes.size() < 2) {
        write_all(bytes.data(), bytes.size());
        return;
    }
    size_t step = std::max<size_t>(1, bytes.size() / size_t(pieces));
    for (size_t off = 0; off < bytes.size(); off += step) {
        size_t n = std::min(step, bytes.size() - off);
        if (!write_all(bytes.data() + off, n))
            return;
        // A short pause, well below the reader's 200 ms idle tick, so the
        // pieces arrive as separate reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
}

// Caller holds mu_. Consumes each one-shot knob: garbage prefix, checksum corruption, split count
// and delay. XOR with 0x5A changes the checksum byte so the reader's check fails. upper_bound
// keeps outq_ sorted by due time with ties in arrival order, so a delayed reply can be overtaken
// by later undelayed ones.
void InstrumentSim::queue_reply(uint16_t command, uint16_t parameter, uint8_t status,
                                const std::vector<uint8_t> &payload)
{
    Pending p;
    p.bytes = garbage_;
    garbage_.clear();
    std::vector<uint8_t> f = sim_build_frame(command, parameter, status, payload);
    if (corrupt_header_)
        f[11] ^= 0x5A;
    if (corrupt_payload_)
        f.back() ^= 0x5A;
    corrupt_header_ = corrupt_payload_ = false;
    p.bytes.insert(p.bytes.end(), f.begin(), f.end());
    p.pieces = split_pieces_;
    split_pieces_ = 1;
    p.due = Clock::now() + std::chrono::milliseconds(delay_ms_);
    delay_ms_ = 0;
    auto it = std::upper_bound(outq_.begin(), outq_.end(), p.due,
                               [](const Clock::time_point &t, const Pending &q) { return t < q.due; });
    outq_.insert(it, std::move(p));
}

// Caller holds mu_. Resynchronising parser: it loops until no complete frame remains, keeping a
// partial frame in inbuf_ for the next read.
void InstrumentSim::handle_bytes(const uint8_t *data, size_t n)
{
    inbuf_.insert(inbuf_.end(), data, data + n);
    for (;;) {
        size_t start = 0;
        while (start + 4 <= inbuf_.size() && std::memcmp(inbuf_.data() + start, "ZEMT", 4) != 0)
            start++;
        // No magic found: keep up to 3 trailing bytes, which may be the start of a magic split
        // across reads.
        if (start + 4 > inbuf_.size()) {
            // keep a possible beginning of the magic
            size_t keep = std::min<size_t>(3, inbuf_.size());
            inbuf_.erase(inbuf_.begin(), inbuf_.end() - long(keep));
            return;
        }
        inbuf_.erase(inbuf_.begin(), inbuf_.begin() + long(start));
        if (inbuf_.size() < 12)
            return;
        uint16_t len = get16(&inbuf_[6]);
        // A bad header checksum, or length 0 (no room for the payload checksum), skips one byte
        // and searches again, so a false magic in garbage does not hide a real frame behind it.
        if (xorsum(inbuf_.data(), 11) != inbuf_[11] || len == 0) {
            inbuf_.erase(inbuf_.begin());
            continue;
        }
        // Wait for the whole frame: 12 header bytes plus len, which covers payload and checksum.
        if (inbuf_.size() < 12u + len)
            return;
        const uint8_t *pl = inbuf_.data() + 12;
        if (xorsum(pl, len - 1u) != pl[len - 1]) {
            inbuf_.erase(inbuf_.begin());
            continue;
        }
        SimRequest r;
        r.command = get16(&inbuf_[4]);
        r.parameter = get16(&inbuf_[8]);
        r.status = inbuf_[10];
        r.payload.assign(pl, pl + len - 1);
        r.raw.assign(inbuf_.begin(), inbuf_.begin() + 12 + len);
        inbuf_.erase(inbuf_.begin(), inbuf_.begin() + 12 + len);
        // Recorded before handle_request, so silenced, ignored and failed requests still appear.
        requests_.push_back(r);
        handle_request(r);
        cv_.notify_all();
    }
}

// Caller holds mu_. The reply command defaults to the request plus 1000 with status 0; falling out
// of a switch gives command 12290 with an empty payload.
std::vector<uint8_t> InstrumentSim::answer(const SimRequest &req, uint16_t &reply_cmd, uint8_t &status, bool &handled)
{
    reply_cmd = uint16_t(req.command + 1000);
    status = 0;
    handled = true;
    const auto &pl = req.payload;
    auto it = replies_.find(req.command);
    bool sn80 = family_ == InstrumentFamily::SN80;
    if (sn80) {
        switch (req.command) {
        // One byte: the payload length modulo 256.
        case 1002: return {uint8_t(pl.size())};
        case 1004:
        case 1009:
        case 1011:
            // Writes the stored reply of command - 1, so 1003, 1008 or 1010 later read back what
            // was set; the gain model reads 1003 and 1010.
            if (pl.size() >= 2)
                replies_[uint16_t(req.command - 1)] = {pl[0], pl[1]};
            apply_gain_model();
            return {};
        case 1006:
            // The 2-byte code is stored as a 4-byte reply with zero upper bytes, so gain_settings
            // reads it as a positive 32-bit value.
            if (pl.size() >= 2)
                replies_[1005] = {pl[0], pl[1], 0, 0};
            apply_gain_model();
            return {};
        case 1019:
            // Refuse falls through to the error reply; Ignore acknowledges without measuring. A
            // preset_ of 0 means no last packet, and the first packet comes one pace from now.
            if (start_mode_ == StartMode::Refuse)
                break;
            if (start_mode_ == StartMode::Ignore)
                return {};
            measuring_ = true;
            preset_ = pl.size() >= 2 ? get16(pl.data()) : 0;
            measurement_sent_ = 0;
            next_spectrum_ = Clock::now() + pace_;
            return {};
        case 1026: measuring_ = false; return {};
        case 1021:
            // Only an exact 128-byte block replaces it; other sizes are acknowledged without
            // change.
            if (pl.size() == 128)
                replies_[1012] = pl;
            return {};
        case 1022:
            // Only the first 64 bytes fall inside the 128-byte block.
            if (pl.size() >= 64) {
                auto &blk = replies_[1012];
                blk.resize(128);
                std::copy(pl.begin(), pl.begin() + 64, blk.begin() + 64);
            }
            return {};
        case 1027:
            // Echoes two bytes; a shorter payload gets the error reply.
            if (pl.size() >= 2)
                return {pl[0], pl[1]};
            break;
        case 8011: {
            std::vector<uint8_t> v(8);
            put32(v, 0, uint32_t(assay_log_.size()));
            put32(v, 4, assay_word_);
            return v;
        }
        case 8012: {
            // Worked with a countdown of 2: the next request takes it to 1 and is answered, the
            // one after takes it to 0 and fails. A payload not of 12 bytes or an index past the
            // log also fails.
            if (entry_fail_countdown_ > 0 && --entry_fail_countdown_ == 0)
                break;
            if (pl.size() == 12) {
                uint32_t idx = get32(pl.data());
                if (idx < assay_log_.size())
                    return assay_log_[idx];
            }
            break;
        }
        case 8013: assay_log_.clear(); return {};
        default:
            if (it != replies_.end())
                return it->second;
        }
    } else {
        switch (req.command) {
        case 8016:
            // Bit value 4 of the first word starts measuring, clear stops it. Refuse and Ignore
            // apply only to starts. Timing resets only when starting from idle, so a repeated
            // start does not push back the next packet.
            if (pl.size() == 8) {
                bool on = (get32(pl.data()) & 4) != 0;
                if (on && start_mode_ == StartMode::Refuse)
                    break;
                if (on && start_mode_ == StartMode::Ignore)
                    return {};
                if (on && !measuring_) {
                    measurement_sent_ = 0;
                    next_spectrum_ = Clock::now() + pace_;
                }
                measuring_ = on;
                return {};
            }
            break;
        case 8202:
            // Only an exact 1398-byte block is accepted and re-runs the gain model; other sizes
            // get the error reply.
            if (pl.size() == 1398) {
                replies_[8201] = pl;
                apply_gain_model();
                return {};
            }
            break;
        default:
            if (it != replies_.end())
                return it->second;
        }
    }
    reply_cmd = 12290;
    return {};
}

// Caller holds mu_. Precedence is silent, ignore, busy, one-shot error reply, one-shot error
// status, then the normal answer; each fault uses up only its own counter. Every reply carries the
// request's parameter.
void InstrumentSim::handle_request(const SimRequest &req)
{
    if (silent_)
        return;
    if (ignore_left_ > 0) {
        ignore_left_--;
        return;
    }
    if (busy_left_ > 0) {
        busy_left_--;
        queue_reply(12289, req.parameter, 0, {});
        return;
    }
    if (error_reply_) {
        error_reply_ = false;
        queue_reply(12290, req.parameter, 0, {});
        return;
    }
    // Same reply command as a normal answer, but with the set status and an empty payload.
    if (error_status_) {
        uint8_t s = uint8_t(error_status_);
        error_status_ = 0;
        queue_reply(uint16_t(req.command + 1000), req.parameter, s, {});
        return;
    }
    uint16_t cmd;
    uint8_t status;
    bool handled;
    std::vector<uint8_t> payload = answer(req, cmd, status, handled);
    queue_reply(cmd, req.parameter, status, payload);
}

// Caller holds mu_. seq counts from 1 in each measurement. SN80 sends a 22-byte header then 16-bit
// counts for channels_ channels; the other family sends a 126-byte header then 1024 32-bit counts.
void InstrumentSim::send_spectrum()
{
    int seq = ++measurement_sent_;
    std::vector<uint8_t> payload;
    uint64_t total = 0;
    if (family_ == InstrumentFamily::SN80) {
        int n = channels_;
        payload.assign(22 + 2 * size_t(n), 0);
        for (int i = 0; i < n; i++) {
            uint32_t c = channel_count(seq, i);
            put16(payload, 22 + 2 * size_t(i), uint16_t(c));
            sum_[size_t(i)] += c;
            total += c;
        }
        // Once seq reaches a non-zero preset_ the packet is flagged last and measuring stops.
        bool last = preset_ > 0 && seq >= preset_;
        put32(payload, 0, uint32_t(packet_live_.count()));
        put32(payload, 4, uint32_t(packet_real_.count()));
        put32(payload, 8, uint32_t(total));
        put16(payload, 12, uint16_t(n));
        put16(payload, 16, last ? 1 : 0);
        put16(payload, 20, uint16_t(seq));
        if (last)
            measuring_ = false;
    } else {
        payload.assign(126 + 4096, 0);
        put16(payload, 0, 1);
        put32(payload, 2, 1024);
        for (int i = 0; i < 1024; i++) {
            uint32_t c = channel_count(seq, i);
            put32(payload, 126 + 4 * size_t(i), c);
            sum_[size_t(i)] += c;
            total += c;
        }
        put64(payload, 108, uint64_t(packet_real_.count()));
        put64(payload, 116, uint64_t(packet_live_.count()));
        // Only the low 16 bits of the total fit this field.
        put16(payload, 124, uint16_t(total));
    }
    // limit_ ends the measurement in either family, without setting the last flag.
    if (limit_ > 0 && seq >= limit_)
        measuring_ = false;
    total_sent_ += total;
    std::vector<uint8_t> f = sim_build_frame(family_ == InstrumentFamily::SN80 ? 2020 : 10002, 0, 0, payload);
    SimPacket p;
    p.sequence = seq;
    // Time taken before the write; the packet is recorded even when the write fails.
    p.written = Clock::now();
    write_all(f.data(), f.size());
    packets_.push_back(p);
    cv_.notify_all();
}

// Each pass polls with mu_ released so test calls are not blocked, then handles accept, input, due
// replies, spectra and drops with mu_ held.
void InstrumentSim::loop()
{
    std::vector<uint8_t> buf(65536);
    while (!stop_) {
        pollfd fds[2];
        int nfds = 0;
        int listen_idx = -1, client_idx = -1;
        int timeout_ms = 20;
        {
            std::lock_guard<std::mutex> lk(mu_);
            // The listener is polled only while TCP has no client, so one client is served at a
            // time and the next waits in the backlog.
            if (!use_pty_ && client_fd_ < 0 && listen_fd_ >= 0) {
                fds[nfds] = {listen_fd_, POLLIN, 0};
                listen_idx = nfds++;
            }
            if (client_fd_ >= 0) {
                fds[nfds] = {client_fd_, POLLIN, 0};
                client_idx = nfds++;
            }
            auto now = Clock::now();
            // Shortens the 20 ms poll so the next spectrum or due reply is not late; times already
            // past give 0.
            auto until = [&](Clock::time_point t) {
                auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count();
                timeout_ms = std::max(0, std::min<int>(timeout_ms, int(ms)));
            };
            if (measuring_ && client_fd_ >= 0)
                until(next_spectrum_);
            if (!outq_.empty())
                until(outq_.front().due);
        }
        int pr = ::poll(fds, nfds_t(nfds), timeout_ms);
        std::lock_guard<std::mutex> lk(mu_);
        if (pr > 0 && listen_idx >= 0 && (fds[listen_idx].revents & POLLIN)) {
            int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                int one = 1;
                ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                client_fd_ = c;
            }
        }
        if (pr > 0 && client_idx >= 0 && fds[client_idx].revents) {
            // A read of 0 (peer closed) or a hard error closes the client; EAGAIN, EINTR and EIO
            // leave it open.
            ssize_t n = ::read(client_fd_, buf.data(), buf.size());
            if (n > 0)
                handle_bytes(buf.data(), size_t(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR && errno != EIO))
                close_client();
        }
        auto now = Clock::now();
        // Writes every reply now due, in queue order.
        while (!outq_.empty() && outq_.front().due <= now) {
            Pending p = std::move(outq_.front());
            outq_.pop_front();
            write_pieces(p.bytes, p.pieces);
        }
        if (measuring_ && client_fd_ >= 0 && now >= next_spectrum_) {
            send_spectrum();
            // Keeps a fixed pace from the schedule; if it fell behind, it restarts from now so a
            // stall yields one packet, not a burst.
            next_spectrum_ += pace_;
            if (next_spectrum_ < now)
                next_spectrum_ = now; // do not burst to catch up
        }
        // Handled last, so replies and spectra due in this pass are written before the link
        // closes.
        if (drop_requested_) {
            drop_requested_ = false;
            close_client();
        }
    }
}

} // namespace zolsim
