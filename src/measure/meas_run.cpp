/*
 * Runs one sample measurement through its phases and hands every instrument, display, store and
 * dialog action to the host. Start prepares and starts the instrument, and OnSpectrum then counts
 * events, updates the statistics, paces evaluations and, on the end report, evaluates, files,
 * fills and stores before Complete. Stop, leave, abandon, loss and silence each act only while the
 * phase is Running, and each ends the run through StopRunning. lastSign_ and lastMark_ are shared
 * by Start, OnSpectrum, CheckSilence and RestartSilenceWatch. Scopes on asking_ mark when a
 * question or the end handling is under way, and CheckSilence stays quiet during that time.
 */
#include "measure/meas_run.h"

#include <wx/defs.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

// Converts the live time from microseconds to seconds; for example, 5000 counts over 2000000 µs
// give 2500 counts per second.
float MeasCountRate(int64_t totalCounts, int64_t liveMicroseconds)
{
    if (liveMicroseconds <= 0)
        return 0.0f;
    return float(totalCounts) / (float(liveMicroseconds) / 1000000.0f);
}

// For example, live 90 and real 100 give 100·(1−0.9) = 10 percent; a live time above the real time
// is clamped to 0.
float MeasDeadTime(int64_t liveTime, int64_t realTime)
{
    if (realTime <= 0)
        return 0.0f;
    float d = 100.0f * (1.0f - float(liveTime) / float(realTime));
    return d < 0.0f ? 0.0f : d;
}

// The result is truncated and clamped, so elapsed 45 of period 180 gives 25, and elapsed 200 of
// period 180 gives 111, which becomes 100.
int MeasProgress(int elapsed, int period)
{
    if (period <= 0 || elapsed <= 0)
        return 0;
    int p = int(float(elapsed) * 100.0f / float(period));
    return std::min(100, std::max(0, p));
}

std::chrono::milliseconds MeasSilenceLimit(const char *overrideMs)
{
    // Only a string that starts with a digit is parsed, so a sign or a leading blank keeps the
    // default.
    if (overrideMs == nullptr || *overrideMs < '0' || *overrideMs > '9')
        return kSpectrumSilenceLimit;
    // strtoll sets errno only on failure, such as ERANGE on overflow, so errno must be cleared
    // first; a trailing "ms" fails the *end check.
    errno = 0;
    char *end = nullptr;
    long long ms = std::strtoll(overrideMs, &end, 10);
    if (errno != 0 || *end != 0 || ms <= 0)
        return kSpectrumSilenceLimit;
    return std::chrono::milliseconds(ms);
}

TRunQuestionText MeasQuestionText(TRunQuestion question)
{
    switch (question) {
    case TRunQuestion::NoSpectrum:
        return {"The instrument has stopped sending spectra. The measurement has been terminated.", "Error",
                wxOK | wxICON_ERROR};
    case TRunQuestion::Completed: return {"Sample measurement successfully completed.", "Measurement completed", wxOK};
    case TRunQuestion::Abort:
        return {"Do you really want to abort sample measurement?", "Sample measurement abort",
                wxYES_NO | wxICON_QUESTION};
    case TRunQuestion::StoreIncomplete:
        return {"Do you want to store incomplete measurement?", "Store measurement", wxYES_NO | wxICON_QUESTION};
    case TRunQuestion::NextSample:
        return {"Do you want to measure next sample?", "Next sample", wxYES_NO | wxICON_QUESTION};
    }
    // Reached only for a value outside the enumerators.
    return {"", "", wxOK};
}

void TMeasureRun::Reset()
{
    phase_ = TRunPhase::Idle;
    elapsed = 0;
    analysisCountdown = 0;
    progress = 0;
    totalCounts = 0;
    countRate = 0.0f;
    deadTime = 0.0f;
    progressPending = false;
}

bool TMeasureRun::Start()
{
    host_->ShowStatus(TRunStatus::Beginning);
    progress = 0;
    host_->SetProgress(0);
    if (host_->PrepareDevice()) {
        elapsed = 0;
        // The first evaluation comes after 30 events, and later ones come every 10.
        analysisCountdown = MEAS_FIRST_EVALUATION;
        // A refused start would leave a run that no spectrum ever ends.
        if (host_->StartDevice(config_.measurePeriod)) {
            progressPending = true;
            phase_ = TRunPhase::Running;
            // The silence watch counts from the start, and lastMark_ 0 matches the record the
            // start emptied.
            lastSign_ = clock_();
            lastMark_ = 0; // the start emptied the accumulated record
            host_->SetOperation(3);
            return true;
        }
    }
    // Any failure hides the progress, disables Stop and clears the operation.
    host_->ShowProgress(false);
    host_->EnableStop(false);
    phase_ = TRunPhase::StartFailed;
    host_->SetOperation(0);
    return false;
}

void TMeasureRun::EndWithoutEnd(TRunPhase why, bool stopDevice)
{
    // The phase is set first, so Running() is already false during the host calls. No next-sample
    // message follows.
    phase_ = why;
    StopRunning(stopDevice);
    host_->StopAlarm();
    host_->ShowStatus(TRunStatus::Interrupted);
    host_->RunEnded(why);
}

bool TMeasureRun::OnInstrumentLost()
{
    if (phase_ != TRunPhase::Running)
        return false;
    // A lost instrument cannot be told to stop.
    EndWithoutEnd(TRunPhase::Lost, false);
    return true;
}

bool TMeasureRun::CheckSilence(uint64_t deviceMark)
{
    if (phase_ != TRunPhase::Running || AskingOperator())
        return false;
    const Clock::time_point now = clock_();
    // Any new packet mark restarts the watch, so the run ends only after the limit passes with the
    // mark unchanged.
    if (deviceMark != lastMark_) {
        lastMark_ = deviceMark;
        lastSign_ = now;
        return false;
    }
    if (now - lastSign_ < config_.silenceLimit)
        return false;
    // A disconnected instrument's run is ended by the loss itself.
    if (!host_->DeviceConnected())
        return false;
    EndWithoutEnd(TRunPhase::Silent, true);
    if (config_.interactive) {
        // The scope keeps AskingOperator true while the box is open, so a nested CheckSilence
        // returns false.
        TOperatorAsking::Scope asking(asking_);
        host_->Ask(TRunQuestion::NoSpectrum);
    }
    return true;
}

void TMeasureRun::RestartSilenceWatch()
{
    lastSign_ = clock_();
}

void TMeasureRun::OnSpectrum(const TSpectrum &last, const TSpectrum &accumulated, int events)
{
    if (phase_ != TRunPhase::Running)
        return;
    // A count below 1 still counts as one event.
    if (events < 1)
        events = 1;
    lastSign_ = clock_();
    const bool first = elapsed == 0;
    elapsed += events;
    if (first)
        host_->ShowStatus(TRunStatus::Progress);
    progress = MeasProgress(elapsed, config_.measurePeriod);
    host_->SetProgress(progress);
    totalCounts = accumulated.total_counts;
    countRate = MeasCountRate(accumulated.total_counts, accumulated.live_time);
    deadTime = MeasDeadTime(last.live_time, last.real_time);

    // Several events at once evaluate once; the next evaluation keeps its
    // cadence counted from where the countdown ran out.
    bool ranOut = false;
    // For example, a countdown of 3 with 5 events gives −2 and then 8, and 25 events give −22,
    // −12, −2 and then 8. Each case evaluates once.
    analysisCountdown -= events;
    while (analysisCountdown <= 0) {
        analysisCountdown += MEAS_EVALUATION_PERIOD;
        ranOut = true;
    }
    // A state of 1 is the end report.
    const bool end = last.state == 1;
    // From the end report on nothing is silence: the store may wait long.
    if (end)
        phase_ = TRunPhase::Ending;
    // The end is this run's until its next-sample message: its store, its
    // boxes and its print.
    std::optional<TOperatorAsking::Scope> ending;
    // The scope lasts until return, so it covers Complete's boxes, print and next-sample message.
    if (end)
        ending.emplace(asking_);
    if (config_.evaluate && (ranOut || end))
        host_->Evaluate(accumulated);
    if (end) {
        host_->Finish(true);
        // The filling reads the user messages, which may wait on a silent
        // database: the sample is safe in its file before that.
        host_->FileSample(accumulated);
    }
    host_->Fill();
    if (end)
        host_->Store(accumulated);
    // The progress display is first shown after the first spectrum.
    if (progressPending) {
        host_->ShowProgress(true);
        progressPending = false;
    }
    if (end) {
        Complete();
        return;
    }
    host_->ShowSpectrum(accumulated);
}

void TMeasureRun::StopRunning(bool stopDevice)
{
    host_->ShowProgress(false);
    if (stopDevice)
        host_->StopDevice();
    host_->EnableStop(false);
    host_->SetOperation(0);
}

void TMeasureRun::Complete()
{
    phase_ = TRunPhase::Completed;
    StopRunning(false);
    host_->ShowStatus(TRunStatus::Completed);
    // The completion box appears only when interactive with no repetitions.
    if (config_.interactive && config_.repetitions == 0)
        host_->Ask(TRunQuestion::Completed);
    host_->StopAlarm();
    if (config_.printAfter)
        host_->Print();
    AskNextSample(false);
}

bool TMeasureRun::AskTerminate()
{
    // The answer is yes without a question when the instrument or database is disconnected or the
    // run is not interactive.
    if (!host_->DeviceConnected() || !host_->DatabaseConnected() || !config_.interactive)
        return true;
    TOperatorAsking::Scope asking(asking_);
    return host_->Ask(TRunQuestion::Abort);
}

void TMeasureRun::OnStop()
{
    if (phase_ != TRunPhase::Running)
        return;
    if (!AskTerminate())
        return;
    // Spectrum events are handled while the question is open: when the run
    // ended there, it has been completed, stored and handed on already.
    if (phase_ != TRunPhase::Running)
        return;
    // The scope covers the store question and the next-sample decision.
    TOperatorAsking::Scope asking(asking_);
    phase_ = TRunPhase::Interrupted;
    StopRunning(true);
    if (host_->ResultsValid()) {
        // The spectrum as it stopped is what the store question is about.
        const TSpectrum accumulated = host_->DeviceAccumulated();
        host_->Finish(true);
        host_->Fill();
        host_->ShowStatus(TRunStatus::Interrupted);
        if (config_.interactive && host_->Ask(TRunQuestion::StoreIncomplete)) {
            host_->FileSample(accumulated);
            host_->Store(accumulated);
            // Tells now whether the sample waits to be stored.
            host_->ShowStatus(TRunStatus::Interrupted);
        }
        host_->StopAlarm();
    }
    AskNextSample(true);
}

bool TMeasureRun::AllowLeave()
{
    // A run that is not going may always be left; a confirmed leave sets Aborted, stores nothing
    // and posts no next sample.
    if (phase_ != TRunPhase::Running) {
        host_->StopAlarm();
        return true;
    }
    if (!AskTerminate())
        return false;
    if (phase_ != TRunPhase::Running) {
        host_->StopAlarm();
        return true;
    }
    phase_ = TRunPhase::Aborted;
    host_->StopAlarm();
    StopRunning(true);
    return true;
}

void TMeasureRun::Abandon()
{
    if (phase_ != TRunPhase::Running)
        return;
    phase_ = TRunPhase::Aborted;
    host_->StopAlarm();
    StopRunning(true);
}

void TMeasureRun::AskNextSample(bool interrupted)
{
    int next = 0;
    // For example, repetitions 3 give 1 after completion and 0 after an interrupted run, while
    // interactive runs without repetitions take the operator's answer.
    if (config_.interactive && config_.repetitions == 0)
        next = host_->Ask(TRunQuestion::NextSample) ? 1 : 0;
    else
        next = (!interrupted && config_.repetitions != 0) ? 1 : 0;
    host_->PostNextSample(next);
}
