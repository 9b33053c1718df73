/*
 * Checks the connection-string builders and the Bluetooth PIN they embed, then feeds
 * broadcast-answer frames to the broadcast handler and reads back the list it keeps. The PIN and
 * the broadcast list are process-wide state, so the PIN test puts the first PIN back at its end
 * and the list test resets the list before each phase.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/mxx_comm.h"

TEST(ConnStringPresets, TableOfInstrumentStrings)
{
    char b[128];
    ASSERT_EQ(MXX_make_usb_conn_string(b, "USBF", "SN8000123"), 0);
    EXPECT_STREQ(b, "USBF/SN8000123/1781/0c44");
    ASSERT_EQ(MXX_make_usb_conn_string(b, "USBU", "PF60-77"), 0);
    EXPECT_STREQ(b, "USBU/PF60-77/1781/0c45");
    EXPECT_EQ(MXX_make_usb_conn_string(b, "USRT", "x"), -1);
    EXPECT_EQ(MXX_make_usb_conn_string(b, nullptr, "x"), -1);
    ASSERT_EQ(MXX_make_serial_conn_string(b, 3), 0);
    EXPECT_STREQ(b, "USRT/COM3/115200/8/1/0/0");
    ASSERT_EQ(MXX_make_serial_path_conn_string(b, "/dev/ttyUSB0"), 0);
    EXPECT_STREQ(b, "USRT/(/dev/ttyUSB0)/115200/8/1/0/0");
    // The port is passed above 16 bits, yet the string shows 4455, so only the port modulo 65536
    // reaches it.
    ASSERT_EQ(MXX_make_net_conn_string(b, "127.0.0.1", 65536 + 4455), 0);
    EXPECT_STREQ(b, "NETW/127.0.0.1/4455/1000");
    ASSERT_EQ(MXX_make_bt_conn_string(b, "00:11:22:33:44:55", "PF60"), 0);
    EXPECT_STREQ(b, "BLTH/00:11:22:33:44:55/1/1234/60000/16769104/PF60");
    // A PIN containing a non-digit is refused, and the PIN in use stays as it was.
    EXPECT_EQ(MXX_set_bt_pin("12a4"), -1);
    ASSERT_EQ(MXX_set_bt_pin("9876"), 0);
    ASSERT_EQ(MXX_make_bt_conn_string(b, "00:11:22:33:44:55", "PF60"), 0);
    EXPECT_STREQ(b, "BLTH/00:11:22:33:44:55/1/9876/60000/16769104/PF60");
    // Puts back the PIN the first Bluetooth string showed, because the setting outlives this test.
    MXX_set_bt_pin("1234");
}

namespace {

// Builds one broadcast answer. The 66-byte payload holds the key in bytes 0..9 and the name in
// bytes 10..25, zero-padded by strncpy. It is framed in a buffer 13 bytes larger than the payload.
std::vector<unsigned char> answer(const char *key, const char *name)
{
    unsigned char pl[66] = {0};
    std::strncpy(reinterpret_cast<char *>(pl), key, 10);
    std::strncpy(reinterpret_cast<char *>(pl) + 10, name, 16);
    std::vector<unsigned char> f(66 + 13);
    MXX_build_frame(f.data(), (int)f.size(), MXX_CMD_BROADCAST_ANSWER, 0, 0, pl, 66);
    return f;
}

} // namespace

TEST(BroadcastList, AnswersAreKeptOncePerKeyAndAtMostTwenty)
{
    MXX_net_broadcast_reset_list();
    auto a = answer("C6000123", "PF-60");
    auto b = answer("C6000124", "PF-60");
    MXX_broadcast_event_proc(a.data(), (int)a.size(), nullptr);
    // The second identical answer must not add an entry, because entries are matched by key.
    MXX_broadcast_event_proc(a.data(), (int)a.size(), nullptr);
    MXX_broadcast_event_proc(b.data(), (int)b.size(), nullptr);
    MXX_broadcast_list_t list;
    ASSERT_EQ(MXX_broadcast_list(&list), 0);
    ASSERT_EQ(list.count, 2);
    EXPECT_STREQ(list.entries[0].key, "C6000123");
    EXPECT_STREQ(list.entries[1].name, "PF-60");
    // Thirty new keys on top of the two already listed go past the cap, and the count stops at 20.
    for (int i = 0; i < 30; i++) {
        auto f = answer(("K" + std::to_string(i)).c_str(), "x");
        MXX_broadcast_event_proc(f.data(), (int)f.size(), nullptr);
    }
    ASSERT_EQ(MXX_broadcast_list(&list), 0);
    EXPECT_EQ(list.count, 20);
    // Other frames in a datagram do nothing; a short answer is ignored.
    MXX_net_broadcast_reset_list();
    unsigned char f[20];
    // A 3-byte payload is shorter than the 66 bytes of a real answer, so the handler ignores it.
    int n = MXX_build_frame(f, sizeof f, MXX_CMD_BROADCAST_ANSWER, 0, 0, "abc", 3);
    MXX_broadcast_event_proc(f, n, nullptr);
    n = MXX_build_frame(f, sizeof f, 2001, 0, 0, "abc", 3);
    MXX_broadcast_event_proc(f, n, nullptr);
    ASSERT_EQ(MXX_broadcast_list(&list), 0);
    EXPECT_EQ(list.count, 0);
}
