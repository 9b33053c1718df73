#include "devices/zol_device.h"

// "No instrument": never connected, every request fails.
TZolDevice DeviceNone;
TZolDevice *Device = &DeviceNone;
