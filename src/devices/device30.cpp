/*
 * Drives a second USB instrument over the MXX layer with the M30 command family. Connect marks the
 * connection as wanted, starts a retry thread and opens the connection. A connection error wakes
 * that thread, which reopens the connection after kRetryDelayMs if it is still wanted. A
 * measurement opens the event filter for spectra, and each spectrum event on the reader thread is
 * accumulated and counted against the preset until the filter closes again. Parameters live in one
 * block, so single-field writes read it first, and gain setup hands the spectrum to
 * gain_control_exec and writes its result back.
 */
#include "devices/device30.h"

#include <string.h>

#include <chrono>
#include <vector>

#include "analysis/gain.h"
#include "comm/comm.h"
#include "log/log.h"
#include "log/valid_text.h"
#include "devices/device_mxx.h"

namespace {

const char *const CAT = "DEVICE";
const uint32_t kMaskSpectra = 4;

bool ok(int status)
{
    return status == MXX_RES_OK;
}

void m30_spectrum(int id, MXX_conn *, MXX_frame *f, void *owner)
{
    static_cast<TM30Device *>(owner)->OnSpectrumEvent(id, MXX_frame_payload(f), MXX_frame_payload_length(f));
}

void m30_connected(int id, MXX_conn *, int, void *owner)
{
    // The spectrum handler is hooked before OnConnected, so events after the connection reach
    // OnSpectrumEvent.
    MXX_hook_async_event(id, M30_SPECTRUM_COMMAND, m30_spectrum);
    static_cast<TM30Device *>(owner)->OnConnected();
    // Sent from the reader thread, which would be the one to receive the
    // reply: the command goes out without waiting for it.
    unsigned char off[4] = {0, 0, 0, 0};
    M30_set_bg_stab(id, off, 0);
}

void m30_connection_error(int, MXX_conn *, void *owner)
{
    static_cast<TM30Device *>(owner)->OnConnectionError();
}

void m30_disconnected(int, MXX_conn *, void *owner)
{
    static_cast<TM30Device *>(owner)->OnDisconnected();
}

void M30_device_list_changed(void *owner)
{
    if (owner)
        static_cast<TM30Device *>(owner)->OnDeviceListChanged();
}

} // namespace

TM30Device::TM30Device() : TMxxDevice("USBU", M30_probe, M30_test_probe)
{
    OffsetADC = 0;
    PeakPosCs137 = 0.0f;
}

TM30Device::~TM30Device()
{
    // The retry thread captures this pointer, so it is stopped and joined before the members go
    // away.
    StopRetryThread();
}

void TM30Device::Init(wxEvtHandler *window)
{
    TZolDevice::Init(window);
    MXX_init(nullptr, M30_device_list_changed, this);
    CheckIsOnList();
}

void TM30Device::Shut()
{
    TZolDevice::Shut();
    // Wanted is cleared before the thread stops, so a retry already past its wait no longer
    // reopens the connection.
    Wanted = false;
    StopRetryThread();
    MXX_shut();
}

bool TM30Device::Setup(wxString id)
{
    if (!TMxxDevice::Setup(id))
        return false;
    printf("conn_str:%s\n", ConnStringUtf8().c_str()); // deliberate: the program's console trace
    return true;
}

bool TM30Device::IsLinear()
{
    return true;
}
int TM30Device::GetLUTChsum()
{
    return 0;
}
int TM30Device::GetNumChannels()
{
    return 1024;
}
int TM30Device::GetFlags()
{
    return 0;
}
int TM30Device::GetMaxStabStages()
{
    return 5;
}
float TM30Device::GetFWHMCs137()
{
    // Returned as stored, without the division by 100.
    return Params.fwhm_cs137;
}
float TM30Device::GetPeakPosCs137()
{
    return PeakPosCs137;
}
float TM30Device::GetTemperature(bool)
{
    return 0.0f;
}

wxString TM30Device::GetFWVersion()
{
    // One extra zeroed byte keeps the text terminated even when the reply fills M30_VERSIONS_SIZE
    // bytes.
    std::vector<char> buf(M30_VERSIONS_SIZE + 1, 0);
    if (!ok(M30_get_versions(Id(), buf.data(), 1)))
        return wxString();
    return wxString::FromUTF8(ToValidUtf8(buf.data()));
}

bool TM30Device::HasMemory()
{
    return false;
}

bool TM30Device::Connect(bool)
{
    std::lock_guard<std::mutex> op(OpMutex);
    // Without a connection string, nothing is marked wanted and no thread is started.
    if (ConnStringUtf8().empty())
        return false;
    Wanted = true;
    // The thread is started once and kept for later failures, so repeated Connect calls find it
    // already running.
    StartRetryThread();
    return DoConnect();
}

bool TM30Device::DoConnect()
{
    return OpenConnection(m30_connected, m30_connection_error, m30_disconnected, this);
}

bool TM30Device::Disconnect()
{
    std::lock_guard<std::mutex> op(OpMutex);
    // Clearing Wanted and any pending retry before closing keeps the retry thread from reopening
    // the connection right after. OpMutex is taken before RetryMutex, the same order as in
    // Connect.
    Wanted = false;
    {
        std::lock_guard<std::mutex> lk(RetryMutex);
        RetryPending = false;
    }
    CloseConnection();
    return true;
}

void TM30Device::StartRetryThread()
{
    std::lock_guard<std::mutex> lk(RetryMutex);
    if (RetryThread.joinable())
        return;
    RetryStop = false;
    RetryPending = false;
    RetryThread = std::thread([this] { RetryLoop(); });
}

void TM30Device::StopRetryThread()
{
    {
        std::lock_guard<std::mutex> lk(RetryMutex);
        RetryStop = true;
        RetryPending = false;
    }
    RetryCv.notify_all();
    // Joining is skipped on the retry thread itself, which cannot wait for its own end.
    if (RetryThread.joinable() && RetryThread.get_id() != std::this_thread::get_id())
        RetryThread.join();
}

void TM30Device::ScheduleReconnect()
{
    {
        std::lock_guard<std::mutex> lk(RetryMutex);
        // No retry is queued while stopping or before the thread exists. Several errors within one
        // delay collapse into a single pending retry.
        if (RetryStop || !RetryThread.joinable())
            return;
        RetryPending = true;
    }
    RetryCv.notify_all();
}

// A failed open is retried from here, never from the failed connection's
// reader thread: that thread cannot close its own connection and wait for
// itself, and the replies of a new connection arrive on another thread.
void TM30Device::RetryLoop()
{
    std::unique_lock<std::mutex> lk(RetryMutex);
    for (;;) {
        // Sleeps until a retry is asked for or the thread must stop.
        RetryCv.wait(lk, [this] { return RetryStop || RetryPending; });
        if (RetryStop)
            return;
        auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRetryDelayMs);
        // The delay ends early when Disconnect clears the pending retry, and the loop goes back to
        // waiting. An error at time t thus reopens the connection near t plus 1000 ms.
        RetryCv.wait_until(lk, due, [this] { return RetryStop || !RetryPending; });
        if (RetryStop)
            return;
        if (!RetryPending)
            continue;
        RetryPending = false;
        // RetryMutex is released before OpMutex is taken, which keeps the lock order of Connect
        // and Disconnect. It also keeps ScheduleReconnect on a reader thread from blocking while
        // the open runs.
        lk.unlock();
        {
            std::lock_guard<std::mutex> op(OpMutex);
            if (Wanted)
                DoConnect();
        }
        lk.lock();
    }
}

bool TM30Device::ReadParams()
{
    memset(&Params, 0, sizeof Params);
    // ParamsValid is cleared first, so after a failed read GainSetupStep refuses to write the
    // zeroed block back.
    ParamsValid = false;
    if (!ok(M30_get_params(Id(), &Params, 1))) {
        memset(&Params, 0, sizeof Params);
        log_write(CAT, "Device error:Device params read error!\n");
        return false;
    }
    ParamsValid = true;
    return true;
}

bool TM30Device::WriteParams()
{
    if (!ok(M30_set_params(Id(), &Params, 1))) {
        log_write(CAT, "Device error:Device params setting error!\n");
        return false;
    }
    return true;
}

bool TM30Device::ReadHighVoltage()
{
    if (!ReadParams()) {
        log_write(CAT, "Device error:High voltage read error!\n");
        return false;
    }
    HVVolts = Params.hv_volts;
    // The integer copy truncates: 812.7 V gives PotHV 812.
    PotHV = (int)Params.hv_volts;
    return true;
}

bool TM30Device::ReadGainADC()
{
    if (!ReadParams()) {
        log_write(CAT, "Device error:ADC gain read error!\n");
        return false;
    }
    GainValue = Params.gain;
    // The gain is truncated the same way: 1.8 gives GainADC 1.
    GainADC = (int)Params.gain;
    return true;
}

bool TM30Device::ReadTemperature()
{
    return true;
}

// Never writes a block that was not read: a zeroed block with one field set
// would wipe the instrument's settings.
bool TM30Device::WriteHighVoltage()
{
    if (!ReadParams()) {
        log_write(CAT, "Device error:High voltage setting error!\n");
        return false;
    }
    Params.hv_volts = (float)PotHV;
    if (!WriteParams()) {
        log_write(CAT, "Device error:High voltage setting error!\n");
        return false;
    }
    return true;
}

bool TM30Device::WriteGainADC()
{
    if (!ReadParams()) {
        log_write(CAT, "Device error:ADC gain setting error!\n");
        return false;
    }
    Params.gain = (float)GainADC;
    if (!WriteParams()) {
        log_write(CAT, "Device error:ADC gain setting error!\n");
        return false;
    }
    return true;
}

bool TM30Device::MeasurePrepare(bool)
{
    log_write(CAT, "Device:Reading all params.\n");
    if (!ReadParams())
        return false;
    // ReadHighVoltage and ReadGainADC each read the block again, so three reads happen in all. The
    // refresh flag has no effect here.
    if (!ReadHighVoltage() || !ReadGainADC())
        return false;
    log_write(CAT, "Gain setup: curPotHV=%d, curGainADC=%d, curOffsetADC=%d\n", PotHV, GainADC, OffsetADC);
    return true;
}

bool TM30Device::StartMeasure(int preset, bool clear)
{
    if (clear)
        ClearSpectSum();
    if (MXX_get_conn_state_id(Id()) <= COMM_STATE_NONE)
        return false;
    if (!StopMeasure())
        return false;
    {
        std::lock_guard<std::mutex> lk(EventMutex);
        // The counter and preset are reset under EventMutex, because the reader thread updates
        // them in OnSpectrumEvent.
        EventCount = 0;
        EventPreset = preset;
    }
    // Mask 4 lets spectrum events through; StopMeasure sets a zero mask instead.
    M30_event_filter f = {kMaskSpectra, 0};
    return ok(M30_set_event_filter(Id(), &f, 1));
}

bool TM30Device::StopMeasure()
{
    int id = Id();
    if (MXX_get_conn_state_id(id) <= COMM_STATE_NONE)
        return false;
    M30_event_filter f = {0, 0};
    return ok(M30_set_event_filter(id, &f, 1));
}

void TM30Device::OnSpectrumEvent(int id, const unsigned char *payload, int length)
{
    bool reached;
    {
        std::lock_guard<std::mutex> lk(EventMutex);
        int c = EventCount;
        // The count before this event is passed in, so the first event sees 0. A negative result
        // drops the event without counting it, and 1 means the preset was reached.
        int r = AccumulateM30Event(payload, length, c, EventPreset);
        if (r < 0)
            return;
        reached = r == 1;
        EventCount = c + 1;
    }
    if (reached) {
        // Closes the filter from the reader thread: no wait for the reply,
        // which only this thread could receive.
        M30_event_filter f = {0, 0};
        M30_set_event_filter(id, &f, 0);
    }
}

bool TM30Device::GainSetupStep(bool cobalt, bool *again_out)
{
    bool dummy = false;
    bool *again = again_out ? again_out : &dummy;
    *again = false;
    if (!ParamsValid)
        return false; // the block is written back below: it must be the instrument's
    gain_state_t st;
    st.hv = Params.hv_volts;
    st.gain = Params.gain;
    st.fwhm_cs137 = Params.fwhm_cs137;
    st.exponent = Params.hv_exponent;
    // Cobalt limits the HV to 450–850 V with 600 V as the default. Cesium allows up to 1050 V and
    // falls back to the block's own voltage.
    st.hv_min = 450.0f;
    st.hv_max = cobalt ? 850.0f : 1050.0f;
    st.hv_default = cobalt ? 600.0f : Params.hv_fallback;

    TSpectrum sum;
    GetSpectra(nullptr, &sum);
    std::vector<int32_t> spectrum(1024);
    for (int i = 0; i < 1024; i++)
        spectrum[(size_t)i] = sum.counts[i] > 0x7FFFFFFFu ? 0x7FFFFFFF : (int32_t)sum.counts[i];
    float nominal = 0, found = 0;
    int bits = 0;
    int mode = cobalt ? (GAIN_MODE_CO60 | GAIN_MODE_STORE_FWHM | GAIN_MODE_WINDOW_2PCT)
                      : (GAIN_MODE_CS137 | GAIN_MODE_STORE_FWHM | GAIN_MODE_WINDOW_2PCT);
    int r = gain_control_exec(&st, mode, spectrum.data(), 1024, 1024, &nominal, &found, &bits, 0, 0);
    // Only success or an HV change is accepted, and any other result leaves Params as it was.
    if (r != GAIN_OK && r != GAIN_HV_CHANGED)
        return false;
    log_write(CAT,
              cobalt ? "Co calib result:%d HV:%.1fV Gain:%.5f Fwhm:%.2f\n"
                     : "Cs calib result:%d HV:%.1fV Gain:%.5f Fwhm:%.2f\n",
              r, st.hv, st.gain, st.fwhm_cs137);
    // The corrected values go back into the block and to the instrument on both accepted results,
    // before the HV-changed case returns.
    Params.hv_volts = st.hv;
    Params.gain = st.gain;
    Params.fwhm_cs137 = st.fwhm_cs137;
    WriteParams();
    // After an HV change the caller measures again and repeats the step. Only the final cesium
    // pass records PeakPosCs137.
    if (r == GAIN_HV_CHANGED) {
        *again = true;
        return true;
    }
    log_write(CAT,
              cobalt ? " Co calib completed. HV:%.1fV Gain:%.5f Fwhm:%.2f\n"
                     : " Cs calib completed. HV:%.1fV Gain:%.5f Fwhm:%.2f\n",
              st.hv, st.gain, st.fwhm_cs137);
    if (!cobalt)
        PeakPosCs137 = found;
    return true;
}

bool TM30Device::GainSetupCs137(int, bool *again, int)
{
    return GainSetupStep(false, again);
}

bool TM30Device::GainSetupCo60(int, bool *again, int)
{
    return GainSetupStep(true, again);
}

int TM30Device::GetNumEntries()
{
    // Always reports zero entries, whatever HasMemory returns.
    HasMemory();
    return 0;
}

bool TM30Device::ClearLog(int)
{
    return true;
}

void TM30Device::OnConnectionError()
{
    PostDeviceEvent(ZOL_EVT_DEVICE_CONNECTION_ERROR);
    // Only a connection that is still wanted gets a retry.
    if (Wanted)
        ScheduleReconnect();
}

TM30Device DeviceM30;
