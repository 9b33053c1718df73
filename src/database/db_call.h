// A database call that the window waits for without freezing: the call runs
// on a worker thread while the window goes on serving its timer and the
// remote port (through the host the main window installs), and the wait is
// abandoned when the watch over the attachment judges it lost, or when the
// call outruns its limit while the server answers the watch (a lock, an
// export to a share that hangs): the window then gives its attachment up as
// at a verdict. An abandoned
// call goes on alone until the server or the aborted connection ends it, so
// it must own copies of everything it touches (capture by value, shared
// pointers), and its attachment is never used again.
#pragma once

#include <chrono>
#include <cstddef>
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

// Detached calls whose thread has not ended yet (the call and everything it
// held released). At exit the program waits for them before its statics,
// the shared connection among them, go away; true when none runs any more.
size_t DetachedCallsRunning();
bool WaitForDetachedCalls(std::chrono::milliseconds limit);

// What a remote command that needed the database says when a call was given
// up (the watch's verdict, the limit) or its attachment is lost meanwhile.
constexpr const char *kDbNoAnswerReason = "the database did not answer";

// The longest a call is waited for: past it the window's attachment is given up.
constexpr std::chrono::seconds kDbCallLimit{60};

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
    // The limit of a call without a limit of its own.
    virtual std::chrono::milliseconds CallLimit() { return kDbCallLimit; }
    // Such a call outran that limit: the attachment it works on is given up
    // (aborted, and counted as a loss) before the wait ends as Abandoned.
    virtual void LimitPassed() {}
};

// The main window installs itself (null: calls run inline, as in tests
// without a window).
void SetDbCallHost(TDbCallHost *host);

enum class TDbCallResult {
    Done,      // the call returned (it may have thrown: that is the call's business)
    Abandoned, // the attachment was judged lost while the window waited, a quit came, or the call's limit passed
    Busy,      // another call is being waited for: nothing was run
};

// Runs `call` and waits for it, at most the host's CallLimit (then the host
// gives the attachment up). Only one call is waited for at a time: what the
// window serves meanwhile must not start another.
TDbCallResult RunDbCall(std::function<void()> call);
// The same with a limit of the call's own (zero: none): once it has been
// waited for that long the wait is given up (Abandoned), and the caller ends
// what the call holds. A call run inline, without a window, has no limit.
TDbCallResult RunDbCall(std::function<void()> call, std::chrono::milliseconds limit);
// The same, given up as soon as `giveUp` (asked on the window's thread at
// every round of the wait) says so: for a call whose limit moves with what
// it does. The caller ends what the call holds.
TDbCallResult RunDbCall(std::function<void()> call, std::function<bool()> giveUp);

// The program is ending (a signal, the remote QUIT): the call waited for is
// given up at once, and no call runs from then on. Any thread may ask; the
// window's restricted loop delivers no queued event, so the wait reads this
// flag itself.
void RequestQuitFromWaits();
bool QuitRequested();
// Forgets the request: for the next window of an in-process test, which
// outlives the one that quit.
void ClearQuitRequest();

// A call is being waited for: the window's timer, the pages' timers, the
// spectrum pump and the remote commands hold back what would touch the
// database or a page.
bool DbCallWaiting();
