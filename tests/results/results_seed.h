// A scratch laboratory database with stored samples of the default methods
// for the results tests: the current schema, the default description fields
// (plus a text field "NOTE" and two fields that are no usable columns), the
// three default methods and a fourth sharing the first one's name, two
// spectra and six samples:
//   1  2026-03-01 00:00:00  SYSDBA   method 1  results, two nuclide rows, two regions
//   2  2026-03-31 23:59:59  O'Brien  method 4  results, two nuclide rows, NOTE with ";", quotes, CR LF
//   3  2026-02-28 12:00:00  sysdba   method 2  no results row, no spectrum row
//   4  2026-04-01 00:00:00  anna     method 3
//   5  1999-12-31 23:00:00  anna     method 1
//   6  no date              anna     method 1  (listed and exported nowhere)
#pragma once

#include "database/db_test_support.h"
#include "database/default_data.h"
#include "database/scratch_db.h"
#include "database/zol_database.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace restest {

using Value = std::variant<std::nullptr_t, int32_t, double, std::string, IBPP::Timestamp>;

// Prepares sql, binds each value to the placeholder at its position counting from 1, then runs the
// statement on its transaction. An empty list runs the statement as it stands. The alternative a
// value holds picks the Set overload, so callers wrap text in std::string and cast numbers to land
// in the intended alternative.
inline void Exec(IBPP::Statement &st, const std::string &sql, const std::vector<Value> &values = {})
{
    st->Prepare(sql);
    for (size_t i = 0; i < values.size(); ++i) {
        int n = int(i + 1);
        const Value &v = values[i];
        // A nullptr entry becomes SQL NULL. The last branch takes a Timestamp because every other
        // alternative has already been tested.
        if (std::holds_alternative<std::nullptr_t>(v))
            st->SetNull(n);
        else if (auto p = std::get_if<int32_t>(&v))
            st->Set(n, *p);
        else if (auto p = std::get_if<double>(&v))
            st->Set(n, *p);
        else if (auto p = std::get_if<std::string>(&v))
            st->Set(n, *p);
        else
            st->Set(n, std::get<IBPP::Timestamp>(v));
    }
    st->Execute();
}

// Every insert runs on one transaction and one statement. The rows after the CommitRetain are
// committed only by the final Commit.
inline void Seed(IBPP::Database db)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);

    int id = 1;
    // The default fields take ids from 1 upward in the order DefaultSampleFields gives them. minf
    // and maxf are converted so that they bind as doubles.
    for (const TDefSampleField &f : DefaultSampleFields())
        Exec(st, DEF_SQL_FIELD,
             {id++, std::string(f.name), std::string(f.description), f.recType, f.mini, f.maxi, double(f.minf),
              double(f.maxf), 0, 0, std::string(), f.flags});
    Exec(st, DEF_SQL_FIELD,
         {5, std::string("NOTE"), std::string("Note; free"), 2, 0, 0, 0.0, 0.0, 0, 0, std::string(), 0});
    // Only NOTE gets a column added explicitly below; GHOST and BAD NAME get field rows alone, and
    // BAD NAME's name contains a space.
    Exec(st, DEF_SQL_FIELD, {6, std::string("GHOST"), std::string("Ghost"), 2, 0, 0, 0.0, 0.0, 0, 0, std::string(), 0});
    Exec(st, DEF_SQL_FIELD,
         {7, std::string("BAD NAME"), std::string("Bad"), 0, 0, 0, 0.0, 0.0, 0, 0, std::string(), 0});
    for (const std::string &sql : DefaultSampleColumnStatements())
        st->Execute(sql);
    // This column must exist before the sample inserts below bind a NOTE value.
    st->Execute("ALTER TABLE DB_SAMPLES ADD NOTE VARCHAR(64)");
    // Commits the field rows and schema changes but keeps the transaction and statement usable, so
    // the inserts that follow can use the new columns.
    tr->CommitRetain();

    id = 1;
    for (const TDefMethod &m : DefaultMethods())
        Exec(st, DEF_SQL_METHOD,
             {id++, std::string(m.name), std::string(m.description), m.geometry, m.measurePeriod, m.bgMeasurePeriod,
              m.lsqAnalysis, m.peakAnalysis, m.massActivity, m.hasLimits, m.flags});
    // The row with id 4 reuses the first default method's name with its own description and
    // settings, so two methods share that name.
    const TDefMethod &steel = DefaultMethods()[0];
    Exec(st, DEF_SQL_METHOD, {4, std::string(steel.name), std::string("A copy"), 0, 300, 600, 1, 0, 1, 1, 0});
    // Only method 2 has both sum checks switched on.
    st->Execute("UPDATE DB_METHODS SET CHECK_SUMM_ACT=1, CHECK_SUMM_NORM_ACT=1 WHERE ID=2");

    const char *spect = "INSERT INTO DB_SPECT (ID,DEVICE,DATE_TIME,SERIAL,LIVE_TIME,CLOCK_TIME,NCHANNELS,ENERGY_OFFSET,"
                        "ENERGY_SLOPE,ENERGY_QUAD,ENERGY_CALC,FWHM_CS137,SPECTRUM,TOTAL_CNTS) "
                        "VALUES (?,1,?,?,?,?,?,?,?,?,?,?,?,?)";
    // Two spectra, ids 1 and 2, on device 1 with the same date.
    for (int s = 1; s <= 2; ++s) {
        std::vector<uint32_t> counts(1024);
        // Each channel holds i % 7 plus 100 times the spectrum number. For example, channel 9 of
        // spectrum 2 holds 9 % 7 + 200 = 202.
        for (size_t i = 0; i < counts.size(); ++i)
            counts[i] = uint32_t(i % 7 + s * 100);
        IBPP::Blob blob = IBPP::BlobFactory(db, tr);
        // The counts are stored as raw 4-byte words in the host's byte order, 1024 of them for
        // both spectra. Spectrum 2 nevertheless claims only 512 channels in NCHANNELS.
        blob->Save(std::string(reinterpret_cast<const char *>(counts.data()), counts.size() * 4));
        st->Prepare(spect);
        st->Set(1, int32_t(s));
        st->Set(2, IBPP::Timestamp(2026, 3, 1));
        st->Set(3, std::string(s == 1 ? "SN1" : "SN2"));
        // Live and clock times differ per spectrum: 600000 and 601499 for spectrum 1, 2500000 and
        // 2600000 for spectrum 2.
        st->Set(4, s == 1 ? 600000.0 : 2500000.0);
        st->Set(5, s == 1 ? 601499.0 : 2600000.0);
        st->Set(6, int32_t(s == 1 ? 1024 : 512));
        st->Set(7, 1.5);
        st->Set(8, 3.0);
        st->Set(9, 0.0);
        st->Set(10, int32_t(1));
        st->Set(11, 7.5);
        st->Set(12, blob);
        st->Set(13, int32_t(s == 1 ? 1250 : 900));
        st->Execute();
    }

    // SPECT_BG_ID is fixed at 0 for every sample, and no spectrum row has that id.
    const char *sample =
        "INSERT INTO DB_SAMPLES (ID,MET_ID,SPECT_ID,SPECT_BG_ID,DATE_TIME,USERNAME,SERIAL,SAMPLE,WEIGHT,"
        "REPEAT,THICKNESS,NOTE) VALUES (?,?,?,0,?,?,?,?,?,?,?,?)";
    using T = IBPP::Timestamp;
    // This serial is shared by samples 1, 3, 5 and 6.
    const std::string s = "SN1";
    Exec(st, sample,
         {1, 1, 1, T(2026, 3, 1), std::string("SYSDBA"), s, std::string("S-1"), 1.5, 1, 10.0, std::string("plain")});
    // Sample 2 has NULL weight and thickness, and a NOTE holding a semicolon, double quotes and a
    // CR LF line break.
    Exec(st, sample,
         {2, 4, 2, T(2026, 3, 31, 23, 59, 59), std::string("O'Brien"), std::string("SN2"), std::string("S-2"), nullptr,
          2, nullptr, std::string("say \"hi\"; bye\r\nline 2")});
    // Sample 3 points at spectrum 0, which has no row, and gets no results row below.
    Exec(st, sample,
         {3, 2, 0, T(2026, 2, 28, 12), std::string("sysdba"), s, std::string("S-3"), 0.25, nullptr, nullptr, nullptr});
    Exec(st, sample,
         {4, 3, 1, T(2026, 4, 1), std::string("anna"), std::string("SN3"), std::string("S-4"), 2.0, 3, 1.0, nullptr});
    Exec(st, sample, {5, 1, 1, T(1999, 12, 31, 23), std::string("anna"), s, std::string("S-5"), 1.0, 1, 1.0, nullptr});
    // Sample 6 has a NULL date but does have a spectrum and a results row.
    Exec(st, sample, {6, 1, 1, nullptr, std::string("anna"), s, std::string("S-6"), 1.0, 1, 1.0, nullptr});

    const char *results = "INSERT INTO DB_RESULTS (ID,SMP_ID,OVER_LIMIT,SUMM_ACT,UNKNOWN_NUCLIDE,MEAS_TIME,"
                          "TOTAL_COUNTS,Q_OF_FIT,GAIN_CORR,SUMM_NORM_ACT) VALUES (?,?,?,?,?,?,?,?,?,?)";
    // Each results row takes the same id as its sample. Sample 1's OVER_LIMIT is 0x30 and sample
    // 2's is 16.
    Exec(st, results, {1, 1, 0x30, 12.345, 0, 300, 1250, 1.5, 0.99, nullptr});
    Exec(st, results, {2, 2, 16, 0.5, 1, 600, 99, 2.25, 1.01, nullptr});
    Exec(st, results, {4, 4, 0, 1.0, 0, 1200, 5000, 0.5, 1.0, nullptr});
    Exec(st, results, {5, 5, 1, 0.0, 0, 300, 10, 0.5, 1.0, nullptr});
    Exec(st, results, {6, 6, 0, 0.0, 0, 300, 10, 0.5, 1.0, nullptr});

    // Stored out of id order, so the order of storing has to come from ORDER BY.
    const char *nuc = "INSERT INTO DB_RESULTS_NUC (ID,SMP_ID,NUCLIDE,UNIT,ACTIVITY,ACT_SD,DETECTION_LIMIT,ALARM_LIMIT,"
                      "PREC,BELOW_DET,OVER_LIMIT,TYPE) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)";
    // Sample 1's rows go in as 12 then 11, and sample 2's as 14 then 13. Th-232 has a NULL alarm
    // limit and a NULL type.
    Exec(st, nuc, {12, 1, std::string("Cs-137"), std::string("Bq/kg"), 7.0, 3.0, 1.234, 5.0, 2, 1, 0, 2});
    Exec(st, nuc, {11, 1, std::string("Co-60"), std::string("Bq/kg"), 3.14159, 0.5, 0.1, 5.0, 3, 0, 1, 1});
    Exec(st, nuc, {14, 2, std::string("Th-232"), std::string("Bq"), 1.23456, 0.1, 0.1, nullptr, 9, 0, 0, nullptr});
    Exec(st, nuc, {13, 2, std::string("K-40"), std::string("Bq"), 100.0, 10.0, 1.0, 50.0, 0, 0, 1, 3});

    const char *roi = "INSERT INTO DB_RESULTS_ROI (ID,SMP_ID,LO,HI,COLOR) VALUES (?,?,?,?,?)";
    // Region ids also go in reversed, and region 1 has no colour.
    Exec(st, roi, {2, 1, 400.0, 450.0, 3});
    Exec(st, roi, {1, 1, 100.0, 120.0, nullptr});
    // A single commit for everything inserted after the retain.
    tr->Commit();
}

// One seeded scratch database, built with the current schema.
class SeededDb {
public:
    // False when the server is missing or the database cannot be built; Error() says why.
    bool Create()
    {
        // Without a server environment no database is attempted, and the message comes from
        // scratch::missing_env_message.
        env_ = scratch::server_env();
        if (!env_.ok) {
            error_ = scratch::missing_env_message();
            return false;
        }
        if (!db_.create(env_)) {
            error_ = "cannot create the scratch database";
            return false;
        }
        // The recording services are registered before the connection and schema build, so
        // anything those steps report goes to services_.
        SetDBServices(&services_);
        try {
            conn_ = db_.connect();
            TZolDatabase schema;
            // The schema must exist before Seed, whose inserts target its tables. Only IBPP
            // exceptions are caught and turned into Error text.
            schema.CreateDBStruct(conn_);
            Seed(conn_);
        } catch (const IBPP::Exception &e) {
            error_ = std::string("cannot seed the scratch database: ") + e.what();
            return false;
        }
        return true;
    }
    const std::string &Error() const { return error_; }
    // Drops the connection before the scratch database is cleaned up, then unregisters services_
    // so no pointer to it remains once this object is gone.
    void Destroy()
    {
        conn_.clear();
        db_.cleanup();
        SetDBServices(nullptr);
    }
    IBPP::Database Conn() const { return conn_; }

private:
    scratch::ServerEnv env_;
    scratch::ScratchDb db_;
    // Registered through SetDBServices in Create and unregistered in Destroy.
    dbtest::RecordingServices services_;
    // Empty until Create connects; Conn hands out this handle.
    IBPP::Database conn_;
    std::string error_;
};

} // namespace restest
