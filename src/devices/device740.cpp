/*
 * Adapts the VK-740 serial instrument to the TZolDevice interface through the VKL_ protocol
 * library. Connect gives the library four free-function trampolines and this object as owner. The
 * library's reader thread calls them, and they forward to On* methods that either post device
 * events or fold spectra into SpectSum under SpectMutex. Most identity and calibration getters
 * decode the little-endian parameter record Params, which ReadParams (run from MeasurePrepare)
 * fills. Both gain-setup steps search the accumulated spectrum for peaks, pick a reference line,
 * and hand it to ApplyGain, which writes the new gain back into Params and the instrument.
 */
#include "devices/device740.h"

#include <stdint.h>
#include <string.h>

#include "analysis/QP_subr.h"
#include "analysis/stab.h"
#include "devices/spectrum_accum.h"
#include "log/log.h"
#include "log/valid_text.h"

TVK740Device DeviceVK740;

namespace {

const int kGainChannels = 512;
const int kMaxPeaks = 25;

// Trampolines for the library's callbacks: `owner` is the `this` that Connect passed, cast back to
// reach the member that does the work.
void VK740_connected(int, void *owner)
{
    static_cast<TVK740Device *>(owner)->OnConnected();
}
void VK740_connection_error(int, void *owner)
{
    static_cast<TVK740Device *>(owner)->OnConnectionError();
}
void VK740_disconnected(int, void *owner)
{
    static_cast<TVK740Device *>(owner)->OnDisconnected();
}
void VK740_spectrum(int, VKL_spect_t *rec, void *owner)
{
    static_cast<TVK740Device *>(owner)->OnSpectrum(rec);
}

} // namespace

// ConnString starts empty, so Connect refuses to open anything until Setup has stored a port.
TVK740Device::TVK740Device() : TZolDevice()
{
    ConnString = wxString();
    FlowControl = 1;
}

// These calibration values are defaults only; ReadParams replaces a0..a2 from the instrument's
// record.
void TVK740Device::Init(wxEvtHandler *window)
{
    TZolDevice::Init(window);
    Calib.a0 = 0.0f;
    Calib.a1 = 6.0f;
    Calib.a2 = 0.0f;
    Calib.calc = 1;
    VKL_init();
}

void TVK740Device::Shut()
{
    TZolDevice::Shut();
    VKL_shut();
}

// The id is taken as the serial port name without any check; a bad name shows up only when Connect
// fails.
bool TVK740Device::Setup(wxString id)
{
    ConnString = id;
    return true;
}

bool TVK740Device::IsConnected()
{
    return VKL_is_connected(ConnId) != 0;
}

bool TVK740Device::IsDisconnected()
{
    return VKL_is_disconnected(ConnId) != 0;
}

void TVK740Device::CheckIsOnList() {}

bool TVK740Device::IsOnList()
{
    // A serial port is always taken as present, so a disconnected VK-740 is retried.
    return true;
}

// Two bytes, low byte first, sign-extended: bytes 0x34,0x12 give 4660, and bytes 0xFF,0xFF give
// -1.
int TVK740Device::ParamI16(int offset) const
{
    return (int16_t)(uint16_t)(Params[offset] | (Params[offset + 1] << 8));
}

// The four bytes are assembled low byte first and then bit-copied into the float with memcpy, so
// the record's IEEE pattern is kept exactly.
float TVK740Device::ParamF32(int offset) const
{
    uint32_t u = (uint32_t)Params[offset] | ((uint32_t)Params[offset + 1] << 8) | ((uint32_t)Params[offset + 2] << 16) |
                 ((uint32_t)Params[offset + 3] << 24);
    float f;
    memcpy(&f, &u, 4);
    return f;
}

wxString TVK740Device::ParamText(int offset) const
{
    char text[VKL_PARAM_TEXT_SIZE + 1] = {0};
    memcpy(text, Params + offset, VKL_PARAM_TEXT_SIZE); // the record's own NUL may be missing
    return wxString::FromUTF8(ToValidUtf8(text));
}

wxString TVK740Device::GetSerial()
{
    return ParamText(VKL_PARAM_SERIAL);
}

bool TVK740Device::IsLinear()
{
    return true;
}

// ORs the six 16-bit words at offsets 0, 2, ..., 10 from VKL_PARAM_CALIB_C0. Each word is
// sign-extended, so any negative word sets every high bit of the result.
int TVK740Device::GetLUTChsum()
{
    int x = 0;
    for (int off = VKL_PARAM_CALIB_C0; off <= VKL_PARAM_CALIB_C0 + 10; off += 2)
        x |= ParamI16(off);
    return x;
}

int TVK740Device::GetNumChannels()
{
    return ParamI16(VKL_PARAM_CHANNELS);
}

int TVK740Device::GetFlags()
{
    return 0;
}

int TVK740Device::GetMaxStabStages()
{
    return 1;
}

// The record holds the resolution in tenths: a stored 75 yields 7.5.
float TVK740Device::GetFWHMCs137()
{
    return (float)ParamI16(VKL_PARAM_RESOLUTION) / 10.0f;
}

float TVK740Device::GetPeakPosCs137()
{
    return (float)ParamI16(VKL_PARAM_CS137_CHANNEL);
}

float TVK740Device::GetTemperature(bool)
{
    return 65535.0f;
}

wxString TVK740Device::GetFWVersion()
{
    return ParamText(VKL_PARAM_FW_VERSION);
}

// The port name is copied with truncation to 255 bytes and is always NUL-terminated. Any earlier
// connection is closed first, so one object never holds two ids.
bool TVK740Device::Connect(bool)
{
    if (ConnString.empty())
        return false;
    Disconnect();
    char port[256];
    strncpy(port, (const char *)ConnString.mb_str(wxConvUTF8), sizeof port - 1);
    port[sizeof port - 1] = 0;
    return VKL_connect(port, &ConnId, FlowControl, VK740_connected, VK740_connection_error, VK740_disconnected,
                       VK740_spectrum, this) == 0;
}

// Only an id that the library reports a state for is closed; the result is true either way.
bool TVK740Device::Disconnect()
{
    if (VKL_get_conn_state_id(ConnId) != 0)
        VKL_disconnect(ConnId);
    return true;
}

// Calibration and gain are refreshed from Params whatever the read status is; only the return
// value reports the failure.
bool TVK740Device::ReadParams()
{
    int status = VKL_Get_Param(ConnId, Params, 1);
    Calib.a0 = ParamF32(VKL_PARAM_CALIB_C0);
    Calib.a1 = ParamF32(VKL_PARAM_CALIB_C1);
    Calib.a2 = ParamF32(VKL_PARAM_CALIB_C2);
    GainValue = (float)ParamI16(VKL_PARAM_GAIN);
    return status == 0;
}

bool TVK740Device::WriteParams()
{
    return true;
}

bool TVK740Device::MeasurePrepare(bool)
{
    return ReadParams();
}

// The sum is cleared before the connection check, so `clear` takes effect even when the start
// fails. A running measurement is stopped before the new one starts.
bool TVK740Device::StartMeasure(int preset, bool clear)
{
    if (clear)
        ClearSpectSum();
    if (VKL_get_conn_state_id(ConnId) == 0)
        return false;
    if (!StopMeasure())
        return false;
    return VKL_Start_Meas(ConnId, preset, 1) == 0;
}

bool TVK740Device::StopMeasure()
{
    return VKL_Stop_Meas(ConnId, 1) == 0;
}

// Starts from the gain currently in the record; VKL_energy_calib updates both `gain` and OffsetADC
// from the nominal and found positions.
bool TVK740Device::ApplyGain(float nominal, float found)
{
    int gain = ParamI16(VKL_PARAM_GAIN);
    int r = VKL_energy_calib(ConnId, nominal, 0.0f, found, 0.0f, ParamI16(VKL_PARAM_CHANNELS), &OffsetADC, &gain);
    if (r != 0) {
        log_write("DEVICE", "Gain setup error: Could not calculate new gain!\n");
        return false;
    }
    // Stored low byte first, matching ParamI16: a gain of 300 becomes 0x2C, 0x01.
    Params[VKL_PARAM_GAIN] = (unsigned char)(gain & 0xFF);
    Params[VKL_PARAM_GAIN + 1] = (unsigned char)((gain >> 8) & 0xFF);
    // The instrument rejects a record whose checksum no longer matches.
    VKL_param_set_chsum(Params);
    // Measurement is stopped before the gain and the record are sent.
    VKL_Stop_Meas(ConnId, 1);
    VKL_Set_Gain(ConnId, gain, 0);
    VKL_Set_Param(ConnId, Params, 1);
    return true;
}

// The whole 1024-channel sum is copied under the lock, with counts clamped to INT32_MAX, and the
// search then runs unlocked on the copy; only the first kGainChannels channels are searched.
int TVK740Device::SearchGainPeaks(peak_rec_t *peaks)
{
    int32_t spectrum[1024];
    {
        std::lock_guard<std::mutex> lk(SpectMutex);
        for (int i = 0; i < 1024; i++)
            spectrum[i] = SpectSum.counts[i] > INT32_MAX ? INT32_MAX : (int32_t)SpectSum.counts[i];
    }
    calib_coef_t calib = {Calib.a0, Calib.a1, Calib.a2};
    return QP_search_peaks(spectrum, kGainChannels, kGainChannels, GetPeakPosCs137(), GetFWHMCs137(), peaks, kMaxPeaks,
                           &calib, 1, 0);
}

// `again` is always cleared, so this is a single pass. With no peaks or no cesium line it returns
// false without touching the instrument.
bool TVK740Device::GainSetupCs137(int, bool *again, int)
{
    if (again)
        *again = false;
    peak_rec_t peaks[kMaxPeaks];
    int n = SearchGainPeaks(peaks);
    if (n <= 0)
        return false;
    float nominal = 0, found = 0;
    if (find_cesium(peaks, n, kGainChannels, &nominal, &found, nullptr, nullptr, nullptr, nullptr, 10000.0f, 5000.0f,
                    0) != 0)
        return false;
    return ApplyGain(nominal, found);
}

bool TVK740Device::GainSetupCo60(int, bool *again, int)
{
    if (again)
        *again = false;
    peak_rec_t peaks[kMaxPeaks];
    int n = SearchGainPeaks(peaks);
    if (n <= 0)
        return false;
    // The finder reports the 1332 keV line as its first (nominal, found) pair.
    float nominal = 0, found = 0, nominal2 = 0, found2 = 0;
    if (find_cobalt(peaks, n, kGainChannels, &nominal, &found, &nominal2, &found2, nullptr, 2000.0f) != 0)
        return false;
    return ApplyGain(nominal, found);
}

void TVK740Device::OnConnected()
{
    PostDeviceEvent(ZOL_EVT_DEVICE_CONNECTED);
}

void TVK740Device::OnConnectionError()
{
    PostDeviceEvent(ZOL_EVT_DEVICE_CONNECTION_ERROR);
}

void TVK740Device::OnDisconnected()
{
    PostDeviceEvent(ZOL_EVT_DEVICE_DISCONNECTED);
}

// The lock covers both the folding and the posting, so SearchGainPeaks never copies a half-updated
// sum.
void TVK740Device::OnSpectrum(VKL_spect_t *rec)
{
    std::lock_guard<std::mutex> lk(SpectMutex);
    vk740_add_spectrum(&SpectLast, &SpectSum, rec);
    PostSpectrumLocked();
}
