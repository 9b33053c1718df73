/*
 * Keeps at most one spectrum event in the window's queue: Send posts when nothing is in flight and
 * holds the item otherwise, and Delivered, called with the epoch stamped on the event, posts the
 * next held item or clears InFlight. Every member takes Mutex.
 */
#include "devices/spectrum_outbox.h"

void TSpectrumOutbox::SetWindow(wxEvtHandler *window)
{
    std::lock_guard<std::mutex> lk(Mutex);
    if (window == Window)
        return;
    Window = window;
    Held.Clear();
    InFlight = false;
    Epoch++;
}

void TSpectrumOutbox::PostLocked(const TSpectrumItem &item)
{
    auto *ev = new MsgSpectrumEvent(wxEVT_MENU, ZOL_EVT_DEVICE_SPECTRUM, &item.Last, &item.Sum);
    ev->Events = item.Events;
    ev->Run = item.Run;
    ev->Source = item.Source;
    // The event keeps the outbox alive, so Delivered can still be called after Detach;
    // shared_from_this needs the outbox to be owned by a shared_ptr.
    ev->Outbox = shared_from_this();
    ev->OutboxEpoch = Epoch;
    InFlight = true;
    wxQueueEvent(Window, ev);
}

void TSpectrumOutbox::Send(const TSpectrum &last, const TSpectrum &sum)
{
    std::lock_guard<std::mutex> lk(Mutex);
    if (!Window)
        return;
    TSpectrumItem item;
    item.Last = last;
    item.Sum = sum;
    item.Run = RunNumber;
    item.Source = Source;
    if (InFlight)
        Held.Put(item);
    else
        PostLocked(item);
}

void TSpectrumOutbox::SendPlain(int id)
{
    std::lock_guard<std::mutex> lk(Mutex);
    if (!Window)
        return;
    TSpectrumItem item;
    while (Held.Take(&item))
        PostLocked(item);
    wxCommandEvent ev(wxEVT_MENU, id);
    wxPostEvent(Window, ev);
}

void TSpectrumOutbox::Delivered(unsigned epoch)
{
    std::lock_guard<std::mutex> lk(Mutex);
    // A notice from an event posted before the last SetWindow or Detach changes nothing.
    if (epoch != Epoch)
        return;
    TSpectrumItem item;
    if (Window && Held.Take(&item))
        PostLocked(item);
    else
        InFlight = false;
}

void TSpectrumOutbox::NewRun()
{
    std::lock_guard<std::mutex> lk(Mutex);
    // InFlight is kept: the event already queued still reports back.
    Held.Clear();
    RunNumber++;
}

unsigned TSpectrumOutbox::Run()
{
    std::lock_guard<std::mutex> lk(Mutex);
    return RunNumber;
}

size_t TSpectrumOutbox::Waiting()
{
    std::lock_guard<std::mutex> lk(Mutex);
    return Held.Size();
}

void TSpectrumOutbox::Detach()
{
    std::lock_guard<std::mutex> lk(Mutex);
    Window = nullptr;
    Source = nullptr;
    Held.Clear();
    InFlight = false;
    Epoch++;
}
