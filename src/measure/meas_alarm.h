// The measuring page's alarm without its window: the blink counter and the
// looped sound. The sound goes through a small player interface; the one the
// program uses plays through ALSA (Debian's toolkit plays sounds only through
// OSS), and without a sound device the alarm just blinks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TAlarmPlayer {
public:
    virtual ~TAlarmPlayer() = default;
    // Takes the sound (a WAV file's bytes); false when it is none the player can play.
    virtual bool Load(const std::vector<char> &wav) = 0;
    virtual bool Loaded() const = 0;
    // Starts playing the sound over and over; false when it cannot (no device).
    virtual bool PlayLoop() = 0;
    virtual void Stop() = 0;
    virtual bool Playing() const = 0;
};

// PCM samples of a WAV file.
struct TWavSound {
    int channels = 0;
    int rate = 0;
    int bitsPerSample = 0; // 8 or 16
    std::vector<char> frames;
};
// Reads a RIFF/WAVE file of uncompressed 8- or 16-bit PCM; false for anything else.
bool ParseWav(const std::vector<char> &bytes, TWavSound *out);

// Plays through the ALSA device "default" on a thread of its own.
class TAlsaAlarmPlayer : public TAlarmPlayer {
public:
    TAlsaAlarmPlayer() = default;
    ~TAlsaAlarmPlayer() override;
    bool Load(const std::vector<char> &wav) override;
    bool Loaded() const override { return loaded_; }
    bool PlayLoop() override;
    void Stop() override;
    bool Playing() const override { return playing_; }

private:
    void Loop(void *pcm);
    TWavSound sound_;
    bool loaded_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<bool> playing_{false};
    std::thread thread_;
};

// Alarm state: off (blink 0, timer stopped) or on (timer running, blink counting).
class TMeasureAlarm {
public:
    // `loadSound` fills the sound's bytes (from the resource archive); false when there are none.
    TMeasureAlarm(std::unique_ptr<TAlarmPlayer> player, std::function<bool(std::vector<char> *)> loadSound);

    // Loads the sound when the player has none yet.
    void LoadSound();
    // Switches the alarm on: blink counter 0, the timer is to run, and the
    // sound loops when there is one (loaded again first if it was missing).
    void Raise();
    // Off: sound stopped, timer to stop, blink counter 0.
    void Stop();
    // One timer tick while on.
    void Tick() { blink++; }

    bool On() const { return on_; }
    bool Sounding() const { return player_ && player_->Playing(); }
    TAlarmPlayer *Player() { return player_.get(); }

    int blink = 0;

private:
    std::unique_ptr<TAlarmPlayer> player_;
    std::function<bool(std::vector<char> *)> loadSound_;
    bool on_ = false;
};
