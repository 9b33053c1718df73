// FTDI USB transport: instruments with an FTDI USB-to-serial chip, opened by
// serial number through our FTDI layer (platform/plat_ftdi.h), with optional
// line settings, waits for received bytes, and the chip's EEPROM.
#pragma once

#include "comm/comm.h"
#include "platform/plat_ftdi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define USBFTDI_SERIAL_SIZE       64   /* at most 63 characters */
#define USBFTDI_DESC_SIZE         64   /* description entries of the listing */
#define USBFTDI_RX_SIZE           4096 /* bytes taken from the chip per poll */
#define FTDI_EEPROM_WORDS         64
#define FTDI_EEPROM_BYTES         128
#define FTDI_EEPROM_CHECKSUM_WORD 63
#define USBFTDI_MAX_IDS           8 /* custom id pairs searched beside the chip maker's */

/* Line values for the chip, from a connection's numbers */
#define USBFTDI_STOP_1  0
#define USBFTDI_STOP_15 1
#define USBFTDI_STOP_2  2

typedef struct {
    char serial[USBFTDI_SERIAL_SIZE];
    int baud; /* 0: leave every line setting of the chip as it is */
    int data_bits;
    int stop_bits;
    int parity;
    int flow;
    int id;
    plat_ftdi_t *dev; /* the open device, or none */
    int stop;         /* accessed atomically */
    int wait_mask;
    int wait_result;                   /* 1 bytes received, 16 time-out, 32 stop requested */
    unsigned char rx[USBFTDI_RX_SIZE]; /* bytes taken from the chip, not yet read */
    int rx_len, rx_pos;
} usbftdi_port_t;

typedef struct {
    char serial[USBFTDI_SERIAL_SIZE];
    int baud, data_bits, stop_bits, parity, flow;
} usbftdi_params_t;

/* The chip's values for a connection's line numbers: data bits 5, 6, 7 are
   kept, anything else is 8; stop bits 2 -> one and a half, 3 -> two, else
   one; parity 1 odd, 2 even, else none; flow 1 RTS/CTS, else none. */
void usbftdi_line_values(int data_bits, int stop_bits, int parity, int flow, int *bits, int *stop, int *par,
                         int *rtscts);

/* Stores the parameters. -1 (nothing stored) for a missing object or serial
   number or one longer than 63 characters: it is refused, never cut. */
int usbftdi_set_params(void *obj, int id, const char *serial, int baud, int data_bits, int stop_bits, int parity,
                       int flow);
int usbftdi_init(void **handle);
int usbftdi_free(void **handle);
int usbftdi_connect(void *obj);
int usbftdi_disconnect(void *obj);
int usbftdi_read(void *obj, unsigned char *buf, int *len);
int usbftdi_write(void *obj, const void *data, int count, int *written, int timeout_ms);
int usbftdi_waitset(void *obj, int mask);
int usbftdi_waitget(void *obj, int mask, int *value);
int usbftdi_waitfor(void **handles, int count, int timeout_ms);

extern const comm_transport_t usbftdi_transport;
int usbftdi_set_params_cb(void *obj, int id, const void *params);

/* Custom id pairs (an instrument's own VID and PID in the chip's EEPROM)
   under which FTDI chips are searched beside the chip maker's vendor id.
   Listing with a VID and PID adds them; so does a "USBF" string that carries
   them. 0, or -1 when the table is full or the pair is 0. */
int usbftdi_add_device_ids(int vid, int pid);

/* The listing's filter over found devices (pure): devices with an empty
   description are skipped, the patterns are matched with usb_pattern_match;
   a match writes its description (when desc_out is given) and
   "USBF/<serial>/<vid>/<pid>" with the caller's VID and PID (when cs_out is
   given), up to capacity entries. Returns the number listed. */
int usbftdi_filter_list(const plat_ftdi_info_t *found, int nfound, char (*desc_out)[USBFTDI_DESC_SIZE],
                        char (*cs_out)[COMM_CONN_STRING_SIZE], int capacity, const char *desc_pattern,
                        const char *serial_pattern, int vid, int pid);

/* Lists FTDI devices: at most capacity devices are examined. 0 with *count
   set (0 where there is no USB), or -1 when the list could not be built. */
int usbftdi_list_devices(char (*desc_out)[USBFTDI_DESC_SIZE], char (*cs_out)[COMM_CONN_STRING_SIZE], int capacity,
                         int *count, const char *desc_pattern, const char *serial_pattern, int vid, int pid);
int comm_list_devices_ftdi(char (*desc_out)[USBFTDI_DESC_SIZE], char (*cs_out)[COMM_CONN_STRING_SIZE], int capacity,
                           int *count, const char *desc_pattern, const char *serial_pattern, int vid, int pid);

/* Checks a read EEPROM image (pure): 0 when shorter than the whole image (no
   test possible) or when word 63 equals the checksum of words 0 to 62, else
   -1. Logs the two values to "FTDI" when it tests. */
int ftdi_eeprom_check(const unsigned char *buf, int length);

/* The EEPROM of an open device. Reading: min(length, 128) / 2 words, low
   byte first, then ftdi_eeprom_check. Writing: only a whole image (128 bytes
   or more: a shorter one would leave the erased rest blank) is erased and
   written as given. 0, or -1. (Named with the transport prefix: libftdi1
   exports ftdi_read_eeprom and ftdi_write_eeprom itself.) */
int usbftdi_read_eeprom(void *obj, unsigned char *buf, int length);
int usbftdi_write_eeprom(void *obj, const unsigned char *buf, int length);

/* On a connection opened with "USBF" or "USBS" and open now. -1 when the
   library is not initialised, for id 0, an id not in its slot, another
   transport or a connection not open. */
int comm_ftdi_read_eeprom(int id, unsigned char *buf, int length);
int comm_ftdi_write_eeprom(int id, const unsigned char *buf, int length);

#ifdef __cplusplus
}
#endif
