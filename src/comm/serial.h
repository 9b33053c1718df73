// Serial-port transport: a terminal device ("/dev/ttyS0", "/dev/ttyUSB0", a
// pseudo-terminal) in raw mode with the connection's line settings, waited on
// with poll() beside a stop event.
#pragma once

#include <termios.h>

#include "comm/comm.h"
#include "platform/plat_event.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SERIAL_PATH_SIZE        256
#define SERIAL_WRITE_TIMEOUT_MS 2500 /* bounds every write */
#define SERIAL_READ_INTERVAL_MS 10
#define SERIAL_QUEUE_SIZE       4096

/* wait results besides the common bits: 5 = bytes available and transmit
   queue empty */
typedef struct {
    int fd; /* -1 when not open */
    int id;
    plat_event_t stop; /* set by serial_disconnect */
    int stop_flag;     /* accessed atomically */
    char path[SERIAL_PATH_SIZE];
    int baud;
    int data_bits;
    int stop_bits; /* 0 or 1: one; 2: two; others keep the port's setting */
    int parity;    /* 0 none, 1 odd, 2 even; others keep the port's setting */
    int flow;      /* 0 none, non-zero RTS/CTS */
    int wait_mask;
    int wait_result;
    int comm_events;
    int tx_pending; /* written since the transmit queue last ran empty */
} serial_port_t;

typedef struct {
    char path[SERIAL_PATH_SIZE];
    int baud, data_bits, stop_bits, parity, flow;
} serial_params_t;

int serial_set_params(void *obj, int id, const char *path, int baud, int data_bits, int stop_bits, int parity,
                      int flow);
int serial_init(void **handle);
int serial_free(void **handle);
int serial_connect(void *obj);
int serial_disconnect(void *obj);
int serial_read(void *obj, unsigned char *buf, int *len);
int serial_write(void *obj, const void *data, int count, int *written, int timeout_ms);
int serial_waitset(void *obj, int mask);
int serial_waitget(void *obj, int mask, int *value);
int serial_waitfor(void **handles, int count, int timeout_ms);

/* The raw-mode settings for the given line parameters, starting from the
   port's current ones (parity and stop bits outside their known values keep
   them). 0, or -1 for a rate without a termios speed or a byte size outside
   5..8. */
int serial_make_termios(const struct termios *cur, int baud, int data_bits, int stop_bits, int parity, int flow,
                        struct termios *out);

extern const comm_transport_t serial_transport;
int serial_set_params_cb(void *obj, int id, const void *params);

/* The serial ports of the system (from /sys/class/tty) as device paths in
   entries of COMM_CONN_STRING_SIZE bytes. Returns the count (at most max). */
int serial_list_ports(char (*out)[COMM_CONN_STRING_SIZE], int max);

#ifdef __cplusplus
}
#endif
