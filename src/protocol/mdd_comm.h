// Identification of the instrument families of the packet protocol: each
// family's probe (the identifying request, sent without waiting) and test
// probe (recognises the family in a received frame, writes its type number
// first), and the combined MDD probe and test that try them all.
// The probes have the form of MXX_probe_fn and the tests of MXX_test_fn, so
// any of them can be handed to MXX_connect.
#pragma once

#include "protocol/mxx_comm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Instrument type numbers. */
enum {
    M15_TYPE = 1, /* M16_TYPE 2, M17_TYPE 3 in their headers */
    M18_TYPE = 4,
    M20_TYPE = 5,
    M22_TYPE = 6,
    M24_TYPE = 8,
    M26_TYPE = 9,
    M21_TYPE = 10,
    M28_TYPE = 11, /* M30_TYPE 12 in its header */
    M32_TYPE = 13,
    M34_TYPE = 14,
    M36_TYPE = 15,
    M38_TYPE = 16,
    M40_TYPE = 17,
    M41_TYPE = 18,
    M58_TYPE = 20,
    M56_TYPE = 21,
    M50_TYPE = 22,
    M52_TYPE = 23,
    M51_TYPE = 24,
    M48_TYPE = 72,
    MDD_TYPE_NONE = 0
};

/* The model designation that an M48 reports as the first 8 serial characters. */
#define M48_MODEL_DESIGNATION "NZ48-RAD"

#define MXX_FAMILY_PROBES(X)                                                                                           \
    X(M15)                                                                                                             \
    X(M18)                                                                                                             \
    X(M20)                                                                                                             \
    X(M21) X(M22) X(M24) X(M26) X(M28) X(M32) X(M34) X(M36) X(M38) X(M40) X(M48) X(M50) X(M51) X(M52) X(M56) X(M58)
#define MXX_FAMILY_TESTS(X) MXX_FAMILY_PROBES(X) X(M41)

#define MXX_DECL_PROBE(F) int F##_probe(int conn, int probe_counter, unsigned char *bytes, int length);
#define MXX_DECL_TEST(F)  int F##_test_probe(int conn, MXX_frame *frame, int *type, int probe_counter);
MXX_FAMILY_PROBES(MXX_DECL_PROBE)
MXX_FAMILY_TESTS(MXX_DECL_TEST)
#undef MXX_DECL_PROBE
#undef MXX_DECL_TEST

/* Rotating probe: counter modulo 6 sends the M50, M17, M15, M16 probe, then
   nothing twice. */
int MDD_probe(int conn, int probe_counter, unsigned char *bytes, int length);
/* Tries the test probes of every family in the fixed order (most specific
   first: every serial-letter test before the M17 test that takes any 9007);
   1 at the first that accepts, else type 0 and 0. */
int MDD_test_probe(int conn, MXX_frame *frame, int *type, int probe_counter);

#ifdef __cplusplus
}
#endif
