// Arbitrary connection strings (they come from settings and device lists)
// through the parser, the device-id reader and the Bluetooth rewrite.
#include <cstdint>
#include <cstring>
#include <string>

#include "comm/comm.h"
#include "comm/utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string s((const char *)data, size);
    s = s.c_str(); // up to the first NUL, as a C caller would pass it
    comm_conn_params_t p;
    comm_parse_conn_string(s.c_str(), &p);
    char out[COMM_CONN_STRING_SIZE];
    comm_get_devid_string(s.c_str(), out);
    char bt[COMM_CONN_STRING_SIZE];
    strncpy(bt, s.c_str(), sizeof bt - 1);
    bt[sizeof bt - 1] = 0;
    comm_set_conn_string_bt(bt, 1, "1234", 1000);
    return 0;
}
