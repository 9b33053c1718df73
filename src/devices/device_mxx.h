// Pieces shared by the two packet-protocol instrument classes (SN-80 and
// PF-60): the USB device list, the connection string they actually open, and
// the instrument's own serial report that stands in for the USB list when the
// connection goes through another transport (tests against the simulator).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "devices/zol_device.h"
#include "protocol/mxx_comm.h"

namespace zoldev {

// Connection strings of the plugged-in instruments (at most `capacity`), as
// the protocol's USB listing gives them; empty when none is plugged in or the
// listing failed.
std::vector<std::string> list_usb_devices(int capacity);

// The serial number the instrument reports (request 8007), asked on the
// open connection `id` when it is connected, otherwise on a short connection
// of its own to `transport`; empty when it does not answer.
std::string reported_serial(const std::string &transport, int id, MXX_probe_fn probe, MXX_test_fn test);

// The device list as seen through a transport other than USB: the USB
// connection string the instrument would have with the serial it reports.
std::vector<std::string> list_through_transport(const std::string &transport, int id, const char *prefix,
                                                MXX_probe_fn probe, MXX_test_fn test);

// A serial number that can stand in a connection string: printable, no field
// separator, and short enough for the 127-character limit.
bool serial_is_usable(const std::string &serial);

} // namespace zoldev

// Connection handling common to the packet-protocol instruments: the USB
// connection string built from the serial number (`prefix` tells the USB
// flavour), the test override, the device list and the open/close of the
// connection. Each instrument adds its command family on top.
class TMxxDevice : public TZolDevice {
public:
    TMxxDevice(const char *prefix, MXX_probe_fn probe, MXX_test_fn test);

    bool Setup(wxString id) override;
    bool IsConnected() override;
    bool IsDisconnected() override;
    void CheckIsOnList() override;
    // The configured unit is in the USB list now (the test override counts
    // as present); not the flag of the last check.
    bool IsOnList() override;
    wxString GetSerial() override;

    // For tests only: open this transport connection string (TCP, serial
    // line) instead of the USB string that Setup builds; empty restores USB.
    // The device list then holds what the instrument behind it reports.
    void SetConnectionOverride(const wxString &conn_string);

    // Connection strings of the attached units of this kind: the USB listing,
    // or with the test override what the instrument behind it reports.
    std::vector<std::string> ListDevices();

    // Callback work common to both instruments (reader or hot-plug thread).
    void OnConnected();
    void OnDisconnected();
    void OnDeviceListChanged();

    wxString ConnString;
    std::atomic<bool> OnList{false};

protected:
    int Id();
    std::string ConnStringUtf8();
    // Closes the current connection and opens the configured one (the
    // override when set); the callbacks get `owner`. False when nothing is
    // configured or the open failed.
    bool OpenConnection(MXX_connected_cb on_connected, MXX_conn_error_cb on_error, MXX_disconnected_cb on_disconnected,
                        void *owner);
    void CloseConnection();

    // Guards ConnString, the override and ConnId against the hot-plug thread.
    std::mutex ConnMutex;
    std::string Override;

private:
    const char *Prefix;
    MXX_probe_fn Probe;
    MXX_test_fn Test;
};
