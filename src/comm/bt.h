// Bluetooth transport and discovery: RFCOMM connections named by "BLTH"
// strings, reached through the Bluetooth stack table, and an inquiry thread
// that lists the devices in range whose class of device equals a filter.
// The stack behind the table is BlueZ (prefix bt_bz_, bt_bluez.cpp).
#pragma once

#include "comm/comm.h"
#include "comm/threads.h"
#include "platform/plat_event.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BT_ADDRESS_SIZE        32 /* transport object: at most 31 characters */
#define BT_PIN_SIZE            32 /* at most 31 characters */
#define BT_RESULT_ADDRESS_SIZE 20
#define BT_RESULT_NAME_SIZE    64
#define BT_MAX_RESULTS         255
#define BT_INQUIRY_LENGTH      10 /* units of 1.28 s */
#define BT_DEFAULT_CHANNEL     1
#define BT_DEFAULT_TIMEOUT_MS  60000
#define BT_DEFAULT_PIN         "1234"
#define BT_NAME_TIMEOUT_MS     5000 /* remote-name request per device without a name */

/* wait mask / result bits */
#define BT_WAIT_READ  1
#define BT_WAIT_WRITE 2

typedef struct {
    int sock; /* -1 until created */
    int id;
    char address[BT_ADDRESS_SIZE];
    int channel;
    int timeout_ms; /* connect time-out */
    int wait_mask;
    int wait_result;
    char pin[BT_PIN_SIZE];
    plat_event_t stop; /* set by bt_bz_disconnect */
    int stopped;       /* accessed atomically */
} bt_port_t;

typedef struct {
    char address[BT_ADDRESS_SIZE];
    int channel;
    char pin[BT_PIN_SIZE];
    int timeout_ms;
} bt_params_t;

typedef struct {
    char address[BT_RESULT_ADDRESS_SIZE];
    char name[BT_RESULT_NAME_SIZE];
    int dev_class;
    int value;
} bt_result_t;

/* The 92-byte entries of comm_bt_discover_wait_deprecated */
typedef struct {
    char address[BT_RESULT_ADDRESS_SIZE];
    char name[BT_RESULT_NAME_SIZE];
    int dev_class;
    int reserved; /* 0 */
} bt_result_entry_t;

typedef struct bt_inquiry bt_inquiry_t;
typedef int (*bt_inquiry_step_t)(bt_inquiry_t *rec);
typedef void (*bt_progress_cb_t)(const bt_result_t *results, int count, int running, void *user);

struct bt_inquiry {
    thread_t thread;
    void *lookup;     /* the running inquiry of the stack, or none */
    int cancel;       /* accessed atomically */
    int class_filter; /* 0: any class */
    bt_progress_cb_t progress;
    int (*add)(bt_inquiry_t *rec, const char *address, int dev_class, const char *name, int value);
    int count;
    bt_result_t results[BT_MAX_RESULTS];
    bt_inquiry_step_t init, start, loop, shut, cancel_step;
    void *user;
    plat_event_t cancel_event; /* wakes the loop's wait */
};

/* The Bluetooth stack table. */
typedef struct {
    int (*set_params)(void *obj, int id, const char *address, int channel, const char *pin, int timeout_ms);
    comm_transport_t ops;
    int (*adapter_available)(void);
    int (*shut_stack)(void);
    bt_inquiry_step_t inquiry_init, inquiry_start, inquiry_loop, inquiry_shut, inquiry_cancel;
} bt_stack_t;

extern bt_stack_t bt_stack;

/* Fills bt_stack with the BlueZ functions when Bluetooth sockets are
   available. 0, or -1 (no Bluetooth on this system). */
int bt_init_stack(void);
int bt_shut_stack(void);

/* The 48-bit address of a text: exactly 12 hexadecimal digits, separators
   such as ":" skipped; out[0] least significant. 0, or -1 otherwise. */
int bt_parse_address(const char *text, unsigned char out[6]);

/* Adds or updates a result (see the implementation); its index or -1. An
   address that does not fit 19 characters is refused; a name is bounded by
   its field; at most BT_MAX_RESULTS entries. */
int add_result(bt_inquiry_t *rec, const char *address, int dev_class, const char *name, int value);

/* Writes the connection string of one result (128-byte buffer): "BLTH",
   address, channel 1, the default PIN, 60000 ms, class in decimal, the name
   or "Unknown" ("/" in a name becomes "_" so that the fields stay). 0/-1. */
int bt_result_conn_string(const bt_result_t *r, char *out);

int bt_discover(bt_inquiry_t *rec, int class_filter, bt_progress_cb_t progress, bt_inquiry_step_t init,
                bt_inquiry_step_t start, bt_inquiry_step_t loop, bt_inquiry_step_t shut, bt_inquiry_step_t cancel,
                void *user);
int bt_discover_cancel(bt_inquiry_t *rec);
int bt_discover_wait(bt_inquiry_t *rec);

/* BlueZ stack (bt_bluez.cpp) */
int bt_bz_init_stack(void);
int bt_bz_shut_stack(void);
int bt_bz_adapter_available(void);
int bt_bz_set_params(void *obj, int id, const char *address, int channel, const char *pin, int timeout_ms);
int bt_bz_init(void **handle);
int bt_bz_free(void **handle);
int bt_bz_connect(void *obj);
int bt_bz_disconnect(void *obj);
int bt_bz_read(void *obj, unsigned char *buf, int *len);
int bt_bz_write(void *obj, const void *data, int count, int *written, int timeout_ms);
int bt_bz_waitset(void *obj, int mask);
int bt_bz_waitget(void *obj, int mask, int *value);
int bt_bz_waitfor(void **handles, int count, int timeout_ms);
int bt_bz_inquiry_init(bt_inquiry_t *rec);
int bt_bz_inquiry_start(bt_inquiry_t *rec);
int bt_bz_inquiry_loop(bt_inquiry_t *rec);
int bt_bz_inquiry_cancel(bt_inquiry_t *rec);
int bt_bz_inquiry_shut(bt_inquiry_t *rec);

/* Library entries */
int comm_bt_is_available(void);
int comm_bt_discover(bt_progress_cb_t progress, int class_filter, void *user);
int comm_bt_discover_cancel(void *ignored1, void *ignored2);
/* out must hold BT_MAX_RESULTS strings of 128 bytes. */
int comm_bt_discover_wait(char (*out)[COMM_CONN_STRING_SIZE], int *count);
/* The same with the capacity of out given. */
int comm_bt_discover_wait_n(char (*out)[COMM_CONN_STRING_SIZE], int capacity, int *count);
int comm_bt_discover_wait_deprecated(bt_result_entry_t *out, int *count);

/* Called by comm_init / comm_shut. */
int bt_comm_start(void);
void bt_comm_stop(void);
int bt_comm_started(void);

#ifdef __cplusplus
}
#endif
