// Generic USB devices over libusb-1.0 (in place of the Windows device
// enumeration and WinUSB): the device list with ids and serial numbers, open
// by VID, PID and serial number with the instrument's interface, one bulk
// read kept outstanding, bounded bulk writes, and hot-plug notification.
// No wx, no comm types.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define PLAT_USB_SERIAL_SIZE      64
#define PLAT_USB_INSTRUMENT_IFACE 2 /* composite instruments carry their data on interface 2 */

typedef struct {
    int vid, pid, rev;
    char serial[PLAT_USB_SERIAL_SIZE];
} plat_usb_info_t;

/* Lists the present devices that carry a serial number (one that does not
   fit the buffer, or cannot be read for lack of access, leaves the device
   out). Count (at most max); 0 where there is no USB bus; -1 when the list
   could not be built. */
int plat_usb_list(plat_usb_info_t *out, int max);

/* The interface to claim among the numbers of a configuration's interfaces:
   PLAT_USB_INSTRUMENT_IFACE when present, else the first; -1 when none. */
int plat_usb_pick_interface(const int *numbers, int n);

/* Bulk endpoints of an interface from its endpoint addresses and attribute
   bytes: the first bulk IN and the first bulk OUT (0 where missing). */
void plat_usb_pick_endpoints(const unsigned char *addresses, const unsigned char *attributes, int n,
                             unsigned char *bulk_in, unsigned char *bulk_out);

typedef struct plat_usb_dev plat_usb_dev_t;

/* Finds the device with these ids and exactly this serial number, opens it
   and claims its interface (detaching a kernel driver). 0 with *out set,
   -1 not found, -2 found but not opened or claimed (access, busy), -3 no
   bulk endpoints. */
int plat_usb_open(int vid, int pid, const char *serial, plat_usb_dev_t **out);
/* Cancels what is outstanding and releases everything. */
void plat_usb_close(plat_usb_dev_t *dev);

/* Starts one bulk read into buf (which must stay valid until it completed or
   the device is closed). 0, or -1. */
int plat_usb_read_submit(plat_usb_dev_t *dev, unsigned char *buf, int len);
/* Waits up to timeout_ms (0 = only look) for the outstanding read. 1 done
   (*n bytes, 0 on a short empty packet), 0 not yet, -1 failed (device
   gone). plat_usb_wake makes a waiting call return early. */
int plat_usb_read_wait(plat_usb_dev_t *dev, int timeout_ms, int *n);
void plat_usb_wake(plat_usb_dev_t *dev);

/* One bulk write; waits at most timeout_ms (0: until done or *stop is
   non-zero, checked between short waits). Bytes transferred (a write cut
   short is cancelled and reports what went out), or -1. */
int plat_usb_write(plat_usb_dev_t *dev, const void *data, int count, int timeout_ms, const int *stop);

/* Hot-plug: calls cb(arg) on every device arrival and removal, from the
   thread that runs plat_usb_hotplug_run. */
typedef void (*plat_usb_hotplug_cb)(void *arg);
typedef struct plat_usb_hotplug plat_usb_hotplug_t;
/* 0 with *out set, or -1 when this system offers no hot-plug events. */
int plat_usb_hotplug_open(plat_usb_hotplug_t **out, plat_usb_hotplug_cb cb, void *arg);
/* Delivers what arrived, waiting up to timeout_ms. 0, or -1. */
int plat_usb_hotplug_run(plat_usb_hotplug_t *h, int timeout_ms);
/* Makes a running plat_usb_hotplug_run return at once (any thread). */
void plat_usb_hotplug_wake(plat_usb_hotplug_t *h);
void plat_usb_hotplug_close(plat_usb_hotplug_t *h);

/* Where libusb offers no hot-plug: the kernel's device events (uevent
   netlink socket). A non-blocking socket, or -1. */
int plat_uevent_open(void);
/* Whether one kernel device event is the arrival or removal of a USB device
   ("add@" / "remove@" with SUBSYSTEM=usb and DEVTYPE=usb_device; fields
   separated by zero bytes). 1 yes, 0 no. */
int plat_uevent_is_usb_change(const char *msg, int len);
/* Reads every pending event of the socket; returns how many were USB device
   arrivals or removals, or -1 on failure. */
int plat_uevent_drain(int fd);

#ifdef __cplusplus
}
#endif
