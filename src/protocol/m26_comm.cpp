// Family M26 (every command an M23 file transfer) and the M32 file operations.
#include <math.h>
#include <string.h>

#include "protocol/m23_comm.h"

namespace {

// Every M26 file goes through M23 with zero operation words and no count output, so a file shorter
// than the request reads without error.
int file_read(int conn, const char *name, void *buffer, int length, int timeout_ms, int wait)
{
    return M23_file_read(conn, name, buffer, length, 0, 0, M26_MAX_CHUNK, nullptr, timeout_ms, wait);
}

int file_write(int conn, const char *name, const void *data, int length, int timeout_ms, int wait)
{
    return M23_file_write(conn, name, data, length, 0, 0, M26_MAX_CHUNK, nullptr, timeout_ms, wait);
}

} // namespace

extern "C" {

int M26_read_status(int conn, void *buffer, int wait)
{
    return file_read(conn, "run/status", buffer, 88, 200, wait);
}

int M26_read_params(int conn, void *buffer, int wait)
{
    return file_read(conn, "etc/params", buffer, 192, 200, wait);
}

int M26_write_params(int conn, const void *data, int wait)
{
    return file_write(conn, "etc/params", data, 192, 200, wait);
}

int M26_read_mca_params(int conn, void *buffer, int wait)
{
    return file_read(conn, "etc/mca_params", buffer, 18, 200, wait);
}

int M26_write_mca_params(int conn, const void *data, int wait)
{
    return file_write(conn, "etc/mca_params", data, 18, 200, wait);
}

int M26_read_spect(int conn, const char *name, void *buffer, int first, int second, int wait)
{
    // Computed in long long; e.g. first 1024 and second 4 give 4128 bytes including the 32-byte
    // head. Negative factors, or a size beyond int, are refused.
    long long n = (long long)first * second + 32;
    if (first < 0 || second < 0 || n > 0x7FFFFFFF)
        return -1;
    return file_read(conn, name, buffer, (int)n, 200, wait);
}

int M26_set_stab(int conn, int value, int wait)
{
    unsigned char d[4];
    MXX_put_u32(d, (uint32_t)value);
    return file_write(conn, "run/stab", d, 4, 200, wait);
}

int M26_get_stab(int conn, int *value, int wait)
{
    unsigned char d[4] = {0};
    int r = file_read(conn, "run/stab", d, 4, 200, wait);
    if (r == 0 && value)
        *value = (int)MXX_get_u32(d);
    return r;
}

int M26_stab_log_clear(int conn, int wait)
{
    unsigned char d[4];
    MXX_put_u32(d, 1);
    return file_write(conn, "log/stab/clear", d, 4, 500, wait);
}

int M26_stab_log_info(int conn, int *a, int *b, int *c, int *d, int wait)
{
    int *out[4] = {a, b, c, d};
    // The outputs are zeroed first, so they read 0 when the read fails.
    for (int *o : out)
        if (o)
            *o = 0;
    unsigned char w[16] = {0};
    int r = file_read(conn, "log/stab/info", w, 16, 500, wait);
    if (r == 0) {
        // The file's words are stored out of order: a gets word 2, b word 0, c word 1 and d word
        // 3.
        static const int word_of[4] = {2, 0, 1, 3};
        for (int i = 0; i < 4; i++)
            if (out[i])
                *out[i] = (int)MXX_get_u32(w + 4 * word_of[i]);
    }
    return r;
}

int M26_stab_log_read(int conn, int first, int second, void *buffer, int wait)
{
    return M23_file_read(conn, "log/stab/rec", buffer, 2136, first, second, M26_MAX_CHUNK, nullptr, 200, wait);
}

int M26_energy_calib(float t1, float t2, float f1, float f2, float exponent, uint16_t *hv, int16_t *offset,
                     int16_t *gain, int *changed)
{
    if (changed)
        *changed = 0;
    if (!hv || !offset || !gain || f1 == f2)
        return -1; // two distinct peaks are needed
    // gain is a code where 8192 means 1, r is the slope (t1 - t2) / (f1 - f2), and the offset code
    // moves 64 per unit of the intercept t2 - f2 x r.
    float g = (float)*gain / 8192.0f;
    float r = (t1 - t2) / (f1 - f2);
    float on = truncf((t2 - f2 * r) * 64.0f + (float)*offset);
    float l = g * r;
    // Example: gain 8192, t1 662, t2 32, f1 650 and f2 30 give r = l = 1.0161, so the high voltage
    // is kept. The gain becomes 8324, and the offset moves by +97 (1.516 x 64).
    bool keep_hv = 0.95f < l && l < 1.05f;
    float new_gain = keep_hv ? truncf(l * 8192.0f) : 8192.0f;
    float new_hv = (float)*hv;
    // Outside plus or minus 5 %, the gain resets to 8192 and the high voltage carries the
    // correction as hv x (g x l)^(1/exponent); e.g. hv 1000, g 1, r 1.1754 and exponent 7 give
    // 1023.
    if (!keep_hv) {
        if (exponent == 0.0f)
            return -1;
        new_hv = truncf((float)*hv * powf(g * l, 1.0f / exponent));
    }
    // Codes that the instrument's fields cannot hold are no result.
    if (!(on >= -32768.0f && on <= 32767.0f) || !(new_hv >= 0.0f && new_hv <= 65535.0f) ||
        !(new_gain >= -32768.0f && new_gain <= 32767.0f))
        return -1;
    *gain = (int16_t)new_gain;
    *hv = (uint16_t)new_hv;
    *offset = (int16_t)on;
    // The codes are replaced only after all three are in range, so on -1 the caller's hv, offset
    // and gain stay as they were.
    if (changed)
        *changed = keep_hv ? 0 : 1;
    return 0;
}

/* ---- M32 ---- */

int M32_Get_Head_Params(int conn, void *buffer, int arg)
{
    // M32 calls always wait, with 5000 ms for head parameters and 2000 ms for the others; arg
    // becomes the first operation word.
    return M23_file_read(conn, "log/head_params", buffer, 396, arg, 0, M32_MAX_CHUNK, nullptr, 5000, 1);
}

int M32_Set_Head_Params(int conn, const void *data, int arg)
{
    return M23_file_write(conn, "log/head_params", data, 396, arg, 0, M32_MAX_CHUNK, nullptr, 5000, 1);
}

int M32_Get_Conc_Lut(int conn, void *buffer, int arg)
{
    return M23_file_read(conn, "log/conc_lut", buffer, 116, arg, 0, M32_MAX_CHUNK, nullptr, 2000, 1);
}

int M32_Set_Conc_Lut(int conn, const void *data, int arg)
{
    return M23_file_write(conn, "log/conc_lut", data, 116, arg, 0, M32_MAX_CHUNK, nullptr, 2000, 1);
}

int M32_Get_Ip_Windows(int conn, void *buffer, int arg, int length)
{
    return M23_file_read(conn, "log/ip_windows", buffer, length, arg, 0, M32_MAX_CHUNK, nullptr, 2000, 1);
}

int M32_Set_Ip_Windows(int conn, const void *data, int arg, int length)
{
    // On write, the length also goes as the second operation word; the read passes 0 there.
    return M23_file_write(conn, "log/ip_windows", data, length, arg, length, M32_MAX_CHUNK, nullptr, 2000, 1);
}

int M32_Get_Ip_Windows_Len(int conn, const char *name, int *size)
{
    return M23_file_info(conn, name, size, 1);
}

int M32_Get_SD_Raw_Sectors(int conn, int *size)
{
    // The result of the info request is dropped; *size stays 0 when the request fails, because
    // M23_file_info zeroes it first.
    M23_file_info(conn, "log/sd_raw", size, 1);
    return 0;
}

int M32_Get_SD_Raw_Data(int conn, void *buffer, int *bytes_read, int first_sector, int count)
{
    // Sectors are 512 bytes; e.g. count 8 reads 4096 bytes starting at first_sector, and the bytes
    // actually read land in *bytes_read.
    long long n = (long long)count * 512;
    if (count < 0 || n > 0x7FFFFFFF) {
        if (bytes_read)
            *bytes_read = 0;
        return -1;
    }
    return M23_file_read(conn, "log/sd_raw", buffer, (int)n, first_sector, count, M32_MAX_CHUNK, bytes_read, 2000, 1);
}

} // extern "C"
