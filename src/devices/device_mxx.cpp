#include "devices/device_mxx.h"

#include <string.h>

#include "comm/comm.h"

namespace zoldev {

namespace {

const int kSerialCommand = 8007;
const int kSerialLength = 8;
const int kSerialTimeoutMs = 1000;
const int kProbeConnectMs = 3000;

std::string ask_serial(int id)
{
    char serial[kSerialLength + 1];
    memset(serial, 0, sizeof serial);
    int n = 0;
    int r = MXX_send_cmd(id, kSerialCommand, 0, nullptr, 0, serial, kSerialLength, &n, nullptr, nullptr,
                         kSerialTimeoutMs, 1);
    if (r != 0)
        return std::string();
    return std::string(serial, strnlen(serial, kSerialLength));
}

} // namespace

std::string reported_serial(const std::string &transport, int id, MXX_probe_fn probe, MXX_test_fn test)
{
    if (id > 0 && MXX_get_conn_state_id(id) == COMM_STATE_CONNECTED)
        return ask_serial(id);
    if (transport.empty())
        return std::string();
    // No callbacks and no owner: this connection only asks and closes.
    int tmp = 0;
    if (MXX_connect(transport.c_str(), &tmp, nullptr, nullptr, nullptr, probe, test, nullptr) != 0)
        return std::string();
    std::string s;
    if (MXX_wait_connected(tmp, kProbeConnectMs) == 0 && MXX_get_conn_state_id(tmp) == COMM_STATE_CONNECTED)
        s = ask_serial(tmp);
    MXX_disconnect(tmp);
    return s;
}

std::vector<std::string> list_through_transport(const std::string &transport, int id, const char *prefix,
                                                MXX_probe_fn probe, MXX_test_fn test)
{
    std::vector<std::string> out;
    std::string serial = reported_serial(transport, id, probe, test);
    if (!serial_is_usable(serial))
        return out;
    char cs[COMM_CONN_STRING_SIZE];
    if (MXX_make_usb_conn_string(cs, prefix, serial.c_str()) == 0)
        out.emplace_back(cs);
    return out;
}

bool serial_is_usable(const std::string &serial)
{
    if (serial.empty() || serial.size() > 100)
        return false;
    for (unsigned char c : serial)
        if (c <= ' ' || c >= 0x7F || c == '/')
            return false;
    return true;
}

} // namespace zoldev
