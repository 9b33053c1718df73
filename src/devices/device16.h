// The SN-80 scintillation spectrometer (FTDI USB, packet protocol, command
// families M16 and M18): connection, spectrum packets, parameters,
// measurements, gain setup with a Cs-137 or Co-60 source and the assay log.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>

#include "devices/zol_device.h"
#include "protocol/m16_comm.h"
#include "protocol/m18_comm.h"

class TM16Device : public TZolDevice {
public:
    TM16Device();
    ~TM16Device() override;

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

    void OnConnected();
    void OnConnectionError();
    void OnDisconnected();
    void OnDeviceListChanged();

    // For tests only: open this transport connection string (TCP, serial
    // line) instead of the USB string that Setup builds; empty restores USB.
    // The device list then holds what the instrument behind it reports.
    void SetConnectionOverride(const wxString &conn_string);

    wxString ConnString;
    M16_params Params{};
    std::atomic<bool> OnList{false};
    uint16_t GainCalib = 0;
    uint16_t OffsetCalib = 0;
    float Temperature = -9999.0f;
    uint32_t LogKey = 0;

    // Packet handler of command 2020 (reader thread).
    void OnSpectrumPacket(const unsigned char *payload, int length);

private:
    int Id();
    std::string ConnStringUtf8();
    bool GainSetupStep(bool cobalt, bool *again, int with_xray);
    // The temperature loop; false when a read failed.
    bool ReadTemperatureLoop();

    // Guards ConnString, the override and ConnId against the hot-plug thread.
    std::mutex ConnMutex;
    std::string Override;
};

extern TM16Device DeviceM16;
