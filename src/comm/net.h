// TCP transport: a non-blocking client socket to a dotted IPv4 host, waited
// on with poll() beside a stop event.
#pragma once

#include "comm/comm.h"
#include "platform/plat_event.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NET_HOST_SIZE 256

/* wait mask / result bits */
#define NET_WAIT_READ  1
#define NET_WAIT_WRITE 2

typedef struct {
    int sock; /* -1 until connected */
    int id;
    char host[NET_HOST_SIZE];
    int port;
    int timeout_ms; /* connect time-out */
    int wait_mask;
    int wait_result;
    plat_event_t stop; /* set by net_disconnect: wakes connect, write and wait */
    int stopped;       /* accessed atomically */
} net_port_t;

typedef struct {
    char host[NET_HOST_SIZE];
    int port;
    int timeout_ms;
} net_params_t;

int net_init_stack(void);
int net_shut_stack(void);
int net_set_params(void *obj, int id, const char *host, int port, int timeout_ms);
int net_init(void **handle);
int net_free(void **handle);
int net_connect(void *obj);
int net_disconnect(void *obj);
int net_read(void *obj, unsigned char *buf, int *len);
int net_write(void *obj, const void *data, int count, int *written, int timeout_ms);
int net_waitset(void *obj, int mask);
int net_waitget(void *obj, int mask, int *value);
int net_waitfor(void **handles, int count, int timeout_ms);

/* The nine operations, and set_params in the form comm_connect_transport takes. */
extern const comm_transport_t net_transport;
int net_set_params_cb(void *obj, int id, const void *params);

#ifdef __cplusplus
}
#endif
