/*
 * Wraps the assay-log commands 8011 (entry count), 8012 (one entry) and 8013 (clear logs). The
 * static asserts pin the packed entry layout to the 2300-byte reply that the entry command fills.
 */
#include "protocol/m18_comm.h"

#include <stddef.h>
#include <string.h>

static_assert(sizeof(M18_assay_log_entry) == M18_ENTRY_SIZE, "assay log entry is 2300 bytes");
static_assert(offsetof(M18_assay_log_entry, live_time) == 36, "layout");
static_assert(offsetof(M18_assay_log_entry, calib_a0) == 92, "layout");
static_assert(offsetof(M18_assay_log_entry, counts) == 252, "layout");

extern "C" {

int M18_Get_Assay_Log_Num_Entries(int conn, int *count, uint32_t *word, int wait)
{
    unsigned char rsp[8];
    memset(rsp, 0, sizeof rsp);
    // The 8-byte reply is two 32-bit words, the count and then a second word; on any failure both
    // outputs are set to 0.
    int r = MXX_send_cmd(conn, 8011, 0, nullptr, 0, rsp, 8, nullptr, nullptr, nullptr, 5000, wait);
    if (r == 0) {
        if (count)
            *count = (int)MXX_get_u32(rsp);
        if (word)
            *word = MXX_get_u32(rsp + 4);
    } else {
        if (count)
            *count = 0;
        if (word)
            *word = 0;
    }
    return r;
}

int M18_Get_Assay_Log_Entry(int conn, int index, int second, int third, M18_assay_log_entry *entry, int wait)
{
    unsigned char req[12];
    // Word order in the request is index, third, second, which is not the argument order.
    MXX_put_u32(req, (uint32_t)index);
    MXX_put_u32(req + 4, (uint32_t)third);
    MXX_put_u32(req + 8, (uint32_t)second);
    return MXX_send_cmd(conn, 8012, 0, req, 12, entry, entry ? M18_ENTRY_SIZE : 0, nullptr, nullptr, nullptr, 5000,
                        wait);
}

int M18_Clear_Logs(int conn, int selector, int wait)
{
    unsigned char req[4];
    MXX_put_u32(req, (uint32_t)selector);
    // Clearing gets a 50000 ms time-out, ten times that of the other log commands.
    return MXX_send_cmd(conn, 8013, 0, req, 4, nullptr, 0, nullptr, nullptr, nullptr, 50000, wait);
}

} // extern "C"
