// A scratch database with the default data (all three methods, the steel
// method's thickness correction) and helpers that seed further methods,
// nuclides, standards and stored calibrations.
#pragma once

#include "database/zol_db_fixture.h"
#include "database/spect_row.h"
#include "measure/prep_repo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace prepseed {

using Roi = std::pair<float, float>;

// Each helper inserts rows through its own committed transaction. Every id comes from the single
// counter nextId_, shared by all tables, so seeded rows never repeat an id among themselves.
class Seeder {
public:
    explicit Seeder(IBPP::Database db) : db_(db) {}

    int method(int lsq, int period = 300, const std::string &name = "Seeded", const std::string &description = "")
    {
        // The id is taken before the insert so it can be bound and returned; a failed insert still
        // uses up that id.
        int id = next();
        run("INSERT INTO DB_METHODS (ID,NAME,DESCRIPTION,MEASURE_PERIOD,BG_MEASURE_PERIOD,LSQ_ANALYSIS) "
            "VALUES (?,?,?,?,?,?)",
            [&](IBPP::Statement st) {
                st->Set(1, int32_t(id));
                st->Set(2, name);
                st->Set(3, description);
                // Measurement and background periods both get the same `period`.
                st->Set(4, int32_t(period));
                st->Set(5, int32_t(period));
                st->Set(6, int32_t(lsq));
            });
        return id;
    }

    int nuclide(const std::string &name, float halfLife, int unit, const std::vector<Roi> &rois, int color = 2)
    {
        // Each ROI row takes its own id from next() after the nuclide's id, so a nuclide with two
        // ROIs uses three consecutive ids.
        int id = next();
        run("INSERT INTO DB_NUCLIDES (ID,NAME,HALF_LIFE,UNIT) VALUES (?,?,?,?)", [&](IBPP::Statement st) {
            st->Set(1, int32_t(id));
            st->Set(2, name);
            st->Set(3, halfLife);
            st->Set(4, int32_t(unit));
        });
        // An empty `rois` leaves a nuclide with no DB_ROIS rows. Every ROI of one call gets the
        // same `color`.
        for (const Roi &r : rois)
            run("INSERT INTO DB_ROIS (ID,NUC_ID,LO,HI,COLOR) VALUES (?,?,?,?,?)", [&](IBPP::Statement st) {
                st->Set(1, int32_t(next()));
                st->Set(2, int32_t(id));
                st->Set(3, r.first);
                st->Set(4, r.second);
                st->Set(5, int32_t(color));
            });
        return id;
    }

    int methodNuclide(int met, int nuc, const std::string &name = "N", float alarm = 1.0f, int flags = 0)
    {
        int id = next();
        run("INSERT INTO DB_METHODS_NUC (ID,MET_ID,NUC_ID,NAME,DETECTION_LIMIT,ALARM_LIMIT,ALARM_LIMIT2,ALARM_LIMIT3,"
            "UNITS,PREC,FLAGS) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
            [&](IBPP::Statement st) {
                st->Set(1, int32_t(id));
                st->Set(2, int32_t(met));
                st->Set(3, int32_t(nuc));
                st->Set(4, name);
                // Detection limit is fixed at 0.5. The three alarm limits scale from `alarm`: 1.0
                // gives 1, 2 and 3.
                st->Set(5, 0.5f);
                st->Set(6, alarm);
                st->Set(7, alarm * 2);
                st->Set(8, alarm * 3);
                st->Set(9, std::string("Bq/g"));
                st->Set(10, int32_t(2));
                st->Set(11, int32_t(flags));
            });
        return id;
    }

    int standard(int met, const IBPP::Date &ref = IBPP::Date(2020, 1, 1), float weight = 100.0f)
    {
        int id = next();
        run("INSERT INTO DB_ETALONS (ID,MET_ID,NAME,REF_DATE,WEIGHT) VALUES (?,?,?,?,?)", [&](IBPP::Statement st) {
            st->Set(1, int32_t(id));
            st->Set(2, int32_t(met));
            // The name is derived from the id, e.g. id 100005 gives "S100005", so standards of one
            // run have distinct names.
            st->Set(3, std::string("S") + std::to_string(id));
            st->Set(4, ref);
            st->Set(5, weight);
        });
        return id;
    }

    // Links a standard to a method nuclide row; the link row's own id is not returned.
    void activity(int et, int metNuc, float activity)
    {
        run("INSERT INTO DB_ET_ACTIVITY (ID,ET_ID,MET_NUC_ID,ACTIVITY) VALUES (?,?,?,?)", [&](IBPP::Statement st) {
            st->Set(1, int32_t(next()));
            st->Set(2, int32_t(et));
            st->Set(3, int32_t(metNuc));
            st->Set(4, activity);
        });
    }

    // A stored spectrum: channel i holds fill + i. id 0 takes the next free id.
    int spectrum(const TInstrumentIdentity &who, int fill, int id = 0, double live = 100e6, double real = 110e6,
                 float slope = 3.0f)
    {
        // With fill 1000, channel 0 holds 1000, channel 1 holds 1001, and so on.
        std::vector<int32_t> counts(SPECT_CHANNELS);
        for (int i = 0; i < SPECT_CHANNELS; ++i)
            counts[i] = fill + i;
        return insertSpectrum(who, counts, id, live, real, {21.5f, 1.5f, slope, 7.25f, 220.5f});
    }

    // A stored spectrum of `rate` counts per second per channel, measured for
    // `seconds` of live and real time, as a calibration page stores one.
    int rateSpectrum(const TInstrumentIdentity &who, const std::vector<double> &rate, double seconds)
    {
        // Channels past the end of `rate` stay 0; rates beyond SPECT_CHANNELS are ignored.
        std::vector<int32_t> counts(SPECT_CHANNELS, 0);
        for (size_t i = 0; i < counts.size() && i < rate.size(); i++)
            counts[i] = int32_t(std::llround(rate[i] * seconds));
        // Live and real time are both `seconds` scaled by 1e6, matching the 100e6 and 110e6
        // defaults of spectrum().
        return insertSpectrum(who, counts, 0, seconds * 1e6, seconds * 1e6, {20.0f, 0.0f, 3.0f, 7.0f, 220.0f});
    }

    // `owner` goes into ET_ID whatever the kind; localBackground passes a method id there.
    // USERNAME is always 'T'.
    void calibration(int spect, int owner, int kind, const IBPP::Timestamp &when)
    {
        run("INSERT INTO DB_CALIBRATIONS (ID,SPECT_ID,ET_ID,BG_FLAG,DATE_TIME,USERNAME) VALUES (?,?,?,?,?,'T')",
            [&](IBPP::Statement st) {
                st->Set(1, int32_t(next()));
                st->Set(2, int32_t(spect));
                st->Set(3, int32_t(owner));
                st->Set(4, int32_t(kind));
                st->Set(5, when);
            });
    }

    // Standard spectrum and standard background, both measured with `who`.
    void calibrateStandard(int et, const TInstrumentIdentity &who,
                           const IBPP::Timestamp &when = IBPP::Timestamp(2020, 1, 31, 15, 30, 0), int fill = 1000)
    {
        // Two separate spectra are stored, fill `fill` for the standard and fill 5 for its
        // background, both with the same timestamp.
        calibration(spectrum(who, fill), et, CALIB_KIND_STANDARD, when);
        calibration(spectrum(who, 5), et, CALIB_KIND_STANDARD_BG, when);
    }

    int localBackground(int met, const TInstrumentIdentity &who, int fill = 7)
    {
        int s = spectrum(who, fill);
        // The timestamp is fixed and not taken as a parameter.
        calibration(s, met, CALIB_KIND_METHOD_BG, IBPP::Timestamp(2020, 2, 1));
        return s;
    }

    // Runs a statement with no parameters, in its own committed transaction.
    void exec(const std::string &sql)
    {
        run(sql, [](IBPP::Statement) {});
    }

    // Post-increment, so the first call returns 100000 and each later call returns one more.
    int next() { return nextId_++; }

private:
    struct SpectrumValues {
        float temperature, offset, slope, fwhm, peak;
    };

    int insertSpectrum(const TInstrumentIdentity &who, const std::vector<int32_t> &counts, int id, double live,
                       double real, const SpectrumValues &v)
    {
        // Only id 0 draws a fresh id. Any other value is inserted as given, and a clash with an
        // existing row is not checked here.
        if (id == 0)
            id = next();
        // The counts are turned into blob bytes before the transaction starts; only the save into
        // the database happens inside it.
        const std::string blob = SpectrumBlobBytes(counts.data(), int(counts.size()));
        // DEVICE is always 1, and ENERGY_QUAD, ENERGY_CALC and TOTAL_CNTS are always 0.
        run("INSERT INTO DB_SPECT (ID,DEVICE,DATE_TIME,TEMPERATURE,SERIAL,LUT_CHSUM,LIVE_TIME,CLOCK_TIME,NCHANNELS,"
            "FLAGS,ENERGY_OFFSET,ENERGY_SLOPE,ENERGY_QUAD,ENERGY_CALC,TOTAL_CNTS,SPECTRUM,FWHM_CS137,PEAKPOS_CS137) "
            "VALUES (?,1,?,?,?,?,?,?,?,?,?,?,0,0,0,?,?,?)",
            [&](IBPP::Statement st, IBPP::Transaction tr) {
                // The blob is created on the statement's own transaction and saved before it is
                // bound, so the blob and the row referring to it are committed together.
                IBPP::Blob b = IBPP::BlobFactory(db_, tr);
                b->Save(blob);
                st->Set(1, int32_t(id));
                st->Set(2, IBPP::Timestamp(2020, 1, 31, 10, 0, 0));
                st->Set(3, v.temperature);
                st->Set(4, std::string(who.serial.utf8_str()));
                st->Set(5, int32_t(who.lutChecksum));
                st->Set(6, live);
                st->Set(7, real);
                st->Set(8, int32_t(who.numChannels));
                st->Set(9, int32_t(who.flags));
                st->Set(10, v.offset);
                st->Set(11, v.slope);
                st->Set(12, b);
                st->Set(13, v.fwhm);
                st->Set(14, v.peak);
            });
        return id;
    }

    void run(const std::string &sql, const std::function<void(IBPP::Statement)> &bind)
    {
        // Adapts a binder that needs only the statement to the two-argument form, so all inserts
        // share one execution path.
        run(sql, [&](IBPP::Statement st, IBPP::Transaction) { bind(st); });
    }
    void run(const std::string &sql, const std::function<void(IBPP::Statement, IBPP::Transaction)> &bind)
    {
        // Steps must run in this order: start, prepare, bind, execute, commit. Commit is reached
        // only if Execute returns without throwing.
        IBPP::Transaction tr = IBPP::TransactionFactory(db_);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db_, tr);
        st->Prepare(sql);
        bind(st, tr);
        st->Execute();
        tr->Commit();
    }

    IBPP::Database db_;
    // Shared by every insert, including ROI, activity and calibration rows whose ids are not
    // returned.
    int nextId_ = 100000;
};

using DefaultDataDbTest = dbtest::DefaultDataDbTest;

} // namespace prepseed
