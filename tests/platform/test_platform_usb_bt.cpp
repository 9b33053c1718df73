// Our USB, FTDI and Bluetooth layers where this machine has no device and no
// radio, and their pure parts: interface and endpoint choice, HCI inquiry
// events and extended inquiry data.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/plat_bt.h"
#include "platform/plat_ftdi.h"
#include "platform/plat_usb.h"

// The expected picks: the third of four interfaces, the only one of one, and the first of a pair
// that does not start at 0. A null list or a count of 0 gives -1.
TEST(PlatUsb, InterfaceOfComposites)
{
    int composite[] = {0, 1, 2, 3};
    int plain[] = {0};
    int odd[] = {4, 5};
    EXPECT_EQ(plat_usb_pick_interface(composite, 4), 2);
    EXPECT_EQ(plat_usb_pick_interface(plain, 1), 0);
    EXPECT_EQ(plat_usb_pick_interface(odd, 2), 4);
    EXPECT_EQ(plat_usb_pick_interface(nullptr, 0), -1);
    EXPECT_EQ(plat_usb_pick_interface(plain, 0), -1);
}

// An address with bit 0x80 set is an IN endpoint. The first bulk IN (0x81) is chosen over the
// earlier interrupt IN and the later bulk IN 0x82.
TEST(PlatUsb, FirstBulkEndpointsEachWay)
{
    // interrupt IN, bulk OUT, bulk IN, another bulk IN
    const unsigned char addr[] = {0x83, 0x01, 0x81, 0x82};
    // The low two bits of each attribute byte give the transfer type: 3 is interrupt, 2 is bulk.
    const unsigned char attr[] = {0x03, 0x02, 0x02, 0x02};
    unsigned char in = 0xFF, out = 0xFF;
    plat_usb_pick_endpoints(addr, attr, 4, &in, &out);
    EXPECT_EQ(in, 0x81);
    EXPECT_EQ(out, 0x01);
    // With a count of 1 only the interrupt endpoint is seen, so both outputs are reset to 0,
    // overwriting 0x81 and 0x01 from the call before.
    plat_usb_pick_endpoints(addr, attr, 1, &in, &out);
    EXPECT_EQ(in, 0);
    EXPECT_EQ(out, 0);
}

TEST(PlatUsb, AbsentDevices)
{
    // With no device attached the count can be anything from 0 to the capacity; only its bounds
    // are checked.
    std::vector<plat_usb_info_t> list(16);
    int n = plat_usb_list(list.data(), 16);
    EXPECT_GE(n, 0);
    EXPECT_LE(n, 16);
    // A null list is an error only when entries were asked for; a null list with a count of 0 is
    // an empty answer.
    EXPECT_EQ(plat_usb_list(nullptr, 4), -1);
    EXPECT_EQ(plat_usb_list(nullptr, 0), 0);
    // The handle starts as a non-null dummy so the next check proves a failed open writes nullptr
    // into it.
    plat_usb_dev_t *dev = reinterpret_cast<plat_usb_dev_t *>(1);
    EXPECT_EQ(plat_usb_open(0x1781, 0x0c45, "NO-SUCH-SERIAL-0001", &dev), -1);
    EXPECT_EQ(dev, nullptr);
    // An empty serial does not mean "any device"; it fails like an unknown one.
    EXPECT_EQ(plat_usb_open(0x1781, 0x0c45, "", &dev), -1);
    // Every operation takes a missing device.
    int got = 7;
    // The count is preset to 7 to show a failed wait still zeroes it.
    EXPECT_EQ(plat_usb_read_wait(nullptr, 0, &got), -1);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(plat_usb_read_submit(nullptr, nullptr, 0), -1);
    EXPECT_EQ(plat_usb_write(nullptr, "x", 1, 10, nullptr), -1);
    // Wake and close on a null device must simply return without crashing.
    plat_usb_wake(nullptr);
    plat_usb_close(nullptr);
}

// Skipped where hot-plug events cannot be opened. The callback counts arrivals through the context
// pointer it is given.
TEST(PlatUsb, HotplugOpensRunsAndCloses)
{
    plat_usb_hotplug_t *h = nullptr;
    int calls = 0;
    if (plat_usb_hotplug_open(
            &h, [](void *c) { ++*(int *)c; }, &calls) != 0)
        GTEST_SKIP() << "no hot-plug events on this system";
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(plat_usb_hotplug_run(h, 10), 0);
    // A wake between two runs must not make the second run report an error.
    plat_usb_hotplug_wake(h);
    EXPECT_EQ(plat_usb_hotplug_run(h, 10), 0);
    plat_usb_hotplug_close(h);
    EXPECT_EQ(calls, 0) << "existing devices are not reported as arrivals";
    EXPECT_EQ(plat_usb_hotplug_run(nullptr, 0), -1);
}

TEST(PlatFtdi, AbsentDevices)
{
    std::vector<plat_ftdi_info_t> list(8);
    plat_usb_id_t ids[1] = {{0x1781, 0x0c44}};
    // The id table restricts the listing to one vendor and product pair. The count is only
    // bounded, since no adapter is expected.
    int n = plat_ftdi_list(ids, 1, list.data(), 8);
    EXPECT_GE(n, 0);
    EXPECT_LE(n, 8);
    // A null output list with a nonzero capacity is refused.
    EXPECT_EQ(plat_ftdi_list(nullptr, 0, nullptr, 3), -1);
    plat_ftdi_t *dev = reinterpret_cast<plat_ftdi_t *>(1);
    EXPECT_EQ(plat_ftdi_open("NO-SUCH-FTDI", ids, 1, &dev), -1);
    EXPECT_EQ(dev, nullptr);
    // A null serial is refused as well, rather than opening the first match.
    EXPECT_EQ(plat_ftdi_open(nullptr, ids, 1, &dev), -1);
    unsigned char b[4];
    unsigned short w;
    EXPECT_EQ(plat_ftdi_read(nullptr, b, 4), -1);
    EXPECT_EQ(plat_ftdi_write(nullptr, b, 4, 10, nullptr), -1);
    EXPECT_EQ(plat_ftdi_eeprom_read_word(nullptr, 0, &w), -1);
    EXPECT_EQ(plat_ftdi_set_line(nullptr, 8, 0, 0), -1);
    plat_ftdi_close(nullptr);
}

// ---- Bluetooth ---------------------------------------------------------------------

namespace {

// Narrows each int to a byte, so one list can mix character and hex literals.
void add(std::vector<uint8_t> &v, std::initializer_list<int> bytes)
{
    for (int b : bytes)
        v.push_back((uint8_t)b);
}

// Builds an HCI event packet: the 0x04 event indicator, the event code and a one-byte parameter
// length. Parameters longer than 255 bytes would wrap the length byte.
std::vector<uint8_t> event(uint8_t code, const std::vector<uint8_t> &params)
{
    std::vector<uint8_t> p;
    p.push_back(0x04);
    p.push_back(code);
    p.push_back((uint8_t)params.size());
    for (uint8_t b : params)
        p.push_back(b);
    return p;
}

// Appends a six-byte device address, least significant byte first. That is why formatting gives
// "00:11:22:33:44:" followed by the last byte.
void append_addr(std::vector<uint8_t> &v, uint8_t last)
{
    for (uint8_t b : {last, (uint8_t)0x44, (uint8_t)0x33, (uint8_t)0x22, (uint8_t)0x11, (uint8_t)0x00})
        v.push_back(b);
}

} // namespace

TEST(PlatBt, InquiryResultEvents)
{
    plat_bt_found_t f[4];
    int complete = 1;

    // Plain result: address, three mode bytes, class, clock offset.
    std::vector<uint8_t> pr = {2};
    for (uint8_t last : {0x55, 0x66}) {
        append_addr(pr, last);
        add(pr, {1, 0, 0, 0x50, 0xE0, 0xFF, 0x12, 0x34});
    }
    auto pkt = event(0x02, pr);
    // A result event returns the number of responses parsed and clears complete.
    ASSERT_EQ(plat_bt_parse_inquiry_event(pkt.data(), (int)pkt.size(), f, 4, &complete), 2);
    EXPECT_EQ(complete, 0);
    char text[18];
    plat_bt_format_address(f[1].addr, text, sizeof text);
    EXPECT_STREQ(text, "00:11:22:33:44:66");
    // The class bytes 0x50, 0xE0, 0xFF are read little-endian, giving 0xFFE050.
    EXPECT_EQ(f[0].dev_class, 0xFFE050u);
    EXPECT_STREQ(f[0].name, "");
    EXPECT_EQ(plat_bt_parse_inquiry_event(pkt.data(), (int)pkt.size(), f, 1, &complete), 1) << "bounded by max";

    // With RSSI: two mode bytes before the class.
    std::vector<uint8_t> rr = {1};
    append_addr(rr, 0x77);
    // After the address come the mode byte 1 and reserved 0, then class 0x0C 0x02 0x5A (0x5A020C),
    // clock offset 0x12 0x34 and RSSI 0xC4.
    add(rr, {1, 0, 0x0C, 0x02, 0x5A, 0x12, 0x34, 0xC4});
    pkt = event(0x22, rr);
    ASSERT_EQ(plat_bt_parse_inquiry_event(pkt.data(), (int)pkt.size(), f, 4, &complete), 1);
    EXPECT_EQ(f[0].dev_class, 0x5A020Cu);

    // Extended: the name from the inquiry data.
    std::vector<uint8_t> er = {1};
    append_addr(er, 0x88);
    add(er, {1, 0, 0x50, 0xE0, 0xFF, 0x12, 0x34, 0xC4});
    // Two inquiry-data fields, each a length (counting the type byte) then a type: a 16-bit
    // service list (0x03), then the complete local name (0x09) of five characters.
    std::vector<uint8_t> eir = {3, 0x03, 0x01, 0x11, 6, 0x09, 'S', 'N', '-', '8', '0'};
    for (uint8_t b : eir)
        er.push_back(b);
    // Pads the parameters to 255 bytes: the count byte, 14 response bytes and 240 bytes of inquiry
    // data. The zero bytes after the fields end the field walk.
    er.resize(1 + 14 + 240, 0);
    pkt = event(0x2F, er);
    ASSERT_EQ(plat_bt_parse_inquiry_event(pkt.data(), (int)pkt.size(), f, 4, &complete), 1);
    EXPECT_STREQ(f[0].name, "SN-80");
    EXPECT_EQ(f[0].dev_class, 0xFFE050u);

    // Inquiry complete; another event is none of ours.
    pkt = event(0x01, {0});
    // Inquiry complete (0x01) yields no responses and sets complete to 1.
    EXPECT_EQ(plat_bt_parse_inquiry_event(pkt.data(), (int)pkt.size(), f, 4, &complete), 0);
    EXPECT_EQ(complete, 1);
    // An unrelated event such as 0x0E also yields 0 responses, and it resets complete to 0.
    pkt = event(0x0E, {1, 2, 3});
    EXPECT_EQ(plat_bt_parse_inquiry_event(pkt.data(), (int)pkt.size(), f, 4, &complete), 0);
    EXPECT_EQ(complete, 0);
}

TEST(PlatBt, MalformedEventsAreRefused)
{
    plat_bt_found_t f[4];
    int complete = 0;
    // Announces three responses, holds one.
    std::vector<uint8_t> pr = {3};
    append_addr(pr, 0x55);
    add(pr, {1, 0, 0, 0x50, 0xE0, 0xFF, 0x12, 0x34});
    auto pkt = event(0x02, pr);
    EXPECT_EQ(plat_bt_parse_inquiry_event(pkt.data(), (int)pkt.size(), f, 4, &complete), -1);
    // Parameter length beyond the packet.
    pkt = event(0x02, pr);
    // Passing one byte less than the packet makes its declared parameter length overrun the
    // buffer.
    EXPECT_EQ(plat_bt_parse_inquiry_event(pkt.data(), (int)pkt.size() - 1, f, 4, &complete), -1);
    // Not an event packet; too short; extended result too short.
    pkt[0] = 0x02;
    EXPECT_EQ(plat_bt_parse_inquiry_event(pkt.data(), (int)pkt.size(), f, 4, &complete), -1);
    // Two bytes cannot hold the three-byte header.
    EXPECT_EQ(plat_bt_parse_inquiry_event(pkt.data(), 2, f, 4, &complete), -1);
    EXPECT_EQ(plat_bt_parse_inquiry_event(nullptr, 10, f, 4, &complete), -1);
    // An extended result with three parameter bytes is far below the fixed 255 it needs.
    auto ext = event(0x2F, {1, 0, 0});
    EXPECT_EQ(plat_bt_parse_inquiry_event(ext.data(), (int)ext.size(), f, 4, &complete), -1);
}

TEST(PlatBt, NamesFromInquiryDataAreBounded)
{
    char name[8];
    // A flags field (length 2, type 0x01), then a shortened name (type 0x08) of 11 letters with
    // length 12.
    std::vector<uint8_t> eir = {2, 0x01, 0x06, 12, 0x08};
    for (int i = 0; i < 11; i++)
        eir.push_back((uint8_t)('a' + i));
    // Returns 1 for a shortened name found. It keeps only 7 letters, leaving room for the
    // terminator in the 8-byte buffer.
    EXPECT_EQ(plat_bt_eir_name(eir.data(), (int)eir.size(), name, sizeof name), 1);
    EXPECT_STREQ(name, "abcdefg") << "shortened name, cut to the buffer";
    // A field running past the data is not read.
    std::vector<uint8_t> bad = {30, 0x09, 'x', 'y'};
    // The field's length of 30 overruns the 4 bytes given, so nothing is read. The name is still
    // set to empty.
    EXPECT_EQ(plat_bt_eir_name(bad.data(), (int)bad.size(), name, sizeof name), 0);
    EXPECT_STREQ(name, "");
    std::vector<uint8_t> none = {2, 0x01, 0x06, 0, 0x09, 'z'};
    // A zero length ends the walk, so the name field after it is never reached.
    EXPECT_EQ(plat_bt_eir_name(none.data(), (int)none.size(), name, sizeof name), 0);
}

TEST(PlatBt, WithoutARadio)
{
    if (plat_bt_adapter_available())
        GTEST_SKIP() << "a radio is present";
    // The dummy non-null handle proves a failed start writes nullptr back.
    plat_bt_inquiry_t *q = reinterpret_cast<plat_bt_inquiry_t *>(1);
    EXPECT_EQ(plat_bt_inquiry_start(&q, 10), -1);
    EXPECT_EQ(q, nullptr);
    int complete = 1;
    // Complete is preset to 1 to show a failed call clears it.
    EXPECT_EQ(plat_bt_inquiry_next(nullptr, nullptr, nullptr, 0, &complete), -1);
    EXPECT_EQ(complete, 0);
    plat_bt_inquiry_close(nullptr);
    const uint8_t addr[6] = {1, 2, 3, 4, 5, 6};
    int ch = 5;
    // The channel is preset to 5 to show a failed lookup zeroes it.
    EXPECT_EQ(plat_bt_sdp_serial_channel(addr, &ch), -1);
    EXPECT_EQ(ch, 0);
    int s = plat_bt_rfcomm_socket();
    // An RFCOMM socket depends only on the stack being present, not on a radio. When it opens, it
    // is closed again.
    EXPECT_EQ(s < 0, !plat_bt_stack_available());
    if (s >= 0)
        close(s);
}

TEST(PlatUsb, KernelDeviceEvents)
{
    // Joins fields into one message, ending each with a NUL, in the layout of kernel uevent
    // messages.
    auto msg = [](std::initializer_list<const char *> fields) {
        std::string m;
        for (const char *f : fields) {
            m += f;
            m.push_back('\0');
        }
        return m;
    };
    // Only an add or remove of a whole USB device counts, whatever the field order. Interfaces,
    // bind actions, other subsystems, a field cut short and an empty message do not.
    struct Case {
        std::string m;
        int want;
    } cases[] = {
        {msg({"add@/devices/pci0000:00/usb1/1-2", "ACTION=add", "SUBSYSTEM=usb", "DEVTYPE=usb_device"}), 1},
        {msg({"remove@/devices/pci0000:00/usb1/1-2", "ACTION=remove", "DEVTYPE=usb_device", "SUBSYSTEM=usb"}), 1},
        {msg({"add@/devices/pci0000:00/usb1/1-2/1-2:1.0", "SUBSYSTEM=usb", "DEVTYPE=usb_interface"}), 0},
        {msg({"bind@/devices/pci0000:00/usb1/1-2", "SUBSYSTEM=usb", "DEVTYPE=usb_device"}), 0},
        {msg({"add@/devices/virtual/tty/ttyS9", "SUBSYSTEM=tty"}), 0},
        {msg({"add@/x", "SUBSYSTEM=usbmisc", "DEVTYPE=usb_device"}), 0},
        {std::string("add@/x\0SUBSYSTEM=usb\0DEVTYPE=usb_dev", 34), 0}, // cut short
        {"", 0},
    };
    // On a failure the message's first 40 characters are printed to show which case it was.
    for (const auto &c : cases)
        EXPECT_EQ(plat_uevent_is_usb_change(c.m.data(), (int)c.m.size()), c.want) << c.m.substr(0, 40);
    EXPECT_EQ(plat_uevent_is_usb_change(nullptr, 5), 0);

    // Opening the kernel event socket may fail here. When it opens, draining must not report an
    // error.
    int fd = plat_uevent_open();
    if (fd >= 0) {
        EXPECT_GE(plat_uevent_drain(fd), 0);
        close(fd);
    }
    EXPECT_EQ(plat_uevent_drain(-1), -1);
}
