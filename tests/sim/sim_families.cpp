/*
 * Simulates a device that speaks a framed binary protocol, served through a loopback TcpServer. A
 * frame is "ZEMT", then little-endian 16-bit command, length and parameter fields, a status byte,
 * an XOR over the first 11 bytes, the payload, and an XOR over the payload. serve() resyncs on the
 * magic, checks both sums, and logs each request under mu_ while notifying waiters. answer() then
 * chooses the reply: injected failures first, then fixed replies, then chunked file and memory
 * transfers over commands 8402 to 8404, then declared pattern replies. The test thread configures
 * and inspects the state through setters that take the same mutex.
 */
#include "sim/sim_families.h"

#include <algorithm>
#include <cstring>

namespace zolsim {

namespace {

// Little-endian: bytes {0x34, 0x12} give 0x1234.
uint16_t get16(const uint8_t *p)
{
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t get32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
// Little-endian store; v must already hold off + 4 bytes.
void put32(std::vector<uint8_t> &v, size_t off, uint32_t x)
{
    for (int i = 0; i < 4; i++)
        v[off + i] = uint8_t(x >> (8 * i));
}
// XOR of n bytes. An empty range gives 0, so an empty payload's check byte is 0.
uint8_t xorsum(const uint8_t *p, size_t n)
{
    uint8_t x = 0;
    for (size_t i = 0; i < n; i++)
        x ^= p[i];
    return x;
}
// The length field counts the payload plus its check byte. A 3-byte payload gives a 16-byte frame
// with length 4 and the check byte at index 15; an empty payload gives 13 bytes with length 1.
std::vector<uint8_t> frame(uint16_t command, uint16_t parameter, uint8_t status, const std::vector<uint8_t> &pl)
{
    std::vector<uint8_t> f(13 + pl.size());
    std::memcpy(f.data(), "ZEMT", 4);
    f[4] = uint8_t(command);
    f[5] = uint8_t(command >> 8);
    f[6] = uint8_t((pl.size() + 1));
    f[7] = uint8_t((pl.size() + 1) >> 8);
    f[8] = uint8_t(parameter);
    f[9] = uint8_t(parameter >> 8);
    f[10] = status;
    f[11] = xorsum(f.data(), 11);
    if (!pl.empty())
        std::memcpy(f.data() + 12, pl.data(), pl.size());
    f[12 + pl.size()] = xorsum(pl.data(), pl.size());
    return f;
}
// Stops at the first NUL or after n bytes; a 21-byte field without a NUL yields all 21 bytes.
std::string cstr(const uint8_t *p, size_t n)
{
    size_t l = 0;
    while (l < n && p[l])
        l++;
    return std::string(reinterpret_cast<const char *>(p), l);
}

} // namespace

FamilySim::FamilySim()
{
    server_ = std::make_unique<sim::TcpServer>([this](sim::Channel &ch) { serve(ch); });
}

FamilySim::~FamilySim()
{
    stop();
}

// Joins the server's handler threads, so the destructor calling this leaves no thread using this
// object.
void FamilySim::stop()
{
    if (server_)
        server_->stop();
}

std::string FamilySim::conn_string() const
{
    return server_->conn_string();
}

int FamilySim::accepted_connections() const
{
    return server_->accepted();
}

// Reproducible bytes per command; a negative n gives none. For command 1, byte 0 is 13 and byte 1
// is 20.
std::vector<uint8_t> FamilySim::pattern(uint16_t command, int n)
{
    std::vector<uint8_t> v(size_t(std::max(0, n)));
    for (size_t i = 0; i < v.size(); i++)
        v[i] = uint8_t((i * 7 + command * 13 + (i >> 8)) & 0xFF);
    return v;
}

void FamilySim::declare(uint16_t command, int reply_size)
{
    std::lock_guard<std::mutex> lk(mu_);
    // Used only when no fixed reply is set for the command.
    declared_[command] = reply_size;
}
void FamilySim::set_reply(uint16_t command, std::vector<uint8_t> payload, uint8_t status)
{
    std::lock_guard<std::mutex> lk(mu_);
    fixed_[command] = Fixed{std::move(payload), status};
}
void FamilySim::clear_reply(uint16_t command)
{
    std::lock_guard<std::mutex> lk(mu_);
    fixed_.erase(command);
}
void FamilySim::set_serial(const std::string &serial)
{
    // Truncated or NUL-padded to exactly 8 bytes, then served as the fixed reply to command 8007.
    std::vector<uint8_t> v(8, 0);
    std::memcpy(v.data(), serial.data(), std::min<size_t>(8, serial.size()));
    set_reply(8007, v);
}
void FamilySim::silent(bool on)
{
    std::lock_guard<std::mutex> lk(mu_);
    silent_ = on;
}
void FamilySim::fail_nth(uint16_t command, int n)
{
    std::lock_guard<std::mutex> lk(mu_);
    // n counts the next requests of that command: 0 fails the next one, 2 fails the third. The
    // entry is used up once it fires.
    fail_at_[command] = n;
}
void FamilySim::set_chunk_config(const ChunkConfig &c)
{
    std::lock_guard<std::mutex> lk(mu_);
    chunk_ = c;
}
void FamilySim::put_file(const std::string &name, std::vector<uint8_t> data)
{
    std::lock_guard<std::mutex> lk(mu_);
    files_[name] = std::move(data);
}
bool FamilySim::has_file(const std::string &name)
{
    std::lock_guard<std::mutex> lk(mu_);
    return files_.count(name) != 0;
}
std::vector<uint8_t> FamilySim::file(const std::string &name)
{
    std::lock_guard<std::mutex> lk(mu_);
    auto it = files_.find(name);
    return it == files_.end() ? std::vector<uint8_t>{} : it->second;
}
void FamilySim::put_m24_data(int operation, std::vector<uint8_t> data)
{
    std::lock_guard<std::mutex> lk(mu_);
    m24_data_[operation] = std::move(data);
}
std::vector<uint8_t> FamilySim::m24_written(int operation)
{
    std::lock_guard<std::mutex> lk(mu_);
    return m24_written_[operation];
}
void FamilySim::set_memory(std::vector<uint8_t> mem)
{
    std::lock_guard<std::mutex> lk(mu_);
    mem_ = std::move(mem);
}
std::vector<uint8_t> FamilySim::memory()
{
    std::lock_guard<std::mutex> lk(mu_);
    return mem_;
}
int FamilySim::chunk_requests()
{
    std::lock_guard<std::mutex> lk(mu_);
    return chunks_;
}

std::vector<FamRequest> FamilySim::requests()
{
    std::lock_guard<std::mutex> lk(mu_);
    return requests_;
}
std::vector<FamRequest> FamilySim::requests_of(uint16_t command)
{
    std::lock_guard<std::mutex> lk(mu_);
    std::vector<FamRequest> out;
    for (auto &r : requests_)
        if (r.command == command)
            out.push_back(r);
    return out;
}
void FamilySim::clear_requests()
{
    std::lock_guard<std::mutex> lk(mu_);
    requests_.clear();
}
bool FamilySim::wait_requests(size_t n, int timeout_ms)
{
    std::unique_lock<std::mutex> lk(mu_);
    // Counts every request logged since the last clear_requests().
    return cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return requests_.size() >= n; });
}

// Caller holds mu_.
bool FamilySim::chunk_op(const FamRequest &req, uint16_t &param, uint8_t &status, std::vector<uint8_t> &out)
{
    const auto &pl = req.payload;
    // A nonzero op_status is returned for every record, with a zeroed or empty payload, and the
    // operation itself is skipped.
    status = chunk_.op_status;
    // A 44-byte record carries op at offset 0 and a name in bytes 4 to 24.
    if (pl.size() == 44) { // file record
        uint32_t op = get32(pl.data());
        std::string name = cstr(pl.data() + 4, 21);
        out.assign(28, 0);
        if (status != 0)
            return true;
        switch (op) {
        case 1:
            // Starts an upload: the buffer is emptied and the limits go out at offsets 12, 20 and
            // 24.
            tx_.clear();
            put32(out, 12, chunk_.max_write);
            put32(out, 20, chunk_.capacity);
            put32(out, 24, chunk_.w6);
            break;
        case 2:
            if (!files_.count(name)) {
                status = 2;
                break;
            }
            put32(out, 0, uint32_t(files_[name].size()));
            break;
        // Stages the file in rx_ for the 8404 reads that follow.
        case 3:
            if (!files_.count(name)) {
                status = 2;
                break;
            }
            rx_ = files_[name];
            put32(out, 4, uint32_t(rx_.size()));
            put32(out, 16, chunk_.max_read);
            break;
        case 4:
            files_[name] = tx_;
            // The size is XORed with 0x5A5A0000: 100 bytes give 0x5A5A0064.
            put32(out, 8, uint32_t(tx_.size()) ^ 0x5A5A0000u);
            break;
        default: status = 3;
        }
        return true;
    }
    if (pl.size() == 28) { // memory record: the size travels in the header parameter
        uint32_t op = get32(pl.data());
        uint32_t first = get32(pl.data() + 4), second = get32(pl.data() + 8);
        out.clear();
        if (status != 0)
            return true;
        switch (op) {
        case 0:
            tx_.clear();
            // Clamped to the 16-bit parameter: a capacity of 70000 is reported as 65535.
            param = uint16_t(std::min<uint32_t>(chunk_.capacity, 0xFFFF));
            break;
        case 1:
        case 2:
        case 4:
            // operator[] gives an empty vector for an operation with no data, so param is 0. Sizes
            // above 65535 wrap.
            rx_ = m24_data_[int(op)];
            param = uint16_t(rx_.size());
            break;
        case 3:
        case 5: m24_written_[int(op)] = tx_; break;
        case 6:
            rx_.clear();
            // Copies at most second bytes from first and stops at the end of mem_: with 10 bytes,
            // first 8 and second 5, only 2 come back.
            for (uint32_t i = 0; i < second && first + i < mem_.size(); i++)
                rx_.push_back(mem_[first + i]);
            param = uint16_t(rx_.size());
            break;
        case 7:
            // Grows mem_ with zero bytes so that the write fits.
            if (mem_.size() < first + tx_.size())
                mem_.resize(first + tx_.size());
            std::copy(tx_.begin(), tx_.end(), mem_.begin() + first);
            break;
        default: status = 3;
        }
        return true;
    }
    status = 4;
    out.clear();
    return true;
}

bool FamilySim::answer(const FamRequest &req, uint16_t &cmd, uint16_t &param, uint8_t &status,
                       std::vector<uint8_t> &out)
{
    // Order of precedence: injected failure, fixed reply, chunk commands, declared sizes, and
    // otherwise command 12290. A fixed reply overrides 8402 to 8404 too. false means the
    // connection is to be dropped.
    cmd = uint16_t(req.command + 1000);
    param = req.parameter;
    status = 0;
    out.clear();
    auto fa = fail_at_.find(req.command);
    // Post-decrement: the old count is compared, so 0 fires on this request.
    if (fa != fail_at_.end() && fa->second-- == 0) {
        fail_at_.erase(fa);
        cmd = 12290;
        return true;
    }
    auto fx = fixed_.find(req.command);
    if (fx != fixed_.end()) {
        out = fx->second.payload;
        status = fx->second.status;
        return true;
    }
    const auto &pl = req.payload;
    switch (req.command) {
    case 8402: return chunk_op(req, param, status, out);
    case 8403: {
        // chunks_ counts only while dropping is enabled: with drop_after_chunks 2, two chunks are
        // answered and the third drops the link.
        if (chunk_.drop_after_chunks >= 0 && chunks_++ >= chunk_.drop_after_chunks)
            return false;
        if (pl.size() < 8) {
            cmd = 12290;
            return true;
        }
        uint32_t off = get32(pl.data()), len = get32(pl.data() + 4);
        // The accepted count is clipped by the payload actually sent, a nonzero accept_limit, and
        // the capacity left: capacity 100, off 90, len 20 gives 10. param reports that count.
        uint32_t n = std::min<uint32_t>(len, uint32_t(pl.size() - 8));
        if (chunk_.accept_limit)
            n = std::min(n, chunk_.accept_limit);
        if (off > chunk_.capacity)
            n = 0;
        else
            n = std::min(n, chunk_.capacity - off);
        // A gap before off is filled with zero bytes.
        if (tx_.size() < off + n)
            tx_.resize(off + n);
        std::copy(pl.begin() + 8, pl.begin() + 8 + n, tx_.begin() + off);
        param = uint16_t(n);
        return true;
    }
    case 8404: {
        if (chunk_.drop_after_chunks >= 0 && chunks_++ >= chunk_.drop_after_chunks)
            return false;
        if (pl.size() < 8) {
            cmd = 12290;
            return true;
        }
        uint32_t off = get32(pl.data()), len = get32(pl.data() + 4);
        // An offset at or past the end returns an empty payload. param adds read_extra to the real
        // count, so the two differ whenever read_extra is nonzero.
        if (off < rx_.size())
            out.assign(rx_.begin() + off, rx_.begin() + off + std::min<size_t>(len, rx_.size() - off));
        param = uint16_t(out.size() + chunk_.read_extra);
        return true;
    }
    default: break;
    }
    auto d = declared_.find(req.command);
    if (d != declared_.end()) {
        out = pattern(req.command, d->second);
        return true;
    }
    cmd = 12290;
    return true;
}

void FamilySim::serve(sim::Channel &ch)
{
    std::vector<uint8_t> in;
    uint8_t tmp[65536];
    for (;;) {
        // A time-out returns 0, which adds nothing and loops.
        int n = ch.read_some(tmp, sizeof tmp, 200);
        if (n < 0)
            return;
        in.insert(in.end(), tmp, tmp + n);
        for (;;) {
            size_t start = 0;
            // Skips bytes before the magic. With no match, up to the last 3 bytes stay, since they
            // may start a magic: "abcde" leaves "cde".
            while (start + 4 <= in.size() && std::memcmp(in.data() + start, "ZEMT", 4) != 0)
                start++;
            in.erase(in.begin(), in.begin() + long(start));
            if (in.size() < 12)
                break;
            uint16_t len = get16(&in[6]);
            // A bad header sum or a zero length drops just one byte, so a false "ZEMT" inside data
            // can't stall the parser.
            if (xorsum(in.data(), 11) != in[11] || len == 0) {
                in.erase(in.begin());
                continue;
            }
            if (in.size() < 12u + len)
                break;
            FamRequest r;
            r.command = get16(&in[4]);
            r.parameter = get16(&in[8]);
            r.status = in[10];
            // A frame with a bad payload sum is consumed but neither logged nor answered.
            bool ok = xorsum(in.data() + 12, len - 1u) == in[12 + len - 1];
            r.payload.assign(in.begin() + 12, in.begin() + 12 + len - 1);
            in.erase(in.begin(), in.begin() + 12 + len);
            if (!ok)
                continue;
            uint16_t cmd, param;
            uint8_t status;
            std::vector<uint8_t> out;
            bool keep, quiet;
            {
                std::lock_guard<std::mutex> lk(mu_);
                requests_.push_back(r);
                cv_.notify_all();
                quiet = silent_;
                // A silent device logs the request but never calls answer(), so injected failures
                // and transfer state don't advance.
                keep = quiet || answer(r, cmd, param, status, out);
            }
            if (!keep) {
                // The link is closed from this side, and this connection is served no longer.
                ch.close();
                return;
            }
            // The reply is written after mu_ is released, so a slow write doesn't block the test
            // thread's queries.
            if (!quiet && !ch.write(frame(cmd, param, status, out)))
                return;
        }
    }
}

} // namespace zolsim
