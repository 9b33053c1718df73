// Bluetooth over BlueZ (in place of the Windows Bluetooth stack): whether
// the kernel offers Bluetooth sockets and a radio is present, RFCOMM stream
// sockets, the serial-port service's channel from SDP, and a device inquiry
// on the raw HCI socket that can be cancelled. No wx, no comm types.
//
// Addresses are 6 bytes, least significant first (BlueZ's bdaddr_t order).
#pragma once

#include <stdint.h>

#include "platform/plat_event.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PLAT_BT_NAME_SIZE 64

/* 1 when RFCOMM sockets can be created, else 0. */
int plat_bt_stack_available(void);
/* 1 when at least one radio is present and up, else 0. */
int plat_bt_adapter_available(void);

/* A non-blocking RFCOMM stream socket, or -1. */
int plat_bt_rfcomm_socket(void);
/* Starts a connect: 0 connected, 1 in progress, -1 failed (errno). */
int plat_bt_rfcomm_connect_start(int fd, const uint8_t addr[6], int channel);
/* The RFCOMM channel of the device's serial-port service (SDP). 0, or -1. */
int plat_bt_sdp_serial_channel(const uint8_t addr[6], int *channel);

/* Formats as "XX:XX:XX:XX:XX:XX" (most significant first); size >= 18. */
void plat_bt_format_address(const uint8_t addr[6], char *out, int size);

typedef struct {
    uint8_t addr[6];
    uint32_t dev_class;
    char name[PLAT_BT_NAME_SIZE]; /* from extended inquiry data; "" when absent */
} plat_bt_found_t;

/* Parses one HCI event packet (packet type byte first) of an inquiry: fills
   up to max results and returns their count; *complete is set to 1 for the
   inquiry-complete event. -1 for a packet that is not an event or whose
   length does not hold what it announces. */
int plat_bt_parse_inquiry_event(const uint8_t *pkt, int len, plat_bt_found_t *out, int max, int *complete);
/* The device name from extended inquiry data (complete or shortened name),
   bounded by size. 1 found, 0 none. */
int plat_bt_eir_name(const uint8_t *eir, int len, char *out, int size);

typedef struct plat_bt_inquiry plat_bt_inquiry_t;
/* Opens the first radio and starts an inquiry of length units of 1.28 s
   (general access code). 0 with *out set, -1 (no radio, no rights). */
int plat_bt_inquiry_start(plat_bt_inquiry_t **out, int length);
/* Waits for the next inquiry event or the cancel event. Results as
   plat_bt_parse_inquiry_event; *complete is 1 when the inquiry ended. -1 on
   failure or when cancel was set. */
int plat_bt_inquiry_next(plat_bt_inquiry_t *q, const plat_event_t *cancel, plat_bt_found_t *out, int max,
                         int *complete);
/* Asks the remote device for its name (bounded by size). 0, or -1. */
int plat_bt_inquiry_remote_name(plat_bt_inquiry_t *q, const uint8_t addr[6], char *out, int size, int timeout_ms);
/* Ends a running inquiry and closes. */
void plat_bt_inquiry_close(plat_bt_inquiry_t *q);

#ifdef __cplusplus
}
#endif
