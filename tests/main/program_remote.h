// Driving the running program from outside: polls of its events log and of
// STATUS over the remote port, against deadlines.
#pragma once

#include "program_run.h"

#include "testkit/poll.h"
#include "testkit/tcp_peer.h"

#include <string>
#include <vector>

namespace apptest {

inline void Poll(ProgramRun &run)
{
    run.WaitForFile(run.dir / "never", std::chrono::milliseconds(50)); // the poll interval
}

// Polls until the events log holds `line`, without a command to the program.
inline bool EventLogged(ProgramRun &run, const std::string &line, Clock::duration limit)
{
    auto deadline = Clock::now() + limit;
    while (!testkit::Contains(run.EventsLog(), line)) {
        if (Clock::now() >= deadline || run.Pid() <= 0)
            return false;
        Poll(run);
    }
    return true;
}

// Polls STATUS until it says `want`.
inline bool StatusBecomes(ProgramRun &run, testkit::TcpPeer &c, const std::string &want, Clock::duration limit)
{
    auto deadline = Clock::now() + limit;
    while (c.Ask("STATUS") != want) {
        if (Clock::now() >= deadline || run.Pid() <= 0)
            return false;
        Poll(run);
    }
    return true;
}

inline int Occurrences(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// Asks STATUS every 200 ms until `until` holds or `limit` has passed; every
// reply must come within a second. Returns the replies in order, "" for one
// that did not come in time.
template <class Pred>
std::vector<std::string> StatusAllAlong(testkit::TcpPeer &c, Clock::duration limit, Pred until)
{
    std::vector<std::string> replies;
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline && !until()) {
        c.Send("STATUS");
        std::string r = c.Read(std::chrono::seconds(1));
        replies.push_back(r);
        if (r.empty())
            break;
        testkit::PollUntil(until, std::chrono::milliseconds(200)); // the next question comes 200 ms on
    }
    return replies;
}

inline bool AllAnswered(const std::vector<std::string> &replies)
{
    for (const std::string &r : replies)
        if (r.empty())
            return false;
    return !replies.empty();
}

} // namespace apptest
