// Generic USB transport (the instruments with their own bulk interface):
// found among the present USB devices by VID, PID and serial number through
// our USB layer (platform/plat_usb.h), with one bulk read of up to 16,384
// bytes kept outstanding.
#pragma once

#include "comm/comm.h"
#include "platform/plat_usb.h"

#ifdef __cplusplus
extern "C" {
#endif

#define USBUNIV_NAME_SIZE   64 /* the serial number the device must carry: at most 63 characters */
#define USBUNIV_READ_SIZE   16384
#define USBUNIV_MAX_DEVICES 512 /* records per enumeration */

typedef struct {
    char name[USBUNIV_NAME_SIZE];
    int id;
    int vid, pid;
    int stop; /* accessed atomically */
    int wait_mask;
    int wait_result; /* 1 data available, 16 time-out, 32 stop requested */
    int transferred; /* bytes of the last completed read */
    int remaining;   /* of those, not yet handed out */
    int completed;   /* the last read completed and is being handed out */
    unsigned char rbuf[USBUNIV_READ_SIZE];
    plat_usb_dev_t *dev;
} usbuniv_port_t;

typedef struct {
    char name[USBUNIV_NAME_SIZE];
    int vid, pid;
} usbuniv_params_t;

/* -1 (nothing stored) for a missing object, a missing name or one longer
   than 63 characters: it is refused, never cut. */
int usbuniv_set_params(void *obj, int id, int vid, int pid, const char *name);
int usbuniv_init(void **handle);
int usbuniv_free(void **handle);
int usbuniv_connect(void *obj);
int usbuniv_disconnect(void *obj);
int usbuniv_read(void *obj, unsigned char *buf, int *len);
int usbuniv_write(void *obj, const void *data, int count, int *written, int timeout_ms);
int usbuniv_waitset(void *obj, int mask);
int usbuniv_waitget(void *obj, int mask, int *value);
int usbuniv_waitfor(void **handles, int count, int timeout_ms);

extern const comm_transport_t usbuniv_transport;
int usbuniv_set_params_cb(void *obj, int id, const void *params);

/* The listing's filter (pure): a non-zero VID minimum or maximum bounds the
   VID (both included), the same for the PID; the description pattern is
   matched against an empty description, the serial-number pattern against
   the serial number; matches are written as "USBU/<serial>/<vid>/<pid>" up
   to capacity entries. Returns the number listed. */
int usbuniv_filter_list(const plat_usb_info_t *found, int nfound, char (*out)[COMM_CONN_STRING_SIZE], int capacity,
                        const char *desc_pattern, const char *serial_pattern, int vid_min, int vid_max, int pid_min,
                        int pid_max);

/* Lists matching devices. 0 with *count set (0 where there is no USB), or
   -1 when the enumeration fails. The first argument is not used. */
int usbuniv_list_devices(void *ignored, char (*out)[COMM_CONN_STRING_SIZE], int capacity, int *count,
                         const char *desc_pattern, const char *serial_pattern, int vid_min, int vid_max, int pid_min,
                         int pid_max);
int comm_list_devices_usb(void *ignored, char (*out)[COMM_CONN_STRING_SIZE], int capacity, int *count,
                          const char *desc_pattern, const char *serial_pattern, int vid_min, int vid_max, int pid_min,
                          int pid_max);
/* The former enumeration entries: always -1. */
int usbuniv_list_devices_deprecated(void);
int comm_list_devices_usbuniv(void);

#ifdef __cplusplus
}
#endif
