// The PF-60 scintillation spectrometer (generic USB, packet protocol,
// command family M30): connection with paced reconnection, spectrum events
// counted against the preset, the parameter block, and the gain setup that
// hands the whole correction to the gain-control step.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "devices/device_mxx.h"
#include "protocol/m30_comm.h"

class TM30Device : public TMxxDevice {
public:
    TM30Device();
    ~TM30Device() override;

    void Init(wxEvtHandler *window) override;
    void Shut() override;
    bool Setup(wxString id) override;
    bool IsLinear() override;
    int GetLUTChsum() override;
    int GetNumChannels() override;
    int GetFlags() override;
    int GetMaxStabStages() override;
    float GetFWHMCs137() override;
    float GetPeakPosCs137() override;
    float GetTemperature(bool force) override;
    wxString GetFWVersion() override;
    bool HasMemory() override;
    bool Connect(bool) override;
    bool Disconnect() override;
    bool ReadParams() override;
    bool WriteParams() override;
    bool MeasurePrepare(bool) override;
    bool StartMeasure(int preset, bool clear) override;
    bool StopMeasure() override;
    bool GainSetupCs137(int finished, bool *again, int with_xray) override;
    bool GainSetupCo60(int finished, bool *again, int with_xray) override;
    int GetNumEntries() override;
    bool ClearLog(int kind) override;

    bool ReadHighVoltage();
    bool ReadGainADC();
    bool ReadTemperature();
    bool WriteHighVoltage();
    bool WriteGainADC();

    void OnConnectionError();

    // Spectrum event of command 10002 (reader thread of connection `id`).
    void OnSpectrumEvent(int id, const unsigned char *payload, int length);

    M30_params Params{};
    int EventCount = 0;  // guarded by EventMutex
    int EventPreset = 0; // guarded by EventMutex
    float PeakPosCs137 = 0.0f;

    // Pause before a new attempt after a failed open.
    static constexpr int kRetryDelayMs = 1000;

private:
    bool GainSetupStep(bool cobalt, bool *again);
    bool DoConnect();
    void ScheduleReconnect();
    void StartRetryThread();
    void StopRetryThread();
    void RetryLoop();

    std::mutex EventMutex;
    bool ParamsValid = false;

    // Connect and Disconnect run one at a time (GUI thread or the retry
    // thread); the reader threads never take this lock.
    std::mutex OpMutex;
    std::atomic<bool> Wanted{false};
    std::mutex RetryMutex;
    std::condition_variable RetryCv;
    std::thread RetryThread;
    bool RetryPending = false;
    bool RetryStop = false;
};

extern TM30Device DeviceM30;
