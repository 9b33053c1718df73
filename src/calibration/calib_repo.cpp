/*
 * Runs the calibration pages' Firebird statements through IBPP, binding every value by position
 * from 1. The column readers turn a NULL into an empty string or zero. Reads that a page runs
 * together use the caller's transaction. Storing, listing, loading and deleting each open their
 * own transaction and pair it with TRollbackGuard, so an exception between Start and Commit leaves
 * it rolled back.
 */
#include "calibration/calib_repo.h"

#include "database/spect_row.h"

#include "database/zol_database.h"

namespace {

wxString Text(IBPP::Statement st, int column)
{
    std::string s;
    // IBPP's Get returns true when the column is NULL; the reader then hands back the empty value,
    // so a NULL text reads as an empty string.
    if (st->Get(column, s))
        return wxString();
    return std2wx(s, &wxConvUTF8);
}

int Int(IBPP::Statement st, int column)
{
    int32_t v = 0;
    if (st->Get(column, v))
        return 0;
    return v;
}

float Float(IBPP::Statement st, int column)
{
    float v = 0.0f;
    if (st->Get(column, v))
        return 0.0f;
    return v;
}

double Double(IBPP::Statement st, int column)
{
    double v = 0.0;
    if (st->Get(column, v))
        return 0.0;
    return v;
}

// Rolls back a transaction that is still open when a statement failed.
struct TRollbackGuard {
    IBPP::Transaction tr;
    // After Commit or Rollback the transaction is no longer started and nothing happens; after an
    // exception it is rolled back here. Errors are swallowed because a destructor throwing during
    // unwinding would terminate the program.
    ~TRollbackGuard()
    {
        try {
            if (tr->Started())
                tr->Rollback();
        } catch (...) {
        }
    }
};

} // namespace

bool ReadCalibMethod(IBPP::Database db, IBPP::Transaction tr, int methodId, TCalibMethod *out)
{
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Prepare("SELECT NAME,DESCRIPTION,MEASURE_PERIOD,BG_MEASURE_PERIOD FROM DB_METHODS WHERE ID=?");
    st->Set(1, int32_t(methodId));
    st->Execute();
    // Only the first row is read; no row means the method id is unknown.
    if (!st->Fetch())
        return false;
    out->name = Text(st, 1);
    out->description = Text(st, 2);
    out->measurePeriod = Int(st, 3);
    out->bgMeasurePeriod = Int(st, 4);
    return true;
}

std::vector<TCalibStandard> ReadCalibStandards(IBPP::Database db, IBPP::Transaction tr, int methodId)
{
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Prepare("SELECT ID,NAME,DESCRIPTION FROM DB_ETALONS WHERE MET_ID=? ORDER BY ID");
    st->Set(1, int32_t(methodId));
    st->Execute();
    std::vector<TCalibStandard> out;
    while (st->Fetch()) {
        TCalibStandard s;
        s.id = Int(st, 1);
        s.name = Text(st, 2);
        s.description = Text(st, 3);
        out.push_back(s);
    }
    return out;
}

bool ReadStandardName(IBPP::Database db, IBPP::Transaction tr, int etalonId, wxString *name)
{
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Prepare("SELECT NAME FROM DB_ETALONS WHERE ID=?");
    st->Set(1, int32_t(etalonId));
    st->Execute();
    if (!st->Fetch())
        return false;
    *name = Text(st, 1);
    return true;
}

std::vector<TRoiRow> ReadStandardRois(IBPP::Database db, IBPP::Transaction tr, int etalonId)
{
    std::vector<TRoiRow> out;
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    // A second statement, prepared once and re-executed for each activity row, because st is still
    // being fetched while the regions are read.
    IBPP::Statement rois = IBPP::StatementFactory(db, tr);
    st->Prepare("SELECT ACTIVITY,MET_NUC_ID FROM DB_ET_ACTIVITY WHERE ET_ID=?");
    rois->Prepare("SELECT LO,HI,COLOR FROM DB_ROIS WHERE NUC_ID = (select NUC_ID FROM DB_METHODS_NUC WHERE ID = ?)");
    st->Set(1, int32_t(etalonId));
    st->Execute();
    while (st->Fetch()) {
        // Written as a negated comparison, so a zero, negative, NULL (read as 0) or NaN activity
        // skips the nuclide.
        if (!(Float(st, 1) > 0.0f))
            continue;
        // MET_NUC_ID names a DB_METHODS_NUC row; the subselect turns it into the nuclide whose
        // regions are wanted.
        rois->Set(1, int32_t(Int(st, 2)));
        rois->Execute();
        while (rois->Fetch()) {
            TRoiRow r;
            r.lo = Float(rois, 1);
            r.hi = Float(rois, 2);
            r.color = Int(rois, 3);
            out.push_back(r);
        }
    }
    return out;
}

std::optional<IBPP::Timestamp> NewestCalibrationTime(IBPP::Database db, IBPP::Transaction tr, int kind, int64_t ownerId,
                                                     const TInstrumentIdentity &identity)
{
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Prepare("SELECT MAX(C.DATE_TIME) FROM DB_CALIBRATIONS C LEFT OUTER JOIN DB_SPECT S ON (S.ID = C.SPECT_ID)\n"
                "WHERE (C.BG_FLAG = ? AND C.ET_ID=? AND S.SERIAL = ? AND S.LUT_CHSUM = ? AND S.NCHANNELS = ? AND "
                "S.FLAGS = ?)");
    st->Set(1, int32_t(kind));
    st->Set(2, ownerId);
    st->Set(3, wx2std(identity.serial, &wxConvUTF8));
    st->Set(4, int32_t(identity.lutChecksum));
    st->Set(5, int32_t(identity.numChannels));
    st->Set(6, int32_t(identity.flags));
    st->Execute();
    IBPP::Timestamp ts;
    // MAX over no rows still yields one row holding NULL; Get reports that NULL as true, giving
    // nullopt.
    if (!st->Fetch() || st->Get(1, ts))
        return std::nullopt;
    return ts;
}

int StoreCalibrationSpectrum(IBPP::Database db, const TCalibStoreRecord &record, int type, int etalonId, int methodId,
                             const wxString &userName)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    // Constructed before Start, so any throw below, including the one for a missing generator
    // value, rolls the transaction back.
    TRollbackGuard guard{tr};
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    IBPP::Statement st2 = IBPP::StatementFactory(db, tr);
    // GEN_ID advances the SPECT_ID generator by one and returns the new value, the id that the
    // calibration rows and the spectrum row share.
    st->Execute("SELECT GEN_ID(SPECT_ID,1) FROM RDB$DATABASE;");
    int32_t spectId = 0;
    if (!st->Fetch() || st->Get(1, spectId))
        throw IBPP::LogicException("StoreCalibrationSpectrum", "the spectrum generator gave no value");

    std::vector<int> standards;
    // Standards are read in the same transaction only when RowsNeedStandards says the rows fan out
    // over them.
    if (RowsNeedStandards(type, etalonId))
        for (const TCalibStandard &s : ReadCalibStandards(db, tr, methodId))
            standards.push_back(s.id);
    const std::string user = wx2std(userName, &wxConvUTF8);
    st->Prepare("INSERT INTO DB_CALIBRATIONS (ID,SPECT_ID,ET_ID,BG_FLAG,DATE_TIME,USERNAME) "
                "VALUES(GEN_ID(OWNER_ID,1),?,?,?,?,?)");
    // One prepared INSERT is executed per row key; each row takes its own OWNER_ID value and
    // points at spectId, the spectrum inserted below in the same transaction.
    for (const TCalibRowKey &row : CalibrationRows(type, etalonId, methodId, standards)) {
        st->Set(1, spectId);
        st->Set(2, int32_t(row.etId));
        st->Set(3, int32_t(row.bgFlag));
        st->Set(4, record.when);
        st->Set(5, user);
        st->Execute();
    }

    TSpectRow row;
    row.id = spectId;
    row.when = record.when;
    row.device = record.deviceType;
    row.temperature = record.temperature;
    row.serial = wx2std(record.identity.serial, &wxConvUTF8);
    row.lutChecksum = int32_t(record.identity.lutChecksum);
    row.liveTime = record.liveTime;
    row.clockTime = record.clockTime;
    row.numChannels = int32_t(record.identity.numChannels);
    row.flags = int32_t(record.identity.flags);
    row.energyOffset = record.energyOffset;
    row.energySlope = record.energySlope;
    row.energyQuad = record.energyQuad;
    row.energyCalc = record.energyCalc;
    row.totalCounts = 0; // a calibration spectrum's FWHM and peak position stay NULL
    row.blob = SpectrumBlobBytes(record.counts);
    InsertSpectRow(db, tr, st2, row);
    // Committing only after the spectrum row makes the calibration rows and the spectrum appear
    // together; the guard then finds nothing to roll back.
    tr->Commit();
    return spectId;
}

std::vector<TBrowseEntry> ListBrowseEntries(IBPP::Database db, const TBrowseQuery &query)
{
    // Read-only transaction: it is rolled back at the end, since nothing was changed.
    IBPP::Transaction tr = IBPP::TransactionFactory(db, IBPP::amRead);
    TRollbackGuard guard{tr};
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Prepare(query.sql);
    // Parameters bind in order to placeholders 1, 2, ..., each as a 32-bit integer.
    for (size_t i = 0; i < query.params.size(); ++i)
        st->Set((int)i + 1, int32_t(query.params[i]));
    st->Execute();
    std::vector<TBrowseEntry> out;
    while (st->Fetch()) {
        TBrowseEntry e;
        e.id = Int(st, 1);
        // A NULL DATE_TIME makes Get return true, and the entry is dropped.
        if (st->Get(2, e.when))
            continue;
        out.push_back(e);
    }
    tr->Rollback();
    return out;
}

TStoredSpectrum LoadBrowseSpectrum(IBPP::Database db, int flags, int entryId)
{
    TStoredSpectrum out;
    IBPP::Transaction tr = IBPP::TransactionFactory(db, IBPP::amRead);
    TRollbackGuard guard{tr};
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Prepare((flags & CALIB_BROWSE_SAMPLES) ? "SELECT SPECT_ID FROM DB_SAMPLES WHERE ID=?"
                                               : "SELECT SPECT_ID FROM DB_CALIBRATIONS WHERE ID=?");
    st->Set(1, int32_t(entryId));
    st->Execute();
    if (st->Fetch())
        out.spectId = Int(st, 1);
    st->Prepare("SELECT SPECTRUM,NCHANNELS,LIVE_TIME,CLOCK_TIME,ENERGY_OFFSET,ENERGY_SLOPE,ENERGY_QUAD,ENERGY_CALC "
                "FROM DB_SPECT WHERE ID=?");
    st->Set(1, int32_t(out.spectId));
    st->Execute();
    if (st->Fetch()) {
        std::string bytes;
        // A NULL SPECTRUM leaves bytes empty for the decoder.
        if (!st->IsNull(1)) {
            IBPP::Blob blob = IBPP::BlobFactory(db, tr);
            st->Get(1, blob);
            blob->Open();
            char buf[SPECT_BLOB_BYTES];
            // Reads at most SPECT_BLOB_BYTES, in as many calls as the blob needs; a Read of 0 or
            // less ends it early, and bytes past that size are never read.
            while (bytes.size() < (size_t)SPECT_BLOB_BYTES) {
                int got = blob->Read(buf, (int)(SPECT_BLOB_BYTES - bytes.size()));
                if (got <= 0)
                    break;
                bytes.append(buf, (size_t)got);
            }
            blob->Close();
        }
        out.counts = DecodeSpectrumBlob(bytes);
        out.storedChannels = Int(st, 2);
        out.liveTime = Double(st, 3);
        out.clockTime = Double(st, 4);
        out.energyOffset = Float(st, 5);
        out.energySlope = Float(st, 6);
        out.energyQuad = Float(st, 7);
        out.energyCalc = Int(st, 8);
    }
    // Commit comes only after the blob was read, because a blob is read through the open
    // transaction.
    tr->Commit();
    // A missing row or a NULL or 0 channel count shows an all-zero spectrum of SPECT_CHANNELS
    // channels, whatever the blob decoded to.
    if (out.storedChannels <= 0)
        out.counts.assign(SPECT_CHANNELS, 0);
    out.numChannels = ShownChannelCount(out.storedChannels);
    return out;
}

void DeleteBrowseEntry(IBPP::Database db, int flags, int entryId)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    TRollbackGuard guard{tr};
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Prepare((flags & CALIB_BROWSE_SAMPLES) ? "DELETE FROM DB_SAMPLES WHERE ID=?"
                                               : "DELETE FROM DB_CALIBRATIONS WHERE ID=?");
    st->Set(1, int32_t(entryId));
    st->Execute();
    tr->Commit();
}

wxDateTime ToDateTime(const IBPP::Timestamp &ts)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    ts.GetDate(y, mo, d);
    ts.GetTime(h, mi, s);
    // IBPP months run 1 to 12 while wxDateTime::Month starts at Jan = 0, so March (3) becomes
    // wxDateTime::Mar (2).
    return wxDateTime((wxDateTime::wxDateTime_t)d, (wxDateTime::Month)(mo - 1), y, (wxDateTime::wxDateTime_t)h,
                      (wxDateTime::wxDateTime_t)mi, (wxDateTime::wxDateTime_t)s);
}
