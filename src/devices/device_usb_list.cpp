// The protocol's USB listing comes with the USB transports; it is linked in
// when present and the list is simply empty without it. It is declared here
// by its C name only, in a file that includes no protocol header, so this
// file does not depend on which header carries the declaration.
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "comm/comm.h"

extern "C" int MXX_list_usb_devices(char (*out)[COMM_CONN_STRING_SIZE], int capacity, int *count)
    __attribute__((weak));

namespace zoldev {

std::vector<std::string> list_usb_devices(int capacity)
{
    std::vector<std::string> out;
    if (!MXX_list_usb_devices || capacity <= 0)
        return out;
    std::unique_ptr<char[][COMM_CONN_STRING_SIZE]> buf(new char[capacity][COMM_CONN_STRING_SIZE]());
    int count = 0;
    MXX_list_usb_devices(buf.get(), capacity, &count);
    if (count > capacity)
        count = capacity;
    for (int i = 0; i < count; i++)
        out.emplace_back(buf[i], strnlen(buf[i], COMM_CONN_STRING_MAX));
    return out;
}

} // namespace zoldev
