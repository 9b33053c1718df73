// Connection-string parsing shared by comm_connect and its tests, and small
// helpers of the communication library.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum {
    COMM_TR_NONE = 0,
    COMM_TR_USBUNIV,
    COMM_TR_FTDI,
    COMM_TR_FTDI_SERIAL,
    COMM_TR_SERIAL,
    COMM_TR_BT,
    COMM_TR_NET,
};

#define COMM_DEVNAME_MAX    64 /* USB device name, FTDI serial number */
#define COMM_PATH_MAX       63 /* parenthesised serial path */
#define COMM_HOST_MAX       46 /* dotted IPv4 host */
#define COMM_BTADDR_MAX     20 /* Bluetooth address */
#define COMM_BUILD_PATH_MAX 64

typedef struct {
    int transport;  /* COMM_TR_... */
    char name[128]; /* device name, serial number, host or address */
    char path[128]; /* serial device path */
    char pin[128];
    int vid, pid;
    int baud, data_bits, stop_bits, parity, flow;
    int port, timeout_ms, channel;
} comm_conn_params_t;

/* Parses a connection string as comm_connect does, logging the same lines
   to "COMM". 0 with the fields set, or -1. */
int comm_parse_conn_string(const char *conn_string, comm_conn_params_t *out);

/* Linux device path of COM port n (1-based): "/dev/ttyS<n-1>". -1 for n 0. */
int comm_com_port_path(unsigned n, char *out, int size);

#ifdef __cplusplus
}
#endif
