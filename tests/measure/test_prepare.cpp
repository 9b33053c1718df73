// Preparation of a measurement against the Firebird test server: the default
// methods with stored calibrations, and the edge cases as one table.
#include "analysis/QA_subr.h"
#include "measure/prepare.h"
#include "results/spectimp_core.h"
#include "database/schema_catalog.h"
#include "prep_seed.h"

#include <gtest/gtest.h>

#include "log/log.h"

#include <fstream>
#include <memory>
#include <sstream>

using prepseed::Seeder;

namespace {

// The serial number, look-up-table checksum, channel count and flags a calibration must match; the
// edge cases change each of them in turn.
const TInstrumentIdentity kIdentity{"SN-4711", 77, 1024, 3};

// A live request: no replay spectrum, a slope of 3 keV per channel and the offset left at its
// default.
TPrepareRequest LiveRequest(int methodId, const TInstrumentIdentity &who = kIdentity)
{
    TPrepareRequest r;
    r.methodId = methodId;
    r.instrument.identity = who;
    r.instrument.energySlope = 3.0f;
    r.instrument.temperature = 20.0f;
    return r;
}

class PrepareTest : public prepseed::DefaultDataDbTest {
protected:
    // Every preparation writes into the same setup, so each check reads what the latest call left
    // there.
    int Prepare(const TPrepareRequest &r) { return PrepareMeasurement(db, r, setup.get()); }
    std::unique_ptr<TMeasureSetup> setup = std::make_unique<TMeasureSetup>();
};

// Runs a query in its own transaction and collects the integer in the first column of every row,
// in the order returned.
std::vector<int> Ids(IBPP::Database db, const std::string &sql)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Execute(sql);
    std::vector<int> out;
    int id = 0;
    while (st->Fetch()) {
        st->Get(1, id);
        out.push_back(id);
    }
    tr->Commit();
    return out;
}

TEST_F(PrepareTest, DefaultMethodsWithStoredCalibrations)
{
    Seeder seed(db);
    const std::vector<int> methods = Ids(db, "SELECT ID FROM DB_METHODS ORDER BY ID");
    // The default data hold exactly three methods, which in id order have these nuclide counts and
    // measuring periods.
    ASSERT_EQ(methods.size(), 3u);
    const size_t nuclides[] = {1, 6, 4};
    const int periods[] = {300, 600, 1200};
    // Every standard of every method is calibrated with kIdentity, and each method gets a local
    // background, so all three can be prepared.
    for (int m : methods) {
        for (int et : Ids(db, "SELECT ID FROM DB_ETALONS WHERE MET_ID=" + std::to_string(m) + " ORDER BY ID"))
            seed.calibrateStandard(et, kIdentity);
        seed.localBackground(m, kIdentity);
    }
    // Reference date of the default standards 2007-01-01, calibrated 2020-01-31.
    const double t = (double)(IBPP::Date(2020, 1, 31).GetDays() - IBPP::Date(2007, 1, 1).GetDays()) * 86400.0;

    for (size_t k = 0; k < methods.size(); ++k) {
        SCOPED_TRACE(k);
        // Each method must prepare; on failure the setup's error text is shown.
        ASSERT_EQ(Prepare(LiveRequest(methods[k])), PREP_OK) << setup->errorText;
        EXPECT_EQ(setup->measurePeriod, periods[k]);
        EXPECT_EQ(setup->elapsed, periods[k]);
        EXPECT_EQ(setup->lsqMode, 1);
        EXPECT_EQ(setup->identMode, 0);
        EXPECT_EQ(setup->serial, "SN-4711");
        ASSERT_EQ(setup->methodNuclides.GetCount(), nuclides[k]);
        ASSERT_EQ(setup->calibSet.count, (int)nuclides[k]);
        EXPECT_EQ(setup->background.bg_spec[10], 17);
        EXPECT_EQ(setup->background.bg_lt, 100000000);
        // Each default standard carries activity 1 of the nuclide at its own position.
        for (size_t i = 0; i < nuclides[k]; ++i) {
            const TNuclide &n = setup->methodNuclides[i];
            const lsq_standard_t &st = setup->calibSet.standards[i];
            EXPECT_EQ(st.calib_spec[3], 1003);
            EXPECT_EQ(st.bg_spec[3], 8);
            EXPECT_EQ(st.calib_ct, 110000000);
            // Standard i expects the decayed activity of its own nuclide and zero for every other
            // nuclide.
            EXPECT_FLOAT_EQ(st.activity[i], (float)QA_get_activity(1.0, n.halfLife, n.halfLifeUnit, t)) << i;
            for (size_t j = 0; j < nuclides[k]; ++j) {
                if (j != i) {
                    EXPECT_EQ(st.activity[j], 0.0f);
                }
            }
            EXPECT_EQ(st.rois.count, n.rois.count);
            // Each nuclide's first alarm limit lands in the calibration set.
            EXPECT_FLOAT_EQ(setup->calibSet.alarm_limit[i][0], n.alarmLimit);
            EXPECT_EQ(n.belowDet, false);
        }
    }

    // Steel: Co-60 with its region 1100..1400 keV at 3 keV per channel.
    ASSERT_EQ(Prepare(LiveRequest(methods[0])), PREP_OK);
    const TNuclide &co = setup->methodNuclides[0];
    EXPECT_EQ(co.nuclideName, "Co-60");
    EXPECT_EQ(co.name, "Cobalt");
    ASSERT_EQ(co.rois.count, 1);
    // 1100 / 3 = 366.67 gives 366, and 1400 / 3 = 466.67 gives 466.
    EXPECT_EQ(co.rois.roi[0].lo, 366);
    EXPECT_EQ(co.rois.roi[0].hi, 466);
    EXPECT_EQ(setup->rois.count, 1);

    // A replay of a stored spectrum takes the identity of the instrument that measured it.
    const int stored = seed.spectrum(kIdentity, 40);
    TPrepareRequest replay;
    replay.methodId = methods[1];
    replay.spectId = stored;
    ASSERT_EQ(Prepare(replay), PREP_OK) << setup->errorText;
    EXPECT_TRUE(setup->simulation);
    EXPECT_EQ(setup->serial, "SN-4711");
    EXPECT_EQ(setup->lutChecksum, 77);
    EXPECT_EQ(setup->deviceFlags, 3);
    EXPECT_EQ(setup->numChannels, 1024);
    EXPECT_FLOAT_EQ(setup->energyOffset, 1.5f);
    EXPECT_FLOAT_EQ(setup->temperature, 21.5f);
    EXPECT_FLOAT_EQ(setup->peakPosCs137, 220.5f);
    EXPECT_EQ(setup->replay.liveTime, 100000000);
    EXPECT_EQ(setup->replay.realTime, 110000000);
    EXPECT_EQ(setup->replay.fwhmField, 725);
    // Channel 1023 holds the base plus its channel number.
    EXPECT_EQ(setup->replay.counts[1023], 40 + 1023);
    // It was measured for 100 s of live time, not for the method's 600 s.
    EXPECT_EQ(setup->elapsed, 100);
    EXPECT_EQ(setup->measurePeriod, 100);
    EXPECT_FALSE(setup->replay.measuredAt.has_value()) << "a stored sample's replay is stored as of now";
    // The replay still calibrates all six nuclides of the method.
    EXPECT_EQ(setup->calibSet.count, 6);

    // An imported assay-log entry: its own live time (420.4 s) in whole
    // seconds, and its own record date for the rows it is stored in.
    TScratchSpectRow entry;
    entry.when = IBPP::Timestamp(2024, 3, 10, 9, 15, 30);
    entry.serial = kIdentity.serial;
    entry.lutChsum = kIdentity.lutChecksum;
    entry.flags = kIdentity.flags;
    entry.numChannels = kIdentity.numChannels;
    // 420.4 s in microseconds; the elapsed time drops the fraction.
    entry.liveTime = 420.4e6;
    entry.clockTime = 428e6;
    entry.energySlope = 3.0f;
    // The scratch slot is overwritten on each store, and the replay request keeps pointing at it.
    StoreScratchSpectrum(db, IMPORT_SCRATCH_SPECT_ID, entry);
    replay.spectId = IMPORT_SCRATCH_SPECT_ID;
    ASSERT_EQ(Prepare(replay), PREP_OK) << setup->errorText;
    EXPECT_EQ(setup->elapsed, 420);
    EXPECT_EQ(setup->measurePeriod, 420);
    ASSERT_TRUE(setup->replay.measuredAt.has_value());
    EXPECT_TRUE(*setup->replay.measuredAt == IBPP::Timestamp(2024, 3, 10, 9, 15, 30));
    // An entry without a valid date leaves the row's date NULL: stored as of now.
    entry.when.reset();
    StoreScratchSpectrum(db, IMPORT_SCRATCH_SPECT_ID, entry);
    ASSERT_EQ(Prepare(replay), PREP_OK) << setup->errorText;
    EXPECT_FALSE(setup->replay.measuredAt.has_value());
}

TEST_F(PrepareTest, SteelThicknessCorrection)
{
    Seeder seed(db);
    // Steel is the method with the lowest id.
    const int steel = Ids(db, "SELECT ID FROM DB_METHODS ORDER BY ID").front();
    for (int et : Ids(db, "SELECT ID FROM DB_ETALONS WHERE MET_ID=" + std::to_string(steel)))
        seed.calibrateStandard(et, kIdentity);
    seed.localBackground(steel, kIdentity);

    struct C {
        const char *what;
        std::vector<TDescValue> description;
        float factor;
    };
    // Each case holds a label, the description fields as name, variable mark and value, then the
    // factor expected for Steel's nuclide. 20 mm gives 1.213; 100 mm lies beyond the table and
    // gives the same 2.278 as 60 mm; of two THICKNESS fields the later one, 60, decides; the other
    // cases expect 1.0.
    const C cases[] = {
        {"the field's NAME, 20 mm", {{"SAMPLE", false, 0}, {"THICKNESS", true, 20}}, 1.213f},
        {"NAME in another case", {{"thickness", true, 10}}, 1.0f},
        {"beyond the table", {{"THICKNESS", true, 100}}, 2.278f},
        {"the last matching field counts", {{"THICKNESS", true, 4}, {"THICKNESS", true, 60}}, 2.278f},
        {"the caption is not the field", {{"Sample thickness", true, 20}}, 1.0f},
        {"a text field is no variable", {{"THICKNESS", false, 20}}, 1.0f},
        {"no description", {}, 1.0f},
    };
    for (const C &c : cases) {
        TPrepareRequest r = LiveRequest(steel);
        r.description = c.description;
        ASSERT_EQ(Prepare(r), PREP_OK) << c.what << ": " << setup->errorText;
        // A single factor entry is made for Steel's single nuclide even when no thickness applies.
        ASSERT_EQ(setup->corrFactors.size(), 1u);
        EXPECT_NEAR(setup->GetCorrFactor(setup->methodNuclides[0].metNucId), c.factor, 1e-5) << c.what;
        // An id without a factor gives 1.0.
        EXPECT_EQ(setup->GetCorrFactor(-5), 1.0) << c.what;
    }
}

// One edge case: seeds its own method, says how to prepare it and what to expect.
struct EdgeCase {
    const char *what;
    // Seeds rows through the shared seeder and returns the request to prepare.
    std::function<TPrepareRequest(Seeder &)> seed;
    // The return code the preparation must give.
    int code;
    // Further checks on the setup; null when the code alone is checked.
    std::function<void(const TMeasureSetup &)> check;
};

// A method with `n` nuclides (one region each), `standards` standards each
// calibrated with the instrument, and a local background.
int CalibratedMethod(Seeder &s, int n, int standards, int lsq = 1)
{
    // The argument becomes the method's least-squares value, which decides the modes checked in
    // the edge cases.
    int m = s.method(lsq);
    std::vector<int> metNucs;
    for (int i = 0; i < n; ++i)
        metNucs.push_back(s.methodNuclide(m, s.nuclide("X-" + std::to_string(i), 10, 4, {{600.0f + i, 700.0f + i}})));
    for (int k = 0; k < standards; ++k) {
        int et = s.standard(m);
        // Only the first n standards carry an activity, 10 of the nuclide at their own position;
        // any further standard has none.
        if (k < n)
            s.activity(et, metNucs[(size_t)k], 10);
        s.calibrateStandard(et, kIdentity);
    }
    s.localBackground(m, kIdentity);
    return m;
}

TEST_F(PrepareTest, EdgeCases)
{
    // The seeder's method value sets the modes: 0 gives lsqMode 0, 9 gives lsqMode 2, 2 gives
    // identMode 1 and 4 gives identMode 2. Least squares off needs no nuclides or calibration at
    // all.
    const EdgeCase cases[] = {
        {"least squares off: no calibration needed", [](Seeder &s) { return LiveRequest(s.method(0)); }, PREP_OK,
         [](const TMeasureSetup &m) {
             EXPECT_EQ(m.lsqMode, 0);
             EXPECT_EQ(m.calibSet.count, 0);
             EXPECT_TRUE(m.methodNuclides.IsEmpty());
         }},
        {"identification with the built-in library, no background", [](Seeder &s) { return LiveRequest(s.method(2)); },
         PREP_OK,
         [](const TMeasureSetup &m) {
             // Without a local background, identification leaves the background at zero.
             EXPECT_EQ(m.identMode, 1);
             EXPECT_EQ(m.background.bg_lt, 0);
             EXPECT_EQ(m.background.bg_spec[100], 0);
         }},
        {"identification with the method's library, no background", [](Seeder &s) { return LiveRequest(s.method(4)); },
         PREP_OK, [](const TMeasureSetup &m) { EXPECT_EQ(m.identMode, 2); }},
        {"identification uses the local background when there is one",
         [](Seeder &s) {
             int m = s.method(2);
             // With a local background of its own, identification takes it into the setup.
             s.localBackground(m, kIdentity, 9);
             return LiveRequest(m);
         },
         PREP_OK, [](const TMeasureSetup &m) { EXPECT_EQ(m.background.bg_spec[1], 10); }},
        {"adaptive matrix", [](Seeder &s) { return LiveRequest(CalibratedMethod(s, 1, 1, 9)); }, PREP_OK,
         [](const TMeasureSetup &m) { EXPECT_EQ(m.lsqMode, 2); }},
        {"first nuclide without regions",
         [](Seeder &s) {
             // Only the first nuclide must have regions: a first nuclide without any refuses, a
             // later one without any is accepted.
             int m = s.method(1);
             s.methodNuclide(m, s.nuclide("A", 1, 4, {}));
             s.methodNuclide(m, s.nuclide("B", 1, 4, {{100, 200}}));
             return LiveRequest(m);
         },
         PREP_NO_ROIS, nullptr},
        {"a later nuclide without regions",
         [](Seeder &s) {
             int m = s.method(1);
             s.methodNuclide(m, s.nuclide("A", 1, 4, {{100, 200}}));
             s.methodNuclide(m, s.nuclide("B", 1, 4, {}));
             // Two calibrated standards for the two nuclides, so calibration is complete.
             for (int k = 0; k < 2; ++k)
                 s.calibrateStandard(s.standard(m), kIdentity);
             s.localBackground(m, kIdentity);
             return LiveRequest(m);
         },
         PREP_OK, [](const TMeasureSetup &m) { EXPECT_EQ(m.methodNuclides[1].rois.count, 0); }},
        {"three nuclides, two standards", [](Seeder &s) { return LiveRequest(CalibratedMethod(s, 3, 2)); },
         PREP_BAD_STANDARDS, nullptr},
        {"three nuclides, three standards without activities",
         [](Seeder &s) {
             // Three standards for three nuclides pass even though none carries an activity, while
             // two standards for three nuclides are refused.
             int m = s.method(1);
             for (int i = 0; i < 3; ++i)
                 s.methodNuclide(m, s.nuclide("N", 1, 4, {{100, 200}}));
             for (int k = 0; k < 3; ++k)
                 s.calibrateStandard(s.standard(m), kIdentity);
             s.localBackground(m, kIdentity);
             return LiveRequest(m);
         },
         PREP_OK, [](const TMeasureSetup &m) { EXPECT_EQ(m.calibSet.standards[0].activity[0], 0.0f); }},
        {"calibrated with another serial number",
         [](Seeder &s) {
             // This and the next three cases each change one identity field against the
             // calibration's, and any mismatch makes the calibration incomplete.
             return LiveRequest(CalibratedMethod(s, 1, 1), {"SN-9", 77, 1024, 3});
         },
         PREP_INCOMPLETE_CALIB, nullptr},
        {"calibrated with another look-up table",
         [](Seeder &s) {
             return LiveRequest(CalibratedMethod(s, 1, 1), {"SN-4711", 78, 1024, 3});
         },
         PREP_INCOMPLETE_CALIB, nullptr},
        {"calibrated with another channel count",
         [](Seeder &s) {
             return LiveRequest(CalibratedMethod(s, 1, 1), {"SN-4711", 77, 512, 3});
         },
         PREP_INCOMPLETE_CALIB, nullptr},
        {"calibrated with other flags",
         [](Seeder &s) {
             return LiveRequest(CalibratedMethod(s, 1, 1), {"SN-4711", 77, 1024, 0});
         },
         PREP_INCOMPLETE_CALIB, nullptr},
        {"a standard without its background",
         [](Seeder &s) {
             int m = s.method(1);
             s.methodNuclide(m, s.nuclide("N", 1, 4, {{100, 200}}));
             int et = s.standard(m);
             // Only the standard's own spectrum is stored, without its background spectrum.
             s.calibration(s.spectrum(kIdentity, 1), et, CALIB_KIND_STANDARD, IBPP::Timestamp(2020, 1, 2));
             s.localBackground(m, kIdentity);
             return LiveRequest(m);
         },
         PREP_INCOMPLETE_CALIB, nullptr},
        {"least squares without a local background",
         [](Seeder &s) {
             int m = s.method(1);
             s.methodNuclide(m, s.nuclide("N", 1, 4, {{100, 200}}));
             // A calibrated standard, but no local background.
             s.calibrateStandard(s.standard(m), kIdentity);
             return LiveRequest(m);
         },
         PREP_INCOMPLETE_CALIB, nullptr},
        {"the higher spectrum id wins over the later date",
         [](Seeder &s) {
             // The spectrum with id 900002 is dated ten days after the standard, and 900001 later
             // still; the higher id is used, as its base count of 300 shows.
             int m = s.method(1);
             int mn = s.methodNuclide(m, s.nuclide("N", 10, 2, {{100, 200}}));
             int et = s.standard(m, IBPP::Date(2020, 1, 1));
             s.activity(et, mn, 100);
             s.calibration(s.spectrum(kIdentity, 300, 900002), et, CALIB_KIND_STANDARD, IBPP::Timestamp(2020, 1, 11));
             s.calibration(s.spectrum(kIdentity, 200, 900001), et, CALIB_KIND_STANDARD, IBPP::Timestamp(2020, 3, 1));
             s.calibration(s.spectrum(kIdentity, 5), et, CALIB_KIND_STANDARD_BG, IBPP::Timestamp(2020, 1, 2));
             s.localBackground(m, kIdentity);
             return LiveRequest(m);
         },
         PREP_OK,
         [](const TMeasureSetup &m) {
             EXPECT_EQ(m.calibSet.standards[0].calib_spec[0], 300);
             // decayed over the ten days to that spectrum's date
             EXPECT_FLOAT_EQ(m.calibSet.standards[0].activity[0], (float)QA_get_activity(100, 10, 2, 864000.0));
         }},
        {"2020-01-01 to 2020-01-31: 30 days of decay",
         [](Seeder &s) {
             int m = s.method(1);
             // Sum norm index 2.0 and FLAGS 15 for the method nuclide; 75 is the standard's
             // weight.
             int mn = s.methodNuclide(m, s.nuclide("N", 5.271f, 4, {{100, 200}}), "N", 2.0f, 15);
             int et = s.standard(m, IBPP::Date(2020, 1, 1), 75);
             s.activity(et, mn, 50);
             // The time of day adds nothing: the decay is exactly 30 days.
             s.calibrateStandard(et, kIdentity, IBPP::Timestamp(2020, 1, 31, 23, 59, 0));
             s.localBackground(m, kIdentity);
             return LiveRequest(m);
         },
         PREP_OK,
         [](const TMeasureSetup &m) {
             const lsq_standard_t &st = m.calibSet.standards[0];
             EXPECT_FLOAT_EQ(st.activity[0], (float)QA_get_activity(50, 5.271f, 4, 2592000.0));
             EXPECT_LT(st.activity[0], 50.0f);
             EXPECT_FLOAT_EQ(st.weight, 75.0f);
             EXPECT_EQ(st.summ_flags[0], 0); // FLAGS 15: in no sum
             EXPECT_EQ(st.summ_flags[1], 0);
             EXPECT_EQ(st.summ_flags[2], 0);
             EXPECT_FLOAT_EQ(m.calibSet.detection_limit[0], 0.5f);
             EXPECT_FLOAT_EQ(m.calibSet.summ_norm_index[0], 2.0f);
             EXPECT_FLOAT_EQ(m.calibSet.alarm_limit[0][2], 6.0f);
             EXPECT_TRUE(m.methodNuclides[0].suppressed);
         }},
        {"half-life 0: no decay",
         [](Seeder &s) {
             int m = s.method(1);
             int mn = s.methodNuclide(m, s.nuclide("N", 0.0f, 4, {{100, 200}}));
             int et = s.standard(m, IBPP::Date(2020, 1, 1));
             s.activity(et, mn, 50);
             s.calibrateStandard(et, kIdentity);
             s.localBackground(m, kIdentity);
             return LiveRequest(m);
         },
         PREP_OK, [](const TMeasureSetup &m) { EXPECT_EQ(m.calibSet.standards[0].activity[0], 50.0f); }},
        {"a missing replay spectrum, before the method is read",
         [](Seeder &s) {
             // The spectrum check comes first, so its code is returned although the method is
             // missing too.
             TPrepareRequest r;
             r.methodId = 987654; // no such method either
             r.spectId = 876543;
             return r;
         },
         PREP_NO_REPLAY_SPECTRUM, nullptr},
        {"no method row", [](Seeder &s) { return LiveRequest(987654); }, PREP_BAD_METHOD, nullptr},
        {"measuring time 0", [](Seeder &s) { return LiveRequest(s.method(0, 0)); }, PREP_BAD_METHOD, nullptr},
        {"21 nuclides", [](Seeder &s) { return LiveRequest(CalibratedMethod(s, 21, 21)); }, PREP_BAD_METHOD,
         [](const TMeasureSetup &m) { EXPECT_NE(m.errorText.Find("21 nuclides"), wxNOT_FOUND) << m.errorText; }},
        {"20 nuclides fit", [](Seeder &s) { return LiveRequest(CalibratedMethod(s, 20, 20)); }, PREP_OK,
         [](const TMeasureSetup &m) { EXPECT_EQ(m.calibSet.count, 20); }},
        {"21 standards",
         [](Seeder &s) {
             // The limit is 20 for nuclides and for standards: 21 of either refuses and names the
             // count in the error text, while 20 nuclides fit.
             int m = s.method(1);
             s.methodNuclide(m, s.nuclide("N", 1, 4, {{100, 200}}));
             for (int k = 0; k < 21; ++k)
                 s.standard(m);
             return LiveRequest(m);
         },
         PREP_BAD_METHOD,
         [](const TMeasureSetup &m) { EXPECT_NE(m.errorText.Find("21 standards"), wxNOT_FOUND) << m.errorText; }},
        {"51 regions in a nuclide",
         [](Seeder &s) {
             int m = s.method(1);
             // The limit of 50 regions holds per nuclide, over all nuclides of a method (30 + 21 =
             // 51) and within a standard.
             s.methodNuclide(m, s.nuclide("Many", 1, 4, std::vector<prepseed::Roi>(51, {100.0f, 200.0f})));
             return LiveRequest(m);
         },
         PREP_BAD_METHOD,
         [](const TMeasureSetup &m) { EXPECT_NE(m.errorText.Find("51 regions"), wxNOT_FOUND) << m.errorText; }},
        {"51 regions over the method",
         [](Seeder &s) {
             int m = s.method(1);
             s.methodNuclide(m, s.nuclide("A", 1, 4, std::vector<prepseed::Roi>(30, {100.0f, 200.0f})));
             s.methodNuclide(m, s.nuclide("B", 1, 4, std::vector<prepseed::Roi>(21, {300.0f, 400.0f})));
             return LiveRequest(m);
         },
         PREP_BAD_METHOD, nullptr},
        {"51 regions in a standard",
         [](Seeder &s) {
             int m = s.method(1);
             int mn = s.methodNuclide(m, s.nuclide("A", 1, 4, std::vector<prepseed::Roi>(30, {100.0f, 200.0f})));
             int et = s.standard(m);
             // Two activity rows for the same 30-region nuclide in one standard.
             s.activity(et, mn, 1);
             s.activity(et, mn, 2);
             s.calibrateStandard(et, kIdentity);
             s.localBackground(m, kIdentity);
             return LiveRequest(m);
         },
         PREP_BAD_METHOD, nullptr},
        {"slope 0: regions with the default calibration, members as read",
         [](Seeder &s) {
             // With slope 0 the regions use the default 3 keV per channel from zero: 600 / 3 = 200
             // and 700 / 3 = 233.3 gives 233, while the setup keeps the requested slope and
             // offset.
             TPrepareRequest r = LiveRequest(CalibratedMethod(s, 1, 1));
             r.instrument.energySlope = 0.0f;
             r.instrument.energyOffset = 12.0f;
             return r;
         },
         PREP_OK,
         [](const TMeasureSetup &m) {
             EXPECT_EQ(m.energySlope, 0.0f);
             EXPECT_EQ(m.energyOffset, 12.0f);
             EXPECT_EQ(m.rois.roi[0].lo, 200);
             EXPECT_EQ(m.rois.roi[0].hi, 233);
             EXPECT_EQ(m.rois.roi[0].tag, 2);
         }},
        {"regions clamped into the channel count",
         [](Seeder &s) {
             // 128 channels: the region 300 to 1400 keV gives channels 100 and 466, and 466 is
             // clamped to 127.
             TInstrumentIdentity small{"SN-4711", 77, 128, 3};
             int m = s.method(1);
             int mn = s.methodNuclide(m, s.nuclide("N", 1, 4, {{300, 1400}}));
             int et = s.standard(m);
             s.activity(et, mn, 1);
             s.calibrateStandard(et, small);
             s.localBackground(m, small);
             return LiveRequest(m, small);
         },
         PREP_OK,
         [](const TMeasureSetup &m) {
             EXPECT_EQ(m.rois.roi[0].lo, 100);
             EXPECT_EQ(m.rois.roi[0].hi, 127);
         }},
    };
    // One seeder and one setup serve all cases in order, and each case seeds its own method.
    Seeder seed(db);
    for (const EdgeCase &c : cases) {
        SCOPED_TRACE(c.what);
        TPrepareRequest r = c.seed(seed);
        // Every case is prepared even after an earlier failure, and the check runs only when one
        // is given.
        EXPECT_EQ(Prepare(r), c.code) << setup->errorText;
        if (c.check)
            c.check(*setup);
    }
}

TEST_F(PrepareTest, LimitRefusalIsLogged)
{
    // The error log goes to a file in the test database's folder.
    const std::string file = db_.dir() + "/error.log";
    ASSERT_EQ(log_seterror(1, 0, 0, 0, file.c_str()), 0);
    Seeder seed(db);
    int m = seed.method(1);
    // 51 regions exceed the per-nuclide limit, and the name "Wide" must appear in the logged line.
    seed.methodNuclide(m, seed.nuclide("Many", 1, 4, std::vector<prepseed::Roi>(51, {100.0f, 200.0f})), "Wide");
    EXPECT_EQ(Prepare(LiveRequest(m)), PREP_BAD_METHOD);
    // The logger is reset before the file is read.
    log_reset_for_tests();
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    // The logged line names the method id, the nuclide's name and the region count.
    EXPECT_NE(text.str().find("Method " + std::to_string(m) + ": nuclide \"Wide\" has 51 regions of interest"),
              std::string::npos)
        << text.str();
}

TEST_F(PrepareTest, DatabaseErrorRefuses)
{
    Seeder seed(db);
    // Three nuclides and three calibrated standards: a method that prepares fully.
    const int m = CalibratedMethod(seed, 3, 3);

    // A second connection of our own, dropped by the server half-way.
    IBPP::Database own = db_.connect();
    const std::string ownId = schema_test::one(own, "SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
    TPrepareRequest r = LiveRequest(m);
    int calls = 0;
    // The hook runs before each numbered step; at step 8 it deletes this connection's row from the
    // Firebird monitoring table, which ends that attachment on the server.
    r.beforeStep = [&](int step) {
        if (step != 8)
            return;
        calls++;
        seed.exec("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + ownId);
    };
    EXPECT_EQ(PrepareMeasurement(own, r, setup.get()), PREP_DATABASE_ERROR);
    // The hook ran once, at step 8, and the preparation then stopped with a database error.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(setup->errorText.empty());
    EXPECT_EQ(PrepareRefusalMessage(PREP_DATABASE_ERROR, *setup), setup->errorText);
    // Releases the dropped connection.
    own.clear();

    // Nobody logged in: no connection at all.
    EXPECT_EQ(PrepareMeasurement(IBPP::Database(), LiveRequest(m), setup.get()), PREP_DATABASE_ERROR);
    EXPECT_FALSE(setup->errorText.empty());

    // A table gone: the error ends the preparation, whatever was read before.
    seed.exec("DROP TABLE DB_ET_ACTIVITY");
    EXPECT_EQ(Prepare(LiveRequest(m)), PREP_DATABASE_ERROR);
    // The error text names the dropped table, in whatever case the server writes it.
    EXPECT_NE(setup->errorText.Upper().Find("DB_ET_ACTIVITY"), wxNOT_FOUND) << setup->errorText;

    // And the next preparation on the same connection works again.
    EXPECT_EQ(Prepare(LiveRequest(seed.method(0))), PREP_OK);
}

} // namespace
