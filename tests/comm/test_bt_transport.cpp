// Bluetooth transport and discovery at their boundaries, without a radio:
// address text, result list, result connection strings, the inquiry thread
// with steps of the test's own, and the absent-stack / absent-radio roads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/bt.h"
#include "comm/comm.h"
#include "comm/utils.h"
#include "comm_fixture.h"
#include "platform/plat_bt.h"

namespace {

using commtest::CommTest;
using commtest::Recorder;

std::string rep(char c, size_t n)
{
    return std::string(n, c);
}

// The discovery record is large; each test gets a fresh one on the heap.
std::unique_ptr<bt_inquiry_t> record(int filter)
{
    // memset zeroes the whole record, so count starts at 0 and every string field starts empty
    // before the filter is set.
    std::unique_ptr<bt_inquiry_t> r(new bt_inquiry_t);
    memset(r.get(), 0, sizeof *r);
    r->class_filter = filter;
    return r;
}

} // namespace

// The colon, bare and dash forms parse to the same six bytes, and hex digits may be in either
// case.
TEST(BtAddress, WithOrWithoutSeparatorsTheSameAddress)
{
    unsigned char a[6], b[6], c[6];
    ASSERT_EQ(bt_parse_address("00:11:22:AA:bb:Cc", a), 0);
    ASSERT_EQ(bt_parse_address("001122AABBCC", b), 0);
    ASSERT_EQ(bt_parse_address("00-11-22-aa-bb-cc", c), 0);
    EXPECT_EQ(memcmp(a, b, 6), 0);
    EXPECT_EQ(memcmp(a, c, 6), 0);
    // The parsed bytes are stored in reverse, with the last text pair first.
    // plat_bt_format_address reverses them back and writes upper case.
    const unsigned char want[6] = {0xCC, 0xBB, 0xAA, 0x22, 0x11, 0x00}; // least significant first
    EXPECT_EQ(memcmp(a, want, 6), 0);
    // 18 bytes hold six pairs, five colons and the terminator.
    char text[18];
    plat_bt_format_address(a, text, sizeof text);
    EXPECT_STREQ(text, "00:11:22:AA:BB:CC");

    // An empty string, five or seven pairs, 13 digits, non-hex text and null all return -1.
    for (const char *bad :
         std::vector<const char *>{"", "00:11:22:33:44", "00:11:22:33:44:55:66", "0011223344556", "zz:yy", nullptr})
        EXPECT_EQ(bt_parse_address(bad, a), -1) << (bad ? bad : "null");
}

// add_result returns the entry's index, or -1 if the entry is refused. An address already in the
// list updates that entry instead of adding a new one.
TEST(BtResults, OneEntryPerDeviceAndNamesKept)
{
    auto rec = record(0xFFE050);
    EXPECT_EQ(add_result(rec.get(), "00:11:22:33:44:55", 0xFFE050, "Probe", 0), 0);
    EXPECT_EQ(add_result(rec.get(), "00:11:22:33:44:66", 0x5A020C, "Phone", 0), -1) << "another class";
    EXPECT_EQ(add_result(rec.get(), "00:11:22:33:44:77", 0, "NoClass", 0), -1) << "class 0 is refused";
    // The repeat is accepted despite class 0 and no name because the address is already listed.
    // The stored class and name stay, and only value changes, to 3.
    EXPECT_EQ(add_result(rec.get(), "00:11:22:33:44:55", 0, nullptr, 3), 0) << "found again, no name";
    EXPECT_EQ(rec->count, 1);
    EXPECT_STREQ(rec->results[0].name, "Probe");
    EXPECT_EQ(rec->results[0].dev_class, 0xFFE050);
    EXPECT_EQ(rec->results[0].value, 3);
    // A repeat that carries a name replaces the stored name.
    EXPECT_EQ(add_result(rec.get(), "00:11:22:33:44:55", 0, "Renamed", 0), 0);
    EXPECT_STREQ(rec->results[0].name, "Renamed");

    // Any class with filter 0; a name longer than its field is bounded.
    auto any = record(0);
    // The 300-character name is cut to BT_RESULT_NAME_SIZE - 1 characters plus the terminator.
    EXPECT_EQ(add_result(any.get(), "AA:BB:CC:DD:EE:FF", 0x1F00, rep('n', 300).c_str(), 0), 0);
    EXPECT_EQ(std::string(any->results[0].name), rep('n', BT_RESULT_NAME_SIZE - 1));
    // An address that does not fit its field is refused, not cut.
    EXPECT_EQ(add_result(any.get(), rep('A', BT_RESULT_ADDRESS_SIZE).c_str(), 0x1F00, "x", 0), -1);
    // A null address is refused too, leaving a single entry.
    EXPECT_EQ(add_result(any.get(), nullptr, 0x1F00, "x", 0), -1);
    EXPECT_EQ(any->count, 1);
}

TEST(BtResults, AtMostTheTableSize)
{
    auto rec = record(0);
    // Ten extra attempts past BT_MAX_RESULTS each get -1, and the count stays at the maximum.
    for (int i = 0; i < BT_MAX_RESULTS + 10; i++) {
        char addr[20];
        // i >> 8 and i & 0xFF place i in the last two address pairs, so every address differs;
        // class 0x1F00 passes filter 0.
        snprintf(addr, sizeof addr, "00:00:00:00:%02X:%02X", i >> 8, i & 0xFF);
        int r = add_result(rec.get(), addr, 0x1F00, nullptr, 0);
        EXPECT_EQ(r, i < BT_MAX_RESULTS ? i : -1);
    }
    EXPECT_EQ(rec->count, BT_MAX_RESULTS);
}

TEST(BtResults, ConnectionStringsOfResults)
{
    bt_result_t r;
    memset(&r, 0, sizeof r);
    strcpy(r.address, "00:11:22:33:44:55");
    r.dev_class = 0xFFE050;
    char cs[COMM_CONN_STRING_SIZE], id[COMM_CONN_STRING_SIZE];
    // The fields, in order, are: BLTH, address, channel 1, pin 1234, timeout 60000, the class in
    // decimal (0xFFE050 is 16769104), and then the name, or "Unknown" when there is none.
    ASSERT_EQ(bt_result_conn_string(&r, cs), 0);
    EXPECT_STREQ(cs, "BLTH/00:11:22:33:44:55/1/1234/60000/16769104/Unknown");
    ASSERT_EQ(comm_get_devid_string(cs, id), 0);
    EXPECT_STREQ(id, "00:11:22:33:44:55") << "a device without a name is named by its address";

    // In the connection string the slash in the name becomes an underscore, while the space is
    // kept.
    strcpy(r.name, "SN-80/B 12");
    ASSERT_EQ(bt_result_conn_string(&r, cs), 0);
    EXPECT_STREQ(cs, "BLTH/00:11:22:33:44:55/1/1234/60000/16769104/SN-80_B 12");
    ASSERT_EQ(comm_get_devid_string(cs, id), 0);
    EXPECT_STREQ(id, "SN-80_B 12") << "the whole name, not the part after a slash";

    // The longest name and address still fit the 127 characters.
    memset(r.name, 'N', BT_RESULT_NAME_SIZE - 1);
    r.name[BT_RESULT_NAME_SIZE - 1] = 0;
    memset(r.address, 'A', BT_RESULT_ADDRESS_SIZE - 1);
    r.address[BT_RESULT_ADDRESS_SIZE - 1] = 0;
    // The most negative int is the longest decimal class, 11 characters with its sign, so together
    // with the longest name and address this is the longest string bt_result_conn_string can
    // build.
    r.dev_class = -2147483647 - 1;
    ASSERT_EQ(bt_result_conn_string(&r, cs), 0);
    comm_conn_params_t p;
    // Parsing it back checks that channel, pin and timeout still come out whole from the longest
    // possible string.
    ASSERT_EQ(comm_parse_conn_string(cs, &p), 0);
    EXPECT_EQ(p.channel, 1);
    EXPECT_EQ(p.timeout_ms, 60000);
    EXPECT_STREQ(p.pin, "1234");
}

// Both lengths are checked before anything is stored. A value exactly the field size, leaving no
// room for the terminator, fails and leaves the earlier address in place; size - 1 fits.
TEST(BtParams, AddressAndPinLongerThanTheFieldAreRefused)
{
    void *h = nullptr;
    ASSERT_EQ(bt_bz_init(&h), 0);
    // Casting the handle to bt_port_t lets the test read the stored fields directly.
    bt_port_t *p = (bt_port_t *)h;
    EXPECT_EQ(bt_bz_set_params(h, 3, "00:11:22:33:44:55", 1, "1234", 1000), 0);
    EXPECT_STREQ(p->address, "00:11:22:33:44:55");
    EXPECT_STREQ(p->pin, "1234");
    EXPECT_EQ(bt_bz_set_params(h, 3, rep('a', BT_ADDRESS_SIZE).c_str(), 1, "1", 1), -1);
    EXPECT_EQ(bt_bz_set_params(h, 3, "00:11:22:33:44:66", 1, rep('9', BT_PIN_SIZE).c_str(), 1), -1);
    EXPECT_STREQ(p->address, "00:11:22:33:44:55") << "nothing stored";
    EXPECT_EQ(bt_bz_set_params(h, 3, rep('a', BT_ADDRESS_SIZE - 1).c_str(), 2, rep('9', BT_PIN_SIZE - 1).c_str(), 5),
              0);
    EXPECT_EQ(p->channel, 2);
    EXPECT_EQ(p->timeout_ms, 5);
    EXPECT_EQ(bt_bz_free(&h), 0);
}

TEST(BtTransport, ConnectFailsCleanlyWithoutARadio)
{
    // With an adapter present, bt_bz_connect would make a real attempt, so the test skips.
    if (plat_bt_adapter_available())
        GTEST_SKIP() << "a radio is present: the absent-radio road cannot be taken";
    void *h = nullptr;
    ASSERT_EQ(bt_bz_init(&h), 0);
    ASSERT_EQ(bt_bz_set_params(h, 1, "00:11:22:33:44:55", 1, "1234", 500), 0);
    EXPECT_EQ(bt_bz_connect(h), -1);
    // Disconnect succeeds after a failed connect and stops the port, so the next wait returns -1
    // at once.
    EXPECT_EQ(bt_bz_disconnect(h), 0);
    void *hs[1] = {h};
    EXPECT_EQ(bt_bz_waitfor(hs, 1, 10), -1) << "stopped";
    EXPECT_EQ(bt_bz_free(&h), 0);
    // An address that is not 12 hexadecimal digits never reaches a socket.
    ASSERT_EQ(bt_bz_init(&h), 0);
    // set_params accepts "00:11:22" because it fits the field; connect rejects it, and sock stays
    // -1.
    ASSERT_EQ(bt_bz_set_params(h, 1, "00:11:22", 1, "1234", 500), 0);
    EXPECT_EQ(bt_bz_connect(h), -1);
    EXPECT_EQ(((bt_port_t *)h)->sock, -1);
    EXPECT_EQ(bt_bz_free(&h), 0);
}

TEST_F(CommTest, BluetoothStringsWithoutAStack)
{
    int id = 0;
    // Without a stack, comm_connect itself returns -1. With one, connect returns an id and the
    // failure arrives later as COMM_EVENT_CONN_ERROR.
    if (!plat_bt_stack_available()) {
        // No Bluetooth in this kernel: the stack did not start.
        EXPECT_EQ(comm_connect(&id, "BLTH/00:11:22:33:44:55/1/1234/500/16769104/Dev", Recorder::proc, 64, 100, &rec),
                  -1);
        EXPECT_EQ(comm_bt_is_available(), 0);
        EXPECT_EQ(comm_bt_discover(nullptr, 0xFFE050, nullptr), -1);
        // Cancelling when no discovery runs returns 0.
        EXPECT_EQ(comm_bt_discover_cancel(nullptr, nullptr), 0);
        return;
    }
    // With a stack, absent radio or device: the connection reports event 2.
    id = connect("BLTH/00:11:22:33:44:55/1/1234/500/16769104/Dev");
    ASSERT_GT(id, 0);
    EXPECT_TRUE(rec.wait_event(id, COMM_EVENT_CONN_ERROR));
}

TEST_F(CommTest, BluetoothDiscoveryWithoutARadioEndsEmpty)
{
    // With a stack but no radio, discovery starts and returns 0, then ends with no results and no
    // progress calls.
    if (!plat_bt_stack_available() || plat_bt_adapter_available())
        GTEST_SKIP() << "needs a Bluetooth stack without a radio";
    EXPECT_EQ(comm_bt_is_available(), 0);
    std::atomic<int> calls{0};
    auto progress = [](const bt_result_t *, int, int, void *u) { (*(std::atomic<int> *)u)++; };
    ASSERT_EQ(comm_bt_discover(progress, 0xFFE050, &calls), 0);
    // The vector gives BT_MAX_RESULTS contiguous connection-string buffers, passed as one array
    // through out.data().
    std::vector<char[COMM_CONN_STRING_SIZE]> out(BT_MAX_RESULTS);
    // count starts at -1 so the check shows that the wait wrote 0.
    int count = -1;
    EXPECT_EQ(comm_bt_discover_wait(out.data(), &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(calls.load(), 0) << "a lookup that cannot start calls no progress";
}

// ---- the inquiry thread with the test's own steps -------------------------------

namespace {

// Steps records the order in which bt_discover runs the step functions. The mutex guards order,
// since the steps run on the inquiry thread.
struct Steps {
    std::mutex mu;
    std::vector<std::string> order;
    // step_start returns start_result; -1 makes the discovery skip the loop.
    int start_result = 0;
    void note(const char *s)
    {
        std::lock_guard<std::mutex> lk(mu);
        order.push_back(s);
    }
};
// The step functions receive only the inquiry record, so they reach Steps through this pointer;
// each test sets it before bt_discover and clears it afterwards.
Steps *g_steps = nullptr;

int step_init(bt_inquiry_t *)
{
    g_steps->note("init");
    return 0;
}
int step_start(bt_inquiry_t *)
{
    g_steps->note("start");
    return g_steps->start_result;
}
// Finds two devices (one of another class), then waits until cancelled.
int step_loop(bt_inquiry_t *rec)
{
    g_steps->note("loop");
    // rec->add returns an index or -1; a running progress call is made only when the probe was
    // accepted.
    if (rec->add(rec, "00:11:22:33:44:55", 0xFFE050, "Probe", 0) >= 0 && rec->progress)
        rec->progress(rec->results, rec->count, 1, rec->user);
    // This class differs from the 0xFFE050 filter given to bt_discover, so it is refused without a
    // progress call.
    rec->add(rec, "00:11:22:33:44:66", 0x5A020C, "Phone", 0);
    // The loop blocks on cancel_event, which only step_cancel sets, so it ends only through a
    // cancel.
    plat_wait_fd(-1, 0, &rec->cancel_event, -1, nullptr);
    // After the cancel, one last call with running 0 reports what was kept.
    if (rec->progress)
        rec->progress(rec->results, rec->count, 0, rec->user);
    return 0;
}
int step_shut(bt_inquiry_t *)
{
    g_steps->note("shut");
    return 0;
}
// The cancel step only sets the event; shutting down stays with the inquiry thread.
int step_cancel(bt_inquiry_t *rec)
{
    plat_event_set(&rec->cancel_event);
    return 0;
}

struct Progress {
    std::atomic<int> running_calls{0}, final_calls{0}, last_count{0};
};
// The running flag picks which counter rises, and last_count keeps the count from the latest call.
void on_progress(const bt_result_t *, int count, int running, void *user)
{
    Progress *p = (Progress *)user;
    (running ? p->running_calls : p->final_calls)++;
    p->last_count = count;
}

} // namespace

// By the time bt_discover_cancel returns, the loop has ended and shut has run. A later wait has
// nothing left and returns 0.
TEST(BtDiscovery, CancelledDiscoveryKeepsWhatItFound)
{
    Steps steps;
    g_steps = &steps;
    Progress prog;
    auto rec = record(0);
    ASSERT_EQ(
        bt_discover(rec.get(), 0xFFE050, on_progress, step_init, step_start, step_loop, step_shut, step_cancel, &prog),
        0);
    EXPECT_EQ(bt_discover_cancel(rec.get()), 0);
    EXPECT_EQ(steps.order, (std::vector<std::string>{"init", "start", "loop", "shut"}));
    EXPECT_EQ(rec->count, 1) << "the other class was not listed";
    EXPECT_STREQ(rec->results[0].name, "Probe");
    EXPECT_EQ(prog.running_calls.load(), 1);
    EXPECT_EQ(prog.final_calls.load(), 1);
    EXPECT_EQ(prog.last_count.load(), 1);
    EXPECT_EQ(bt_discover_wait(rec.get()), 0) << "already collected";
    g_steps = nullptr;
}

TEST(BtDiscovery, FailedStartSkipsTheLoopButShuts)
{
    Steps steps;
    // With start returning -1, bt_discover still returns 0, and the thread runs shut but skips the
    // loop, so no progress arrives.
    steps.start_result = -1;
    g_steps = &steps;
    Progress prog;
    auto rec = record(0);
    ASSERT_EQ(bt_discover(rec.get(), 0, on_progress, step_init, step_start, step_loop, step_shut, step_cancel, &prog),
              0);
    EXPECT_EQ(bt_discover_wait(rec.get()), 0);
    EXPECT_EQ(steps.order, (std::vector<std::string>{"init", "start", "shut"}));
    EXPECT_EQ(prog.running_calls.load() + prog.final_calls.load(), 0);
    EXPECT_EQ(rec->count, 0);
    g_steps = nullptr;
}

TEST(BtDiscovery, BluezStepsWithoutARadioEndEmpty)
{
    if (plat_bt_adapter_available())
        GTEST_SKIP() << "a radio is present";
    Progress prog;
    auto rec = record(0);
    // These are the real BlueZ steps without an adapter: lookup stays null, nothing is found, and
    // no progress is reported.
    ASSERT_EQ(bt_discover(rec.get(), 0xFFE050, on_progress, bt_bz_inquiry_init, bt_bz_inquiry_start, bt_bz_inquiry_loop,
                          bt_bz_inquiry_shut, bt_bz_inquiry_cancel, &prog),
              0);
    EXPECT_EQ(bt_discover_wait(rec.get()), 0);
    EXPECT_EQ(rec->count, 0);
    EXPECT_EQ(rec->lookup, nullptr);
    EXPECT_EQ(prog.running_calls.load() + prog.final_calls.load(), 0);
    // Cancelling one that already ended is harmless.
    EXPECT_EQ(bt_discover_cancel(rec.get()), 0);
}

// With no discovery started, each collector gives 0 with count 0 and empty strings; a capacity of
// 0 or a null output returns -1.
TEST(BtDiscovery, CollectingWithoutADiscovery)
{
    std::vector<bt_result_entry_t> entries(BT_MAX_RESULTS);
    int count = -1;
    EXPECT_EQ(comm_bt_discover_wait_deprecated(entries.data(), &count), 0);
    EXPECT_EQ(count, 0);
    // bt_result_entry_t is fixed at 92 bytes, so any change to its layout fails here.
    EXPECT_EQ(sizeof(bt_result_entry_t), 92u);
    char out[2][COMM_CONN_STRING_SIZE];
    EXPECT_EQ(comm_bt_discover_wait_n(out, 2, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_STREQ(out[0], "");
    EXPECT_EQ(comm_bt_discover_wait_n(out, 0, &count), -1);
    EXPECT_EQ(comm_bt_discover_wait(nullptr, &count), -1);
}

// The RFCOMM transport's reading, writing and waiting work on any stream
// socket: a socket pair stands in for the radio link.
TEST(BtTransport, StreamOperationsOnASocketPair)
{
    int sv[2];
    // The socket is nonblocking, so a read with nothing waiting cannot hang the test.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
    void *h = nullptr;
    ASSERT_EQ(bt_bz_init(&h), 0);
    bt_port_t *p = (bt_port_t *)h;
    // The socket goes straight into the port without a connect, and bt_bz_free later closes it.
    p->sock = sv[0];
    void *hs[1] = {h};

    // A read wait with nothing sent times out after 20 ms. waitfor still returns 0, and waitget
    // reports the timeout but not data.
    EXPECT_EQ(bt_bz_waitset(h, BT_WAIT_READ), 0);
    ASSERT_EQ(bt_bz_waitfor(hs, 1, 20), 0);
    EXPECT_EQ(bt_bz_waitget(h, COMM_WAIT_TIMEOUT, nullptr), COMM_WAIT_TIMEOUT);
    EXPECT_EQ(bt_bz_waitget(h, COMM_WAIT_DATA, nullptr), 0);

    ASSERT_EQ(write(sv[1], "hello", 5), 5);
    ASSERT_EQ(bt_bz_waitfor(hs, 1, 10000), 0);
    // value starts at 9 to show that waitget writes 0 into it.
    int value = 9;
    EXPECT_EQ(bt_bz_waitget(h, COMM_WAIT_DATA, &value), COMM_WAIT_DATA);
    EXPECT_EQ(value, 0);
    unsigned char buf[3];
    // With a capacity of 3, the five sent bytes come back as "hel" and then "lo".
    int len = 3;
    ASSERT_EQ(bt_bz_read(h, buf, &len), 0);
    EXPECT_EQ(std::string((char *)buf, (size_t)len), "hel") << "at most the capacity";
    len = 3;
    ASSERT_EQ(bt_bz_read(h, buf, &len), 0);
    EXPECT_EQ(std::string((char *)buf, (size_t)len), "lo");

    int written = 0;
    ASSERT_EQ(bt_bz_write(h, "ping", 4, &written, 1000), 0);
    EXPECT_EQ(written, 4);
    char got[8] = {0};
    EXPECT_EQ(read(sv[1], got, sizeof got), 4);
    EXPECT_STREQ(got, "ping");
    // A null buffer is refused, while a length of 0 succeeds without writing.
    EXPECT_EQ(bt_bz_write(h, nullptr, 4, &written, 1000), -1);
    EXPECT_EQ(bt_bz_write(h, "x", 0, &written, 1000), 0);

    // The peer goes: readable, and the read of 0 bytes fails.
    close(sv[1]);
    ASSERT_EQ(bt_bz_waitfor(hs, 1, 10000), 0);
    // After the peer closes, either the data bit or the stop bit counts as the wake.
    EXPECT_TRUE(bt_bz_waitget(h, COMM_WAIT_DATA | COMM_WAIT_STOP, nullptr));
    len = 3;
    // A read that finds the peer gone reports -1 with len 0.
    EXPECT_EQ(bt_bz_read(h, buf, &len), -1);
    EXPECT_EQ(len, 0);

    // A stop makes the next wait fail; free closes the socket.
    EXPECT_EQ(bt_bz_disconnect(h), 0);
    EXPECT_EQ(bt_bz_waitfor(hs, 1, 10), -1);
    EXPECT_EQ(bt_bz_free(&h), 0);
    // F_GETFD fails on a closed descriptor, which shows that free closed sv[0]; sv[1] was closed
    // earlier.
    EXPECT_EQ(fcntl(sv[0], F_GETFD), -1) << "closed by free";
}
