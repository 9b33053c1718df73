// The pieces of an acceptance run: a peer of the program's TCP commands and
// polled waits whose failures name the step they belong to.
#pragma once

#include "peer.h"
#include "program_run.h"

#include <regex>
#include <string>

namespace acceptance {

using apptest::ProgramRun;

// The port the program printed, or 0 when it ended or never printed one.
inline int WaitForPort(ProgramRun &run, Clock::duration limit)
{
    static const std::regex line("Remote control port: ([0-9]+)\n");
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        std::smatch m;
        std::string out = run.Stdout();
        if (std::regex_search(out, m, line))
            return std::stoi(m[1]);
        // WaitForFile on a file that never comes is the poll interval; it
        // returns at once when the program ends.
        if (!run.WaitForFile(run.dir / "never", std::chrono::milliseconds(50)) && run.Pid() < 0)
            return 0;
    }
    return 0;
}

// Polls STATUS while the reply is one of `passing`; the first other reply,
// or the last one at the deadline.
inline std::string StatusPast(ProgramRun &run, Peer &peer, std::initializer_list<std::string> passing,
                              Clock::duration limit)
{
    auto deadline = Clock::now() + limit;
    std::string reply;
    for (;;) {
        reply = peer.Ask("STATUS");
        bool still = false;
        for (const std::string &p : passing)
            still = still || reply == p;
        if (!still || Clock::now() >= deadline || run.Pid() < 0)
            return reply;
        run.WaitForFile(run.dir / "never", std::chrono::milliseconds(50));
    }
}

} // namespace acceptance
