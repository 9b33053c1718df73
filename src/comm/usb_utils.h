// Pieces shared by the USB transports: the listing patterns, the FTDI EEPROM
// checksum, and the USB hot-plug registration with its thread.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Compares text with pattern character by character over the shorter of the
   two; "?" in the pattern matches any character. A missing or empty pattern
   matches everything. 1 match, 0 mismatch. */
int usb_pattern_match(const char *text, const char *pattern);

/* The FTDI EEPROM checksum of words 0 to 62: from 0xAAAA, each word is XORed
   in and the 16-bit value rotated left by one. */
unsigned short ftdi_eeprom_checksum(const unsigned short *words, int nwords);

/* Hot-plug: one registration whose callback is called on every USB device
   arrival and removal from the registration's thread. The callback must only
   post (it must not register or deregister). */
typedef void (*usb_event_cb_t)(void *owner);
typedef struct usb_event_reg usb_event_reg_t;

usb_event_reg_t *usb_event_reg_create(void);
/* Deregisters (stopping the thread) and releases the record. */
void usb_event_reg_destroy(usb_event_reg_t *rec);
/* Stores callback and owner (replacing an earlier registration's) and starts
   the thread when it does not run. 0, or -1 when the thread cannot start. */
int usb_register(usb_event_reg_t *rec, usb_event_cb_t cb, void *owner);
/* Stops the thread and waits for it; afterwards the callback is not called
   again. 0. */
int usb_deregister(usb_event_reg_t *rec);
/* 1 while the thread runs. */
int usb_registered(usb_event_reg_t *rec);
/* 1 when the thread receives the system's hot-plug events, 0 when it only
   waits to be stopped (a system without USB hot-plug). */
int usb_hotplug_live(usb_event_reg_t *rec);
/* What the thread does per arrival or removal: calls the callback with the
   owner. Returns 1 when a callback was called. */
int usb_notify(usb_event_reg_t *rec);

/* The process-wide registration of the communication library. -1 when the
   library is not initialised, else 0 (registration: -1 also when the thread
   cannot start). */
int comm_usb_register(usb_event_cb_t cb, void *owner);
int comm_usb_deregister(void);
/* 1 while the process-wide registration's thread runs (0 also when the
   library is not initialised). */
int comm_usb_registered(void);
/* Does on the caller's thread what the hot-plug thread does per arrival or
   removal: calls the registered callback. 1 when one was called. Lets the
   registration be exercised where no device can be plugged in. */
int comm_usb_notify(void);

#ifdef __cplusplus
}
#endif
