// The M17 serial-number request, which the later families' probes share.
#pragma once

#include "protocol/mxx_comm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define M17_TYPE          3
#define M17_SERIAL_LENGTH 8

/* serial: at least 9 bytes or none. */
int M17_get_serial(int conn, char *serial, int wait);
int M17_probe(int conn, int probe_counter, unsigned char *bytes, int length);
int M17_test_probe(int conn, MXX_frame *frame, int *type, int probe_counter);

#ifdef __cplusplus
}
#endif
