#include "measure/meas_store.h"

#include "database/db_errors.h"
#include "database/sample_columns.h"
#include "database/spect_row.h"
#include "database/zol_database.h"
#include "log/log.h"
#include "results/results_export.h"
#include "results/results_filter.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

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

// A sample row of the same time, method and instrument, with the same
// description fields (the weight among them), whose spectrum blob holds the
// same counts: the one this sample became before. An instrument's memory
// entry imported twice with another description is another sample.
bool FindStoredSample(IBPP::Database db, IBPP::Transaction tr, IBPP::Statement &st, const TStoreInput &in,
                      const IBPP::Timestamp &when, TStoreIds *found)
{
    // The fields' names were checked to be columns of DB_SAMPLES.
    std::string fields;
    for (const TSampleRecord &r : in.records)
        fields += ",M." + Utf8(r.hint);
    st->Prepare("SELECT M.ID,M.SPECT_ID,M.SPECT_BG_ID,S.SPECTRUM" + fields +
                " FROM DB_SAMPLES M JOIN DB_SPECT S ON S.ID=M.SPECT_ID "
                "WHERE M.DATE_TIME=? AND M.MET_ID=? AND M.SERIAL=? ORDER BY M.ID");
    st->Set(1, when);
    st->Set(2, int32_t(in.methodId));
    st->Set(3, Utf8(in.setup->serial));
    st->Execute();
    const std::string want = SpectrumBlobBytes(in.spectrum->counts);
    bool there = false;
    while (!there && st->Fetch()) {
        bool same = true;
        for (size_t i = 0; i < in.records.size() && same; i++)
            same = SameField(st, 5 + int(i), in.records[i]);
        if (!same)
            continue;
        int32_t id = 0, spect = 0, bg = 0;
        st->Get(1, id);
        st->Get(2, spect);
        st->Get(3, bg);
        std::string blob;
        if (!st->IsNull(4)) {
            IBPP::Blob b = IBPP::BlobFactory(db, tr);
            st->Get(4, b);
            b->Load(blob);
        }
        if (blob == want) {
            there = true;
            found->sampleId = id;
            found->spectId = spect;
            found->backgroundId = bg;
            found->when = when;
        }
    }
    st->Close();
    return there;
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

TStoreFailure ClassifyStoreError(const std::exception &e)
{
    // A trigger's refusal (an exception of the database) is one of the values too.
    constexpr int kUserException = 335544517;
    const auto *sql = dynamic_cast<const IBPP::SQLException *>(&e);
    if (!sql)
        return TStoreFailure::Moment; // our own layer or a hook: nothing says the values are at fault
    std::vector<int> codes = sql->EngineCodes();
    codes.push_back(sql->EngineCode());
    // Every key the store writes comes from a generator, never from the
    // sample: a key taken meanwhile (an uncommitted row of another
    // transaction holding it reports the violation once the lock wait has
    // timed out) is free again at the next try, with new ids.
    constexpr int kUniqueKeyViolation = 335544665, kDuplicateInIndex = 335544349;
    for (int code : codes)
        if (IBPP::IsMomentaryCode(code) || code == kUniqueKeyViolation || code == kDuplicateInIndex)
            return TStoreFailure::Moment;
    for (int code : codes)
        if (IBPP::IsValueCode(code) || code == kUserException)
            return TStoreFailure::Values;
    return TStoreFailure::Moment;
}

TStoreOutcome StoreMeasurement(IBPP::Database db, const TStoreInput &in)
{
    TStoreOutcome out;
    out.error = CheckStoreValues(in);
    if (!out.error.empty()) {
        out.failure = TStoreFailure::Values;
        return out;
    }
    const TMeasureSetup &su = *in.setup;
    const TEvalResult &ev = *in.eval;
    auto before = [&](const char *table) {
        if (in.beforeStatement)
            in.beforeStatement(table);
    };
    // The time of every row. A finished sample's is fixed by its caller
    // before the store begins (repeat.when), and its file carries the same,
    // so that a commit that lands after the wait was given up is recognised;
    // only a caller that gives none gets the time of this attempt.
    if (in.repeat.when.IsValid())
        out.taken.when = in.repeat.when;
    else if (in.measuredAt)
        out.taken.when = *in.measuredAt;
    else
        out.taken.when.Now();
    try {
        // The description fields' names go into the SQL text: every one must
        // be a DB_SAMPLES column before anything is written.
        out.error = CheckAgainstDatabase(db, in);
        if (!out.error.empty()) {
            out.failure = TStoreFailure::Values;
            return out;
        }

        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        try {
            IBPP::Statement st = IBPP::StatementFactory(db, tr);
            before("RDB$DATABASE");
            if (in.repeat.Complete()) {
                out.taken = in.repeat;
                st->Prepare("SELECT 1 FROM DB_SAMPLES WHERE ID=?");
                st->Set(1, int32_t(in.repeat.sampleId));
                st->Execute();
                bool there = st->Fetch();
                st->Close();
                if (there) {
                    tr->Commit();
                    out.ok = true;
                    out.alreadyStored = true;
                    out.sampleId = in.repeat.sampleId;
                    out.spectId = in.repeat.spectId;
                    out.backgroundId = in.repeat.backgroundId;
                    return out;
                }
            } else {
                if (in.skipIfStored) {
                    TStoreIds found;
                    if (FindStoredSample(db, tr, st, in, out.taken.when, &found)) {
                        tr->Commit();
                        out.ok = true;
                        out.alreadyStored = true;
                        out.sampleId = found.sampleId;
                        out.spectId = found.spectId;
                        out.backgroundId = found.backgroundId;
                        return out;
                    }
                }
                out.taken.spectId = NextId(st, "SPECT_ID");
                out.taken.backgroundId = NextId(st, "SPECT_ID");
                out.taken.sampleId = NextId(st, "SAMPLE_ID");
            }
            const int spectId = out.taken.spectId;
            const int bgId = out.taken.backgroundId;
            const int sampleId = out.taken.sampleId;
            const IBPP::Timestamp now = out.taken.when;

            std::string sql = "INSERT INTO DB_SAMPLES (ID,MET_ID,SPECT_ID,SPECT_BG_ID,DATE_TIME,USERNAME,SERIAL";
            for (const TSampleRecord &r : in.records)
                sql += "," + Utf8(r.hint);
            sql += ") VALUES (?,?,?,?,?,?,?";
            for (size_t i = 0; i < in.records.size(); i++)
                sql += ",?";
            sql += ");";
            before("DB_SAMPLES");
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
            spectRow(spectId, float(in.spectrum->live_time), float(in.spectrum->real_time), in.totalCounts,
                     SpectrumBlobBytes(in.spectrum->counts));
            spectRow(bgId, float(su.background.bg_lt), float(su.background.bg_ct), 0,
                     SpectrumBlobBytes(su.background.bg_spec));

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
            out.ok = true;
            out.sampleId = sampleId;
            out.spectId = spectId;
            out.backgroundId = bgId;
        } catch (...) {
            try {
                if (tr->Started())
                    tr->Rollback();
            } catch (...) {
                // The connection is gone; the server drops the transaction with it.
            }
            throw;
        }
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
