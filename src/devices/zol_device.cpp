/*
 * Implements the base instrument and its spectrum event. A reader thread accumulates into
 * SpectLast and SpectSum, and the GUI thread clears them; both work under SpectMutex. After each
 * accumulated packet, the device hands both records to its outbox, which posts copies to
 * EventWindow. Init and Shut set or drop that window. The destructor detaches the outbox, because
 * a queued event may still hold it.
 */
#include "devices/zol_device.h"

#include <stddef.h>
#include <string.h>

#include "devices/spectrum_accum.h"
#include "devices/spectrum_outbox.h"

// TDeviceCalib must begin with calib_coef_t's fields at the same offsets. The counts array must
// start at byte 40: two 8-byte times plus six 4-byte fields.
static_assert(offsetof(TDeviceCalib, a0) == offsetof(calib_coef_t, a0), "Calib starts as calib_coef_t");
static_assert(offsetof(TDeviceCalib, a2) == offsetof(calib_coef_t, a2), "Calib starts as calib_coef_t");
static_assert(offsetof(TSpectrum, counts) == 40, "spectrum record layout");

MsgSpectrumEvent::MsgSpectrumEvent(wxEventType type, int id, const TSpectrum *last, const TSpectrum *sum)
    : wxCommandEvent(type, id)
{
    // A null record pointer gives a zeroed record in the event.
    if (last)
        SpectLast = *last;
    else
        memset(&SpectLast, 0, sizeof SpectLast);
    if (sum)
        SpectSum = *sum;
    else
        memset(&SpectSum, 0, sizeof SpectSum);
}

MsgSpectrumEvent::MsgSpectrumEvent(const MsgSpectrumEvent &other)
    : wxCommandEvent(other), SpectLast(other.SpectLast), SpectSum(other.SpectSum), Events(other.Events),
      Run(other.Run), Source(other.Source)
{
}

// Only an event that holds an outbox reports delivery, with the epoch it was sent in; clones made
// by Clone have none.
MsgSpectrumEvent::~MsgSpectrumEvent()
{
    if (Outbox)
        Outbox->Delivered(OutboxEpoch);
}

wxEvent *MsgSpectrumEvent::Clone() const
{
    return new MsgSpectrumEvent(*this);
}

TZolDevice::TZolDevice() : Outbox(std::make_shared<TSpectrumOutbox>(this))
{
    ConnId = 0;
    Calib.a0 = 0.0f;
    Calib.a1 = 3.0f;
    Calib.a2 = 0.0f;
    Calib.calc = 0;
}

TZolDevice::~TZolDevice()
{
    // Queued events may keep the outbox alive after the device is gone, so it is cut off from this
    // device here.
    Outbox->Detach();
}

void TZolDevice::Init(wxEvtHandler *window)
{
    // Set under SpectMutex, so the reader thread, which posts while holding it, never sees
    // EventWindow and the outbox's window disagree.
    std::lock_guard<std::mutex> lk(SpectMutex);
    EventWindow = window;
    Outbox->SetWindow(window);
}

void TZolDevice::Shut()
{
    std::lock_guard<std::mutex> lk(SpectMutex);
    EventWindow = nullptr;
    Outbox->SetWindow(nullptr);
}

// These base answers describe no instrument: not connected, no serial, zero channels, and commands
// that report failure.
bool TZolDevice::Setup(wxString)
{
    return false;
}
bool TZolDevice::IsConnected()
{
    return false;
}
bool TZolDevice::IsDisconnected()
{
    return true;
}
void TZolDevice::CheckIsOnList() {}
bool TZolDevice::IsOnList()
{
    return false;
}
wxString TZolDevice::GetSerial()
{
    return wxString();
}
bool TZolDevice::IsLinear()
{
    return false;
}
int TZolDevice::GetLUTChsum()
{
    return 0;
}
int TZolDevice::GetNumChannels()
{
    return 0;
}
int TZolDevice::GetFlags()
{
    return 0;
}
int TZolDevice::GetMaxStabStages()
{
    return 1;
}
float TZolDevice::GetFWHMCs137()
{
    return 0.0f;
}
float TZolDevice::GetPeakPosCs137()
{
    return 0.0f;
}
float TZolDevice::GetTemperature(bool)
{
    return 0.0f;
}
wxString TZolDevice::GetFWVersion()
{
    return wxString();
}
bool TZolDevice::HasMemory()
{
    return false;
}
bool TZolDevice::Connect(bool)
{
    return false;
}
bool TZolDevice::Disconnect()
{
    return false;
}
bool TZolDevice::ReadParams()
{
    return false;
}
bool TZolDevice::WriteParams()
{
    return false;
}
bool TZolDevice::MeasurePrepare(bool)
{
    return false;
}

bool TZolDevice::GainSetup(int type, int finished, bool *again)
{
    // Type 0 is Cs137 with the with_xray argument 1, type 1 is Cs137 with 0, and type 2 is Co60;
    // any other type fails.
    switch (type) {
    case 0: return GainSetupCs137(finished, again, 1);
    case 1: return GainSetupCs137(finished, again, 0);
    case 2: return GainSetupCo60(finished, again, 0);
    default: return false;
    }
}

bool TZolDevice::StartMeasure(int, bool)
{
    return false;
}
bool TZolDevice::StopMeasure()
{
    return false;
}
bool TZolDevice::GainSetupCs137(int, bool *, int)
{
    return false;
}
bool TZolDevice::GainSetupCo60(int, bool *, int)
{
    return false;
}
int TZolDevice::GetNumEntries()
{
    return 0;
}
bool TZolDevice::GetEntry(int, M18_assay_log_entry *)
{
    return false;
}
bool TZolDevice::ClearLog(int)
{
    return false;
}

float TZolDevice::GetGainSetupCh1(int type)
{
    // Scales a 1024-channel position to the channel count. For example, type 0 with 2048 channels
    // gives 2048/1024*220.66 = 441.32; with the base count of 0 it gives 0.
    double n = GetNumChannels();
    switch (type) {
    case 0:
    case 1: return (float)(n * (1.0 / 1024.0) * 220.66);
    case 2: return (float)(n * (1.0 / 1024.0) * 391.0);
    default: return 0.0f;
    }
}

float TZolDevice::GetGainSetupCh2(int type)
{
    double n = GetNumChannels();
    // Type 1 has no second channel and gives 0.
    switch (type) {
    case 0: return (float)(n * (1.0 / 1024.0) * 10.7);
    case 2: return (float)(n * (1.0 / 1024.0) * 444.0);
    default: return 0.0f;
    }
}

void TZolDevice::GetSpectra(TSpectrum *last, TSpectrum *sum)
{
    std::lock_guard<std::mutex> lk(SpectMutex);
    if (last)
        *last = SpectLast;
    if (sum)
        *sum = SpectSum;
}

wxEvtHandler *TZolDevice::GetEventWindow()
{
    std::lock_guard<std::mutex> lk(SpectMutex);
    return EventWindow;
}

unsigned TZolDevice::SpectrumRun()
{
    return Outbox->Run();
}

size_t TZolDevice::SpectraWaiting()
{
    return Outbox->Waiting();
}

void TZolDevice::PostDeviceEvent(int id)
{
    std::lock_guard<std::mutex> lk(SpectMutex);
    // Without a window the event is dropped, not held.
    if (!EventWindow)
        return;
    Outbox->SendPlain(id);
}

void TZolDevice::ClearSpectSum()
{
    std::lock_guard<std::mutex> lk(SpectMutex);
    memset(&SpectSum, 0, sizeof SpectSum);
    // Starting the new run under the same lock keeps a later Send from pairing the cleared sum
    // with the old run number.
    Outbox->NewRun();
}

void TZolDevice::PostSpectrumLocked()
{
    if (!EventWindow)
        return;
    Outbox->Send(SpectLast, SpectSum);
}

bool TZolDevice::AccumulateM16Packet(const unsigned char *payload, int length)
{
    std::lock_guard<std::mutex> lk(SpectMutex);
    // A nonzero result means the packet was rejected, and nothing is posted.
    if (spectrum_add_m16_packet(&SpectLast, &SpectSum, payload, length) != 0)
        return false;
    PostSpectrumLocked();
    return true;
}

int TZolDevice::AccumulateM30Event(const unsigned char *payload, int length, int count, int preset)
{
    std::lock_guard<std::mutex> lk(SpectMutex);
    int r = spectrum_add_m30_event(&SpectLast, &SpectSum, payload, length, count, preset);
    // Both accumulated (0) and preset reached (1) post the event; -1 posts nothing.
    if (r >= 0)
        PostSpectrumLocked();
    return r;
}
