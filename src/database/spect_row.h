// One row of DB_SPECT as the measuring, calibration and import pages store
// it: the instrument's identity and energy calibration, the times and the
// 1024 channels as a 4096-byte little-endian blob.
#pragma once

#include "fbkit/ibpp.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr int kSpectRowChannels = 1024;

struct TSpectRow {
    int32_t id = 0;
    std::optional<IBPP::Timestamp> when; // DATE_TIME; NULL when absent
    int32_t device = 0;
    float temperature = 0.0f;
    std::string serial; // UTF-8
    int32_t lutChecksum = 0;
    float liveTime = 0.0f, clockTime = 0.0f;
    int32_t numChannels = 0;
    int32_t flags = 0;
    float energyOffset = 0.0f, energySlope = 0.0f, energyQuad = 0.0f;
    int32_t energyCalc = 0;
    std::optional<float> fwhmCs137, peakPosCs137; // NULL when absent
    int32_t totalCounts = 0;
    std::string blob; // SpectrumBlobBytes
};

// The blob of `channels` counts (the rest of the 1024 channels zero).
std::string SpectrumBlobBytes(const uint32_t *counts, int channels = kSpectRowChannels);
std::string SpectrumBlobBytes(const int32_t *counts, int channels = kSpectRowChannels);
// The 1024 counts of a stored blob; missing bytes of a short blob count 0,
// bytes beyond the 1024 channels are ignored.
std::vector<int32_t> DecodeSpectrumBlob(const std::string &bytes);

// Inserts the row with `st` inside the caller's transaction `tr`.
void InsertSpectRow(IBPP::Database db, IBPP::Transaction tr, IBPP::Statement &st, const TSpectRow &row);
