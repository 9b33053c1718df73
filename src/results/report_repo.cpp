/*
 * Gathers what a sample report needs from the database through IBPP and builds the page from it.
 * MakeReportPage sets the order. The sample's method picks the template archive, and SaveTemplate
 * writes it as template.zip into the directory. The archive is then unpacked and template.html
 * read, LoadReportData fills the token rows that SubstituteTemplate asks for through
 * TReportDataLookup, and LoadReportPlotData fills the spectrum picture before the page is written
 * back. Each reading function starts its own read-only transaction on the connection it is given
 * and catches IBPP exceptions, sending them to the error log through LogDbError instead of passing
 * them on.
 */
#include "results/report_repo.h"

#include "database/db_errors.h"
#include "database/zol_database.h"
#include "results/report_archive.h"

#include <wx/intl.h>

#include <cmath>
#include <cstring>
#include <unistd.h>

namespace {

constexpr const char *kSqlSample = "SELECT * FROM DB_SAMPLES WHERE ID=?";
// The sample's spectrum row, reached through DB_SAMPLES.SPECT_ID and bound with the sample ID like
// the other token queries.
constexpr const char *kSqlSpectrum = "SELECT * FROM DB_SPECT WHERE ID=(SELECT SPECT_ID FROM DB_SAMPLES WHERE ID=?)";
constexpr const char *kSqlResults = "SELECT * FROM DB_RESULTS WHERE SMP_ID=?";
// Takes no parameter; ReadTokenRow keeps only the first row fetched, so the descending order makes
// that row the gain setup with the highest ID.
constexpr const char *kSqlGainSetup = "SELECT * FROM DB_GAIN_SETUP a ORDER BY ID desc";
// In the order of their ID, as the results page and the export list them.
constexpr const char *kSqlNuclides =
    "SELECT NUCLIDE,UNIT,ACTIVITY,ACT_SD,DETECTION_LIMIT,ALARM_LIMIT,BELOW_DET,TYPE,PREC "
    "FROM DB_RESULTS_NUC WHERE SMP_ID=? ORDER BY ID";
// LoadReportPlotData stores only the first kReportMaxRois of these rows.
constexpr const char *kSqlRois = "SELECT LO,HI FROM DB_RESULTS_ROI WHERE SMP_ID=? ORDER BY ID";
// LoadReportPlotData reads these columns by position (1 the blob, 2 the channel count, 3 the live
// time, 5 to 8 the calibration), so their order here must not change.
constexpr const char *kSqlPlotSpectrum =
    "SELECT SPECTRUM,NCHANNELS,LIVE_TIME,CLOCK_TIME,ENERGY_OFFSET,ENERGY_SLOPE,ENERGY_QUAD,ENERGY_CALC FROM DB_SPECT "
    "WHERE ID=(SELECT SPECT_ID FROM DB_SAMPLES WHERE ID=?)";
// Column 1 is the background blob and column 2 its live time; the sample's channel count from
// kSqlPlotSpectrum decides how much of the blob is read.
constexpr const char *kSqlPlotBackground =
    "SELECT SPECTRUM,LIVE_TIME FROM DB_SPECT WHERE ID=(SELECT SPECT_BG_ID FROM DB_SAMPLES WHERE ID=?)";

// Largest template archive copied out of the database.
constexpr size_t kMaxTemplateArchive = 64u * 1024 * 1024;

// Every IBPP error caught in this file ends here and is translated before it reaches the error
// output.
void LogDbError(const IBPP::Exception &e)
{
    DB.ErrorOutput(wxGetTranslation(DBErrorSentenceLogged(e, "Report")));
}

// Maps an IBPP column type to how ReadCell reads it; dates, times, blobs and every other type fall
// to Other, which ReadCell turns into a null cell.
TReportColumnType TypeOf(IBPP::SDT t)
{
    switch (t) {
    case IBPP::sdTimestamp: return TReportColumnType::Timestamp;
    case IBPP::sdString: return TReportColumnType::Text;
    case IBPP::sdSmallint:
    case IBPP::sdInteger:
    case IBPP::sdLargeint: return TReportColumnType::Integer;
    case IBPP::sdFloat:
    case IBPP::sdDouble: return TReportColumnType::Float;
    default: return TReportColumnType::Other;
    }
}

// Reads column i (1-based, as IBPP counts) into a cell whose type ReadTokenRow has already set
// from the prepared statement; a NULL column sets only isNull and leaves the value fields as they
// were.
void ReadCell(IBPP::Statement &st, int i, TReportCell *cell)
{
    cell->isNull = st->IsNull(i);
    if (cell->isNull)
        return;
    switch (cell->type) {
    case TReportColumnType::Timestamp: {
        IBPP::Timestamp ts;
        st->Get(i, ts);
        ts.GetDate(cell->year, cell->month, cell->day);
        ts.GetTime(cell->hour, cell->minute, cell->second);
        break;
    }
    case TReportColumnType::Text: st->Get(i, cell->text); break;
    case TReportColumnType::Integer: st->Get(i, cell->integer); break;
    case TReportColumnType::Float:
        // A FLOAT column is fetched into a float and then stored in number, so one Float cell type
        // serves both FLOAT and DOUBLE columns.
        if (st->ColumnType(i) == IBPP::sdFloat) {
            float f = 0;
            st->Get(i, f);
            cell->number = f;
        } else {
            st->Get(i, cell->number);
        }
        break;
    case TReportColumnType::Other: cell->isNull = true; break; // the spectrum blob has no text
    }
}

// False when the statement failed before its columns were known.
bool ReadTokenRow(IBPP::Database db, IBPP::Transaction tr, const char *sql, bool bindSample, int sampleId,
                  TReportRow *row)
{
    // Cleared first so that a failure leaves no row or columns from an earlier use of the same
    // TReportRow.
    row->hasRow = false;
    row->columns.clear();
    try {
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Prepare(sql);
        const int n = st->Columns();
        // Columns are described right after Prepare, before Execute, so their names stay known
        // when execution or fetching fails later; that is why the function still returns true in
        // those cases.
        for (int i = 1; i <= n; ++i) {
            TReportColumn col;
            col.name = st->ColumnName(i);
            col.cell.type = TypeOf(st->ColumnType(i));
            row->columns.push_back(col);
        }
        // Only the gain-setup query has no parameter; sampleId is then unused.
        if (bindSample)
            st->Set(1, int32_t(sampleId));
        st->Execute();
        // An empty result is no failure: the columns stay known with hasRow false.
        if (!st->Fetch())
            return true;
        for (int i = 1; i <= n; ++i)
            ReadCell(st, i, &row->columns[size_t(i - 1)].cell);
        row->hasRow = true;
    } catch (const IBPP::Exception &e) {
        // An error after Prepare keeps the column list, possibly with some cells already read, but
        // marks the row absent.
        LogDbError(e);
        row->hasRow = false;
    }
    // False only when no column was described, that is when the factory or Prepare threw.
    return !row->columns.empty();
}

// The first `want` bytes of a blob (fewer when it is shorter).
size_t ReadBlobPrefix(IBPP::Statement &st, int column, IBPP::Database db, IBPP::Transaction tr, char *buf, size_t want)
{
    // buf must hold at least want bytes. A NULL blob or a zero request reads nothing and opens no
    // blob.
    if (want == 0 || st->IsNull(column))
        return 0;
    IBPP::Blob blob = IBPP::BlobFactory(db, tr);
    st->Get(column, blob);
    blob->Open();
    size_t got = 0;
    // Read may return fewer bytes than asked, so the loop runs until want bytes are in or Read
    // returns 0 or less; want 4096 from a 3000-byte blob gives 3000.
    while (got < want) {
        const int n = blob->Read(buf + got, int(want - got));
        if (n <= 0)
            break;
        got += size_t(n);
    }
    blob->Close();
    return got;
}

} // namespace

namespace {

// One integer of the row with the given key; false when there is no row or
// the database fails (logged), the output then unchanged.
bool ReadIntByKey(IBPP::Database db, const char *sql, int key, int *out)
{
    try {
        IBPP::Transaction tr = IBPP::TransactionFactory(db, IBPP::amRead);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Prepare(sql);
        st->Set(1, int32_t(key));
        st->Execute();
        int32_t v = 0;
        const bool found = st->Fetch();
        if (found)
            st->Get(1, v);
        tr->Commit();
        // out is written only after the commit succeeded, so a failure anywhere leaves it
        // untouched.
        if (found)
            *out = v;
        return found;
    } catch (const IBPP::Exception &e) {
        LogDbError(e);
        return false;
    }
}

} // namespace

bool GetSampleOverLimit(IBPP::Database db, int sampleId, int *overLimitFlags)
{
    return ReadIntByKey(db, "SELECT OVER_LIMIT FROM DB_RESULTS WHERE SMP_ID=?", sampleId, overLimitFlags);
}

bool GetSampleMethod(IBPP::Database db, int sampleId, int *metId)
{
    return ReadIntByKey(db, "SELECT MET_ID FROM DB_SAMPLES WHERE ID=?", sampleId, metId);
}

// Copies the archive blob into memory in chunks, refusing anything over kMaxTemplateArchive, and
// writes the file through ReplaceFile only after the transaction ends; no row, a NULL blob or a
// database error return false without touching the file.
bool SaveTemplate(IBPP::Database db, int metId, int flag, const wxString &path)
{
    std::string archive;
    try {
        IBPP::Transaction tr = IBPP::TransactionFactory(db, IBPP::amRead);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Prepare("SELECT TEMPLATE FROM DB_REPORT_TEMPLATES WHERE MET_ID=? AND FLAG=?");
        st->Set(1, int32_t(metId));
        st->Set(2, int32_t(flag));
        st->Execute();
        if (!st->Fetch() || st->IsNull(1))
            return false;
        IBPP::Blob blob = IBPP::BlobFactory(db, tr);
        st->Get(1, blob);
        blob->Open();
        // A read may end at a segment boundary before the end: read until
        // the blob says there is no more.
        char buf[32000];
        for (;;) {
            const int n = blob->Read(buf, int(sizeof buf));
            if (n <= 0)
                break;
            archive.append(buf, size_t(n));
            // The limit is checked after each append: an archive of exactly 64 MiB (67108864
            // bytes) passes, and one byte more returns false.
            if (archive.size() > kMaxTemplateArchive) {
                blob->Close();
                return false;
            }
        }
        blob->Close();
        tr->Commit();
    } catch (const IBPP::Exception &e) {
        LogDbError(e);
        return false;
    }
    // fn_str converts the path to the file system's encoding; the explicit length carries it whole
    // into the std::string that ReplaceFile takes.
    const wxScopedCharBuffer file = path.fn_str();
    return ReplaceFile(std::string(file.data(), file.length()), archive);
}

void LoadReportData(IBPP::Database db, int sampleId, TReportData *data)
{
    *data = TReportData();
    // Declared outside the try so the four row readers and the nuclide query below share this one
    // transaction.
    IBPP::Transaction tr;
    try {
        tr = IBPP::TransactionFactory(db, IBPP::amRead);
        tr->Start();
    } catch (const IBPP::Exception &e) {
        LogDbError(e);
        // Without a transaction nothing is read: data stays empty and is marked incomplete.
        data->incomplete = true;
        return;
    }
    bool complete = ReadTokenRow(db, tr, kSqlSample, true, sampleId, &data->sample);
    // ReadTokenRow comes before && so every row is read even after an earlier one failed; written
    // as complete && ReadTokenRow, the first failure would skip the rest.
    complete = ReadTokenRow(db, tr, kSqlSpectrum, true, sampleId, &data->spectrum) && complete;
    complete = ReadTokenRow(db, tr, kSqlResults, true, sampleId, &data->results) && complete;
    complete = ReadTokenRow(db, tr, kSqlGainSetup, false, sampleId, &data->gainSetup) && complete;
    // Only the four token rows decide incompleteness; a failed nuclide query leaves the flag as
    // set here.
    data->incomplete = !complete;
    try {
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Prepare(kSqlNuclides);
        st->Set(1, int32_t(sampleId));
        st->Execute();
        while (st->Fetch()) {
            TReportNuclideRow r;
            // The value columns are fetched into floats and then copied into the row's fields.
            float activity = 0, actSd = 0, detectionLimit = 0, alarmLimit = 0;
            st->Get(1, r.nuclide);
            st->Get(2, r.unit);
            st->Get(3, activity);
            st->Get(4, actSd);
            st->Get(5, detectionLimit);
            st->Get(6, alarmLimit);
            st->Get(7, r.belowDet);
            st->Get(8, r.type);
            st->Get(9, r.prec);
            r.activity = activity;
            r.actSd = actSd;
            r.detectionLimit = detectionLimit;
            r.alarmLimit = alarmLimit;
            data->nuclides.push_back(r);
        }
    } catch (const IBPP::Exception &e) {
        LogDbError(e);
        // A failure part-way clears the list, so the report shows no nuclides rather than some of
        // them.
        data->nuclides.clear();
    }
    try {
        tr->Commit();
    } catch (const IBPP::Exception &e) {
        // A failed commit is only logged; the rows already read are kept.
        LogDbError(e);
    }
}

void SpectrumCountsFromBytes(const void *bytes, size_t size, int channels, int32_t counts[kReportChannels])
{
    // Every channel starts at 0, so channels past the count or past the available bytes read as 0.
    std::memset(counts, 0, sizeof(int32_t) * kReportChannels);
    // The count is clamped to 0..kReportChannels; a negative count means no channels.
    const int n = channels < 0 ? 0 : channels > kReportChannels ? kReportChannels : channels;
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    // A channel is read only when all four of its bytes are there: with channels 3 and size 10,
    // channels 0 and 1 are filled, while channel 2 needs bytes 8 to 11 and stays 0.
    for (int i = 0; i < n && size_t(i) * 4 + 4 <= size; ++i) {
        const unsigned char *q = p + size_t(i) * 4;
        // Little-endian assembly in unsigned arithmetic, then taken as signed: the bytes 10 00 00
        // 00 give 16.
        counts[i] = int32_t(uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24);
    }
}

bool LoadReportPlotData(IBPP::Database db, int sampleId, TReportPlotData *plot)
{
    *plot = TReportPlotData();
    // At most the 1024 channels of the picture, however many the row claims.
    char buf[kReportChannels * 4];
    int32_t counts[kReportChannels];
    try {
        IBPP::Transaction tr = IBPP::TransactionFactory(db, IBPP::amRead);
        tr->Start();
        // One statement is prepared again for each of the three queries in turn, all in this
        // transaction.
        IBPP::Statement st = IBPP::StatementFactory(db, tr);

        st->Prepare(kSqlRois);
        st->Set(1, int32_t(sampleId));
        st->Execute();
        // Rows past kReportMaxRois are still fetched, just not stored.
        while (st->Fetch()) {
            if (plot->roiCount >= kReportMaxRois)
                continue;
            TReportRoi &r = plot->rois[plot->roiCount++];
            st->Get(1, r.lo);
            st->Get(2, r.hi);
        }

        // Declared outside the fetch so the background read and the checks after the commit see
        // the sample's values; they stay 0 without a spectrum row.
        int32_t nchannels = 0;
        float liveTime = 0, offset = 0, slope = 0, quad = 0;
        int32_t calc = 0;
        st->Prepare(kSqlPlotSpectrum);
        st->Set(1, int32_t(sampleId));
        st->Execute();
        if (st->Fetch()) {
            st->Get(2, nchannels);
            st->Get(3, liveTime);
            st->Get(5, offset);
            st->Get(6, slope);
            st->Get(7, quad);
            st->Get(8, calc);
            const int used = nchannels < 0 ? 0 : nchannels > kReportChannels ? kReportChannels : nchannels;
            // Blob bytes beyond the used channels are never read, so the 4096 bytes of buf always
            // suffice.
            const size_t got = ReadBlobPrefix(st, 1, db, tr, buf, size_t(used) * 4);
            SpectrumCountsFromBytes(buf, got, used, counts);
            for (int i = 0; i < kReportChannels; ++i)
                plot->layer0[i] = float(counts[i]);
        }

        st->Prepare(kSqlPlotBackground);
        st->Set(1, int32_t(sampleId));
        st->Execute();
        // Background counts are multiplied by the sample's live time over the background's: 600 s
        // against 3000 s multiplies each channel by 0.2.
        if (st->Fetch()) {
            float bgLiveTime = 1.0f;
            st->Get(2, bgLiveTime);
            // The background is cut to the sample spectrum's channel count; without a sample
            // spectrum row that count is 0 and the background reads as all zeros.
            const int used = nchannels < 0 ? 0 : nchannels > kReportChannels ? kReportChannels : nchannels;
            const size_t got = ReadBlobPrefix(st, 1, db, tr, buf, size_t(used) * 4);
            SpectrumCountsFromBytes(buf, got, used, counts);
            // A background without a live time cannot be scaled: none is drawn.
            if (std::isfinite(bgLiveTime) && bgLiveTime > 0)
                for (int i = 0; i < kReportChannels; ++i)
                    plot->layer1[i] = float(counts[i]) * liveTime / bgLiveTime;
        }
        // The commit comes before the adjustments below, which touch only plot; a commit error
        // still resets plot in the catch.
        tr->Commit();

        // A missing or non-positive channel count clears both layers and leaves the picture at its
        // full 1024 channels.
        if (nchannels < 1) {
            std::memset(plot->layer0, 0, sizeof plot->layer0);
            std::memset(plot->layer1, 0, sizeof plot->layer1);
            plot->numChannels = kReportChannels;
        } else {
            plot->numChannels = nchannels > kReportChannels ? kReportChannels : nchannels;
        }
        // A zero slope counts as no calibration, and the defaults of TReportPlotData stay: offset
        // 0, slope 3, quad 0, calc 0.
        if (slope != 0) {
            plot->energyOffset = offset;
            plot->energySlope = slope;
            plot->energyQuad = quad;
            plot->energyCalc = calc;
        }
        return true;
    } catch (const IBPP::Exception &e) {
        LogDbError(e);
        *plot = TReportPlotData();
        return false;
    }
}

int MakeReportPage(IBPP::Database db, int sampleId, int overLimitFlags, const wxString &dir, TReportPage *page)
{
    int metId = 0;
    // A sample without a method row is reported like a missing template.
    if (!GetSampleMethod(db, sampleId, &metId))
        return REPORT_NO_TEMPLATE;
    // Fixed file names in the given directory, so each report replaces the files of the one
    // before.
    const wxString zip = dir + "template.zip", html = dir + "template.html";
    if (!SaveTemplate(db, metId, ReportTemplateFlag(overLimitFlags), zip))
        return REPORT_NO_TEMPLATE;
    // A page left by an earlier report must not pass for this one's.
    ::unlink(html.fn_str());
    // Its result is ignored: an archive that gives no template.html shows up at LoadTemplate as
    // REPORT_NO_PAGE.
    UnpackTemplate(zip, dir);
    wxString templateText;
    if (!LoadTemplate(html, &templateText))
        return REPORT_NO_PAGE;

    TReportData data;
    // The page is built even when the data is marked incomplete.
    LoadReportData(db, sampleId, &data);
    TReportDataLookup lookup(data);
    page->text = SubstituteTemplate(templateText, lookup);
    // Its result is ignored: after a database error the picture is empty, but the page is still
    // saved.
    LoadReportPlotData(db, sampleId, &page->plot);
    // Set before saving, so on REPORT_WRITE_FAILED the page already holds the path and the text.
    page->path = html;
    if (!SaveReport(html, page->text))
        return REPORT_WRITE_FAILED;
    return REPORT_OK;
}
