// The signals that ask the program to end (SIGTERM, SIGINT, SIGHUP: a
// logout, a service manager, `kill`, Ctrl+C). They are blocked in every
// thread, so that no library's handler acts on them (the database client's
// would drop the attachments under the program), and received by one thread
// of ours. Nothing runs in a signal handler: that thread gives up the
// database call the window waits on and wakes the window, which closes as
// the remote QUIT closes it.
#pragma once

#include <functional>
#include <string>

// Blocks the three signals in the calling thread, whose mask every thread
// made later inherits, and starts the receiving thread. First thing in
// main, before any other thread; false when the thread could not start.
bool StartQuitSignals();

// The first of the signals that came (0: none came).
int QuitSignal();
// "SIGTERM", "SIGINT" or "SIGHUP"; "signal N" for any other number.
std::string QuitSignalName(int signal);

// What wakes the window: called on the receiving thread (so it only queues
// an event), once, for the first signal; at once when that signal came
// before the callback was set, even when an earlier callback had it. Null
// unregisters; once this returns, the old callback is not running and is
// never called again.
void SetQuitSignalCallback(std::function<void()> callback);
