// Pieces shared by the two packet-protocol instrument classes (SN-80 and
// PF-60): the USB device list, the connection string they actually open, and
// the instrument's own serial report that stands in for the USB list when the
// connection goes through another transport (tests against the simulator).
#pragma once

#include <string>
#include <vector>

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
