/*
 * Builds queue items from spectrum events, and lets a new item replace the newest waiting one
 * while their event counts add up.
 */
#include "devices/spectrum_queue.h"

TSpectrumItem SpectrumItemOf(const MsgSpectrumEvent &event)
{
    TSpectrumItem item;
    item.Last = event.SpectLast;
    item.Sum = event.SpectSum;
    item.Events = event.Events;
    item.Run = event.Run;
    item.Source = event.Source;
    return item;
}

void TSpectrumQueue::Put(const TSpectrumItem &item)
{
    if (!Items.empty()) {
        TSpectrumItem &newest = Items.back();
        if (newest.Last.state != 1 && newest.Source == item.Source && newest.Run == item.Run) {
            // Sum before overwriting. If the newest item stands for 3 events and the new item for
            // 1, the replacing item stands for 4.
            const int events = newest.Events + item.Events;
            newest = item;
            newest.Events = events;
            return;
        }
    }
    Items.push_back(item);
}

bool TSpectrumQueue::Take(TSpectrumItem *item)
{
    if (Items.empty())
        return false;
    if (item)
        *item = Items.front();
    Items.pop_front();
    return true;
}
