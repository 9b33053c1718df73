// The receiver of the legacy protocol, byte by byte: which frames it files
// under which request key, what it drops, how it resynchronises after a
// frame length it cannot hold. Bytes are fed to a receiver record of a live
// connection to the simulator, so replies travel the real request path.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "comm/comm.h"
#include "protocol/VKL_comm.h"
#include "protocol/VKL_frame.h"
#include "sim/sim_vk740.h"
#include "vkl_fixture.h"

namespace {

using vkltest::Events;
using vkltest::VklLink;
using Bytes = std::vector<uint8_t>;

// Copies each character of the string as one byte, so a frame can be written as text: B("ZZZZJM")
// gives six bytes.
Bytes B(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}
// Takes its first argument by value, appends to that copy and returns it, so nested cat calls
// build a frame without changing any input.
Bytes cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One receiver scenario: the bytes fed in, the request key that is hooked, whether a reply must be
// filed, the exact filed bytes, and whether the receiver ends back at state 0; only
// SetParamAckAwaitsStatus sets hunting to false.
struct RxCase {
    const char *name;
    Bytes input;
    int key;
    bool filed;
    Bytes reply;         // expected filed bytes
    bool hunting = true; // back to hunting afterwards
};

Bytes good_record()
{
    return zolsim::vk_default_params();
}
Bytes bad_record()
{
    // Flipping bit 4 of the byte at VKL_PARAM_CHSUM makes the record fail its checksum, so
    // ParamRecordBadChecksum expects nothing filed.
    Bytes r = zolsim::vk_default_params();
    r[VKL_PARAM_CHSUM] ^= 0x10;
    return r;
}
// The 11 header bytes of a spectrum frame declaring `words` words.
Bytes x_header(int words)
{
    // The result is the 5-byte "ZZZZX" prefix plus 11 header bytes, with the word count
    // little-endian at header offsets 4 and 5; 3000 is 0x0BB8, giving 0xB8 then 0x0B, the same
    // bytes written out by hand below.
    Bytes h = B("ZZZZX");
    Bytes p(11, 0);
    p[4] = (uint8_t)(words & 0xFF);
    p[5] = (uint8_t)((words >> 8) & 0xFF);
    return cat(h, p);
}

std::vector<RxCase> cases()
{
    std::vector<RxCase> c;
    // The input never holds four consecutive Z's, yet the filed bytes start with "ZZZZ", so the
    // filed frame is not a verbatim copy of the input.
    c.push_back({"MenuAmidStrayBytes", B("xZqZZZT1"), VKL_KEY_MENU, true, B("ZZZZT1")});
    c.push_back({"StartAck", B("ZZZZJM"), VKL_KEY_START, true, B("ZZZZJM")});
    // The lower-case 's' on the wire is filed as 'S', so the filed header is rebuilt rather than
    // copied.
    c.push_back(
        {"StartStatus", cat(B("ZZZZJs"), Bytes{0x01}), VKL_KEY_START_STATUS, true, cat(B("ZZZZJS"), Bytes{0x01})});
    // Only the record is filed; the "ZZZZJr" prefix is not part of the reply.
    c.push_back({"ParamRecord", cat(B("ZZZZJr"), good_record()), VKL_KEY_GET_PARAM, true, good_record()});
    c.push_back({"ParamRecordBadChecksum", cat(B("ZZZZJr"), bad_record()), VKL_KEY_GET_PARAM, false, {}});
    // The acknowledgement is filed, but the receiver stays mid-frame (state above 0) waiting for
    // the status that SetParamStatus feeds after the same prefix.
    c.push_back({"SetParamAckAwaitsStatus", B("ZZZZJw"), VKL_KEY_SET_PARAM, true, B("ZZZZJw"), false});
    c.push_back({"SetParamStatus", B("ZZZZJwWRITE0"), VKL_KEY_SET_PARAM_DATA, true, B("ZZZZJWWRITE0")});
    c.push_back({"TestComAnswer", B("*"), VKL_KEY_TEST_COM, true, B("*")});
    // A '*' after the four Z's is not filed under Test COM, unlike the lone '*' in TestComAnswer.
    c.push_back({"ReadyFrameNotFiled", B("ZZZZ*"), VKL_KEY_TEST_COM, false, {}});
    // The unknown 'q' subtype is dropped and the start acknowledgement right after it is still
    // filed.
    c.push_back({"UnknownSubtypeDropped", B("ZZZZJqZZZZJM"), VKL_KEY_START, true, B("ZZZZJM")});
    c.push_back({"UnknownTypeDropped", B("ZZZZQ1"), VKL_KEY_MENU, false, {}});
    c.push_back({"ExtraZBeforeType", B("ZZZZZZT1"), VKL_KEY_MENU, true, B("ZZZZT1")});
    // A frame length beyond the receive buffer: the frame is dropped and the
    // receiver hunts again through the bytes it had taken as header.
    c.push_back({"OverlongFrameResync", cat(x_header(3000), B("1")), VKL_KEY_MENU, false, {}});
    {
        Bytes h = B("ZZZZX");
        // Length bytes 0xB8,0x0B declare 3000 words; the rest of the header holds "ZZZZT", which,
        // with the trailing '1', is found as a menu frame when the receiver hunts again.
        Bytes p = {0, 0, 0, 0, 0xB8, 0x0B, 'Z', 'Z', 'Z', 'Z', 'T'};
        c.push_back({"MenuInsideOverlongHeader", cat(cat(h, p), B("1")), VKL_KEY_MENU, true, B("ZZZZT1")});
    }
    {
        Bytes h = B("ZZZZX");
        // A declared length of 10 words is rejected too; the header tail "ZZZZJ" plus the trailing
        // 'M' is then found as a start acknowledgement.
        Bytes p = {0, 0, 0, 0, 10, 0, 'Z', 'Z', 'Z', 'Z', 'J'};
        c.push_back({"TooShortSpectrumResync", cat(cat(h, p), B("M")), VKL_KEY_START, true, B("ZZZZJM")});
    }
    {
        Bytes h = B("ZZZZX");
        // Both length bytes are 0xFF and the header tail is all zeros, so hunting again finds
        // nothing there; the menu frame that follows is still filed.
        Bytes p = {0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0};
        c.push_back({"NegativeLengthDropped", cat(cat(h, p), B("ZZZZT1")), VKL_KEY_MENU, true, B("ZZZZT1")});
    }
    return c;
}

// Combines the live VklLink connection with one RxCase per generated test.
class VklReceiver : public VklLink, public ::testing::WithParamInterface<RxCase> {};

TEST_P(VklReceiver, FilesOrDrops)
{
    ASSERT_TRUE(open_identified());
    // Without settle, the identifying '*' could still be filed into the request hooked below; see
    // the comment on settle in the fixture.
    ASSERT_TRUE(settle());
    const RxCase &tc = GetParam();
    // A separate zeroed receiver record is fed, while replies are filed through the live
    // connection id.
    auto rec = std::make_unique<VKL_conn>();
    memset(rec.get(), 0, sizeof *rec);
    // Marks the record as having passed first contact; LoneStarIdentifiesOnce shows what an
    // unidentified record does with a '*'.
    rec->identified = 1;
    // The case key gets a buffer as large as the receive buffer; the two unused keys fill the
    // remaining hook slots with 16-byte buffers.
    std::vector<uint8_t> b0(VKL_RX_BUFFER_SIZE), b1(16), b2(16);
    ASSERT_EQ(comm_hook_response(id, tc.key, b0.data(), (int)b0.size(), VKL_KEY_UNUSED1, b1.data(), 16, VKL_KEY_UNUSED2,
                                 b2.data(), 16),
              0);
    VKL_receive(rec.get(), id, tc.input.data(), (int)tc.input.size());
    int l0 = 0, l1 = 0, l2 = 0;
    // A filed reply gets 2000 ms; a drop only needs 200 ms, since a timeout is the expected
    // result.
    int w = comm_wait_response(id, &l0, &l1, &l2, tc.filed ? 2000 : 200);
    // Unhooked before the assertions, so a failing ASSERT cannot return with the hook still set.
    comm_unhook_response(id);
    if (tc.filed) {
        ASSERT_EQ(w, 0);
        ASSERT_EQ(l0, (int)tc.reply.size());
        EXPECT_EQ(Bytes(b0.begin(), b0.begin() + l0), tc.reply);
    } else {
        EXPECT_EQ(w, COMM_RSP_TIMEOUT);
    }
    if (tc.hunting)
        EXPECT_EQ(rec->state, 0) << "the receiver is hunting again";
    else
        EXPECT_GT(rec->state, 0);
}

INSTANTIATE_TEST_SUITE_P(Frames, VklReceiver, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<RxCase> &i) { return std::string(i.param.name); });

// Two lone stars reach an unidentified record; the connected callback must fire once, not once per
// star.
TEST_F(VklLink, LoneStarIdentifiesOnce)
{
    ASSERT_TRUE(open_identified());
    auto rec = std::make_unique<VKL_conn>();
    memset(rec.get(), 0, sizeof *rec);
    Events local;
    rec->on_connected = Events::on_connected;
    rec->user = &local;
    const uint8_t star = '*';
    VKL_receive(rec.get(), id, &star, 1);
    VKL_receive(rec.get(), id, &star, 1);
    EXPECT_EQ(rec->identified, 1);
    EXPECT_EQ(local.connected, 1);
}

TEST_F(VklLink, PresetFrameCarriesStateAndSendsStopAndMenu)
{
    ASSERT_TRUE(open_identified());
    auto rec = std::make_unique<VKL_conn>();
    memset(rec.get(), 0, sizeof *rec);
    Events local;
    rec->on_spectrum = Events::on_spectrum;
    rec->user = &local;
    // With a preset of 3, only the third frame (state 1) ends the run; the test also checks a
    // counter of 2 on the frame built with number 3.
    rec->preset = 3;
    // Counts the commands sent so far, so only the ones this receiver triggers are compared.
    size_t before = sim.commands().size();
    std::vector<uint16_t> counts(512, 3);
    for (int k = 0; k < 3; k++) {
        Bytes f = zolsim::vk_build_spectrum_frame(counts, 1000, 1000, k + 1);
        // In two reads, as the line delivers them.
        VKL_receive(rec.get(), id, f.data(), 100);
        VKL_receive(rec.get(), id, f.data() + 100, (int)f.size() - 100);
    }
    ASSERT_EQ(local.spectra.size(), 3u);
    EXPECT_EQ(local.spectra[0].state, 0);
    EXPECT_EQ(local.spectra[1].state, 0);
    EXPECT_EQ(local.spectra[2].state, 1);
    EXPECT_EQ(local.spectra[2].counter, 2);
    // The STOP and MENU commands reach the simulator through the connection, so the test waits for
    // both.
    ASSERT_TRUE(sim.wait_commands(before + 2, std::chrono::milliseconds(3000)));
    std::vector<int> cmds = sim.commands();
    std::vector<int> tail(cmds.begin() + (long)before, cmds.end());
    EXPECT_EQ(tail, (std::vector<int>{VKL_CMD_STOP, VKL_CMD_MENU}));
}

TEST_F(VklLink, SpectrumWithWrongXorGivesNothing)
{
    ASSERT_TRUE(open_identified());
    auto rec = std::make_unique<VKL_conn>();
    memset(rec.get(), 0, sizeof *rec);
    Events local;
    rec->on_spectrum = Events::on_spectrum;
    rec->user = &local;
    // A preset of 100 is never reached here, so no stop is triggered.
    rec->preset = 100;
    std::vector<uint16_t> counts(512, 9);
    // The final true builds the frame with a wrong XOR check byte.
    Bytes bad = zolsim::vk_build_spectrum_frame(counts, 1000, 1000, 1, true);
    Bytes good = zolsim::vk_build_spectrum_frame(counts, 1000, 1000, 2, false);
    VKL_receive(rec.get(), id, bad.data(), (int)bad.size());
    EXPECT_TRUE(local.spectra.empty());
    VKL_receive(rec.get(), id, good.data(), (int)good.size());
    ASSERT_EQ(local.spectra.size(), 1u);
    // The rejected frame did not advance the counter: the first accepted spectrum reports 0.
    EXPECT_EQ(local.spectra[0].counter, 0);
}

} // namespace
