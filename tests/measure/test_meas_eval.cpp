// The evaluation core: net spectrum, the merging of identified nuclides
// (with injected identification results), and whole evaluations of
// reference spectra through the analysis library.
#include "measure/meas_eval.h"

#include "analysis/nucname.h"
#include "sim/sim_instrument.h"

#include <gtest/gtest.h>

#include <functional>

#include <cmath>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

namespace {

// Builds an identification result with its peaks at the given energies and no entries. The memset
// zeroes every count and field the tests do not set.
ident_result_t Ident(const std::vector<float> &peakEnergies)
{
    ident_result_t r;
    std::memset(&r, 0, sizeof r);
    r.npeaks = int(peakEnergies.size());
    for (size_t i = 0; i < peakEnergies.size(); i++)
        r.peaks[i].energy = peakEnergies[i];
    return r;
}

// Appends an entry at nresults whose peaks are indexes into the result's peak list. Every peak_idx
// slot is first filled with IDENT_NO_PEAK, so slots past the given peaks keep that value.
void AddEntry(ident_result_t *r, int code, float area, float activity, const std::vector<int> &peaks)
{
    ident_entry_t &e = r->results[r->nresults++];
    e.code = code;
    e.area = area;
    e.activity = activity;
    e.npeaks = int(peaks.size());
    std::memset(e.peak_idx, IDENT_NO_PEAK, sizeof e.peak_idx);
    for (size_t i = 0; i < peaks.size(); i++)
        e.peak_idx[i] = uint8_t(peaks[i]);
}

// Nuclide codes built from atomic and mass numbers: 55 and 137 for Cs-137, 27 and 60 for Co-60.
const int kCs137 = NUC_CODE(55, 137, 1);
const int kCo60 = NUC_CODE(27, 60, 1);

// An unidentified entry counts as a lead X-ray only when it has peaks and each of them lies
// strictly between 70 and 84 keV. Its place in the spectrum does not matter. A peak at exactly 70
// or 84, one peak outside the window, or no peaks at all make it a plain entry.
TEST(MeasureEval, LeadXrayEntryOnlyWhenAllItsPeaksLieStrictlyBetween70And84)
{
    struct {
        const char *name;
        std::vector<float> energies;
        std::vector<int> peaks;
        bool lead;
    } cases[] = {
        {"one peak at 75 keV", {662, 75}, {1}, true},
        {"the first peak of the spectrum at 75 keV", {75, 662}, {0}, true},
        {"two X-ray peaks", {72, 80, 662}, {0, 1}, true},
        {"at 70 keV exactly", {70}, {0}, false},
        {"at 84 keV exactly", {84}, {0}, false},
        {"an X-ray and a real unknown peak", {75, 1500}, {0, 1}, false},
        {"no peaks", {75}, {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ident_result_t r = Ident(c.energies);
        AddEntry(&r, NUC_UNIDENTIFIED, 100, 1, c.peaks);
        EXPECT_EQ(IsLeadXrayEntry(r, r.results[0]), c.lead);
    }
}

TEST(MeasureEval, MergingIdentifiedNuclides)
{
    // The method's list holds one Cs-137 row of NUC_TYPE_METHOD. Expected types are 1 for the
    // method's row left unmarked, 3 for the method's row marked by the identification, and 2 for a
    // row added for an identified nuclide. Only cases that add a row set bit 0.
    TNuclide cs;
    cs.name = "Cesium";
    cs.nuclideName = "Cs-137";
    cs.type = NUC_TYPE_METHOD;
    struct Case {
        const char *name;
        bool showAll, suppressMinor, mass;
        std::vector<std::tuple<int, float, std::vector<int>>> entries; // code, area, peaks
        std::vector<std::pair<const char *, int>> rows;                // nuclideName, type
        int bits;
    };
    // Minor entries are measured against the largest area: 40 of 1000 is 4 % and is left out,
    // while 50 of 1000 is exactly 5 % and is kept. Two unidentified entries merge into one row,
    // and the entry on peak 1 (75 keV) is a lead X-ray and is dropped.
    const std::vector<Case> cases = {
        {"a listed nuclide marks its row", false, false, false, {{kCs137, 100, {0}}}, {{"Cs-137", 3}}, 0},
        {"with ShowAllIdent it is listed twice",
         true,
         false,
         false,
         {{kCs137, 100, {0}}},
         {{"Cs-137", 1}, {"Cs-137", 2}},
         0},
        {"an unlisted nuclide is added and sets bit 0",
         false,
         false,
         false,
         {{kCo60, 100, {0}}},
         {{"Cs-137", 1}, {"Co-60", 2}},
         1},
        {"two unidentified entries give one row",
         false,
         false,
         false,
         {{NUC_UNIDENTIFIED, 100, {2}}, {NUC_UNIDENTIFIED, 50, {3}}},
         {{"Cs-137", 1}, {"Unidentified", 2}},
         1},
        {"a lead X-ray entry is dropped", false, false, false, {{NUC_UNIDENTIFIED, 100, {1}}}, {{"Cs-137", 1}}, 0},
        {"a minor entry is left out", false, true, false, {{kCs137, 1000, {0}}, {kCo60, 40, {2}}}, {{"Cs-137", 3}}, 0},
        {"5 % exactly is kept",
         false,
         true,
         false,
         {{kCs137, 1000, {0}}, {kCo60, 50, {2}}},
         {{"Cs-137", 3}, {"Co-60", 2}},
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Peak 1 at 75 keV lies in the lead X-ray window. Peaks 0, 2 and 3 are the Cs-137 and
        // Co-60 lines.
        ident_result_t r = Ident({662, 75, 1173, 1332});
        for (const auto &e : c.entries)
            AddEntry(&r, std::get<0>(e), std::get<1>(e), 200.0f, std::get<2>(e));
        TNuclides list;
        list.Add(cs);
        int bits = 0;
        TEvalOptions o;
        o.showAllIdent = c.showAll;
        o.suppressMinorIdent = c.suppressMinor;
        // With mass false the 10 divides each entry's activity, so 200 / 10 gives the 20 Bq that
        // the added rows are checked for.
        MergeIdentified(r, 10.0f, c.mass, o, &list, &bits);
        ASSERT_EQ(list.GetCount(), c.rows.size());
        for (size_t i = 0; i < c.rows.size(); i++) {
            EXPECT_EQ(list[i].nuclideName, c.rows[i].first) << i;
            EXPECT_EQ(list[i].type, c.rows[i].second) << i;
        }
        EXPECT_EQ(bits, c.bits);
        // Row 0 is the method's own row. The loop checks only the rows added after it, which get
        // over-limit set, prec 1 and units Bq.
        for (size_t i = 1; i < list.GetCount(); i++) {
            EXPECT_FLOAT_EQ(list[i].activity, 20.0f);
            EXPECT_TRUE(list[i].overLimit);
            EXPECT_EQ(list[i].prec, 1);
            EXPECT_EQ(list[i].units, "Bq");
        }
    }
    // Mass activity: divided by live seconds times weight, per gram.
    ident_result_t r = Ident({1173});
    AddEntry(&r, kCo60, 100, 300.0f, {0});
    TNuclides list;
    int bits = 0;
    // With mass true the divisor is live seconds times weight, 10 × 12 = 120, so 300 Bq becomes
    // 2.5 Bq/g. The empty list makes Co-60 an added row and sets bit 0.
    MergeIdentified(r, 10.0f * 12.0f, true, TEvalOptions(), &list, &bits);
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_FLOAT_EQ(list[0].activity, 300.0f / 120.0f);
    EXPECT_EQ(list[0].units, "Bq/g");
    EXPECT_EQ(bits, 1);
}

// Net counts are the sample minus the background scaled by sample live time over background live
// time, truncated and floored at zero.
TEST(MeasureEval, NetSpectrum)
{
    std::vector<int32_t> sample(1024, 100);
    // Channels 1 and 2 start at 10 and 0, so the 5-count background takes them to 5 and to the
    // zero floor.
    sample[1] = 10;
    sample[2] = 0;
    lsq_bg_t bg;
    std::memset(&bg, 0, sizeof bg);
    for (int i = 0; i < 1024; i++)
        bg.bg_spec[i] = 15;
    std::vector<int32_t> net(1024);
    bg.bg_lt = 0; // no background time: the sample as it is
    NetSpectrum(sample.data(), 1000000, bg, net.data());
    EXPECT_EQ(net[0], 100);
    bg.bg_lt = 3000000; // a third of the sample time... times 15 = 5 per channel
    NetSpectrum(sample.data(), 1000000, bg, net.data());
    EXPECT_EQ(net[0], 95);
    EXPECT_EQ(net[1], 5);
    EXPECT_EQ(net[2], 0); // never negative
    bg.bg_lt = 7000000;   // 100 - 15/7 = 97.857: truncated
    NetSpectrum(sample.data(), 1000000, bg, net.data());
    EXPECT_EQ(net[0], 97);
}

// In these examples only letters, digits, '-' and '_' survive. Dots, slashes, the space and the
// non-ASCII letter are dropped, and a stem left empty becomes "nuclide".
TEST(MeasureEval, SafeFileStems)
{
    EXPECT_EQ(SafeFileStem("Cs-137"), "Cs-137");
    EXPECT_EQ(SafeFileStem("../../etc/passwd"), "etcpasswd");
    EXPECT_EQ(SafeFileStem(wxString::FromUTF8("Ra 226/\xc3\xbc_x")), "Ra226_x");
    EXPECT_EQ(SafeFileStem(""), "nuclide");
    EXPECT_EQ(SafeFileStem("/.."), "nuclide");
}

// Zeroes the whole spectrum, then sets live and real time to seconds × 1e6. Each of the first 1024
// channels gets its rate times seconds, rounded, and these are summed into total_counts.
void FillSpectrum(TSpectrum *s, const std::vector<double> &rate, double seconds)
{
    std::memset(s, 0, sizeof *s);
    s->live_time = int64_t(seconds * 1e6);
    s->real_time = s->live_time;
    s->num_channels = 1024;
    for (size_t i = 0; i < 1024 && i < rate.size(); i++) {
        s->counts[i] = uint32_t(std::llround(rate[i] * seconds));
        s->total_counts += int32_t(s->counts[i]);
    }
}

// A 1024-channel setup at 3 keV per channel, with the Cs-137 peak at channel 662 / 3 ≈ 220.7 and
// no analysis mode set.
std::unique_ptr<TMeasureSetup> BaseSetup()
{
    auto su = std::make_unique<TMeasureSetup>();
    su->numChannels = 1024;
    su->energySlope = 3.0f;
    su->fwhmCs137 = 7.0f;
    su->peakPosCs137 = 662.0f / 3.0f;
    su->measurePeriod = 600;
    return su;
}

// Neither identification nor least squares is set. CalcResults returns 1, marks no results valid,
// copies the method's records into the result and still records the sample's live time.
TEST(MeasureEval, WithoutAnalysisOnlyTheMethodsRecordsAreCopied)
{
    auto su = BaseSetup();
    TNuclide n;
    n.name = "Cs-137";
    su->methodNuclides.Add(n);
    TEvalResult r;
    ResetEvalResult(&r);
    TSpectrum s;
    // sim_nai_shape gives a rate per channel for a named reference spectrum, and FillSpectrum
    // turns it into 10 s of counts.
    FillSpectrum(&s, zolsim::sim_nai_shape("Cs137_Unshielded"), 10);
    EXPECT_EQ(CalcResults(*su, 1.0f, s, TEvalOptions(), &r), 1);
    EXPECT_FALSE(r.resultsValid);
    EXPECT_EQ(r.resultNuclides.GetCount(), 1u);
    EXPECT_EQ(r.sample.sample_lt, s.live_time);
}

// Identification over 600 s of the Cs-137 reference. unknownNuclide is preset to 1 to show that
// this evaluation sets it back to 0.
TEST(MeasureEval, IdentificationNamesTheReferenceNuclide)
{
    auto su = BaseSetup();
    su->identMode = 1;
    std::vector<double> shape = zolsim::sim_nai_shape("Cs137_Unshielded");
    ASSERT_FALSE(shape.empty());
    TSpectrum s;
    FillSpectrum(&s, shape, 600);
    TEvalResult r;
    ResetEvalResult(&r);
    r.unknownNuclide = 1;
    CalcResults(*su, 1.0f, s, TEvalOptions(), &r);
    EXPECT_TRUE(r.resultsValid);
    EXPECT_EQ(r.unknownNuclide, 0);
    EXPECT_GT(r.peakCount, 0);
    bool cs = false;
    for (const TNuclide &n : r.resultNuclides)
        if (n.nuclideName == "Cs-137") {
            cs = true;
            EXPECT_EQ(n.type, NUC_TYPE_IDENTIFIED);
            EXPECT_GT(n.activity, 0.0f);
        }
    EXPECT_TRUE(cs);
}

TEST(MeasureEval, LeastSquaresGivesHalfTheStandardsActivityForHalfItsRate)
{
    auto su = BaseSetup();
    su->lsqMode = 1;
    std::vector<double> cs = zolsim::sim_nai_shape("Cs137_Unshielded");
    std::vector<double> bg = zolsim::sim_nai_shape("background");
    ASSERT_FALSE(cs.empty());
    ASSERT_FALSE(bg.empty());
    // The reference files hold the background already; the standard is the
    // Cs file, the sample background plus half of the Cs file's net part.
    const double t = 1800;
    // Alarm limits of 1e9 keep the result off any alarm, and the 0.001 detection limit keeps a
    // result near 500 above detection.
    TNuclide n;
    n.name = "Cs-137";
    n.nuclideName = "Cs-137";
    n.metNucId = 5;
    n.detectionLimit = 0.001f;
    n.alarmLimit = n.alarmLimit2 = n.alarmLimit3 = 1e9f;
    n.prec = 2;
    su->methodNuclides.Add(n);
    su->corrFactors = {1.0f};
    lsq_calib_set_t &set = su->calibSet;
    set.count = 1;
    set.detection_limit[0] = 0.001f;
    for (int k = 0; k < 3; k++)
        set.alarm_limit[0][k] = 1e9f;
    // One standard of weight 1 and activity 1000. Its calibration and background spectra are each
    // counted for t seconds from the reference rates.
    lsq_standard_t &st = set.standards[0];
    st.weight = 1.0f;
    st.activity[0] = 1000.0f;
    st.calib_lt = st.calib_ct = st.bg_lt = st.bg_ct = int64_t(t * 1e6);
    for (int i = 0; i < 1024; i++) {
        st.calib_spec[i] = int32_t(std::llround(cs[size_t(i)] * t));
        st.bg_spec[i] = int32_t(std::llround(bg[size_t(i)] * t));
    }
    st.rois.count = 1;
    // The ROI spans channels 190 to 250 around the Cs-137 peak near channel 220.7. The method uses
    // the standard's ROIs and background.
    st.rois.roi[0] = {190, 250, 1};
    su->rois = st.rois;
    su->background.bg_lt = su->background.bg_ct = int64_t(t * 1e6);
    std::memcpy(su->background.bg_spec, st.bg_spec, sizeof st.bg_spec);
    std::vector<double> sample(1024);
    for (size_t i = 0; i < 1024; i++)
        sample[i] = bg[i] + 0.5 * std::max(0.0, cs[i] - bg[i]);
    TSpectrum s;
    FillSpectrum(&s, sample, t);
    TEvalResult r;
    ResetEvalResult(&r);
    CalcResults(*su, 1.0f, s, TEvalOptions(), &r);
    ASSERT_TRUE(r.resultsValid);
    ASSERT_EQ(r.resultNuclides.GetCount(), 1u);
    EXPECT_NEAR(r.resultNuclides[0].activity, 500.0f, 25.0f);
    EXPECT_FALSE(r.resultNuclides[0].belowDet);
    EXPECT_FALSE(r.fitFailed);

    // Least squares divide by the weight: without one the fit fails, says
    // why, and the next good fit clears it. A failed fit leaves the method's
    // records as prepared, no fit quality and no alarm bits, and the sums,
    // gain correction and unknown-nuclide flag of the last good fit.
    r.overLimitBits = 0x11; // as an alarming earlier fit leaves them
    r.unknownNuclide = 1;
    // A copy of the good fit, to compare with what the failed fit keeps.
    const TEvalResult good = r;
    ASSERT_NE(good.qualityOfFit, 0.0f);
    // Weight 0 makes the fit fail with the reason checked next.
    CalcResults(*su, 0.0f, s, TEvalOptions(), &r);
    EXPECT_TRUE(r.fitFailed);
    EXPECT_EQ(r.fitError, "the sample weight 0 is not above 0");
    ASSERT_EQ(r.resultNuclides.GetCount(), su->methodNuclides.GetCount());
    EXPECT_EQ(r.resultNuclides[0].activity, su->methodNuclides[0].activity);
    EXPECT_EQ(r.resultNuclides[0].activitySd, su->methodNuclides[0].activitySd);
    EXPECT_EQ(r.resultNuclides[0].belowDet, su->methodNuclides[0].belowDet);
    EXPECT_EQ(r.resultNuclides[0].overLimit, su->methodNuclides[0].overLimit);
    // The prepared record differs from the good fit's, which shows that the rows were replaced
    // rather than left from the good fit.
    EXPECT_NE(r.resultNuclides[0].activity, good.resultNuclides[0].activity);
    EXPECT_EQ(r.qualityOfFit, 0.0f);
    EXPECT_EQ(r.overLimitBits, 0);
    EXPECT_EQ(r.sumAct, good.sumAct);
    EXPECT_EQ(r.sumNormAct, good.sumNormAct);
    EXPECT_EQ(r.gainCorr, good.gainCorr);
    EXPECT_EQ(r.unknownNuclide, 1);
    // With weight 1 again, a good fit clears both the failure flag and its text.
    CalcResults(*su, 1.0f, s, TEvalOptions(), &r);
    EXPECT_FALSE(r.fitFailed);
    EXPECT_TRUE(r.fitError.empty());

    // The other inputs a fit cannot do without.
    struct {
        std::function<void(TMeasureSetup &, TSpectrum &)> spoil;
        const char *reason;
    } cases[] = {
        {[](TMeasureSetup &, TSpectrum &sp) { sp.live_time = 0; }, "the spectrum has no live time"},
        {[](TMeasureSetup &m, TSpectrum &) { m.background.bg_lt = 0; },
         "the method's local background has no live time"},
        {[](TMeasureSetup &m, TSpectrum &) { m.calibSet.standards[0].weight = 0; },
         "standard 1 has no live time or no weight above 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reason);
        // Each case spoils its own copies of the setup and spectrum, so only one input is missing
        // at a time. r is reused and each failure replaces the previous reason, which names the
        // standard by its 1-based number.
        TMeasureSetup spoilt = *su;
        TSpectrum sp = s;
        c.spoil(spoilt, sp);
        CalcResults(spoilt, 1.0f, sp, TEvalOptions(), &r);
        EXPECT_TRUE(r.fitFailed);
        EXPECT_EQ(r.fitError, c.reason);
    }
}

} // namespace
