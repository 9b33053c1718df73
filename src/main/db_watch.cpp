/*
 * Reads the test override of the database waits and runs the watch over the window's attachment.
 * DbWatchConfig fills the leading fields of TDbWatchConfig from a comma-separated list, all or
 * nothing. TDbWatcher shares its flags between the window's thread and its own thread under one
 * mutex. Start launches Run, which wakes each second and either pings through its own attachment
 * or, after a loss, attaches it again every RetryTicks. Answered bounds each question by aborting
 * it when late.
 */
#include "main/db_watch.h"

#include "database/db_call.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// A whole decimal number 1..3600 spanning [begin, end).
bool ParseTicks(const char *begin, const char *end, int *out)
{
    // At most four characters keeps v from overflowing. An empty field, as in "5,,2" or a trailing
    // comma, is refused here; "0" and "3601" are refused by the range check.
    if (begin == end || end - begin > 4)
        return false;
    int v = 0;
    for (const char *p = begin; p < end; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + (*p - '0');
    }
    if (v < 1 || v > 3600)
        return false;
    *out = v;
    return true;
}

} // namespace

// For example, "5,2" sets PingTicks to 5 and RetryTicks to 2 and keeps the rest. "5", "5,x" or
// eight numbers keep every default. AnswerTicks and ConnectTimeout have no place in the list.
TDbWatchConfig DbWatchConfig(const char *value)
{
    TDbWatchConfig config;
    if (!value)
        return config;
    // Two to seven numbers; anything else keeps the product's values whole.
    int *const fields[] = {&config.PingTicks,   &config.RetryTicks,  &config.StoreRetryTicks,  &config.CallLimit,
                           &config.LockTimeout, &config.AttachLimit, &config.SampleLockTimeout};
    const size_t most = sizeof fields / sizeof fields[0];
    int parsed[most] = {};
    size_t count = 0;
    for (const char *begin = value;;) {
        const char *end = std::strchr(begin, ',');
        if (!end)
            end = begin + std::strlen(begin);
        // The count is checked before parsing, so an eighth number returns the defaults instead of
        // writing past parsed.
        if (count == most || !ParseTicks(begin, end, &parsed[count]))
            return config;
        count++;
        if (*end == 0)
            break;
        begin = end + 1;
    }
    if (count < 2)
        return config;
    for (size_t i = 0; i < count; i++)
        *fields[i] = parsed[i];
    return config;
}

TDbWatcher::~TDbWatcher()
{
    Stop();
}

void TDbWatcher::Start(IBPP::Database w, TAttacher a)
{
    // Joining any earlier thread first means only one Run ever works on these fields.
    Stop();
    std::lock_guard<std::mutex> lk(mutex);
    window = w;
    attach = std::move(a);
    stopping = false;
    serverAnswers = false;
    fresh = false;
    ownUp = false;
    // A window that is not connected goes straight to Run's reattach branch.
    lost = !window || !window->Connected();
    if (lost)
        losses++;
    thread = std::thread([this] { Run(); });
}

void TDbWatcher::Stop()
{
    // Stop without a Start, or a second Stop, does nothing. The join happens outside the lock
    // because Run takes it.
    if (!thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lk(mutex);
        stopping = true;
    }
    wake.notify_all();
    thread.join();
    // losses is not reset, so Losses keeps growing across logins.
    std::lock_guard<std::mutex> lk(mutex);
    window.clear();
    attach = nullptr;
    lost = false;
    serverAnswers = false;
}

void TDbWatcher::Attached(IBPP::Database w)
{
    std::lock_guard<std::mutex> lk(mutex);
    window = w;
    lost = false;
    serverAnswers = false;
    fresh = true;
}

void TDbWatcher::CheckSoon()
{
    std::lock_guard<std::mutex> lk(mutex);
    soon = true;
}

void TDbWatcher::JudgeLostNow()
{
    IBPP::Database w;
    {
        std::lock_guard<std::mutex> lk(mutex);
        if (!thread.joinable() || lost)
            return;
        lost = true;
        // With the watch's own attachment up, ServerAnswers turns true at once, and Run keeps
        // pinging rather than waiting for a retry.
        serverAnswers = ownUp;
        // Without its own attachment the watch makes one at its next second.
        soon = true;
        losses++;
        w = window;
    }
    // The abort runs outside the lock, so a slow abort never blocks the other members.
    if (w)
        w->Abort();
}

bool TDbWatcher::Stopping() const
{
    std::lock_guard<std::mutex> lk(mutex);
    return stopping;
}

bool TDbWatcher::Lost() const
{
    std::lock_guard<std::mutex> lk(mutex);
    return lost;
}

unsigned long TDbWatcher::Losses() const
{
    std::lock_guard<std::mutex> lk(mutex);
    return losses;
}

bool TDbWatcher::ServerAnswers() const
{
    std::lock_guard<std::mutex> lk(mutex);
    return lost && serverAnswers;
}

bool TDbWatcher::Pause()
{
    std::unique_lock<std::mutex> lk(mutex);
    wake.wait_for(lk, std::chrono::seconds(1), [this] { return stopping; });
    return !stopping;
}

bool TDbWatcher::Answered(std::function<void()> call, std::function<void()> abort, int seconds, bool stoppable)
{
    TDetachedCall running(std::move(call));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        // The call is polled every 100 ms, so a stop is seen within about a tenth of a second. A
        // late call is aborted but not waited for.
        if (running.WaitFor(std::chrono::milliseconds(100)))
            return !running.Threw();
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::lock_guard<std::mutex> lk(mutex);
        if (stoppable && stopping)
            break;
    }
    // Not answered: the call ends soon after its connection is aborted.
    abort();
    return false;
}

bool TDbWatcher::AttachOwn(IBPP::Database *own)
{
    // The slot is shared by the call and its abort. An attachment that arrives after it was
    // abandoned is aborted rather than kept.
    struct Slot {
        std::mutex mutex;
        IBPP::Database db;
        bool abandoned = false;
    };
    auto slot = std::make_shared<Slot>();
    TAttacher make;
    {
        std::lock_guard<std::mutex> lk(mutex);
        make = attach;
    }
    if (!make)
        return false;
    const int timeout = Config.ConnectTimeout;
    bool ok = Answered(
        [make, slot, timeout] {
            IBPP::Database db = make(timeout);
            std::lock_guard<std::mutex> lk(slot->mutex);
            if (slot->abandoned)
                db->Abort();
            else
                slot->db = db;
        },
        [slot] {
            std::lock_guard<std::mutex> lk(slot->mutex);
            slot->abandoned = true;
        },
        Config.AnswerTicks);
    std::lock_guard<std::mutex> lk(slot->mutex);
    // A call that returned in time can still leave db empty if the attacher gave back an empty
    // handle.
    if (!ok || !slot->db)
        return false;
    *own = slot->db;
    return true;
}

void TDbWatcher::JudgeLost(IBPP::Database *own)
{
    IBPP::Database w;
    {
        std::lock_guard<std::mutex> lk(mutex);
        lost = true;
        serverAnswers = false;
        losses++;
        w = window;
    }
    // The window's call on it, if any, ends now instead of when TCP gives up.
    if (w)
        w->Abort();
    // The own attachment is aborted and cleared, so the next retry attaches anew.
    if (*own) {
        (*own)->Abort();
        own->clear();
    }
    std::lock_guard<std::mutex> lk(mutex);
    ownUp = false;
}

void TDbWatcher::Run()
{
    IBPP::Database own;
    // Starting sinceRetry at RetryTicks-1 lets a window that was lost at Start be retried after
    // the first second.
    int sincePing = 0, sinceRetry = Config.RetryTicks - 1;
    while (Pause()) {
        bool isLost, answers, wasFresh, now;
        {
            std::lock_guard<std::mutex> lk(mutex);
            isLost = lost;
            answers = serverAnswers;
            wasFresh = fresh;
            now = soon;
            fresh = false;
            soon = false;
        }
        if (wasFresh)
            sincePing = 0;
        if (now) {
            sincePing = Config.PingTicks;
            sinceRetry = Config.RetryTicks;
        }
        // With PingTicks 30 and an own attachment, the ping goes out on the 30th pass after the
        // last one. Without an own attachment, the watch attaches at once.
        if (!isLost || answers) {
            // Attached (or about to be again): ask now and then.
            if (own && ++sincePing < Config.PingTicks)
                continue;
            sincePing = 0;
            bool ok =
                own ? Answered([own] { own->Ping(); }, [own] { own->Abort(); }, Config.AnswerTicks) : AttachOwn(&own);
            // A question cut short by the stop is no loss: the window's
            // attachment is left alone (logout or exit detach it).
            if (!ok && Stopping())
                break;
            if (!ok) {
                JudgeLost(&own);
                // Restarting the count puts the first reattach attempt RetryTicks seconds after
                // the loss.
                sinceRetry = 0;
            } else {
                std::lock_guard<std::mutex> lk(mutex);
                ownUp = true;
            }
            continue;
        }
        if (++sinceRetry < Config.RetryTicks)
            continue;
        sinceRetry = 0;
        if (AttachOwn(&own)) {
            std::lock_guard<std::mutex> lk(mutex);
            // lost may have been cleared by Attached meanwhile, so it is copied rather than set to
            // true.
            serverAnswers = lost;
            ownUp = true;
            sincePing = 0;
        }
    }
    // A short goodbye; a server that does not answer it is simply left.
    if (own)
        Answered([own] { own->Disconnect(); }, [own] { own->Abort(); }, 2, false);
}
