// Command wrappers of the M16 family (the SN-80) and its parameter block.
#pragma once

#include <stdint.h>

#include "protocol/mxx_comm.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
/* The SN-80 parameter block; bytes without a name are carried unchanged. */
typedef struct {
    uint8_t reserved0[82];
    uint8_t flags; /* bit 1 (2): the look-up table is not linear */
    uint8_t reserved83[3];
    uint16_t pot_hv;     /* high-voltage potentiometer code */
    uint16_t offset_adc; /* ADC offset code */
    uint16_t gain_adc;   /* ADC gain code */
    uint16_t num_channels;
    uint16_t peak_pos_cs137; /* channels x 100 */
    uint16_t fwhm_cs137;     /* per cent x 100 */
    uint8_t reserved98[4];
    uint16_t lut_chsum;
    uint16_t offset_calib; /* ADC offset code meaning zero offset */
    uint16_t gain_calib;   /* ADC gain code meaning gain 1 */
    uint8_t reserved108[20];
} M16_params;
#pragma pack(pop)

#define M16_PARAMS_SIZE        128
#define M16_LUT_BLOCK_SIZE     514
#define M16_ENERGY_CALIB_ERROR (-777)
#define M16_SPECTRUM_COMMAND   2020 /* asynchronous spectrum packet */

/* Conversions of the instrument's raw codes. */
float M16_hv_code_to_volts(unsigned code);
float M16_adc_to_value(unsigned raw);
float M16_lld_to_value(unsigned raw);
float M16_offset_code_to_value(int offset_calib, unsigned code);
float M16_gain_code_to_value(int gain_calib, int32_t code);
float M16_temperature_to_degrees(unsigned raw);

int M16_Get_SW_Version(int conn, char *text, int wait);
int M16_Test_USB(int conn, const void *data, int length, void *reply, int *reply_length, int wait);
int M16_Get_Temperature(int conn, float *degrees, int wait);
int M16_Get_3_Voltage(int conn, float *v1, float *v2, float *v3, int wait);
int M16_Get_Param(int conn, M16_params *params, int wait);
int M16_Set_Param(int conn, const M16_params *params, int wait);
int M16_Get_ADC0(int conn, uint16_t *raw, float *value, int wait);
int M16_Test_XRAM(int conn, int wait);
int M16_LUT_LIN(int conn, int wait);
int M16_LUT_SQ(int conn, int wait);
int M16_Set_LUT(int conn, int value, const void *table, uint16_t *reply, int wait);
int M16_Get_High_Voltage(int conn, uint16_t *code, float *volts, int wait);
int M16_Set_High_Voltage(int conn, int code, int wait);
int M16_Get_LLDiscr(int conn, uint16_t *raw, float *value, int wait);
int M16_Set_LLDiscr(int conn, const void *two_bytes, int wait);
int M16_Get_Offset_ADC0(int conn, int offset_calib, uint16_t *code, float *offset, int wait);
int M16_Set_Offset_ADC0(int conn, int code, int wait);
int M16_Get_Gain_ADC0(int conn, int gain_calib, int32_t *code, float *gain, int wait);
int M16_Set_Gain_ADC0(int conn, int code, int wait);
int M16_Start_Meas(int conn, int preset, int wait);
int M16_Stop_Meas(int conn, int wait);
int M16_Start_16bit(int conn, int value, int wait);
int M16_get_LUT_chsum(int conn, uint16_t *chsum, int wait);
int M16_Get_Offset_Calibration(int conn, uint16_t *value, int wait);
int M16_Get_Gain_Calibration(int conn, uint16_t *value, int wait);
int M16_set_linearity_calibration(int conn, int wait);
int M16_scan(int conn, int value, int wait);

/* The gain-setup computation; P, O, G in/out, R out (1: high voltage changed). */
int M16_energy_calib(int conn, float n1, float n2, float f1, float f2, int channels, int offset_calib, int gain_calib,
                     float k, int *pot_hv, int *offset_adc, int *gain_adc, int *remeasure);

int M16_probe(int conn, int probe_counter, unsigned char *bytes, int length);
int M16_test_probe(int conn, MXX_frame *frame, int *type, int probe_counter);

#define M16_TYPE 2

#ifdef __cplusplus
}
#endif
