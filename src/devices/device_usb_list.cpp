// The plugged-in instruments as the protocol's USB listing gives them.
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "comm/comm.h"
#include "devices/device_mxx.h"
#include "protocol/mxx_comm.h"

namespace zoldev {

// The buffer has `capacity` zeroed rows. The reported count is clamped to 0..capacity, and each
// row is read only up to COMM_CONN_STRING_MAX bytes, so a bad count or an unterminated row cannot
// read past the buffer.
std::vector<std::string> list_usb_devices(int capacity)
{
    std::vector<std::string> out;
    if (capacity <= 0)
        return out;
    std::unique_ptr<char[][COMM_CONN_STRING_SIZE]> buf(new char[capacity][COMM_CONN_STRING_SIZE]());
    int count = 0;
    MXX_list_usb_devices(buf.get(), capacity, &count);
    if (count < 0)
        count = 0;
    if (count > capacity)
        count = capacity;
    for (int i = 0; i < count; i++)
        out.emplace_back(buf[i], strnlen(buf[i], COMM_CONN_STRING_MAX));
    return out;
}

} // namespace zoldev
