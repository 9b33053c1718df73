// A simulated VK-740 on a pseudo-terminal pair: it answers every command of
// the legacy serial protocol (one command byte, "ZZZZ" + type-letter frames
// back), keeps a 304-byte parameter record with its XOR checksum, streams
// spectrum frames at a configurable pace while measuring, and has knobs for
// the faults a real line produces. It builds and checks frames on its own,
// not with the protocol library, and records everything the host sent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {
class PtyDevice;
class Channel;
} // namespace sim

namespace zolsim {

// The simulator's own copy of the parameter layout.
const int kVkParamSize = 304;
const int kVkParamGain = 22;
const int kVkParamChsum = 302;

uint16_t vk_xor_words(const uint8_t *p, int words);
// A default record (firmware "4V3L", serial "1710", 512 channels, gain 255,
// Cs-137 on channel 110, 7.0 % resolution) with a correct checksum.
std::vector<uint8_t> vk_default_params();
void vk_set_chsum(std::vector<uint8_t> &record);
// A complete spectrum frame "ZZZZX" + payload for `counts` (one word per
// channel, channel 0 first); `bad_xor` spoils its XOR word.
std::vector<uint8_t> vk_build_spectrum_frame(const std::vector<uint16_t> &counts, int live_ms, int real_ms,
                                             int sequence, bool bad_xor = false);

class VK740Sim {
public:
    VK740Sim();
    ~VK740Sim();
    VK740Sim(const VK740Sim &) = delete;
    VK740Sim &operator=(const VK740Sim &) = delete;

    // Opens the pty pair and starts answering; returns the path the program opens.
    std::string start();
    void stop();

    std::vector<uint8_t> params();
    void set_params(const std::vector<uint8_t> &record);

    // Spectra: pace between frames, channels per frame, frames per
    // measurement (0: until stopped), the counts of every frame (default: a
    // pattern that varies by frame and holds a channel above 32767).
    void set_pace(std::chrono::milliseconds pace);
    void set_channels(int n);
    void set_frame_limit(int n);
    void set_counts(std::vector<uint16_t> counts);
    void set_times(int live_ms, int real_ms);
    // Deterministic spectrum source: a shape of 1024 channels at 3 keV per
    // channel in counts per second (see sim_nai_shape), folded onto this
    // instrument's channels (512: two of the shape's per channel) and
    // stretched by the gain model below; each frame carries its live seconds
    // of it, rounded so that the sums of a measurement are exact. An empty
    // shape returns to the built-in pattern (or the counts of set_counts).
    void set_shape(std::vector<double> countsPerSecond);
    // The counts per second of each instrument channel the shape gives now
    // (empty without a shape).
    std::vector<double> channel_rates();
    // Gain model: lines sit at `factor` times their place in the shape while
    // the gain code is the one the record holds now; a gain command g then
    // moves them by (g + 244) / (that code + 244), as the instrument's own
    // correction assumes. `ignore` leaves the lines where they are whatever
    // is written.
    void set_gain_model(double factor, bool ignore = false);
    // The line scale now (1 = the shape's own places).
    double line_scale();

    // Fault knobs.
    void silent(bool on);                          // read everything, answer and stream nothing
    void bad_checksum_next(int frames);            // the next spectrum frames carry a wrong XOR word
    void bad_param_checksum_next();                // the next parameter record has a wrong checksum
    void split_frames(int pieces);                 // every frame leaves in this many pieces
    void overlong_next();                          // an over-long frame goes before the next spectrum frame
    void garbage_next(std::vector<uint8_t> bytes); // stray bytes before the next reply or frame
    void write_status(char status);                // status byte of a parameter write ('0' = saved)

    // What happened.
    bool measuring();
    int frames_sent(); // good spectrum frames
    int bad_frames_sent();
    std::vector<uint64_t> spectrum_sum(); // per channel over the good frames
    std::vector<uint8_t> received();      // every byte the host wrote
    std::vector<int> commands();          // command bytes, without gain and record data
    std::vector<int> gains();             // gain values of command 23
    std::vector<std::vector<uint8_t>> param_writes();
    bool wait_frames(int n, std::chrono::milliseconds timeout);
    bool wait_commands(size_t n, std::chrono::milliseconds timeout);
    bool wait_idle(std::chrono::milliseconds timeout); // not measuring any more

private:
    enum class Mode { Command, GainLow, GainHigh, Record };
    void loop(sim::Channel &ch);
    void handle_byte(sim::Channel &ch, uint8_t b, std::vector<uint8_t> &out);
    std::vector<uint16_t> frame_counts(int sequence);
    void rebuild_rates();
    void send(sim::Channel &ch, const std::vector<uint8_t> &bytes);

    std::unique_ptr<sim::PtyDevice> pty_;
    std::mutex mu_;
    std::condition_variable cv_;

    std::vector<uint8_t> params_;
    Mode mode_ = Mode::Command;
    int gain_low_ = 0;
    std::vector<uint8_t> record_;
    std::chrono::steady_clock::time_point record_deadline_;

    std::chrono::milliseconds pace_{5};
    int channels_ = 512;
    int limit_ = 0;
    std::vector<uint16_t> counts_;
    std::vector<double> shape_;
    std::vector<double> rates_; // per instrument channel, counts per second
    double factor_ = 1.0;
    int base_gain_ = 255;
    int model_gain_ = 255;
    bool ignore_gain_ = false;
    int live_ms_ = 1000;
    int real_ms_ = 1020;

    bool silent_ = false;
    int bad_frames_left_ = 0;
    bool bad_param_ = false;
    int pieces_ = 1;
    bool overlong_ = false;
    std::vector<uint8_t> garbage_;
    char status_ = '0';

    bool measuring_ = false;
    int sequence_ = 0;
    std::chrono::steady_clock::time_point next_frame_;
    int frames_ = 0;
    int bad_frames_ = 0;
    std::vector<uint64_t> sum_;
    std::vector<int> commands_;
    std::vector<int> gains_;
    std::vector<std::vector<uint8_t>> writes_;
    std::vector<uint8_t> received_;
};

} // namespace zolsim
