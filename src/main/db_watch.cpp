#include "main/db_watch.h"

#include <cstdlib>
#include <cstring>

namespace {

// A whole decimal number 1..3600 spanning [begin, end).
bool ParseTicks(const char *begin, const char *end, int *out)
{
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

TDbWatchConfig DbWatchConfig(const char *value)
{
    TDbWatchConfig config;
    if (!value)
        return config;
    const char *comma = std::strchr(value, ',');
    if (!comma)
        return config;
    int ping = 0, retry = 0;
    if (!ParseTicks(value, comma, &ping) || !ParseTicks(comma + 1, value + std::strlen(value), &retry))
        return config;
    config.PingTicks = ping;
    config.RetryTicks = retry;
    return config;
}

TDbWatchEvent TDbWatch::Observe(bool loggedIn, bool attached)
{
    if (!loggedIn) {
        watching = false;
        lost = false;
        return TDbWatchEvent::None;
    }
    if (!watching) {
        // A fresh login is attached; a login that starts out detached is the
        // login's own business, not a loss.
        watching = attached;
        lost = false;
        sincePing = 0;
        return TDbWatchEvent::None;
    }
    if (!lost && !attached) {
        lost = true;
        sinceRetry = Config.RetryTicks; // the first attempt comes at once
        return TDbWatchEvent::Lost;
    }
    if (lost && attached) {
        lost = false;
        sincePing = 0;
        return TDbWatchEvent::Restored;
    }
    return TDbWatchEvent::None;
}

TDbWatchStep TDbWatch::Tick(bool idle)
{
    if (!watching)
        return TDbWatchStep::None;
    if (lost) {
        if (++sinceRetry < Config.RetryTicks)
            return TDbWatchStep::None;
        sinceRetry = 0;
        return TDbWatchStep::Reattach;
    }
    if (++sincePing < Config.PingTicks || !idle)
        return TDbWatchStep::None;
    sincePing = 0;
    return TDbWatchStep::Ping;
}
