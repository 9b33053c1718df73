/*
 * Moves files and data buffers to and from the instrument in two steps. An operation record
 * (command 8402) reports buffer capacity and chunk size, or opens or stores a named file. A run of
 * chunk transfers (8403 out, 8404 in) then moves the data, each chunk prefixed by its offset and
 * length. Writes query the buffer, push the chunks, then send the storing operation that names the
 * file. Reads open the file first, which fixes how many bytes are offered, then pull chunks. The
 * M24 functions reuse the same commands with a 28-byte record and a fixed 15360-byte chunk.
 */
#include "protocol/m23_comm.h"

#include <string.h>

#include <algorithm>
#include <vector>

namespace {

// The seven 32-bit words of an operation reply; their meaning depends on the operation: W5
// capacity, W3 write chunk, W1 file size, W4 read chunk, W2 store result.
struct OpReply {
    uint32_t w[7];
};

// Fills a name field; names longer than the field allows are refused (they
// would address another file).
bool put_name(unsigned char *field, size_t size, const char *name, size_t max_len)
{
    memset(field, 0, size);
    if (!name)
        return false;
    // Using strnlen with max_len + 1 stops the scan early but still tells an over-long name (n =
    // max_len + 1) from one that just fits.
    size_t n = strnlen(name, max_len + 1);
    if (n > max_len)
        return false;
    memcpy(field, name, n);
    return true;
}

// One M23 operation, waiting. Returns 0 with the words, the instrument's
// status byte, or M23_RES_OP_FAILED.
int m23_op(int conn, int operation, const char *name, int first, int second, int timeout_ms, OpReply &out)
{
    // Record layout: operation at 0, name at 4 (21 bytes), first at 28, second at 32, the rest
    // zero. A null or empty name leaves the name field zeroed.
    unsigned char q[M23_OP_SIZE] = {0};
    MXX_put_u32(q, (uint32_t)operation);
    if (name && *name && !put_name(q + 4, M23_NAME_MAX, name, M23_NAME_MAX))
        return -1;
    MXX_put_u32(q + 28, (uint32_t)first);
    MXX_put_u32(q + 32, (uint32_t)second);
    unsigned char rsp[M23_OP_REPLY_SIZE] = {0};
    int status = 0;
    int r = MXX_send_cmd(conn, M23_CMD_OP, 0, q, M23_OP_SIZE, rsp, M23_OP_REPLY_SIZE, nullptr, nullptr, &status,
                         timeout_ms, 1);
    // The words are decoded even on failure, from the zero-initialised buffer; callers use them
    // only when the result is 0.
    for (int i = 0; i < 7; i++)
        out.w[i] = MXX_get_u32(rsp + 4 * i);
    if (r == 0)
        return 0;
    // An instrument error with a zero status byte becomes M23_RES_OP_FAILED, so it is never read
    // as success.
    if (r == MXX_RES_INSTRUMENT_ERROR && status != 0)
        return status;
    return M23_RES_OP_FAILED;
}

int clamp_chunk(uint32_t announced, int caller_max, int limit)
{
    // The chunk is min(announced, limit, caller_max), and a negative caller_max means no caller
    // limit; e.g. announced 4096 with caller_max 1000 gives 1000. Using long long keeps a huge
    // announced word from overflowing. The floor at 0 lets callers refuse an announced 0.
    long long c = std::min<long long>((long long)announced, (long long)limit);
    if (caller_max >= 0)
        c = std::min<long long>(c, caller_max);
    return (int)std::max<long long>(c, 0);
}

// One chunk out: {offset, length, data}; the accepted count from the reply's
// header parameter (the whole chunk when not waiting). -1 on any failure.
int write_chunk(int conn, std::vector<unsigned char> &work, int offset, const unsigned char *data, int n,
                int timeout_ms, int wait)
{
    // work must hold at least n + M23_CHUNK_HEAD bytes: the offset and the length come first, then
    // the data.
    MXX_put_u32(work.data(), (uint32_t)offset);
    MXX_put_u32(work.data() + 4, (uint32_t)n);
    memcpy(work.data() + M23_CHUNK_HEAD, data, (size_t)n);
    int accepted = 0;
    int r = MXX_send_cmd(conn, M23_CMD_WRITE, 0, work.data(), n + M23_CHUNK_HEAD, nullptr, 0, nullptr, &accepted,
                         nullptr, timeout_ms, wait);
    if (r != 0)
        return -1;
    // Without waiting there is no reply parameter, so the whole chunk counts as taken.
    if (!wait)
        accepted = n;
    // A count of zero, or one above n, cannot advance the caller's offset correctly, so both fail.
    // A smaller count is a partial acceptance, and the caller resends from there.
    if (accepted <= 0 || accepted > n)
        return -1;
    return accepted;
}

// One chunk in: n bytes asked, at most capacity (what is left of the buffer) taken; the count is the reply's header parameter,
// never more than the bytes that actually arrived. -1 on any failure.
int read_chunk(int conn, unsigned char *dest, int offset, int n, int capacity, int timeout_ms, int wait)
{
    unsigned char q[8];
    MXX_put_u32(q, (uint32_t)offset);
    MXX_put_u32(q + 4, (uint32_t)n);
    int sent = 0, got = 0;
    int r = MXX_send_cmd(conn, M23_CMD_READ, 0, q, 8, dest, capacity, &got, &sent, nullptr, timeout_ms, wait);
    // Without waiting no counts come back, so every read needs wait = 1.
    if (r != 0 || !wait)
        return -1;
    // sent is what the instrument claims and got is what landed in dest; e.g. a claim of 4096 with
    // 1000 bytes arrived gives 1000.
    int count = std::min(sent, got);
    return count > 0 ? count : -1;
}

} // namespace

extern "C" {

int M23_data_buff_info(int conn, int *w5, int *w6)
{
    if (w5)
        *w5 = 0;
    if (w6)
        *w6 = 0;
    OpReply rep;
    if (m23_op(conn, M23_OP_BUFF_INFO, nullptr, 0, 0, 250, rep) != 0)
        return -1;
    if (w5)
        *w5 = (int)rep.w[5];
    if (w6)
        *w6 = (int)rep.w[6];
    return 0;
}

int M23_file_info(int conn, const char *name, int *size, int)
{
    if (size)
        *size = 0;
    if (!name)
        return -1;
    OpReply rep;
    if (m23_op(conn, M23_OP_FILE_INFO, name, 0, 0, 5500, rep) != 0)
        return -1;
    if (size)
        *size = (int)rep.w[0];
    return 0;
}

int M23_file_write(int conn, const char *name, const void *data, int length, int first, int second, int max_chunk,
                   int *value, int timeout_ms, int wait)
{
    if (value)
        *value = 0;
    unsigned char probe_name[M23_NAME_MAX];
    // probe_name is scratch space; it only checks that the name fits before anything is sent.
    if (length < 0 || (length > 0 && !data) || !put_name(probe_name, sizeof probe_name, name, M23_NAME_MAX))
        return -1;
    OpReply info;
    int r = m23_op(conn, M23_OP_BUFF_INFO, nullptr, 0, 0, timeout_ms, info);
    if (r != 0)
        return r;
    // What does not fit the instrument's buffer is refused, not cut short.
    if ((uint32_t)length > info.w[5])
        return -1;
    int chunk = clamp_chunk(info.w[3], max_chunk, M23_MAX_WRITE_CHUNK);
    if (length > 0 && chunk <= 0)
        return -1;
    const unsigned char *d = (const unsigned char *)data;
    if (length > 0) {
        // One reusable frame buffer; e.g. length 10000 with chunk 4096 sends 4096, 4096 and 1808
        // bytes when each chunk is fully accepted.
        std::vector<unsigned char> work((size_t)chunk + M23_CHUNK_HEAD);
        for (int offset = 0; offset < length;) {
            int n = std::min(chunk, length - offset);
            int accepted = write_chunk(conn, work, offset, d + offset, n, timeout_ms, wait);
            if (accepted < 0)
                return -1;
            offset += accepted;
        }
    }
    OpReply done;
    // The data waits in the transfer buffer until this operation names the file. With length 0
    // this is the only exchange after the buffer query.
    r = m23_op(conn, M23_OP_STORE, name, first, second, timeout_ms, done);
    if (r == 0 && value)
        *value = (int)done.w[2];
    return r;
}

int M23_file_read(int conn, const char *name, void *buffer, int length, int first, int second, int max_chunk,
                  int *count, int timeout_ms, int wait)
{
    if (count)
        *count = 0;
    unsigned char probe_name[M23_NAME_MAX];
    if (length < 0 || (length > 0 && !buffer) || !put_name(probe_name, sizeof probe_name, name, M23_NAME_MAX))
        return -1;
    OpReply info;
    // Opening fixes the transfer: W1 is the file's size and W4 the read chunk.
    int r = m23_op(conn, M23_OP_OPEN_READ, name, first, second, timeout_ms, info);
    if (r != 0)
        return r;
    // Reads min(length, size) bytes; e.g. a 200-byte buffer and an 88-byte file read 88, and a
    // shorter file is not an error.
    int n = (int)std::min<uint32_t>((uint32_t)length, info.w[1]);
    if (n == 0)
        return 0;
    int chunk = clamp_chunk(info.w[4], max_chunk, M23_MAX_READ_CHUNK);
    if (chunk <= 0)
        return -1;
    unsigned char *b = (unsigned char *)buffer;
    int offset = 0;
    while (offset < n) {
        // Passing n - offset as the capacity keeps an oversized reply inside the caller's buffer.
        int got = read_chunk(conn, b + offset, offset, std::min(chunk, n - offset), n - offset, timeout_ms, wait);
        if (got < 0)
            return -1;
        offset += got;
    }
    if (count)
        *count = offset;
    return 0;
}

int M23_get_status_info(int conn, void *buffer, int wait)
{
    return MXX_send_cmd(conn, M23_CMD_STATUS, 0, nullptr, 0, buffer, buffer ? 8 : 0, nullptr, nullptr, nullptr, 1000,
                        wait);
}

/* ---- M24 ---- */

int M24_test(int conn, int a, int b, int c, int d, int e, int wait)
{
    unsigned char q[24] = {0};
    MXX_put_u32(q, (uint32_t)a);
    MXX_put_u32(q + 8, (uint32_t)b);
    MXX_put_u32(q + 12, (uint32_t)c);
    MXX_put_u32(q + 16, (uint32_t)d);
    MXX_put_u32(q + 20, (uint32_t)e);
    return MXX_send_cmd(conn, 8401, 0, q, 24, nullptr, 0, nullptr, nullptr, nullptr, 1000, wait);
}

int M24_data_buff_op(int conn, int operation, int first, int second, const char *name, int *size, int wait)
{
    if (size)
        *size = 0;
    // M24 record: operation at 0, first at 4, second at 8, and a 16-byte name field at 12 holding
    // at most 15 bytes, so a zero always ends the name.
    unsigned char q[M24_OP_SIZE] = {0};
    MXX_put_u32(q, (uint32_t)operation);
    MXX_put_u32(q + 4, (uint32_t)first);
    MXX_put_u32(q + 8, (uint32_t)second);
    if (name && *name && !put_name(q + 12, 16, name, M24_NAME_MAX))
        return -1;
    int status = 0, parameter = 0;
    int r = MXX_send_cmd(conn, M23_CMD_OP, 0, q, M24_OP_SIZE, nullptr, 0, nullptr, &parameter, &status, 3000, wait);
    if (r == 0) {
        if (size)
            *size = parameter;
        // When waiting, the status byte is returned and 0 means success; without a reply there is
        // no status, so the result is 0.
        return wait ? status : 0;
    }
    if (r == MXX_RES_INSTRUMENT_ERROR)
        return status != 0 ? status : r;
    return r;
}

int M24_data_buff_write(int conn, int operation, int first, int second, const char *name, const void *data, int length,
                        int wait)
{
    if (length < 0 || (length > 0 && !data))
        return -1;
    if (name && strnlen(name, M24_NAME_MAX + 1) > M24_NAME_MAX)
        return -1;
    int capacity = 0;
    // Operation 0 reports the buffer capacity as the header parameter; it always waits, so the
    // capacity is known before any chunk goes out.
    int r = M24_data_buff_op(conn, 0, 0, 0, nullptr, &capacity, 1);
    if (r != 0)
        return r > 0 && r != MXX_RES_TIMEOUT ? r : -1;
    if (capacity < length)
        return -1;
    const unsigned char *d = (const unsigned char *)data;
    std::vector<unsigned char> work((size_t)M24_CHUNK + M23_CHUNK_HEAD);
    for (int offset = 0; offset < length;) {
        int n = std::min(M24_CHUNK, length - offset);
        int accepted = write_chunk(conn, work, offset, d + offset, n, 1000, wait);
        if (accepted < 0)
            return -1;
        offset += accepted;
    }
    r = M24_data_buff_op(conn, operation, first, second, name, nullptr, 1);
    return r > 0 && r != MXX_RES_TIMEOUT ? r : (r == 0 ? 0 : -1);
}

int M24_data_buff_read(int conn, int operation, int first, int second, const char *name, void *buffer, int length,
                       int wait)
{
    if (length < 0 || (length > 0 && !buffer))
        return -1;
    int ready = 0;
    // The requested operation prepares the data and reports its byte count; a count above the
    // caller's buffer is refused rather than cut short.
    int r = M24_data_buff_op(conn, operation, first, second, name, &ready, 1);
    if (r != 0)
        return r > 0 && r != MXX_RES_TIMEOUT ? r : -1;
    if (ready > length)
        return -1;
    unsigned char *b = (unsigned char *)buffer;
    for (int offset = 0; offset < ready;) {
        int got = read_chunk(conn, b + offset, offset, std::min(M24_CHUNK, ready - offset), ready - offset, 1000, wait);
        if (got < 0)
            return -1;
        offset += got;
    }
    return 0;
}

int M24_read_status(int conn, void *buffer, int wait)
{
    return M24_data_buff_read(conn, 1, 0, 0, "", buffer, 1032, wait);
}

int M24_read_params(int conn, void *buffer, int wait)
{
    return M24_data_buff_read(conn, 2, 0, 0, "", buffer, 1032, wait);
}

int M24_write_params(int conn, const void *data, int wait)
{
    return M24_data_buff_write(conn, 3, 0, 0, "", data, 8, wait);
}

int M24_read_mca_params(int conn, void *buffer, int wait)
{
    return M24_data_buff_read(conn, 4, 0, 0, "", buffer, 1030, wait);
}

int M24_write_mca_params(int conn, const void *data, int wait)
{
    return M24_data_buff_write(conn, 5, 0, 0, "", data, 6, wait);
}

int M24_read_mem(int conn, int address, int length, void *buffer, int wait)
{
    // Address and length travel as the operation's first and second words.
    return M24_data_buff_read(conn, 6, address, length, "", buffer, length, wait);
}

int M24_write_mem(int conn, int address, const void *data, int length, int wait)
{
    return M24_data_buff_write(conn, 7, address, length, "", data, length, wait);
}

} // extern "C"
