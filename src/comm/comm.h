// Connection table: every open instrument or balance connection lives in one
// process-wide table of COMM_MAX_CONN slots, each with its own reader thread
// that opens the transport, waits for bytes and idle ticks, and hands them to
// the connection's event procedure. Writers send under a per-connection write
// lock and may post one request at a time that waits for its reply.
//
// All functions have C linkage and return 0 for success, negative values for
// failures (see each one).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define COMM_MAX_CONN         256
#define COMM_CONN_STRING_SIZE 128 /* buffers for connection strings and ids */
#define COMM_CONN_STRING_MAX  127

/* Connection states (comm_get_state) */
#define COMM_STATE_NONE       0 /* free or finished */
#define COMM_STATE_CONNECTING 1 /* reader thread started */
#define COMM_STATE_CONNECTED  2 /* transport open */

/* Events delivered to comm_event_proc_t on the reader thread */
#define COMM_EVENT_CONNECTED    1
#define COMM_EVENT_CONN_ERROR   2
#define COMM_EVENT_DISCONNECTED 3
#define COMM_EVENT_DATA         5 /* low 16 bits; the high 16 bits carry a transport value (0) */
#define COMM_EVENT_IDLE         6

/* Wait-result bits of the transports (waitget) */
#define COMM_WAIT_DATA     1
#define COMM_WAIT_WRITABLE 2 /* TCP only */
#define COMM_WAIT_TXEMPTY  4 /* serial only */
#define COMM_WAIT_TIMEOUT  16
#define COMM_WAIT_STOP     32

/* comm_wait_response results besides 0 and -1 */
#define COMM_RSP_TIMEOUT       (-2)
#define COMM_RSP_ENDED         (-3)
/* comm_wait_connected result when the time-out passed */
#define COMM_CONNECTED_TIMEOUT 6

/* Transport prefixes of connection strings */
#define COMM_PREFIX_USBUNIV     "USBU"
#define COMM_PREFIX_FTDI        "USBF"
#define COMM_PREFIX_FTDI_SERIAL "USBS"
#define COMM_PREFIX_SERIAL      "USRT"
#define COMM_PREFIX_NET         "NETW"
#define COMM_PREFIX_BT          "BLTH"

/* Event procedure: connection id, event, bytes (COMM_EVENT_DATA only), their
   count, the user pointer given at connect. Runs on the reader thread; a
   non-zero result for COMM_EVENT_CONNECTED, COMM_EVENT_DATA and COMM_EVENT_IDLE
   ends the connection. */
typedef int (*comm_event_proc_t)(int id, int event, unsigned char *data, int len, void *user);

/* The nine operations every transport supplies. */
typedef struct {
    int (*init)(void **handle);
    int (*free)(void **handle);
    int (*connect)(void *handle);
    int (*disconnect)(void *handle);
    int (*read)(void *handle, unsigned char *buf, int *len);
    int (*write)(void *handle, const void *data, int count, int *written, int timeout_ms);
    int (*waitget)(void *handle, int mask, int *value);
    int (*waitset)(void *handle, int mask);
    int (*waitfor)(void **handles, int count, int timeout_ms);
} comm_transport_t;

/* Stores a transport's parameters on a freshly initialised transport object. */
typedef int (*comm_set_params_t)(void *handle, int id, const void *params);

/* Life cycle */
int comm_init(void);
int comm_shut(void);

/* Opening connections: 0 with *id set and the reader thread running, or -1. */
int comm_connect(int *id, const char *conn_string, comm_event_proc_t proc, int read_buf_size, int wait_timeout_ms,
                 void *user);
int comm_connect_usbuniv(int *id, int vid, int pid, const char *dev_name, comm_event_proc_t proc, int read_buf_size,
                         int wait_timeout_ms, void *user);
int comm_connect_ftdi(int *id, const char *serial_number, comm_event_proc_t proc, int read_buf_size,
                      int wait_timeout_ms, void *user);
int comm_connect_ftdi_serial(int *id, const char *serial_number, int baud, int data_bits, int stop_bits, int parity,
                             int flow, comm_event_proc_t proc, int read_buf_size, int wait_timeout_ms, void *user);
int comm_connect_serial(int *id, const char *port_path, int baud, int data_bits, int stop_bits, int parity, int flow,
                        comm_event_proc_t proc, int read_buf_size, int wait_timeout_ms, void *user);
int comm_connect_net(int *id, const char *host, int port, int connect_timeout_ms, comm_event_proc_t proc,
                     int read_buf_size, int wait_timeout_ms, void *user);
int comm_connect_bt(int *id, const char *address, int channel, const char *pin, int connect_timeout_ms,
                    comm_event_proc_t proc, int read_buf_size, int wait_timeout_ms, void *user);

/* The common road of every direct operation above: takes a slot with the
   transport's operations, hands params to set_params, starts the reader
   thread. The USB and Bluetooth transports plug in here. */
int comm_connect_transport(int *id, const comm_transport_t *ops, comm_set_params_t set_params, const void *params,
                           comm_event_proc_t proc, int read_buf_size, int wait_timeout_ms, void *user);

/* Closing connections. comm_disconnect waits for the reader thread unless it
   is called on that very thread (then it only asks it to stop). */
int comm_disconnect(int id);
int comm_disconnect_all(void);

/* Writing and asking */
int comm_write(int id, const void *data, int count, int *written, int timeout_ms);
int comm_hook_response(int id, int key0, void *buf0, int cap0, int key1, void *buf1, int cap1, int key2, void *buf2,
                       int cap2);
int comm_wait_response(int id, int *len0, int *len1, int *len2, int timeout_ms);
int comm_unhook_response(int id);
int comm_fill_rsp_buff(int id, int key, const void *data, int len);

/* Identification */
int comm_signal_connected(int id);
int comm_wait_connected(int id, int timeout_ms);

/* Queries */
int comm_get_state(int id);
int comm_data_cntr_init(int *cursor);
int comm_get_data(int *cursor, int *id, void **user);

/* Connection strings (buffers of COMM_CONN_STRING_SIZE bytes) */
int comm_make_conn_string_usb(char *buf, const char *prefix, const char *dev_id, int vid, int pid);
int comm_make_conn_string_ftdi_serial(char *buf, const char *serial_number, int baud, int data_bits, int stop_bits,
                                      int parity, int flow);
int comm_make_conn_string_serial(char *buf, int port_number, int baud, int data_bits, int stop_bits, int parity,
                                 int flow);
int comm_make_conn_string_serial_path(char *buf, const char *path, int baud, int data_bits, int stop_bits, int parity,
                                      int flow);
int comm_make_conn_string_net(char *buf, const char *host, int port, int timeout_ms);
int comm_make_conn_string_bt(char *buf, const char *address, const char *name, int dev_class, int channel,
                             const char *pin, int timeout_ms);
int comm_set_conn_string_bt(char *conn_string, int channel, const char *pin, int timeout_ms);
int comm_get_devid_string(const char *conn_string, char *out);

/* The USB listings, FTDI EEPROM access and hot-plug registration are in
   comm/usb_ftdi.h, comm/usb_univ.h and comm/usb_utils.h; Bluetooth
   availability and discovery in comm/bt.h. */

/* UDP discovery (see net_broadcast.h) */
typedef int (*comm_broadcast_cb_t)(unsigned char *data, int len, void *user);
int comm_net_broadcast_send(const void *data, int len, int ignored, int port);
int comm_net_broadcast_register(comm_broadcast_cb_t cb, void *user);
int comm_net_broadcast_deregister(void);
int comm_listen_net(void);

#ifdef __cplusplus
}
#endif
