/*
 * Plays an alarm sound in a loop through ALSA and drives an alarm's on state. ParseWav turns
 * RIFF/WAVE bytes into a TWavSound holding whole PCM frames, and TAlsaAlarmPlayer::Load keeps it.
 * PlayLoop opens the default playback device and starts a thread that runs Loop; Stop sets the
 * stop flag and joins that thread. TMeasureAlarm loads the sound through its callback on the first
 * Raise, then starts the loop; its Stop halts the player and clears its state.
 */
#include "measure/meas_alarm.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstring>

namespace {

// Reads little-endian values through unsigned bytes, so bytes above 0x7F do not sign-extend.
uint32_t Le32(const char *p)
{
    const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
    return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}
uint16_t Le16(const char *p)
{
    const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
    return uint16_t(u[0] | u[1] << 8);
}

} // namespace

bool ParseWav(const std::vector<char> &b, TWavSound *out)
{
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return false;
    TWavSound s;
    bool haveFormat = false;
    size_t pos = 12;
    // Walks the chunks: an 8-byte header (a 4-character id and a 32-bit length), then the body,
    // padded to an even size. A data chunk is taken only after a fmt chunk.
    while (pos + 8 <= b.size()) {
        uint32_t len = Le32(b.data() + pos + 4);
        size_t body = pos + 8;
        if (len > b.size() - body)
            len = uint32_t(b.size() - body); // a cut file plays what it holds
        if (std::memcmp(b.data() + pos, "fmt ", 4) == 0) {
            // Format tag 1 is PCM. Channels sit at body+2, the rate at body+4 and bits per sample
            // at body+14.
            if (len < 16 || Le16(b.data() + body) != 1) // PCM only
                return false;
            s.channels = Le16(b.data() + body + 2);
            s.rate = int(Le32(b.data() + body + 4));
            s.bitsPerSample = Le16(b.data() + body + 14);
            haveFormat = true;
        } else if (std::memcmp(b.data() + pos, "data", 4) == 0 && haveFormat) {
            s.frames.assign(b.begin() + long(body), b.begin() + long(body + len));
        }
        pos = body + len + (len & 1);
    }
    if (!haveFormat || s.channels < 1 || s.channels > 8 || s.rate < 1000 || s.rate > 192000 ||
        (s.bitsPerSample != 8 && s.bitsPerSample != 16) || s.frames.empty())
        return false;
    // Drops a trailing partial frame: 16-bit stereo has 4-byte frames, so 1003 data bytes keep
    // 1000.
    size_t frameBytes = size_t(s.channels) * size_t(s.bitsPerSample / 8);
    s.frames.resize(s.frames.size() / frameBytes * frameBytes);
    if (s.frames.empty())
        return false;
    *out = std::move(s);
    return true;
}

TAlsaAlarmPlayer::~TAlsaAlarmPlayer()
{
    Stop();
}

bool TAlsaAlarmPlayer::Load(const std::vector<char> &wav)
{
    TWavSound s;
    if (!ParseWav(wav, &s))
        return false;
    // Playback stops first because Loop reads sound_ while it runs.
    Stop();
    sound_ = std::move(s);
    loaded_ = true;
    return true;
}

bool TAlsaAlarmPlayer::PlayLoop()
{
    if (!loaded_)
        return false;
    Stop();
    snd_pcm_t *pcm = nullptr;
    // Non-blocking open: a busy or missing device must not hold the GUI thread.
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return false;
    snd_pcm_format_t format = sound_.bitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
    // The device goes back to blocking once open, so writei waits for room in the buffer.
    // Resampling is allowed, and the latency is 200000 microseconds (0.2 s).
    if (snd_pcm_nonblock(pcm, 0) < 0 ||
        snd_pcm_set_params(pcm, format, SND_PCM_ACCESS_RW_INTERLEAVED, unsigned(sound_.channels), unsigned(sound_.rate),
                           1, 200000) < 0) {
        snd_pcm_close(pcm);
        return false;
    }
    stop_ = false;
    playing_ = true;
    thread_ = std::thread(&TAlsaAlarmPlayer::Loop, this, static_cast<void *>(pcm));
    return true;
}

void TAlsaAlarmPlayer::Loop(void *handle)
{
    snd_pcm_t *pcm = static_cast<snd_pcm_t *>(handle);
    const size_t frameBytes = size_t(sound_.channels) * size_t(sound_.bitsPerSample / 8);
    const snd_pcm_uframes_t total = sound_.frames.size() / frameBytes;
    // Short pieces, so that Stop is heard within a fraction of a second.
    const snd_pcm_uframes_t piece = snd_pcm_uframes_t(sound_.rate / 20 + 1);
    snd_pcm_uframes_t at = 0;
    while (!stop_) {
        // Each write is at most one piece of about 1/20 second: at 44100 Hz a piece is 2206
        // frames. At the end of the sound, `at` wraps to 0 so the sound repeats.
        snd_pcm_uframes_t n = std::min(piece, total - at);
        snd_pcm_sframes_t w = snd_pcm_writei(pcm, sound_.frames.data() + at * frameBytes, n);
        if (w < 0) {
            // recover handles underruns and suspends silently; an error it cannot recover from
            // ends the loop, and playing_ becomes false.
            if (snd_pcm_recover(pcm, int(w), 1) < 0)
                break;
            continue;
        }
        at += snd_pcm_uframes_t(w);
        if (at >= total)
            at = 0;
    }
    snd_pcm_drop(pcm);
    snd_pcm_close(pcm);
    playing_ = false;
}

void TAlsaAlarmPlayer::Stop()
{
    // stop_ is set before the join, so the loop ends after the piece it is writing; without a
    // running thread only the flags change.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    playing_ = false;
}

TMeasureAlarm::TMeasureAlarm(std::unique_ptr<TAlarmPlayer> player, std::function<bool(std::vector<char> *)> loadSound)
    : player_(std::move(player)), loadSound_(std::move(loadSound))
{
}

void TMeasureAlarm::LoadSound()
{
    // Loads at most once. If the callback fails or the bytes do not parse, the player stays
    // unloaded and the next Raise tries again.
    if (!player_ || player_->Loaded() || !loadSound_)
        return;
    std::vector<char> bytes;
    if (loadSound_(&bytes))
        player_->Load(bytes);
}

void TMeasureAlarm::Raise()
{
    // blink restarts at 0 on every Raise, even when the alarm is already on.
    blink = 0;
    on_ = true;
    LoadSound();
    if (player_ && player_->Loaded())
        player_->PlayLoop(); // without a device the alarm only blinks
}

void TMeasureAlarm::Stop()
{
    if (player_)
        player_->Stop();
    on_ = false;
    blink = 0;
}
