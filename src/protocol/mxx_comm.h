// Instrument packet protocol over the connection table: sending commands with
// retries on busy and reply matching, the connection's event procedure
// (frame parsing, identification probes, asynchronous handlers), connection
// string presets and the small MCH and MVD modules.
#pragma once

#include "comm/bt.h"
#include "protocol/mxx_frame.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results of MXX_send_cmd besides 0 and the transport's negative codes. */
#define MXX_RES_OK               0
#define MXX_RES_INSTRUMENT_ERROR 1
#define MXX_RES_TIMEOUT          255
/* The reply did not fit the caller's buffer: nothing was copied. */
#define MXX_RES_REPLY_TOO_LARGE  (-20)
/* The instrument still answered busy after the last try. */
#define MXX_RES_BUSY             (-21)
/* Bad arguments (negative or oversized payload). */
#define MXX_RES_BAD_ARGS         (-22)

#define MXX_MAX_HANDLERS     255
#define MXX_CATCH_ALL        0xFFFF
#define MXX_READ_BUFFER_SIZE 4096
#define MXX_IDLE_TIMEOUT_MS  200
#define MXX_MAX_PROBE_TICKS  5

typedef struct MXX_conn MXX_conn;

typedef int (*MXX_probe_fn)(int id, int probe_counter, unsigned char *bytes, int length);
typedef int (*MXX_test_fn)(int id, MXX_frame *frame, int *type, int probe_counter);
typedef void (*MXX_connected_cb)(int id, MXX_conn *conn, int type, void *owner);
typedef void (*MXX_conn_error_cb)(int id, MXX_conn *conn, void *owner);
typedef void (*MXX_disconnected_cb)(int id, MXX_conn *conn, void *owner);
typedef void (*MXX_async_handler)(int id, MXX_conn *conn, MXX_frame *frame, void *owner);
typedef int (*MXX_wait_cb)(void *p, int value, int a, int b);
typedef void (*MXX_list_changed_cb)(void *owner);

typedef struct {
    uint16_t command;
    MXX_async_handler handler;
} MXX_handler_entry;

struct MXX_conn {
    int identified;
    void *owner;
    MXX_parser parser; /* frame buffer, parser position, expected, received */
    int probe_counter;
    int num_tries;
    int type;
    MXX_probe_fn probe;
    MXX_test_fn test;
    MXX_connected_cb on_connected;
    MXX_conn_error_cb on_conn_error;
    MXX_disconnected_cb on_disconnected;
    int handler_count;
    MXX_handler_entry handlers[MXX_MAX_HANDLERS];
    int id; /* the connection this object belongs to */
};

/* One network broadcast answer, kept as three texts. */
typedef struct {
    char key[10];
    char name[16];
    char info[40];
} MXX_broadcast_entry;

typedef struct {
    int count;
    MXX_broadcast_entry entries[20];
} MXX_broadcast_list_t;

int MXX_init(MXX_wait_cb wait_cb, MXX_list_changed_cb list_changed, void *owner);
int MXX_shut(void);
int MXX_idle_wait(void *p, int value, int a, int b);

int MXX_connect(const char *conn_string, int *id, MXX_connected_cb on_connected, MXX_conn_error_cb on_conn_error,
                MXX_disconnected_cb on_disconnected, MXX_probe_fn probe, MXX_test_fn test, void *owner);
int MXX_disconnect(int id);
int MXX_wait_connected(int id, int timeout_ms);
int MXX_get_conn_state_id(int id);
int MXX_set_cmd_num_try(int id, int num_tries);
/* The number of tries of a connection; 1 when it is not known. */
int MXX_get_cmd_num_try(int id);
int MXX_hook_async_event(int id, int command, MXX_async_handler handler);

int MXX_send_cmd(int id, int command, int parameter, const void *payload, int payload_length, void *reply,
                 int reply_capacity, int *reply_length, int *reply_parameter, int *reply_status, int timeout_ms,
                 int wait);

int MXX_event_proc(int id, int event, unsigned char *bytes, int length, void *object);

/* Has the form of the broadcast listener's callback. */
int MXX_broadcast_event_proc(unsigned char *bytes, int length, void *user);
int MXX_net_broadcast_reset_list(void);
int MXX_broadcast_list(MXX_broadcast_list_t *out);

typedef int (*MXX_broadcast_cb)(unsigned char *data, int length, void *user);
int MXX_send_broadcast_net_message(void *ignored, int port);
int MXX_net_broadcast_register(MXX_broadcast_cb cb, void *user);
int MXX_net_broadcast_deregister(void);

/* Connection-string presets of the instruments (buffers of 128 bytes). */
#define MXX_USB_VID           0x1781
#define MXX_USB_PID_FTDI      0x0C44
#define MXX_USB_PID_UNIV      0x0C45
#define MXX_USB_PID_UNIV_LAST 0x0C4D /* the generic-USB instruments use 0x0C45 to 0x0C4D */
#define MXX_CONN_STRING_SIZE  128
#define MXX_BT_DEVICE_CLASS   0xFFE050
int MXX_make_usb_conn_string(char *buffer, const char *prefix, const char *device_id);

/* The instruments plugged in, as connection strings: the generic-USB ones
   first, then the FTDI ones while fewer than capacity were listed; *count is
   the total. Returns the generic-USB listing's result (0, or -1 when it
   failed or the library is not initialised). */
int MXX_list_usb_devices(char (*out)[MXX_CONN_STRING_SIZE], int capacity, int *count);

/* Bluetooth discovery of the instruments (class of device 0xFFE050). */
typedef bt_progress_cb_t MXX_bt_progress_cb;
int MXX_bt_is_available(void);
int MXX_comm_bt_discover(MXX_bt_progress_cb progress, void *user);
int MXX_comm_bt_discover_cancel(void *ignored, void *value);
/* out must hold 255 strings of 128 bytes (one per possible result). */
int MXX_comm_bt_discover_wait(char (*out)[MXX_CONN_STRING_SIZE], int *count);
int MXX_make_bt_conn_string(char *buffer, const char *address, const char *name);
/* The pairing PIN put into Bluetooth connection strings (four digits; "1234"
   unless the program configures another). */
int MXX_set_bt_pin(const char *pin);
int MXX_make_serial_conn_string(char *buffer, int port_number);
int MXX_make_serial_path_conn_string(char *buffer, const char *path);
int MXX_make_net_conn_string(char *buffer, const char *host, int port);

int MCH_send_msg(int id, const void *message);
int MVD_probe(int id);
int MVD_test_probe(int id, MXX_frame *frame, int *type);

#ifdef __cplusplus
}
#endif
