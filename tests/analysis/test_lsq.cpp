// The least-squares activity end to end on synthetic standards and samples.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "analysis/lsq.h"
#include "lsq_cases.h"
#include "lsq_reference.h"

using namespace lsqcase;

namespace {

// Runs the full calculation with the three flag arguments fixed at 1 and the debug directory from
// the test kit. The tests treat 0 as success and -1 as failure.
int run(Case &c, int amatrix = 0, int reduction = 0, const roi_list_t *extra = nullptr, int nch = NCH)
{
    return lsq_calc_activity(c.sample.get(), c.set.get(), c.bg.get(), extra, nch, amatrix, 1, 1, 1, reduction,
                             debug_dir());
}

// One nuclide, the sample identical to its standard (the case the fit must
// reproduce exactly).
Case identity_case()
{
    // With bg_scale 0, the standard's spectrum is copied into the sample together with its live
    // and count times, so every channel of the sample matches standard 0.
    Case c;
    c.nuclides = {{220.5, 10.0}};
    c.bg_scale = 0.0;
    c.add_standards(100.0);
    auto &s = c.set->standards[0];
    c.sample->weight = 1000.0f;
    c.sample->sample_lt = s.calib_lt;
    c.sample->sample_ct = s.calib_ct;
    memcpy(c.sample->sample_spec, s.calib_spec, sizeof s.calib_spec);
    return c;
}

Case mixture_case()
{
    Case c;
    // Only 40 keV lie between centres that are 10 and 8 wide, so each standard's region also
    // collects counts from the other line, and the fit must separate them.
    c.nuclides = {{200.0, 10.0}, {240.0, 8.0}}; // overlapping peaks
    c.add_standards(100.0, 0.2);
    // Both peaks in one region each; they overlap and merge.
    c.set_sample(c.sample_mean({30.0, 70.0}, 500.0), 500.0);
    return c;
}

} // namespace

TEST(LsqActivity, IdentitySampleGivesStandardActivity)
{
    Case c = identity_case();
    ASSERT_EQ(run(c), 0);
    EXPECT_NEAR(c.sample->activity[0], 100.0, 1e-3);
    EXPECT_NEAR(c.sample->gain_corr, 1.0, 1e-6);
    EXPECT_LT(c.sample->q_of_fit, 1e-6);
    EXPECT_EQ(c.sample->below_limit[0], 0);
    EXPECT_EQ(c.sample->unknown_nuclide, 0);

    // calc_activity itself: the coarse step i = 250 is the accepted one.
    Case d = identity_case();
    // calc_activity updates the gain through g and writes the re-binned sample into spec; g starts
    // at 1.
    float g = 1.0f;
    std::vector<float> spec(1024);
    roi_list_t rois = d.set->standards[0].rois;
    ASSERT_EQ(calc_activity(d.sample.get(), d.set.get(), d.bg.get(), &rois, NCH, &g, spec.data(), 0), 0);
    // The coarse scan starts at 0.94 and steps by 0.00024, so step 250 gives 0.94 + 0.06 = 1.00,
    // the gain of an unshifted sample.
    EXPECT_NEAR(g, 0.94 + 250 * 0.00024, 1e-6);
    EXPECT_NEAR(d.sample->activity[0], 100.0, 1e-3);
    // At gain 1 the re-binned spectrum must equal the input; channel 0 and the top channels are
    // left out of the comparison.
    for (int ch = 1; ch < 1000; ch++)
        ASSERT_NEAR(spec[ch], d.sample->sample_spec[ch], 1e-3) << ch;
}

TEST(LsqActivity, TwoNuclideMixtureWithCrossTalk)
{
    Case c = mixture_case();
    ASSERT_EQ(run(c), 0);
    // The tolerances are 1 % of the true 30 and 70.
    EXPECT_NEAR(c.sample->activity[0], 30.0, 0.3);
    EXPECT_NEAR(c.sample->activity[1], 70.0, 0.7);
    EXPECT_NEAR(c.sample->gain_corr, 1.0, 3e-4);
    EXPECT_GT(c.sample->act_sd[0], 0.0f);
    EXPECT_LT(c.sample->act_sd[0], 3.0f);
    // The sum of both (summ_flags[0] set, above detection limit 1).
    EXPECT_NEAR(c.sample->summ_act, c.sample->activity[0] + c.sample->activity[1], 1e-3);
    EXPECT_NEAR(c.sample->summ_act_sd, c.sample->act_sd[0] + c.sample->act_sd[1], 1e-3);
}

TEST(LsqActivity, GainScanRecoversShiftedSample)
{
    // The sample is stretched both ways; the fitted gain must undo the stretch, e.g. 1/1.02 ≈
    // 0.98039 for a stretch of 1.02.
    for (double stretch : {1.02, 1.0 / 1.02}) {
        Case c;
        c.nuclides = {{220.0, 10.0}, {500.0, 6.0}};
        c.add_standards(100.0);
        c.set_sample(c.sample_mean({50.0, 80.0}), 1000.0, TEN_MIN, stretch);
        ASSERT_EQ(run(c), 0) << stretch;
        EXPECT_NEAR(c.sample->gain_corr, 1.0 / stretch, 1e-3) << stretch;
        EXPECT_NEAR(c.sample->activity[0], 50.0, 1.0) << stretch;
        EXPECT_NEAR(c.sample->activity[1], 80.0, 1.6) << stretch;
    }
}

TEST(LsqActivity, ChannelReductions)
{
    // Both reductions must still recover the mixture, with tolerances wider than at full
    // resolution.
    for (int reduction : {1, 2}) {
        Case c = mixture_case();
        ASSERT_EQ(run(c, 0, reduction), 0) << reduction;
        EXPECT_NEAR(c.sample->activity[0], 30.0, 1.0) << reduction;
        EXPECT_NEAR(c.sample->activity[1], 70.0, 1.5) << reduction;
    }
    // Reduction applies only at 1024 channels.
    Case a = mixture_case(), b = mixture_case();
    ASSERT_EQ(run(a, 0, 1, nullptr, 512), 0);
    ASSERT_EQ(run(b, 0, 0, nullptr, 512), 0);
    // At 512 channels, reduction 1 must give results bit-identical to no reduction, hence
    // EXPECT_EQ on floats.
    EXPECT_EQ(a.sample->activity[0], b.sample->activity[0]);
    EXPECT_EQ(a.sample->gain_corr, b.sample->gain_corr);
    // A region above 282 after the 282-channel reduction is fine before it
    // and maps inside; one that lies beyond the working channels fails.
    Case d = mixture_case();
    roi_list_t extra{};
    extra.count = 1;
    extra.roi[0] = {600, 1100, 0};
    EXPECT_EQ(run(d, 0, 1, &extra), -1);
}

// The tuned calculation must equal the reference transcription exactly, with no tolerance. Any
// change to the order of arithmetic can therefore break this test even when the results stay
// close.
TEST(LsqActivity, TunedFitMatchesPlainTranscription)
{
    struct Variant {
        const char *name;
        Case (*make)();
        int amatrix, reduction;
    } variants[] = {
        {"identity", identity_case, 0, 0},
        {"mixture", mixture_case, 0, 0},
        {"mixture-loi", mixture_case, 0, 1},
        {"mixture-iva", mixture_case, 1, 2},
        {"shifted",
         [] {
             Case c;
             // Five nuclides, one of them at only 0.5 units, fitted with the adaptive matrix
             // against a 1.3 % gain shift.
             c.nuclides = spread(5);
             c.add_standards(100.0, 0.05);
             c.set_sample(c.sample_mean({10, 40, 0.5, 90, 25}), 1000.0, TEN_MIN, 1.013);
             return c;
         },
         1, 0},
    };
    for (auto &v : variants) {
        // Two independent but identical cases, because each calculation writes its results into
        // its own sample.
        Case a = v.make(), b = v.make();
        ASSERT_EQ(run(a, v.amatrix, v.reduction), 0) << v.name;
        ASSERT_EQ(lsqref::lsq_calc_activity_reference(b.sample.get(), b.set.get(), b.bg.get(), nullptr, NCH, v.amatrix,
                                                      1, 1, 1, v.reduction, debug_dir()),
                  0)
            << v.name;
        EXPECT_EQ(a.sample->gain_corr, b.sample->gain_corr) << v.name;
        EXPECT_EQ(a.sample->q_of_fit, b.sample->q_of_fit) << v.name;
        for (int j = 0; j < a.set->count; j++) {
            EXPECT_EQ(a.sample->activity[j], b.sample->activity[j]) << v.name << j;
            EXPECT_EQ(a.sample->act_sd[j], b.sample->act_sd[j]) << v.name << j;
            EXPECT_EQ(a.sample->below_limit[j], b.sample->below_limit[j]) << v.name << j;
        }
        EXPECT_EQ(a.sample->above_limit, b.sample->above_limit) << v.name;
        EXPECT_EQ(a.sample->unknown_nuclide, b.sample->unknown_nuclide) << v.name;
    }
}

TEST(LsqActivity, AdaptiveMatrixDropsNuclidesBelowDetection)
{
    Case c;
    c.nuclides = {{150.0, 10.0}, {300.0, 8.0}, {600.0, 6.0}};
    c.add_standards(100.0);
    for (int j = 0; j < 3; j++)
        c.set->detection_limit[j] = 5.0f;
    // The middle nuclide is absent from the sample, and every detection limit is 5.
    c.set_sample(c.sample_mean({40.0, 0.0, 60.0}));
    ASSERT_EQ(run(c, 1), 0);
    EXPECT_NEAR(c.sample->activity[0], 40.0, 0.5);
    // With the adaptive matrix, a dropped nuclide reports an exact zero with zero deviation, is
    // flagged below the limit, and carries no limit bits.
    EXPECT_EQ(c.sample->activity[1], 0.0f);
    EXPECT_EQ(c.sample->act_sd[1], 0.0f);
    EXPECT_EQ(c.sample->below_limit[1], 1);
    EXPECT_EQ(c.sample->limit_bits[1], 0);
    EXPECT_NEAR(c.sample->activity[2], 60.0, 0.8);
    EXPECT_EQ(c.sample->below_limit[0], 0);
    EXPECT_EQ(c.sample->below_limit[2], 0);

    // Without the adaptive matrix the weak nuclide is reported as fitted.
    Case d;
    d.nuclides = c.nuclides;
    d.add_standards(100.0);
    for (int j = 0; j < 3; j++)
        d.set->detection_limit[j] = 5.0f;
    d.set_sample(d.sample_mean({40.0, 0.0, 60.0}));
    ASSERT_EQ(run(d, 0), 0);
    // Without the adaptive matrix, the middle nuclide keeps a small fitted value, yet it is still
    // flagged below the limit of 5.
    EXPECT_LT(std::fabs(d.sample->activity[1]), 5.0f);
    EXPECT_EQ(d.sample->below_limit[1], 1);
}

TEST(LsqActivity, AdaptiveMatrixWithEveryNuclideDroppedSkipsSecondPass)
{
    Case c;
    c.nuclides = {{150.0, 10.0}, {300.0, 8.0}};
    c.add_standards(100.0);
    c.set->detection_limit[0] = c.set->detection_limit[1] = 5.0f;
    // The alarm threshold is near zero, so above_limit staying 0 shows that no fitted value
    // reached the alarm check.
    c.set->alarm_limit[0][0] = 0.001f; // would fire on any fitted noise
    c.set_sample(c.sample_mean({0.0, 0.0}));
    ASSERT_EQ(run(c, 1), 0);
    for (int j = 0; j < 2; j++) {
        EXPECT_EQ(c.sample->activity[j], 0.0f);
        EXPECT_EQ(c.sample->act_sd[j], 0.0f);
        EXPECT_EQ(c.sample->below_limit[j], 1);
        EXPECT_EQ(c.sample->limit_bits[j], 0);
    }
    EXPECT_EQ(c.sample->above_limit, 0);
    EXPECT_EQ(c.sample->summ_act, 0.0f);
    // 60000 is the quality ceiling reported when no fit is accepted; staying below it shows that
    // the first pass still fitted.
    EXPECT_LT(c.sample->q_of_fit, 60000.0f);
}

TEST(LsqActivity, SummaryCheckLeavesCallerLimitsAlone)
{
    Case c = mixture_case();
    c.sample->summ_act_limit[0] = 0.0f;
    c.sample->summ_act_limit[1] = 25.0f;
    c.sample->summ_norm_act_limit[0] = 0.5f;
    // The summary flags are set on both standards, with a normalisation index of 10 each.
    c.set->summ_norm_index[0] = c.set->summ_norm_index[1] = 10.0f;
    c.set->standards[0].summ_flags[1] = c.set->standards[1].summ_flags[1] = 1;
    ASSERT_EQ(run(c), 0);
    // The limits supplied by the caller must come back unchanged after the check.
    EXPECT_EQ(c.sample->summ_act_limit[0], 0.0f);
    EXPECT_EQ(c.sample->summ_act_limit[1], 25.0f);
    // Sum 100 > 25 (level 2), normalised sum 10 > 0.5 (level 1).
    EXPECT_EQ(c.sample->above_limit, 0x22 | 0x14);
    // The expected 10 matches 30/10 + 70/10, each activity divided by its index.
    EXPECT_NEAR(c.sample->summ_norm_act, 10.0, 0.2);
}

TEST(LsqUnknown, PeakNoStandardHasRaisesTheFlag)
{
    Case c;
    c.nuclides = {{220.0, 10.0}, {450.0, 6.0}};
    c.add_standards(100.0);
    auto net = c.sample_mean({50.0, 50.0});
    // The comma expression runs set_sample first and then checks the return of run.
    ASSERT_EQ((c.set_sample(net), run(c)), 0);
    EXPECT_EQ(c.sample->unknown_nuclide, 0);

    // An extra line at channel 700, outside every region of interest.
    auto extra = testkit::synth(NCH, {{700.0, 400.0, fwhm_at(700.0)}});
    for (int ch = 0; ch < NCH; ch++)
        net[ch] += extra[ch];
    c.set_sample(net);
    ASSERT_EQ(run(c), 0);
    // The extra line raises the flag but leaves the fitted activity within 2 % of 50.
    EXPECT_EQ(c.sample->unknown_nuclide, 1);
    EXPECT_NEAR(c.sample->activity[0], 50.0, 1.0);
}

TEST(LsqUnknown, FillerChannelsAfterGainBelowOneAreNotCounts)
{
    // The sample is its standard recorded with a higher gain, so the scan
    // accepts g = 0.97 and the re-binned tail holds the filler 100000.
    Case c;
    c.nuclides = {{220.0, 10.0}, {500.0, 6.0}};
    c.add_standards(100.0);
    c.set_sample(c.sample_mean({100.0, 100.0}), 1000.0, TEN_MIN, 1.0 / 0.97);
    ASSERT_EQ(run(c), 0);
    // The sample is stretched by 1/0.97, so the scan must settle near 0.97.
    EXPECT_NEAR(c.sample->gain_corr, 0.97, 1e-3);
    EXPECT_EQ(c.sample->unknown_nuclide, 0);

    // Taken literally (the whole re-binned spectrum, filler included), the
    // test would fire on this plain sample.
    lsq_sample_t t = *c.sample;
    std::vector<float> out(NCH);
    // gain returns how many leading channels hold re-binned data; the channels after them hold
    // filler.
    int data = gain(c.sample->gain_corr, c.sample->sample_spec, out.data(), NCH);
    ASSERT_LT(data, NCH);
    for (int ch = 0; ch < NCH; ch++)
        t.sample_spec[ch] = (int32_t)out[ch];
    // Checked over all NCH channels the filler counts as an unknown line; limited to the returned
    // data channels, the flag stays clear.
    EXPECT_EQ(check_unknown(&t, c.set.get(), c.bg.get(), NCH, debug_trace()), 1);
    EXPECT_EQ(check_unknown(&t, c.set.get(), c.bg.get(), data, debug_trace()), 0);
}

TEST(LsqBadInput, FailsWithMinusOne)
{
    // Each entry spoils one input of an otherwise valid mixture case; every one must fail.
    struct {
        const char *name;
        void (*spoil)(Case &);
    } cases[] = {
        {"sample live time 0", [](Case &c) { c.sample->sample_lt = 0; }},
        {"background live time 0", [](Case &c) { c.bg->bg_lt = 0; }},
        {"standard live time 0", [](Case &c) { c.set->standards[1].calib_lt = 0; }},
        {"standard background live time 0", [](Case &c) { c.set->standards[0].bg_lt = 0; }},
        {"sample weight 0", [](Case &c) { c.sample->weight = 0; }},
        {"standard weight 0", [](Case &c) { c.set->standards[1].weight = 0; }},
        {"own activity 0", [](Case &c) { c.set->standards[1].activity[1] = 0; }},
        {"no nuclides", [](Case &c) { c.set->count = 0; }},
        {"21 nuclides", [](Case &c) { c.set->count = 21; }},
        {"region past the last channel", [](Case &c) { c.set->standards[0].rois.roi[0].hi = NCH; }},
        {"region lo > hi",
         [](Case &c) {
             c.set->standards[0].rois.roi[0] = {300, 200, 0};
         }},
        {"negative region",
         [](Case &c) {
             c.set->standards[0].rois.roi[0] = {-3, 20, 0};
         }},
        {"region count 51", [](Case &c) { c.set->standards[0].rois.count = 51; }},
        {"51 gathered regions",
         [](Case &c) {
             // 26 regions on standard 0 plus 25 on standard 1 make 51. Each region is 6 channels
             // wide and 19 apart, and standard 1 is offset by 500 so its regions do not coincide
             // with standard 0's.
             for (int k = 0; k < 2; k++) {
                 auto &l = c.set->standards[k].rois;
                 l.count = k == 0 ? 26 : 25;
                 for (int i = 0; i < l.count; i++)
                     l.roi[i] = {k * 500 + i * 19, k * 500 + i * 19 + 5, 0};
             }
         }},
    };
    for (auto &bc : cases) {
        Case c = mixture_case();
        bc.spoil(c);
        // Sentinel values reveal any result written back on failure.
        for (int j = 0; j < 20; j++)
            c.sample->activity[j] = -7.0f;
        c.sample->summ_act = 99.0f;
        c.sample->gain_corr = 3.0f;
        EXPECT_EQ(run(c), -1) << bc.name;
        EXPECT_EQ(c.sample->activity[0], -7.0f) << bc.name; // results not written back
        EXPECT_EQ(c.sample->gain_corr, 3.0f) << bc.name;
        // Counts 1..20 pass the count check, so the summary is reset and the below-limit flag set
        // before the later check fails. Counts of 0 and 21 fail before that step.
        if (c.set->count >= 1 && c.set->count <= 20) {
            EXPECT_EQ(c.sample->summ_act, 0.0f) << bc.name; // the preparation is
            EXPECT_EQ(c.sample->below_limit[0], 1) << bc.name;
        }
    }

    Case c = mixture_case();
    EXPECT_EQ(lsq_calc_activity(nullptr, c.set.get(), c.bg.get(), nullptr, NCH, 0, 0, 0, 0, 0, debug_dir()), -1);
    EXPECT_EQ(lsq_calc_activity(c.sample.get(), nullptr, c.bg.get(), nullptr, NCH, 0, 0, 0, 0, 0, debug_dir()), -1);
    EXPECT_EQ(lsq_calc_activity(c.sample.get(), c.set.get(), nullptr, nullptr, NCH, 0, 0, 0, 0, 0, debug_dir()), -1);
    // A channel count of 0 or of 1025 is rejected, and so are 51 extra regions.
    EXPECT_EQ(run(c, 0, 0, nullptr, 0), -1);
    EXPECT_EQ(run(c, 0, 0, nullptr, 1025), -1);
    roi_list_t extra{};
    extra.count = 51;
    EXPECT_EQ(run(c, 0, 0, &extra), -1);
    // The last channel itself is a valid bound; exactly 50 gathered regions too.
    Case e = mixture_case();
    e.set->standards[0].rois.roi[0].hi = NCH - 1;
    EXPECT_EQ(run(e), 0);
    Case f = mixture_case();
    for (int k = 0; k < 2; k++) {
        auto &l = f.set->standards[k].rois;
        l.count = 25;
        for (int i = 0; i < 25; i++)
            l.roi[i] = {k * 500 + i * 19, k * 500 + i * 19 + 5, 0};
    }
    // 25 regions on each of the two standards make exactly 50, the largest total accepted.
    EXPECT_EQ(run(f), 0);

    float g = 1.0f;
    // calc_activity called directly with no region list also fails.
    EXPECT_EQ(calc_activity(c.sample.get(), c.set.get(), c.bg.get(), nullptr, NCH, &g, nullptr, 0), -1);
}

namespace {

// Runs the body in a fresh working directory, with or without "debug".
template <typename F>
void in_temp_dir(bool with_debug, F body)
{
    // mkdtemp replaces the XXXXXX with a unique name and creates the directory. The old working
    // directory is saved so it can be restored after the body runs.
    char tmpl[] = "/tmp/zol_lsq_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(tmpl), 0);
    if (with_debug)
        mkdir("debug", 0755);
    body();
    ASSERT_EQ(chdir(old), 0);
    // Removes the temporary directory together with anything the body wrote into it.
    std::string cmd = std::string("rm -rf ") + tmpl;
    ASSERT_EQ(system(cmd.c_str()), 0);
}

// True when stat succeeds, whether the path is a file or a directory.
bool exists(const char *p)
{
    struct stat st;
    return stat(p, &st) == 0;
}

} // namespace

TEST(LsqDiagnostics, OnlyInsideDebugDirectory)
{
    // Without a debug directory, the run must print nothing and create no file or directory in the
    // working directory.
    in_temp_dir(false, [] {
        Case c = mixture_case();
        testing::internal::CaptureStdout();
        ASSERT_EQ(run(c), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_FALSE(exists("lsq.log"));
        EXPECT_FALSE(exists("smp"));
        EXPECT_FALSE(exists("eta"));
        EXPECT_FALSE(exists("debug"));
    });
    in_temp_dir(true, [] {
        Case c = mixture_case();
        testing::internal::CaptureStdout();
        ASSERT_EQ(run(c), 0);
        std::string out = testing::internal::GetCapturedStdout();
        // With a debug directory, the limit check is printed and the files go under debug/, not
        // the working directory.
        EXPECT_NE(out.find("Partial limit check:"), std::string::npos);
        EXPECT_NE(out.find("above_limit:0x"), std::string::npos);
        EXPECT_FALSE(exists("lsq.log"));
        std::ifstream log("debug/lsq.log");
        std::string first;
        std::getline(log, first);
        // The log's first line records the channel count, here 1024.
        EXPECT_EQ(first, "nch         = 1024");
        std::ifstream smp("debug/smp");
        int v = -1, n = 0;
        // The sample dump must hold one integer per channel.
        while (smp >> v)
            n++;
        EXPECT_EQ(n, 1024);
        EXPECT_TRUE(exists("debug/eta"));

        // A failing call leaves its inputs there all the same.
        remove("debug/lsq.log");
        // The live time of 0 makes the call fail, yet its inputs are still logged.
        Case bad = mixture_case();
        bad.sample->sample_lt = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(run(bad), -1);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(exists("debug/lsq.log"));
    });
}

TEST(LsqActivity, ExtraRegionsJoinTheFit)
{
    Case a = mixture_case(), b = mixture_case();
    roi_list_t extra{};
    extra.count = 2;
    // The third field of both extra regions is 9; the activities must stay within the plain case's
    // 1 % tolerances.
    extra.roi[0] = {150, 170, 9}; // on the continuum below both peaks
    extra.roi[1] = {230, 260, 9}; // overlaps the second peak's region
    ASSERT_EQ(run(a, 0, 0, &extra), 0);
    ASSERT_EQ(run(b), 0);
    EXPECT_NEAR(a.sample->activity[0], 30.0, 0.3);
    EXPECT_NEAR(a.sample->activity[1], 70.0, 0.7);
    EXPECT_NE(a.sample->q_of_fit, b.sample->q_of_fit); // more points entered the fit
}

TEST(LsqActivity, NoAcceptedFitReportsZerosAndTheCeiling)
{
    // Counts alternating between 0 and 10^9: no gain step gets below 60000.
    Case c = mixture_case();
    for (int ch = 0; ch < NCH; ch++)
        c.sample->sample_spec[ch] = ch % 2 ? 0 : 1000000000;
    ASSERT_EQ(run(c), 0);
    EXPECT_EQ(c.sample->q_of_fit, 60000.0f);
    // With no accepted step the gain stays 1 and the quality takes the 60000 ceiling.
    EXPECT_EQ(c.sample->gain_corr, 1.0f);
    for (int j = 0; j < 2; j++) {
        EXPECT_EQ(c.sample->activity[j], 0.0f);
        EXPECT_EQ(c.sample->act_sd[j], 0.0f);
        EXPECT_EQ(c.sample->below_limit[j], 1); // below the detection limit 1
    }
}

TEST(LsqActivity, SingularStandardsFail)
{
    // Both standards hold the same activities of both nuclides: the response
    // system has no unique solution at any point.
    Case c = mixture_case();
    // Both standards now hold 100 of each nuclide, so their response columns coincide and no
    // unique solution exists.
    for (int k = 0; k < 2; k++)
        c.set->standards[k].activity[0] = c.set->standards[k].activity[1] = 100.0f;
    c.sample->activity[0] = -7.0f;
    EXPECT_EQ(run(c), -1);
    EXPECT_EQ(c.sample->activity[0], -7.0f);
    // The below-limit flag is set by the preparation even though the call fails.
    EXPECT_EQ(c.sample->below_limit[0], 1);

    float g = 1.0f;
    roi_list_t rois = c.set->standards[0].rois;
    // Called directly, calc_activity does write into the sample: zeros and the 60000 ceiling. It
    // leaves g unchanged.
    EXPECT_EQ(calc_activity(c.sample.get(), c.set.get(), c.bg.get(), &rois, NCH, &g, nullptr, 0), -1);
    EXPECT_EQ(c.sample->q_of_fit, 60000.0f);
    EXPECT_EQ(c.sample->activity[0], 0.0f);
    EXPECT_EQ(g, 1.0f);
}

namespace {

// Standards of the Cs-137 and Co-60 reference spectra (each with the natural
// background), 100 units of their own nuclide in `standardWeight` grams,
// measured with the reference background.
struct ReferenceSet {
    testkit::RefSpectrum cs = testkit::load_reference("Cs137_Unshielded.txt");
    testkit::RefSpectrum co = testkit::load_reference("Co60_Unshielded.txt");
    testkit::RefSpectrum bgr = testkit::load_reference("background.txt");
    // The reference live time scaled by 1000 and truncated, shared by the standards, their
    // backgrounds, the background and the sample.
    int64_t lt = (int64_t)(cs.live_time * 1000);
    std::unique_ptr<lsq_calib_set_t> set{new lsq_calib_set_t()};
    std::unique_ptr<lsq_bg_t> bg{new lsq_bg_t()};
    std::unique_ptr<lsq_sample_t> sample{new lsq_sample_t()};

    explicit ReferenceSet(float standardWeight = 1000.0f)
    {
        set->count = 2;
        const testkit::RefSpectrum *ref[2] = {&cs, &co};
        for (int k = 0; k < 2; k++) {
            auto &s = set->standards[k];
            s.weight = standardWeight;
            // Standard k holds 100 units of nuclide k only; the other activity stays 0.
            s.activity[k] = 100.0f;
            s.calib_lt = s.calib_ct = s.bg_lt = s.bg_ct = lt;
            for (int ch = 0; ch < NCH; ch++) {
                s.calib_spec[ch] = count(ref[k]->counts[ch]);
                s.bg_spec[ch] = count(bgr.counts[ch]);
            }
            set->detection_limit[k] = 1.0f;
        }
        set->standards[0].rois.count = 1;
        // One Cs-137 region and two Co-60 regions, each 43 channels wide counting both bounds.
        set->standards[0].rois.roi[0] = {200, 242, 0};
        set->standards[1].rois.count = 2;
        set->standards[1].rois.roi[0] = {370, 412, 1};
        set->standards[1].rois.roi[1] = {425, 467, 1};
        bg->bg_lt = bg->bg_ct = lt;
        for (int ch = 0; ch < NCH; ch++)
            bg->bg_spec[ch] = count(bgr.counts[ch]);
    }

    // The counts of `csShare` and `coShare` of the standards' sources (net)
    // over one background.
    std::vector<double> mixture(double csShare, double coShare) const
    {
        // Each reference minus the background gives a net source; the shares scale those nets,
        // e.g. 0.3 of a 100-unit standard is 30 units, and one background is added back.
        std::vector<double> mean(NCH);
        for (int ch = 0; ch < NCH; ch++)
            mean[ch] = csShare * (cs.counts[ch] - bgr.counts[ch]) + coShare * (co.counts[ch] - bgr.counts[ch]) +
                       bgr.counts[ch];
        return mean;
    }

    void set_sample(const std::vector<double> &counts, float weight)
    {
        sample->weight = weight;
        sample->sample_lt = sample->sample_ct = lt;
        for (int ch = 0; ch < NCH; ch++)
            sample->sample_spec[ch] = count(counts[ch]);
    }

    // Uses the plain matrix, no reduction and no extra regions.
    int run() { return lsq_calc_activity(sample.get(), set.get(), bg.get(), nullptr, NCH, 0, 1, 1, 1, 0, debug_dir()); }
};

} // namespace

TEST(LsqActivity, ReferenceSpectraMixture)
{
    // The sample holds 30 and 60 units, Poisson noise, and a gain moved by
    // 1.5 %.
    ReferenceSet r;
    ASSERT_EQ(r.cs.counts.size(), 1024u);
    // The sample is stretched by 1.015 before Poisson noise (seed 7), so the fitted gain should be
    // 1/1.015 ≈ 0.98522.
    r.set_sample(testkit::poisson(testkit::rebin_gain(r.mixture(0.3, 0.6), 1.015), 7), 1000.0f);
    lsq_sample_t *sample = r.sample.get();

    ASSERT_EQ(r.run(), 0);
    EXPECT_NEAR(sample->gain_corr, 1.0 / 1.015, 5e-4);
    EXPECT_NEAR(sample->activity[0], 30.0, 0.3);
    EXPECT_NEAR(sample->activity[1], 60.0, 0.6);
    EXPECT_GT(sample->act_sd[0], 0.0f);
    EXPECT_LT(sample->act_sd[0], 0.3f);
    EXPECT_LT(sample->q_of_fit, 2.0f); // Poisson noise: about 1 per point
    EXPECT_EQ(sample->unknown_nuclide, 0);
}

TEST(LsqUnknown, WeightsOfSampleAndStandardEnterThePrediction)
{
    // The same counts in a sample of another weight give another activity
    // per gram but predict the same counts; the lines of Ba-133, which no
    // standard holds (and which lie below every region of the fit), stay
    // unexplained whatever the weights.
    auto ba = testkit::load_reference("Ba133_Unshielded.txt");
    struct {
        const char *name;
        float standardWeight, sampleWeight;
        double baShare; // of the Ba-133 reference source
        double csActivity;
        int unknown;
    } cases[] = {
        {"equal weights", 1, 1, 0, 30, 0},
        {"sample twice the standard", 1, 2, 0, 15, 0},
        {"sample a sixth of the standard", 75, 12.5, 0, 180, 0},
        {"unknown line, equal weights", 1, 1, 0.3, 30, 1},
        {"unknown line, sample twice the standard", 1, 2, 0.3, 15, 1},
        {"unknown line, sample a sixth of the standard", 75, 12.5, 0.3, 180, 1},
    };
    for (const auto &c : cases) {
        ReferenceSet r(c.standardWeight);
        std::vector<double> counts = r.mixture(0.3, 0.6);
        for (int ch = 0; ch < NCH; ch++)
            counts[ch] += c.baShare * (ba.counts[ch] - r.bgr.counts[ch]);
        r.set_sample(testkit::poisson(counts, 11), c.sampleWeight);
        ASSERT_EQ(r.run(), 0) << c.name;
        // The expected activity scales as standard weight over sample weight: 30 × 1/2 = 15, and
        // 30 × 75/12.5 = 180. The tolerance is 2 %.
        EXPECT_NEAR(r.sample->activity[0], c.csActivity, c.csActivity * 0.02) << c.name;
        EXPECT_EQ(r.sample->unknown_nuclide, c.unknown) << c.name;
    }
}
