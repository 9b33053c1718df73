// The instrument interface: the spectrum record, the spectrum event that
// carries copies of it to the GUI thread, the instrument event ids and the
// base class TZolDevice, whose own behaviour is that of "no instrument".
#pragma once

#include <stdint.h>

#include <memory>
#include <mutex>

#include <wx/event.h>
#include <wx/string.h>

#include "analysis/peak_rec.h"
#include "protocol/m18_comm.h"

typedef struct {
    int64_t live_time;
    int64_t real_time;
    int32_t total_counts;
    int32_t num_channels;
    uint32_t reserved1;
    int32_t state; /* 1: preset reached, measurement finished */
    uint32_t reserved2;
    int32_t elapsed;
    uint32_t counts[1024];
} TSpectrum;

enum {
    ZOL_EVT_DEVICE_LIST_CHANGED = 10000,
    ZOL_EVT_DEVICE_CONNECTED = 10001,
    ZOL_EVT_DEVICE_CONNECTION_ERROR = 10002,
    ZOL_EVT_DEVICE_DISCONNECTED = 10003,
    ZOL_EVT_DEVICE_SPECTRUM = 10004,
};

class TZolDevice;
class TSpectrumOutbox;

// Copies of the last-packet and the accumulated record, made when the event
// is built, so the GUI thread never reads the instrument object's records.
class MsgSpectrumEvent : public wxCommandEvent {
public:
    MsgSpectrumEvent(wxEventType type, int id, const TSpectrum *last, const TSpectrum *sum);
    // Copies never carry the delivery notice of the queued original.
    MsgSpectrumEvent(const MsgSpectrumEvent &other);
    MsgSpectrumEvent &operator=(const MsgSpectrumEvent &other) = delete;
    ~MsgSpectrumEvent() override;
    wxEvent *Clone() const override;

    TSpectrum SpectLast;
    TSpectrum SpectSum;
    // Instrument events this one stands for: while the consumer was busy,
    // newer events replaced older ones (each carries the running sum).
    int Events = 1;
    // The run of the sending instrument it belongs to (TZolDevice::SpectrumRun).
    unsigned Run = 0;
    TZolDevice *Source = nullptr;
    // Set on the event an instrument queues: when it is gone (handled, or
    // dropped with its window) the instrument may send the next one.
    std::shared_ptr<TSpectrumOutbox> Outbox;
    unsigned OutboxEpoch = 0;
};

// Energy calibration as the devices hand it on: the triple and its direction flag.
struct TDeviceCalib {
    float a0;
    float a1;
    float a2;
    int calc;
};

class TZolDevice {
public:
    TZolDevice();
    virtual ~TZolDevice();

    virtual void Init(wxEvtHandler *window);
    virtual void Shut();
    virtual bool Setup(wxString id);
    virtual bool IsConnected();
    virtual bool IsDisconnected();
    virtual void CheckIsOnList();
    virtual bool IsOnList();
    virtual wxString GetSerial();
    virtual bool IsLinear();
    virtual int GetLUTChsum();
    virtual int GetNumChannels();
    virtual int GetFlags();
    virtual int GetMaxStabStages();
    virtual float GetFWHMCs137();
    virtual float GetPeakPosCs137();
    virtual float GetTemperature(bool force);
    virtual wxString GetFWVersion();
    virtual bool HasMemory();
    virtual bool Connect(bool);
    virtual bool Disconnect();
    virtual bool ReadParams();
    virtual bool WriteParams();
    virtual bool MeasurePrepare(bool refresh);
    virtual bool GainSetup(int type, int finished, bool *again);
    virtual bool StartMeasure(int preset, bool clear);
    virtual bool StopMeasure();
    virtual bool GainSetupCs137(int finished, bool *again, int with_xray);
    virtual bool GainSetupCo60(int finished, bool *again, int with_xray);
    virtual int GetNumEntries();
    virtual bool GetEntry(int index, M18_assay_log_entry *entry);
    virtual bool ClearLog(int kind);

    float GetGainSetupCh1(int type);
    float GetGainSetupCh2(int type);

    // Copies of both records taken under the spectrum lock.
    void GetSpectra(TSpectrum *last, TSpectrum *sum);
    wxEvtHandler *GetEventWindow();
    // The number of the current run: it changes whenever the accumulated
    // record is cleared, so an event of an earlier run can be told apart.
    unsigned SpectrumRun();
    // Spectrum events held back while an earlier one waits to be handled.
    size_t SpectraWaiting();

    TSpectrum SpectSum{};
    TSpectrum SpectLast{};
    int ConnId = 0;
    wxEvtHandler *EventWindow = nullptr;
    int PotHV = 0;
    int OffsetADC = 0;
    int GainADC = 0;
    float HVVolts = 0.0f;
    float GainValue = 0.0f;
    float OffsetValue = 0.0f;
    TDeviceCalib Calib{};

protected:
    // Posts a plain instrument event (10000..10003) when a window is set.
    void PostDeviceEvent(int id);
    // Empties SpectSum (GUI thread, before a measurement starts).
    void ClearSpectSum();
    // Accumulates one SN-80 spectrum packet (payload of command 2020) on the
    // reader thread and posts the spectrum event; false for a packet that
    // is too short to carry its header.
    bool AccumulateM16Packet(const unsigned char *payload, int length);
    // Accumulates one PF-60 spectrum event (payload of command 10002) as
    // event number `count` of a measurement with `preset` and posts the
    // spectrum event: 1 when it reached the preset, 0 when accumulated, -1
    // when it is not a 1024-channel spectrum and was ignored.
    int AccumulateM30Event(const unsigned char *payload, int length, int count, int preset);

    // Guards SpectSum, SpectLast and EventWindow between the reader thread and the GUI thread.
    std::mutex SpectMutex;

    // Posts the spectrum event of SpectLast/SpectSum; SpectMutex is held.
    void PostSpectrumLocked();

private:
    // One spectrum event in the window's queue at a time; newer ones wait
    // there, coalesced (shared with the queued event, which may outlive us).
    std::shared_ptr<TSpectrumOutbox> Outbox;
};

extern TZolDevice DeviceNone;
extern TZolDevice *Device;
