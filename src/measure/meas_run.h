// The live run of a sample measurement without its window: counting
// statistics, when the spectrum is evaluated, the end, the operator's Stop,
// leaving the page and the next-sample decision. The measuring page is the
// run's host: it does what the run asks (instrument, evaluation, display,
// storing, questions through the dialog service) and keeps `Operation`.
#pragma once

#include "app/operator_asking.h"
#include "devices/zol_device.h"

#include <wx/string.h>

#include <chrono>
#include <cstdint>
#include <functional>

// Spectrum events before the first evaluation, and between the later ones.
enum { MEAS_FIRST_EVALUATION = 30, MEAS_EVALUATION_PERIOD = 10 };

// Counts per second over a live time in microseconds; 0 without live time.
float MeasCountRate(int64_t totalCounts, int64_t liveMicroseconds);
// Dead time in percent from live and real time; 0 without real time, and 0
// instead of a negative value.
float MeasDeadTime(int64_t liveTime, int64_t realTime);
// Progress of `elapsed` seconds in a run of `period` seconds, 0 to 100.
int MeasProgress(int elapsed, int period);

// The longest a going run waits for a spectrum from an instrument that stays
// connected; then it ends as if the instrument were lost.
constexpr std::chrono::milliseconds kSpectrumSilenceLimit{30000};
// Test-only environment variable: that limit in milliseconds.
constexpr const char *kSpectrumSilenceEnv = "ZOL_TEST_SPECTRUM_SILENCE_MS";
// The limit with the override applied (a whole number of milliseconds above
// 0; anything else keeps the default).
std::chrono::milliseconds MeasSilenceLimit(const char *overrideMs);

// Lost: the instrument went away; Silent: it sent no spectrum for the limit.
// Ending: the end report came, and the sample is evaluated and stored; the
// silence watch has stopped, and Operation stays 3 until Completed.
enum class TRunPhase { Idle, StartFailed, Running, Ending, Completed, Interrupted, Aborted, Lost, Silent };
enum class TRunStatus { Beginning, Progress, Completed, Interrupted };

// The boxes of a run. Each has its untranslated text, caption and style
// (MeasQuestionText); the host asks through the dialog service.
enum class TRunQuestion {
    NoSpectrum,      // OK, error icon
    Completed,       // OK
    Abort,           // Yes/No
    StoreIncomplete, // Yes/No
    NextSample,      // Yes/No
};
struct TRunQuestionText {
    const char *text;
    const char *caption;
    long style;
};
TRunQuestionText MeasQuestionText(TRunQuestion question);

class TRunHost {
public:
    virtual ~TRunHost() = default;
    virtual bool DeviceConnected() = 0;
    virtual bool DatabaseConnected() = 0;
    virtual bool PrepareDevice() = 0;         // the instrument's MeasurePrepare(false)
    virtual bool StartDevice(int period) = 0; // false when the instrument refused or did not answer
    virtual void StopDevice() = 0;
    virtual void SetOperation(int operation) = 0;
    virtual void ShowStatus(TRunStatus status) = 0;
    virtual void ShowProgress(bool shown) = 0;
    virtual void SetProgress(int percent) = 0;
    virtual void EnableStop(bool enabled) = 0;
    // The evaluation of the accumulated spectrum (and the diagnostic files
    // after it when they are switched on).
    virtual void Evaluate(const TSpectrum &accumulated) = 0;
    virtual bool ResultsValid() = 0;
    // Results final; the alarm raised when `raiseAlarm` and the evaluation asks for it.
    virtual void Finish(bool raiseAlarm) = 0;
    virtual void Fill() = 0;
    // The finished sample goes to its file, claimed until its Store: before
    // anything at the run's end can wait on the database.
    virtual void FileSample(const TSpectrum &accumulated) = 0;
    virtual void Store(const TSpectrum &accumulated) = 0;
    virtual void Print() = 0;
    virtual void ShowSpectrum(const TSpectrum &accumulated) = 0;
    virtual void StopAlarm() = 0;
    // True for Yes (and for OK).
    virtual bool Ask(TRunQuestion question) = 0;
    // The instrument's accumulated spectrum now.
    virtual TSpectrum DeviceAccumulated() = 0;
    // Message 4365 to the host, queued.
    virtual void PostNextSample(int next) = 0;
    // A going run ended without its end and without the operator: the
    // events-log line (before any box).
    virtual void RunEnded(TRunPhase why) = 0;
};

struct TRunConfig {
    int measurePeriod = 0;
    bool interactive = true;
    int repetitions = 0;
    bool evaluate = false; // least squares or identification on
    bool printAfter = false;
    std::chrono::milliseconds silenceLimit = kSpectrumSilenceLimit;
};

class TMeasureRun {
public:
    explicit TMeasureRun(TRunHost *host) : host_(host) {}

    void Configure(const TRunConfig &config) { config_ = config; }
    const TRunConfig &Config() const { return config_; }

    using Clock = std::chrono::steady_clock;
    // Tests give their own clock.
    void SetClock(std::function<Clock::time_point()> clock) { clock_ = std::move(clock); }

    // Prepares and starts the instrument; false when it refused or did not
    // answer (no box: the preparation reports it).
    bool Start();
    // One delivered spectrum event, standing for `events` instrument events
    // (a newer event replaces older ones while the page is busy: each counts
    // as a second and towards the next evaluation); ignored unless the run is going.
    void OnSpectrum(const TSpectrum &last, const TSpectrum &accumulated, int events = 1);
    // The operator's Stop button.
    void OnStop();
    // Whether the page may be left; a confirmed leave aborts the run without storing.
    bool AllowLeave();
    // Back to idle without touching the instrument (a new preparation).
    void Reset();
    // The instrument was lost: a going run ends at once, before anything
    // else is asked: nothing stored, no next sample. True when it ended.
    bool OnInstrumentLost();
    // The periodic look at a going run. `deviceMark` changes with every
    // spectrum packet the instrument sends (read where they arrive, so a
    // busy window does not count as silence). A run without a packet for the
    // silence limit, its instrument still connected, ends as a lost one does
    // (the instrument told to stop; a box when interactive). Not while one
    // of its questions is open. True when it ended.
    bool CheckSilence(uint64_t deviceMark);
    // The window waited on a database call: the silence is counted from now.
    void RestartSilenceWatch();
    // The program ends: a going run ends as Aborted without any question
    // (alarm stopped, instrument told to stop, nothing stored, no next
    // sample); nothing happens unless the run is going.
    void Abandon();

    bool Running() const { return phase_ == TRunPhase::Running; }
    TRunPhase Phase() const { return phase_; }
    // The operator is being asked about this run: one of its questions or
    // notices is open, or its stop or end is being handled (the store, the
    // print and the boxes up to the next-sample message). What the page
    // holds then belongs to this run, so nothing else may take it over.
    bool AskingOperator() const { return asking_.Active(); }

    int elapsed = 0;
    int analysisCountdown = 0;
    int progress = 0;
    int totalCounts = 0;
    float countRate = 0.0f;
    float deadTime = 0.0f;
    bool progressPending = false;

private:
    bool AskTerminate();
    void Complete();
    void AskNextSample(bool interrupted);
    void StopRunning(bool stopDevice);

    void EndWithoutEnd(TRunPhase why, bool stopDevice);

    TRunHost *host_;
    TRunConfig config_;
    TRunPhase phase_ = TRunPhase::Idle;
    std::function<Clock::time_point()> clock_ = [] { return Clock::now(); };
    Clock::time_point lastSign_{};
    uint64_t lastMark_ = 0;
    TOperatorAsking asking_; // a leave check may come inside Stop's question
};
