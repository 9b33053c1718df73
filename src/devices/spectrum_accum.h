// Accumulation of the instruments' spectrum packets into the two records.
// Pure functions: every length is checked before a byte is read.
#pragma once

#include "devices/zol_device.h"
#include "protocol/VKL_comm.h"

#define M16_SPECTRUM_HEADER 22
#define M30_SPECTRUM_SIZE   (126 + 4096)

// SN-80 packet: 0 on success, -1 when the packet is shorter than its header.
// The channel count is bounded by 1024 and by the counts the packet holds.
int spectrum_add_m16_packet(TSpectrum *last, TSpectrum *sum, const unsigned char *payload, int length);

// PF-60 event number `count` against `preset`: 1 when it reached the preset,
// 0 when accumulated, -1 when it was ignored (not a 1024-channel spectrum).
int spectrum_add_m30_event(TSpectrum *last, TSpectrum *sum, const unsigned char *payload, int length, int count,
                           int preset);

// VK-740 record: accumulated into the last-packet and the accumulated record
// (times in microseconds). Channels are bounded by the records; the
// accumulated counts saturate instead of wrapping.
void vk740_add_spectrum(TSpectrum *last, TSpectrum *sum, const VKL_spect_t *rec);
