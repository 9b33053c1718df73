// Alarm levels, the three sums, the activity-over-background windows and the
// unknown-nuclide test.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "analysis/lsq.h"
#include "lsq_cases.h"

namespace {

struct Records {
    std::unique_ptr<lsq_sample_t> s{new lsq_sample_t()};
    std::unique_ptr<lsq_calib_set_t> set{new lsq_calib_set_t()};
};

} // namespace

TEST(LsqLimits, PartialLevels)
{
    struct {
        float a, sd, L1, L2, L3;
        int bits, word;
    } cases[] = {
        {90, 15, 50, 100, 200, 0x20, 0x21},
        {90, 15, 0, 0, 200, 0, 0},
        {90, 15, 0, 0, 0, 0, 0},
        {190, 15, 50, 100, 200, 0x40, 0x41},
        {40, 15, 50, 100, 200, 0x10, 0x11},
        {35, 15, 50, 100, 200, 0, 0}, // exactly at the limit is not above it
        {90, 15, -1, -1, -1, 0, 0},   // negative limits are not used
        {1000, 0, 50, 0, 0, 0x10, 0x11},
    };
    for (auto &c : cases) {
        Records r;
        r.set->count = 1;
        r.s->activity[0] = c.a;
        r.s->act_sd[0] = c.sd;
        r.set->alarm_limit[0][0] = c.L1;
        r.set->alarm_limit[0][1] = c.L2;
        r.set->alarm_limit[0][2] = c.L3;
        r.s->limit_bits[0] = 0x77;
        int word = 0;
        check_partial_limit(r.s.get(), r.set.get(), &word, lsqcase::debug_trace());
        EXPECT_EQ(r.s->limit_bits[0], c.bits) << c.a << " " << c.L1 << "/" << c.L2 << "/" << c.L3;
        EXPECT_EQ(word, c.word) << c.a;
    }
    // Several nuclides OR their bits into the existing word; a null word is fine.
    Records r;
    r.set->count = 2;
    r.s->activity[0] = 60;
    r.set->alarm_limit[0][0] = 50;
    r.s->activity[1] = 300;
    r.set->alarm_limit[1][2] = 200;
    int word = 0x08;
    check_partial_limit(r.s.get(), r.set.get(), &word, lsqcase::debug_trace());
    EXPECT_EQ(word, 0x08 | 0x11 | 0x41);
    check_partial_limit(r.s.get(), r.set.get(), nullptr, lsqcase::debug_trace());
    EXPECT_EQ(r.s->limit_bits[1], 0x40);
}

namespace {

struct SumCase {
    Records r;
    float out[6] = {-1, -1, -1, -1, -1, -1};
    int word = 0;
    void nuclide(int i, float a, float sd, float dl, int f0, int f1, int f2, float idx1 = 0, float idx2 = 0)
    {
        r.set->count = std::max(r.set->count, i + 1);
        r.s->activity[i] = a;
        r.s->act_sd[i] = sd;
        r.set->detection_limit[i] = dl;
        r.set->standards[i].summ_flags[0] = f0;
        r.set->standards[i].summ_flags[1] = f1;
        r.set->standards[i].summ_flags[2] = f2;
        r.set->summ_norm_index[i] = idx1;
        r.set->summ2_norm_index[i] = idx2;
    }
    void check(int cs, int c1, int c2, const float *sl, const float *n1, const float *n2)
    {
        check_summary_limit(r.s.get(), r.set.get(), cs, c1, c2, sl, n1, n2, &out[0], &out[1], &out[2], &out[3], &out[4],
                            &out[5], &word, lsqcase::debug_trace());
    }
};

} // namespace

TEST(LsqLimits, SumActivity)
{
    SumCase c;
    c.nuclide(0, 10, 1, 1, 1, 0, 0);
    c.nuclide(1, 20, 2, 1, 1, 0, 0);
    c.nuclide(2, 5, 1, 5, 1, 0, 0); // exactly at its detection limit: left out
    float sl[3] = {25, 0, 0}, zero[3] = {0, 0, 0};
    c.check(1, 0, 0, sl, zero, zero);
    EXPECT_FLOAT_EQ(c.out[0], 30);
    EXPECT_FLOAT_EQ(c.out[1], 3);
    EXPECT_EQ(c.word, 0x12);

    struct {
        float lim[3];
        int word;
    } levels[] = {{{25, 28, 29}, 0x42}, {{25, 28, 31}, 0x22}, {{31, 32, 33}, 0}, {{0, 0, 0}, 0}};
    for (auto &l : levels) {
        SumCase d;
        d.nuclide(0, 10, 1, 1, 1, 0, 0);
        d.nuclide(1, 20, 2, 1, 1, 0, 0);
        d.check(1, 0, 0, l.lim, zero, zero);
        EXPECT_EQ(d.word, l.word) << l.lim[0] << "/" << l.lim[1] << "/" << l.lim[2];
    }
    // Switched off: the sums are still reported, no bits.
    SumCase e;
    e.nuclide(0, 100, 1, 1, 1, 0, 0);
    e.check(0, 0, 0, sl, zero, zero);
    EXPECT_FLOAT_EQ(e.out[0], 100);
    EXPECT_EQ(e.word, 0);
}

TEST(LsqLimits, NormalisedSums)
{
    SumCase c;
    c.nuclide(0, 10, 2, 1, 0, 1, 1, 5, 2);
    c.nuclide(1, 20, 4, 1, 0, 1, 0, 0, 4); // zero divisor: left out of sum 1
    c.nuclide(2, 30, 3, 1, 0, 0, 1, 0, 3);
    float sl[3] = {0, 0, 0}, n1[3] = {1, 0, 0}, n2[3] = {0, 0, 10};
    c.check(0, 1, 1, sl, n1, n2);
    EXPECT_FLOAT_EQ(c.out[2], 2); // 10 / 5
    EXPECT_FLOAT_EQ(c.out[3], 12.0f / 5 - 2);
    EXPECT_FLOAT_EQ(c.out[4], 5 + 10);  // 10/2 + 30/3
    EXPECT_NEAR(c.out[5], 1 + 1, 1e-5); // 2/2 + 3/3
    EXPECT_EQ(c.word, 0x14 | 0x48);
    // The caller's limits stay as they were, also the zero first sum limit.
    EXPECT_EQ(sl[0], 0.0f);
}

TEST(LsqLimits, FirstSumLimitShownAsOneInTheTrace)
{
    char tmpl[] = "/tmp/zol_lsqlim_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(tmpl), 0);
    mkdir("debug", 0755);
    SumCase c;
    c.nuclide(0, 10, 1, 1, 1, 1, 0, 2);
    float sl[3] = {0, 25, 0}, n1[3] = {0, 0, 0}, n2[3] = {0, 0, 0};
    testing::internal::CaptureStdout();
    c.check(1, 1, 0, sl, n1, n2);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("   summary act:10.0000 (limit=1.0000/25.0000/0.0000)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("   norm. summary activity:5.0000/0.0000\n"), std::string::npos) << out;
    EXPECT_EQ(sl[0], 0.0f);
    ASSERT_EQ(chdir(old), 0);
    ASSERT_EQ(system((std::string("rm -rf ") + tmpl).c_str()), 0);
    // Without the debug directory nothing is printed.
    testing::internal::CaptureStdout();
    c.check(1, 1, 0, sl, n1, n2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

namespace {

struct OverBg {
    std::unique_ptr<lsq_sample_t> s{new lsq_sample_t()};
    std::unique_ptr<lsq_bg_t> ref{new lsq_bg_t()};
    OverBg(int64_t slt = 1000, int64_t rlt = 1000)
    {
        s->sample_lt = slt;
        ref->bg_lt = rlt;
    }
    int run(int nch = 1024) { return check_act_over_bg(s.get(), ref.get(), nch); }
};

} // namespace

TEST(LsqLimits, ActivityOverBackgroundWindows)
{
    {
        OverBg o;
        for (int i = 0; i < 1024; i++)
            o.s->sample_spec[i] = o.ref->bg_spec[i] = 100 + i % 7;
        EXPECT_EQ(o.run(), 0);
    }
    {
        // The window of centre 220 covers channels 202..236.
        OverBg o;
        o.s->sample_spec[220] = 10000;
        o.ref->bg_spec[220] = 5000;
        EXPECT_EQ(o.run(), 1);
        o.s->sample_spec[220] = 6000; // 1000 above: less than 20 sqrt(6000)
        EXPECT_EQ(o.run(), 0);
    }
    {
        // Scaled to the sample's live time: the same counts in twice the time.
        OverBg o(2000, 1000);
        o.s->sample_spec[220] = 10000;
        o.ref->bg_spec[220] = 5000;
        EXPECT_EQ(o.run(), 0);
    }
    {
        // A reference of at most 40 per window never lets it fire.
        OverBg o;
        for (int i = 0; i < 1024; i++)
            o.s->sample_spec[i] = 100000;
        o.ref->bg_spec[300] = 40;
        EXPECT_EQ(o.run(), 0);
        o.ref->bg_spec[300] = 41;
        EXPECT_EQ(o.run(), 1);
    }
    {
        // The last channel is in no window; a window reaching past the
        // channel count ends the scan.
        OverBg o;
        o.s->sample_spec[1023] = 1000000;
        o.ref->bg_spec[1023] = 100;
        EXPECT_EQ(o.run(), 0);
        o.s->sample_spec[600] = 1000000;
        o.ref->bg_spec[600] = 100;
        EXPECT_EQ(o.run(), 1);
        EXPECT_EQ(o.run(601), 0); // channel 600 lies past every window
    }
    OverBg bad(1000, 0);
    EXPECT_EQ(bad.run(), -1);
    OverBg bad2(0, 1000);
    EXPECT_EQ(bad2.run(), -1);
    OverBg o;
    EXPECT_EQ(o.run(0), -1);
    EXPECT_EQ(o.run(1025), -1);
    EXPECT_EQ(check_act_over_bg(nullptr, o.ref.get(), 1024), -1);
}

TEST(LsqLimits, UnknownAgainstPrediction)
{
    using namespace lsqcase;
    Case c;
    c.nuclides = {{220.0, 10.0}, {450.0, 6.0}};
    c.add_standards(100.0);
    // Fitted activities 30 and 160: the prediction scales each standard's net
    // spectrum by the activity ratio.
    c.set_sample(c.sample_mean({30.0, 160.0}));
    c.sample->activity[0] = 30.0f;
    c.sample->activity[1] = 160.0f;
    EXPECT_EQ(check_unknown(c.sample.get(), c.set.get(), c.bg.get(), NCH, lsqcase::debug_trace()), 0);

    auto net = c.sample_mean({30.0, 160.0});
    auto extra = testkit::synth(NCH, {{700.0, 300.0, fwhm_at(700.0)}});
    for (int i = 0; i < NCH; i++)
        net[i] += extra[i];
    c.set_sample(net);
    EXPECT_EQ(check_unknown(c.sample.get(), c.set.get(), c.bg.get(), NCH, lsqcase::debug_trace()), 1);
    // The channels of the extra line left out: nothing unexplained.
    EXPECT_EQ(check_unknown(c.sample.get(), c.set.get(), c.bg.get(), 640, lsqcase::debug_trace()), 0);

    // Inputs the prediction would divide by.
    c.set->standards[1].activity[1] = 0;
    EXPECT_EQ(check_unknown(c.sample.get(), c.set.get(), c.bg.get(), NCH, lsqcase::debug_trace()), -1);
    c.set->standards[1].activity[1] = 100;
    c.set->standards[0].calib_lt = 0;
    EXPECT_EQ(check_unknown(c.sample.get(), c.set.get(), c.bg.get(), NCH, lsqcase::debug_trace()), -1);
    c.set->standards[0].calib_lt = TEN_MIN;
    c.bg->bg_lt = 0;
    EXPECT_EQ(check_unknown(c.sample.get(), c.set.get(), c.bg.get(), NCH, lsqcase::debug_trace()), -1);
    c.bg->bg_lt = TEN_MIN;
    c.sample->weight = 0;
    EXPECT_EQ(check_unknown(c.sample.get(), c.set.get(), c.bg.get(), NCH, lsqcase::debug_trace()), -1);
    c.sample->weight = 1000;
    c.set->standards[1].weight = -1;
    EXPECT_EQ(check_unknown(c.sample.get(), c.set.get(), c.bg.get(), NCH, lsqcase::debug_trace()), -1);
}
