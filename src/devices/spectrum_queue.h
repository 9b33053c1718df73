// Spectrum events waiting for a busy consumer. Every instrument event carries
// the running sum of its run, so a newer event can stand for older ones that
// were not handled yet: the queue keeps the newest records and counts the
// events they stand for. A run's end (state 1) is never replaced, and events
// of different sources or runs are never merged, so what a consumer counts
// and stores stays what the instrument sent. Not thread-safe by itself.
#pragma once

#include <cstddef>
#include <deque>

#include "devices/zol_device.h"

struct TSpectrumItem {
    TSpectrum Last{};
    TSpectrum Sum{};
    int Events = 1;               // instrument events this item stands for
    unsigned Run = 0;             // the source's run (see TZolDevice::SpectrumRun)
    TZolDevice *Source = nullptr; // the instrument object that sent it
};

// The records and counters of a spectrum event as a queue item.
TSpectrumItem SpectrumItemOf(const MsgSpectrumEvent &event);

class TSpectrumQueue {
public:
    // Adds an item at the end, or lets it stand in for the newest waiting
    // item when that one may be replaced (same source and run, not a run's end).
    void Put(const TSpectrumItem &item);
    // Takes the oldest item; false when none waits.
    bool Take(TSpectrumItem *item);
    bool Empty() const { return Items.empty(); }
    size_t Size() const { return Items.size(); }
    void Clear() { Items.clear(); }

private:
    std::deque<TSpectrumItem> Items;
};
