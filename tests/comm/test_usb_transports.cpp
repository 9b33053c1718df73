// FTDI and generic USB transports at their boundaries, without hardware:
// listing filters, the EEPROM checksum, line values, ids that do not fit,
// the absent-device road through the connection table, and the hot-plug
// registration's thread.
#include <gtest/gtest.h>

#include <dirent.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm.h"
#include "log/log.h"
#include "comm/usb_ftdi.h"
#include "comm/usb_univ.h"
#include "comm/usb_utils.h"
#include "comm_fixture.h"

namespace {

using commtest::CommTest;
using commtest::Recorder;

std::string rep(char c, size_t n)
{
    return std::string(n, c);
}

// Whether the sysfs USB device directory opens. Without it, the listings below are expected to be
// empty.
bool have_usb_bus()
{
    DIR *d = opendir("/sys/bus/usb/devices");
    if (!d)
        return false;
    closedir(d);
    return true;
}

// Captures what reaches the error log and the "FTDI" category.
std::mutex g_mu;
std::string g_errors, g_ftdi;
// Log redirect target. It appends text of the ERROR and FTDI categories under g_mu, which errors()
// and ftdi() also take.
int capture(const char *cat, int, const char *text)
{
    std::lock_guard<std::mutex> lk(g_mu);
    if (cat && strcmp(cat, "ERROR") == 0)
        g_errors += text;
    if (cat && strcmp(cat, "FTDI") == 0)
        g_ftdi += text;
    return 1;
}

class LogCapture {
public:
    // Resets logging, enables the error and FTDI outputs and routes them to capture, then empties
    // both buffers. Each test therefore sees only its own messages.
    LogCapture()
    {
        log_reset_for_tests();
        log_seterror(0, 1, 0, 0, "");
        log_addlevel("FTDI", 0, 1, 0, 0, "");
        log_redirect(capture);
        std::lock_guard<std::mutex> lk(g_mu);
        g_errors.clear();
        g_ftdi.clear();
    }
    // Removes the redirect before resetting, so later tests do not write into these buffers.
    ~LogCapture()
    {
        log_redirect(nullptr);
        log_reset_for_tests();
    }
    std::string errors()
    {
        std::lock_guard<std::mutex> lk(g_mu);
        return g_errors;
    }
    std::string ftdi()
    {
        std::lock_guard<std::mutex> lk(g_mu);
        return g_ftdi;
    }
};

} // namespace

// ---- listing patterns -------------------------------------------------------

TEST(UsbPattern, MatchesOverTheShorterText)
{
    struct Case {
        const char *text;
        const char *pattern;
        int match;
    } cases[] = {
        {"SN-80 Probe", "", 1},  {"SN-80 Probe", nullptr, 1},
        {"abA", "??A", 1},       {"abB", "??A", 0},
        {"xyAzzz", "??A", 1},    {"ab", "??A", 1}, // shorter text
        {"FT12AB", "FT", 1},     {"FX12AB", "FT", 0},
        {"", "FT", 1},           {"FT12AB", "FT12AB-longer", 1},
        {"FT12AC", "FT12AB", 0}, {"FT", "??", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(usb_pattern_match(c.text, c.pattern), c.match) << c.text << " / " << (c.pattern ? c.pattern : "null");
}

// Five devices, one of them with an empty description, all reporting the same chip ids.
TEST(FtdiList, FilterByPatternsAndCapacity)
{
    plat_ftdi_info_t found[5];
    memset(found, 0, sizeof found);
    const char *descs[5] = {"xxA probe", "xxB probe", "", "yyA other", "zzA third"};
    const char *serials[5] = {"FT01", "FT02", "FT03", "QX04", "FT05"};
    for (int i = 0; i < 5; i++) {
        strcpy(found[i].description, descs[i]);
        strcpy(found[i].serial, serials[i]);
        found[i].vid = 0x0403;
        found[i].pid = 0x6001;
    }
    char desc[5][USBFTDI_DESC_SIZE];
    char cs[5][COMM_CONN_STRING_SIZE];

    // An empty pattern lists every device with a description.
    EXPECT_EQ(usbftdi_filter_list(found, 5, desc, cs, 5, "", "", 0x1781, 0x0c44), 4);
    // The device with the empty description (FT03) is left out, so 4 are listed in input order.
    EXPECT_STREQ(desc[0], "xxA probe");
    EXPECT_STREQ(cs[0], "USBF/FT01/1781/0c44") << "the caller's ids, not the device's";
    EXPECT_STREQ(cs[3], "USBF/FT05/1781/0c44");

    // Third character "A"; then the serial pattern.
    EXPECT_EQ(usbftdi_filter_list(found, 5, desc, cs, 5, "??A", nullptr, 1, 2), 3);
    EXPECT_STREQ(cs[1], "USBF/QX04/0001/0002");
    // The serial pattern "FT" then drops QX04, leaving FT01 and FT05.
    EXPECT_EQ(usbftdi_filter_list(found, 5, nullptr, cs, 5, "??A", "FT", 1, 2), 2);
    EXPECT_STREQ(cs[1], "USBF/FT05/0001/0002");

    // Capacity bounds the output; either output may be absent.
    EXPECT_EQ(usbftdi_filter_list(found, 5, desc, nullptr, 2, "", "", 1, 2), 2);
    // Capacity 0 lists nothing, even though devices match.
    EXPECT_EQ(usbftdi_filter_list(found, 5, nullptr, nullptr, 0, "", "", 1, 2), 0);
}

// The vid and pid bounds are inclusive. 0x0c45 and 0x0c4d pass, while 0x0c4e and the other
// vendor's device fail.
TEST(UsbUnivList, FilterByIdRangesPatternsAndCapacity)
{
    plat_usb_info_t found[4];
    memset(found, 0, sizeof found);
    int ids[4][2] = {{0x1781, 0x0c45}, {0x1781, 0x0c4d}, {0x1781, 0x0c4e}, {0x046d, 0xc077}};
    const char *serials[4] = {"PF60-1", "PF60-2", "PF60-3", "MOUSE"};
    for (int i = 0; i < 4; i++) {
        found[i].vid = ids[i][0];
        found[i].pid = ids[i][1];
        strcpy(found[i].serial, serials[i]);
    }
    char out[4][COMM_CONN_STRING_SIZE];
    EXPECT_EQ(usbuniv_filter_list(found, 4, out, 4, "", "", 0x1781, 0x1781, 0x0c45, 0x0c4d), 2);
    EXPECT_STREQ(out[0], "USBU/PF60-1/1781/0c45");
    EXPECT_STREQ(out[1], "USBU/PF60-2/1781/0c4d");
    // Connection strings carry the device's own ids, written as four lowercase hex digits.
    EXPECT_EQ(usbuniv_filter_list(found, 4, out, 4, nullptr, nullptr, 0, 0, 0, 0), 4) << "0..0 accepts every id";
    EXPECT_STREQ(out[3], "USBU/MOUSE/046d/c077");
    EXPECT_EQ(usbuniv_filter_list(found, 4, out, 2, "", "", 0, 0, 0, 0), 2) << "capacity";
    // "PF60-?" matches the three PF60 serials, while MOUSE fails at its first character.
    EXPECT_EQ(usbuniv_filter_list(found, 4, out, 4, "", "PF60-?", 0, 0, 0, 0), 3);
    // The enumeration has no descriptions: any description pattern meets an empty text.
    EXPECT_EQ(usbuniv_filter_list(found, 4, out, 4, "whatever", "", 0, 0, 0, 0), 4);
}

// ---- EEPROM -----------------------------------------------------------------

namespace {

// The checksum as the chip maker documents it, written out independently.
unsigned short reference_checksum(const std::vector<unsigned char> &img)
{
    // Starts from 0xAAAA and takes 63 little-endian words from bytes 0..125. Each word is XORed
    // in, then the value is rotated left by one bit within 16 bits. With all-zero words the value
    // alternates between 0xAAAA and 0x5555, so after 63 rotations it is 0x5555.
    unsigned int v = 0xAAAA;
    for (int i = 0; i < 63; i++) {
        unsigned int w = img[2 * i] | (img[2 * i + 1] << 8);
        v = (v ^ w) & 0xFFFF;
        v = ((v << 1) | (v >> 15)) & 0xFFFF;
    }
    return (unsigned short)v;
}

// Fills 128 bytes with a seed-dependent pattern, then stores the reference checksum little-endian
// in bytes 126 and 127. This makes every image valid.
std::vector<unsigned char> image(unsigned seed)
{
    std::vector<unsigned char> img(128);
    for (size_t i = 0; i < img.size(); i++)
        img[i] = (unsigned char)((i * 37 + seed * 11 + (i >> 3)) & 0xFF);
    unsigned short c = reference_checksum(img);
    img[126] = (unsigned char)(c & 0xFF);
    img[127] = (unsigned char)(c >> 8);
    return img;
}

} // namespace

TEST(FtdiEeprom, ChecksumOfKnownImages)
{
    unsigned short zeros[63] = {0};
    // 0xAAAA rotated 63 times.
    EXPECT_EQ(ftdi_eeprom_checksum(zeros, 63), 0x5555);
    // The library's checksum must equal the reference over eight different images.
    for (unsigned seed = 0; seed < 8; seed++) {
        std::vector<unsigned char> img = image(seed);
        unsigned short words[63];
        for (int i = 0; i < 63; i++)
            words[i] = (unsigned short)(img[2 * i] | (img[2 * i + 1] << 8));
        EXPECT_EQ(ftdi_eeprom_checksum(words, 63), reference_checksum(img));
    }
}

TEST(FtdiEeprom, CheckAcceptsGoodAndRefusesEveryFlippedBit)
{
    LogCapture cap;
    std::vector<unsigned char> img = image(3);
    EXPECT_EQ(ftdi_eeprom_check(img.data(), 128), 0);
    // A valid image still logs its calculated checksum under FTDI, and logs nothing as an error.
    EXPECT_NE(cap.ftdi().find("Calc chsum = 0x"), std::string::npos);
    EXPECT_EQ(cap.errors(), "");
    // Bit 0x10 is flipped in bytes 0, 7, ..., 126, 19 positions in all. They include byte 126, a
    // checksum byte, and each flip must be refused.
    for (int byte = 0; byte < 128; byte += 7) {
        std::vector<unsigned char> bad = img;
        bad[byte] ^= 0x10;
        EXPECT_EQ(ftdi_eeprom_check(bad.data(), 128), -1) << byte;
    }
    EXPECT_NE(cap.errors().find("FTDI EEPROM checksum error!\n"), std::string::npos);
}

TEST(FtdiEeprom, PartialImagesAreNotTestedAndNotReadBeyond)
{
    // Exactly sized heap buffers: a checksum test on them would read past the
    // end (the sanitizers see it).
    for (int len : {0, 1, 32, 63, 64, 100, 127}) {
        // Length 0 still gets a one-byte buffer, so a real pointer is passed. Lengths under 128
        // return 0 without a check.
        std::vector<unsigned char> part(len ? (size_t)len : 1, 0x5A);
        EXPECT_EQ(ftdi_eeprom_check(part.data(), len), 0) << len;
    }
    std::vector<unsigned char> img = image(1);
    img[0] ^= 1;
    // The buffer holds 128 bytes while the length says 200. The flipped bit in byte 0 is caught,
    // so the first 128 bytes are checked.
    EXPECT_EQ(ftdi_eeprom_check(img.data(), 200), -1) << "longer buffers test the 128-byte image";
}

TEST(FtdiEeprom, OperationsWithoutAnOpenDevice)
{
    LogCapture cap;
    void *h = nullptr;
    // The handle exists, but no device has been opened on it. Reading and writing fail, as do a
    // null handle and a null buffer.
    ASSERT_EQ(usbftdi_init(&h), 0);
    unsigned char buf[128] = {0};
    EXPECT_EQ(usbftdi_read_eeprom(h, buf, 128), -1);
    EXPECT_EQ(usbftdi_write_eeprom(h, buf, 128), -1);
    EXPECT_EQ(usbftdi_read_eeprom(nullptr, buf, 128), -1);
    EXPECT_EQ(usbftdi_write_eeprom(h, nullptr, 128), -1);
    EXPECT_EQ(usbftdi_free(&h), 0);
    // usbftdi_free clears the caller's pointer.
    EXPECT_EQ(h, nullptr);

    EXPECT_EQ(comm_ftdi_read_eeprom(1, buf, 128), -1) << "library not initialised";
    ASSERT_EQ(comm_init(), 0);
    // Once initialised, id 0 and an id never handed out both fail.
    EXPECT_EQ(comm_ftdi_read_eeprom(0, buf, 128), -1);
    EXPECT_EQ(comm_ftdi_read_eeprom(12345, buf, 128), -1);
    EXPECT_EQ(comm_ftdi_write_eeprom(12345, buf, 128), -1);
    comm_shut();
}

// ---- line values and parameters ----------------------------------------------

TEST(FtdiLine, ValuesForTheChip)
{
    // The cases fix the mapping. Data bits 5 to 8 are kept, and any other value (4, 9) becomes 8.
    // Stop 1, 2 and 3 map to STOP_1, STOP_15 and STOP_2, and anything else maps to STOP_1. Parity
    // 0 to 2 is kept, and 3 or -1 becomes 0. Only flow 1 sets rts.
    struct Case {
        int data, stop, parity, flow;
        int bits, sb, par, rts;
    } cases[] = {
        {8, 1, 0, 0, 8, USBFTDI_STOP_1, 0, 0},  {9, 1, 0, 0, 8, USBFTDI_STOP_1, 0, 0},
        {7, 2, 1, 1, 7, USBFTDI_STOP_15, 1, 1}, {5, 3, 2, 0, 5, USBFTDI_STOP_2, 2, 0},
        {6, 0, 3, 2, 6, USBFTDI_STOP_1, 0, 0},  {4, 4, -1, -1, 8, USBFTDI_STOP_1, 0, 0},
    };
    for (const auto &c : cases) {
        int bits, sb, par, rts;
        usbftdi_line_values(c.data, c.stop, c.parity, c.flow, &bits, &sb, &par, &rts);
        EXPECT_EQ(bits, c.bits) << c.data;
        EXPECT_EQ(sb, c.sb) << c.stop;
        EXPECT_EQ(par, c.par) << c.parity;
        EXPECT_EQ(rts, c.rts) << c.flow;
    }
}

// The handles are cast to their port structs to read the stored fields. Each field holds 63
// characters plus the terminator.
TEST(UsbParams, IdsLongerThanTheFieldAreRefusedNotCut)
{
    void *f = nullptr, *u = nullptr;
    ASSERT_EQ(usbftdi_init(&f), 0);
    ASSERT_EQ(usbuniv_init(&u), 0);
    EXPECT_EQ(usbftdi_set_params(f, 7, rep('s', 63).c_str(), 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(std::string(((usbftdi_port_t *)f)->serial), rep('s', 63));
    // Sixty-four characters are refused with -1, and the earlier serial stays in place.
    EXPECT_EQ(usbftdi_set_params(f, 8, rep('t', 64).c_str(), 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(std::string(((usbftdi_port_t *)f)->serial), rep('s', 63)) << "nothing stored";
    // A null serial is refused.
    EXPECT_EQ(usbftdi_set_params(f, 8, nullptr, 0, 0, 0, 0, 0), -1);

    EXPECT_EQ(usbuniv_set_params(u, 7, 0x1781, 0x0c45, rep('n', 63).c_str()), 0);
    EXPECT_EQ(usbuniv_set_params(u, 7, 0x1781, 0x0c45, rep('n', 64).c_str()), -1);
    EXPECT_EQ(std::string(((usbuniv_port_t *)u)->name), rep('n', 63));
    EXPECT_EQ(usbftdi_free(&f), 0);
    EXPECT_EQ(usbuniv_free(&u), 0);
}

TEST(UsbParams, DeviceIdTableRefusesZeroAndOverflow)
{
    // A zero vid or pid is refused, and so is 0x10000, which does not fit in 16 bits.
    EXPECT_EQ(usbftdi_add_device_ids(0, 0x0c44), -1);
    EXPECT_EQ(usbftdi_add_device_ids(0x1781, 0), -1);
    EXPECT_EQ(usbftdi_add_device_ids(0x10000, 1), -1);
    EXPECT_EQ(usbftdi_add_device_ids(0x0403, 0x6001), 0) << "the chip maker's id is searched anyway";
    EXPECT_EQ(usbftdi_add_device_ids(0x1781, 0x0c44), 0);
    EXPECT_EQ(usbftdi_add_device_ids(0x1781, 0x0c44), 0) << "a known pair again";
}

// ---- the connection table with absent devices ----------------------------------

TEST_F(CommTest, AbsentUsbDevicesEndWithConnectionError)
{
    // Covers four connection-string forms with ids that are never present. Each connect still
    // returns an id, then the only event is CONN_ERROR, and the error log names the device.
    // Disconnecting afterwards still returns 0.
    LogCapture cap;
    struct Case {
        std::string cs;
        std::string error;
    } cases[] = {
        {"USBF/FTABSENT1/1781/0c44", "Could not open device 'FTABSENT1'!"},
        {"USBF/FTABSENT2", "Could not open device 'FTABSENT2'!"},
        {"USBS/FTABSENT3/115200/8/1/0/0", "Could not open device 'FTABSENT3'!"},
        {"USBU/PFABSENT/1781/0c45", "USBUNIV device opening error (PFABSENT)!\n"},
    };
    for (const auto &c : cases) {
        int id = connect(c.cs);
        ASSERT_GT(id, 0) << c.cs;
        ASSERT_TRUE(rec.wait_event(id, COMM_EVENT_CONN_ERROR)) << c.cs;
        EXPECT_EQ(rec.sequence(id), std::vector<int>{COMM_EVENT_CONN_ERROR}) << c.cs;
        EXPECT_NE(cap.errors().find(c.error), std::string::npos) << c.cs << "\n" << cap.errors();
        EXPECT_EQ(comm_disconnect(id), 0);
    }
}

TEST_F(CommTest, UsbIdsThatDoNotFitAreRefusedBeforeASlotIsTaken)
{
    int id = 0;
    // The parser takes 64 characters; the transports hold 63.
    EXPECT_EQ(comm_connect(&id, ("USBF/" + rep('f', 64)).c_str(), Recorder::proc, 64, 100, &rec), -1);
    EXPECT_EQ(comm_connect(&id, ("USBU/" + rep('u', 64) + "/1781/0c45").c_str(), Recorder::proc, 64, 100, &rec), -1);
    EXPECT_EQ(comm_connect_ftdi_serial(&id, rep('f', 64).c_str(), 9600, 8, 1, 0, 0, Recorder::proc, 64, 100, &rec), -1);
    // A null name for the generic transport is refused the same way.
    EXPECT_EQ(comm_connect_usbuniv(&id, 0x1781, 0x0c45, nullptr, Recorder::proc, 64, 100, &rec), -1);
    EXPECT_EQ(id, 0);
    // 63 characters are taken (and then not found).
    id = connect("USBF/" + rep('f', 63));
    ASSERT_GT(id, 0);
    EXPECT_TRUE(rec.wait_event(id, COMM_EVENT_CONN_ERROR));
}

// Whatever hardware is present, counts stay within the capacity of 4 and every FTDI string starts
// with "USBF/".
TEST_F(CommTest, ListingsWithoutDevices)
{
    char desc[4][USBFTDI_DESC_SIZE];
    char cs[4][COMM_CONN_STRING_SIZE];
    int count = -1;
    EXPECT_EQ(comm_list_devices_ftdi(desc, cs, 4, &count, "", "", 0x1781, 0x0c44), 0);
    EXPECT_GE(count, 0);
    EXPECT_LE(count, 4);
    for (int i = 0; i < count; i++)
        EXPECT_EQ(std::string(cs[i]).rfind("USBF/", 0), 0u);
    int ucount = -1;
    EXPECT_EQ(comm_list_devices_usb(nullptr, cs, 4, &ucount, "", "", 0x1781, 0x1781, 0x0c45, 0x0c4d), 0);
    EXPECT_GE(ucount, 0);
    EXPECT_LE(ucount, 4);
    // Without the sysfs USB directory, both listings must be empty.
    if (!have_usb_bus()) {
        EXPECT_EQ(count, 0);
        EXPECT_EQ(ucount, 0);
    }
    // A null count pointer makes the listing fail.
    EXPECT_EQ(comm_list_devices_ftdi(nullptr, nullptr, 4, nullptr, "", "", 0, 0), -1);
    // Both of these entries return -1 even after initialisation.
    EXPECT_EQ(comm_list_devices_usbuniv(), -1);
    EXPECT_EQ(usbuniv_list_devices_deprecated(), -1);
}

TEST_F(CommTest, EepromAccessOnlyOnFtdiConnections)
{
    // The scripted server holds the connection open, so the EEPROM calls meet a live connection
    // that is not FTDI.
    sim::TcpServer srv(sim::Script().hold().handler());
    int id = connect(srv.conn_string());
    ASSERT_TRUE(rec.wait_event(id, COMM_EVENT_CONNECTED));
    unsigned char buf[128] = {0};
    EXPECT_EQ(comm_ftdi_read_eeprom(id, buf, 128), -1) << "a TCP connection has no EEPROM";
    EXPECT_EQ(comm_ftdi_write_eeprom(id, buf, 128), -1);
    EXPECT_EQ(comm_disconnect(id), 0);
    // After disconnecting, the id no longer refers to anything.
    EXPECT_EQ(comm_ftdi_read_eeprom(id, buf, 128), -1) << "closed";
}

// Before comm_init, every USB entry returns -1.
TEST(CommLifecycle, UsbEntriesFailBeforeInit)
{
    char cs[2][COMM_CONN_STRING_SIZE];
    int count = 5;
    EXPECT_EQ(comm_list_devices_ftdi(nullptr, cs, 2, &count, "", "", 0, 0), -1);
    EXPECT_EQ(comm_list_devices_usb(nullptr, cs, 2, &count, "", "", 0, 0, 0, 0), -1);
    EXPECT_EQ(comm_usb_register(nullptr, nullptr), -1);
    EXPECT_EQ(comm_usb_deregister(), -1);
    int id = 0;
    EXPECT_EQ(comm_connect_ftdi(&id, "FT1", Recorder::proc, 64, 100, nullptr), -1);
    EXPECT_EQ(comm_connect_usbuniv(&id, 1, 2, "x", Recorder::proc, 64, 100, nullptr), -1);
}

// ---- hot-plug -----------------------------------------------------------------

namespace {

// Threads of the process now. The first thread a program creates may bring
// a sanitizer's own helper thread: one is created and joined first so that
// the count before and after compares ours only.
int thread_count()
{
    // Runs once. It creates and joins one thread, then waits for that thread's /proc entry to
    // vanish, for at most 2000 × 5 ms = 10 s.
    static bool warmed = [] {
        pid_t tid = 0;
        std::thread([&] { tid = (pid_t)syscall(SYS_gettid); }).join();
        // Not counted before the kernel has reaped it (see below).
        std::string task = "/proc/self/task/" + std::to_string(tid);
        for (int i = 0; i < 2000 && access(task.c_str(), F_OK) == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    }();
    (void)warmed;
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    if (!d)
        return -1;
    // Skips the "." and ".." entries, so only thread directories are counted.
    while (struct dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

// The thread count once it has come back to `expected`. A joined thread can
// stay listed for a moment after pthread_join returned (the kernel wakes the
// joiner before it has reaped the thread), so the count is read again until
// it matches; the bound only keeps a real leak from hanging the test.
int settled_thread_count(int expected)
{
    int n = thread_count();
    // Rereads up to 2000 times, 5 ms apart, so a leaked thread fails after about 10 s.
    for (int i = 0; i < 2000 && n != expected; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        n = thread_count();
    }
    return n;
}

struct Owner {
    // Atomic, because the notifier thread and the test thread both touch it.
    std::atomic<int> calls{0};
};

// Callback that counts its calls on the Owner passed at registration.
void count_call(void *owner)
{
    static_cast<Owner *>(owner)->calls++;
}

} // namespace

TEST(UsbHotplug, LastRegistrationReceivesTheNotifications)
{
    usb_event_reg_t *rec = usb_event_reg_create();
    Owner sn80, pf60;
    EXPECT_EQ(usb_registered(rec), 0);
    EXPECT_EQ(usb_notify(rec), 0) << "nobody registered";
    ASSERT_EQ(usb_register(rec, count_call, &sn80), 0);
    EXPECT_EQ(usb_registered(rec), 1);
    // Registering on a record that already has a callback replaces it. Later notifications then
    // reach only pf60.
    ASSERT_EQ(usb_register(rec, count_call, &pf60), 0) << "one thread, the callback replaced";
    // usb_notify returns 1 when it called a callback and 0 when none is registered.
    EXPECT_EQ(usb_notify(rec), 1);
    EXPECT_EQ(usb_notify(rec), 1);
    EXPECT_EQ(sn80.calls.load(), 0);
    EXPECT_EQ(pf60.calls.load(), 2);
    EXPECT_EQ(usb_deregister(rec), 0);
    EXPECT_EQ(usb_registered(rec), 0);
    EXPECT_EQ(usb_notify(rec), 0) << "no call after deregistering";
    EXPECT_EQ(pf60.calls.load(), 2);
    EXPECT_EQ(usb_deregister(rec), 0) << "twice is harmless";
    usb_event_reg_destroy(rec);
}

TEST(UsbHotplug, StartsAndStopsRepeatedlyWithoutLeavingThreads)
{
    const int before = thread_count();
    usb_event_reg_t *rec = usb_event_reg_create();
    Owner o;
    for (int i = 0; i < 20; i++) {
        ASSERT_EQ(usb_register(rec, count_call, &o), 0);
        EXPECT_EQ(usb_registered(rec), 1) << i;
        // Registering starts at least one thread, so the count rises above the baseline.
        EXPECT_GT(thread_count(), before) << i; // ours, and libusb's monitor where it has one
        ASSERT_EQ(usb_deregister(rec), 0);
        EXPECT_EQ(usb_registered(rec), 0) << i;
        // Each of the 20 rounds must return to the baseline count, so no thread survives
        // deregistering.
        ASSERT_EQ(settled_thread_count(before), before) << i;
    }
    // Destroying a registered record stops its thread too.
    ASSERT_EQ(usb_register(rec, count_call, &o), 0);
    usb_event_reg_destroy(rec);
    EXPECT_EQ(settled_thread_count(before), before);
}

// The callback switches 200 times while another thread keeps notifying. The sum of the calls must
// equal the sum of notify's returns, so each notification reached exactly one owner.
TEST(UsbHotplug, NotificationsRaceReregistration)
{
    usb_event_reg_t *rec = usb_event_reg_create();
    Owner a, b;
    ASSERT_EQ(usb_register(rec, count_call, &a), 0);
    std::atomic<bool> done{false};
    std::atomic<int> delivered{0};
    // Stands in for the notification thread delivering arrivals meanwhile.
    std::thread notifier([&] {
        while (!done.load())
            delivered += usb_notify(rec);
    });
    for (int i = 0; i < 200; i++)
        ASSERT_EQ(usb_register(rec, count_call, (i & 1) ? &a : &b), 0);
    done = true;
    notifier.join();
    EXPECT_EQ(a.calls.load() + b.calls.load(), delivered.load());
    usb_event_reg_destroy(rec);
}

TEST(UsbHotplug, TheLibraryStopsTheThreadAtShutdown)
{
    const int before = thread_count();
    Owner o;
    ASSERT_EQ(comm_init(), 0);
    ASSERT_EQ(comm_usb_register(count_call, &o), 0);
    // Registering again while already registered still succeeds.
    ASSERT_EQ(comm_usb_register(count_call, &o), 0);
    EXPECT_GT(thread_count(), before);
    EXPECT_EQ(comm_shut(), 0);
    EXPECT_EQ(settled_thread_count(before), before) << "the hot-plug thread ended with the library";
    // After shutdown, registering fails until comm_init runs again.
    EXPECT_EQ(comm_usb_register(count_call, &o), -1);
    // Registering, deregistering and registering again, then shutting down.
    ASSERT_EQ(comm_init(), 0);
    ASSERT_EQ(comm_usb_register(count_call, &o), 0);
    EXPECT_EQ(comm_usb_registered(), 1);
    EXPECT_EQ(comm_usb_deregister(), 0);
    EXPECT_EQ(comm_usb_registered(), 0);
    EXPECT_EQ(settled_thread_count(before), before);
    ASSERT_EQ(comm_usb_register(count_call, &o), 0);
    const int calls = o.calls.load();
    EXPECT_EQ(comm_usb_notify(), 1);
    EXPECT_EQ(o.calls.load(), calls + 1) << "the library's registration calls the callback";
    EXPECT_EQ(comm_shut(), 0);
    // After shutdown, notify calls nothing and returns 0.
    EXPECT_EQ(comm_usb_notify(), 0);
    EXPECT_EQ(settled_thread_count(before), before);
}
