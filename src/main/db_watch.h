// Watching the shared database attachment while a user is logged in: the
// idle tick asks the server with a cheap query now and then, and once the
// attachment is gone the tick attaches again at a fixed cadence until it
// succeeds. Plain decisions; the main window runs the steps and shows the
// outcome.
#pragma once

// Tick counts (one tick a second).
struct TDbWatchConfig {
    int PingTicks = 30;  // an idle attachment is asked at least this often
    int RetryTicks = 10; // a lost one is attached again this often
    int ConnectTimeout = 3; // seconds one attempt may wait for the server
};

// For tests only: "ping,retry" in ticks (each 1..3600) in place of the
// product's 30 and 10. Never set it in a laboratory.
constexpr const char *kDbWatchTestEnv = "ZOL_TEST_DB_WATCH";

// The product's cadence, or the test override when `value` is a valid one.
TDbWatchConfig DbWatchConfig(const char *value);

enum class TDbWatchStep { None, Ping, Reattach };
enum class TDbWatchEvent { None, Lost, Restored };

class TDbWatch {
public:
    explicit TDbWatch(const TDbWatchConfig &config = TDbWatchConfig()) : Config(config) {}

    // What the attachment looks like now; reports a change once. Without a
    // login there is nothing to watch and nothing is reported.
    TDbWatchEvent Observe(bool loggedIn, bool attached);
    // Counts one tick and tells what to do in it: a ping while attached and
    // idle once PingTicks have passed since the last one, an attempt to
    // attach while lost: at once after the loss, then every RetryTicks.
    TDbWatchStep Tick(bool idle);

    bool Lost() const { return lost; }
    const TDbWatchConfig Config;

private:
    bool watching = false;
    bool lost = false;
    int sincePing = 0;
    int sinceRetry = 0;
};
