// A database call that the window waits for without freezing: the call runs
// on a worker thread while the window goes on serving its timer and the
// remote port (through the host the main window installs), and the wait is
// abandoned when the watch over the attachment judges it lost. An abandoned
// call goes on alone until the server or the aborted connection ends it, so
// it must own copies of everything it touches (capture by value, shared
// pointers), and its attachment is never used again.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

// A call on a detached thread of its own. Whoever waits for it may give up;
// the call then goes on alone until the server or its aborted connection
// ends it, and its state outlives the wait.
class TDetachedCall {
public:
    explicit TDetachedCall(std::function<void()> call);
    // Waits up to `limit`; true once the call has returned.
    bool WaitFor(std::chrono::milliseconds limit);
    // The call returned by throwing (valid once WaitFor said it returned).
    bool Threw() const;

private:
    struct TState;
    std::shared_ptr<TState> state;
};

class TDbCallHost {
public:
    virtual ~TDbCallHost() = default;
    // One short round of the window's restricted event loop.
    virtual void Serve() = 0;
    // Grows each time the watch judges the attachment lost; read from the
    // window's thread.
    virtual unsigned long Losses() = 0;
    // The call has been waited for a second: the watch may ask the server
    // now instead of at its next turn.
    virtual void Overdue() = 0;
    // The outermost wait has ended (events held back meanwhile may go on).
    virtual void WaitEnded() = 0;
};

// The main window installs itself (null: calls run inline, as in tests
// without a window).
void SetDbCallHost(TDbCallHost *host);

enum class TDbCallResult {
    Done,      // the call returned (it may have thrown: that is the call's business)
    Abandoned, // the attachment was judged lost while the window waited
    Busy,      // another call is being waited for: nothing was run
};

// Runs `call` and waits for it. Only one call is waited for at a time: what
// the window serves meanwhile must not start another.
TDbCallResult RunDbCall(std::function<void()> call);

// A call is being waited for: the timer, the spectrum pump and the remote
// commands hold back what would touch the database or a page.
bool DbCallWaiting();
