#include "measure/meas_store.h"

#include "database/db_errors.h"
#include "database/sample_columns.h"
#include "database/spect_row.h"
#include "database/zol_database.h"
#include "log/log.h"
#include "results/results_export.h"
#include "results/results_filter.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

std::string Utf8(const wxString &s)
{
    return wx2std(s, &wxConvUTF8);
}

int NextId(IBPP::Statement &st, const char *generator)
{
    st->Execute(std::string("SELECT GEN_ID(") + generator + ",1) FROM RDB$DATABASE");
    int64_t id = 0;
    if (!st->Fetch())
        throw std::runtime_error(std::string("no value from generator ") + generator);
    st->Get(1, id);
    st->Close();
    return int(id);
}

// A text as a CHAR column gives it back: trailing blanks do not count.
std::string Unpadded(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// Whether the description column `c` of the current row holds what `r`
// would store (the kit's Get says true for NULL).
bool SameField(IBPP::Statement &st, int c, const TSampleRecord &r)
{
    switch (r.kind) {
    case SAMPLE_KIND_TEXT:
    case SAMPLE_KIND_CHOICE: {
        std::string v;
        return !st->Get(c, v) && Unpadded(v) == Unpadded(Utf8(r.text));
    }
    case SAMPLE_KIND_INT: {
        int32_t v = 0;
        return !st->Get(c, v) && v == int32_t(r.intValue);
    }
    case SAMPLE_KIND_REAL: {
        float v = 0.0f;
        return !st->Get(c, v) && v == float(r.realValue);
    }
    default: return st->IsNull(c);
    }
}

std::string BlobBytes(IBPP::Database db, IBPP::Transaction tr, IBPP::Statement &st, int column)
{
    std::string bytes;
    if (!st->IsNull(column)) {
        IBPP::Blob b = IBPP::BlobFactory(db, tr);
        st->Get(column, b);
        b->Load(bytes);
    }
    return bytes;
}

// What a look at the committed rows found of a sample.
struct TRowLook {
    bool any = false;   // a row was selected
    bool found = false; // one of them is this sample's
    TStoreIds ids;      // the found one's keys
};

// The DB_SAMPLES rows that `where` selects (its parameters bound by
// `bind`), each compared with this sample: its time, method and
// instrument, the same description fields (the weight among them) and a
// sample spectrum row that holds the same counts. With `keys`, its spectrum
// ids must be those too. An instrument's memory entry imported twice with
// another description is another sample.
TRowLook LookAtSamples(IBPP::Database db, IBPP::Transaction tr, const TStoreInput &in, const IBPP::Timestamp &when,
                       const TStoreIds *keys, const std::string &where,
                       const std::function<void(IBPP::Statement &)> &bind)
{
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    // The fields' names were checked to be columns of DB_SAMPLES. A row
    // whose spectrum row is missing is selected too, and is no match.
    std::string fields;
    for (const TSampleRecord &r : in.records)
        fields += ",M." + Utf8(r.hint);
    st->Prepare("SELECT M.ID,M.SPECT_ID,M.SPECT_BG_ID,M.DATE_TIME,M.MET_ID,M.SERIAL,S.SPECTRUM" + fields +
                " FROM DB_SAMPLES M LEFT JOIN DB_SPECT S ON S.ID=M.SPECT_ID WHERE " + where + " ORDER BY M.ID");
    bind(st);
    st->Execute();
    const std::string want = SpectrumBlobBytes(in.spectrum->counts);
    const std::string serial = Unpadded(Utf8(in.setup->serial));
    TRowLook look;
    while (!look.found && st->Fetch()) {
        look.any = true;
        int32_t id = 0, spect = 0, bg = 0, method = 0;
        IBPP::Timestamp at;
        std::string rowSerial;
        st->Get(1, id);
        st->Get(2, spect);
        st->Get(3, bg);
        bool same = !st->Get(4, at) && at == when && !st->Get(5, method) && method == in.methodId &&
                    !st->Get(6, rowSerial) && Unpadded(rowSerial) == serial;
        if (keys)
            same = same && spect == keys->spectId && bg == keys->backgroundId;
        for (size_t i = 0; i < in.records.size() && same; i++)
            same = SameField(st, 8 + int(i), in.records[i]);
        if (same && BlobBytes(db, tr, st, 7) == want) {
            look.found = true;
            look.ids.sampleId = id;
            look.ids.spectId = spect;
            look.ids.backgroundId = bg;
            look.ids.when = when;
        }
    }
    st->Close();
    return look;
}

// A transaction of its own for a look: started after whatever came before,
// it sees every commit up to now, and only committed rows.
IBPP::Transaction LookTransaction(IBPP::Database db)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db, IBPP::amRead);
    tr->Start();
    return tr;
}

// The sample under its own keys: its row (read by its id alone), another
// sample's, or none committed.
enum class TKeyLook { Free, Mine, Other };

TKeyLook LookAtKeys(IBPP::Database db, const TStoreInput &in, const TStoreIds &ids)
{
    IBPP::Transaction tr = LookTransaction(db);
    TRowLook look = LookAtSamples(db, tr, in, ids.when, &ids, "M.ID=?",
                                  [&ids](IBPP::Statement &st) { st->Set(1, int32_t(ids.sampleId)); });
    tr->Commit();
    return look.found ? TKeyLook::Mine : look.any ? TKeyLook::Other : TKeyLook::Free;
}

// A sample that waited, stored under other keys (by an earlier version of
// the program, or the same import stored twice).
bool FindStoredSample(IBPP::Database db, const TStoreInput &in, const IBPP::Timestamp &when, TStoreIds *found)
{
    IBPP::Transaction tr = LookTransaction(db);
    TRowLook look = LookAtSamples(db, tr, in, when, nullptr, "M.DATE_TIME=? AND M.MET_ID=? AND M.SERIAL=?",
                                  [&](IBPP::Statement &st) {
                                      st->Set(1, when);
                                      st->Set(2, int32_t(in.methodId));
                                      st->Set(3, Utf8(in.setup->serial));
                                  });
    tr->Commit();
    if (look.found)
        *found = look.ids;
    return look.found;
}

// A spectrum id of the sample that another row holds: the sample's own
// spectrum with no sample row under its id (stored and deleted since: the
// delete keeps the spectra), another committed row, or none committed.
enum class TSpectLook { Free, DeletedSince, Other };

TSpectLook LookAtSpectrum(IBPP::Database db, const TStoreInput &in, const TStoreIds &ids, int spectId)
{
    IBPP::Transaction tr = LookTransaction(db);
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Prepare("SELECT DATE_TIME,SERIAL,SPECTRUM FROM DB_SPECT WHERE ID=?");
    st->Set(1, int32_t(spectId));
    st->Execute();
    TSpectLook look = TSpectLook::Free;
    if (st->Fetch()) {
        IBPP::Timestamp at;
        std::string serial;
        const bool own = spectId == ids.spectId && !st->Get(1, at) && at == ids.when && !st->Get(2, serial) &&
                         Unpadded(serial) == Unpadded(Utf8(in.setup->serial)) &&
                         BlobBytes(db, tr, st, 3) == SpectrumBlobBytes(in.spectrum->counts);
        st->Close();
        look = TSpectLook::Other;
        if (own) {
            st->Prepare("SELECT 1 FROM DB_SAMPLES WHERE ID=?");
            st->Set(1, int32_t(ids.sampleId));
            st->Execute();
            if (!st->Fetch())
                look = TSpectLook::DeletedSince;
        }
    }
    st->Close();
    tr->Commit();
    return look;
}

// New keys from the generators, in a transaction of their own: a value
// once taken is never handed out again, whatever becomes of the store.
TStoreIds TakeIds(IBPP::Database db, const IBPP::Timestamp &when)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    TStoreIds ids;
    ids.spectId = NextId(st, "SPECT_ID");
    ids.backgroundId = NextId(st, "SPECT_ID");
    ids.sampleId = NextId(st, "SAMPLE_ID");
    ids.when = when;
    tr->Commit();
    return ids;
}

// DB_SAMPLES' columns by name, each with its length in characters (0 for
// one that holds no text): one look at the catalogue for both checks.
std::map<std::string, int> SampleColumnLengths(IBPP::Database db, IBPP::Transaction tr)
{
    std::map<std::string, int> lengths;
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Execute("SELECT TRIM(RF.RDB$FIELD_NAME),F.RDB$CHARACTER_LENGTH FROM RDB$RELATION_FIELDS RF "
                "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME=RF.RDB$FIELD_SOURCE WHERE RF.RDB$RELATION_NAME='DB_SAMPLES'");
    while (st->Fetch()) {
        std::string name;
        int32_t length = 0;
        st->Get(1, name);
        st->Get(2, length);
        lengths[name] = length;
    }
    return lengths;
}

// The checks that need the database: the method, the description columns
// and their lengths. "" when they hold.
wxString CheckAgainstDatabase(IBPP::Database db, const TStoreInput &in)
{
    IBPP::Transaction rt = IBPP::TransactionFactory(db, IBPP::amRead);
    rt->Start();
    const std::map<std::string, int> lengths = SampleColumnLengths(db, rt);
    std::set<std::string> columns;
    for (const auto &column : lengths)
        columns.insert(column.first);
    IBPP::Statement st = IBPP::StatementFactory(db, rt);
    st->Prepare("SELECT 1 FROM DB_METHODS WHERE ID=?");
    st->Set(1, int32_t(in.methodId));
    st->Execute();
    const bool method = st->Fetch();
    st->Close();
    rt->Commit();
    if (!method)
        return wxString::Format("The method %d does not exist in this database; the measurement was not stored.",
                                in.methodId);
    // A field's name stands for its upper-case column, as in the SQL.
    auto tooLong = [&](const std::string &column, const wxString &text) {
        auto it = lengths.find(wxString::FromUTF8(column).Upper().utf8_str().data());
        return it != lengths.end() && it->second > 0 && text.length() > size_t(it->second);
    };
    if (tooLong("USERNAME", StoredUserName(in.userName)))
        return "The field USERNAME is longer than its column; the measurement was not stored.";
    for (const TSampleRecord &r : in.records) {
        std::string name = Utf8(r.hint);
        if (!IsSampleColumn(columns, name))
            return wxString::Format("The sample description field \"%s\" is no column of DB_SAMPLES; "
                                    "the measurement was not stored.",
                                    wxString::FromUTF8(PrintableName(name)));
        if ((r.kind == SAMPLE_KIND_TEXT || r.kind == SAMPLE_KIND_CHOICE) && tooLong(name, r.text))
            return wxString::Format("The field %s is longer than its column; the measurement was not stored.",
                                    wxString::FromUTF8(PrintableName(name)));
    }
    return wxString();
}

} // namespace

IBPP::Timestamp FinishedSampleTime(const TStoreInput &in)
{
    if (in.ids.when.IsValid())
        return in.ids.when;
    if (in.measuredAt)
        return *in.measuredAt;
    IBPP::Timestamp now;
    now.Now();
    return now;
}

wxString StoredUserName(const wxString &displayName)
{
    return displayName.Left(MEAS_USERNAME_MAX);
}

wxString CheckStoreValues(const TStoreInput &in)
{
    if (!in.setup || !in.eval || !in.spectrum)
        return "Nothing to store.";
    const TMeasureSetup &su = *in.setup;
    const TEvalResult &ev = *in.eval;
    wxString bad;
    auto finite = [&bad](const char *field, double v) {
        if (bad.empty() && !std::isfinite(v))
            bad = wxString::Format("The field %s is not a finite number.", field);
    };
    auto notNegative = [&bad](const char *field, double v) {
        if (bad.empty() && v < 0)
            bad = wxString::Format("The field %s is negative.", field);
    };
    if (in.userName.empty())
        return "The field USERNAME is empty.";
    // 0 no instrument, 1 SN-80, 2 VK-740, 3 PF-60.
    if (in.deviceType < 0 || in.deviceType > 3)
        return wxString::Format("The field DEVICE is %d, no instrument type this program knows.", in.deviceType);
    if (su.numChannels < 1 || su.numChannels > 1024)
        return wxString::Format("The field NUM_CHANNELS is %d, not 1 to 1024.", su.numChannels);
    if (in.spectrum->num_channels < 0 || in.spectrum->num_channels > 1024)
        return wxString::Format("The spectrum's channel count %d is not 0 to 1024.", int(in.spectrum->num_channels));
    // A channel is read back as a signed 32-bit number.
    for (uint32_t c : in.spectrum->counts)
        if (bad.empty() && c > uint32_t(INT32_MAX))
            bad = wxString::Format("The field SPECTRUM holds the channel count %u, more than a channel can hold.", c);
    notNegative("LIVE_TIME", double(in.spectrum->live_time));
    notNegative("CLOCK_TIME", double(in.spectrum->real_time));
    notNegative("TOTAL_COUNTS", double(in.totalCounts));
    notNegative("spectrum TOTAL_COUNTS", double(in.spectrum->total_counts));
    notNegative("MEAS_TIME", double(in.elapsed));
    notNegative("background LIVE_TIME", double(su.background.bg_lt));
    notNegative("background CLOCK_TIME", double(su.background.bg_ct));
    for (int c : su.background.bg_spec)
        notNegative("background SPECTRUM", double(c));
    finite("TEMPERATURE", su.temperature);
    finite("ENERGY_OFFSET", su.energyOffset);
    finite("ENERGY_SLOPE", su.energySlope);
    finite("ENERGY_QUAD", su.energyQuad);
    finite("FWHM_CS137", su.fwhmCs137);
    finite("PEAK_POS_CS137", su.peakPosCs137);
    finite("AVG_COUNTS", in.countRate);
    notNegative("AVG_COUNTS", in.countRate);
    finite("DEAD_TIME", in.deadTime);
    notNegative("DEAD_TIME", in.deadTime);
    for (const TSampleRecord &r : in.records)
        if (r.kind == SAMPLE_KIND_REAL)
            finite(r.hint.utf8_str(), r.realValue);
    // The evaluation divided by the weight: no measurement has one of 0 or below.
    const bool dividesByWeight = su.lsqMode != 0 || (su.identMode != 0 && su.massActivity);
    for (const TSampleRecord &r : in.records)
        if (bad.empty() && r.weight && dividesByWeight && !(r.realValue > 0.0f))
            bad = wxString::Format("The field %s is %g, not a weight above 0.", r.hint, double(r.realValue));
    // The results are checked only where they are written.
    if ((su.lsqMode != 0 || su.identMode != 0) && !(su.lsqMode != 0 && ev.fitFailed)) {
        for (float limit : su.sumActLimits)
            finite("SUMM_ACT_LIMIT", limit);
        finite("Q_OF_FIT", ev.qualityOfFit);
        finite("GAIN_CORR", ev.gainCorr);
        for (float v : {ev.sumAct, ev.sumNormAct, ev.sum2NormAct, ev.sumActSd, ev.sumNormActSd, ev.sum2NormActSd})
            finite("SUMM_ACT", v);
        for (const TNuclide &n : ev.resultNuclides)
            for (float v : {n.activity, n.activitySd, n.detectionLimit, n.alarmLimit, n.alarmLimit2, n.alarmLimit3})
                finite("ACTIVITY", v);
    }
    return bad;
}

namespace {
constexpr int kUniqueKeyViolation = 335544665, kDuplicateInIndex = 335544349;
}

TStoreFailure ClassifyStoreError(const std::exception &e)
{
    // A trigger's refusal (an exception of the database) is one of the values too.
    constexpr int kUserException = 335544517;
    const auto *sql = dynamic_cast<const IBPP::SQLException *>(&e);
    if (!sql)
        return TStoreFailure::Moment; // our own layer or a hook: nothing says the values are at fault
    const std::vector<int> codes = DBEngineCodes(*sql);
    // A key is never the values' fault: the sample's own are looked at by
    // the store itself, and those of its result rows come from generators.
    for (int code : codes)
        if (IBPP::IsMomentaryCode(code) || code == kUniqueKeyViolation || code == kDuplicateInIndex)
            return TStoreFailure::Moment;
    for (int code : codes)
        if (IBPP::IsValueCode(code) || code == kUserException)
            return TStoreFailure::Values;
    return TStoreFailure::Moment;
}

namespace {

int gSampleLockTimeout = 3;

// A key of the sample's that another row holds, committed or not (a
// second insert of an uncommitted key fails once its lock wait is over),
// or a lock on it that outlasted the wait.
bool KeyTaken(const IBPP::SQLException &e)
{
    for (int code : DBEngineCodes(e))
        if (code == kUniqueKeyViolation || code == kDuplicateInIndex || code == 335544336 /* deadlock */ ||
            code == 335544345 /* lock conflict */ || code == 335544510 /* lock time-out */)
            return true;
    return false;
}

// How the insert of a sample under its keys went: written and committed,
// or refused because another row holds one of them (`taken` names it).
struct TInserted {
    bool committed = false;
    int taken = 0;
};

TInserted InsertSample(IBPP::Database db, const TStoreInput &in, const TStoreIds &ids,
                       const std::function<void(const char *)> &before)
{
    const TMeasureSetup &su = *in.setup;
    const TEvalResult &ev = *in.eval;
    const int spectId = ids.spectId, bgId = ids.backgroundId, sampleId = ids.sampleId;
    const IBPP::Timestamp now = ids.when;
    // Another attempt's rows under these keys hold their locks until that
    // attempt commits or its attachment goes: waited for only briefly, the
    // sample waits for a later try instead.
    IBPP::Transaction tr =
        IBPP::TransactionFactory(db, IBPP::amWrite, IBPP::ilConcurrency, IBPP::lrWait, SampleLockTimeout());
    tr->Start();
    // The key the statement under way writes (0: none of the sample's own).
    int stage = 0;
    TInserted result;
    try {
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        std::string sql = "INSERT INTO DB_SAMPLES (ID,MET_ID,SPECT_ID,SPECT_BG_ID,DATE_TIME,USERNAME,SERIAL";
        for (const TSampleRecord &r : in.records)
            sql += "," + Utf8(r.hint);
        sql += ") VALUES (?,?,?,?,?,?,?";
        for (size_t i = 0; i < in.records.size(); i++)
            sql += ",?";
        sql += ");";
        before("DB_SAMPLES");
        stage = sampleId;
        st->Prepare(sql);
        st->Set(1, int32_t(sampleId));
        st->Set(2, int32_t(in.methodId));
        st->Set(3, int32_t(spectId));
        st->Set(4, int32_t(bgId));
        st->Set(5, now);
        st->Set(6, Utf8(StoredUserName(in.userName)));
        st->Set(7, Utf8(su.serial));
        int p = 8;
        for (const TSampleRecord &r : in.records) {
            switch (r.kind) {
            case SAMPLE_KIND_TEXT:
            case SAMPLE_KIND_CHOICE: st->Set(p, Utf8(r.text)); break;
            case SAMPLE_KIND_INT: st->Set(p, int32_t(r.intValue)); break;
            case SAMPLE_KIND_REAL: st->Set(p, float(r.realValue)); break;
            default: st->SetNull(p); break;
            }
            p++;
        }
        st->Execute();

        auto spectRow = [&](int id, float live, float real, int total, std::string blob) {
            before("DB_SPECT");
            TSpectRow row;
            row.id = id;
            row.when = now;
            row.device = in.deviceType;
            row.temperature = su.temperature;
            row.serial = Utf8(su.serial);
            row.lutChecksum = su.lutChecksum;
            row.liveTime = live;
            row.clockTime = real;
            row.numChannels = su.numChannels;
            row.flags = su.deviceFlags;
            row.energyOffset = su.energyOffset;
            row.energySlope = su.energySlope;
            row.energyQuad = su.energyQuad;
            row.energyCalc = su.energyCalc;
            row.fwhmCs137 = su.fwhmCs137;
            row.peakPosCs137 = su.peakPosCs137;
            row.totalCounts = total;
            row.blob = std::move(blob);
            InsertSpectRow(db, tr, st, row);
        };
        stage = spectId;
        spectRow(spectId, float(in.spectrum->live_time), float(in.spectrum->real_time), in.totalCounts,
                 SpectrumBlobBytes(in.spectrum->counts));
        stage = bgId;
        spectRow(bgId, float(su.background.bg_lt), float(su.background.bg_ct), 0,
                 SpectrumBlobBytes(su.background.bg_spec));

        stage = 0;
        // A failed fit leaves no activities: results rows would pass the
        // sample for one under its limits.
        if ((su.lsqMode != 0 || su.identMode != 0) && !(su.lsqMode != 0 && ev.fitFailed)) {
            if (su.lsqMode != 0) {
                for (int i = 0; i < su.rois.count && i < LSQ_MAX_ROIS; i++) {
                    before("DB_RESULTS_ROI");
                    st->Prepare("INSERT INTO DB_RESULTS_ROI (ID,SMP_ID,LO,HI,COLOR) "
                                "VALUES(GEN_ID(ROI_ID,1),?,?,?,?)");
                    st->Set(1, int32_t(sampleId));
                    st->Set(2, float(su.rois.roi[i].lo));
                    st->Set(3, float(su.rois.roi[i].hi));
                    st->Set(4, int32_t(su.rois.roi[i].tag));
                    st->Execute();
                }
            }
            for (const TNuclide &n : ev.resultNuclides) {
                if (n.suppressed)
                    continue;
                before("DB_RESULTS_NUC");
                st->Prepare("INSERT INTO DB_RESULTS_NUC (ID,SMP_ID,NUCLIDE,UNIT,ACTIVITY,ACT_SD,DETECTION_LIMIT,"
                            "ALARM_LIMIT,ALARM_LIMIT2,ALARM_LIMIT3,PREC,BELOW_DET,OVER_LIMIT,TYPE) "
                            "VALUES(GEN_ID(RESULTS_NUC_ID,1),?,?,?,?,?,?,?,?,?,?,?,?,?)");
                st->Set(1, int32_t(sampleId));
                st->Set(2, Utf8(n.name));
                st->Set(3, Utf8(n.units));
                st->Set(4, n.activity);
                st->Set(5, n.activitySd);
                st->Set(6, n.detectionLimit);
                st->Set(7, n.alarmLimit);
                st->Set(8, n.alarmLimit2);
                st->Set(9, n.alarmLimit3);
                st->Set(10, int32_t(n.prec));
                st->Set(11, int32_t(n.belowDet ? 1 : 0));
                st->Set(12, int32_t(n.overLimit ? 1 : 0));
                st->Set(13, int32_t(n.type));
                st->Execute();
            }
            before("DB_RESULTS");
            st->Prepare("INSERT INTO DB_RESULTS (ID,SMP_ID,MEAS_TIME,ACTIVITY,ACT_SD,OVER_LIMIT,UNKNOWN_NUCLIDE,"
                        "Q_OF_FIT,DEAD_TIME,TOTAL_COUNTS,AVG_COUNTS,GAIN_CORR,SUMM_ACT,SUMM_NORM_ACT,"
                        "SUMM2_NORM_ACT,SUMM_ACT_SD,SUMM_NORM_ACT_SD,SUMM2_NORM_ACT_SD,SUMM_ACT_LIMIT,"
                        "SUMM_ACT_LIMIT2,SUMM_ACT_LIMIT3) "
                        "VALUES(GEN_ID(RESULTS_ID,1),?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
            st->Set(1, int32_t(sampleId));
            st->Set(2, int32_t(in.elapsed));
            st->Set(3, 0.0f);
            st->Set(4, 0.0f);
            st->Set(5, int32_t(ev.overLimitBits));
            st->Set(6, int32_t(ev.unknownNuclide));
            st->Set(7, ev.qualityOfFit);
            st->Set(8, in.deadTime);
            st->Set(9, int32_t(in.totalCounts));
            st->Set(10, in.countRate);
            st->Set(11, ev.gainCorr);
            st->Set(12, ev.sumAct);
            st->Set(13, ev.sumNormAct);
            st->Set(14, ev.sum2NormAct);
            st->Set(15, ev.sumActSd);
            st->Set(16, ev.sumNormActSd);
            st->Set(17, ev.sum2NormActSd);
            st->Set(18, su.sumActLimits[0]);
            st->Set(19, su.sumActLimits[1]);
            st->Set(20, su.sumActLimits[2]);
            st->Execute();
        }
        before("COMMIT");
        tr->Commit();
        before("COMMITTED");
        result.committed = true;
        return result;
    } catch (...) {
        try {
            if (tr->Started())
                tr->Rollback();
        } catch (...) {
            // The connection is gone; the server drops the transaction with it.
        }
        try {
            throw;
        } catch (const IBPP::SQLException &e) {
            if (stage == 0 || !KeyTaken(e))
                throw;
            result.taken = stage;
            return result;
        }
    }
}

} // namespace

std::function<void(const char *table)> CommitPauseHook(const char *folder)
{
    if (!folder || !*folder)
        return nullptr;
    const std::string pause = std::string(folder) + "/pause", paused = std::string(folder) + "/paused";
    return [pause, paused](const char *table) {
        if (std::string(table) != "COMMIT" || std::rename(pause.c_str(), paused.c_str()) != 0)
            return;
        for (int i = 0; i < 6000 && std::ifstream(paused).good(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
}

int SampleLockTimeout()
{
    return gSampleLockTimeout;
}

void SetSampleLockTimeout(int seconds)
{
    if (seconds >= 1 && seconds <= 32767)
        gSampleLockTimeout = seconds;
}

TStoreOutcome StoreMeasurement(IBPP::Database db, const TStoreInput &in)
{
    TStoreOutcome out;
    out.error = CheckStoreValues(in);
    if (!out.error.empty()) {
        out.failure = TStoreFailure::Values;
        return out;
    }
    auto before = [&](const char *table) {
        if (in.beforeStatement)
            in.beforeStatement(table);
    };
    // Fixed by the caller for a finished sample (its file carries the same);
    // only a caller that gives none gets the time of this attempt.
    TStoreIds ids = in.ids;
    ids.when = FinishedSampleTime(in);
    out.taken = ids;
    auto stored = [&](const TStoreIds &found) {
        out.ok = true;
        out.alreadyStored = true;
        out.sampleId = found.sampleId;
        out.spectId = found.spectId;
        out.backgroundId = found.backgroundId;
        return out;
    };
    auto held = [&] {
        out.failure = TStoreFailure::Moment;
        out.keysHeld = true;
        out.error = wxString::Format("Rows that another transaction has not committed hold its number %d (an "
                                     "earlier attempt to store this sample, or another sample); the sample is tried "
                                     "again later.",
                                     ids.sampleId);
        return out;
    };
    try {
        // The description fields' names go into the SQL text: every one must
        // be a DB_SAMPLES column before anything is written.
        out.error = CheckAgainstDatabase(db, in);
        if (!out.error.empty()) {
            out.failure = TStoreFailure::Values;
            return out;
        }
        before("RDB$DATABASE");
        // Each round either ends the store or gives the sample new keys
        // because another sample holds its own; a few are plenty.
        for (int round = 0; round < 4; round++) {
            if (ids.HasIds()) {
                switch (LookAtKeys(db, in, ids)) {
                case TKeyLook::Mine: return stored(ids);
                case TKeyLook::Other:
                    // A database restored from an older backup hands the
                    // generators' values out again: the sample is not
                    // dropped, it gets keys of its own.
                    if (!out.replaced.HasIds())
                        out.replaced = ids;
                    ids.ClearIds();
                    break;
                case TKeyLook::Free: break;
                }
            }
            TStoreIds found;
            if (round == 0 && in.skipIfStored && FindStoredSample(db, in, ids.when, &found))
                return stored(found);
            if (!ids.HasIds()) {
                ids = TakeIds(db, ids.when);
                out.taken = ids;
                wxString why;
                if (in.fixIds && !in.fixIds(ids, &why)) {
                    out.failure = TStoreFailure::Moment;
                    out.error = why;
                    return out;
                }
            }
            out.taken = ids;
            const TInserted done = InsertSample(db, in, ids, before);
            if (done.committed) {
                out.ok = true;
                out.sampleId = ids.sampleId;
                out.spectId = ids.spectId;
                out.backgroundId = ids.backgroundId;
                return out;
            }
            // A key is held. Only a look in a transaction of its own, begun
            // after the refusal, sees a commit that came meanwhile.
            if (done.taken == ids.sampleId) {
                // Its own earlier attempt, or another sample.
                switch (LookAtKeys(db, in, ids)) {
                case TKeyLook::Mine: return stored(ids);
                case TKeyLook::Free: return held();
                case TKeyLook::Other: continue;
                }
            }
            // Its sample row went in, so no earlier attempt of its own holds
            // the spectrum's key unless the sample was deleted since.
            switch (LookAtSpectrum(db, in, ids, done.taken)) {
            case TSpectLook::DeletedSince: out.deletedSince = true; return stored(ids);
            case TSpectLook::Free: return held();
            case TSpectLook::Other:
                if (!out.replaced.HasIds())
                    out.replaced = ids;
                ids.ClearIds();
                break;
            }
        }
        out.failure = TStoreFailure::Moment;
        out.error = "No free number was found for the sample; it is tried again later.";
    } catch (const std::exception &e) {
        out.ok = false;
        out.sampleId = 0;
        out.failure = ClassifyStoreError(e);
        out.error = DBErrorSentenceLogged(e, "Storing the measurement");
    }
    return out;
}

TStoreReport StoreAndExport(IBPP::Database db, const TStoreInput &input, const wxString &exportPath)
{
    TStoreReport rep;
    rep.store = StoreMeasurement(db, input);
    if (!rep.store.ok || rep.store.alreadyStored || exportPath.empty())
        return rep;
    TExportOutcome ex = WriteResults(db, exportPath, TResultsCondition::ForSample(rep.store.sampleId), true);
    rep.exported = ex.status == TExportStatus::Ok;
    if (!rep.exported)
        rep.exportError = ex.message.empty() ? wxString("The export file could not be written.") : ex.message;
    return rep;
}

TStoreReport StoreAndExportWaited(IBPP::Database db, const TStoreInput &input, const wxString &exportPath,
                                  TDbCallResult *result)
{
    struct Job {
        TMeasureSetup setup;
        TEvalResult eval;
        TSpectrum spectrum{};
        TStoreInput input;
        wxString exportPath;
        TStoreReport report;
    };
    auto job = std::make_shared<Job>();
    if (input.setup)
        job->setup = *input.setup;
    if (input.eval)
        job->eval = *input.eval;
    if (input.spectrum)
        job->spectrum = *input.spectrum;
    job->input = input;
    job->input.setup = input.setup ? &job->setup : nullptr;
    job->input.eval = input.eval ? &job->eval : nullptr;
    job->input.spectrum = input.spectrum ? &job->spectrum : nullptr;
    job->exportPath = exportPath;
    *result = RunDbCall([job, db] { job->report = StoreAndExport(db, job->input, job->exportPath); });
    if (*result == TDbCallResult::Done)
        return job->report;
    TStoreReport failed;
    failed.store.failure = TStoreFailure::Moment;
    failed.store.error = QuitRequested()                       ? "The program was ended during the store."
                         : *result == TDbCallResult::Abandoned ? wxString(kDbNoAnswerSentence)
                                                               : "Another database call was running.";
    return failed;
}

void LogMeasurementEvent(const wxString &what, const wxString &methodName, const std::vector<TSampleRecord> &records,
                         const wxString &reason)
{
    log_event("%s: method \"%s\", fields %s: %s", EscapedForLog(what).c_str(), EscapedForLog(methodName).c_str(),
              SampleFieldsForLog(records).c_str(), EscapedForLog(reason).c_str());
}

wxString ReadUserMessageText(IBPP::Database db, int id)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Prepare("SELECT DESCRIPTION FROM DB_MESSAGES WHERE ID = ?");
    st->Set(1, int32_t(id));
    st->Execute();
    wxString text;
    if (st->Fetch() && !st->IsNull(1)) {
        std::string s;
        st->Get(1, s);
        text = std2wx(s, &wxConvUTF8);
    }
    tr->Commit();
    return text;
}

bool ReadStoredOverLimit(IBPP::Database db, int sampleId, int *overLimit)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Prepare("SELECT OVER_LIMIT FROM DB_RESULTS WHERE SMP_ID=?");
    st->Set(1, int32_t(sampleId));
    st->Execute();
    bool found = false;
    if (st->Fetch()) {
        int32_t v = 0;
        st->Get(1, v);
        *overLimit = v;
        found = true;
    }
    tr->Commit();
    return found;
}
