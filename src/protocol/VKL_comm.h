// Legacy serial protocol of the VK-740: one-byte commands from the host,
// "ZZZZ" + type-letter frames from the instrument (menu, start/status/
// parameter acknowledgements, spectra it sends on its own while measuring).
// Runs over the connection table; the connection's event procedure files
// the replies that the blocking command functions wait for.
//
// All functions have C linkage and return 0 for success, negative values for
// failures.
#pragma once

#include <stdint.h>

#include "protocol/VKL_frame.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Line settings */
#define VKL_BAUD             19200
#define VKL_DATA_BITS        8
#define VKL_STOP_BITS        1
#define VKL_PARITY           0
#define VKL_READ_BUFFER_SIZE 4096
#define VKL_READER_WAIT_MS   1500
#define VKL_WRITE_TIMEOUT_MS 1000

/* Command bytes */
#define VKL_CMD_TEST_COM         0x55
#define VKL_CMD_START            12
#define VKL_CMD_SET_GAIN         23
#define VKL_CMD_MENU             25
#define VKL_CMD_GET_START_STATUS 26
#define VKL_CMD_STOP             28
#define VKL_CMD_GET_PARAM        29
#define VKL_CMD_SET_PARAM        30
#define VKL_CMD_SET_PARAM_DATA   32 /* never sent: the record bytes follow command 30 */

/* Request keys under which replies are filed */
#define VKL_KEY_SPECTRUM       88
#define VKL_KEY_UNUSED2        997
#define VKL_KEY_UNUSED1        998
#define VKL_KEY_TEST_COM       999
#define VKL_KEY_START          1012
#define VKL_KEY_SET_GAIN       1023
#define VKL_KEY_MENU           1025
#define VKL_KEY_START_STATUS   1026
#define VKL_KEY_STOP           1028
#define VKL_KEY_GET_PARAM      1029
#define VKL_KEY_SET_PARAM      1030
#define VKL_KEY_SET_PARAM_DATA 1032

/* Wait times */
#define VKL_WAIT_TEST_COM_MS     1000
#define VKL_WAIT_START_MS        3000
#define VKL_WAIT_SET_GAIN_MS     1000
#define VKL_WAIT_MENU_MS         1000
#define VKL_WAIT_START_STATUS_MS 1000
#define VKL_WAIT_STOP_MS         100
#define VKL_WAIT_PARAM_MS        1000

/* Parameter record */
#define VKL_PARAM_SIZE          304
#define VKL_PARAM_FW_VERSION    0
#define VKL_PARAM_SERIAL        5
#define VKL_PARAM_TEXT_SIZE     5
#define VKL_PARAM_RESOLUTION    14
#define VKL_PARAM_GAIN          22
#define VKL_PARAM_CHANNELS      38
#define VKL_PARAM_DATE          56
#define VKL_PARAM_LABEL         100
#define VKL_PARAM_REF_ENERGIES  110
#define VKL_PARAM_REF_CHANNELS  118
#define VKL_PARAM_CS137_CHANNEL 140
/* Calibration words: channel = c0 + c1 E + c2 E^2 (E in keV). */
#define VKL_PARAM_CALIB_C0      182
#define VKL_PARAM_CALIB_C1      186
#define VKL_PARAM_CALIB_C2      190
#define VKL_PARAM_TEXT2         284
#define VKL_PARAM_CHSUM         302
#define VKL_GAIN_MIN            1
#define VKL_GAIN_MAX            510

/* Results besides 0 and -1 */
#define VKL_RES_NO_CONN  (-3) /* VKL_Start_Meas: no protocol record for the id */
#define VKL_RES_BAD_ARGS (-4)

/* Connection and state */
int VKL_init(void);
int VKL_shut(void);
int VKL_connect(const char *port, int *id, int flow, VKL_conn_cb connected, VKL_conn_cb conn_error,
                VKL_conn_cb disconnected, VKL_spectrum_cb spectrum, void *user);
int VKL_disconnect(int id);
int VKL_get_conn_state_id(int id);
/* The record stays valid until the next VKL_connect or VKL_shut. */
VKL_conn *VKL_get_conn_data(int id);
int VKL_is_connected(int id);
int VKL_is_disconnected(int id);
/* The instruments' FTDI adapters as "USBF" connection strings, up to
   capacity; 0 with *count set, or -1 (bad arguments, library not
   initialised, listing failed). */
#define VKL_USB_VID         0x0403
#define VKL_USB_PID         0x6001
#define VKL_USB_DESCRIPTION "VKL"
#define VKL_USB_SERIAL      "1"
int VKL_list_devices(char (*out)[128], int capacity, int *count);

/* Commands */
int VKL_Test_COM(int id, unsigned char *reply, int capacity, int wait);
int VKL_Menu(int id, int wait);
int VKL_Set_Gain(int id, int gain, int wait);
int VKL_Get_Param(int id, unsigned char *record, int wait);
int VKL_Set_Param(int id, const unsigned char *record, int wait);
int VKL_Set_Param_CMD(int id, const unsigned char *record, int wait);
int VKL_Set_Param_Data(int id, const unsigned char *record, int wait);
int VKL_Start_Meas(int id, int preset, int wait);
int VKL_Stop_Meas(int id, int wait);
int VKL_Get_Start_STATUS(int id, unsigned char *reply, int *length, int wait);
int VKL_Test_Response(int id, int wait_result, const unsigned char *buf0, int len0, const unsigned char *buf1, int len1,
                      const unsigned char *buf2, int len2, unsigned char *out, int *out_length, int *done);
int VKL_make_command(unsigned char *out, int type, const unsigned char *payload, int length);

/* Parameter record */
uint16_t VKL_param_chsum(const unsigned char *record);
void VKL_param_set_chsum(unsigned char *record);
int VKL_Get_Defaults_ZOL(int id, unsigned char *record);
int VKL_Get_Defaults_3V03(int id, unsigned char *record);
int VKL_energy_calib(int id, float nominal, float nominal2, float found, float found2, int channels, int *offset,
                     int *gain);

/* The connection's event procedure: feeds the line's bytes to the receiver
   (VKL_frame.h). */
int VKL_event_proc(int id, int event, unsigned char *bytes, int count, void *record);

#ifdef __cplusplus
}
#endif
