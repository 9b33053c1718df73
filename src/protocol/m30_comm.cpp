/*
 * Wraps the M30 family's commands over MXX_send_cmd with fixed command numbers, byte counts and
 * time-outs. The static_asserts pin M30_params to the byte offsets the instrument uses, so the
 * block can be read and written whole. The setters return MXX_RES_BAD_ARGS on a null block before
 * anything is sent. The getters pass a reply capacity of 0 for a null buffer. The probe pair sends
 * the M17 serial request and accepts a 9007 reply whose serial starts with 'C'.
 */
#include "protocol/m30_comm.h"

#include <stddef.h>

#include "protocol/m17_comm.h"

static_assert(sizeof(M30_params) == M30_PARAMS_SIZE, "M30_params is 1398 bytes");
static_assert(offsetof(M30_params, hv_volts) == 296, "layout");
static_assert(offsetof(M30_params, fwhm_cs137) == 304, "layout");
static_assert(offsetof(M30_params, hv_exponent) == 316, "layout");
static_assert(offsetof(M30_params, hv_fallback) == 324, "layout");
static_assert(sizeof(M30_event_filter) == 8, "event filter is 8 bytes");

extern "C" {

int M30_get_versions(int conn, void *buffer, int wait)
{
    return MXX_send_cmd(conn, 8001, 0, nullptr, 0, buffer, buffer ? M30_VERSIONS_SIZE : 0, nullptr, nullptr, nullptr,
                        1000, wait);
}

int M30_set_event_filter(int conn, const M30_event_filter *filter, int wait)
{
    if (!filter)
        return MXX_RES_BAD_ARGS;
    return MXX_send_cmd(conn, 8016, 0, filter, 8, nullptr, 0, nullptr, nullptr, nullptr, 1000, wait);
}

int M30_get_params(int conn, M30_params *params, int wait)
{
    return MXX_send_cmd(conn, 8201, 0, nullptr, 0, params, params ? M30_PARAMS_SIZE : 0, nullptr, nullptr, nullptr,
                        1000, wait);
}

int M30_set_params(int conn, const M30_params *params, int wait)
{
    if (!params)
        return MXX_RES_BAD_ARGS;
    // Writing the whole 1398-byte block uses an 8000 ms time-out, against 1000 ms for every other
    // command here.
    return MXX_send_cmd(conn, 8202, 0, params, M30_PARAMS_SIZE, nullptr, 0, nullptr, nullptr, nullptr, 8000, wait);
}

int M30_set_bg_stab(int conn, const void *four_bytes, int wait)
{
    if (!four_bytes)
        return MXX_RES_BAD_ARGS;
    return MXX_send_cmd(conn, 8211, 0, four_bytes, 4, nullptr, 0, nullptr, nullptr, nullptr, 1000, wait);
}

int M30_probe(int conn, int probe_counter, unsigned char *bytes, int length)
{
    return M17_get_serial(conn, nullptr, 0);
}

int M30_test_probe(int conn, MXX_frame *frame, int *type, int probe_counter)
{
    // Sets three tries and reports M30_TYPE on every call, even when the frame does not match and
    // 0 is returned.
    MXX_set_cmd_num_try(conn, 3);
    if (type)
        *type = M30_TYPE;
    return frame && frame->command == 9007 && MXX_frame_payload_length(frame) >= 1 &&
           MXX_frame_payload(frame)[0] == 'C';
}

} // extern "C"
