// FTDI chips over libftdi1 (in place of the vendor's D2XX library): the
// device list by USB ids, open by serial number, line settings, reads that
// return what the chip has queued, bounded writes, queue purge and single
// EEPROM words. No wx, no comm types.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define PLAT_FTDI_VID       0x0403 /* the chip maker's own vendor id: any product id is taken */
#define PLAT_FTDI_TEXT_SIZE 64     /* serial number and description buffers */

typedef struct {
    int vid, pid;
} plat_usb_id_t;

typedef struct {
    int vid, pid;
    char serial[PLAT_FTDI_TEXT_SIZE];
    char description[PLAT_FTDI_TEXT_SIZE];
} plat_ftdi_info_t;

typedef struct plat_ftdi plat_ftdi_t;

/* Lists the FTDI devices present: those with the chip maker's vendor id and
   those carrying one of the given id pairs (custom ids programmed into the
   chip's EEPROM). A device whose serial number does not fit its buffer is
   left out (never cut into another id), a description is cut to its buffer;
   a device whose strings cannot be read (no access) is left out too. Returns the number written
   (at most max); 0 where there is no USB bus; -1 when the list could not be
   built. */
int plat_ftdi_list(const plat_usb_id_t *ids, int nids, plat_ftdi_info_t *out, int max);

/* Opens the device of that serial number (exact match) among the devices
   plat_ftdi_list would report. 0 with *out set, -1 not found or not opened. */
int plat_ftdi_open(const char *serial, const plat_usb_id_t *ids, int nids, plat_ftdi_t **out);
void plat_ftdi_close(plat_ftdi_t *dev);

int plat_ftdi_purge(plat_ftdi_t *dev);
int plat_ftdi_set_baud(plat_ftdi_t *dev, int baud);
/* bits 5..8; stop 0 one, 1 one and a half, 2 two; parity 0 none, 1 odd, 2 even */
int plat_ftdi_set_line(plat_ftdi_t *dev, int bits, int stop, int parity);
int plat_ftdi_set_flow(plat_ftdi_t *dev, int rtscts);

/* Reads what the chip has queued, at most cap bytes; returns within the
   chip's latency (a few ms) or the poll interval. Count (0 = nothing), or -1
   when the device failed or is gone. */
int plat_ftdi_read(plat_ftdi_t *dev, unsigned char *buf, int cap);
/* Writes count bytes, at most timeout_ms (0: until done or *stop is
   non-zero, checked between short waits). Bytes written (fewer when cut
   short), or -1 when the device failed. */
int plat_ftdi_write(plat_ftdi_t *dev, const void *data, int count, int timeout_ms, const int *stop);

int plat_ftdi_eeprom_read_word(plat_ftdi_t *dev, int index, unsigned short *value);
int plat_ftdi_eeprom_write_word(plat_ftdi_t *dev, int index, unsigned short value);
int plat_ftdi_eeprom_erase(plat_ftdi_t *dev);

#ifdef __cplusplus
}
#endif
