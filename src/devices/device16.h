// The SN-80 scintillation spectrometer (FTDI USB, packet protocol, command
// families M16 and M18): connection, spectrum packets, parameters,
// measurements, gain setup with a Cs-137 or Co-60 source and the assay log.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>

#include "devices/device_mxx.h"
#include "protocol/m16_comm.h"
#include "protocol/m18_comm.h"

class TM16Device : public TMxxDevice {
public:
    TM16Device();
    ~TM16Device() override;

    void Init(wxEvtHandler *window) override;
    void Shut() override;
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
    bool MeasurePrepare(bool refresh) override;
    bool StartMeasure(int preset, bool clear) override;
    bool StopMeasure() override;
    bool GainSetupCs137(int finished, bool *again, int with_xray) override;
    bool GainSetupCo60(int finished, bool *again, int with_xray) override;
    int GetNumEntries() override;
    bool GetEntry(int index, M18_assay_log_entry *entry) override;
    bool ClearLog(int kind) override;

    bool ReadHighVoltage();
    bool ReadGainADC();
    bool ReadOffsetADC();
    // Read the calibration constants into GainCalib / OffsetCalib (the
    // members carry the plain names, so the operations say what they do).
    bool ReadGainCalib();
    bool ReadOffsetCalib();
    bool ReadTemperature();
    bool WriteHighVoltage();
    bool WriteGainADC();
    bool WriteOffsetADC();

    void OnConnectionError();

    M16_params Params{};
    uint16_t GainCalib = 0;
    uint16_t OffsetCalib = 0;
    float Temperature = -9999.0f;
    uint32_t LogKey = 0;

    // Packet handler of command 2020 (reader thread).
    void OnSpectrumPacket(const unsigned char *payload, int length);

private:
    bool GainSetupStep(bool cobalt, bool *again, int with_xray);
    // The temperature loop; false when a read failed.
    bool ReadTemperatureLoop();
};

extern TM16Device DeviceM16;
