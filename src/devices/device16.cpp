/*
 * Drives one USB instrument through the MXX connection layer and its M16 and M18 commands. Connect
 * opens a connection whose callbacks hook the spectrum event and pass each packet on for
 * accumulation. MeasurePrepare then loads the parameter block, calibration constants, high
 * voltage, ADC gain and offset, and temperature into members. GainSetupStep turns the summed
 * spectrum into new HV, gain and offset codes and writes them; callers repeat measurement and
 * setup while it reports again. The assay log is read only when the connection's device id passes
 * HasMemory.
 */
#include "devices/device16.h"

#include <string.h>

#include <vector>

#include "analysis/QP_subr.h"
#include "analysis/stab.h"
#include "comm/comm.h"
#include "log/log.h"
#include "log/valid_text.h"
#include "devices/device_mxx.h"

namespace {

const char *const CAT = "DEVICE";
const float kTemperatureInvalid = -9999.0f;
const float kTemperatureLimit = 150.0f;
const int kTemperatureTries = 10;
const float kHvExponent = 0.1276f;

// Only a plain 0 is success: 1 is the instrument's error reply and 255 a
// request that got no reply, and neither delivered what was asked.
bool ok(int status)
{
    return status == MXX_RES_OK;
}

// The parameter block's channel count, bounded by the spectrum record.
int bounded_channels(const M16_params &p)
{
    int n = p.num_channels;
    // Upper bound only: 2048 gives 1024, while 512, zero or a negative count passes unchanged.
    return n > 1024 ? 1024 : n;
}

void m16_connected(int id, MXX_conn *, int, void *owner)
{
    // Hooked before OnConnected runs, so packets that arrive once the device counts as connected
    // already reach OnSpectrumPacket.
    MXX_hook_async_event(id, M16_SPECTRUM_COMMAND, [](int, MXX_conn *, MXX_frame *f, void *o) {
        static_cast<TM16Device *>(o)->OnSpectrumPacket(MXX_frame_payload(f), MXX_frame_payload_length(f));
    });
    static_cast<TM16Device *>(owner)->OnConnected();
}

void m16_connection_error(int, MXX_conn *, void *owner)
{
    static_cast<TM16Device *>(owner)->OnConnectionError();
}

void m16_disconnected(int, MXX_conn *, void *owner)
{
    static_cast<TM16Device *>(owner)->OnDisconnected();
}

void M16_device_list_changed(void *owner)
{
    // The list callback may come with no owner, and then nothing is forwarded.
    if (owner)
        static_cast<TM16Device *>(owner)->OnDeviceListChanged();
}

} // namespace

TM16Device::TM16Device() : TMxxDevice("USBF", M16_probe, M16_test_probe)
{
    // The sentinel marks a temperature never read, which makes GetTemperature(false) query the
    // instrument instead of returning the cache.
    Temperature = kTemperatureInvalid;
}

TM16Device::~TM16Device() = default;

void TM16Device::Init(wxEvtHandler *window)
{
    TZolDevice::Init(window);
    // Registers this device as the owner handed back to M16_device_list_changed.
    MXX_init(nullptr, M16_device_list_changed, this);
    CheckIsOnList();
}

void TM16Device::Shut()
{
    TZolDevice::Shut();
    // The base shut runs first, and only then is the MXX layer released.
    MXX_shut();
}

bool TM16Device::IsLinear()
{
    // Mask 2 tests the second bit: flags 3 or 2 report non-linear, flags 1 or 0 linear.
    return (Params.flags & 2) == 0;
}

int TM16Device::GetLUTChsum()
{
    return Params.lut_chsum;
}

int TM16Device::GetNumChannels()
{
    return bounded_channels(Params);
}

int TM16Device::GetFlags()
{
    return Params.flags;
}

int TM16Device::GetMaxStabStages()
{
    return 5;
}

float TM16Device::GetFWHMCs137()
{
    // The block keeps hundredths: a stored 725 is returned as 7.25.
    return Params.fwhm_cs137 / 100.0f;
}

float TM16Device::GetPeakPosCs137()
{
    return Params.peak_pos_cs137 / 100.0f;
}

bool TM16Device::ReadTemperatureLoop()
{
    // Takes up to ten reads while the value stays at or above 150. Each read is stored, so after
    // ten high readings the last of them stays in Temperature. A failed read stops the loop and
    // keeps the previous value.
    for (int i = 0; i < kTemperatureTries; i++) {
        float t = 0.0f;
        if (!ok(M16_Get_Temperature(Id(), &t, 1))) {
            log_write(CAT, "Device error:Temperature read error!\n");
            return false;
        }
        Temperature = t;
        if (t < kTemperatureLimit)
            break;
    }
    return true;
}

float TM16Device::GetTemperature(bool force)
{
    // Cached unless forced or never read. A failed read is only logged, and the previous value or
    // the sentinel is returned.
    if (!force && Temperature != kTemperatureInvalid)
        return Temperature;
    ReadTemperatureLoop();
    return Temperature;
}

bool TM16Device::ReadTemperature()
{
    return ReadTemperatureLoop();
}

wxString TM16Device::GetFWVersion()
{
    char text[9];
    // Nine zeroed bytes keep the text terminated as long as the reply fills at most eight of them.
    memset(text, 0, sizeof text);
    if (!ok(M16_Get_SW_Version(Id(), text, 1)))
        return wxString();
    return wxString::FromUTF8(ToValidUtf8(text));
}

bool TM16Device::HasMemory()
{
    char dev[COMM_CONN_STRING_SIZE];
    comm_get_devid_string(ConnStringUtf8().c_str(), dev);
    // Only a device id that starts with '2' counts as having memory, and GetNumEntries and
    // GetEntry both depend on this test.
    return dev[0] == '2';
}

bool TM16Device::Connect(bool)
{
    return OpenConnection(m16_connected, m16_connection_error, m16_disconnected, this);
}

bool TM16Device::Disconnect()
{
    CloseConnection();
    return true;
}

bool TM16Device::ReadParams()
{
    // Zeroed before the read and again after a failure, so a partial reply never remains in Params
    // and later getters see zeros.
    memset(&Params, 0, sizeof Params);
    if (!ok(M16_Get_Param(Id(), &Params, 1))) {
        memset(&Params, 0, sizeof Params);
        log_write(CAT, "Device error:Device params read error!\n");
        return false;
    }
    return true;
}

bool TM16Device::WriteParams()
{
    if (!ok(M16_Set_Param(Id(), &Params, 1))) {
        log_write(CAT, "Device error:Device params setting error!\n");
        return false;
    }
    return true;
}

bool TM16Device::ReadHighVoltage()
{
    uint16_t code = 0;
    float volts = 0.0f;
    if (!ok(M16_Get_High_Voltage(Id(), &code, &volts, 1))) {
        log_write(CAT, "Device error:High voltage read error!\n");
        return false;
    }
    // Both the raw code and the volts reading are kept, and WriteHighVoltage sends PotHV back.
    PotHV = code;
    HVVolts = volts;
    return true;
}

bool TM16Device::ReadGainADC()
{
    int32_t code = 0;
    float gain = 0.0f;
    // Passes the current GainCalib, so ReadGainCalib or MeasurePrepare must have set it first;
    // ReadOffsetADC relies on OffsetCalib in the same way.
    if (!ok(M16_Get_Gain_ADC0(Id(), GainCalib, &code, &gain, 1))) {
        log_write(CAT, "Device error:ADC gain read error!\n");
        return false;
    }
    GainADC = code;
    GainValue = gain;
    return true;
}

bool TM16Device::ReadOffsetADC()
{
    uint16_t code = 0;
    float offset = 0.0f;
    if (!ok(M16_Get_Offset_ADC0(Id(), OffsetCalib, &code, &offset, 1))) {
        log_write(CAT, "Device error:ADC offset read error!\n");
        return false;
    }
    OffsetADC = code;
    OffsetValue = offset;
    return true;
}

bool TM16Device::ReadGainCalib()
{
    uint16_t v = 0;
    if (!ok(M16_Get_Gain_Calibration(Id(), &v, 1))) {
        log_write(CAT, "Device error:Gain calibration error!\n");
        return false;
    }
    GainCalib = v;
    return true;
}

bool TM16Device::ReadOffsetCalib()
{
    uint16_t v = 0;
    if (!ok(M16_Get_Offset_Calibration(Id(), &v, 1))) {
        log_write(CAT, "Device error:Offset calibration error!\n");
        return false;
    }
    OffsetCalib = v;
    return true;
}

bool TM16Device::WriteHighVoltage()
{
    // Only the low 16 bits are sent: 70000 goes out as 4464. WriteGainADC and WriteOffsetADC mask
    // the same way.
    if (!ok(M16_Set_High_Voltage(Id(), PotHV & 0xFFFF, 1))) {
        log_write(CAT, "Device error:High voltage setting error!\n");
        return false;
    }
    return true;
}

bool TM16Device::WriteGainADC()
{
    if (!ok(M16_Set_Gain_ADC0(Id(), GainADC & 0xFFFF, 1))) {
        log_write(CAT, "Device error:ADC gain setting error!\n");
        return false;
    }
    return true;
}

bool TM16Device::WriteOffsetADC()
{
    if (!ok(M16_Set_Offset_ADC0(Id(), OffsetADC & 0xFFFF, 1))) {
        log_write(CAT, "Device error:ADC offset setting error!\n");
        return false;
    }
    return true;
}

bool TM16Device::MeasurePrepare(bool refresh)
{
    log_write(CAT, "Device:Reading all params.\n");
    if (!ReadParams())
        return false;
    // The calibration constants start from the stored block. With refresh they are read again from
    // the instrument and written back into the block, so Params and the members agree before
    // ReadGainADC and ReadOffsetADC use them.
    GainCalib = Params.gain_calib;
    OffsetCalib = Params.offset_calib;
    if (refresh) {
        if (!ReadOffsetCalib() || !ReadGainCalib())
            return false;
        Params.offset_calib = OffsetCalib;
        Params.gain_calib = GainCalib;
        if (!WriteParams())
            return false;
    }
    // Stops at the first failing read, and members filled by earlier reads keep their new values.
    if (!ReadHighVoltage() || !ReadGainADC() || !ReadOffsetADC() || !ReadTemperatureLoop())
        return false;
    log_write(CAT, "Gain setup: curPotHV=%d, curGainADC=%d, curOffsetADC=%d\n", PotHV, GainADC, OffsetADC);
    return true;
}

bool TM16Device::StartMeasure(int preset, bool clear)
{
    // The sum is cleared before the connection check, so it is emptied even when the start then
    // fails.
    if (clear)
        ClearSpectSum();
    if (MXX_get_conn_state_id(Id()) <= COMM_STATE_NONE)
        return false;
    // Any running measurement is stopped first, and a failed stop prevents the start.
    if (!StopMeasure())
        return false;
    return ok(M16_Start_Meas(Id(), preset & 0xFFFF, 1));
}

bool TM16Device::StopMeasure()
{
    int id = Id();
    if (MXX_get_conn_state_id(id) <= COMM_STATE_NONE)
        return false;
    return ok(M16_Stop_Meas(id, 1));
}

bool TM16Device::GainSetupStep(bool cobalt, bool *again_out, int with_xray)
{
    bool dummy = false;
    // Callers may pass null for again, and the dummy then takes the write.
    bool *again = again_out ? again_out : &dummy;
    *again = false;
    float rel_fwhm = Params.fwhm_cs137 / 100.0f;
    float ref = Params.peak_pos_cs137 / 100.0f;
    log_write(CAT, "Gain setup: curPotHV=%d, curGainADC=%d, curOffsetADC=%d RelFwhmCs137=%f\n", PotHV, GainADC,
              OffsetADC, rel_fwhm);

    TSpectrum sum;
    GetSpectra(nullptr, &sum);
    std::vector<int32_t> spectrum(1024);
    // Counts above the int32 range are clamped: 0x80000000 becomes 0x7FFFFFFF.
    for (int i = 0; i < 1024; i++)
        spectrum[(size_t)i] = sum.counts[i] > 0x7FFFFFFFu ? 0x7FFFFFFF : (int32_t)sum.counts[i];
    peak_rec_t peaks[25];
    memset(peaks, 0, sizeof peaks);
    calib_coef_t calib = {Calib.a0, Calib.a1, Calib.a2};
    // Collects at most 25 peaks, using the block's Cs-137 peak position and relative FWHM (stored
    // in hundredths) and the current energy calibration. If no peak is found, the step returns
    // false.
    int count = QP_search_peaks(spectrum.data(), 1024, 1024, ref, rel_fwhm, peaks, 25, &calib, 0, 0);
    if (count <= 0)
        return false;

    float n1 = 0, f1 = 0, n2 = 0, f2 = 0, line_fwhm = 0;
    int bits = 0;
    if (cobalt) {
        if (find_cobalt(peaks, count, 1024, &n1, &f1, nullptr, nullptr, &bits, 2000.0f) != 0)
            return false;
    } else {
        if (find_cesium(peaks, count, 1024, &n1, &f1, &n2, &f2, &line_fwhm, &bits, 10000.0f, 5000.0f, with_xray) != 0)
            return false;
        // Without X-ray use the second line is cleared, so the calibration gets only the main
        // line.
        if (!with_xray)
            n2 = f2 = 0;
    }

    int pot = PotHV, offset = OffsetADC, gain = GainADC, remeasure = 0;
    // Starts from the current codes. The call replaces them and may ask for a remeasurement.
    if (M16_energy_calib(Id(), n1, n2, f1, f2, bounded_channels(Params), Params.offset_calib, Params.gain_calib,
                         kHvExponent, &pot, &offset, &gain, &remeasure) != 0) {
        log_write(CAT, "Gain setup error: Could not calculate new gain!\n");
        return false;
    }
    PotHV = pot;
    OffsetADC = offset;
    GainADC = gain;
    log_write(CAT, "Gain setup: newPotHV=%d, newGainADC=%d, newOffsetADC=%d\n", PotHV, GainADC, OffsetADC);
    // The new codes reach the instrument before the remeasure test, so a repeated measurement
    // already runs with them.
    if (!WriteHighVoltage() || !WriteGainADC() || !WriteOffsetADC())
        return false;
    // With remeasure, Params is left untouched and the caller measures and calls the setup again.
    // Only a final pass stores the codes in the block.
    if (remeasure) {
        log_write(CAT, "Gain setup:Start again measurement.\n");
        *again = true;
        return true;
    }
    Params.pot_hv = (uint16_t)PotHV;
    Params.gain_adc = (uint16_t)GainADC;
    Params.offset_adc = (uint16_t)OffsetADC;
    // The line FWHM is stored in hundredths, so 7.25 becomes 725. Cobalt runs keep the previous
    // value.
    if (!cobalt)
        Params.fwhm_cs137 = (uint16_t)(line_fwhm * 100.0f);
    if (!WriteParams())
        return false;
    log_write(CAT, "Gain setup: Finished.\n");
    return true;
}

bool TM16Device::GainSetupCs137(int, bool *again, int with_xray)
{
    return GainSetupStep(false, again, with_xray);
}

bool TM16Device::GainSetupCo60(int, bool *again, int)
{
    return GainSetupStep(true, again, 0);
}

int TM16Device::GetNumEntries()
{
    if (!HasMemory())
        return 0;
    int count = 0;
    uint32_t key = 0;
    // A failed query or a negative count reports zero entries. The key from the query is kept for
    // GetEntry.
    if (!ok(M18_Get_Assay_Log_Num_Entries(Id(), &count, &key, 1)) || count < 0)
        return 0;
    LogKey = key;
    return count;
}

bool TM16Device::GetEntry(int index, M18_assay_log_entry *entry)
{
    if (!HasMemory() || !entry || index < 0)
        return false;
    // Entries are read with the key from the last GetNumEntries, so that call must come first.
    return ok(M18_Get_Assay_Log_Entry(Id(), index, (int)LogKey, 0, entry, 1));
}

bool TM16Device::ClearLog(int kind)
{
    return ok(M18_Clear_Logs(Id(), kind, 1));
}

void TM16Device::OnConnectionError()
{
    PostDeviceEvent(ZOL_EVT_DEVICE_CONNECTION_ERROR);
}

void TM16Device::OnSpectrumPacket(const unsigned char *payload, int length)
{
    AccumulateM16Packet(payload, length);
}

TM16Device DeviceM16;
