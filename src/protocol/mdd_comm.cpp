/*
 * Identifies the instrument family on a connection, mostly from the first character of a 9007
 * serial reply. serial_test applies a SerialRule from a table: it writes the rule's type, checks
 * the reply and sets the connection's try count on every call, on a match, or not at all. A macro
 * generates a probe and test pair for each serial family. M15 and the M50/M51 controllers have
 * hand-written probes. MDD_probe rotates through four probes by counter, and MDD_test_probe runs
 * every test in a fixed order, where the first test that accepts wins.
 */
#include "protocol/mdd_comm.h"

#include <string.h>

#include "protocol/m16_comm.h"
#include "protocol/m17_comm.h"
#include "protocol/m30_comm.h"

namespace {

// KEEP leaves the try count untouched, EVERY_CALL sets it on each test, match or not, and ON_MATCH
// sets it only once the reply matches.
enum Tries { KEEP, EVERY_CALL, ON_MATCH };

// How a family recognises itself in a serial-number reply (9007).
struct SerialRule {
    int type;
    char first; // first serial character, or 0 for the M48 designation
    int tries;  // tries to set on the connection
    Tries when;
};

bool is_serial_reply(const MXX_frame *f)
{
    return f && f->command == 9007 && MXX_frame_payload_length(f) >= 1;
}

int serial_test(int conn, const MXX_frame *f, int *type, const SerialRule &rule)
{
    if (rule.when == EVERY_CALL)
        MXX_set_cmd_num_try(conn, rule.tries);
    if (type)
        *type = rule.type;
    bool match;
    // A zero letter selects the M48 branch, which needs 8 payload bytes equal to the designation
    // rather than one leading character; the cast makes the letter compare against the payload's
    // unsigned bytes.
    if (rule.first)
        match = is_serial_reply(f) && MXX_frame_payload(f)[0] == (unsigned char)rule.first;
    else
        match = f && f->command == 9007 && MXX_frame_payload_length(f) >= 8 &&
                memcmp(MXX_frame_payload(f), M48_MODEL_DESIGNATION, 8) == 0;
    if (match && rule.when == ON_MATCH)
        MXX_set_cmd_num_try(conn, rule.tries);
    return match ? 1 : 0;
}

int serial_probe(int conn, int times)
{
    int r = 0;
    // Returns the sum of every send's result, so with times 2 two results are added together.
    for (int i = 0; i < times; i++)
        r += M17_get_serial(conn, nullptr, 0);
    return r;
}

// The controllers ask with unit 1 in the header parameter field.
int unit_serial_probe(int conn, int timeout_ms)
{
    return MXX_send_cmd(conn, 8007, 1, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, timeout_ms, 0);
}

const SerialRule kM18 = {M18_TYPE, '2', 0, KEEP};
const SerialRule kM20 = {M20_TYPE, '5', 0, KEEP};
const SerialRule kM21 = {M21_TYPE, 'A', 3, EVERY_CALL};
const SerialRule kM22 = {M22_TYPE, '6', 0, KEEP};
const SerialRule kM24 = {M24_TYPE, '7', 0, KEEP};
// M26 is the only rule that sets tries just on a match, six of them.
const SerialRule kM26 = {M26_TYPE, '8', 6, ON_MATCH};
const SerialRule kM28 = {M28_TYPE, 'B', 3, EVERY_CALL};
const SerialRule kM32 = {M32_TYPE, 'D', 3, EVERY_CALL};
const SerialRule kM34 = {M34_TYPE, 'E', 3, EVERY_CALL};
const SerialRule kM36 = {M36_TYPE, 'F', 3, EVERY_CALL};
const SerialRule kM38 = {M38_TYPE, 'M', 3, EVERY_CALL};
const SerialRule kM40 = {M40_TYPE, 'H', 3, EVERY_CALL};
const SerialRule kM41 = {M41_TYPE, 'I', 3, EVERY_CALL};
const SerialRule kM48 = {M48_TYPE, 0, 0, KEEP};
const SerialRule kM50 = {M50_TYPE, 'K', 0, KEEP};
// Same letter as kM50 but one try set on every call; because M51 is tested first, a 'K' reply
// leaves the connection at one try.
const SerialRule kM51 = {M51_TYPE, 'K', 1, EVERY_CALL};
const SerialRule kM52 = {M52_TYPE, 'L', 3, EVERY_CALL};
const SerialRule kM56 = {M56_TYPE, 'J', 3, EVERY_CALL};
const SerialRule kM58 = {M58_TYPE, 'G', 3, EVERY_CALL};

} // namespace

extern "C" {

// M15 has its own identifying request, 1109, and its test accepts only reply command 2109.
int M15_probe(int conn, int, unsigned char *, int)
{
    return MXX_send_cmd(conn, 1109, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, 1000, 0);
}

int M15_test_probe(int conn, MXX_frame *frame, int *type, int)
{
    if (type)
        *type = M15_TYPE;
    return frame && frame->command == 2109 ? 1 : 0;
}

// Each expansion defines both functions, and SENDS is the number of serial requests the probe
// sends per call. M41 is not expanded, so only its test is defined below.
#define MXX_SERIAL_FAMILY(F, SENDS)                                                                                    \
    int F##_probe(int conn, int, unsigned char *, int)                                                                 \
    {                                                                                                                  \
        return serial_probe(conn, SENDS);                                                                              \
    }                                                                                                                  \
    int F##_test_probe(int conn, MXX_frame *frame, int *type, int)                                                     \
    {                                                                                                                  \
        return serial_test(conn, frame, type, k##F);                                                                   \
    }
MXX_SERIAL_FAMILY(M18, 1)
MXX_SERIAL_FAMILY(M20, 1)
MXX_SERIAL_FAMILY(M21, 1)
MXX_SERIAL_FAMILY(M22, 2)
MXX_SERIAL_FAMILY(M24, 2)
MXX_SERIAL_FAMILY(M26, 2)
MXX_SERIAL_FAMILY(M28, 1)
MXX_SERIAL_FAMILY(M32, 1)
MXX_SERIAL_FAMILY(M34, 1)
MXX_SERIAL_FAMILY(M36, 1)
MXX_SERIAL_FAMILY(M38, 1)
MXX_SERIAL_FAMILY(M40, 1)
MXX_SERIAL_FAMILY(M48, 2)
MXX_SERIAL_FAMILY(M52, 1)
MXX_SERIAL_FAMILY(M56, 1)
MXX_SERIAL_FAMILY(M58, 1)
#undef MXX_SERIAL_FAMILY

int M41_test_probe(int conn, MXX_frame *frame, int *type, int)
{
    return serial_test(conn, frame, type, kM41);
}

int M50_probe(int conn, int, unsigned char *, int)
{
    // The unit-addressed serial request; the M50 waits 200 ms and the M51 500 ms.
    return unit_serial_probe(conn, 200);
}

int M51_probe(int conn, int, unsigned char *, int)
{
    return unit_serial_probe(conn, 500);
}

// Both controller families answer with a serial beginning with 'K' and
// nothing else in the reply tells them apart: whichever test runs first
// claims the instrument (M51 in the combined order).
int M50_test_probe(int conn, MXX_frame *frame, int *type, int)
{
    return serial_test(conn, frame, type, kM50);
}

int M51_test_probe(int conn, MXX_frame *frame, int *type, int)
{
    return serial_test(conn, frame, type, kM51);
}

int MDD_probe(int conn, int probe_counter, unsigned char *bytes, int length)
{
    // Keeps negative counters in 0..5: -1 % 6 is -1, plus 6 gives 5, which falls to the default
    // and sends nothing; counter 7 gives 1 and sends the M17 probe.
    switch (((probe_counter % 6) + 6) % 6) {
    case 0: return M50_probe(conn, probe_counter, bytes, length);
    case 1: return M17_probe(conn, probe_counter, bytes, length);
    case 2: return M15_probe(conn, probe_counter, bytes, length);
    case 3: return M16_probe(conn, probe_counter, bytes, length);
    default: return 0;
    }
}

int MDD_test_probe(int conn, MXX_frame *frame, int *type, int probe_counter)
{
    static const MXX_test_fn order[] = {
        M58_test_probe, M56_test_probe, M52_test_probe, M51_test_probe, M50_test_probe, M48_test_probe,
        M41_test_probe, M40_test_probe, M38_test_probe, M36_test_probe, M34_test_probe, M32_test_probe,
        M30_test_probe, M28_test_probe, M26_test_probe, M24_test_probe, M22_test_probe, M21_test_probe,
        M20_test_probe, M18_test_probe, M17_test_probe, M16_test_probe, M15_test_probe,
    };
    // Failing EVERY_CALL tests still set the try count. For example, an M22 reply first passes
    // through the M28 test, which sets 3 tries, and M22's KEEP rule then leaves those 3 in place.
    for (MXX_test_fn t : order)
        if (t(conn, frame, type, probe_counter))
            return 1;
    // Every failing test has already written its own type, so this resets it.
    if (type)
        *type = MDD_TYPE_NONE;
    return 0;
}

} // extern "C"
