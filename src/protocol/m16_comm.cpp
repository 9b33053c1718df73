/*
 * Wraps the M16 instrument's numbered commands in MXX_send_cmd and converts its raw register codes
 * to scaled values. Most functions send a small request through the local send helper with a
 * one-second timeout (the LUT commands allow 10 or 20 s) and decode the reply with MXX_get_u16 or
 * MXX_get_u32. Outputs are written after a zero result; M16_Get_3_Voltage zeroes them on failure
 * instead, and M16_Get_Param clears its record before sending. M16_energy_calib uses the same
 * conversions to derive new offset and gain codes, or a new high-voltage code, from two reference
 * peaks.
 */
#include "protocol/m16_comm.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

// M16_Set_Param sends the structure's bytes verbatim, so its size and field offsets are pinned
// here.
static_assert(sizeof(M16_params) == M16_PARAMS_SIZE, "M16_params is 128 bytes");
static_assert(offsetof(M16_params, flags) == 82, "layout");
static_assert(offsetof(M16_params, pot_hv) == 86, "layout");
static_assert(offsetof(M16_params, num_channels) == 92, "layout");
static_assert(offsetof(M16_params, lut_chsum) == 102, "layout");
static_assert(offsetof(M16_params, gain_calib) == 106, "layout");

namespace {

const int kTimeout = 1000;

int send(int conn, int cmd, const void *req, int req_len, void *rsp, int rsp_cap, int timeout, int wait)
{
    // The third argument is fixed at 0, and the three optional outputs are passed as null.
    return MXX_send_cmd(conn, cmd, 0, req, req_len, rsp, rsp_cap, nullptr, nullptr, nullptr, timeout, wait);
}

int send_u16(int conn, int cmd, int value, int wait)
{
    unsigned char req[2];
    MXX_put_u16(req, (uint16_t)value);
    return send(conn, cmd, req, 2, nullptr, 0, kTimeout, wait);
}

// Reads a 16-bit reply into a local buffer; the output is written on success only.
int get_u16(int conn, int cmd, uint16_t *out, int wait)
{
    unsigned char rsp[2] = {0, 0};
    int r = send(conn, cmd, nullptr, 0, rsp, 2, kTimeout, wait);
    if (r == 0 && out)
        *out = MXX_get_u16(rsp);
    return r;
}

} // namespace

extern "C" {

float M16_hv_code_to_volts(unsigned code)
{
    // The conversion is linear: code 1000 gives 956.5 + 12.6 + 0.5 = 969.6.
    return (float)(code * 0.9565 + 12.6 + 0.5);
}

float M16_adc_to_value(unsigned raw)
{
    // A 16-bit full scale maps to 2430, so raw 32768 gives 1215.
    return (float)(raw * 2430.0 / 65536.0);
}

float M16_lld_to_value(unsigned raw)
{
    // A 12-bit full scale maps to 2430, so raw 2048 gives 1215.
    return (float)(raw * 2430.0 / 4096.0);
}

float M16_offset_code_to_value(int offset_calib, unsigned code)
{
    // offset_calib is the code that gives zero, and each step is 75.9375 / 8192. A code above
    // offset_calib gives a negative value; calib 4096 and code 4000 give about 0.89.
    return (float)((offset_calib - (int)code) * 75.9375 / 8192.0);
}

float M16_gain_code_to_value(int gain_calib, int32_t code)
{
    // The factor is 1.0 at code == gain_calib, and each step adds 0.03125 / 4096, so gain_calib +
    // 4096 gives 1.03125.
    return (float)(((double)code - gain_calib) * 0.03125 / 4096.0 + 1.0);
}

float M16_temperature_to_degrees(unsigned raw)
{
    // The raw value is in tenths: 253 gives 25.3.
    return (float)(raw / 10.0);
}

int M16_Get_SW_Version(int conn, char *text, int wait)
{
    // A non-null text buffer receives up to 8 bytes.
    return send(conn, 1001, nullptr, 0, text, text ? 8 : 0, kTimeout, wait);
}

int M16_Test_USB(int conn, const void *data, int length, void *reply, int *reply_length, int wait)
{
    // The reply capacity is one byte, and reply_length is handed to MXX_send_cmd for the received
    // length.
    return MXX_send_cmd(conn, 1002, 0, data, length, reply, reply ? 1 : 0, reply_length, nullptr, nullptr, kTimeout,
                        wait);
}

int M16_Get_Temperature(int conn, float *degrees, int wait)
{
    uint16_t raw = 0;
    int r = get_u16(conn, 1017, &raw, wait);
    if (r == 0 && degrees)
        *degrees = M16_temperature_to_degrees(raw);
    return r;
}

int M16_Get_3_Voltage(int conn, float *v1, float *v2, float *v3, int wait)
{
    unsigned char rsp[6] = {0};
    // Three 16-bit words. The first is scaled by 2430 / 1024 / 1.21 and the others by 2430 / 1024
    // / 1000 * 2, so raw 512 in the second word gives 2.43.
    int r = send(conn, 1018, nullptr, 0, rsp, 6, kTimeout, wait);
    if (r == 0) {
        if (v1)
            *v1 = (float)(MXX_get_u16(rsp) * 2430.0 / 1024.0 / 1.21);
        if (v2)
            *v2 = (float)(MXX_get_u16(rsp + 2) * 2430.0 / 1024.0 / 1000.0 * 2.0);
        if (v3)
            *v3 = (float)(MXX_get_u16(rsp + 4) * 2430.0 / 1024.0 / 1000.0 * 2.0);
    } else {
        if (v1)
            *v1 = 0;
        if (v2)
            *v2 = 0;
        if (v3)
            *v3 = 0;
    }
    return r;
}

int M16_Get_Param(int conn, M16_params *params, int wait)
{
    // The record is cleared first so that a failed or short reply leaves zeros rather than old
    // contents.
    if (params)
        memset(params, 0, sizeof(*params));
    return send(conn, 1012, nullptr, 0, params, params ? M16_PARAMS_SIZE : 0, kTimeout, wait);
}

int M16_Set_Param(int conn, const M16_params *params, int wait)
{
    if (!params)
        return MXX_RES_BAD_ARGS;
    const unsigned char *block = (const unsigned char *)params;
    // Command 1022 is sent only if this first command returns 0.
    int r = send(conn, 1021, block, 128, nullptr, 0, kTimeout, wait);
    if (r != 0)
        return r;
    // The second command carries 128 bytes from offset 64; only 64 of them
    // lie in the block, the rest is sent as zeros instead of reading past it.
    unsigned char second[128];
    memset(second, 0, sizeof second);
    memcpy(second, block + 64, M16_PARAMS_SIZE - 64);
    return send(conn, 1022, second, 128, nullptr, 0, kTimeout, wait);
}

int M16_Get_ADC0(int conn, uint16_t *raw, float *value, int wait)
{
    uint16_t v = 0;
    int r = get_u16(conn, 1013, &v, wait);
    if (r == 0) {
        if (raw)
            *raw = v;
        if (value)
            *value = M16_adc_to_value(v);
    }
    return r;
}

int M16_Test_XRAM(int conn, int wait)
{
    return send(conn, 1016, nullptr, 0, nullptr, 0, kTimeout, wait);
}

int M16_LUT_LIN(int conn, int wait)
{
    return send(conn, 1023, nullptr, 0, nullptr, 0, 10000, wait);
}

int M16_LUT_SQ(int conn, int wait)
{
    return send(conn, 1025, nullptr, 0, nullptr, 0, 20000, wait);
}

int M16_Set_LUT(int conn, int value, const void *table, uint16_t *reply, int wait)
{
    unsigned char req[M16_LUT_BLOCK_SIZE];
    // The request is zero-filled: value in the first two bytes, then 512 table bytes when a table
    // is given.
    memset(req, 0, sizeof req);
    MXX_put_u16(req, (uint16_t)value);
    if (table)
        memcpy(req + 2, table, 512);
    unsigned char rsp[2] = {0, 0};
    int r = send(conn, 1027, req, sizeof req, rsp, 2, 10000, wait);
    if (r == 0 && reply)
        *reply = MXX_get_u16(rsp);
    return r;
}

int M16_Get_High_Voltage(int conn, uint16_t *code, float *volts, int wait)
{
    uint16_t v = 0;
    int r = get_u16(conn, 1010, &v, wait);
    if (r == 0) {
        if (code)
            *code = v;
        if (volts)
            *volts = M16_hv_code_to_volts(v);
    }
    return r;
}

int M16_Set_High_Voltage(int conn, int code, int wait)
{
    return send_u16(conn, 1011, code, wait);
}

int M16_Get_LLDiscr(int conn, uint16_t *raw, float *value, int wait)
{
    uint16_t v = 0;
    int r = get_u16(conn, 1008, &v, wait);
    if (r == 0) {
        if (raw)
            *raw = v;
        if (value)
            *value = M16_lld_to_value(v);
    }
    return r;
}

int M16_Set_LLDiscr(int conn, const void *two_bytes, int wait)
{
    if (!two_bytes)
        return MXX_RES_BAD_ARGS;
    return send(conn, 1009, two_bytes, 2, nullptr, 0, kTimeout, wait);
}

int M16_Get_Offset_ADC0(int conn, int offset_calib, uint16_t *code, float *offset, int wait)
{
    uint16_t v = 0;
    int r = get_u16(conn, 1003, &v, wait);
    if (r == 0) {
        if (code)
            *code = v;
        if (offset)
            *offset = M16_offset_code_to_value(offset_calib, v);
    }
    return r;
}

int M16_Set_Offset_ADC0(int conn, int code, int wait)
{
    return send_u16(conn, 1004, code, wait);
}

int M16_Get_Gain_ADC0(int conn, int gain_calib, int32_t *code, float *gain, int wait)
{
    unsigned char rsp[4] = {0, 0, 0, 0};
    int r = send(conn, 1005, nullptr, 0, rsp, 4, kTimeout, wait);
    if (r == 0) {
        // The four reply bytes are read unsigned and reinterpreted as a signed 32-bit code.
        int32_t v = (int32_t)MXX_get_u32(rsp);
        if (code)
            *code = v;
        if (gain)
            *gain = M16_gain_code_to_value(gain_calib, v);
    }
    return r;
}

int M16_Set_Gain_ADC0(int conn, int code, int wait)
{
    return send_u16(conn, 1006, code, wait);
}

int M16_Start_Meas(int conn, int preset, int wait)
{
    return send_u16(conn, 1019, preset, wait);
}

int M16_Stop_Meas(int conn, int wait)
{
    return send(conn, 1026, nullptr, 0, nullptr, 0, kTimeout, wait);
}

int M16_Start_16bit(int conn, int value, int wait)
{
    return send_u16(conn, 1050, value, wait);
}

int M16_get_LUT_chsum(int conn, uint16_t *chsum, int wait)
{
    return get_u16(conn, 1028, chsum, wait);
}

int M16_Get_Offset_Calibration(int conn, uint16_t *value, int wait)
{
    return get_u16(conn, 1055, value, wait);
}

int M16_Get_Gain_Calibration(int conn, uint16_t *value, int wait)
{
    return get_u16(conn, 1056, value, wait);
}

int M16_set_linearity_calibration(int conn, int wait)
{
    return send(conn, 1057, nullptr, 0, nullptr, 0, kTimeout, wait);
}

int M16_scan(int conn, int value, int wait)
{
    return send_u16(conn, 1032, value, wait);
}

int M16_energy_calib(int conn, float n1, float n2, float f1, float f2, int channels, int offset_calib, int gain_calib,
                     float k, int *pot_hv, int *offset_adc, int *gain_adc, int *remeasure)
{
    const float offset_step = 0.00926971435546875f; // 75.9375 / 8192
    // Each error path returns M16_ENERGY_CALIB_ERROR without writing any output.
    if (!pot_hv || !offset_adc || !gain_adc || channels <= 0)
        return M16_ENERGY_CALIB_ERROR;
    // h scales channels to the 2430 full scale; g and m are the current gain factor and offset,
    // computed as in M16_gain_code_to_value and M16_offset_code_to_value.
    float h = 2430.0f / (float)channels;
    float g = (float)(*gain_adc - gain_calib) * 0.03125f / 4096.0f + 1.0f;
    float m = (float)(offset_calib - *offset_adc) * offset_step;
    float a = n1 * h;
    float b = n2 * h;
    // The found peaks have the current gain removed and the offset subtracted, so that c and d can
    // be compared with the nominal a and b.
    float c = f1 * h / g - m;
    float d = f2 * h / g - m;
    if (a - b == 0.0f)
        return M16_ENERGY_CALIB_ERROR;
    // Solving a = kf(c + x) and b = kf(d + x) gives the shift x = (cb - da) / (a - b) and the
    // factor kf = a / (c + x).
    float x = (c * b - d * a) / (a - b);
    if (c + x == 0.0f)
        return M16_ENERGY_CALIB_ERROR;
    float kf = a / (c + x);
    if (!isfinite(kf) || !isfinite(x))
        return M16_ENERGY_CALIB_ERROR;
    // The new gain code is gain_calib plus trunc((kf - 1) * 131071). Only a code in 0..8191 is
    // applied, together with the offset code offset_calib - round(x / step).
    double gn_d = (double)gain_calib + trunc(((double)kf - 1.0) * 131071.0);
    if (gn_d >= 0 && gn_d <= 8191) {
        *offset_adc = offset_calib - (int)trunc(x / offset_step + 0.5f);
        *gain_adc = (int)gn_d;
        if (remeasure)
            *remeasure = 0;
        return 0;
    }
    // Outside that range, offset and gain stay unchanged. kf is nudged by 0.02 when the code lies
    // within 1023 of either end, then the high-voltage code is rescaled by kf^k. For example, code
    // 1000 with kf 1.1 and k 1 gives 1066.01, which converts back to code 1101.
    if (gn_d >= -1023 && gn_d <= -1)
        kf -= 0.02f;
    else if (gn_d >= 8192 && gn_d <= 9215)
        kf += 0.02f;
    float prod = (float)((*pot_hv * 0.9565 + 12.6) * pow((double)kf, (double)k));
    *pot_hv = (int)trunc((prod - 12.6) / 0.9565);
    if (remeasure)
        *remeasure = 1;
    return 0;
}

int M16_probe(int conn, int probe_counter, unsigned char *bytes, int length)
{
    // Command 1001 is sent with wait 0 and no reply buffer.
    return send(conn, 1001, nullptr, 0, nullptr, 0, kTimeout, 0);
}

int M16_test_probe(int conn, MXX_frame *frame, int *type, int probe_counter)
{
    // The result is 1 only for a non-null frame whose command is 2001; type is set either way.
    if (type)
        *type = M16_TYPE;
    return frame && frame->command == 2001;
}

} // extern "C"
