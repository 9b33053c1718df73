// The live run without its window: when it evaluates, ends, stores, asks and
// hands on, driven event by event through a host that records what it was
// asked to do and answers the questions from a script.
#include "measure/meas_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace {

class RecordingHost : public TRunHost {
public:
    bool DeviceConnected() override { return deviceConnected; }
    bool DatabaseConnected() override { return dbConnected; }
    bool PrepareDevice() override { return prepareOk; }
    bool StartDevice(int period) override
    {
        log.push_back("start " + std::to_string(period));
        return startOk;
    }
    void StopDevice() override { log.push_back("stop device"); }
    void SetOperation(int op) override { operation = op; }
    void ShowStatus(TRunStatus s) override { status = s; }
    void ShowProgress(bool shown) override { progressShown = shown; }
    void SetProgress(int p) override { progress = p; }
    void EnableStop(bool e) override { stopEnabled = e; }
    void Evaluate(const TSpectrum &) override
    {
        evaluations.push_back(*elapsed);
        resultsValid = true;
    }
    bool ResultsValid() override { return resultsValid; }
    void Finish(bool raise) override { log.push_back(raise ? "finish alarm" : "finish"); }
    void Fill() override { fills++; }
    // When the sample went to its file: fills and stores before it, and the
    // last question asked.
    void FileSample(const TSpectrum &) override
    {
        Held("file");
        filed.push_back("fills " + std::to_string(fills) + ", stores " + std::to_string(stores) + ", after " +
                        (asked.empty() ? std::string("no question") : std::to_string(int(asked.back()))));
    }
    void Store(const TSpectrum &s) override
    {
        Held("store");
        storedCounts.push_back(s.total_counts);
        stores++;
        if (onStore)
            onStore(); // what happens while the store waits on the database
    }
    void Print() override
    {
        Held("print");
        log.push_back("print");
    }
    void ShowSpectrum(const TSpectrum &) override { shown++; }
    void StopAlarm() override { alarmStops++; }
    bool Ask(TRunQuestion q) override
    {
        Held("ask " + std::to_string(int(q)));
        asked.push_back(q);
        bool a = true;
        if (!answers.empty()) {
            a = answers.front();
            answers.pop_front();
        }
        if (onAsk)
            onAsk(q); // events arriving while the box is open
        return a;
    }
    TSpectrum DeviceAccumulated() override { return device; }
    void PostNextSample(int next) override
    {
        Held("next");
        posted.push_back(next);
    }
    // Where the run holds the operator's attention, "!" for a place where it does not.
    void Held(const std::string &where)
    {
        if (run)
            held.push_back(run->AskingOperator() ? where : "!" + where);
    }
    void RunEnded(TRunPhase why) override
    {
        log.push_back(std::string("ended ") + (why == TRunPhase::Lost ? "lost" : "silent") + " op " +
                      std::to_string(operation));
    }

    const int *elapsed = nullptr;
    const TMeasureRun *run = nullptr;
    std::vector<std::string> held;
    TSpectrum device{};
    std::vector<uint32_t> storedCounts;
    bool deviceConnected = true, dbConnected = true, prepareOk = true, startOk = true, resultsValid = false;
    int operation = 0, progress = -1, fills = 0, stores = 0, shown = 0, alarmStops = 0;
    bool progressShown = false, stopEnabled = true;
    TRunStatus status = TRunStatus::Beginning;
    std::vector<std::string> log, filed;
    std::vector<int> evaluations, posted;
    std::vector<TRunQuestion> asked;
    std::deque<bool> answers;
    std::function<void(TRunQuestion)> onAsk;
    std::function<void()> onStore;
};

struct Fixture {
    Fixture(int period, bool interactive = true, int repetitions = 0, bool evaluate = true)
    {
        host.elapsed = &run.elapsed;
        host.run = &run;
        TRunConfig c;
        c.measurePeriod = period;
        c.interactive = interactive;
        c.repetitions = repetitions;
        c.evaluate = evaluate;
        run.Configure(c);
        std::memset(&last, 0, sizeof last);
        std::memset(&acc, 0, sizeof acc);
    }
    // One event; the last one of the instrument's preset carries state 1.
    void event(bool end = false)
    {
        last.live_time = 990000;
        last.real_time = 1000000;
        last.state = end ? 1 : 0;
        acc.live_time += 990000;
        acc.total_counts += 100;
        run.OnSpectrum(last, acc);
    }
    void events(int n, int endAt)
    {
        for (int i = 1; i <= n; i++)
            event(i == endAt);
    }
    RecordingHost host;
    TMeasureRun run{&host};
    TSpectrum last, acc;
};

TEST(MeasureStatistics, ZeroTimesGiveZeroAndProgressStopsAt100)
{
    struct {
        int64_t counts, live, real;
        float rate, dead;
    } cases[] = {
        {1000, 2000000, 2000000, 500.0f, 0.0f},
        {1000, 0, 0, 0.0f, 0.0f}, // no time at all
        {1000, 990000, 1000000, 1000.0f / 0.99f, 1.0f},
        {5, 1200000, 1000000, 5.0f / 1.2f, 0.0f}, // live above real: not negative
        {5, 500000, 0, 10.0f, 0.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.live);
        EXPECT_FLOAT_EQ(MeasCountRate(c.counts, c.live), c.rate);
        EXPECT_NEAR(MeasDeadTime(c.live, c.real), c.dead, 1e-4);
    }
    struct {
        int elapsed, period, progress;
    } p[] = {{0, 300, 0},     {1, 300, 0},     {3, 300, 1},      {150, 300, 50},
             {300, 300, 100}, {301, 300, 100}, {5000, 300, 100}, {5, 0, 0}};
    for (const auto &c : p)
        EXPECT_EQ(MeasProgress(c.elapsed, c.period), c.progress) << c.elapsed << "/" << c.period;
}

TEST(MeasureRun, EvaluatedAtEvent30EveryTenthAndTheEndNeverTwice)
{
    struct {
        int events;
        std::vector<int> evaluated;
    } cases[] = {
        {30, {30}}, {35, {30, 35}}, {10, {10}}, {45, {30, 40, 45}}, {40, {30, 40}}, {1, {1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.events);
        Fixture f(c.events, false);
        ASSERT_TRUE(f.run.Start());
        EXPECT_EQ(f.host.operation, 3);
        f.events(c.events, c.events);
        EXPECT_EQ(f.host.evaluations, c.evaluated);
        EXPECT_EQ(f.host.stores, 1);
        // Filed before the last event's filling, which may wait on the database.
        EXPECT_EQ(f.host.filed,
                  std::vector<std::string>{"fills " + std::to_string(c.events - 1) + ", stores 0, after no question"});
        EXPECT_EQ(f.host.operation, 0);
        EXPECT_EQ(f.run.Phase(), TRunPhase::Completed);
        EXPECT_EQ(f.host.status, TRunStatus::Completed);
        EXPECT_EQ(f.host.shown, c.events - 1); // the last spectrum is not handed to the view again
        EXPECT_EQ(f.host.posted, std::vector<int>{0});
        EXPECT_TRUE(f.host.asked.empty()); // remote: no box
    }
}

TEST(MeasureRun, WithoutEvaluationNothingIsEvaluatedButTheRunIsStored)
{
    Fixture f(40, true, 0, false);
    f.host.answers = {true, false}; // completed box, next sample: No
    ASSERT_TRUE(f.run.Start());
    f.events(40, 40);
    EXPECT_TRUE(f.host.evaluations.empty());
    EXPECT_EQ(f.host.stores, 1);
    EXPECT_EQ(f.host.asked, (std::vector<TRunQuestion>{TRunQuestion::Completed, TRunQuestion::NextSample}));
    EXPECT_EQ(f.host.posted, std::vector<int>{0});
}

TEST(MeasureRun, CountersOfEveryEvent)
{
    Fixture f(300);
    ASSERT_TRUE(f.run.Start());
    EXPECT_FALSE(f.host.progressShown);
    f.event();
    EXPECT_TRUE(f.host.progressShown); // shown with the first event
    EXPECT_EQ(f.host.status, TRunStatus::Progress);
    f.events(4, 0);
    EXPECT_EQ(f.run.elapsed, 5);
    EXPECT_EQ(f.run.analysisCountdown, 25);
    EXPECT_EQ(f.run.totalCounts, 500);
    EXPECT_NEAR(f.run.countRate, 500.0f / (5 * 0.99f), 1e-3);
    EXPECT_NEAR(f.run.deadTime, 1.0f, 1e-4);
    EXPECT_EQ(f.host.progress, 1);
    EXPECT_EQ(f.host.fills, 5);
}

// While the page was busy, newer events stood for older ones: each delivered
// event counts for all it stands for, as measuring time and towards the next
// evaluation, and several at once evaluate once.
TEST(MeasureRun, AnEventStandingForSeveralCountsThemAll)
{
    struct {
        std::vector<int> delivered; // events each delivered one stands for; the last ends the run
        std::vector<int> evaluated; // elapsed at each evaluation
        int countdownBeforeEnd;
    } cases[] = {
        {{1, 1, 1}, {3}, 28},        {{29, 1, 5}, {30, 35}, 10}, // 30 reached exactly
        {{25, 10, 3}, {35, 38}, 5},                              // ran out at 35 (5 late): next due at 45
        {{10, 30, 2}, {40, 42}, 10}, // 40: one evaluation for a countdown that ran out past a period
        {{300}, {300}, 30},          // one event for the whole run
    };
    for (const auto &c : cases) {
        int total = 0;
        for (int n : c.delivered)
            total += n;
        SCOPED_TRACE(total);
        Fixture f(total, false);
        ASSERT_TRUE(f.run.Start());
        int before = 0;
        for (size_t i = 0; i < c.delivered.size(); i++) {
            const bool end = i + 1 == c.delivered.size();
            if (end) {
                EXPECT_EQ(f.run.analysisCountdown, c.countdownBeforeEnd);
            }
            f.last.state = end ? 1 : 0;
            f.acc.total_counts += 100 * c.delivered[i];
            f.acc.live_time += 990000LL * c.delivered[i];
            f.run.OnSpectrum(f.last, f.acc, c.delivered[i]);
            before += c.delivered[i];
            EXPECT_EQ(f.run.elapsed, before);
        }
        EXPECT_EQ(f.host.evaluations, c.evaluated);
        EXPECT_EQ(f.host.stores, 1);
        EXPECT_EQ(f.host.progress, 100);
        EXPECT_EQ(f.host.fills, (int)c.delivered.size());
        EXPECT_EQ(f.run.Phase(), TRunPhase::Completed);
    }
}

// Parameters that cannot be read, or a start the instrument refuses: the run
// does not go, and the preparation (not the run) reports it.
TEST(MeasureRun, StartRefusedByTheInstrument)
{
    for (bool interactive : {true, false}) {
        for (bool prepareFails : {true, false}) {
            SCOPED_TRACE(std::string(interactive ? "interactive" : "remote") +
                         (prepareFails ? ", parameters" : ", start"));
            Fixture f(100, interactive);
            f.host.prepareOk = !prepareFails;
            f.host.startOk = false;
            f.host.operation = 3;
            EXPECT_FALSE(f.run.Start());
            EXPECT_EQ(f.host.operation, 0);
            EXPECT_FALSE(f.host.stopEnabled);
            EXPECT_FALSE(f.host.progressShown);
            EXPECT_EQ(f.run.Phase(), TRunPhase::StartFailed);
            EXPECT_TRUE(f.host.asked.empty());
            EXPECT_EQ(f.host.log, prepareFails ? std::vector<std::string>{} : std::vector<std::string>{"start 100"});
            f.event(true); // nothing arrives for a run that did not start
            EXPECT_EQ(f.host.stores, 0);
            EXPECT_FALSE(f.run.CheckSilence(0));
            EXPECT_FALSE(f.run.OnInstrumentLost());
        }
    }
}

// The run's own clock, moved by hand.
struct SilenceFixture : Fixture {
    explicit SilenceFixture(bool interactive, int limitMs = 30000) : Fixture(300, interactive)
    {
        TRunConfig c = run.Config();
        c.silenceLimit = std::chrono::milliseconds(limitMs);
        run.Configure(c);
        run.SetClock([this] { return now; });
    }
    void pass(int ms) { now += std::chrono::milliseconds(ms); }
    TMeasureRun::Clock::time_point now{std::chrono::hours(1)};
};

TEST(MeasureRun, ARunWithoutSpectraForTheLimitEndsAsALostOne)
{
    struct Case {
        const char *name;
        bool interactive;
        int eventsBefore; // delivered before the silence
    };
    for (const Case &c : {Case{"remote, silent from the start", false, 0}, Case{"remote, silent later", false, 31},
                          Case{"interactive, silent later", true, 31}}) {
        SCOPED_TRACE(c.name);
        SilenceFixture f(c.interactive);
        ASSERT_TRUE(f.run.Start());
        f.events(c.eventsBefore, 0);
        f.pass(29999);
        EXPECT_FALSE(f.run.CheckSilence(0));
        EXPECT_TRUE(f.run.Running());
        f.pass(1);
        EXPECT_TRUE(f.run.CheckSilence(0));
        EXPECT_EQ(f.run.Phase(), TRunPhase::Silent);
        EXPECT_EQ(f.host.operation, 0);
        EXPECT_FALSE(f.host.stopEnabled);
        EXPECT_FALSE(f.host.progressShown);
        EXPECT_EQ(f.host.status, TRunStatus::Interrupted);
        EXPECT_EQ(f.host.stores, 0); // not even with results
        EXPECT_TRUE(f.host.posted.empty());
        // Told to stop, then the events-log line with the run already over,
        // then the box (interactive only).
        ASSERT_GE(f.host.log.size(), 2u);
        EXPECT_EQ(f.host.log[f.host.log.size() - 2], "stop device");
        EXPECT_EQ(f.host.log.back(), "ended silent op 0");
        EXPECT_EQ(f.host.asked,
                  c.interactive ? std::vector<TRunQuestion>{TRunQuestion::NoSpectrum} : std::vector<TRunQuestion>{});
        // Ended once; a late spectrum changes nothing.
        EXPECT_FALSE(f.run.CheckSilence(0));
        f.event(true);
        EXPECT_EQ(f.host.stores, 0);
        EXPECT_TRUE(f.host.posted.empty());
    }
}

TEST(MeasureRun, SignsOfLifeKeepTheRunGoing)
{
    // Spectra delivered to the run.
    SilenceFixture delivered(false);
    ASSERT_TRUE(delivered.run.Start());
    for (int i = 0; i < 5; i++) {
        delivered.pass(20000);
        delivered.event();
        EXPECT_FALSE(delivered.run.CheckSilence(0));
    }
    EXPECT_TRUE(delivered.run.Running());

    // Packets that reached the instrument object while the window was busy:
    // its mark moved, so the time without a delivered spectrum is no silence.
    SilenceFixture busy(false);
    ASSERT_TRUE(busy.run.Start());
    busy.pass(60000);
    EXPECT_FALSE(busy.run.CheckSilence(17));
    busy.pass(29999);
    EXPECT_FALSE(busy.run.CheckSilence(17));
    busy.pass(1);
    EXPECT_TRUE(busy.run.CheckSilence(17));

    // The window waited on the database: the time waited is no silence.
    SilenceFixture waited(false);
    ASSERT_TRUE(waited.run.Start());
    waited.pass(29000);
    waited.run.RestartSilenceWatch();
    waited.pass(29999);
    EXPECT_FALSE(waited.run.CheckSilence(0));
    waited.pass(1);
    EXPECT_TRUE(waited.run.CheckSilence(0));

    // An instrument that is gone: its loss ends the run, not the silence.
    SilenceFixture gone(false);
    ASSERT_TRUE(gone.run.Start());
    gone.host.deviceConnected = false;
    gone.pass(60000);
    EXPECT_FALSE(gone.run.CheckSilence(0));
    EXPECT_TRUE(gone.run.Running());

    // Not while the abort question is open; after No, the next look ends it.
    SilenceFixture asking(true);
    ASSERT_TRUE(asking.run.Start());
    asking.host.onAsk = [&](TRunQuestion q) {
        if (q != TRunQuestion::Abort)
            return;
        asking.pass(60000);
        EXPECT_FALSE(asking.run.CheckSilence(0));
    };
    asking.host.answers = {false};
    asking.run.OnStop();
    EXPECT_TRUE(asking.run.Running());
    asking.host.onAsk = nullptr;
    EXPECT_TRUE(asking.run.CheckSilence(0));
    EXPECT_EQ(asking.host.asked, (std::vector<TRunQuestion>{TRunQuestion::Abort, TRunQuestion::NoSpectrum}));

    EXPECT_EQ(MeasSilenceLimit(nullptr), std::chrono::milliseconds(30000));
    for (const char *bad : {"", "0", "-5", "12x", " 40", "99999999999999999999999"})
        EXPECT_EQ(MeasSilenceLimit(bad), std::chrono::milliseconds(30000)) << bad;
    EXPECT_EQ(MeasSilenceLimit("1500"), std::chrono::milliseconds(1500));
}

// The store at the end report may wait long on the database (a lock, a
// silent server): the silence limit passing meanwhile ends nothing and opens
// no box, and the run stays measuring (Operation 3) until the store ends.
TEST(MeasureRun, TheSilenceLimitPassingDuringTheStoreEndsNothing)
{
    for (bool interactive : {false, true}) {
        SCOPED_TRACE(interactive);
        SilenceFixture f(interactive);
        ASSERT_TRUE(f.run.Start());
        f.events(299, 0);
        int operationInStore = -1;
        bool endedInStore = true;
        f.host.onStore = [&] {
            operationInStore = f.host.operation;
            f.pass(45000); // no packet comes after the last one
            endedInStore = f.run.CheckSilence(0);
            EXPECT_TRUE(f.host.asked.empty()) << "no box inside the store";
        };
        f.host.answers = {true, false};
        f.event(true);
        EXPECT_FALSE(endedInStore);
        EXPECT_EQ(operationInStore, 3);
        EXPECT_EQ(f.host.stores, 1);
        EXPECT_EQ(f.run.Phase(), TRunPhase::Completed);
        EXPECT_EQ(f.host.operation, 0);
        EXPECT_EQ(f.host.status, TRunStatus::Completed);
        for (const std::string &line : f.host.log)
            EXPECT_EQ(line.find("ended"), std::string::npos) << line;
        const std::vector<TRunQuestion> asked = {TRunQuestion::Completed, TRunQuestion::NextSample};
        EXPECT_EQ(f.host.asked, interactive ? asked : std::vector<TRunQuestion>{});
        EXPECT_EQ(f.host.posted, std::vector<int>{0});
        EXPECT_FALSE(f.run.CheckSilence(0));
    }
}

// The instrument lost during a run: the run ends at once, before any box or
// page switch; nothing stored, no next-sample question, and the leave check
// that follows has nothing to ask, even when the instrument is back by then.
TEST(MeasureRun, ALostInstrumentEndsTheRunBeforeTheLeaveCheck)
{
    for (int eventsBefore : {0, 31}) {
        SCOPED_TRACE(eventsBefore);
        Fixture f(300, true);
        ASSERT_TRUE(f.run.Start());
        f.events(eventsBefore, 0);
        f.host.deviceConnected = false;
        EXPECT_TRUE(f.run.OnInstrumentLost());
        EXPECT_EQ(f.run.Phase(), TRunPhase::Lost);
        EXPECT_EQ(f.host.operation, 0);
        EXPECT_EQ(f.host.log.back(), "ended lost op 0");
        for (const std::string &l : f.host.log)
            EXPECT_NE(l, "stop device"); // a lost instrument is not told anything
        f.host.deviceConnected = true;   // back before the page switch
        EXPECT_TRUE(f.run.AllowLeave());
        EXPECT_FALSE(f.run.OnInstrumentLost());
        EXPECT_TRUE(f.host.asked.empty());
        EXPECT_EQ(f.host.stores, 0);
        EXPECT_TRUE(f.host.posted.empty());
    }

    // Lost while Stop's question is open: Yes then finds the run over.
    Fixture inside(300, true);
    ASSERT_TRUE(inside.run.Start());
    inside.events(31, 0);
    inside.host.onAsk = [&](TRunQuestion q) {
        if (q == TRunQuestion::Abort)
            inside.run.OnInstrumentLost();
    };
    inside.host.answers = {true};
    inside.run.OnStop();
    EXPECT_EQ(inside.run.Phase(), TRunPhase::Lost);
    EXPECT_EQ(inside.host.asked, std::vector<TRunQuestion>{TRunQuestion::Abort});
    EXPECT_EQ(inside.host.stores, 0);
    EXPECT_TRUE(inside.host.posted.empty());
}

TEST(MeasureRun, StopAndLeaveTable)
{
    struct Case {
        const char *name;
        int eventsBefore; // events before Stop (30 gives one evaluation)
        bool interactive;
        bool deviceConnected;
        std::deque<bool> answers;
        int stores;
        std::vector<TRunQuestion> asked;
        std::vector<int> posted;
        TRunPhase phase;
    };
    using Q = TRunQuestion;
    const std::vector<Case> cases = {
        {"stop before the first evaluation stores nothing",
         5,
         true,
         true,
         {true, false},
         0,
         {Q::Abort, Q::NextSample},
         {0},
         TRunPhase::Interrupted},
        {"stop refused keeps running", 5, true, true, {false}, 0, {Q::Abort}, {}, TRunPhase::Running},
        {"stop after an evaluation offers storing",
         31,
         true,
         true,
         {true, true, true},
         1,
         {Q::Abort, Q::StoreIncomplete, Q::NextSample},
         {1},
         TRunPhase::Interrupted},
        {"stop after an evaluation, not stored",
         31,
         true,
         true,
         {true, false, false},
         0,
         {Q::Abort, Q::StoreIncomplete, Q::NextSample},
         {0},
         TRunPhase::Interrupted},
        {"remote stop never asks and never stores", 31, false, true, {}, 0, {}, {0}, TRunPhase::Interrupted},
        {"disconnected instrument: no abort question",
         5,
         true,
         false,
         {false},
         0,
         {Q::NextSample},
         {0},
         TRunPhase::Interrupted},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(300, c.interactive);
        f.host.deviceConnected = c.deviceConnected;
        ASSERT_TRUE(f.run.Start());
        f.events(c.eventsBefore, 0);
        f.host.answers = c.answers;
        f.run.OnStop();
        EXPECT_EQ(f.host.stores, c.stores);
        // Only after the Yes to storing, never before the question.
        for (const std::string &when : f.host.filed)
            EXPECT_TRUE(when.find(", stores 0, after " + std::to_string(int(Q::StoreIncomplete))) != std::string::npos)
                << when;
        EXPECT_EQ(f.host.filed.size(), size_t(c.stores));
        EXPECT_EQ(f.host.asked, c.asked);
        EXPECT_EQ(f.host.posted, c.posted);
        EXPECT_EQ(f.run.Phase(), c.phase);
        EXPECT_EQ(f.host.operation, c.phase == TRunPhase::Running ? 3 : 0);
    }
}

TEST(MeasureRun, AutomaticRepetitionHandsOnWithoutBoxes)
{
    Fixture done(20, true, 3);
    ASSERT_TRUE(done.run.Start());
    done.events(20, 20);
    EXPECT_TRUE(done.host.asked.empty());
    EXPECT_EQ(done.host.posted, std::vector<int>{1});

    Fixture stopped(20, true, 3);
    ASSERT_TRUE(stopped.run.Start());
    stopped.events(3, 0);
    stopped.host.answers = {true};
    stopped.run.OnStop();
    EXPECT_EQ(stopped.host.posted, std::vector<int>{0});
}

TEST(MeasureRun, AnEndInsideTheStopQuestionIsStoredAndHandedOnOnce)
{
    for (bool leave : {false, true}) {
        SCOPED_TRACE(leave ? "leave" : "stop");
        Fixture f(40);
        ASSERT_TRUE(f.run.Start());
        f.events(35, 0);
        // While the abort question is open the instrument's last packet arrives.
        f.host.onAsk = [&](TRunQuestion q) {
            if (q == TRunQuestion::Abort)
                f.events(5, 5);
        };
        f.host.answers = {true, true, false}; // abort: Yes; completed box; next sample: No
        if (leave)
            EXPECT_TRUE(f.run.AllowLeave());
        else
            f.run.OnStop();
        EXPECT_EQ(f.host.stores, 1);
        EXPECT_EQ(f.host.posted, std::vector<int>{0});
        EXPECT_EQ(f.run.Phase(), TRunPhase::Completed);
        for (const std::string &l : f.host.log)
            EXPECT_NE(l, "stop device");
    }
}

// From its stop or end to its next-sample message a run holds the
// operator's attention: every question, store, print and the message itself
// come while AskingOperator() holds, and nothing after. A stored incomplete
// run is the spectrum as it stopped, whatever the instrument holds by the Yes.
TEST(MeasureRun, TheOperatorIsAskedFromTheStopOrEndToTheNextSampleMessage)
{
    using Q = TRunQuestion;
    auto names = [](std::initializer_list<std::string> n) { return std::vector<std::string>(n); };
    const std::string abort = "ask " + std::to_string(int(Q::Abort)),
                      store = "ask " + std::to_string(int(Q::StoreIncomplete)),
                      completed = "ask " + std::to_string(int(Q::Completed)),
                      next = "ask " + std::to_string(int(Q::NextSample)),
                      silence = "ask " + std::to_string(int(Q::NoSpectrum));
    {
        SCOPED_TRACE("stopped, stored");
        Fixture f(300);
        ASSERT_TRUE(f.run.Start());
        f.events(35, 0);
        f.host.device.total_counts = 3500;
        f.host.onAsk = [&](Q q) {
            if (q == Q::StoreIncomplete)
                f.host.device.total_counts = 9999; // what a restarted instrument would hold
        };
        f.host.answers = {true, true, false};
        f.run.OnStop();
        EXPECT_EQ(f.host.held, names({abort, store, "file", "store", next, "next"}));
        EXPECT_EQ(f.host.storedCounts, std::vector<uint32_t>{3500});
        EXPECT_FALSE(f.run.AskingOperator());
    }
    {
        SCOPED_TRACE("ended, printed");
        Fixture f(20);
        TRunConfig c = f.run.Config();
        c.printAfter = true;
        f.run.Configure(c);
        ASSERT_TRUE(f.run.Start());
        f.events(19, 0);
        EXPECT_FALSE(f.run.AskingOperator()) << "a going run asks nothing";
        f.event(true);
        EXPECT_EQ(f.host.held, names({"file", "store", completed, "print", next, "next"}));
        EXPECT_FALSE(f.run.AskingOperator());
    }
    {
        SCOPED_TRACE("silent instrument");
        SilenceFixture f(true);
        ASSERT_TRUE(f.run.Start());
        f.pass(30000);
        EXPECT_TRUE(f.run.CheckSilence(0));
        EXPECT_EQ(f.host.held, names({silence}));
        EXPECT_FALSE(f.run.AskingOperator());
    }
}

TEST(MeasureRun, LeavingThePage)
{
    Fixture idle(100);
    EXPECT_TRUE(idle.run.AllowLeave());
    EXPECT_EQ(idle.host.alarmStops, 1);

    Fixture refused(100);
    ASSERT_TRUE(refused.run.Start());
    refused.events(3, 0);
    refused.host.answers = {false};
    EXPECT_FALSE(refused.run.AllowLeave());
    EXPECT_TRUE(refused.run.Running());

    Fixture left(100);
    ASSERT_TRUE(left.run.Start());
    left.events(31, 0);
    left.host.answers = {true};
    EXPECT_TRUE(left.run.AllowLeave());
    EXPECT_EQ(left.run.Phase(), TRunPhase::Aborted);
    EXPECT_EQ(left.host.operation, 0);
    EXPECT_EQ(left.host.stores, 0);
    EXPECT_TRUE(left.host.posted.empty());
    EXPECT_EQ(left.host.log.back(), "stop device");
}

TEST(MeasureRun, TheProgramsEndAbandonsAGoingRunWithoutAQuestion)
{
    for (int eventsBefore : {0, 31}) {
        SCOPED_TRACE(eventsBefore);
        Fixture f(300, true);
        ASSERT_TRUE(f.run.Start());
        f.events(eventsBefore, 0);
        f.run.Abandon();
        EXPECT_EQ(f.run.Phase(), TRunPhase::Aborted);
        EXPECT_EQ(f.host.operation, 0);
        EXPECT_EQ(f.host.log.back(), "stop device");
        EXPECT_EQ(f.host.alarmStops, 1);
        EXPECT_FALSE(f.host.progressShown);
        EXPECT_FALSE(f.host.stopEnabled);
        EXPECT_TRUE(f.host.asked.empty());
        EXPECT_EQ(f.host.stores, 0);
        EXPECT_TRUE(f.host.posted.empty());
        // A spectrum still under way changes nothing.
        f.events(1, 1);
        EXPECT_EQ(f.host.stores, 0);
        EXPECT_EQ(f.run.Phase(), TRunPhase::Aborted);
    }

    // Nothing happens to a run that is not going.
    Fixture idle(300), done(20), lost(300);
    ASSERT_TRUE(done.run.Start());
    done.host.answers = {true, false};
    done.events(20, 20);
    ASSERT_TRUE(lost.run.Start());
    lost.run.OnInstrumentLost();
    for (Fixture *f : {&idle, &done, &lost}) {
        const TRunPhase phase = f->run.Phase();
        const std::vector<std::string> log = f->host.log;
        const int alarmStops = f->host.alarmStops;
        f->run.Abandon();
        EXPECT_EQ(f->run.Phase(), phase);
        EXPECT_EQ(f->host.log, log);
        EXPECT_EQ(f->host.alarmStops, alarmStops);
    }

    // Ended while Stop's question is open (the quit ends the box as No):
    // nothing more is asked, stored or handed on.
    Fixture inside(300, true);
    ASSERT_TRUE(inside.run.Start());
    inside.events(31, 0);
    inside.host.onAsk = [&](TRunQuestion q) {
        if (q == TRunQuestion::Abort)
            inside.run.Abandon();
    };
    inside.host.answers = {false};
    inside.run.OnStop();
    EXPECT_EQ(inside.run.Phase(), TRunPhase::Aborted);
    EXPECT_EQ(inside.host.asked, std::vector<TRunQuestion>{TRunQuestion::Abort});
    EXPECT_EQ(inside.host.stores, 0);
    EXPECT_TRUE(inside.host.posted.empty());
    EXPECT_EQ(inside.host.operation, 0);
}

} // namespace
