/*
 * Simulates the VK-740 serial instrument for tests. start() hands loop() to a pseudo-terminal
 * device; loop reads host bytes, feeds each one through the handle_byte state machine (Command,
 * GainLow, GainHigh, Record) under mu_, emits a spectrum frame when the pace is due, and writes
 * everything outside the lock through send(). Every setter and query takes mu_ because the loop
 * shares all state with the test thread, and cv_ is notified after each loop pass. Frame counts
 * come from a folded shape (rebuild_rates), fixed counts from set_counts, or a built-in pattern,
 * in that order of preference.
 */
#include "sim/sim_vk740.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "sim/sim.h"

namespace zolsim {

namespace {

using Clock = std::chrono::steady_clock;

// Stores v little-endian in two bytes; the caller must keep off + 1 inside the vector.
void put16(std::vector<uint8_t> &b, size_t off, unsigned v)
{
    b[off] = (uint8_t)(v & 0xFF);
    b[off + 1] = (uint8_t)((v >> 8) & 0xFF);
}
void put32(std::vector<uint8_t> &b, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[off + i] = (uint8_t)(v >> (8 * i));
}
// Writes the float's bit pattern, as produced by memcpy, as a little-endian 32-bit word.
void putf(std::vector<uint8_t> &b, size_t off, float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    put32(b, off, u);
}
// Copies the characters without a terminator, so the zeros already around them in the record stay
// as they are; the string must fit.
void puts_(std::vector<uint8_t> &b, size_t off, const char *s)
{
    memcpy(b.data() + off, s, strlen(s));
}

// Reply to command 25 (kMenu) and to command 12, the start of a measurement (kStarted).
const std::vector<uint8_t> kMenu = {'Z', 'Z', 'Z', 'Z', 'T', '1'};
const std::vector<uint8_t> kStarted = {'Z', 'Z', 'Z', 'Z', 'J', 'M'};

} // namespace

// XOR of `words` little-endian 16-bit words, so it reads 2 * words bytes from p.
uint16_t vk_xor_words(const uint8_t *p, int words)
{
    uint16_t x = 0;
    for (int i = 0; i < words; i++)
        x ^= (uint16_t)(p[2 * i] | (p[2 * i + 1] << 8));
    return x;
}

// XORs words 0..150 (bytes 0..301) into bytes 302..303, so the XOR of all 152 words of a correct
// record is 0. Any later change to the record needs this call again.
void vk_set_chsum(std::vector<uint8_t> &record)
{
    put16(record, kVkParamChsum, vk_xor_words(record.data(), kVkParamChsum / 2));
}

std::vector<uint8_t> vk_default_params()
{
    std::vector<uint8_t> r(kVkParamSize, 0);
    puts_(r, 0, "4V3L");
    puts_(r, 5, "1710");
    put16(r, 14, 70);
    put16(r, kVkParamGain, 255);
    put16(r, 38, 512);
    put16(r, 140, 110);
    putf(r, 182, 1.023f);
    putf(r, 186, 0.1664f);
    putf(r, 190, -3.374e-06f);
    puts_(r, 56, "31-12-99 23:59:59");
    // The checksum is set last because every field has to be in place before it.
    vk_set_chsum(r);
    return r;
}

// Layout: 54 header words, one word per channel from byte 108, then one XOR word over all the
// words before it. For 512 channels: 567 words, 1134 payload bytes, and 1139 bytes with the
// "ZZZZX" prefix.
std::vector<uint8_t> vk_build_spectrum_frame(const std::vector<uint16_t> &counts, int live_ms, int real_ms,
                                             int sequence, bool bad_xor)
{
    const int n = (int)counts.size();
    const int words = 54 + n + 1;
    std::vector<uint8_t> payload(2 * (size_t)words, 0);
    uint32_t total = 0;
    for (int i = 0; i < n; i++) {
        put16(payload, 108 + 2 * (size_t)i, counts[i]);
        // The 32-bit total at byte 96 leaves out channel 0.
        if (i > 0)
            total += counts[i];
    }
    put16(payload, 4, (unsigned)words);
    put16(payload, 28, (unsigned)n);
    put16(payload, 30, (unsigned)real_ms);
    put16(payload, 34, (unsigned)sequence);
    put32(payload, 56, (uint32_t)live_ms);
    put32(payload, 96, total);
    put16(payload, 104, 0x0740);
    uint16_t x = vk_xor_words(payload.data(), words - 1);
    // XOR with 0x5A5A always changes the word, so a frame asked to be bad never checks out by
    // chance.
    put16(payload, 2 * (size_t)(words - 1), bad_xor ? (uint16_t)(x ^ 0x5A5A) : x);
    std::vector<uint8_t> frame = {'Z', 'Z', 'Z', 'Z', 'X'};
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// params_ starts as a valid default record, so params() and set_gain_model read a real record
// before any write.
VK740Sim::VK740Sim() : params_(vk_default_params()) {}

VK740Sim::~VK740Sim()
{
    stop();
}

std::string VK740Sim::start()
{
    pty_ = std::make_unique<sim::PtyDevice>();
    // The channel loop() receives is the only path to the host; the returned slave path is what
    // the program under test opens.
    pty_->start([this](sim::Channel &ch) { loop(ch); });
    return pty_->slave_path();
}

void VK740Sim::stop()
{
    if (pty_)
        pty_->stop();
}

std::vector<uint8_t> VK740Sim::params()
{
    std::lock_guard<std::mutex> lk(mu_);
    return params_;
}

void VK740Sim::set_params(const std::vector<uint8_t> &record)
{
    std::lock_guard<std::mutex> lk(mu_);
    params_ = record;
    // Truncating or zero-padding to 304 keeps the fixed offsets used by handle_byte in range. The
    // checksum is stored as given and not recomputed.
    params_.resize(kVkParamSize, 0);
}

void VK740Sim::set_pace(std::chrono::milliseconds pace)
{
    std::lock_guard<std::mutex> lk(mu_);
    pace_ = pace;
}
void VK740Sim::set_channels(int n)
{
    std::lock_guard<std::mutex> lk(mu_);
    channels_ = n;
    // The rates depend on the channel count, so they are folded again.
    rebuild_rates();
}
void VK740Sim::set_frame_limit(int n)
{
    std::lock_guard<std::mutex> lk(mu_);
    limit_ = n;
}
void VK740Sim::set_counts(std::vector<uint16_t> counts)
{
    std::lock_guard<std::mutex> lk(mu_);
    // Used only while no shape is set, because frame_counts prefers rates_.
    counts_ = std::move(counts);
}
void VK740Sim::set_times(int live_ms, int real_ms)
{
    std::lock_guard<std::mutex> lk(mu_);
    live_ms_ = live_ms;
    real_ms_ = real_ms;
}
void VK740Sim::set_shape(std::vector<double> countsPerSecond)
{
    std::lock_guard<std::mutex> lk(mu_);
    // !(c > 0) is also true for NaN, so NaN and negative rates both become 0.
    for (double &c : countsPerSecond)
        if (!(c > 0))
            c = 0;
    shape_ = std::move(countsPerSecond);
    rebuild_rates();
}

std::vector<double> VK740Sim::channel_rates()
{
    std::lock_guard<std::mutex> lk(mu_);
    return rates_;
}

void VK740Sim::set_gain_model(double factor, bool ignore)
{
    std::lock_guard<std::mutex> lk(mu_);
    factor_ = factor > 0 ? factor : 1.0;
    ignore_gain_ = ignore;
    // The base is the gain code in the record right now, and model_gain_ restarts there, so the
    // scale begins at exactly factor_.
    base_gain_ = params_[kVkParamGain] | (params_[kVkParamGain + 1] << 8);
    model_gain_ = base_gain_;
    rebuild_rates();
}

double VK740Sim::line_scale()
{
    std::lock_guard<std::mutex> lk(mu_);
    // Example: base 255, gain command 300, factor 1 gives 544 / 499 ≈ 1.09.
    return factor_ * (model_gain_ + 244.0) / (base_gain_ + 244.0);
}

// Example with 512 channels and scale 1: each shape channel spans 0.5 instrument channels. Shape
// channel 3 is [1.5, 2.0): for j = 1 the overlap is 0.5 of 0.5, so all its counts go to channel 1;
// j = 2 overlaps by 0, so it is skipped. Shape content that lands past channels_ is dropped.
void VK740Sim::rebuild_rates()
{
    // Caller holds mu_. Shape channel i (3 keV wide) lands on instrument
    // channels [i, i+1) * scale * channels / 1024, its counts shared by overlap.
    rates_.clear();
    if (shape_.empty())
        return;
    rates_.assign((size_t)channels_, 0.0);
    const double scale = factor_ * (model_gain_ + 244.0) / (base_gain_ + 244.0) * channels_ / 1024.0;
    for (size_t i = 0; i < shape_.size(); i++) {
        double lo = i * scale, hi = (i + 1) * scale;
        for (int j = (int)lo; j < channels_ && j <= (int)hi; j++) {
            double part = std::min(hi, j + 1.0) - std::max(lo, (double)j);
            if (part > 0)
                rates_[(size_t)j] += shape_[i] * part / (hi - lo);
        }
    }
}

void VK740Sim::silent(bool on)
{
    std::lock_guard<std::mutex> lk(mu_);
    silent_ = on;
}
// A count, not a flag. Bad frames go to bad_frames_, not to frames_ or sum_, but they still
// advance the sequence.
void VK740Sim::bad_checksum_next(int frames)
{
    std::lock_guard<std::mutex> lk(mu_);
    bad_frames_left_ = frames;
}
void VK740Sim::bad_param_checksum_next()
{
    std::lock_guard<std::mutex> lk(mu_);
    bad_param_ = true;
}
void VK740Sim::split_frames(int pieces)
{
    std::lock_guard<std::mutex> lk(mu_);
    // Applies to every send from now on, not just the next one.
    pieces_ = pieces < 1 ? 1 : pieces;
}
void VK740Sim::overlong_next()
{
    std::lock_guard<std::mutex> lk(mu_);
    overlong_ = true;
}
void VK740Sim::garbage_next(std::vector<uint8_t> bytes)
{
    std::lock_guard<std::mutex> lk(mu_);
    garbage_ = std::move(bytes);
}
void VK740Sim::write_status(char status)
{
    std::lock_guard<std::mutex> lk(mu_);
    // Used only for a record whose checksum is good; only '0' stores the record.
    status_ = status;
}

bool VK740Sim::measuring()
{
    std::lock_guard<std::mutex> lk(mu_);
    return measuring_;
}
int VK740Sim::frames_sent()
{
    std::lock_guard<std::mutex> lk(mu_);
    return frames_;
}
int VK740Sim::bad_frames_sent()
{
    std::lock_guard<std::mutex> lk(mu_);
    return bad_frames_;
}
std::vector<uint64_t> VK740Sim::spectrum_sum()
{
    std::lock_guard<std::mutex> lk(mu_);
    return sum_;
}
std::vector<uint8_t> VK740Sim::received()
{
    std::lock_guard<std::mutex> lk(mu_);
    return received_;
}
std::vector<int> VK740Sim::commands()
{
    std::lock_guard<std::mutex> lk(mu_);
    return commands_;
}
std::vector<int> VK740Sim::gains()
{
    std::lock_guard<std::mutex> lk(mu_);
    return gains_;
}
std::vector<std::vector<uint8_t>> VK740Sim::param_writes()
{
    std::lock_guard<std::mutex> lk(mu_);
    return writes_;
}

bool VK740Sim::wait_frames(int n, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lk(mu_);
    // Counts good and bad frames together.
    return cv_.wait_for(lk, timeout, [&] { return frames_ + bad_frames_ >= n; });
}

bool VK740Sim::wait_commands(size_t n, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return commands_.size() >= n; });
}

bool VK740Sim::wait_idle(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return !measuring_; });
}

// Caller holds mu_. Example with rate 1.5/s and live 1 s: frame 1 gets llround(1.5) - 0 = 2, frame
// 2 gets llround(3.0) - 2 = 1, so after two frames the sum is 3. The 65535 clamp ends this
// exactness for very hot channels.
std::vector<uint16_t> VK740Sim::frame_counts(int sequence)
{
    if (!rates_.empty()) {
        // Differences of rounded running totals: exact sums over a measurement.
        const double t = live_ms_ / 1000.0;
        std::vector<uint16_t> c((size_t)channels_, 0);
        for (int i = 0; i < channels_ && (size_t)i < rates_.size(); i++) {
            long long d =
                std::llround(rates_[(size_t)i] * t * sequence) - std::llround(rates_[(size_t)i] * t * (sequence - 1));
            c[(size_t)i] = (uint16_t)(d < 0 ? 0 : d > 65535 ? 65535 : d);
        }
        return c;
    }
    if (!counts_.empty()) {
        std::vector<uint16_t> c = counts_;
        c.resize((size_t)channels_, 0);
        return c;
    }
    // Pattern values stay below 50 and shift with the sequence, so successive frames differ.
    std::vector<uint16_t> c((size_t)channels_);
    for (int i = 0; i < channels_; i++)
        c[(size_t)i] = (uint16_t)((sequence * 7 + i * 13) % 50);
    // A channel above 32767 in every frame: it must add up unsigned.
    if (channels_ > 200)
        c[200] = 40000;
    return c;
}

void VK740Sim::send(sim::Channel &ch, const std::vector<uint8_t> &bytes)
{
    std::vector<uint8_t> out;
    int pieces;
    {
        std::lock_guard<std::mutex> lk(mu_);
        // Swapping empties garbage_, so the stray bytes go out once, in front of this message, and
        // are split together with it.
        out.swap(garbage_);
        pieces = pieces_;
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
    if (pieces <= 1 || out.size() < 2) {
        ch.write(out);
        return;
    }
    // sizes holds pieces - 1 lengths of out.size() / pieces each; for example 1139 bytes in 3
    // pieces gives 379 and 379.
    std::vector<size_t> sizes;
    size_t piece = out.size() / (size_t)pieces;
    if (piece == 0)
        piece = 1;
    for (int i = 0; i < pieces - 1; i++)
        sizes.push_back(piece);
    ch.write_split(out, sizes, 2);
}

void VK740Sim::handle_byte(sim::Channel &, uint8_t b, std::vector<uint8_t> &out)
{
    // Caller holds mu_.
    switch (mode_) {
    // Command 23 is followed by the gain code, low byte first; these bytes are not logged as
    // commands.
    case Mode::GainLow:
        gain_low_ = b;
        mode_ = Mode::GainHigh;
        return;
    case Mode::GainHigh: {
        int g = gain_low_ | (b << 8);
        gains_.push_back(g);
        // With ignore_gain_ the code still goes into params_ and its checksum; only the line model
        // stays where it is.
        if (!ignore_gain_) {
            model_gain_ = g;
            rebuild_rates();
        }
        put16(params_, kVkParamGain, (unsigned)g);
        vk_set_chsum(params_);
        mode_ = Mode::Command;
        return;
    }
    // Collects exactly 304 bytes. Every record, good or bad, is logged in writes_, and a bad
    // checksum answers '1' without storing.
    case Mode::Record: {
        record_.push_back(b);
        if ((int)record_.size() < kVkParamSize)
            return;
        writes_.push_back(record_);
        bool good = vk_xor_words(record_.data(), kVkParamChsum / 2) ==
                    (uint16_t)(record_[kVkParamChsum] | (record_[kVkParamChsum + 1] << 8));
        char status = good ? status_ : '1';
        if (good && status == '0')
            params_ = record_;
        // In silent mode the record is still consumed and logged, only the answer is withheld.
        if (!silent_) {
            const char *text = "WRITE";
            out.insert(out.end(), text, text + 5);
            out.push_back((uint8_t)status);
        }
        record_.clear();
        mode_ = Mode::Command;
        return;
    }
    case Mode::Command: break;
    }
    // Every command-mode byte is logged, including unknown ones, which get no answer.
    commands_.push_back(b);
    switch (b) {
    case 0x55:
        if (!silent_)
            out.push_back('*');
        break;
    case 12:
        // sum_ and frames_ are not reset, so they accumulate over measurements. Restarting the
        // sequence restarts the exact rounding of frame_counts, and the first frame comes one pace
        // later.
        measuring_ = true;
        sequence_ = 0;
        next_frame_ = Clock::now() + pace_;
        if (!silent_)
            out.insert(out.end(), kStarted.begin(), kStarted.end());
        break;
    case 23: mode_ = Mode::GainLow; break;
    case 25:
        if (!silent_)
            out.insert(out.end(), kMenu.begin(), kMenu.end());
        break;
    case 26:
        if (!silent_) {
            const uint8_t r[] = {'Z', 'Z', 'Z', 'Z', 'J', 's', (uint8_t)(measuring_ ? 1 : 0)};
            out.insert(out.end(), r, r + sizeof r);
        }
        break;
    case 28: measuring_ = false; break;
    case 29:
        if (!silent_) {
            std::vector<uint8_t> rec = params_;
            if (bad_param_) {
                // Flips one bit of the checksum once; the stored record stays correct.
                rec[kVkParamChsum] ^= 0x01;
                bad_param_ = false;
            }
            const uint8_t h[] = {'Z', 'Z', 'Z', 'Z', 'J', 'r'};
            out.insert(out.end(), h, h + sizeof h);
            out.insert(out.end(), rec.begin(), rec.end());
        }
        break;
    case 30:
        mode_ = Mode::Record;
        record_.clear();
        // Starts the 500 ms limit that loop checks for a short record.
        record_deadline_ = Clock::now() + std::chrono::milliseconds(500);
        if (!silent_) {
            const uint8_t h[] = {'Z', 'Z', 'Z', 'Z', 'J', 'w'};
            out.insert(out.end(), h, h + sizeof h);
        }
        break;
    default: break;
    }
}

void VK740Sim::loop(sim::Channel &ch)
{
    uint8_t buf[1024];
    for (;;) {
        int wait_ms = 10;
        {
            std::lock_guard<std::mutex> lk(mu_);
            if (measuring_ && !silent_) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_frame_ - Clock::now());
                // The wait is capped at 10 ms so record deadlines and stop are seen, and is 0 when
                // a frame is already due.
                wait_ms = left.count() < 0 ? 0 : left.count() > 10 ? 10 : (int)left.count();
            }
        }
        int n = ch.read_some(buf, sizeof buf, wait_ms);
        // A negative read ends the loop; 0 is a timeout with nothing read.
        if (n < 0)
            break;
        std::vector<uint8_t> out;
        std::vector<uint8_t> frame;
        std::vector<uint8_t> overlong;
        {
            std::lock_guard<std::mutex> lk(mu_);
            received_.insert(received_.end(), buf, buf + (n > 0 ? n : 0));
            for (int i = 0; i < n; i++)
                handle_byte(ch, buf[i], out);
            // Checked only after each read returns, so a short record is noticed within about 10
            // ms of its deadline and answered "WRITE2".
            if (mode_ == Mode::Record && Clock::now() > record_deadline_) {
                // The record did not come in time: short data.
                writes_.push_back(record_);
                record_.clear();
                mode_ = Mode::Command;
                if (!silent_) {
                    const uint8_t r[] = {'W', 'R', 'I', 'T', 'E', '2'};
                    out.insert(out.end(), r, r + sizeof r);
                }
            }
            if (measuring_ && !silent_ && Clock::now() >= next_frame_) {
                std::vector<uint16_t> counts = frame_counts(sequence_ + 1);
                bool bad = bad_frames_left_ > 0;
                frame = vk_build_spectrum_frame(counts, live_ms_, real_ms_, sequence_ + 1, bad);
                if (overlong_) {
                    overlong_ = false;
                    // Declares 3000 words, twice what the receiver can hold.
                    overlong = {'Z', 'Z', 'Z', 'Z', 'X', 0, 0, 0, 0, 0xB8, 0x0B};
                    overlong.resize(overlong.size() + 2000, 0);
                }
                if (bad) {
                    bad_frames_left_--;
                    bad_frames_++;
                } else {
                    frames_++;
                    if (sum_.size() < counts.size())
                        sum_.resize(counts.size(), 0);
                    for (size_t i = 0; i < counts.size(); i++)
                        sum_[i] += counts[i];
                }
                sequence_++;
                // Advancing from the last due time rather than from now keeps the average pace; a
                // loop that falls behind sends one frame per pass until it catches up.
                next_frame_ += pace_;
                // sequence_ counts bad frames too, so they use up the limit.
                if (limit_ > 0 && sequence_ >= limit_)
                    measuring_ = false;
            }
        }
        // Writing happens outside the lock so setters are not held up by the pty. The order is
        // replies, then the over-long frame, then the spectrum frame.
        if (!out.empty())
            send(ch, out);
        if (!overlong.empty())
            ch.write(overlong);
        if (!frame.empty())
            send(ch, frame);
        // Waiters see a frame or a command only once its answer is on the line.
        std::lock_guard<std::mutex> lk(mu_);
        cv_.notify_all();
    }
}

} // namespace zolsim
