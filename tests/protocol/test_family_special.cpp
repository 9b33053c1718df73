// The tables in this file are laid out by hand.
// clang-format off
// The hand-written wrappers: requests they build, replies they convert or
// copy (never beyond the caller's record), their refusals of bad input, and
// the gain computations of M15, M26 and M38.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "fam_fixture.h"
#include "protocol/m17_comm.h"
#include "protocol/m23_comm.h"
#include "protocol/mdd_comm.h"

using namespace famtest;

namespace {

// A Case is one row of a table. setup installs simulator replies. call runs the wrapper and
// returns its result. command, request and parameter describe the single request expected, and
// check inspects the outputs afterwards.
struct Case {
    const char *name;
    std::function<void(zolsim::FamilySim &)> setup; // replies for this case
    std::function<int(int id)> call;
    int result;
    uint16_t command;  // 0: nothing must be sent
    Bytes request;
    int parameter;
    std::function<void()> check;
};

// The string is zero-padded or cut to exactly n bytes, with no terminator guaranteed. For example,
// text("f", 32) is 'f' followed by 31 zeros, and text("hello", 5) is five bytes with no
// terminating zero.
Bytes text(const std::string &s, size_t n)
{
    Bytes b(n, 0);
    memcpy(b.data(), s.data(), std::min(n, s.size()));
    return b;
}

class Special : public FamilyConn {
protected:
    // reset: refills the caller-side buffers before each case.
    void run(const std::vector<Case> &cases, const std::function<void()> &reset)
    {
        // For each case, the steps run in order: trace its name, refill the caller buffers,
        // install its replies, empty the request log, then call the wrapper.
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            reset();
            if (c.setup)
                c.setup(sim);
            sim.clear_requests();
            EXPECT_EQ(c.call(id), c.result);
            // A serial query is sent after the wrapper returns. Seeing exactly one logged request,
            // command 8007, proves the wrapper itself put nothing on the wire.
            if (c.command == 0) {
                // Give a stray request the time to show up.
                M17_get_serial(id, nullptr, 1);
                auto reqs = sim.requests();
                ASSERT_EQ(reqs.size(), 1u);
                EXPECT_EQ(reqs[0].command, 8007);
            } else {
                // The test waits, bounded by 3000, for the one request. It then compares its
                // command, payload and parameter.
                ASSERT_TRUE(sim.wait_requests(1, 3000));
                auto reqs = sim.requests();
                ASSERT_EQ(reqs.size(), 1u);
                EXPECT_EQ(reqs[0].command, c.command);
                EXPECT_EQ(reqs[0].payload, c.request);
                EXPECT_EQ(reqs[0].parameter, c.parameter);
            }
            // check runs only after the request has been verified. It reads the caller variables
            // captured by reference.
            if (c.check)
                c.check();
        }
    }
};

} // namespace

TEST_F(Special, OlderFamilies)
{
    ASSERT_TRUE(open("Z0000001", M17_probe, M17_test_probe));
    float deg = -1;
    int16_t v[4] = {-1, -1, -1, -1};
    int par = -1, cnt = -1, sec = -1, used = -1, len = -1, size = -1;
    // b1, b2 and buf are filled with the 0xEE marker and sized beyond what a correct copy writes,
    // so a copy that overruns is visible as a changed byte.
    Bytes b1(M18_IDENT_ENTRY_SHORT + 4, 0xEE), b2(M18_IDENT_ENTRY_LONG + 4, 0xEE), buf(64, 0xEE);
    Bytes big(5000, 0xEE);
    char txt[16];
    Bytes flash = data_of_size(100);
    // Some worked values from the rows above: 235 from the temperature reply reads as 23.5;
    // 0x12345 is sent as its low 16 bits 0x2345; a four-byte reply to a three-byte Button_Test
    // buffer returns MXX_RES_REPLY_TOO_LARGE and leaves buf untouched; 180000 becomes parameter
    // 180000 & 0xFFFF = 48928, which is also returned through par; writes of 65533 flash bytes, 65
    // library bytes, a 33-character name, 4057 file bytes or an 8-character record name are
    // refused without any request.
    std::vector<Case> cases = {
        {"M15_Get_Temperature", [](zolsim::FamilySim &s) { s.set_reply(1115, cat({le16(235), Bytes(8, 0)})); },
         [&](int id) { return M15_Get_Temperature(id, &deg, 1); }, 0, 1115, {}, 1000,
         [&] { EXPECT_FLOAT_EQ(deg, 23.5f); }},
        {"M15_Start_Meas", [](zolsim::FamilySim &s) { s.declare(1019, 0); },
         [](int id) { return M15_Start_Meas(id, 300, 0x12345, 1); }, 0, 1019, cat({le16(300), le16(0x2345)}), 1000,
         nullptr},
        {"M15_Button_Test", [](zolsim::FamilySim &s) { s.set_reply(1104, {1, 2, 3}); },
         [&](int id) { return M15_Button_Test(id, "abc", 3, buf.data(), 3, 1); }, 0, 1104, {'a', 'b', 'c'}, 1000,
         [&] { EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 4), Bytes({1, 2, 3, 0xEE})); }},
        {"M15_Button_Test_too_long_reply", [](zolsim::FamilySim &s) { s.set_reply(1104, {9, 9, 9, 9}); },
         [&](int id) { return M15_Button_Test(id, "abc", 3, buf.data(), 3, 1); }, MXX_RES_REPLY_TOO_LARGE, 1104,
         {'a', 'b', 'c'}, 1000, [&] { EXPECT_EQ(buf[0], 0xEE); }},
        {"M15_Get_4_Voltage",
         [](zolsim::FamilySim &s) { s.set_reply(1113, cat({le16(1), le16(0xFFFF), le16(300), le16(4)})); },
         [&](int id) { return M15_Get_4_Voltage(id, &v[0], &v[1], nullptr, &v[3], 1); }, 0, 1113, {}, 1000,
         [&] {
             // The reply's second value is 0xFFFF, which as int16 is -1, the same as the starting
             // value. The third value goes to the null pointer, so v[2] is never written.
             EXPECT_EQ(v[0], 1);
             EXPECT_EQ(v[1], -1);
             EXPECT_EQ(v[2], -1); // not given
             EXPECT_EQ(v[3], 4);
         }},
        {"M17_erase_ext_flash", [](zolsim::FamilySim &s) { s.declare(8100, 0); },
         [&](int id) { return M17_erase_ext_flash(id, &par, 1); }, 0, 8100, {}, 180000 & 0xFFFF,
         [&] { EXPECT_EQ(par, 180000 & 0xFFFF); }},
        {"M17_write_ext_flash", [](zolsim::FamilySim &s) { s.declare(8102, 0); },
         [&](int id) { return M17_write_ext_flash(id, 0x1234, flash.data(), 100, 1); }, 0, 8102,
         cat({le16(0x1234), flash}), 10000, nullptr},
        {"M17_write_ext_flash_too_long", nullptr,
         [&](int id) { return M17_write_ext_flash(id, 0, big.data(), 65533, 1); }, MXX_RES_BAD_ARGS, 0, {}, 0,
         nullptr},
        {"M17_restart", [](zolsim::FamilySim &s) { s.declare(8021, 0); }, [](int id) { return M17_restart(id); }, 0, 8021, {}, 1000, nullptr},
        {"M18_Get_Ident_Log_Entry_short",
         [](zolsim::FamilySim &s) { s.declare(8024, M18_IDENT_ENTRY_SHORT); },
         [&](int id) { return M18_Get_Ident_Log_Entry(id, 4, 5, 0, b1.data(), b2.data(), 1); }, 0, 8024,
         cat({le32(4), le32(0), le32(5)}), 5000,
         [&] {
             // Flag 0 selects the short entry. The flag travels between the two indexes in the
             // request, and only b1 receives the data. b2 keeps its marker.
             EXPECT_EQ(Bytes(b1.begin(), b1.begin() + M18_IDENT_ENTRY_SHORT),
                       zolsim::FamilySim::pattern(8024, M18_IDENT_ENTRY_SHORT));
             EXPECT_EQ(b1[M18_IDENT_ENTRY_SHORT], 0xEE);
             EXPECT_EQ(b2[0], 0xEE);
         }},
        {"M18_Get_Ident_Log_Entry_long", [](zolsim::FamilySim &s) { s.declare(8024, M18_IDENT_ENTRY_LONG); },
         [&](int id) { return M18_Get_Ident_Log_Entry(id, 4, 5, 1, b1.data(), b2.data(), 1); }, 0, 8024,
         cat({le32(4), le32(1), le32(5)}), 5000,
         [&] {
             // Flag 1 sends the long entry into b2, and nothing is written past its length.
             EXPECT_EQ(Bytes(b2.begin(), b2.begin() + M18_IDENT_ENTRY_LONG),
                       zolsim::FamilySim::pattern(8024, M18_IDENT_ENTRY_LONG));
             EXPECT_EQ(b2[M18_IDENT_ENTRY_LONG], 0xEE);
         }},
        {"M18_Get_Spect_Log_Num_Entries", [](zolsim::FamilySim &s) { s.set_reply(8017, cat({le32(12), le32(34)})); },
         [&](int id) { return M18_Get_Spect_Log_Num_Entries(id, 3, &cnt, &sec, 1); }, 0, 8017, le32(3), 5000,
         [&] {
             // The reply's two little-endian words go to the entry count and the second output, in
             // that order.
             EXPECT_EQ(cnt, 12);
             EXPECT_EQ(sec, 34);
         }},
        {"M18_Get_Spect_Log_Num_Entries_fails", [](zolsim::FamilySim &s) { s.clear_reply(8017); },
         [&](int id) { return M18_Get_Spect_Log_Num_Entries(id, 3, &cnt, &sec, 1); }, MXX_RES_INSTRUMENT_ERROR, 8017,
         le32(3), 5000,
         [&] {
             // With no reply declared, the instrument-error result is returned and both outputs
             // are zeroed, overwriting the 12 and 34 left by the previous case.
             EXPECT_EQ(cnt, 0);
             EXPECT_EQ(sec, 0);
         }},
        {"M18_Get_Spect_Log_Entry", [](zolsim::FamilySim &s) { s.declare(8018, 2100); },
         [&](int id) { return M18_Get_Spect_Log_Entry(id, 1, 2, 3, b2.data(), 1); }, 0, 8018,
         cat({le32(2), le32(1), le32(3)}), 2000, nullptr},
        {"M18_Memory_Usage_bounded", [](zolsim::FamilySim &s) { s.set_reply(8022, {0xFE, 0, 0, 0, 'a', 'b'}); },
         [&](int id) { return M18_Memory_Usage(id, &used, buf.data(), 8, 1); }, 0, 8022, {}, 2000,
         [&] {
             // The reply starts 0xFE 0 0 0, yet used is -2. So only the first byte is read, as a
             // signed 8-bit value. The 8-byte text field gets "ab" followed by zeros, and byte 8
             // keeps its marker. The next case, Spect_Log_Entry, sends its first two indexes
             // swapped: le32(2), le32(1).
             EXPECT_EQ(used, -2);
             EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 9), Bytes({'a', 'b', 0, 0, 0, 0, 0, 0, 0xEE}));
         }},
        {"M18_Read_Nuc_Lib", [](zolsim::FamilySim &s) { s.declare(8030, 20); },
         [&](int id) { return M18_Read_Nuc_Lib(id, 3, 0x10002, buf.data(), 20, 1); }, 0, 8030,
         cat({le16(3), le16(2)}), 2000, nullptr},
        {"M18_Write_Nuc_Lib_64", [](zolsim::FamilySim &s) { s.declare(8029, 0); },
         [&](int id) { return M18_Write_Nuc_Lib(id, 9, big.data(), 64, 1); }, 0, 8029,
         cat({le16(9), le16(64), Bytes(64, 0xEE)}), 2000, nullptr},
        {"M18_Write_Nuc_Lib_65", nullptr, [&](int id) { return M18_Write_Nuc_Lib(id, 9, big.data(), 65, 1); }, -1, 0,
         {}, 0, nullptr},
        {"M20_Memory_Usage", [](zolsim::FamilySim &s) { s.set_reply(8016, cat({le32(77), text("free 12%", 8)})); },
         [&](int id) { return M20_Memory_Usage(id, &used, txt, 12, 1); }, 0, 8016, {}, 2000,
         [&] {
             // The 8 text bytes "free 12%" are copied, and the remaining 4 bytes of the 12-byte
             // field are zeroed. txt is not refilled by reset, so each case that uses it rewrites
             // what it checks.
             EXPECT_EQ(used, 77);
             EXPECT_EQ(std::string(txt), "free 12%");
             EXPECT_EQ(Bytes(txt + 8, txt + 12), Bytes(4, 0));
         }},
        {"M21_Memory_Usage_short_field",
         [](zolsim::FamilySim &s) { s.set_reply(8016, cat({le32(5), text("abcdefgh", 8)})); },
         [&](int id) { return M21_Memory_Usage(id, &used, txt, 4, 1); }, 0, 8016, {}, 800,
         [&] { EXPECT_EQ(Bytes(txt, txt + 4), Bytes({'a', 'b', 'c', 'd'})); }},
        {"M20_Get_Note_announces_more_than_came",
         [](zolsim::FamilySim &s) { s.set_reply(8208, cat({le32(5000), Bytes(3996, 0x42)})); },
         [&](int id) { return M20_Get_Note(id, 1, 2, 3, big.data(), 5000, &len, 1); }, 0, 8208,
         cat({le32(1), le32(2), le32(3)}), 2000,
         [&] {
             // The reply announces 5000 bytes but carries 3996. len reports the 3996 actually
             // received, and byte 3996 keeps its marker.
             EXPECT_EQ(len, 3996);
             EXPECT_EQ(big[3995], 0x42);
             EXPECT_EQ(big[3996], 0xEE);
         }},
        {"M20_Get_Note_bounded_by_capacity",
         [](zolsim::FamilySim &s) { s.set_reply(8208, cat({le32(100), Bytes(100, 0x43)})); },
         [&](int id) { return M20_Get_Note(id, 1, 2, 3, buf.data(), 10, &len, 1); }, 0, 8208,
         cat({le32(1), le32(2), le32(3)}), 2000,
         [&] {
             // Here 100 bytes arrive, but the capacity of 10 limits both the copy and len.
             EXPECT_EQ(len, 10);
             EXPECT_EQ(buf[9], 0x43);
             EXPECT_EQ(buf[10], 0xEE);
         }},
        {"M20_Write_File", [](zolsim::FamilySim &s) { s.declare(8210, 0); },
         [&](int id) { return M20_Write_File(id, "notes.txt", 6, "hello", 5, 1); }, 0, 8210,
         cat({text("notes.txt", 32), le32(6), le32(5), text("hello", 5)}), 2000, nullptr},
        {"M21_Write_File_32_char_name", nullptr,
         [&](int id) { return M21_Write_File(id, "0123456789abcdef0123456789abcdef", 0, "x", 1, 1); }, 0, 8210,
         cat({text("0123456789abcdef0123456789abcdef", 32), le32(0), le32(1), {'x'}}), 800, nullptr},
        {"M20_Write_File_33_char_name", nullptr,
         [&](int id) { return M20_Write_File(id, "0123456789abcdef0123456789abcdefX", 0, "x", 1, 1); },
         MXX_RES_BAD_ARGS, 0, {}, 0, nullptr},
        {"M20_Write_File_too_long", nullptr, [&](int id) { return M20_Write_File(id, "f", 0, big.data(), 4057, 1); },
         MXX_RES_BAD_ARGS, 0, {}, 0, nullptr},
        {"M21_Read_File", [](zolsim::FamilySim &s) { s.set_reply(8211, cat({le32(3), {7, 8, 9}})); },
         [&](int id) { return M21_Read_File(id, "f", 4, 5, buf.data(), 64, &len, 1); }, 0, 8211,
         cat({text("f", 32), le32(4), le32(5)}), 800,
         [&] {
             // Read_File sends the name padded to 32 bytes plus two words. It copies the 3 data
             // bytes named by the reply's length word and reports that length.
             EXPECT_EQ(len, 3);
             EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 4), Bytes({7, 8, 9, 0xEE}));
         }},
        {"M21_File_Info", [](zolsim::FamilySim &s) { s.set_reply(8209, cat({le32(4096), Bytes(36, 1)})); },
         [&](int id) { return M21_File_Info(id, "cfg", &size, 1); }, 0, 8209, cat({text("cfg", 32), Bytes(8, 0)}),
         800, [&] { EXPECT_EQ(size, 4096); }},
        {"M22_create_record", [](zolsim::FamilySim &s) { s.declare(8312, 0); },
         [](int id) { return M22_create_record(id, "REC0001", 1); }, 0, 8312, text("REC0001", 8), 1000, nullptr},
        {"M22_create_record_too_long", nullptr, [](int id) { return M22_create_record(id, "REC00012", 1); },
         MXX_RES_BAD_ARGS, 0, {}, 0, nullptr},
    };
    // Only the byte buffers are refilled between cases. Scalar outputs keep the values left by
    // earlier cases, so each check compares against values its own case sets.
    run(cases, [&] {
        for (Bytes *b : {&b1, &b2, &buf, &big})
            std::fill(b->begin(), b->end(), 0xEE);
    });
}

TEST_F(Special, M38M40M41AndControllers)
{
    ASSERT_TRUE(open("Z0000001", M17_probe, M17_test_probe));
    // piece provides recognisable data. buf and serial start as 0xEE so that overruns show.
    Bytes piece = data_of_size(256), buf(300, 0xEE), serial(12, 0xEE);
    int status = -1;
    // Worked values for these rows: FPGA erase sends 0x12345 as le16(0x2345) plus a zero word;
    // 256-byte writes and reads are accepted, while 257 returns -2 with no request; a 256-byte
    // reply to a 16-byte read returns MXX_RES_REPLY_TOO_LARGE with buf untouched; status 4 gives
    // an instrument error while status still receives 4; reset_log sends its second argument as
    // the float 3.0; for M50 and M51, the argument after id becomes the request parameter.
    std::vector<Case> cases = {
        {"M38_FPGA_flash_erase", [](zolsim::FamilySim &s) { s.declare(8107, 0); },
         [](int id) { return M38_FPGA_flash_erase(id, 0x12345, 1); }, 0, 8107, cat({le16(0x2345), le16(0)}), 1000,
         nullptr},
        {"M38_FPGA_flash_write_256", [](zolsim::FamilySim &s) { s.declare(8109, 0); },
         [&](int id) { return M38_FPGA_flash_write(id, piece.data(), 0x40, 256, 1); }, 0, 8109,
         cat({le16(0x40), le16(256), piece}), 2000, nullptr},
        {"M38_FPGA_flash_write_257", nullptr,
         [&](int id) { return M38_FPGA_flash_write(id, buf.data(), 0, 257, 1); }, -2, 0, {}, 0, nullptr},
        {"M38_FPGA_flash_read_bounded", [](zolsim::FamilySim &s) { s.declare(8108, 256); },
         [&](int id) { return M38_FPGA_flash_read(id, buf.data(), 2, 16, 1); }, MXX_RES_REPLY_TOO_LARGE, 8108,
         cat({le16(2), le16(16)}), 2000, [&] { EXPECT_EQ(buf[0], 0xEE); }},
        {"M38_FPGA_flash_read", [](zolsim::FamilySim &s) { s.declare(8108, 16); },
         [&](int id) { return M38_FPGA_flash_read(id, buf.data(), 2, 16, 1); }, 0, 8108, cat({le16(2), le16(16)}),
         2000, [&] { EXPECT_EQ(buf[16], 0xEE); }},
        {"M38_FPGA_flash_read_257", nullptr, [&](int id) { return M38_FPGA_flash_read(id, buf.data(), 0, 257, 1); },
         -2, 0, {}, 0, nullptr},
        {"M40_get_spect_log_entry", [](zolsim::FamilySim &s) { s.set_reply(8023, {}, 4); },
         [&](int id) { return M40_get_spect_log_entry(id, 17, buf.data(), &status, 1); }, MXX_RES_INSTRUMENT_ERROR,
         8023, cat({le32(0), le32(17)}), 4000, [&] { EXPECT_EQ(status, 4); }},
        {"M40_reset_log", [](zolsim::FamilySim &s) { s.declare(8025, 0); },
         [](int id) { return M40_reset_log(id, 2, 3, 1); }, 0, 8025, cat({le32(2), f32(3.0f)}), 1000, nullptr},
        {"M40_loopback", [](zolsim::FamilySim &s) { s.declare(8026, 10); },
         [&](int id) { return M40_loopback(id, 10, buf.data(), 1); }, 0, 8026, le32(10), 1000,
         [&] { EXPECT_EQ(buf[10], 0xEE); }},
        {"M41_transmit_airframe", [](zolsim::FamilySim &s) { s.declare(8018, 0); },
         [](int id) { return M41_transmit_airframe(id, "AIR", 3, 1); }, 0, 8018, {'A', 'I', 'R'}, 1000, nullptr},
        {"M50_write_ext_flash", [](zolsim::FamilySim &s) { s.declare(8102, 0); },
         [&](int id) { return M50_write_ext_flash(id, 3, 0x10, piece.data(), 4, 1); }, 0, 8102,
         cat({le16(0x10), Bytes(piece.begin(), piece.begin() + 4)}), 3, nullptr},
        {"M51_write_ext_flash", nullptr,
         [&](int id) { return M51_write_ext_flash(id, 4, 0x20, piece.data(), 2, 1); }, 0, 8102,
         cat({le16(0x20), Bytes(piece.begin(), piece.begin() + 2)}), 4, nullptr},
        {"M51_get_serial", [](zolsim::FamilySim &s) { s.set_serial("K5100001"); },
         [&](int id) { return M51_get_serial(id, 2, (char *)serial.data(), 1); }, 0, 8007, {}, 2,
         [&] {
             // The 8-character serial and its terminator fill bytes 0 to 8, so byte 9 keeps the
             // marker. M51_write_ext_flash above has no setup and relies on the 8102 reply
             // declared by the M50 row, since the simulator keeps declarations between cases.
             EXPECT_EQ(std::string((char *)serial.data()), "K5100001");
             EXPECT_EQ(serial[9], 0xEE);
         }},
        {"M50_get_serial_no_buffer", nullptr, [](int id) { return M50_get_serial(id, 1, nullptr, 1); }, 0, 8007, {},
         1, nullptr},
        {"M51_restart", [](zolsim::FamilySim &s) { s.declare(8021, 0); },
         [](int id) { return M51_restart(id, 5); }, 0, 8021, {}, 5, nullptr},
    };
    // This differs from the first table in which buffers are refilled. The order of rows matters,
    // because replies declared by one row stay for the next.
    run(cases, [&] {
        for (Bytes *b : {&buf, &serial})
            std::fill(b->begin(), b->end(), 0xEE);
    });
}

TEST_F(Special, M38CoefficientTable)
{
    ASSERT_TRUE(open("Z0000001", M17_probe, M17_test_probe));
    // An empty reply to every block write is declared up front.
    sim.declare(8110, 0);
    Bytes table = data_of_size(M38_COEFFS_SIZE);
    EXPECT_EQ(M38_coeffs_write(id, table.data(), 1), 0);
    auto w = sim.requests_of(8110);
    // The table goes out in 42 blocks: 41 of 256 bytes and a last one of 240. That gives 41 × 256
    // + 240 = 10736 bytes, which the joined payloads must reproduce exactly.
    ASSERT_EQ(w.size(), 42u);
    Bytes joined;
    for (size_t k = 0; k < w.size(); k++) {
        // Each block starts with its index and its length as le16. For example, block 41 starts
        // with le16(41), le16(240).
        uint16_t n = uint16_t(k == 41 ? 240 : 256);
        EXPECT_EQ(Bytes(w[k].payload.begin(), w[k].payload.begin() + 4), cat({le16(uint16_t(k)), le16(n)}));
        EXPECT_EQ(w[k].payload.size(), 4u + n);
        joined.insert(joined.end(), w[k].payload.begin() + 4, w[k].payload.end());
    }
    EXPECT_EQ(joined, table);

    sim.clear_requests();
    // Request number 5 (counted from 0) fails. The write stops there and returns -1 after sending
    // 6 blocks.
    sim.fail_nth(8110, 5);
    EXPECT_EQ(M38_coeffs_write(id, table.data(), 1), -1);
    EXPECT_EQ(sim.requests_of(8110).size(), 6u);

    sim.declare(8111, 256);
    sim.clear_requests();
    Bytes back(M38_COEFFS_SIZE + 8, 0xEE);
    // The last block is 240 bytes: a 256-byte answer to it does not fit.
    EXPECT_EQ(M38_coeffs_read(id, back.data(), 1), -1);
    EXPECT_EQ(sim.requests_of(8111).size(), 42u);
    EXPECT_EQ(back[M38_COEFFS_SIZE], 0xEE);
    sim.declare(8111, 240);
    sim.clear_requests();
    // When the first read fails, the read stops after the first request.
    sim.fail_nth(8111, 0);
    EXPECT_EQ(M38_coeffs_read(id, back.data(), 1), -1);
    EXPECT_EQ(sim.requests_of(8111).size(), 1u);
}

TEST_F(Special, M26AndM32Files)
{
    ASSERT_TRUE(open("8ABCDEFG", M26_probe, M26_test_probe));
    // The M26 probe sets the command try count to 6.
    EXPECT_EQ(MXX_get_cmd_num_try(id), 6);
    Bytes params = data_of_size(192), status = data_of_size(88), buf(3000, 0xEE);
    // The parameters travel as the simulator file etc/params, and they are read back from the same
    // file.
    EXPECT_EQ(M26_write_params(id, params.data(), 1), 0);
    EXPECT_EQ(sim.file("etc/params"), params);
    EXPECT_EQ(M26_read_params(id, buf.data(), 1), 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 192), params);
    sim.put_file("run/status", status);
    EXPECT_EQ(M26_read_status(id, buf.data(), 1), 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 88), status);
    // The status is only 88 bytes, so buf[88] still holds byte 88 of the parameters read earlier.
    // Adding 0x00 promotes the byte to int for the comparison.
    EXPECT_EQ(buf[88], 0x00 + params[88]); // the rest is the earlier read
    Bytes mca = data_of_size(18);
    EXPECT_EQ(M26_write_mca_params(id, mca.data(), 1), 0);
    Bytes mca_back(18);
    EXPECT_EQ(M26_read_mca_params(id, mca_back.data(), 1), 0);
    EXPECT_EQ(mca_back, mca);
    EXPECT_EQ(M26_set_stab(id, -5, 1), 0);
    int stab = 0;
    EXPECT_EQ(M26_get_stab(id, &stab, 1), 0);
    EXPECT_EQ(stab, -5);
    EXPECT_EQ(M26_stab_log_clear(id, 1), 0);
    // Clearing the stabilisation log writes le32(1) to the file log/stab/clear.
    EXPECT_EQ(sim.file("log/stab/clear"), le32(1));

    int a = -1, b = -1, c = -1, d = -1;
    // When the file is missing, the call returns nonzero and zeroes all four outputs. The OR being
    // 0 confirms that each one was reset from -1.
    EXPECT_NE(M26_stab_log_info(id, &a, &b, &c, &d, 1), 0); // no such file
    EXPECT_EQ(a | b | c | d, 0);
    sim.put_file("log/stab/info", cat({le32(10), le32(11), le32(12), le32(13)}));
    EXPECT_EQ(M26_stab_log_info(id, &a, &b, &c, &d, 1), 0);
    // The file holds 10, 11, 12 and 13. The third word goes to a, the first two go to b and c, and
    // the fourth goes to d.
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, 10);
    EXPECT_EQ(c, 11);
    EXPECT_EQ(d, 13);

    sim.put_file("spec/1", data_of_size(4 * 5 + 32));
    sim.clear_requests();
    // The read covers 52 bytes, matching the 4 × 5 + 32 written to the file. A negative count
    // returns -1.
    EXPECT_EQ(M26_read_spect(id, "spec/1", buf.data(), 4, 5, 1), 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 52), data_of_size(52));
    EXPECT_EQ(M26_read_spect(id, "spec/1", buf.data(), -1, 5, 1), -1);
    sim.put_file("log/stab/rec", data_of_size(2136));
    sim.clear_requests();
    EXPECT_EQ(M26_stab_log_read(id, 7, 8, buf.data(), 1), 0);
    auto ops = sim.requests_of(M23_CMD_OP);
    ASSERT_EQ(ops.size(), 1u);
    // The two indexes 7 and 8 are placed at payload bytes 28 to 35 of the single operation
    // request, and that request carries parameter 200.
    EXPECT_EQ(Bytes(ops[0].payload.begin() + 28, ops[0].payload.begin() + 36), cat({le32(7), le32(8)}));
    EXPECT_EQ(ops[0].parameter, 200);

    // M32 files.
    int size = -1, got = -1;
    // The return stays 0 even when the file is missing. Only the size, set to 0, shows that
    // nothing was found.
    EXPECT_EQ(M32_Get_SD_Raw_Sectors(id, &size), 0); // fails inside, still 0
    EXPECT_EQ(size, 0);
    sim.put_file("log/sd_raw", data_of_size(2048));
    EXPECT_EQ(M32_Get_SD_Raw_Sectors(id, &size), 0);
    EXPECT_EQ(size, 2048);
    sim.clear_requests();
    // With the 2048-byte file in place, the arguments 1 and 2 go into the request at bytes 28 to
    // 35, and got reports 1024.
    EXPECT_EQ(M32_Get_SD_Raw_Data(id, buf.data(), &got, 1, 2), 0);
    EXPECT_EQ(got, 1024);
    ops = sim.requests_of(M23_CMD_OP);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(Bytes(ops[0].payload.begin() + 28, ops[0].payload.begin() + 36), cat({le32(1), le32(2)}));
    Bytes head = data_of_size(396);
    // The head parameters (396 bytes) and the concentration table (116 bytes) each round-trip
    // through a write followed by a read with the same index.
    EXPECT_EQ(M32_Set_Head_Params(id, head.data(), 3), 0);
    EXPECT_EQ(M32_Get_Head_Params(id, buf.data(), 3), 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 396), head);
    Bytes lut = data_of_size(116);
    EXPECT_EQ(M32_Set_Conc_Lut(id, lut.data(), 0), 0);
    EXPECT_EQ(M32_Get_Conc_Lut(id, buf.data(), 0), 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 116), lut);
    Bytes win = data_of_size(50);
    sim.clear_requests();
    EXPECT_EQ(M32_Set_Ip_Windows(id, win.data(), 2, 50), 0);
    ops = sim.requests_of(M23_CMD_OP);
    // Setting the windows takes two operation requests. The second carries the index 2 and the
    // length 50.
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(Bytes(ops[1].payload.begin() + 28, ops[1].payload.begin() + 36), cat({le32(2), le32(50)}));
    EXPECT_EQ(M32_Get_Ip_Windows_Len(id, "log/ip_windows", &size), 0);
    EXPECT_EQ(size, 50);
    EXPECT_EQ(M32_Get_Ip_Windows(id, buf.data(), 2, 50), 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 50), win);
}

TEST(GainComputations, M15)
{
    int p = 700, r = -1;
    // Equal target and found peaks leave p at 700 and report r = 0.
    EXPECT_EQ(M15_Energy_Calib(0, 662, 0, 662, 0, 0, &p, &r), 0);
    EXPECT_EQ(p, 700);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(M15_Energy_Calib(0, 662, 0, 600, 0, 0, &p, &r), 0);
    // Worked value: 700 × (662 / 600)^0.1237 ≈ 708.57, which rounds half up to 709. r = 1 marks
    // the change.
    EXPECT_EQ(p, int(std::trunc(700 * std::pow(662.0 / 600.0, 0.1237) + 0.5)));
    EXPECT_EQ(r, 1);
    // A found peak of 0 returns -1.
    EXPECT_EQ(M15_Energy_Calib(0, 662, 0, 0, 0, 0, &p, &r), -1); // no found peak
}

TEST(GainComputations, M26)
{
    // t1 and t2 are target peaks, f1 and f2 are found peaks, g is the starting gain, and keep_hv
    // is the expected outcome. For the last row, 8600 / 8192 ≈ 1.0498, which stays inside the
    // bound.
    struct {
        float t1, t2, f1, f2, e;
        int16_t g;
        int keep_hv;
    } cases[] = {
        {662, 32, 662, 32, 1.0f, 8192, 1},  // l = 1
        {95, 0, 100, 0, 0.5f, 8192, 0},     // l = 0.95 exactly: the high voltage changes
        {105, 0, 100, 0, 0.5f, 8192, 0},    // l = 1.05
        {100, 0, 100, 0, 0.5f, 8600, 1},    // l = 1.0498
    };
    for (const auto &c : cases) {
        uint16_t h = 800;
        int16_t o = 10, g = c.g;
        int r = -1;
        ASSERT_EQ(M26_energy_calib(c.t1, c.t2, c.f1, c.f2, c.e, &h, &o, &g, &r), 0);
        // r is 0 when the high voltage is kept and only the gain changes. r is 1 when the high
        // voltage changes and the gain stays at 8192.
        EXPECT_EQ(r, c.keep_hv ? 0 : 1);
        if (c.keep_hv) {
            EXPECT_EQ(h, 800);
            EXPECT_NE(g, 8192 + 1);
        } else {
            EXPECT_EQ(g, 8192);
            EXPECT_NE(h, 800);
        }
    }
    uint16_t h = 800;
    int16_t o = 0, g = 8192;
    int r;
    // With both found peaks equal to 5, the calibration returns -1 and leaves the high voltage at
    // 800.
    EXPECT_EQ(M26_energy_calib(1, 2, 5, 5, 1, &h, &o, &g, &r), -1); // one peak twice
    EXPECT_EQ(h, 800);
}

TEST(GainComputations, M38)
{
    struct {
        float t, f, g0;
        int changed;
        float g1;
    } cases[] = {
        {100, 200, 1.0f, 0, 0.5f}, // r = 0.5 exactly: kept
        {200, 100, 1.0f, 0, 2.0f}, // r = 2 exactly: kept
        {100, 100, 1.2f, 0, 1.2f},
        {100, 300, 1.0f, 1, 1.0f}, // r = 1/3: the high voltage changes
    };
    // Within the bounds 0.5 ≤ t/f ≤ 2, the gain is multiplied by t/f and h stays 900. For example,
    // 100 / 200 turns gain 1.0 into 0.5. At t/f = 1/3, the gain is kept and h becomes 900 × √(1/3)
    // ≈ 519.6.
    for (const auto &c : cases) {
        float h = 900, g = c.g0;
        int r = -1;
        ASSERT_EQ(M38_energy_calib(c.t, c.f, 2.0f, &h, &g, &r), 0);
        EXPECT_EQ(r, c.changed);
        EXPECT_FLOAT_EQ(g, c.g1);
        if (c.changed)
            EXPECT_FLOAT_EQ(h, 900 * std::pow(1.0f / 3.0f, 0.5f));
        else
            EXPECT_EQ(h, 900);
    }
    float h = 1, g = 1;
    int r;
    // A zero target or a zero found peak returns -1.
    EXPECT_EQ(M38_energy_calib(0, 5, 2, &h, &g, &r), -1);
    EXPECT_EQ(M38_energy_calib(5, 0, 2, &h, &g, &r), -1);
}
