// The VK-740: an older spectrometer on a serial line, driven through the
// legacy serial protocol. Identity, resolution, channel count and energy
// calibration come from the parameter record read from the instrument; one
// gain setup stage, no temperature, no assay log.
#pragma once

#include "analysis/peak_rec.h"
#include "devices/zol_device.h"
#include "protocol/VKL_comm.h"

class TVK740Device : public TZolDevice {
public:
    TVK740Device();

    void Init(wxEvtHandler *window) override;
    void Shut() override;
    bool Setup(wxString id) override;
    bool IsConnected() override;
    bool IsDisconnected() override;
    void CheckIsOnList() override;
    bool IsOnList() override;
    wxString GetSerial() override;
    bool IsLinear() override;
    int GetLUTChsum() override;
    int GetNumChannels() override;
    int GetFlags() override;
    int GetMaxStabStages() override;
    float GetFWHMCs137() override;
    float GetPeakPosCs137() override;
    float GetTemperature(bool force) override;
    wxString GetFWVersion() override;
    bool Connect(bool) override;
    bool Disconnect() override;
    bool ReadParams() override;
    bool WriteParams() override;
    bool MeasurePrepare(bool refresh) override;
    bool StartMeasure(int preset, bool clear) override;
    bool StopMeasure() override;
    bool GainSetupCs137(int finished, bool *again, int with_xray) override;
    bool GainSetupCo60(int finished, bool *again, int with_xray) override;

    // The callbacks' work (reader thread).
    void OnConnected();
    void OnConnectionError();
    void OnDisconnected();
    void OnSpectrum(VKL_spect_t *rec);

    wxString ConnString;
    unsigned char Params[VKL_PARAM_SIZE] = {};
    int FlowControl = 1;

private:
    // Common tail of both gain setup steps: new gain code from the reference
    // line, sent to the instrument with the parameter record.
    bool ApplyGain(float nominal, float found);
    // Peaks of the accumulated spectrum's gain range (at most kMaxPeaks), as
    // both gain setup steps search them; the count found.
    int SearchGainPeaks(peak_rec_t *peaks);
    int ParamI16(int offset) const;
    float ParamF32(int offset) const;
    wxString ParamText(int offset) const;
};

extern TVK740Device DeviceVK740;
