/*
 * Reads the results tables for the results page and the export, and deletes samples. Each reader
 * opens a transaction of its own through TReadTx, runs its statements in it and commits at the
 * end, so an exception leaves without a commit. A NULL column is told by Get returning true:
 * OptGet turns it into an empty optional and ReadFieldValue into isNull. The sample queries put
 * the field columns after a fixed list, so field k sits at column 7 + k in the sample list and at
 * 13 + k in the export.
 */
#include "results/results_repo.h"

#include "database/sample_columns.h"
#include "log/log.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace {

// A read-only piece of work in a transaction of its own.
struct TReadTx {
    // The transaction is started before the statement is made on it; Commit must be called by the
    // user of the struct.
    explicit TReadTx(IBPP::Database db) : tr(IBPP::TransactionFactory(db))
    {
        tr->Start();
        st = IBPP::StatementFactory(db, tr);
    }
    void Commit() { tr->Commit(); }
    IBPP::Transaction tr;
    IBPP::Statement st;
};

template <class T>
std::optional<T> OptGet(IBPP::Statement &st, int col)
{
    T v{};
    // A true result means NULL, which becomes an empty optional rather than a default value of T.
    if (st->Get(col, v))
        return std::nullopt;
    return v;
}

std::string TextGet(IBPP::Statement &st, int col)
{
    std::string s;
    st->Get(col, s);
    return s;
}

TFieldValue ReadFieldValue(IBPP::Statement &st, int col, int recType)
{
    TFieldValue v;
    try {
        // Types 0 (integer), 1 and 3 (double) are read as numbers; every other type, and a number
        // type whose column Get refuses with WrongType, is read as text, and asText then makes
        // FormatFieldValue show that text.
        switch (recType) {
        case 0: v.isNull = st->Get(col, v.i); return v;
        case 1:
        case 3: v.isNull = st->Get(col, v.f); return v;
        default: break; // text, and types the settings never offer
        }
    } catch (const IBPP::WrongType &) {
        // A column that does not fit its field's type is shown as the kit formats it.
        v.asText = true;
    }
    v.isNull = st->Get(col, v.s);
    return v;
}

std::string SelectItems(const std::vector<TSampleField> &fields)
{
    // Each name follows the fixed column list, hence the leading comma; an empty field list gives
    // an empty string.
    std::string s;
    for (const TSampleField &f : fields)
        s += "," + f.name;
    return s;
}

// withAlarm selects the export's column list, with ALARM_LIMIT at 9, OVER_LIMIT at 10 and no TYPE;
// without it OVER_LIMIT is at 9 and TYPE at 10.
TNuclideResult ReadNuclideRow(IBPP::Statement &st, bool withAlarm)
{
    // ID,NUCLIDE,UNIT,ACTIVITY,ACT_SD,PREC,DETECTION_LIMIT,BELOW_DET,OVER_LIMIT,TYPE
    // or ID,NUCLIDE,UNIT,ACTIVITY,ACT_SD,PREC,DETECTION_LIMIT,BELOW_DET,ALARM_LIMIT,OVER_LIMIT
    TNuclideResult n;
    st->Get(1, n.id);
    n.nuclide = TextGet(st, 2);
    n.unit = TextGet(st, 3);
    n.activity = OptGet<double>(st, 4);
    n.actSd = OptGet<double>(st, 5);
    n.prec = OptGet<int32_t>(st, 6);
    n.detectionLimit = OptGet<double>(st, 7);
    n.belowDet = OptGet<int32_t>(st, 8);
    if (withAlarm) {
        n.alarmLimit = OptGet<double>(st, 9);
        n.overLimit = OptGet<int32_t>(st, 10);
    } else {
        n.overLimit = OptGet<int32_t>(st, 9);
        n.type = OptGet<int32_t>(st, 10);
    }
    return n;
}

} // namespace

bool ReadSampleDateRange(IBPP::Database db, IBPP::Date &oldest, IBPP::Date &newest)
{
    TReadTx t(db);
    // MIN and MAX always give one row; on an empty table both are NULL, Get returns true and found
    // stays false.
    t.st->Execute("SELECT MIN(DATE_TIME),MAX(DATE_TIME) FROM DB_SAMPLES");
    bool found = false;
    if (t.st->Fetch()) {
        IBPP::Timestamp lo, hi;
        if (!t.st->Get(1, lo) && !t.st->Get(2, hi)) {
            oldest = lo;
            newest = hi;
            found = true;
        }
    }
    t.Commit();
    // Both dates are cleared whenever the range is unknown, so callers can test IsValid.
    if (!found) {
        oldest.Clear();
        newest.Clear();
    }
    return found;
}

std::vector<TMethodEntry> ReadMethodFilterValues(IBPP::Database db)
{
    std::vector<TMethodEntry> out;
    TReadTx t(db);
    // The names are looked up once per distinct id, not once per sample.
    t.st->Execute("SELECT M.MET_ID,(SELECT NAME FROM DB_METHODS WHERE ID=M.MET_ID) FROM "
                  "(SELECT DISTINCT MET_ID FROM DB_SAMPLES) M");
    while (t.st->Fetch()) {
        TMethodEntry e;
        t.st->Get(1, e.id);
        e.name = TextGet(t.st, 2);
        out.push_back(e);
    }
    t.Commit();
    return out;
}

static std::vector<std::string> ReadTexts(IBPP::Database db, const char *sql)
{
    std::vector<std::string> out;
    TReadTx t(db);
    t.st->Execute(sql);
    while (t.st->Fetch())
        out.push_back(TextGet(t.st, 1));
    t.Commit();
    return out;
}

std::vector<std::string> ReadUserFilterValues(IBPP::Database db)
{
    return ReadTexts(db, "SELECT DISTINCT USERNAME FROM DB_SAMPLES");
}

std::vector<std::string> ReadSerialFilterValues(IBPP::Database db)
{
    return ReadTexts(db, "SELECT DISTINCT SERIAL FROM DB_SAMPLES");
}

std::vector<TSampleField> ReadSampleFields(IBPP::Database db, std::vector<std::string> *rejected)
{
    std::vector<TSampleField> out;
    TReadTx t(db);
    // The column set is read in the same transaction as the descriptions.
    const std::set<std::string> columns = ReadSampleColumns(db, t.tr);
    // ORDER BY ID sets the order of the fields, which is the order of their columns in the later
    // sample queries and of their cells.
    t.st->Execute("SELECT NAME,DESCRIPTION,REC_TYPE FROM DB_SAMPLE_DESCRIPTION ORDER BY ID");
    while (t.st->Fetch()) {
        TSampleField f;
        f.name = TextGet(t.st, 1);
        f.caption = TextGet(t.st, 2);
        int32_t type = 2;
        t.st->Get(3, type);
        f.recType = type;
        // A name that is not a column is logged, left out and added to rejected when that is
        // given, so the result can have fewer entries than DB_SAMPLE_DESCRIPTION.
        if (!IsSampleColumn(columns, f.name)) {
            log_error("Sample description field '%s' is not a column of DB_SAMPLES and is left out.\n",
                      PrintableName(f.name).c_str());
            if (rejected)
                rejected->push_back(f.name);
            continue;
        }
        out.push_back(f);
    }
    t.Commit();
    return out;
}

std::vector<TSampleRow> ReadSampleRows(IBPP::Database db, const std::vector<TSampleField> &fields,
                                       const TResultsCondition &cond)
{
    std::vector<TSampleRow> out;
    TReadTx t(db);
    t.st->Prepare("SELECT ID,DATE_TIME,USERNAME,SERIAL,(SELECT OVER_LIMIT FROM DB_RESULTS WHERE SMP_ID=A.ID),"
                  "(SELECT NAME FROM DB_METHODS WHERE ID=A.MET_ID) " +
                  SelectItems(fields) + " FROM DB_SAMPLES A " + cond.Sql() +
                  " ORDER BY DATE_TIME DESCENDING, ID DESCENDING");
    // Only the condition has placeholders, so its values start at parameter 1.
    cond.Bind(t.st);
    t.st->Execute();
    while (t.st->Fetch()) {
        TSampleRow r;
        // A sample without DATE_TIME is left out.
        if (t.st->Get(2, r.dateTime))
            continue;
        t.st->Get(1, r.id);
        r.user = TextGet(t.st, 3);
        r.serial = TextGet(t.st, 4);
        // The subquery is NULL when the sample has no results row, which SampleRowColour shows as
        // black.
        r.overLimit = OptGet<int32_t>(t.st, 5);
        r.method = TextGet(t.st, 6);
        for (size_t k = 0; k < fields.size(); ++k)
            r.fields.push_back(ReadFieldValue(t.st, int(7 + k), fields[k].recType));
        out.push_back(std::move(r));
    }
    t.Commit();
    return out;
}

// Fills one sample's details with five queries on one statement in one transaction: nuclide rows,
// results, method checks, regions and spectrum. Where a query can match several rows, only the
// first is read, and Close ends its cursor before the statement is prepared again. A query that
// finds nothing leaves its part as it was initialised, with present false.
TSampleDetails ReadSampleDetails(IBPP::Database db, int sampleId)
{
    TSampleDetails d;
    TReadTx t(db);
    IBPP::Statement &st = t.st;

    st->Prepare("SELECT ID,NUCLIDE,UNIT,ACTIVITY,ACT_SD,PREC,DETECTION_LIMIT,BELOW_DET,OVER_LIMIT,TYPE "
                "FROM DB_RESULTS_NUC WHERE SMP_ID=? ORDER BY ID");
    st->Set(1, int32_t(sampleId));
    st->Execute();
    while (st->Fetch())
        d.nuclides.push_back(ReadNuclideRow(st, false));

    st->Prepare("SELECT MEAS_TIME,Q_OF_FIT,UNKNOWN_NUCLIDE,TOTAL_COUNTS,AVG_COUNTS,GAIN_CORR,SUMM_ACT,SUMM_NORM_ACT,"
                "SUMM2_NORM_ACT,SUMM_ACT_SD,SUMM_NORM_ACT_SD,SUMM2_NORM_ACT_SD,OVER_LIMIT FROM DB_RESULTS "
                "WHERE SMP_ID=? ORDER BY ID");
    st->Set(1, int32_t(sampleId));
    st->Execute();
    if (st->Fetch()) {
        TSampleResults &r = d.results;
        r.present = true;
        r.measTime = OptGet<int32_t>(st, 1);
        r.qOfFit = OptGet<double>(st, 2);
        r.unknownNuclide = OptGet<int32_t>(st, 3);
        r.totalCounts = OptGet<int32_t>(st, 4);
        r.avgCounts = OptGet<double>(st, 5);
        r.gainCorr = OptGet<double>(st, 6);
        r.summAct = OptGet<double>(st, 7);
        r.summNormAct = OptGet<double>(st, 8);
        r.summ2NormAct = OptGet<double>(st, 9);
        r.summActSd = OptGet<double>(st, 10);
        r.summNormActSd = OptGet<double>(st, 11);
        r.summ2NormActSd = OptGet<double>(st, 12);
        r.overLimit = OptGet<int32_t>(st, 13);
        st->Close();
    }

    st->Prepare("SELECT CHECK_SUMM_ACT,CHECK_SUMM_NORM_ACT,CHECK_SUMM2_NORM_ACT FROM DB_METHODS "
                "WHERE ID=(SELECT MET_ID FROM DB_SAMPLES WHERE ID=?)");
    st->Set(1, int32_t(sampleId));
    st->Execute();
    if (st->Fetch()) {
        bool b = false;
        // A NULL flag counts as false: Get's true result makes the expression false before b is
        // looked at.
        d.checks.summAct = !st->Get(1, b) && b;
        b = false;
        d.checks.summNormAct = !st->Get(2, b) && b;
        b = false;
        d.checks.summ2NormAct = !st->Get(3, b) && b;
        st->Close();
    }

    st->Prepare("SELECT LO,HI,COLOR FROM DB_RESULTS_ROI WHERE SMP_ID=? ORDER BY ID");
    st->Set(1, int32_t(sampleId));
    st->Execute();
    while (st->Fetch()) {
        TSampleRoi r;
        st->Get(1, r.lo);
        st->Get(2, r.hi);
        int32_t c = 0;
        st->Get(3, c);
        r.color = c;
        d.rois.push_back(r);
    }

    st->Prepare("SELECT SPECTRUM,NCHANNELS,LIVE_TIME,CLOCK_TIME,ENERGY_OFFSET,ENERGY_SLOPE,ENERGY_QUAD,ENERGY_CALC,"
                "FWHM_CS137,TOTAL_CNTS FROM DB_SPECT WHERE ID=(SELECT SPECT_ID FROM DB_SAMPLES WHERE ID=?)");
    st->Set(1, int32_t(sampleId));
    st->Execute();
    if (st->Fetch()) {
        TSampleSpectrum &s = d.spectrum;
        s.present = true;
        IBPP::Blob blob = IBPP::BlobFactory(db, t.tr);
        if (!st->Get(1, blob)) {
            // At most the 1024 counts; a shorter blob leaves the rest 0.
            blob->Open();
            // The counts are copied as raw bytes straight into the array, in the byte order the
            // blob holds; a read that returns 0 or less ends the loop early.
            char *dst = reinterpret_cast<char *>(s.counts.data());
            int want = int(s.counts.size() * sizeof(uint32_t)), got = 0;
            while (got < want) {
                int n = blob->Read(dst + got, want - got);
                if (n <= 0)
                    break;
                got += n;
            }
            blob->Close();
        }
        int32_t i = 0;
        st->Get(2, i);
        s.channels = i;
        st->Get(3, s.liveTime);
        st->Get(4, s.clockTime);
        st->Get(5, s.energyOffset);
        st->Get(6, s.energySlope);
        st->Get(7, s.energyQuad);
        // i is reset before reuse, so ENERGY_CALC does not start from the NCHANNELS value.
        i = 0;
        st->Get(8, i);
        s.energyCalc = i;
        st->Get(9, s.fwhmCs137);
        s.totalCounts = OptGet<int32_t>(st, 10);
        st->Close();
    }
    t.Commit();
    return d;
}

// Empty when the sample has no results row; with several rows, the one with the lowest ID is used.
std::optional<int32_t> ReadSampleOverLimit(IBPP::Database db, int sampleId)
{
    TReadTx t(db);
    t.st->Prepare("SELECT OVER_LIMIT FROM DB_RESULTS WHERE SMP_ID=? ORDER BY ID");
    t.st->Set(1, int32_t(sampleId));
    t.st->Execute();
    std::optional<int32_t> out;
    if (t.st->Fetch()) {
        int32_t v = 0;
        t.st->Get(1, v);
        out = v;
        t.st->Close();
    }
    t.Commit();
    return out;
}

// Deletes in a writing transaction of its own and returns whether a row with that id existed.
bool DeleteSample(IBPP::Database db, int sampleId)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    try {
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Prepare("DELETE FROM DB_SAMPLES WHERE ID = ?");
        st->Set(1, int32_t(sampleId));
        st->Execute();
        int n = st->AffectedRows();
        tr->Commit();
        return n > 0;
    } catch (...) {
        // Any failure, including one in Commit, rolls back if the transaction is still running and
        // then rethrows the first error; a failing rollback is swallowed.
        if (tr->Started()) {
            try {
                tr->Rollback();
            } catch (...) {
                // the first error is the one to report
            }
        }
        throw;
    }
}

// Collects the export samples in order of ID, each with its nuclide rows, using a second statement
// in the same transaction. Samples are appended to out as they are read, so when an exception
// leaves this function the samples read before it stay in out, and the commit is skipped.
void ReadExportSamples(IBPP::Database db, const std::vector<TSampleField> &fields, const TResultsCondition &cond,
                       std::vector<TExportSample> &out)
{
    TReadTx t(db);
    IBPP::Statement nuc = IBPP::StatementFactory(db, t.tr);
    nuc->Prepare("SELECT ID,NUCLIDE,UNIT,ACTIVITY,ACT_SD,PREC,DETECTION_LIMIT,BELOW_DET,ALARM_LIMIT,OVER_LIMIT "
                 "FROM DB_RESULTS_NUC WHERE SMP_ID=? ORDER BY ID");
    t.st->Prepare("SELECT ID,DATE_TIME,USERNAME,SERIAL,(SELECT OVER_LIMIT FROM DB_RESULTS WHERE SMP_ID=A.ID),"
                  "(SELECT SUMM_ACT FROM DB_RESULTS WHERE SMP_ID=A.ID),"
                  "(SELECT UNKNOWN_NUCLIDE FROM DB_RESULTS WHERE SMP_ID=A.ID),"
                  "(SELECT MEAS_TIME FROM DB_RESULTS WHERE SMP_ID=A.ID),"
                  "(SELECT TOTAL_COUNTS FROM DB_RESULTS WHERE SMP_ID=A.ID),"
                  "(SELECT NAME FROM DB_METHODS WHERE ID=A.MET_ID),"
                  "(SELECT LIVE_TIME FROM DB_SPECT WHERE ID=A.SPECT_ID),"
                  "(SELECT CLOCK_TIME FROM DB_SPECT WHERE ID=A.SPECT_ID) " +
                  SelectItems(fields) + " FROM DB_SAMPLES A " + cond.Sql() + " ORDER BY A.ID");
    cond.Bind(t.st);
    t.st->Execute();
    while (t.st->Fetch()) {
        TExportSample s;
        if (t.st->Get(2, s.dateTime))
            continue;
        t.st->Get(1, s.id);
        s.user = TextGet(t.st, 3);
        s.serial = TextGet(t.st, 4);
        s.overLimit = OptGet<int32_t>(t.st, 5);
        s.summAct = OptGet<double>(t.st, 6);
        s.unknownNuclide = OptGet<int32_t>(t.st, 7);
        s.measTime = OptGet<int32_t>(t.st, 8);
        s.totalCounts = OptGet<int32_t>(t.st, 9);
        s.method = TextGet(t.st, 10);
        s.liveTime = OptGet<double>(t.st, 11);
        s.clockTime = OptGet<double>(t.st, 12);
        for (size_t k = 0; k < fields.size(); ++k)
            s.fields.push_back(ReadFieldValue(t.st, int(13 + k), fields[k].recType));
        // The nuclide statement is prepared once and executed again for each sample with that
        // sample's id.
        nuc->Set(1, int32_t(s.id));
        nuc->Execute();
        while (nuc->Fetch())
            s.nuclides.push_back(ReadNuclideRow(nuc, true));
        out.push_back(std::move(s));
    }
    t.Commit();
}
