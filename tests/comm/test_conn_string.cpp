// Connection strings: the parser that comm_connect uses, the builders and
// the device-id reader, as tables of cases.
#include <gtest/gtest.h>

#include <string.h>
#include <string>

#include "comm/comm.h"
#include "log/log.h"
#include "comm/utils.h"

namespace {

// Builds n copies of c for the length-limit cases.
std::string rep(char c, size_t n)
{
    return std::string(n, c);
}

// One parser case: result is the expected return; transport and the fields are checked only when
// result is 0; logs_unknown says whether the unknown-device line must appear in the log.
struct ParseCase {
    std::string text;
    int result;
    int transport;
    std::string name_or_path;
    int a, b; // vid/pid, port/time-out, baud/data bits or channel/time-out
    bool logs_unknown;
};

// Captures what the parser logs to "COMM".
std::string g_log;
// Keeps only text logged under "COMM" and drops the rest.
int capture(const char *cat, int, const char *text)
{
    if (cat && strcmp(cat, "COMM") == 0)
        g_log += text;
    return 1;
}

class ParseTest : public ::testing::TestWithParam<ParseCase> {
protected:
    // Resetting the log, enabling COMM and redirecting it to capture means each case sees only its
    // own log lines.
    void SetUp() override
    {
        log_reset_for_tests();
        log_addlevel("COMM", 0, 1, 0, 0, "");
        log_redirect(capture);
        g_log.clear();
    }
    void TearDown() override
    {
        // Removes the redirect so later tests do not write into g_log.
        log_redirect(nullptr);
        log_reset_for_tests();
    }
};

} // namespace

TEST_P(ParseTest, Parses)
{
    const ParseCase &c = GetParam();
    comm_conn_params_t p;
    EXPECT_EQ(comm_parse_conn_string(c.text.c_str(), &p), c.result) << c.text;
    // The log is checked for both failing and parsed cases, so a parsed case that logs is caught
    // too.
    EXPECT_EQ(g_log.find("Comm unknown device: ") != std::string::npos, c.logs_unknown) << c.text << "\n" << g_log;
    if (c.logs_unknown) {
        // Each unknown-device line must come with a connect-failed line.
        EXPECT_NE(g_log.find("Comm connect failed\n"), std::string::npos);
    }
    if (c.result != 0)
        return;
    EXPECT_EQ(p.transport, c.transport);
    // For FTDI only the name is compared; its vid and pid are not checked.
    switch (p.transport) {
    case COMM_TR_USBUNIV:
        EXPECT_EQ(p.name, c.name_or_path);
        EXPECT_EQ(p.vid, c.a);
        EXPECT_EQ(p.pid, c.b);
        break;
    case COMM_TR_FTDI: EXPECT_EQ(p.name, c.name_or_path); break;
    case COMM_TR_FTDI_SERIAL:
        EXPECT_EQ(p.name, c.name_or_path);
        EXPECT_EQ(p.baud, c.a);
        EXPECT_EQ(p.data_bits, c.b);
        break;
    case COMM_TR_SERIAL:
        EXPECT_EQ(p.path, c.name_or_path);
        EXPECT_EQ(p.baud, c.a);
        EXPECT_EQ(p.data_bits, c.b);
        break;
    case COMM_TR_NET:
        EXPECT_EQ(p.name, c.name_or_path);
        EXPECT_EQ(p.port, c.a);
        EXPECT_EQ(p.timeout_ms, c.b);
        break;
    case COMM_TR_BT:
        EXPECT_EQ(p.name, c.name_or_path);
        EXPECT_EQ(p.channel, c.a);
        EXPECT_EQ(p.timeout_ms, c.b);
        break;
    }
}

// Empty fields between slashes are skipped; a host holds at most 46 characters and a path at most
// 63; COMn maps to /dev/ttyS(n-1) from the low 16 bits of n, so COM65537 gives 65537 & 0xFFFF = 1,
// which is /dev/ttyS0; "NETWORK" is read as NETW; a missing number fails without a log line for
// NETW and USBS but with one for USRT.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTest,
    ::testing::Values(
        // TCP
        ParseCase{"NETW/127.0.0.1/4000/1000", 0, COMM_TR_NET, "127.0.0.1", 4000, 1000, false},
        ParseCase{"NETW//127.0.0.1///4000/1000", 0, COMM_TR_NET, "127.0.0.1", 4000, 1000, false},
        ParseCase{"NETW/127.0.0.1/4000", -1, 0, "", 0, 0, false}, // no time-out: no log line
        ParseCase{"NETW/127.0.0.1/port/1000", -1, 0, "", 0, 0, false},
        ParseCase{"NETW/" + rep('1', 47) + "/1/1", -1, 0, "", 0, 0, false}, // host too long
        ParseCase{"NETW/" + rep('1', 46) + "/1/1", 0, COMM_TR_NET, rep('1', 46), 1, 1, false},
        ParseCase{"NETWORK/10.0.0.1/80/5", 0, COMM_TR_NET, "10.0.0.1", 80, 5, false},
        // COM ports and paths
        ParseCase{"USRT/COM1/19200/8/1/0/0", 0, COMM_TR_SERIAL, "/dev/ttyS0", 19200, 8, false},
        ParseCase{"USRT/COM12/9600/7/2/2/1", 0, COMM_TR_SERIAL, "/dev/ttyS11", 9600, 7, false},
        ParseCase{"USRT/(/dev/ttyS11)/9600/7/2/2/1", 0, COMM_TR_SERIAL, "/dev/ttyS11", 9600, 7, false},
        ParseCase{"USRT/(/dev/ttyUSB0)/115200/8/1/0/0", 0, COMM_TR_SERIAL, "/dev/ttyUSB0", 115200, 8, false},
        ParseCase{"USRT/(/dev/pts/7)/115200/8/1/0/0", 0, COMM_TR_SERIAL, "/dev/pts/7", 115200, 8, false},
        ParseCase{"USRT/COM65537/1/8/1/0/0", 0, COMM_TR_SERIAL, "/dev/ttyS0", 1, 8, false}, // 16 bits
        ParseCase{"USRT/COM0/9600/8/1/0/0", -1, 0, "", 0, 0, true},
        ParseCase{"USRT/COMx/9600/8/1/0/0", -1, 0, "", 0, 0, true},
        ParseCase{"USRT/(/dev/ttyS0/9600/8/1/0/0", -1, 0, "", 0, 0, true}, // never closed
        ParseCase{"USRT/()/9600/8/1/0/0", -1, 0, "", 0, 0, true},
        ParseCase{"USRT/(" + rep('a', 64) + ")/1/8/1/0/0", -1, 0, "", 0, 0, true},
        ParseCase{"USRT/(" + rep('a', 63) + ")/1/8/1/0/0", 0, COMM_TR_SERIAL, rep('a', 63), 1, 8, false},
        ParseCase{"USRT/ttyS0/9600/8/1/0/0", -1, 0, "", 0, 0, true},
        ParseCase{"USRT/COM1/9600/8/1/0", -1, 0, "", 0, 0, true}, // flow missing
        // USB
        ParseCase{"USBU/dev0/1781/0c45", 0, COMM_TR_USBUNIV, "dev0", 0x1781, 0x0c45, false},
        ParseCase{"USBU/dev0/0/0c45", -1, 0, "", 0, 0, true},
        ParseCase{"USBU/" + rep('d', 65) + "/1781/0c45", -1, 0, "", 0, 0, true},
        ParseCase{"USBF/FT12AB/1781/0c44", 0, COMM_TR_FTDI, "FT12AB", 0, 0, false},
        ParseCase{"USBF/FT12AB", 0, COMM_TR_FTDI, "FT12AB", 0, 0, false}, ParseCase{"USBF", -1, 0, "", 0, 0, true},
        ParseCase{"USBS/FT1/115200/8/1/0/0", 0, COMM_TR_FTDI_SERIAL, "FT1", 115200, 8, false},
        ParseCase{"USBS/FT1/115200/8/1/0", -1, 0, "", 0, 0, false}, // missing number: no log line
        // Bluetooth
        ParseCase{"BLTH/00:11:22:33:44:55/1/1234/60000/16769104/Dev", 0, COMM_TR_BT, "00:11:22:33:44:55", 1, 60000,
                  false},
        ParseCase{"BLTH/" + rep('0', 21) + "/1/1234/60000", -1, 0, "", 0, 0, true},
        // Others
        ParseCase{"XXXX/whatever", -1, 0, "", 0, 0, true}, ParseCase{"", -1, 0, "", 0, 0, false},
        ParseCase{"////", -1, 0, "", 0, 0, false}));

TEST(ConnString, LongStringsAreCutAt127Characters)
{
    // The time-out field is cut off by the 127-character limit.
    std::string s = "NETW/127.0.0.1/4000/" + rep('1', 200);
    comm_conn_params_t p;
    EXPECT_EQ(comm_parse_conn_string(s.c_str(), &p), -1) << "the cut number overflows";
    // 19 + 104 + 6 = 129 characters; the cut at 127 keeps only "/123" of the last field, and the
    // extra slashes are skipped as empty fields.
    s = "NETW/127.0.0.1/4000" + rep('/', 104) + "/12345";
    ASSERT_GT(s.size(), 127u);
    EXPECT_EQ(comm_parse_conn_string(s.c_str(), &p), 0);
    EXPECT_EQ(p.timeout_ms, 123) << "the text past 127 characters is not read";
}

TEST(ConnString, Builders)
{
    char buf[COMM_CONN_STRING_SIZE];
    EXPECT_EQ(comm_make_conn_string_usb(buf, "USBU", "dev", 0x1781, 0x0c45), 0);
    EXPECT_STREQ(buf, "USBU/dev/1781/0c45");
    // The pid is written as four hex digits, so 0xc44 becomes "0c44".
    EXPECT_EQ(comm_make_conn_string_usb(buf, "USBF", "FT1", 0x1781, 0xc44), 0);
    EXPECT_STREQ(buf, "USBF/FT1/1781/0c44");
    // The USB builder refuses the USBS prefix.
    EXPECT_EQ(comm_make_conn_string_usb(buf, "USBS", "FT1", 1, 2), -1);
    EXPECT_EQ(comm_make_conn_string_usb(nullptr, "USBU", "FT1", 1, 2), -1);
    EXPECT_EQ(comm_make_conn_string_usb(buf, "USBU", rep('d', 120).c_str(), 1, 2), -1) << "would not fit";

    EXPECT_EQ(comm_make_conn_string_ftdi_serial(buf, "FT1", 115200, 8, 1, 0, 0), 0);
    EXPECT_STREQ(buf, "USBS/FT1/115200/8/1/0/0");
    EXPECT_EQ(comm_make_conn_string_ftdi_serial(buf, nullptr, 1, 8, 1, 0, 0), -1);
    EXPECT_EQ(comm_make_conn_string_ftdi_serial(buf, rep('s', 110).c_str(), 115200, 8, 1, 0, 0), -1);

    EXPECT_EQ(comm_make_conn_string_serial(buf, 3, 19200, 8, 1, 0, 0), 0);
    EXPECT_STREQ(buf, "USRT/COM3/19200/8/1/0/0");
    // Only the low 16 bits of the COM number are kept: 65539 & 0xFFFF = 3.
    EXPECT_EQ(comm_make_conn_string_serial(buf, 65539, 19200, 8, 1, 0, 0), 0);
    EXPECT_STREQ(buf, "USRT/COM3/19200/8/1/0/0") << "16 bits";
    EXPECT_EQ(comm_make_conn_string_serial(nullptr, 3, 1, 8, 1, 0, 0), -1);

    EXPECT_EQ(comm_make_conn_string_serial_path(buf, "/dev/ttyUSB0", 115200, 8, 1, 0, 0), 0);
    EXPECT_STREQ(buf, "USRT/(/dev/ttyUSB0)/115200/8/1/0/0");
    EXPECT_EQ(comm_make_conn_string_serial_path(buf, rep('p', 64).c_str(), 1, 8, 1, 0, 0), 0);
    EXPECT_EQ(comm_make_conn_string_serial_path(buf, rep('p', 65).c_str(), 1, 8, 1, 0, 0), -1);
    EXPECT_EQ(comm_make_conn_string_serial_path(buf, nullptr, 1, 8, 1, 0, 0), -1);

    EXPECT_EQ(comm_make_conn_string_net(buf, "127.0.0.1", 4000, 1000), 0);
    EXPECT_STREQ(buf, "NETW/127.0.0.1/4000/1000");
    // The port keeps its low 16 bits: 65536 + 80 gives 80.
    EXPECT_EQ(comm_make_conn_string_net(buf, "127.0.0.1", 65536 + 80, 1000), 0);
    EXPECT_STREQ(buf, "NETW/127.0.0.1/80/1000");
    EXPECT_EQ(comm_make_conn_string_net(buf, rep('1', 47).c_str(), 1, 1), -1);
    EXPECT_EQ(comm_make_conn_string_net(buf, nullptr, 1, 1), -1);

    // An empty name is written as "Unknown", the PIN "123456" is cut to 4 characters, and the
    // class 0xFFE050 is written in decimal as 16769104.
    EXPECT_EQ(comm_make_conn_string_bt(buf, "00:11:22:33:44:55", "", 0xFFE050, 1, "123456", 60000), 0);
    EXPECT_STREQ(buf, "BLTH/00:11:22:33:44:55/1/1234/60000/16769104/Unknown");
    // The fields are address, channel, PIN, time-out, class and name, in that order.
    EXPECT_EQ(comm_make_conn_string_bt(buf, "AA", "Probe", 5, 2, "0000", 10), 0);
    EXPECT_STREQ(buf, "BLTH/AA/2/0000/10/5/Probe");
    // A null name is refused, while an empty one becomes "Unknown".
    EXPECT_EQ(comm_make_conn_string_bt(buf, "AA", nullptr, 5, 2, "0000", 10), -1);
    EXPECT_EQ(comm_make_conn_string_bt(buf, "AA", rep('n', 120).c_str(), 5, 2, "0000", 10), -1);
}

TEST(ConnString, BuiltStringsParseBack)
{
    char buf[COMM_CONN_STRING_SIZE];
    comm_conn_params_t p;
    // The arguments after the path are baud, data bits, stop bits, parity and flow, as the fields
    // read back below show.
    comm_make_conn_string_serial_path(buf, "/dev/pts/3", 19200, 7, 2, 1, 1);
    ASSERT_EQ(comm_parse_conn_string(buf, &p), 0);
    EXPECT_STREQ(p.path, "/dev/pts/3");
    EXPECT_EQ(p.stop_bits, 2);
    EXPECT_EQ(p.parity, 1);
    EXPECT_EQ(p.flow, 1);
    comm_make_conn_string_net(buf, "127.0.0.5", 1234, 700);
    ASSERT_EQ(comm_parse_conn_string(buf, &p), 0);
    EXPECT_STREQ(p.name, "127.0.0.5");
    EXPECT_EQ(p.port, 1234);
    EXPECT_EQ(p.timeout_ms, 700);
}

TEST(ConnString, SetBluetoothKeepsAddressClassAndName)
{
    char buf[COMM_CONN_STRING_SIZE];
    comm_make_conn_string_bt(buf, "00:11:22:33:44:55", "Probe", 0xFFE050, 1, "1234", 60000);
    // Only the channel, the PIN (cut to four, "98765" becomes "9876") and the time-out change; the
    // address, class and name stay.
    EXPECT_EQ(comm_set_conn_string_bt(buf, 3, "98765", 5000), 0);
    EXPECT_STREQ(buf, "BLTH/00:11:22:33:44:55/3/9876/5000/16769104/Probe");
    char bad[COMM_CONN_STRING_SIZE] = "BLTH/00:11/1/1234/60000";
    // A string without the class and name fields is refused.
    EXPECT_EQ(comm_set_conn_string_bt(bad, 3, "1", 1), -1);
    EXPECT_EQ(comm_set_conn_string_bt(nullptr, 3, "1", 1), -1);
    EXPECT_EQ(comm_set_conn_string_bt(buf, 3, nullptr, 1), -1);
}

TEST(ConnString, DeviceIds)
{
    struct {
        std::string cs;
        std::string id;
    } cases[] = {
        {"BLTH/00:11:22:33:44:55/1/1234/60000/16769104/Probe", "Probe"},
        {"BLTH/00:11:22:33:44:55/1/1234/60000/16769104/Unknown", "00:11:22:33:44:55"},
        {"USRT/(/dev/ttyUSB0)/115200/8/1/0/0", "/dev/ttyUSB0"},
        {"USRT/COM4/115200/8/1/0/0", "COM4"},
        {"USBF/FT12AB/1781/0c44", "FT12AB"},
        {"NETW/127.0.0.1/4000/1000", "127.0.0.1"},
        {"NOSEPARATOR", ""},
        {"USRT/(/dev/ttyUSB0/115200", ""},
        {"USBF/" + rep('x', 130), ""},
    };
    // The device id is the Bluetooth name, or the address when the name is "Unknown", the path
    // without its brackets, the COM name, or the host; strings with no separator, an unclosed
    // bracket or too much length give "".
    for (const auto &c : cases) {
        char out[COMM_CONN_STRING_SIZE];
        // Filling out with 'z' first means a case that writes nothing, or leaves the string
        // unterminated, shows up as a mismatch.
        memset(out, 'z', sizeof out);
        comm_get_devid_string(c.cs.c_str(), out);
        EXPECT_EQ(std::string(out), c.id) << c.cs;
    }
}
