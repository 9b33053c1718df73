// The wrappers of the older and the special families that build their
// requests or convert their replies (rows of shape SP in mfam_ops.def).
#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "protocol/mfam_comm.h"

namespace {

// Every wrapper in this file ends up here. The unit goes into MXX_send_cmd's header parameter
// field, and a null reply buffer is always passed with capacity 0, so a leftover capacity never
// reaches the send layer.
int cmd(int conn, int unit, int command, const void *request, int request_length, void *reply, int capacity,
        int *reply_length, int *parameter, int *status, int timeout_ms, int wait)
{
    return MXX_send_cmd(conn, command, unit, request, request_length, reply, reply ? capacity : 0, reply_length,
                        parameter, status, timeout_ms, wait);
}

// Writes the int's bit pattern as an unsigned 32-bit word with MXX_put_u32, so a negative value
// such as -1 goes out as 0xFFFFFFFF.
void put_i32(unsigned char *p, int v)
{
    MXX_put_u32(p, (uint32_t)v);
}

// A file name field of 32 bytes: zero-padded; 32 characters fill it without a
// terminating zero. Longer names are refused (they would name another file).
bool put_name(unsigned char *field, const char *name)
{
    memset(field, 0, MXX_FILE_NAME_SIZE);
    if (!name)
        return false;
    // Counting up to 33 characters is enough to tell an exact fit from an overflow. A 32-character
    // name gives n = 32 and is copied without a terminator; a 40-character one stops at n = 33 and
    // is refused.
    size_t n = strnlen(name, MXX_FILE_NAME_SIZE + 1);
    if (n > MXX_FILE_NAME_SIZE)
        return false;
    memcpy(field, name, n);
    return true;
}

// Address + data of an external-flash write.
int flash_write(int conn, int unit, int command, int address, const void *data, int length, int timeout_ms, int wait)
{
    // Two bytes of the payload hold the address, so data is capped at the smaller of the payload
    // limit minus 2 and 65532. A length of 65533 returns MXX_RES_BAD_ARGS before anything is
    // allocated or sent.
    const int max_data = MXX_MAX_PAYLOAD - 2 < 65532 ? MXX_MAX_PAYLOAD - 2 : 65532;
    if (length < 0 || length > max_data || (length > 0 && !data))
        return MXX_RES_BAD_ARGS;
    std::vector<unsigned char> q((size_t)length + 2);
    // Only the low 16 bits of the address are kept, so 0x12345 is sent as 0x2345.
    MXX_put_u16(q.data(), (uint16_t)address);
    if (length > 0)
        memcpy(q.data() + 2, data, (size_t)length);
    // No reply buffer is hooked, so when waiting, success only means the instrument answered with
    // status 0.
    return cmd(conn, unit, command, q.data(), length + 2, nullptr, 0, nullptr, nullptr, nullptr, timeout_ms, wait);
}

// Memory usage of M20/M21: int32 at 0, then a text copied as a fixed-length
// field of the caller's length, never more than the reply holds.
int memory_usage_text(int conn, int *used, char *buffer, int length, int timeout_ms, int wait)
{
    if (length < 0 || (length > 0 && !buffer))
        return MXX_RES_BAD_ARGS;
    unsigned char rsp[2048] = {0};
    int got = 0;
    // M20 and M21 share command 8016; only the timeout passed in differs.
    int r = cmd(conn, 0, 8016, nullptr, 0, rsp, sizeof rsp, &got, nullptr, nullptr, timeout_ms, wait);
    if (r == 0) {
        if (used)
            *used = (int)MXX_get_u32(rsp);
        if (length > 0) {
            // This counts the text bytes that actually arrived: got is clamped to the 2048-byte
            // buffer and the 4-byte count is taken off, so got = 20 leaves 16 and got = 2 leaves
            // 0.
            int avail = std::max(0, std::min(got, (int)sizeof rsp) - 4);
            // The text ends at its first zero byte or at min(avail, length). With avail 16 and
            // length 8, at most 8 bytes are copied.
            int n = (int)strnlen((const char *)rsp + 4, (size_t)std::min(avail, length));
            // The whole caller field is cleared first, so everything after the copied text reads
            // as zero, which also terminates the text when n is below length.
            memset(buffer, 0, (size_t)length);
            memcpy(buffer, rsp + 4, (size_t)n);
        }
    }
    return r;
}

// Replies of the form int32 length, data: the data, bounded by what arrived
// and by the caller's capacity.
int length_prefixed(int conn, int command, const void *request, int request_length, void *buffer, int capacity,
                    int *length, int timeout_ms, int wait)
{
    if (capacity < 0 || (capacity > 0 && !buffer))
        return MXX_RES_BAD_ARGS;
    // The reply buffer is a fixed 4000 bytes; the caller's capacity only limits how much is copied
    // out of it.
    std::vector<unsigned char> rsp(MXX_LP_CAPACITY, 0);
    int got = 0;
    int r = cmd(conn, 0, command, request, request_length, rsp.data(), MXX_LP_CAPACITY, &got, nullptr, nullptr,
                timeout_ms, wait);
    if (r == 0) {
        // A reply shorter than the 4-byte prefix counts as announcing nothing.
        int announced = got >= 4 ? (int)MXX_get_u32(rsp.data()) : 0;
        // Example: announced 100, got 60 and capacity 200 give min(100, 56, 3996, 200) = 56 bytes.
        // An announced word above INT_MAX turns negative on the cast, and the max with 0 then
        // copies nothing.
        int n = std::max(0, std::min({announced, got - 4, MXX_LP_CAPACITY - 4, capacity}));
        if (n > 0)
            memcpy(buffer, rsp.data() + 4, (size_t)n);
        // The count is written only on success, and it is the number of bytes copied, not the
        // number announced.
        if (length)
            *length = n;
    }
    return r;
}

int write_file(int conn, int command, const char *name, int value, const void *data, int length, int timeout_ms,
               int wait)
{
    if (length < 0 || length > MXX_FILE_MAX_DATA || (length > 0 && !data))
        return MXX_RES_BAD_ARGS;
    // Request layout: 32-byte name, int32 value at 32, int32 data length at 36, data from 40. Only
    // 40 + length bytes of the 4096-byte array are sent.
    unsigned char q[MXX_FILE_NAME_SIZE + 8 + MXX_FILE_MAX_DATA];
    if (!put_name(q, name))
        return MXX_RES_BAD_ARGS;
    put_i32(q + 32, value);
    put_i32(q + 36, length);
    if (length > 0)
        memcpy(q + 40, data, (size_t)length);
    return cmd(conn, 0, command, q, 40 + length, nullptr, 0, nullptr, nullptr, nullptr, timeout_ms, wait);
}

int read_file(int conn, int command, const char *name, int first, int second, void *buffer, int capacity, int *length,
              int timeout_ms, int wait)
{
    // This is the same 40-byte header as a write, with the two ints in place of value and length
    // and no data after it.
    unsigned char q[40];
    if (!put_name(q, name))
        return MXX_RES_BAD_ARGS;
    put_i32(q + 32, first);
    put_i32(q + 36, second);
    return length_prefixed(conn, command, q, 40, buffer, capacity, length, timeout_ms, wait);
}

} // namespace

extern "C" {

/* ---- M15 ---- */

int M15_Get_Temperature(int conn, float *degrees, int wait)
{
    unsigned char rsp[10] = {0};
    int r = cmd(conn, 0, 1115, nullptr, 0, rsp, 10, nullptr, nullptr, nullptr, 1000, wait);
    if (r == 0 && degrees)
        *degrees = (float)MXX_get_u16(rsp) / 10.0f;
    return r;
}

int M15_Start_Meas(int conn, int first, int second, int wait)
{
    unsigned char q[4];
    // Both values are cut to 16 bits, so 70000 would go out as 4464.
    MXX_put_u16(q, (uint16_t)first);
    MXX_put_u16(q + 2, (uint16_t)second);
    return cmd(conn, 0, 1019, q, 4, nullptr, 0, nullptr, nullptr, nullptr, 1000, wait);
}

int M15_Button_Test(int conn, const void *data, int length, void *reply, int capacity, int wait)
{
    // The request length is checked later by MXX_send_cmd; only the reply capacity is checked
    // here.
    if (capacity < 0)
        return MXX_RES_BAD_ARGS;
    return cmd(conn, 0, 1104, data, length, reply, capacity, nullptr, nullptr, nullptr, 1000, wait);
}

int M15_Get_4_Voltage(int conn, int16_t *v1, int16_t *v2, int16_t *v3, int16_t *v4, int wait)
{
    unsigned char rsp[8] = {0};
    int r = cmd(conn, 0, 1113, nullptr, 0, rsp, 8, nullptr, nullptr, nullptr, 1000, wait);
    if (r == 0) {
        int16_t *out[4] = {v1, v2, v3, v4};
        for (int i = 0; i < 4; i++)
            if (out[i])
                *out[i] = (int16_t)MXX_get_u16(rsp + 2 * i);
    }
    return r;
}

int M15_Energy_Calib(int conn, float n1, float n2, float f1, float f2, int unused, int *pot_hv, int *changed)
{
    if (changed)
        *changed = 0;
    // The negated comparisons also reject NaN for n1 and f1. changed has already been set to 0
    // when this returns.
    if (!pot_hv || !(n1 > 0.0f) || !(f1 > 0.0f))
        return -1; // no ratio of positions to correct by
    // New setting = pot_hv * (n1 / f1)^0.1237, rounded by adding 0.5 and truncating. Example:
    // pot_hv 1000 with n1 / f1 = 2 gives 1089.52 + 0.5, so 1090. Only n1, f1 and pot_hv enter the
    // result.
    double pn = trunc((double)*pot_hv * pow((double)(n1 / f1), 0.1237) + 0.5);
    // The range is checked on the double, so a result outside int range returns -1 instead of
    // being converted.
    if (!(pn >= -2147483648.0 && pn <= 2147483647.0))
        return -1;
    // *pot_hv and changed are written only when the rounded value differs from the input.
    if ((int)pn != *pot_hv) {
        *pot_hv = (int)pn;
        if (changed)
            *changed = 1;
    }
    return 0;
}

/* ---- M17 ---- */

int M17_erase_ext_flash(int conn, int *reply_parameter, int wait)
{
    // The erase gets a 180-second timeout. reply_parameter receives the parameter field of the
    // reply header.
    return cmd(conn, 0, 8100, nullptr, 0, nullptr, 0, nullptr, reply_parameter, nullptr, 180000, wait);
}

int M17_write_ext_flash(int conn, int address, const void *data, int length, int wait)
{
    return flash_write(conn, 0, 8102, address, data, length, 10000, wait);
}

int M17_restart(int conn)
{
    // wait is 0, so this returns the result of the write at once and does not wait for a reply.
    return cmd(conn, 0, 8021, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, 1000, 0);
}

/* ---- M18 ---- */

int M18_Get_Ident_Log_Entry(int conn, int index, int second, int third, void *first_buffer, void *second_buffer,
                            int wait)
{
    // The request is sent in the order index, third, second, not in argument order.
    unsigned char q[12];
    put_i32(q, index);
    put_i32(q + 4, third);
    put_i32(q + 8, second);
    // third selects both the buffer and the capacity. Zero reads the 1484-byte entry into
    // first_buffer; any other value reads the 2100-byte entry into second_buffer.
    if (third == 0)
        return cmd(conn, 0, 8024, q, 12, first_buffer, M18_IDENT_ENTRY_SHORT, nullptr, nullptr, nullptr, 5000, wait);
    return cmd(conn, 0, 8024, q, 12, second_buffer, M18_IDENT_ENTRY_LONG, nullptr, nullptr, nullptr, 5000, wait);
}

int M18_Get_Spect_Log_Num_Entries(int conn, int selector, int *count, int *second, int wait)
{
    unsigned char q[4], rsp[8] = {0};
    put_i32(q, selector);
    int r = cmd(conn, 0, 8017, q, 4, rsp, 8, nullptr, nullptr, nullptr, 5000, wait);
    // Both outputs fall back to 0 when the command fails, so they hold a defined value even when r
    // is nonzero.
    if (count)
        *count = r == 0 ? (int)MXX_get_u32(rsp) : 0;
    if (second)
        *second = r == 0 ? (int)MXX_get_u32(rsp + 4) : 0;
    return r;
}

int M18_Get_Spect_Log_Entry(int conn, int first, int second, int third, void *reply, int wait)
{
    unsigned char q[12];
    // The words are sent in the order second, first, third.
    put_i32(q, second);
    put_i32(q + 4, first);
    put_i32(q + 8, third);
    return cmd(conn, 0, 8018, q, 12, reply, 2100, nullptr, nullptr, nullptr, 2000, wait);
}

int M18_Memory_Usage(int conn, int *used, void *buffer, int length, int wait)
{
    if (length < 0 || (length > 0 && !buffer))
        return MXX_RES_BAD_ARGS;
    unsigned char rsp[2048] = {0};
    int got = 0;
    int r = cmd(conn, 0, 8022, nullptr, 0, rsp, sizeof rsp, &got, nullptr, nullptr, 2000, wait);
    if (r == 0) {
        if (used)
            *used = (int)(signed char)rsp[0];
        if (length > 0) {
            // Unlike the M20/M21 text, these bytes are copied raw without stopping at a zero.
            // Example: got 30 with length 64 copies 26 bytes and leaves the rest zero.
            int n = std::max(0, std::min(length, std::min(got, (int)sizeof rsp) - 4));
            memset(buffer, 0, (size_t)length);
            memcpy(buffer, rsp + 4, (size_t)n);
        }
    }
    return r;
}

int M18_Read_Nuc_Lib(int conn, int first, int second, void *buffer, int length, int wait)
{
    if (length < 0)
        return MXX_RES_BAD_ARGS;
    unsigned char q[4];
    MXX_put_u16(q, (uint16_t)first);
    MXX_put_u16(q + 2, (uint16_t)second);
    // The caller's length is the reply capacity, so a reply larger than the buffer fails with
    // MXX_RES_REPLY_TOO_LARGE instead of being written.
    return cmd(conn, 0, 8030, q, 4, buffer, length, nullptr, nullptr, nullptr, 2000, wait);
}

int M18_Write_Nuc_Lib(int conn, int index, const void *data, int length, int wait)
{
    // This wrapper returns -1, not MXX_RES_BAD_ARGS, on bad arguments.
    if (length < 0 || length > 64 || (length > 0 && !data))
        return -1;
    // The request is a 16-bit index and a 16-bit length followed by up to 64 data bytes; only 4 +
    // length bytes go out.
    unsigned char q[68];
    MXX_put_u16(q, (uint16_t)index);
    MXX_put_u16(q + 2, (uint16_t)length);
    if (length > 0)
        memcpy(q + 4, data, (size_t)length);
    return cmd(conn, 0, 8029, q, 4 + length, nullptr, 0, nullptr, nullptr, nullptr, 2000, wait);
}

/* ---- M20, M21 ---- */

int M20_Memory_Usage(int conn, int *used, char *buffer, int length, int wait)
{
    return memory_usage_text(conn, used, buffer, length, 2000, wait);
}

// M20 and M21 use the same commands and differ only in timeout, 2000 ms against 800 ms; the same
// holds for Write_File and Read_File below.
int M21_Memory_Usage(int conn, int *used, char *buffer, int length, int wait)
{
    return memory_usage_text(conn, used, buffer, length, 800, wait);
}

int M20_Get_Note(int conn, int note, int first, int second, void *buffer, int capacity, int *length, int wait)
{
    unsigned char q[12];
    // The note number and then the two ints go out as 32-bit words; the reply is length-prefixed.
    put_i32(q, note);
    put_i32(q + 4, first);
    put_i32(q + 8, second);
    return length_prefixed(conn, 8208, q, 12, buffer, capacity, length, 2000, wait);
}

int M20_Write_File(int conn, const char *name, int value, const void *data, int length, int wait)
{
    return write_file(conn, 8210, name, value, data, length, 2000, wait);
}

int M21_Write_File(int conn, const char *name, int value, const void *data, int length, int wait)
{
    return write_file(conn, 8210, name, value, data, length, 800, wait);
}

int M20_Read_File(int conn, const char *name, int first, int second, void *buffer, int capacity, int *length, int wait)
{
    return read_file(conn, 8211, name, first, second, buffer, capacity, length, 2000, wait);
}

int M21_Read_File(int conn, const char *name, int first, int second, void *buffer, int capacity, int *length, int wait)
{
    return read_file(conn, 8211, name, first, second, buffer, capacity, length, 800, wait);
}

int M21_File_Info(int conn, const char *name, int *size, int wait)
{
    unsigned char q[40];
    if (!put_name(q, name))
        return MXX_RES_BAD_ARGS;
    // The two int words after the name are sent as zero.
    memset(q + 32, 0, 8);
    unsigned char rsp[40] = {0};
    int got = 0;
    int r = cmd(conn, 0, 8209, q, 40, rsp, 40, &got, nullptr, nullptr, 800, wait);
    if (r == 0 && size)
        *size = got >= 4 ? (int)MXX_get_u32(rsp) : 0;
    return r;
}

/* ---- M22 ---- */

int M22_create_record(int conn, const char *text, int wait)
{
    unsigned char q[8] = {0};
    // strnlen stops scanning at 8 characters, so an unterminated text is read no further than its
    // eighth byte; texts of 8 characters or more are refused.
    if (!text || strnlen(text, 8) > 7)
        return MXX_RES_BAD_ARGS;
    // At most 7 characters are copied into the zeroed array, so the 8 bytes sent are always
    // zero-padded and end in a zero.
    memcpy(q, text, strlen(text));
    return cmd(conn, 0, 8312, q, 8, nullptr, 0, nullptr, nullptr, nullptr, 1000, wait);
}

/* ---- M38 ---- */

int M38_FPGA_flash_erase(int conn, int value, int wait)
{
    unsigned char q[4] = {0};
    // value fills the first two bytes as 16 bits; the other two stay zero.
    MXX_put_u16(q, (uint16_t)value);
    return cmd(conn, 0, 8107, q, 4, nullptr, 0, nullptr, nullptr, nullptr, 1000, wait);
}

int M38_FPGA_flash_write(int conn, const void *data, int position, int length, int wait)
{
    if (length < 0 || length > M38_FLASH_PIECE || (length > 0 && !data))
        return -2;
    unsigned char q[4 + M38_FLASH_PIECE];
    // Position and length both travel as 16-bit words in front of the data.
    MXX_put_u16(q, (uint16_t)position);
    MXX_put_u16(q + 2, (uint16_t)length);
    if (length > 0)
        memcpy(q + 4, data, (size_t)length);
    return cmd(conn, 0, 8109, q, 4 + length, nullptr, 0, nullptr, nullptr, nullptr, 2000, wait);
}

int M38_FPGA_flash_read(int conn, void *buffer, int position, int length, int wait)
{
    if (length < 0 || length > M38_FLASH_PIECE)
        return -2;
    unsigned char q[4];
    MXX_put_u16(q, (uint16_t)position);
    MXX_put_u16(q + 2, (uint16_t)length);
    // The caller's buffer holds the piece it asked for, not a whole 256.
    return cmd(conn, 0, 8108, q, 4, buffer, length, nullptr, nullptr, nullptr, 2000, wait);
}

int M38_coeffs_write(int conn, const void *data, int wait)
{
    if (!data)
        return -1;
    const unsigned char *d = (const unsigned char *)data;
    unsigned char q[4 + M38_COEFFS_BLOCK];
    // 10736 bytes in 256-byte blocks make 42 blocks: 41 full ones and a last one of 10736 - 41 *
    // 256 = 240 bytes. The block number k is sent as the 16-bit position.
    for (int k = 0; k * M38_COEFFS_BLOCK < M38_COEFFS_SIZE; k++) {
        int n = std::min(M38_COEFFS_BLOCK, M38_COEFFS_SIZE - k * M38_COEFFS_BLOCK);
        MXX_put_u16(q, (uint16_t)k);
        MXX_put_u16(q + 2, (uint16_t)n);
        memcpy(q + 4, d + k * M38_COEFFS_BLOCK, (size_t)n);
        // The transfer stops at the first failure; the blocks before it have already been sent.
        if (cmd(conn, 0, 8110, q, 4 + n, nullptr, 0, nullptr, nullptr, nullptr, 2000, wait) != 0)
            return -1;
    }
    return 0;
}

int M38_coeffs_read(int conn, void *buffer, int wait)
{
    if (!buffer)
        return -1;
    unsigned char *b = (unsigned char *)buffer;
    for (int k = 0; k * M38_COEFFS_BLOCK < M38_COEFFS_SIZE; k++) {
        int n = std::min(M38_COEFFS_BLOCK, M38_COEFFS_SIZE - k * M38_COEFFS_BLOCK);
        unsigned char q[4];
        MXX_put_u16(q, (uint16_t)k);
        MXX_put_u16(q + 2, (uint16_t)n);
        // Each block is read straight into its place in the caller's buffer, which must hold all
        // 10736 bytes.
        if (cmd(conn, 0, 8111, q, 4, b + k * M38_COEFFS_BLOCK, n, nullptr, nullptr, nullptr, 2000, wait) != 0)
            return -1;
    }
    return 0;
}

int M38_energy_calib(float target, float found, float exponent, float *hv, float *gain, int *changed)
{
    if (changed)
        *changed = 0;
    // A zero target, found or exponent, or a missing hv or gain, returns -1; only changed has been
    // written by then.
    if (target == 0.0f || found == 0.0f || exponent == 0.0f || !hv || !gain)
        return -1;
    // r is the gain that would place found on target. Example: target 662, found 331 and gain 1.0
    // give r = 2.0.
    float r = target / found * *gain;
    // For r from 0.5 to 2.0 the gain alone takes the correction, so r = 2.0 just sets gain to 2.
    // Outside that range, such as r = 2.5, hv is changed instead, the gain goes back to 1 and
    // changed becomes 1.
    if (r < 0.5f || r > 2.0f) {
        if (changed)
            *changed = 1;
        *hv = *hv * powf(r * *gain, 1.0f / exponent);
        *gain = 1.0f;
    } else {
        *gain = r;
    }
    return 0;
}

/* ---- M40 ---- */

int M40_get_spect_log_entry(int conn, int number, void *reply, int *status, int wait)
{
    unsigned char q[8];
    // The first word is always 0 and the entry number follows it; status receives the reply's
    // status byte.
    put_i32(q, 0);
    put_i32(q + 4, number);
    return cmd(conn, 0, 8023, q, 8, reply, 7736, nullptr, nullptr, status, 4000, wait);
}

int M40_reset_log(int conn, int first, int second, int wait)
{
    unsigned char q[8];
    put_i32(q, first);
    // second is converted to float and its bit pattern is sent, so 3 goes out as the bits of 3.0f.
    float f = (float)second;
    uint32_t x;
    memcpy(&x, &f, 4);
    MXX_put_u32(q + 4, x);
    return cmd(conn, 0, 8025, q, 8, nullptr, 0, nullptr, nullptr, nullptr, 1000, wait);
}

int M40_loopback(int conn, int n, void *buffer, int wait)
{
    if (n < 0)
        return MXX_RES_BAD_ARGS;
    unsigned char q[4];
    put_i32(q, n);
    // The count goes in the request and is also the reply capacity, so an echo longer than n bytes
    // fails.
    return cmd(conn, 0, 8026, q, 4, buffer, n, nullptr, nullptr, nullptr, 1000, wait);
}

/* ---- M41 ---- */

int M41_transmit_airframe(int conn, const void *data, int length, int wait)
{
    // The caller's bytes go out unchanged as the payload; their length is checked by MXX_send_cmd.
    return cmd(conn, 0, 8018, data, length, nullptr, 0, nullptr, nullptr, nullptr, 1000, wait);
}

/* ---- M50, M51 ---- */

int M50_write_ext_flash(int conn, int unit, int address, const void *data, int length, int wait)
{
    // M50 and M51 differ only in timeout. unit is sent in the header parameter field; a unit of 0
    // leaves that field to MXX_send_cmd, which then fills in the timeout.
    return flash_write(conn, unit, 8102, address, data, length, 500, wait);
}

int M51_write_ext_flash(int conn, int unit, int address, const void *data, int length, int wait)
{
    return flash_write(conn, unit, 8102, address, data, length, 1000, wait);
}

int M51_get_serial(int conn, int unit, char *serial, int wait)
{
    if (serial)
        memset(serial, 0, 9);
    return cmd(conn, unit, 8007, nullptr, 0, serial, 8, nullptr, nullptr, nullptr, 500, wait);
}

int M51_restart(int conn, int unit)
{
    // This is sent without waiting, like M17_restart, but addressed to unit.
    return cmd(conn, unit, 8021, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, 1000, 0);
}

} // extern "C"
