// HCI inquiry events and extended inquiry data come from the radio: any
// bytes must parse without reading outside the packet or the outputs.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "platform/plat_bt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    plat_bt_found_t found[4];
    int complete = 0;
    int max = size ? data[0] % 5 : 0;
    int n = plat_bt_parse_inquiry_event(data, (int)size, found, max, &complete);
    if (n > max)
        __builtin_trap();
    for (int i = 0; i < n; i++)
        if (strnlen(found[i].name, sizeof found[i].name) >= sizeof found[i].name)
            __builtin_trap();
    char name[16];
    plat_bt_eir_name(data, (int)size, name, sizeof name);
    if (strnlen(name, sizeof name) >= sizeof name)
        __builtin_trap();
    return 0;
}
