// The way spectrum events leave an instrument object: at most one waits in
// the event window's queue; what the reader thread accumulates meanwhile
// waits here, coalesced, and goes out when the queued event is gone. So a
// slow window never makes the queue (and memory) grow with the packet rate.
#pragma once

#include <memory>
#include <mutex>

#include <wx/event.h>

#include "devices/spectrum_queue.h"

class TSpectrumOutbox : public std::enable_shared_from_this<TSpectrumOutbox> {
public:
    explicit TSpectrumOutbox(TZolDevice *source) : Source(source) {}

    // The event window (null: nothing is sent, and what waits is dropped).
    void SetWindow(wxEvtHandler *window);
    // One accumulated instrument event (reader thread).
    void Send(const TSpectrum &last, const TSpectrum &sum);
    // A plain instrument event (10000..10003): spectra that wait go out
    // before it, so the window sees them in the order they happened.
    void SendPlain(int id);
    // The queued spectrum event of `epoch` is gone: the next waiting one goes out.
    void Delivered(unsigned epoch);
    // A new run begins (the accumulated record was cleared): what waits is
    // of the old run and is dropped.
    void NewRun();
    unsigned Run();
    size_t Waiting();
    // The instrument object goes away; queued events may still end later.
    void Detach();

private:
    void PostLocked(const TSpectrumItem &item);

    std::mutex Mutex;
    TZolDevice *Source;
    wxEvtHandler *Window = nullptr;
    bool InFlight = false;
    unsigned Epoch = 0; // changes with the window: notices of older events are ignored
    unsigned RunNumber = 0;
    TSpectrumQueue Held;
};
