/*
 * Checks the frame builder and the streaming parser against each other. A frame is the magic
 * "ZEMT", then the command, a length, the parameter, a status byte, an XOR checksum of those first
 * 11 bytes, the payload and a final XOR byte over the payload, for 13 bytes plus the payload. The
 * length field counts the payload plus its checksum byte. ParserFixture owns one parser, resets it
 * before each test and feeds it chunks. The parser calls collect() once per complete, valid frame,
 * which records the frame's bytes in Seen, and returns how many frames that chunk completed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "protocol/mxx_frame.h"

namespace {

struct Seen {
    std::vector<std::vector<unsigned char>> frames;
};

// Copies len bytes starting at the frame, so tests can compare the whole wire frame, header
// through final checksum, with the bytes that were built.
void collect(const MXX_frame *f, int len, void *user)
{
    auto *s = static_cast<Seen *>(user);
    const unsigned char *b = reinterpret_cast<const unsigned char *>(f);
    s->frames.emplace_back(b, b + len);
}

// Builds into a buffer exactly 13 bytes larger than the payload and expects the builder to fill
// all of it. An empty payload may pass a null data() with size 0.
std::vector<unsigned char> frame(int cmd, std::vector<unsigned char> payload, int param = 0, int status = 0)
{
    std::vector<unsigned char> out(payload.size() + 13);
    int n = MXX_build_frame(out.data(), (int)out.size(), cmd, param, status, payload.data(), (int)payload.size());
    EXPECT_EQ(n, (int)out.size());
    return out;
}

struct ParserFixture : ::testing::Test {
    // Allocated on the heap and reset in the constructor before any feed.
    MXX_parser *p = new MXX_parser;
    Seen seen;
    ParserFixture() { MXX_parser_reset(p); }
    ~ParserFixture() override { delete p; }
    int feed(const std::vector<unsigned char> &b)
    {
        return MXX_parse_bytes(p, b.data(), (int)b.size(), collect, &seen);
    }
};

} // namespace

TEST(Frame, RequestWithoutPayloadIs13Bytes)
{
    unsigned char out[13];
    ASSERT_EQ(MXX_build_frame(out, sizeof out, 1001, 1000, 0, nullptr, 0), 13);
    // Command 1001 appears as 0xE9 0x03 and parameter 1000 as 0xE8 0x03. The length field is 1
    // because an empty payload still has its checksum byte.
    const unsigned char expect[13] = {'Z', 'E', 'M', 'T', 0xE9, 0x03, 0x01, 0x00, 0xE8, 0x03, 0x00, 0, 0};
    unsigned char x = 0;
    // The header checksum is the XOR of the first 11 bytes.
    for (int i = 0; i < 11; i++)
        x ^= expect[i];
    EXPECT_EQ(0, std::memcmp(out, expect, 11));
    EXPECT_EQ(out[11], x);
    // The payload checksum of an empty payload is 0.
    EXPECT_EQ(out[12], 0);
}

TEST(Frame, PayloadChecksumIsXorOfPayload)
{
    unsigned char pl[3] = {0x01, 0x02, 0x04};
    unsigned char out[16];
    ASSERT_EQ(MXX_build_frame(out, sizeof out, 1011, 0, 0, pl, 3), 16);
    // The length field is 3 payload bytes + 1 checksum byte = 4. The final byte is 0x01 ^ 0x02 ^
    // 0x04 = 0x07.
    EXPECT_EQ(MXX_get_u16(out + 6), 4);
    EXPECT_EQ(out[15], 0x07);
}

TEST(Frame, BuildRefusesBadSizes)
{
    unsigned char out[20];
    unsigned char pl[8] = {};
    // A header of 13 plus 8 payload bytes needs 21, one more than the buffer holds.
    EXPECT_EQ(MXX_build_frame(out, 20, 1, 0, 0, pl, 8), -1); // needs 21
    EXPECT_EQ(MXX_build_frame(out, 20, 1, 0, 0, pl, -1), -1);
    EXPECT_EQ(MXX_build_frame(out, 20, 1, 0, 0, nullptr, 3), -1);
    EXPECT_EQ(MXX_build_frame(nullptr, 20, 1, 0, 0, nullptr, 0), -1);
}

TEST_F(ParserFixture, TwoFramesInOneChunkBothDispatched)
{
    auto a = frame(2001, {'S', 'N'});
    auto b = frame(2010, {0xBC, 0x02});
    std::vector<unsigned char> all = a;
    all.insert(all.end(), b.begin(), b.end());
    // Both frames complete within one call, so the return value is 2 and they are dispatched in
    // order.
    EXPECT_EQ(feed(all), 2);
    ASSERT_EQ(seen.frames.size(), 2u);
    EXPECT_EQ(seen.frames[0], a);
    EXPECT_EQ(seen.frames[1], b);
}

TEST_F(ParserFixture, FrameSplitByteByByteIsAssembled)
{
    auto a = frame(2012, std::vector<unsigned char>(128, 0x5A));
    int frames = 0;
    // Each single-byte feed returns 0 until the last byte completes the frame.
    for (unsigned char c : a)
        frames += feed({c});
    EXPECT_EQ(frames, 1);
    ASSERT_EQ(seen.frames.size(), 1u);
    EXPECT_EQ(seen.frames[0], a);
}

TEST_F(ParserFixture, GarbageIsSkippedEvenWhenItEndsInZ)
{
    auto a = frame(2001, {'x'});
    for (std::vector<unsigned char> g :
         {std::vector<unsigned char>{1, 2, 3}, {'Z', 'E', 'x'}, {'q', 'Z'}, {'Z', 'Z', 'Z'}}) {
        seen.frames.clear();
        std::vector<unsigned char> all = g;
        all.insert(all.end(), a.begin(), a.end());
        EXPECT_EQ(feed(all), 1);
        ASSERT_EQ(seen.frames.size(), 1u);
        EXPECT_EQ(seen.frames[0], a);
    }
}

TEST_F(ParserFixture, BadChecksumsAreDroppedAndTheNextFrameParsed)
{
    auto good = frame(2017, {235, 0});
    auto bad_header = good;
    // Byte 11 is the header checksum. In this 15-byte frame (2 payload bytes), byte 14 is the
    // payload checksum. Either error drops only the bad frame.
    bad_header[11] ^= 1;
    auto bad_payload = good;
    ASSERT_EQ(bad_payload.size(), 15u);
    bad_payload[14] ^= 1;
    for (const auto &bad : {bad_header, bad_payload}) {
        seen.frames.clear();
        std::vector<unsigned char> all = bad;
        all.insert(all.end(), good.begin(), good.end());
        EXPECT_EQ(feed(all), 1);
        ASSERT_EQ(seen.frames.size(), 1u);
        EXPECT_EQ(seen.frames[0], good);
    }
}

TEST_F(ParserFixture, ZeroOrOversizedLengthIsRefusedAndResynchronised)
{
    auto good = frame(2001, {'a', 'b'});
    for (uint16_t len : {uint16_t(0), uint16_t(65525), uint16_t(65535)}) {
        seen.frames.clear();
        // A hand-made header for command 2001 (0xD1 0x07). The checksum is recomputed after the
        // length is written, so only the length is wrong.
        std::vector<unsigned char> h = {'Z', 'E', 'M', 'T', 0xD1, 0x07, 0, 0, 0, 0, 0, 0};
        MXX_put_u16(h.data() + 6, len);
        h[11] = MXX_xor(h.data(), 11);
        std::vector<unsigned char> all = h;
        all.insert(all.end(), good.begin(), good.end());
        EXPECT_EQ(feed(all), 1) << "length " << len;
        ASSERT_EQ(seen.frames.size(), 1u);
        EXPECT_EQ(seen.frames[0], good);
        // After refusing the header and parsing the good frame, the parser's assembly position is
        // back at 0.
        EXPECT_EQ(p->pos, 0);
    }
}

TEST_F(ParserFixture, LargestFrameThatFitsTheBufferIsAccepted)
{
    std::vector<unsigned char> pl(MXX_MAX_PAYLOAD, 0x11);
    auto big = frame(2099, pl);
    // A full-size payload plus 13 bytes must exactly fill the parser's frame buffer, which is the
    // boundary being tested.
    ASSERT_EQ(big.size(), (size_t)MXX_FRAME_BUFFER_SIZE);
    EXPECT_EQ(feed(big), 1);
    ASSERT_EQ(seen.frames.size(), 1u);
    EXPECT_EQ(seen.frames[0].size(), big.size());
}

TEST_F(ParserFixture, EmptyPayloadFrameHasLengthOne)
{
    auto a = frame(2026, {});
    EXPECT_EQ(feed(a), 1);
    ASSERT_EQ(seen.frames.size(), 1u);
    const MXX_frame *f = reinterpret_cast<const MXX_frame *>(seen.frames[0].data());
    // The length field of this frame is 1, but the reported payload length excludes the checksum
    // byte.
    EXPECT_EQ(MXX_frame_payload_length(f), 0);
}
