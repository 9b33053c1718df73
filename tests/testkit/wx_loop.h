// Waiting in window tests: an event loop of its own runs, as a modal box's
// does, until a state holds or the limit passes.
#pragma once

#include <wx/evtloop.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>

namespace testkit {

// Whether `done` held. It is asked only while this loop is the innermost one
// and not yielding: a call the window waits on serves its timers only from a
// loop that does not yield already.
inline bool RunLoopUntil(const std::function<bool()> &done,
                         std::chrono::steady_clock::duration limit = std::chrono::seconds(30))
{
    wxGUIEventLoop loop;
    wxTimer timer;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool held = false;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
        if (wxEventLoopBase::GetActive() != &loop || loop.IsYielding())
            return;
        if ((held = done()) || std::chrono::steady_clock::now() >= deadline)
            loop.Exit();
    });
    timer.Start(5);
    loop.Run();
    return held;
}

} // namespace testkit
