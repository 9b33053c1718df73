// The alarm without its window: the WAV reader, the loop and its stop, the
// silent blink without sound, and the ALSA player on this machine.
#include "measure/meas_alarm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Builds a 44-byte little-endian PCM header plus filler data. Byte rate and block align are
// derived: stereo at 22050 Hz and 16 bits gives 88200 and 4. The RIFF size is 36 plus the data
// length.
std::vector<char> Wav(int channels, int rate, int bits, int format, size_t dataBytes)
{
    std::vector<char> v;
    auto put = [&](uint32_t x, int n) {
        for (int i = 0; i < n; i++)
            v.push_back(char((x >> (8 * i)) & 0xff));
    };
    auto tag = [&](const char *t) { v.insert(v.end(), t, t + 4); };
    tag("RIFF");
    put(uint32_t(36 + dataBytes), 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(uint32_t(format), 2);
    put(uint32_t(channels), 2);
    put(uint32_t(rate), 4);
    put(uint32_t(rate * channels * bits / 8), 4);
    put(uint32_t(channels * bits / 8), 2);
    put(uint32_t(bits), 2);
    tag("data");
    put(uint32_t(dataBytes), 4);
    for (size_t i = 0; i < dataBytes; i++)
        v.push_back(char(i * 7));
    return v;
}

// `frames` counts the whole-sample data kept. A 16-bit mono chunk of 11 bytes keeps 10, and a
// format other than 1, 24 bits, or empty data is refused.
TEST(MeasureAlarm, WavReader)
{
    struct {
        const char *name;
        std::vector<char> bytes;
        bool ok;
        size_t frames;
    } cases[] = {
        {"16-bit stereo", Wav(2, 22050, 16, 1, 400), true, 400},
        {"8-bit mono", Wav(1, 8000, 8, 1, 33), true, 33},
        {"odd byte of a 16-bit frame dropped", Wav(1, 8000, 16, 1, 11), true, 10},
        {"compressed", Wav(1, 8000, 16, 2, 100), false, 0},
        {"24-bit", Wav(1, 8000, 24, 1, 99), false, 0},
        {"no samples", Wav(1, 8000, 16, 1, 0), false, 0},
        {"not RIFF", std::vector<char>(64, 'x'), false, 0},
        {"empty", {}, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TWavSound s;
        EXPECT_EQ(ParseWav(c.bytes, &s), c.ok);
        if (c.ok)
            EXPECT_EQ(s.frames.size(), c.frames);
    }
    // A file cut in its data chunk plays what it holds.
    std::vector<char> cut = Wav(1, 8000, 8, 1, 100);
    // The header still claims 100 data bytes, but only 60 remain, and those 60 are kept.
    cut.resize(cut.size() - 40);
    TWavSound s;
    ASSERT_TRUE(ParseWav(cut, &s));
    EXPECT_EQ(s.frames.size(), 60u);
}

// Load succeeds for any non-empty bytes. The counters show how often the alarm started and stopped
// the loop.
class CountingPlayer : public TAlarmPlayer {
public:
    bool Load(const std::vector<char> &wav) override { return loaded = !wav.empty(); }
    bool Loaded() const override { return loaded; }
    bool PlayLoop() override
    {
        loops++;
        return playing = true;
    }
    void Stop() override
    {
        stops++;
        playing = false;
    }
    bool Playing() const override { return playing; }
    bool loaded = false, playing = false;
    int loops = 0, stops = 0;
};

TEST(MeasureAlarm, LoopedThenStopped)
{
    int reads = 0;
    bool haveSound = false;
    auto *player = new CountingPlayer;
    // `reads` counts calls of the sound reader; it supplies one byte only while `haveSound` is
    // set.
    TMeasureAlarm alarm(std::unique_ptr<TAlarmPlayer>(player), [&](std::vector<char> *b) {
        reads++;
        if (haveSound)
            *b = {'R'};
        return haveSound;
    });
    alarm.LoadSound(); // no sound in the archive: it only blinks
    alarm.Raise();
    EXPECT_TRUE(alarm.On());
    EXPECT_FALSE(alarm.Sounding());
    EXPECT_EQ(player->loops, 0);
    // Without sound each Tick advances the blink, and Stop sets it back to 0.
    alarm.Tick();
    alarm.Tick();
    EXPECT_EQ(alarm.blink, 2);
    alarm.Stop();
    EXPECT_FALSE(alarm.On());
    EXPECT_EQ(alarm.blink, 0);

    haveSound = true; // loaded again when raised
    alarm.Raise();
    // Three reads by now; the first sound found is passed to the player and looped once.
    EXPECT_EQ(reads, 3);
    EXPECT_TRUE(alarm.Sounding());
    EXPECT_EQ(player->loops, 1);
    // Once a sound is loaded, a further Raise reads nothing.
    alarm.Raise(); // loaded once
    EXPECT_EQ(reads, 3);
    alarm.Stop();
    EXPECT_FALSE(alarm.Sounding());
}

TEST(MeasureAlarm, AlsaPlayerPlaysOrStaysSilentAndStops)
{
    TAlsaAlarmPlayer p;
    EXPECT_FALSE(p.PlayLoop()); // nothing loaded
    // Ten zero bytes are no WAV, so Load refuses them.
    EXPECT_FALSE(p.Load(std::vector<char>(10, 0)));
    ASSERT_TRUE(p.Load(Wav(1, 8000, 16, 1, 1600)));
    // Without a sound device the loop cannot start; with one it plays until stopped.
    bool started = p.PlayLoop();
    // Playing matches whether the loop started, whichever way the machine's sound device allows
    // it.
    EXPECT_EQ(p.Playing(), started);
    p.Stop();
    EXPECT_FALSE(p.Playing());
    // A second Stop on a stopped player is also called.
    p.Stop();
}

} // namespace
