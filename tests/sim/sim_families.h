// A simulated instrument of any command family of the packet protocol, over
// TCP loopback. Two personalities in one:
//  - generic: every declared command is answered with a reply of its declared
//    size (a byte pattern known to the tests, see pattern()), or with a reply
//    set explicitly; undeclared commands get the error reply 12290;
//  - chunked transfers: the buffer operations 8402 (the 44-byte file records
//    and the 28-byte memory records), chunk writes 8403 and reads 8404, with
//    named files, a transfer buffer of a set capacity, and knobs for short
//    acceptance, a lying count and a dropped connection mid-transfer.
// It parses frames on its own and records every request.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/sim.h"

namespace zolsim {

struct FamRequest {
    uint16_t command = 0;
    uint16_t parameter = 0;
    uint8_t status = 0;
    std::vector<uint8_t> payload;
};

struct ChunkConfig {
    uint32_t capacity = 65536; // transfer buffer (W5; M24 capacity, cut to 16 bits)
    uint32_t max_write = 4096; // largest chunk accepted in one write (W3)
    uint32_t max_read = 4096;  // largest chunk sent in one read (W4)
    uint32_t w6 = 0;
    uint32_t accept_limit = 0;  // accept at most this many bytes per write (0: all)
    uint32_t read_extra = 0;    // announce this many bytes more than a read chunk carries
    int drop_after_chunks = -1; // close the link instead of answering chunk number n (from 0)
    uint8_t op_status = 0;      // status byte of every buffer operation reply
};

class FamilySim {
public:
    FamilySim();
    ~FamilySim();
    FamilySim(const FamilySim &) = delete;
    FamilySim &operator=(const FamilySim &) = delete;

    std::string conn_string() const;
    void stop();

    // The bytes of a generic reply of n bytes to a command.
    static std::vector<uint8_t> pattern(uint16_t command, int n);

    // Generic personality.
    void declare(uint16_t command, int reply_size);
    void set_reply(uint16_t command, std::vector<uint8_t> payload, uint8_t status = 0);
    void clear_reply(uint16_t command);
    void set_serial(const std::string &serial); // the 8007 reply (first 8 characters)
    void silent(bool on);
    // Answer the n-th request (from 0, counted from now) of a command with the error reply.
    void fail_nth(uint16_t command, int n);

    // Chunked personality.
    void set_chunk_config(const ChunkConfig &c);
    void put_file(const std::string &name, std::vector<uint8_t> data);
    bool has_file(const std::string &name);
    std::vector<uint8_t> file(const std::string &name);
    void put_m24_data(int operation, std::vector<uint8_t> data); // read operations 1, 2, 4
    std::vector<uint8_t> m24_written(int operation);             // write operations 3, 5
    void set_memory(std::vector<uint8_t> mem);                   // operations 6 and 7
    std::vector<uint8_t> memory();
    int chunk_requests();
    int accepted_connections() const;

    std::vector<FamRequest> requests();
    std::vector<FamRequest> requests_of(uint16_t command);
    void clear_requests();
    bool wait_requests(size_t n, int timeout_ms);

private:
    void serve(sim::Channel &ch);
    // The reply to one request; false: drop the link instead.
    bool answer(const FamRequest &req, uint16_t &cmd, uint16_t &param, uint8_t &status, std::vector<uint8_t> &out);
    bool chunk_op(const FamRequest &req, uint16_t &param, uint8_t &status, std::vector<uint8_t> &out);

    std::mutex mu_;
    std::condition_variable cv_;
    std::map<uint16_t, int> declared_;
    struct Fixed {
        std::vector<uint8_t> payload;
        uint8_t status;
    };
    std::map<uint16_t, Fixed> fixed_;
    bool silent_ = false;
    std::map<uint16_t, int> fail_at_;

    ChunkConfig chunk_;
    std::map<std::string, std::vector<uint8_t>> files_;
    std::vector<uint8_t> tx_; // what the chunk writes put into the buffer
    std::vector<uint8_t> rx_; // what the chunk reads take from
    std::map<int, std::vector<uint8_t>> m24_data_, m24_written_;
    std::vector<uint8_t> mem_;
    int chunks_ = 0;

    std::vector<FamRequest> requests_;
    std::unique_ptr<sim::TcpServer> server_;
};

} // namespace zolsim
