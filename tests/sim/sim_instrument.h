// A simulated instrument of the packet protocol ("ZEMT" frames) for tests and
// benchmarks: it answers as an SN-80 (families M16, M17, M18) or a PF-60
// (M17 serial probe, M30) over TCP on 127.0.0.1 or over a pseudo-terminal,
// sends spectrum packets at a configurable pace, and has knobs for the faults
// a real instrument and line can produce. It parses frames on its own (not
// with the protocol library) and records every request it gets.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zolsim {

enum class InstrumentFamily { SN80, PF60 };

// How the simulator takes the command that starts a measurement: as an
// instrument does, refused (answered 12290), or acknowledged without ever
// sending a spectrum.
enum class StartMode { Normal, Refuse, Ignore };

struct SimRequest {
    uint16_t command = 0;
    uint16_t parameter = 0;
    uint8_t status = 0;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> raw; // the whole frame as it came over the wire
};

// One spectrum packet the simulator wrote, for assertions and latency figures.
struct SimPacket {
    int sequence = 0; // elapsed counter (SN-80) or event number (PF-60), from 1
    std::chrono::steady_clock::time_point written;
};

std::vector<uint8_t> sim_build_frame(uint16_t command, uint16_t parameter, uint8_t status,
                                     const std::vector<uint8_t> &payload);

// A shape for set_spectrum_shape from a reference spectrum file (lines with
// '#' are headers, "# live_time_s: T" gives the live time, then one count per
// channel): counts per second = counts / T * scale. Empty when the file cannot
// be read or holds no channel.
std::vector<double> sim_reference_shape(const std::string &path, double scale = 1.0);
// The same for a file of the NaI reference set by name, e.g. "Cs137_Unshielded"
// (the set's folder comes from ZOL_TESTDATA_DIR, or `dataDir` when given).
std::vector<double> sim_nai_shape(const std::string &name, double scale = 1.0, const std::string &dataDir = "");

class InstrumentSim {
public:
    explicit InstrumentSim(InstrumentFamily family);
    ~InstrumentSim();
    InstrumentSim(const InstrumentSim &) = delete;
    InstrumentSim &operator=(const InstrumentSim &) = delete;

    // Listens on 127.0.0.1 (an ephemeral port, or `port` to come back where
    // an earlier simulator was); returns the port or -1.
    int start_tcp(int port = 0);
    // Opens a pseudo-terminal pair; returns the path of the side the program opens, or "".
    std::string start_pty();
    void stop();

    InstrumentFamily family() const { return family_; }

    // Reply payload the simulator gives to a command (set commands update the
    // matching get command's reply, as the instrument would).
    void set_reply(uint16_t command, std::vector<uint8_t> payload);
    std::vector<uint8_t> reply_of(uint16_t command);
    void set_serial(const std::string &serial8);
    // SN-80 parameter block (128 bytes); PF-60 parameter block (1398 bytes).
    std::vector<uint8_t> params();
    void set_params(const std::vector<uint8_t> &block);

    // Assay log (SN-80): entries of 2300 bytes; the count reply carries `word`.
    void set_assay_log(std::vector<std::vector<uint8_t>> entries, uint32_t word);
    size_t assay_log_size();
    // Refuses (12290) the n-th assay-log entry request from now on (n from 1;
    // 0 switches it off); the requests before and after it are answered.
    void fail_entry_request(int n);

    // Fault knobs; each "next" knob applies to the next request(s) only.
    void busy_next(int k);                  // answer busy (12289, status 0) k times
    void error_status_next(uint8_t status); // reply with this status
    void error_reply_next();                // answer 12290
    void silent(bool on);                   // answer nothing at all
    void ignore_next(int n);                // answer nothing to the next n requests
    void delay_next_reply(int ms);          // answer the next request after ms
    void corrupt_header_next();             // wrong header checksum on the next reply
    void corrupt_payload_next();            // wrong payload checksum on the next reply
    void garbage_before_next(std::vector<uint8_t> bytes);
    void split_next_reply(int pieces); // write the next reply in pieces
    void drop_connection();            // close the TCP client connection now
    void set_start_mode(StartMode mode); // until changed again
    // Writes raw bytes to the client as they are.
    void inject(std::vector<uint8_t> bytes);

    // Spectra. Pace between packets; channel count of SN-80 packets; a limit
    // on the packets of one measurement (0 = up to the preset / unlimited).
    void set_spectrum_pace(std::chrono::microseconds pace);
    void set_spectrum_channels(int n);
    void set_spectrum_limit(int n);
    // Deterministic spectrum source. `countsPerSecond` holds one rate per
    // channel (channels beyond it count 0); every packet then carries the shape
    // times the packet's live seconds, rounded so that after k packets of one
    // measurement channel i holds exactly llround(countsPerSecond[i] * k * live)
    // (SN-80 packets cap a channel at 65535 per packet). An empty shape returns
    // to the built-in test pattern. The SN-80 channel count follows the shape's
    // size (at most 1024) unless set_spectrum_channels is called afterwards.
    void set_spectrum_shape(std::vector<double> countsPerSecond);
    // Live and real time each packet reports (defaults 0.99 s and 1 s).
    void set_packet_times(std::chrono::microseconds live, std::chrono::microseconds real);
    // Counts one channel holds after `packets` packets of a measurement with
    // the current shape and packet times (what the program should accumulate).
    uint64_t expected_channel_sum(int channel, int packets);
    // Gain model over the shape: its lines sit at `factor` times their place
    // while the settings are the ones held now, and move as the instrument's
    // own correction expects when the program writes new ones: SN-80 ADC gain
    // code (gain 1 + (code - calibration) / 131072), high voltage (lines
    // scale with volts^(1/0.1276), volts = 0.9565 * code + 12.6) and ADC
    // offset; PF-60 parameter block gain (proportional) and high voltage
    // (volts^exponent of the block). `ignore` keeps the lines where they are
    // whatever is written.
    void set_gain_model(double factor, bool ignore = false);
    // The line scale now (1 = the shape's own places) and the shift in channels.
    double line_scale();
    double line_shift();
    bool measuring();
    int spectra_sent();
    // Per-channel sum of the counts of every packet sent so far.
    std::vector<uint64_t> spectrum_sum();
    uint64_t total_counts_sent();
    std::vector<SimPacket> packets();
    bool wait_spectra(int n, std::chrono::milliseconds timeout);

    // Every request received, in order.
    std::vector<SimRequest> requests();
    std::vector<SimRequest> requests_of(uint16_t command);
    void clear_requests();
    bool wait_requests(size_t n, std::chrono::milliseconds timeout);
    bool client_connected();

private:
    struct Pending {
        std::chrono::steady_clock::time_point due;
        std::vector<uint8_t> bytes;
        int pieces = 1;
    };

    void loop();
    void handle_bytes(const uint8_t *data, size_t n);
    void handle_request(const SimRequest &req);
    std::vector<uint8_t> answer(const SimRequest &req, uint16_t &reply_cmd, uint8_t &status, bool &handled);
    void queue_reply(uint16_t command, uint16_t parameter, uint8_t status, const std::vector<uint8_t> &payload);
    void send_spectrum();
    uint32_t channel_count(int seq, int i) const;
    struct GainSettings {
        double gain = 1.0, volts = 0.0, offset = 0.0, exponent = 1.0;
    };
    GainSettings gain_settings() const;
    void apply_gain_model();
    bool write_all(const uint8_t *data, size_t n);
    void write_pieces(const std::vector<uint8_t> &bytes, int pieces);
    void close_client();

    const InstrumentFamily family_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    int listen_fd_ = -1;
    int client_fd_ = -1;
    int pty_master_ = -1;
    int pty_slave_keep_ = -1;
    bool use_pty_ = false;

    std::vector<uint8_t> inbuf_;
    std::map<uint16_t, std::vector<uint8_t>> replies_;
    std::vector<std::vector<uint8_t>> assay_log_;
    uint32_t assay_word_ = 0;
    int entry_fail_countdown_ = 0;

    int busy_left_ = 0;
    int error_status_ = 0;
    bool error_reply_ = false;
    bool silent_ = false;
    int ignore_left_ = 0;
    int delay_ms_ = 0;
    bool corrupt_header_ = false;
    bool corrupt_payload_ = false;
    std::vector<uint8_t> garbage_;
    int split_pieces_ = 1;
    bool drop_requested_ = false;
    StartMode start_mode_ = StartMode::Normal;
    std::deque<Pending> outq_;

    std::chrono::microseconds pace_{1000};
    int channels_ = 1024;
    int limit_ = 0;
    bool measuring_ = false;
    int preset_ = 0;
    int sequence_ = 0;
    int measurement_sent_ = 0;
    std::chrono::steady_clock::time_point next_spectrum_;
    std::vector<uint64_t> sum_;
    uint64_t total_sent_ = 0;
    std::vector<SimPacket> packets_;
    std::vector<double> shape_;
    std::vector<double> scaled_; // the shape as the gain model places it
    bool gain_model_ = false;
    bool ignore_gain_ = false;
    double gain_factor_ = 1.0;
    GainSettings gain_base_;
    double scale_ = 1.0, shift_ = 0.0;
    std::chrono::microseconds packet_live_{990000};
    std::chrono::microseconds packet_real_{1000000};

    std::vector<SimRequest> requests_;
};

} // namespace zolsim
