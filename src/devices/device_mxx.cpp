/*
 * Handles connections for the packet-protocol instruments, with free helpers in zoldev that build
 * a device list. Normally the list is the USB listing. With a test override, the instrument is
 * asked for its serial over the override transport, either on the open connection or on a brief
 * one of its own, and that serial becomes the USB connection string it would have. ConnString,
 * Override and ConnId are read and written under ConnMutex, and each method copies them out before
 * calling the protocol, so no protocol call runs with the lock held.
 */
#include "devices/device_mxx.h"

#include <string.h>

#include "comm/comm.h"
#include "log/log.h"
#include "log/valid_text.h"

namespace zoldev {

namespace {

const int kSerialCommand = 8007;
const int kSerialLength = 8;
const int kSerialTimeoutMs = 1000;
const int kProbeConnectMs = 3000;

// The buffer has one spare zero byte, so a reply that fills all eight bytes still ends. strnlen
// stops at the first NUL, so shorter replies lose their padding. A failed request yields an empty
// string.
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
    // An id that is already connected is asked directly, rather than opening a second connection
    // to the same transport.
    if (id > 0 && MXX_get_conn_state_id(id) == COMM_STATE_CONNECTED)
        return ask_serial(id);
    if (transport.empty())
        return std::string();
    // No callbacks and no owner: this connection only asks and closes.
    int tmp = 0;
    if (MXX_connect(transport.c_str(), &tmp, nullptr, nullptr, nullptr, probe, test, nullptr) != 0)
        return std::string();
    std::string s;
    // The brief connection gets up to kProbeConnectMs to come up. Once MXX_connect has succeeded,
    // it is closed on every path, answered or not.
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
    // An unusable or empty serial gives an empty list rather than a malformed connection string.
    if (!serial_is_usable(serial))
        return out;
    char cs[COMM_CONN_STRING_SIZE];
    if (MXX_make_usb_conn_string(cs, prefix, serial.c_str()) == 0)
        out.emplace_back(cs);
    return out;
}

// Examples: "AB123" passes; "AB 12" fails on the space, "AB12/3" on the separator, and any byte
// from 0x7F up fails, so non-ASCII UTF-8 is refused.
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

namespace {

const char *const CAT = "DEVICE";
const int kListCapacity = 32;

} // namespace

TMxxDevice::TMxxDevice(const char *prefix, MXX_probe_fn probe, MXX_test_fn test)
    : TZolDevice(), Prefix(prefix), Probe(probe), Test(test)
{
}

int TMxxDevice::Id()
{
    std::lock_guard<std::mutex> lk(ConnMutex);
    return ConnId;
}

std::string TMxxDevice::ConnStringUtf8()
{
    std::lock_guard<std::mutex> lk(ConnMutex);
    return std::string(ConnString.utf8_str());
}

// The serial is validated and the string built before the lock is taken. On failure ConnString
// keeps its old value.
bool TMxxDevice::Setup(wxString id)
{
    std::string serial(id.mb_str(wxConvLibc));
    char cs[COMM_CONN_STRING_SIZE];
    if (!zoldev::serial_is_usable(serial) || MXX_make_usb_conn_string(cs, Prefix, serial.c_str()) != 0) {
        log_write(CAT, "Device error:Invalid serial number!\n");
        return false;
    }
    std::lock_guard<std::mutex> lk(ConnMutex);
    ConnString = wxString::FromUTF8(cs);
    return true;
}

void TMxxDevice::SetConnectionOverride(const wxString &conn_string)
{
    std::lock_guard<std::mutex> lk(ConnMutex);
    Override = std::string(conn_string.utf8_str());
}

bool TMxxDevice::IsConnected()
{
    return MXX_get_conn_state_id(Id()) == COMM_STATE_CONNECTED;
}

bool TMxxDevice::IsDisconnected()
{
    return MXX_get_conn_state_id(Id()) <= COMM_STATE_NONE; // none, or an id the table does not know
}

// While the connection is still opening, an empty list is returned rather than racing it with a
// second connection.
std::vector<std::string> TMxxDevice::ListDevices()
{
    std::string over;
    int id;
    {
        std::lock_guard<std::mutex> lk(ConnMutex);
        over = Override;
        id = ConnId;
    }
    if (over.empty())
        return zoldev::list_usb_devices(kListCapacity);
    if (MXX_get_conn_state_id(id) == COMM_STATE_CONNECTING)
        return {};
    return zoldev::list_through_transport(over, id, Prefix, Probe, Test);
}

void TMxxDevice::CheckIsOnList()
{
    std::string cs, over;
    int id;
    {
        std::lock_guard<std::mutex> lk(ConnMutex);
        cs = std::string(ConnString.utf8_str());
        over = Override;
        id = ConnId;
    }
    // With nothing configured the flag is cleared outright, since no list entry could match.
    if (cs.empty()) {
        OnList = false;
        return;
    }
    std::vector<std::string> list;
    if (over.empty()) {
        list = zoldev::list_usb_devices(kListCapacity);
    } else {
        // A connection still opening can be asked nothing yet; the flag
        // keeps its last value.
        if (MXX_get_conn_state_id(id) == COMM_STATE_CONNECTING)
            return;
        list = zoldev::list_through_transport(over, id, Prefix, Probe, Test);
    }
    // Entries are compared byte for byte with the configured connection string.
    bool found = false;
    for (const auto &s : list)
        if (s == cs)
            found = true;
    OnList = found;
}

bool TMxxDevice::IsOnList()
{
    // Asked afresh each time from the current USB list: a link that drops
    // without a plug event (a reset, a cable fault) must still be retried.
    std::string cs;
    bool test;
    {
        std::lock_guard<std::mutex> lk(ConnMutex);
        cs = std::string(ConnString.utf8_str());
        test = !Override.empty();
    }
    if (cs.empty())
        return false;
    if (test) // the test connection is always there to be tried
        return true;
    for (const auto &s : zoldev::list_usb_devices(kListCapacity))
        if (s == cs)
            return true;
    return false;
}

// Derived from the configured connection string, not asked from the instrument, so it works while
// disconnected.
wxString TMxxDevice::GetSerial()
{
    char dev[COMM_CONN_STRING_SIZE];
    comm_get_devid_string(ConnStringUtf8().c_str(), dev);
    return wxString::FromUTF8(ToValidUtf8(dev));
}

void TMxxDevice::OnConnected()
{
    PostDeviceEvent(ZOL_EVT_DEVICE_CONNECTED);
}

void TMxxDevice::OnDisconnected()
{
    PostDeviceEvent(ZOL_EVT_DEVICE_DISCONNECTED);
}

// The flag is refreshed before the event is posted, so a handler reading OnList sees the new list.
void TMxxDevice::OnDeviceListChanged()
{
    CheckIsOnList();
    PostDeviceEvent(ZOL_EVT_DEVICE_LIST_CHANGED);
}

// The override is used only when a USB string has been configured too; an override without Setup
// opens nothing. ConnId is reset to 0 when the open fails.
bool TMxxDevice::OpenConnection(MXX_connected_cb on_connected, MXX_conn_error_cb on_error,
                                MXX_disconnected_cb on_disconnected, void *owner)
{
    std::string cs;
    {
        std::lock_guard<std::mutex> lk(ConnMutex);
        cs = std::string(ConnString.utf8_str());
        if (!cs.empty() && !Override.empty())
            cs = Override;
    }
    if (cs.empty() || cs.size() > COMM_CONN_STRING_MAX)
        return false;
    CloseConnection();
    int id = 0;
    int r = MXX_connect(cs.c_str(), &id, on_connected, on_error, on_disconnected, Probe, Test, owner);
    std::lock_guard<std::mutex> lk(ConnMutex);
    ConnId = r == 0 ? id : 0;
    return r == 0;
}

// ConnId is left as it is; IsDisconnected then relies on the protocol reporting no state for the
// closed id.
void TMxxDevice::CloseConnection()
{
    int id = Id();
    if (id > 0 && MXX_get_conn_state_id(id) > COMM_STATE_NONE)
        MXX_disconnect(id);
}
