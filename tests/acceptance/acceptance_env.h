// The pieces of an acceptance run: a peer of the program's TCP commands and
// polled waits whose failures name the step they belong to.
#pragma once

#include "program_run.h"
#include "testkit/tcp_peer.h"

#include <regex>
#include <string>

namespace acceptance {

using apptest::Clock;
using apptest::ProgramRun;
using Peer = testkit::TcpPeer;
using testkit::Contains;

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
