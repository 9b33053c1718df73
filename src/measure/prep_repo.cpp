/*
 * Fills the plain row structures a measurement's preparation works from: DB_SPECT spectra,
 * DB_METHODS with its nuclides and ROIs, catalogue nuclides, standards with their activities,
 * calibrations and the geometry correction. Each function prepares one statement and lists its
 * columns in SELECT order, then reads them by their 1-based position through the helpers in the
 * anonymous namespace. These helpers turn a NULL into a zero fallback, an empty string, an empty
 * optional or an empty blob. Single-row readers return false and leave their output as it was when
 * nothing is fetched; list readers return whatever was fetched, possibly nothing.
 */
#include "measure/prep_repo.h"

#include "database/zol_database.h"

#include <algorithm>

namespace {

// Column text is taken as UTF-8, the same encoding FindNewestCalibration binds the serial in.
wxString Utf8(const std::string &s)
{
    return std2wx(s, &wxConvUTF8);
}

// A blob column read up to `limit` bytes; empty for NULL.
std::string ReadBlob(IBPP::Database db, IBPP::Transaction tr, IBPP::Statement st, int column, size_t limit)
{
    std::string out;
    if (st->IsNull(column))
        return out;
    IBPP::Blob blob = IBPP::BlobFactory(db, tr);
    st->Get(column, blob);
    blob->Open();
    // Reads in chunks of at most 32000 bytes until `limit` or the blob's end, so a longer blob is
    // cut at `limit` without an error. SPECT_BLOB_BYTES needs one read of up to 4096 bytes;
    // NUC_LIB_MAX_BYTES takes two reads of 32000.
    char buf[32000];
    while (out.size() < limit) {
        // `want` never exceeds what is left below `limit`, so `out` never grows past it.
        int want = (int)std::min(sizeof buf, limit - out.size());
        int got = blob->Read(buf, want);
        // A zero or negative count ends the loop, so a short blob yields just its own bytes.
        if (got <= 0)
            break;
        out.append(buf, (size_t)got);
    }
    blob->Close();
    return out;
}

// IBPP's Get reports true for a NULL column; then the fallback (a value-initialised T, such as 0,
// by default) is returned instead of whatever Get left in v.
template <class T>
T Value(IBPP::Statement st, int column, T fallback = T())
{
    T v = fallback;
    if (st->Get(column, v))
        return fallback;
    return v;
}

// Unlike Value, this keeps a NULL column apart from a stored 0.
std::optional<float> OptFloat(IBPP::Statement st, int column)
{
    float v = 0.0f;
    if (st->Get(column, v))
        return std::nullopt;
    return v;
}

std::optional<int> OptInt(IBPP::Statement st, int column)
{
    // Read as int32_t, as all integer columns here are, then widened to int.
    int32_t v = 0;
    if (st->Get(column, v))
        return std::nullopt;
    return v;
}

// NULL and empty text both give an empty wxString.
wxString Text(IBPP::Statement st, int column)
{
    std::string s;
    if (st->Get(column, s))
        return wxString();
    return Utf8(s);
}

} // namespace

// The counts are decoded from at most SPECT_BLOB_BYTES of SPECTRUM. The identity's channel count
// is copied from NCHANNELS, so calibrations are later matched on the replayed row's own count.
bool ReadReplaySpectrum(IBPP::Database db, IBPP::Transaction tr, int spectId, TReplaySpectrumRow *out)
{
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Prepare("SELECT SPECTRUM,NCHANNELS,TEMPERATURE,SERIAL,LUT_CHSUM,FLAGS,LIVE_TIME,CLOCK_TIME,ENERGY_OFFSET,"
                "ENERGY_SLOPE,ENERGY_QUAD,ENERGY_CALC,FWHM_CS137,PEAKPOS_CS137,DATE_TIME FROM DB_SPECT WHERE ID=?");
    st->Set(1, int32_t(spectId));
    st->Execute();
    if (!st->Fetch())
        return false;
    TReplaySpectrumRow r;
    r.counts = DecodeSpectrumBlob(ReadBlob(db, tr, st, 1, SPECT_BLOB_BYTES));
    r.numChannels = Value<int32_t>(st, 2);
    r.temperature = Value<float>(st, 3);
    r.identity.serial = Text(st, 4);
    r.identity.lutChecksum = Value<int32_t>(st, 5);
    r.identity.flags = Value<int32_t>(st, 6);
    r.identity.numChannels = r.numChannels;
    r.liveTime = Value<double>(st, 7);
    r.clockTime = Value<double>(st, 8);
    r.energyOffset = Value<float>(st, 9);
    r.energySlope = Value<float>(st, 10);
    r.energyQuad = Value<float>(st, 11);
    r.energyCalc = Value<int32_t>(st, 12);
    r.fwhmCs137 = Value<float>(st, 13);
    r.peakPosCs137 = Value<float>(st, 14);
    // DATE_TIME stays an empty optional for NULL instead of a zero time, so a missing date can be
    // told from a real one.
    if (!st->IsNull(15)) {
        IBPP::Timestamp when;
        st->Get(15, when);
        r.when = when;
    }
    *out = std::move(r);
    return true;
}

bool ReadMethodRow(IBPP::Database db, IBPP::Transaction tr, int methodId, TMethodRow *out)
{
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Prepare("SELECT NAME,MEASURE_PERIOD,LSQ_ANALYSIS,MASS_ACTIVITY,HAS_LIMITS,CHECK_SUMM_ACT,CHECK_SUMM_NORM_ACT,"
                "CHECK_SUMM2_NORM_ACT,NUC_LIB,SUMM_ACT_LIMIT,SUMM_ACT_LIMIT2,SUMM_ACT_LIMIT3,SUMM2_ACT_LIMIT,"
                "SUMM2_ACT_LIMIT2,SUMM2_ACT_LIMIT3,SUMM_NORM_ACT_LIMIT,SUMM_NORM_ACT_LIMIT2,SUMM_NORM_ACT_LIMIT3,"
                "SUMM2_NORM_ACT_LIMIT,SUMM2_NORM_ACT_LIMIT2,SUMM2_NORM_ACT_LIMIT3 FROM DB_METHODS WHERE ID=?");
    st->Set(1, int32_t(methodId));
    st->Execute();
    if (!st->Fetch())
        return false;
    TMethodRow m;
    m.name = Text(st, 1);
    m.measurePeriod = Value<int32_t>(st, 2);
    m.lsqAnalysis = Value<int32_t>(st, 3);
    m.massActivity = Value<int32_t>(st, 4);
    m.hasLimits = Value<int32_t>(st, 5);
    m.checkSumAct = Value<int32_t>(st, 6);
    m.checkSumNormAct = Value<int32_t>(st, 7);
    m.checkSum2NormAct = Value<int32_t>(st, 8);
    // A library longer than NUC_LIB_MAX_BYTES is cut there; NULL gives an empty library.
    std::string lib = ReadBlob(db, tr, st, 9, NUC_LIB_MAX_BYTES);
    m.nuclideLibrary.assign(lib.begin(), lib.end());
    // The twelve limit columns are listed in the order of TMethodRow::limits: three levels each of
    // the sum, second sum, normalised sum and second normalised sum. Column 10 + i therefore lands
    // in limits[i].
    for (int i = 0; i < 12; ++i)
        m.limits[i] = Value<float>(st, 10 + i);
    *out = std::move(m);
    return true;
}

std::vector<TMethodNucRow> ReadMethodNuclides(IBPP::Database db, IBPP::Transaction tr, int methodId)
{
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Prepare("SELECT NAME,NUC_ID,ID,DETECTION_LIMIT,ALARM_LIMIT,ALARM_LIMIT2,ALARM_LIMIT3,PREC,UNITS,FLAGS,"
                "SUMM_NORM_INDEX,SUMM2_NORM_INDEX FROM DB_METHODS_NUC WHERE MET_ID = ? ORDER BY ID");
    st->Set(1, int32_t(methodId));
    st->Execute();
    std::vector<TMethodNucRow> out;
    while (st->Fetch()) {
        TMethodNucRow r;
        r.name = Text(st, 1);
        // NUC_ID is the catalogue nuclide whose ROIs and name are read next; ID is this row's own
        // key. The limits, precision, flags and norm indices are optionals, so NULL stays unset.
        r.nucId = Value<int32_t>(st, 2);
        r.id = Value<int32_t>(st, 3);
        r.detectionLimit = OptFloat(st, 4);
        r.alarmLimit = OptFloat(st, 5);
        r.alarmLimit2 = OptFloat(st, 6);
        r.alarmLimit3 = OptFloat(st, 7);
        r.prec = OptInt(st, 8);
        r.units = Text(st, 9);
        r.flags = OptInt(st, 10);
        r.sumNormIndex = OptFloat(st, 11);
        r.sum2NormIndex = OptFloat(st, 12);
        out.push_back(r);
    }
    return out;
}

std::vector<TRoiRow> ReadNuclideRois(IBPP::Database db, IBPP::Transaction tr, int nucId)
{
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Prepare("SELECT LO,HI,COLOR FROM DB_ROIS WHERE NUC_ID = ? ORDER BY ID");
    st->Set(1, int32_t(nucId));
    st->Execute();
    std::vector<TRoiRow> out;
    while (st->Fetch()) {
        TRoiRow r;
        // Energies as stored; LoadNuclides turns them into channels.
        r.lo = Value<float>(st, 1);
        r.hi = Value<float>(st, 2);
        r.color = Value<int32_t>(st, 3);
        out.push_back(r);
    }
    return out;
}

bool ReadCatalogueNuclide(IBPP::Database db, IBPP::Transaction tr, int nucId, TCatalogueNuclide *out)
{
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Prepare("SELECT NAME,HALF_LIFE,UNIT FROM DB_NUCLIDES WHERE ID = ?");
    st->Set(1, int32_t(nucId));
    st->Execute();
    // Without a row *out is not touched, so its earlier fields remain.
    if (!st->Fetch())
        return false;
    out->name = Text(st, 1);
    out->halfLife = Value<float>(st, 2);
    out->unit = Value<int32_t>(st, 3);
    return true;
}

std::vector<TStandardRow> ReadStandards(IBPP::Database db, IBPP::Transaction tr, int methodId)
{
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Prepare("SELECT ID,REF_DATE,WEIGHT FROM DB_ETALONS WHERE MET_ID = ? ORDER BY ID");
    st->Set(1, int32_t(methodId));
    st->Execute();
    std::vector<TStandardRow> out;
    while (st->Fetch()) {
        TStandardRow r;
        r.id = Value<int32_t>(st, 1);
        // A NULL date is cleared, which LoadStandards treats as having no reference date.
        if (st->Get(2, r.refDate))
            r.refDate.Clear();
        r.weight = Value<float>(st, 3);
        out.push_back(r);
    }
    return out;
}

bool FindNewestCalibration(IBPP::Database db, IBPP::Transaction tr, int kind, int ownerId,
                           const TInstrumentIdentity &identity, int *spectId)
{
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    // MAX always returns one row, NULL when nothing matches, so false comes from the NULL check on
    // Get rather than from Fetch. The WHERE conditions on S drop calibrations whose spectrum row
    // is missing or was measured with another serial, LUT checksum, channel count or flags.
    // Example: matching ids 12 and 40 give 40.
    st->Prepare("SELECT MAX(S.ID) FROM DB_CALIBRATIONS C LEFT OUTER JOIN DB_SPECT S ON (S.ID = C.SPECT_ID)\n"
                "WHERE (C.BG_FLAG = ? AND C.ET_ID=? AND S.SERIAL = ? AND S.LUT_CHSUM = ? AND S.NCHANNELS = ? AND "
                "S.FLAGS = ?)");
    st->Set(1, int32_t(kind));
    st->Set(2, int32_t(ownerId));
    // The serial is bound as UTF-8 bytes, as Text decodes it.
    st->Set(3, wx2std(identity.serial, &wxConvUTF8));
    st->Set(4, int32_t(identity.lutChecksum));
    st->Set(5, int32_t(identity.numChannels));
    st->Set(6, int32_t(identity.flags));
    st->Execute();
    int32_t id = 0;
    if (!st->Fetch() || st->Get(1, id))
        return false;
    *spectId = id;
    return true;
}

bool ReadCalibrationDate(IBPP::Database db, IBPP::Transaction tr, int spectId, IBPP::Date *date)
{
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Prepare("SELECT DATE_TIME FROM DB_CALIBRATIONS WHERE SPECT_ID = ?");
    st->Set(1, int32_t(spectId));
    st->Execute();
    if (!st->Fetch())
        return false;
    IBPP::Timestamp ts;
    // A row whose DATE_TIME is NULL still returns true, with a cleared date; only a missing row
    // gives false. Assigning the timestamp keeps its date part.
    if (st->Get(1, ts))
        date->Clear();
    else
        *date = ts;
    return true;
}

bool ReadCalibrationSpectrum(IBPP::Database db, IBPP::Transaction tr, int spectId, TCalibSpectrum *out)
{
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Prepare("SELECT CLOCK_TIME,LIVE_TIME,SPECTRUM FROM DB_SPECT WHERE ID=?");
    st->Set(1, int32_t(spectId));
    st->Execute();
    if (!st->Fetch())
        return false;
    // CLOCK_TIME is the real time and LIVE_TIME the live time, both stored as floating-point
    // microseconds.
    out->realTime = WholeMicroseconds(Value<double>(st, 1));
    out->liveTime = WholeMicroseconds(Value<double>(st, 2));
    out->counts = DecodeSpectrumBlob(ReadBlob(db, tr, st, 3, SPECT_BLOB_BYTES));
    return true;
}

std::vector<TStandardActivityRow> ReadStandardActivities(IBPP::Database db, IBPP::Transaction tr, int etId)
{
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    // No ORDER BY: rows come in the server's order, and LoadStandards matches them by MET_NUC_ID.
    st->Prepare("SELECT MET_NUC_ID, ACTIVITY FROM DB_ET_ACTIVITY WHERE ET_ID=?");
    st->Set(1, int32_t(etId));
    st->Execute();
    std::vector<TStandardActivityRow> out;
    while (st->Fetch()) {
        TStandardActivityRow r;
        r.metNucId = Value<int32_t>(st, 1);
        r.activity = Value<float>(st, 2);
        out.push_back(r);
    }
    return out;
}

bool ReadGeomCorrection(IBPP::Database db, IBPP::Transaction tr, int methodId, wxString *fieldName,
                        std::string *function)
{
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    // Both subqueries look up DB_GEOM_CORR by the method, hence the id is bound twice. Without
    // such a row the ID comparison is against NULL, nothing is fetched and false is returned; a
    // VAR_ID naming no description row does the same.
    st->Prepare("SELECT NAME,(SELECT FUNC FROM DB_GEOM_CORR WHERE MET_ID=?) FROM DB_SAMPLE_DESCRIPTION D WHERE "
                "ID=(SELECT VAR_ID FROM DB_GEOM_CORR WHERE MET_ID=?)");
    st->Set(1, int32_t(methodId));
    st->Set(2, int32_t(methodId));
    st->Execute();
    if (!st->Fetch())
        return false;
    *fieldName = Text(st, 1);
    *function = ReadBlob(db, tr, st, 2, CORR_FUNC_MAX_BYTES);
    return true;
}

int64_t WholeMicroseconds(double value)
{
    // Stored as floating point; anything not a plain time counts as 0.
    if (!(value >= 0.0) || value >= 9.2e18)
        return 0;
    // The cast truncates: 1500.9 gives 1500.
    return (int64_t)value;
}
