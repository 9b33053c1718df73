// Chunked transfers to and from the simulated instrument: files (M23, M26,
// M32) and the memory buffer (M24), for data of 0, 1, one chunk, one chunk + 1
// and many chunks, short acceptance, oversized data, chunks beyond the 16-bit
// fields and a connection dropped mid-transfer.
#include <cstring>
#include <string>

#include "fam_fixture.h"
#include "protocol/m23_comm.h"
#include "protocol/mdd_comm.h"

using namespace famtest;

namespace {

// Seeds let two buffers of the same size differ. The `i >> 9` term shifts the pattern every 512
// bytes, so bytes 256 or more apart do not repeat.
Bytes data_of(size_t n, int seed = 1)
{
    Bytes d(n);
    for (size_t i = 0; i < n; i++)
        d[i] = uint8_t(i * 131 + seed * 7 + (i >> 9));
    return d;
}

class Chunked : public FamilyConn {
protected:
    // Clearing the requests drops the probe and sync requests, so later counts see only the
    // transfer under test.
    void open_m26()
    {
        ASSERT_TRUE(open("8ABCDEFG", M26_probe, M26_test_probe));
        sim.clear_requests();
    }
    // Offsets and lengths of the chunk requests of a command.
    std::vector<std::pair<uint32_t, uint32_t>> chunks(uint16_t command)
    {
        // Each chunk request starts with an offset and a length. They are copied raw, so they are
        // compared in host byte order.
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const auto &r : sim.requests_of(command)) {
            EXPECT_GE(r.payload.size(), 8u);
            uint32_t off, len;
            memcpy(&off, r.payload.data(), 4);
            memcpy(&len, r.payload.data() + 4, 4);
            // A write chunk must carry exactly the announced number of data bytes after its 8-byte
            // header.
            if (command == M23_CMD_WRITE) {
                EXPECT_EQ(r.payload.size(), 8u + len);
            }
            out.emplace_back(off, len);
        }
        return out;
    }
};

// Test chunk size; the simulator's max_write and max_read are set to it.
const int kChunk = 1000;
// Covers no data (no chunk), one byte, exactly one chunk, one chunk plus a 1-byte second chunk,
// and 7123 bytes: seven full chunks and a 123-byte tail.
const size_t kSizes[] = {0, 1, kChunk, kChunk + 1, 7 * kChunk + 123};

} // namespace

TEST_F(Chunked, M23FileWriteSizes)
{
    open_m26();
    zolsim::ChunkConfig cfg;
    cfg.max_write = kChunk;
    cfg.capacity = 100000;
    // The capacity is well above the largest size, so no write is refused for space.
    sim.set_chunk_config(cfg);
    for (size_t n : kSizes) {
        SCOPED_TRACE(n);
        sim.clear_requests();
        Bytes d = data_of(n);
        int value = -1;
        // The value passed is the simulator's answer to the store; it is expected to be the length
        // XORed with 0x5A5A0000. For n = 1 that is 0x5A5A0001.
        EXPECT_EQ(M23_file_write(id, "log/file", d.data(), int(n), 11, 22, 65535, &value, 2000, 1), 0);
        EXPECT_EQ(sim.file("log/file"), d);
        EXPECT_EQ(uint32_t(value), uint32_t(n) ^ 0x5A5A0000u);
        auto c = chunks(M23_CMD_WRITE);
        // The chunk count is n divided by the chunk size, rounded up. For 1001 bytes that gives
        // offsets 0 and 1000 with lengths 1000 and 1.
        ASSERT_EQ(c.size(), (n + kChunk - 1) / kChunk);
        for (size_t i = 0; i < c.size(); i++) {
            EXPECT_EQ(c[i].first, i * kChunk);
            EXPECT_EQ(c[i].second, std::min<size_t>(kChunk, n - i * kChunk));
        }
        auto ops = sim.requests_of(M23_CMD_OP);
        // Exactly two buffer operations per write. The first is code 1 with 40 zero bytes. The
        // second is code 4 with a 24-byte name field, the two numbers 11 and 22, and 8 zero bytes.
        ASSERT_EQ(ops.size(), 2u);
        EXPECT_EQ(ops[0].payload, cat({le32(1), Bytes(40, 0)}));
        Bytes store = cat({le32(4), Bytes(24, 0), le32(11), le32(22), Bytes(8, 0)});
        // The name sits at offset 4 of the store request; the rest of its field stays zero.
        memcpy(store.data() + 4, "log/file", 8);
        EXPECT_EQ(ops[1].payload, store);
        // The store's parameter is the timeout given to the write.
        EXPECT_EQ(ops[1].parameter, 2000);
    }
}

TEST_F(Chunked, M23FileReadSizes)
{
    open_m26();
    zolsim::ChunkConfig cfg;
    cfg.max_read = kChunk;
    sim.set_chunk_config(cfg);
    for (size_t n : kSizes) {
        SCOPED_TRACE(n);
        sim.clear_requests();
        Bytes d = data_of(n, 3);
        sim.put_file("run/data", d);
        // The buffer is 16 bytes longer than the file and filled with 0xEE, so any write past n is
        // caught.
        Bytes buf(n + 16, 0xEE);
        int count = -1;
        EXPECT_EQ(M23_file_read(id, "run/data", buf.data(), int(n), 5, 6, 65535, &count, 2000, 1), 0);
        EXPECT_EQ(count, int(n));
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + long(n)), d);
        EXPECT_EQ(Bytes(buf.begin() + long(n), buf.end()), Bytes(16, 0xEE));
        auto c = chunks(M23_CMD_READ);
        ASSERT_EQ(c.size(), (n + kChunk - 1) / kChunk);
        for (size_t i = 0; i < c.size(); i++) {
            EXPECT_EQ(c[i].first, i * kChunk);
            EXPECT_EQ(c[i].second, std::min<size_t>(kChunk, n - i * kChunk));
        }
    }
}

TEST_F(Chunked, M23ShortAcceptanceAndShortBuffer)
{
    open_m26();
    zolsim::ChunkConfig cfg;
    cfg.max_write = kChunk;
    cfg.max_read = kChunk;
    // The simulator accepts only 300 bytes of a chunk. The writer must carry on from where the
    // acceptance ended, not from where the chunk ended.
    cfg.accept_limit = 300;
    sim.set_chunk_config(cfg);
    Bytes d = data_of(2500);
    EXPECT_EQ(M23_file_write(id, "a", d.data(), int(d.size()), 0, 0, 65535, nullptr, 2000, 1), 0);
    EXPECT_EQ(sim.file("a"), d);
    auto c = chunks(M23_CMD_WRITE);
    ASSERT_GE(c.size(), 2u);
    EXPECT_EQ(c[1].first, 300u); // the next chunk starts after the accepted bytes

    // A buffer shorter than the file reads only the buffer's length.
    sim.clear_requests();
    Bytes buf(1500, 0);
    int count = 0;
    EXPECT_EQ(M23_file_read(id, "a", buf.data(), 1500, 0, 0, 65535, &count, 2000, 1), 0);
    EXPECT_EQ(count, 1500);
    EXPECT_EQ(buf, Bytes(d.begin(), d.begin() + 1500));
    // No read chunk may reach past the caller's 1500-byte buffer, though the file holds 2500.
    for (const auto &ch : chunks(M23_CMD_READ))
        EXPECT_LE(ch.first + ch.second, 1500u);

    // A count announced beyond the bytes that came is not believed.
    cfg.accept_limit = 0;
    // The simulator now announces 500 more bytes than it sends. The count must still reflect only
    // the bytes received.
    cfg.read_extra = 500;
    sim.set_chunk_config(cfg);
    Bytes all(2500, 0);
    EXPECT_EQ(M23_file_read(id, "a", all.data(), 2500, 0, 0, 65535, &count, 2000, 1), 0);
    EXPECT_EQ(count, 2500);
    EXPECT_EQ(all, d);
}

TEST_F(Chunked, M23WriteThatDoesNotFitFails)
{
    open_m26();
    zolsim::ChunkConfig cfg;
    cfg.capacity = 1000;
    sim.set_chunk_config(cfg);
    Bytes d = data_of(1001);
    int value = -1;
    // A write larger than the capacity is refused before any chunk is sent, and the value is
    // zeroed. One byte less fits exactly.
    EXPECT_EQ(M23_file_write(id, "big", d.data(), 1001, 0, 0, 65535, &value, 2000, 1), -1);
    EXPECT_EQ(value, 0);
    EXPECT_FALSE(sim.has_file("big"));
    EXPECT_TRUE(sim.requests_of(M23_CMD_WRITE).empty());
    EXPECT_EQ(M23_file_write(id, "big", d.data(), 1000, 0, 0, 65535, &value, 2000, 1), 0);
    EXPECT_EQ(sim.file("big").size(), 1000u);
}

TEST_F(Chunked, M23ChunksStayWithinTheSixteenBitFields)
{
    open_m26();
    zolsim::ChunkConfig cfg;
    // The simulator allows chunks above 65535. The client must still keep each chunk within its
    // own limits, so 150000 bytes go out as three chunks.
    cfg.max_write = 200000;
    cfg.max_read = 200000;
    cfg.capacity = 300000;
    sim.set_chunk_config(cfg);
    Bytes d = data_of(150000);
    EXPECT_EQ(M23_file_write(id, "log/sd_raw", d.data(), int(d.size()), 0, 0, M32_MAX_CHUNK, nullptr, 5000, 1), 0);
    EXPECT_EQ(sim.file("log/sd_raw"), d);
    for (const auto &c : chunks(M23_CMD_WRITE))
        EXPECT_LE(c.second, uint32_t(M23_MAX_WRITE_CHUNK));
    EXPECT_EQ(chunks(M23_CMD_WRITE).size(), 3u);

    Bytes back(d.size(), 0);
    int count = 0;
    EXPECT_EQ(M23_file_read(id, "log/sd_raw", back.data(), int(back.size()), 0, 0, M32_MAX_CHUNK, &count, 5000, 1), 0);
    EXPECT_EQ(count, int(d.size()));
    EXPECT_EQ(back, d);
    for (const auto &c : chunks(M23_CMD_READ))
        EXPECT_LE(c.second, uint32_t(M23_MAX_READ_CHUNK));
}

TEST_F(Chunked, M23RefusalsAndBadInput)
{
    open_m26();
    int count = -1, size = -1;
    Bytes buf(16);
    // No such file: the instrument's status byte, outputs 0.
    EXPECT_EQ(M23_file_read(id, "nope", buf.data(), 16, 0, 0, 65535, &count, 2000, 1), 2);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(M23_file_info(id, "nope", &size, 1), -1);
    EXPECT_EQ(size, 0);
    sim.put_file("x", data_of(77));
    EXPECT_EQ(M23_file_info(id, "x", &size, 1), 0);
    EXPECT_EQ(size, 77);
    int w5 = -1, w6 = -1;
    zolsim::ChunkConfig cfg;
    cfg.capacity = 4321;
    cfg.w6 = 99;
    sim.set_chunk_config(cfg);
    // The buffer info reports the simulator's capacity and its w6 value.
    EXPECT_EQ(M23_data_buff_info(id, &w5, &w6), 0);
    EXPECT_EQ(w5, 4321);
    EXPECT_EQ(w6, 99);
    // A name longer than the field is refused before anything is sent.
    sim.clear_requests();
    // A 22-character name is refused, along with null names, null data and negative lengths. None
    // of these sends a request.
    EXPECT_EQ(M23_file_write(id, "0123456789012345678901", buf.data(), 16, 0, 0, 65535, nullptr, 2000, 1), -1);
    EXPECT_EQ(M23_file_read(id, "0123456789012345678901", buf.data(), 16, 0, 0, 65535, &count, 2000, 1), -1);
    EXPECT_EQ(M23_file_write(id, nullptr, buf.data(), 16, 0, 0, 65535, nullptr, 2000, 1), -1);
    EXPECT_EQ(M23_file_write(id, "n", nullptr, 16, 0, 0, 65535, nullptr, 2000, 1), -1);
    EXPECT_EQ(M23_file_write(id, "n", buf.data(), -1, 0, 0, 65535, nullptr, 2000, 1), -1);
    EXPECT_TRUE(sim.requests().empty());
    // A 21-character name fills the field without a terminator.
    EXPECT_EQ(M23_file_write(id, "012345678901234567890", buf.data(), 16, 0, 0, 65535, nullptr, 2000, 1), 0);
    EXPECT_TRUE(sim.has_file("012345678901234567890"));
    // The instrument refuses the buffer operation: its status byte.
    cfg.op_status = 7;
    sim.set_chunk_config(cfg);
    // A nonzero op_status from the simulator is returned unchanged as the write's result.
    EXPECT_EQ(M23_file_write(id, "n", buf.data(), 16, 0, 0, 65535, nullptr, 2000, 1), 7);
    // No answer at all: the operation exchange failed.
    sim.silent(true);
    // With the simulator silent, the 200 ms timeout expires. The call gives M23_RES_OP_FAILED, not
    // -1.
    EXPECT_EQ(M23_file_write(id, "n", buf.data(), 16, 0, 0, 65535, nullptr, 200, 1), M23_RES_OP_FAILED);
}

// The name gives the test's suffix. write picks the direction, and m24 picks memory instead of a
// file.
struct DropCase {
    const char *name;
    bool write;
    bool m24;
};

class ChunkedDrop : public Chunked, public ::testing::WithParamInterface<DropCase> {};

TEST_P(ChunkedDrop, DroppedConnectionMidTransferFailsCleanly)
{
    open_m26();
    zolsim::ChunkConfig cfg;
    cfg.max_write = kChunk;
    cfg.max_read = kChunk;
    // The connection drops after two chunks. Every variant's data needs more than two chunks: five
    // for files, four for memory.
    cfg.drop_after_chunks = 2;
    sim.set_chunk_config(cfg);
    Bytes d = data_of(GetParam().m24 ? 3 * M24_CHUNK + 5 : 5 * kChunk);
    // Both the file and the memory are loaded, so the read variants have data either way.
    sim.put_file("f", d);
    sim.set_memory(d);
    Bytes buf(d.size(), 0);
    int count = -1;
    int r;
    if (GetParam().m24)
        r = GetParam().write ? M24_write_mem(id, 0, d.data(), int(d.size()), 1)
                             : M24_read_mem(id, 0, int(d.size()), buf.data(), 1);
    else
        r = GetParam().write ? M23_file_write(id, "g", d.data(), int(d.size()), 0, 0, 65535, nullptr, 1000, 1)
                             : M23_file_read(id, "f", buf.data(), int(buf.size()), 0, 0, 65535, &count, 1000, 1);
    EXPECT_EQ(r, -1);
    if (!GetParam().m24 && !GetParam().write) {
        EXPECT_EQ(count, 0);
    }
    EXPECT_FALSE(sim.has_file("g"));
    // Exactly three chunk requests reach the simulator. No chunk follows the one during which the
    // link drops.
    EXPECT_EQ(sim.chunk_requests(), 3);
    // The connection is gone; later requests fail at once instead of hanging.
    EXPECT_TRUE(log.wait([&] { return log.disconnected > 0; }));
    EXPECT_NE(M23_file_read(id, "f", buf.data(), int(buf.size()), 0, 0, 65535, &count, 1000, 1), 0);
}

INSTANTIATE_TEST_SUITE_P(Transfers, ChunkedDrop,
                         ::testing::Values(DropCase{"M23Write", true, false}, DropCase{"M23Read", false, false},
                                           DropCase{"M24Write", true, true}, DropCase{"M24Read", false, true}),
                         [](const ::testing::TestParamInfo<DropCase> &i) { return std::string(i.param.name); });

TEST_F(Chunked, M24MemorySizes)
{
    open_m26();
    zolsim::ChunkConfig cfg;
    // The capacity is set to 65535.
    cfg.capacity = 65535;
    sim.set_chunk_config(cfg);
    const size_t sizes[] = {0, 1, M24_CHUNK, M24_CHUNK + 1, 4 * M24_CHUNK + 17};
    for (size_t n : sizes) {
        SCOPED_TRACE(n);
        Bytes d = data_of(n, 9);
        // Memory is emptied each round so data left from a larger size cannot pass the comparison.
        sim.set_memory({});
        sim.clear_requests();
        EXPECT_EQ(M24_write_mem(id, 0, d.data(), int(n), 1), 0);
        EXPECT_EQ(sim.memory(), d);
        auto c = chunks(M23_CMD_WRITE);
        ASSERT_EQ(c.size(), (n + M24_CHUNK - 1) / M24_CHUNK);
        for (size_t i = 0; i < c.size(); i++) {
            EXPECT_EQ(c[i].first, i * M24_CHUNK);
            EXPECT_EQ(c[i].second, std::min<size_t>(M24_CHUNK, n - i * M24_CHUNK));
        }
        auto ops = sim.requests_of(M23_CMD_OP);
        ASSERT_EQ(ops.size(), 2u);
        // The memory write opens with a 28-byte zero request whose parameter is 3000. Its second
        // request carries code 7, address 0, the length and 16 zero bytes.
        EXPECT_EQ(ops[0].payload, Bytes(28, 0));
        EXPECT_EQ(ops[0].parameter, 3000);
        EXPECT_EQ(ops[1].payload, cat({le32(7), le32(0), le32(uint32_t(n)), Bytes(16, 0)}));

        sim.clear_requests();
        // Eight 0xEE guard bytes catch a read past n.
        Bytes back(n + 8, 0xEE);
        EXPECT_EQ(M24_read_mem(id, 0, int(n), back.data(), 1), 0);
        EXPECT_EQ(Bytes(back.begin(), back.begin() + long(n)), d);
        EXPECT_EQ(Bytes(back.begin() + long(n), back.end()), Bytes(8, 0xEE));
        EXPECT_EQ(chunks(M23_CMD_READ).size(), (n + M24_CHUNK - 1) / M24_CHUNK);
    }
}

TEST_F(Chunked, M24Limits)
{
    open_m26();
    zolsim::ChunkConfig cfg;
    cfg.capacity = 100;
    sim.set_chunk_config(cfg);
    Bytes d = data_of(101);
    sim.clear_requests();
    EXPECT_EQ(M24_write_mem(id, 0, d.data(), 101, 1), -1); // capacity below the data length
    EXPECT_TRUE(sim.requests_of(M23_CMD_WRITE).empty());
    // More ready than the buffer holds: -1 before any chunk.
    sim.put_m24_data(1, data_of(1033));
    Bytes buf(1032);
    EXPECT_EQ(M24_read_status(id, buf.data(), 1), -1);
    EXPECT_TRUE(sim.requests_of(M23_CMD_READ).empty());
    sim.put_m24_data(2, data_of(1032, 4));
    // Exactly 1032 bytes of item 2 fit the buffer and are read whole.
    EXPECT_EQ(M24_read_params(id, buf.data(), 1), 0);
    EXPECT_EQ(buf, data_of(1032, 4));
    Bytes eight = data_of(8, 5);
    EXPECT_EQ(M24_write_params(id, eight.data(), 1), 0);
    // Parameters are stored under item 3 and MCA parameters under item 5.
    EXPECT_EQ(sim.m24_written(3), eight);
    Bytes six = data_of(6, 6);
    EXPECT_EQ(M24_write_mca_params(id, six.data(), 1), 0);
    EXPECT_EQ(sim.m24_written(5), six);
    int size = -1;
    // With no name, the buffer operation reports the capacity, 100, as the size.
    EXPECT_EQ(M24_data_buff_op(id, 0, 0, 0, nullptr, &size, 1), 0);
    EXPECT_EQ(size, 100);
    EXPECT_EQ(M24_data_buff_op(id, 0, 0, 0, "0123456789abcdef", &size, 1), -1); // 16 characters
    cfg.op_status = 9;
    sim.set_chunk_config(cfg);
    // A refused operation returns its status, 9, and zeroes the size. Writing parameters is
    // refused with the same status.
    EXPECT_EQ(M24_data_buff_op(id, 0, 0, 0, nullptr, &size, 1), 9);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(M24_write_params(id, eight.data(), 1), 9);
    sim.clear_requests();
    // Declaring command 8401 makes the simulator answer the test request.
    sim.declare(8401, 0);
    EXPECT_EQ(M24_test(id, 1, 2, 3, 4, 5, 1), 0);
    auto t = sim.requests_of(8401);
    ASSERT_EQ(t.size(), 1u);
    // The five arguments go out as six 32-bit words, with a 0 after the first. The request's
    // parameter is 1000.
    EXPECT_EQ(t[0].payload, cat({le32(1), le32(0), le32(2), le32(3), le32(4), le32(5)}));
    EXPECT_EQ(t[0].parameter, 1000);
}

TEST_F(Chunked, M23WithoutWaitingAndStatusInfo)
{
    open_m26();
    zolsim::ChunkConfig cfg;
    cfg.max_write = kChunk;
    cfg.max_read = kChunk;
    sim.set_chunk_config(cfg);
    // Chunks written without waiting count as accepted whole; the store still waits.
    Bytes d = data_of(3 * kChunk + 1);
    // The last argument 0 means no waiting for chunk replies. 3001 bytes still go out as four
    // chunks.
    EXPECT_EQ(M23_file_write(id, "nw", d.data(), int(d.size()), 0, 0, 65535, nullptr, 2000, 0), 0);
    EXPECT_EQ(sim.file("nw"), d);
    EXPECT_EQ(sim.requests_of(M23_CMD_WRITE).size(), 4u);
    // A read needs the counts of the replies: without waiting it fails.
    Bytes buf(d.size());
    int count = -1;
    // Without waiting, a read fails, and its count is zeroed.
    EXPECT_EQ(M23_file_read(id, "nw", buf.data(), int(buf.size()), 0, 0, 65535, &count, 2000, 0), -1);
    EXPECT_EQ(count, 0);

    sim.set_reply(M23_CMD_STATUS, data_of(8, 2));
    sim.clear_requests();
    Bytes st(8);
    EXPECT_EQ(M23_get_status_info(id, st.data(), 1), 0);
    EXPECT_EQ(st, data_of(8, 2));
    auto r = sim.requests_of(M23_CMD_STATUS);
    ASSERT_EQ(r.size(), 1u);
    // The status request carries no payload and a parameter of 1000. The 8 reply bytes are copied
    // out whole.
    EXPECT_TRUE(r[0].payload.empty());
    EXPECT_EQ(r[0].parameter, 1000);
}
