/*
 * Sends the M17 serial-number request (command 8007) and recognises its 9007 reply, which the
 * probe uses to mark the instrument as type M17_TYPE.
 */
#include "protocol/m17_comm.h"

#include <string.h>

extern "C" {

int M17_get_serial(int conn, char *serial, int wait)
{
    // Zeroing 9 bytes leaves the 8-character serial terminated.
    if (serial)
        memset(serial, 0, M17_SERIAL_LENGTH + 1);
    return MXX_send_cmd(conn, 8007, 0, nullptr, 0, serial, serial ? M17_SERIAL_LENGTH : 0, nullptr, nullptr, nullptr,
                        100, wait);
}

int M17_probe(int conn, int probe_counter, unsigned char *bytes, int length)
{
    return M17_get_serial(conn, nullptr, 0);
}

int M17_test_probe(int conn, MXX_frame *frame, int *type, int probe_counter)
{
    if (type)
        *type = M17_TYPE;
    return frame && frame->command == 9007;
}

} // extern "C"
