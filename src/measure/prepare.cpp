/*
 * Turns a preparation request into a filled TMeasureSetup. PrepareMeasurement clears the setup,
 * opens one transaction and runs Steps in order. Steps takes the energy calibration and instrument
 * identity from a replayed DB_SPECT row or from the request, then reads the method row. For
 * least-squares analysis it loads the nuclides with their ROIs and the standards with their
 * calibration spectra, and it then loads the method background and the geometry correction
 * factors. Each stage uses values of the earlier ones: ROI channels need the energy calibration,
 * calibration lookups need the identity, and standard activities need the loaded nuclides. A
 * refusal rolls back and returns a PREP_ code, and a kit exception becomes PREP_DATABASE_ERROR
 * with a logged sentence in errorText.
 */
#include "measure/prepare.h"

#include "analysis/QA_subr.h"
#include "database/db_errors.h"
#include "log/log.h"
#include "measure/geomcorr.h"
#include "results/spectimp_core.h"

#include <wx/intl.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>

namespace {

constexpr double kSecondsPerDay = 86400.0;

// Every field a stage may fill is cleared first, so a refused or failed preparation leaves no
// value of an earlier one behind. A spectId of -1 means a live measurement; any other id replays
// that spectrum row.
void ResetSetup(const TPrepareRequest &req, TMeasureSetup *s)
{
    s->simulation = req.spectId != -1;
    s->methodId = req.methodId;
    s->spectId = req.spectId;
    s->methodName.clear();
    s->measurePeriod = s->elapsed = 0;
    s->lsqAnalysis = s->lsqMode = s->identMode = s->hasLimits = 0;
    s->massActivity = s->checkSumAct = s->checkSumNormAct = s->checkSum2NormAct = false;
    for (int i = 0; i < 3; ++i)
        s->sumActLimits[i] = s->sum2ActLimits[i] = s->sumNormActLimits[i] = s->sum2NormActLimits[i] = 0.0f;
    // The analysis blocks are plain structures cleared byte for byte; calibSet.count starts at 0
    // here, which LoadStandards keeps when there are no standards.
    std::memset(&s->background, 0, sizeof s->background);
    std::memset(&s->calibSet, 0, sizeof s->calibSet);
    std::memset(&s->rois, 0, sizeof s->rois);
    s->methodNuclides.Clear();
    s->energyQuad = s->energySlope = s->energyOffset = 0.0f;
    s->energyCalc = 0;
    s->peakPosCs137 = s->fwhmCs137 = 0.0f;
    s->serial.clear();
    s->lutChecksum = s->numChannels = s->deviceFlags = 0;
    s->temperature = 0.0f;
    s->nuclideLibrary.clear();
    s->replay = TReplaySpectrum();
    s->corrFactors.clear();
    s->errorText.clear();
}

// A limit of the analysis blocks was hit: say which, in the error log and
// in the setup.
int RefuseLimit(TMeasureSetup *s, const wxString &what)
{
    s->errorText = wxString::Format("Method %d: %s", s->methodId, what);
    log_error("Measurement refused: %s\n", (const char *)s->errorText.utf8_str());
    return PREP_BAD_METHOD;
}

// Hundredths truncated toward zero, so an FWHM of 7.5 gives 750. NaN, infinities and values
// outside int32_t give 0, so the cast stays defined.
int32_t WholeHundredths(float value)
{
    double v = (double)value * 100.0;
    if (!std::isfinite(v) || v <= (double)INT32_MIN || v >= (double)INT32_MAX)
        return 0;
    return (int32_t)v;
}

// Returns false and writes nothing once the list holds PREP_MAX_ROIS; the colour is kept in the
// entry's tag.
bool AppendRoi(roi_list_t *list, int lo, int hi, int color)
{
    if (list->count >= PREP_MAX_ROIS)
        return false;
    list->roi[list->count].lo = lo;
    list->roi[list->count].hi = hi;
    list->roi[list->count].tag = color;
    list->count++;
    return true;
}

void CopyCounts(const std::vector<int32_t> &from, int32_t *to)
{
    // Zero-fills all SPECT_CHANNELS, then copies at most that many: a 512-count vector leaves
    // channels 512 to 1023 at 0, and a longer one is cut.
    std::memset(to, 0, sizeof(int32_t) * SPECT_CHANNELS);
    std::memcpy(to, from.data(), sizeof(int32_t) * std::min<size_t>(from.size(), SPECT_CHANNELS));
}

// Needs the setup's energy calibration and channel count from step 4, because ROI energies become
// channels here. Each ROI goes both into its nuclide's own list and into the setup-wide list,
// which gathers the ROIs of all nuclides.
int LoadNuclides(IBPP::Database db, IBPP::Transaction tr, TMeasureSetup *s)
{
    std::vector<TMethodNucRow> rows = ReadMethodNuclides(db, tr, s->methodId);
    if (rows.size() > PREP_MAX_NUCLIDES)
        return RefuseLimit(
            s, wxString::Format("%d nuclides, at most %d can be evaluated", (int)rows.size(), (int)PREP_MAX_NUCLIDES));
    for (const TMethodNucRow &row : rows) {
        TNuclide n = MakeMethodNuclide(row);
        std::vector<TRoiRow> rois = ReadNuclideRois(db, tr, row.nucId);
        // One nuclide with too many ROIs is refused here. The setup-wide list can still overflow
        // across nuclides, which is checked on each append below.
        if (rois.size() > PREP_MAX_ROIS)
            return RefuseLimit(s, wxString::Format("nuclide \"%s\" has %d regions of interest, at most %d fit", n.name,
                                                   (int)rois.size(), (int)PREP_MAX_ROIS));
        for (const TRoiRow &r : rois) {
            int lo = RoiChannel(r.lo, s->energyOffset, s->energySlope, s->energyQuad, s->energyCalc, s->numChannels);
            int hi = RoiChannel(r.hi, s->energyOffset, s->energySlope, s->energyQuad, s->energyCalc, s->numChannels);
            AppendRoi(&n.rois, lo, hi, r.color);
            if (!AppendRoi(&s->rois, lo, hi, r.color))
                return RefuseLimit(s,
                                   wxString::Format("the nuclides' regions of interest exceed %d", (int)PREP_MAX_ROIS));
        }
        // Checked after each nuclide: if the first nuclide has no ROIs, the method is refused with
        // PREP_NO_ROIS even when later nuclides have some.
        if (s->rois.count == 0)
            return PREP_NO_ROIS;
        TCatalogueNuclide c;
        // A missing catalogue nuclide is refused through errorText only; unlike RefuseLimit, this
        // refusal is not written to the error log.
        if (!ReadCatalogueNuclide(db, tr, row.nucId, &c)) {
            s->errorText = wxString::Format("Method %d: nuclide \"%s\" refers to nuclide %d, which does not exist",
                                            s->methodId, n.name, row.nucId);
            return PREP_BAD_METHOD;
        }
        n.nuclideName = c.name;
        n.halfLife = c.halfLife;
        n.halfLifeUnit = c.unit;
        s->methodNuclides.Add(n);
    }
    return PREP_OK;
}

// Needs the loaded method nuclides. Standard k fills calibSet.standards[k] with its newest
// calibration and background of this instrument identity, and its activities go to the slots of
// the nuclides they name.
int LoadStandards(IBPP::Database db, IBPP::Transaction tr, TMeasureSetup *s)
{
    TInstrumentIdentity identity;
    identity.serial = s->serial;
    identity.lutChecksum = s->lutChecksum;
    identity.numChannels = s->numChannels;
    identity.flags = s->deviceFlags;

    std::vector<TStandardRow> standards = ReadStandards(db, tr, s->methodId);
    if (standards.size() > PREP_MAX_STANDARDS)
        return RefuseLimit(s, wxString::Format("%d standards, at most %d can be evaluated", (int)standards.size(),
                                               (int)PREP_MAX_STANDARDS));
    lsq_calib_set_t &set = s->calibSet;
    for (size_t k = 0; k < standards.size(); ++k) {
        const TStandardRow &sr = standards[k];
        lsq_standard_t &st = set.standards[k];
        // Cleared so that activities and ROIs of nuclides the standard does not name stay 0.
        std::memset(&st, 0, sizeof st);
        st.weight = sr.weight;

        int spectId = 0;
        IBPP::Date calibDate;
        TCalibSpectrum spectrum;
        // The standard's id is the calibration owner; a missing calibration, date row or spectrum
        // makes the whole preparation incomplete.
        if (!FindNewestCalibration(db, tr, CALIB_KIND_STANDARD, sr.id, identity, &spectId) ||
            !ReadCalibrationDate(db, tr, spectId, &calibDate) || !ReadCalibrationSpectrum(db, tr, spectId, &spectrum))
            return PREP_INCOMPLETE_CALIB;
        st.calib_lt = spectrum.liveTime;
        st.calib_ct = spectrum.realTime;
        CopyCounts(spectrum.counts, st.calib_spec);

        TCalibSpectrum bg;
        // The standard's background is a separate calibration kind of the same owner; spectId is
        // reused for it.
        if (!FindNewestCalibration(db, tr, CALIB_KIND_STANDARD_BG, sr.id, identity, &spectId) ||
            !ReadCalibrationSpectrum(db, tr, spectId, &bg))
            return PREP_INCOMPLETE_CALIB;
        st.bg_lt = bg.liveTime;
        st.bg_ct = bg.realTime;
        CopyCounts(bg.counts, st.bg_spec);

        // Activities are given at the reference date; the calibration was
        // measured later. Without either date there is nothing to decay over.
        double t = 0.0;
        if (calibDate.IsValid() && sr.refDate.IsValid())
            t = (double)(calibDate.GetDays() - sr.refDate.GetDays()) * kSecondsPerDay;

        for (const TStandardActivityRow &a : ReadStandardActivities(db, tr, sr.id)) {
            // Zero, negative and NaN activities are skipped and leave their slot at 0.
            if (!(a.activity > 0.0f))
                continue;
            for (size_t i = 0; i < s->methodNuclides.GetCount(); ++i) {
                const TNuclide &n = s->methodNuclides[i];
                if (n.metNucId != a.metNucId)
                    continue;
                // Index i is the nuclide's position in methodNuclides, so activities line up with
                // the nuclide order.
                st.activity[i] = (float)DecayedActivity(a.activity, n.halfLife, n.halfLifeUnit, t);
                // The summation flags belong to the standard, so the last matching nuclide sets
                // them. Every standard rewrites the set-wide limits and norm indices with the same
                // values.
                st.summ_flags[0] = n.inSum;
                st.summ_flags[1] = n.inNormSum;
                st.summ_flags[2] = n.inNorm2Sum;
                set.detection_limit[i] = n.detectionLimit;
                set.summ_norm_index[i] = n.normIndex;
                set.summ2_norm_index[i] = n.norm2Index;
                set.alarm_limit[i][0] = n.alarmLimit;
                set.alarm_limit[i][1] = n.alarmLimit2;
                set.alarm_limit[i][2] = n.alarmLimit3;
                // The standard collects the ROIs of every nuclide it has an activity for, which
                // can overflow even where each nuclide alone fit.
                for (int r = 0; r < n.rois.count; ++r)
                    if (!AppendRoi(&st.rois, n.rois.roi[r].lo, n.rois.roi[r].hi, n.rois.roi[r].tag))
                        return RefuseLimit(s, wxString::Format("standard %d collects more than %d regions of interest",
                                                               sr.id, (int)PREP_MAX_ROIS));
            }
        }
        // Counts the standards filled so far; with no standards it stays at the 0 ResetSetup gave.
        set.count = (int)k + 1;
    }
    // The fit needs as many standards as nuclides: 3 nuclides with 2 standards give
    // PREP_BAD_STANDARDS, while no nuclides and no standards pass.
    if ((size_t)set.count != s->methodNuclides.GetCount())
        return PREP_BAD_STANDARDS;
    return PREP_OK;
}

int Steps(IBPP::Database db, IBPP::Transaction tr, const TPrepareRequest &req, TMeasureSetup *s)
{
    // Reports stages 4, 6, 8 and 9 to the caller's hook before each stage that reads the database.
    auto step = [&](int n) {
        if (req.beforeStep)
            req.beforeStep(n);
    };

    step(4);
    // A replay takes its calibration, identity and times from the stored spectrum row; a live
    // measurement takes them from the instrument's answer in the request.
    if (s->simulation) {
        TReplaySpectrumRow row;
        if (!ReadReplaySpectrum(db, tr, req.spectId, &row))
            return PREP_NO_REPLAY_SPECTRUM;
        s->numChannels = row.numChannels;
        s->temperature = row.temperature;
        s->serial = row.identity.serial;
        s->lutChecksum = row.identity.lutChecksum;
        s->deviceFlags = row.identity.flags;
        s->energyOffset = row.energyOffset;
        s->energySlope = row.energySlope;
        s->energyQuad = row.energyQuad;
        s->energyCalc = row.energyCalc;
        s->fwhmCs137 = row.fwhmCs137;
        s->peakPosCs137 = row.peakPosCs137;
        s->replay.liveTime = WholeMicroseconds(row.liveTime);
        s->replay.realTime = WholeMicroseconds(row.clockTime);
        s->replay.numChannels = row.numChannels;
        s->replay.fwhmField = WholeHundredths(row.fwhmCs137);
        s->replay.counts = row.counts;
        // Only the import's scratch spectrum keeps its stored DATE_TIME as the measuring time;
        // other replays leave measuredAt empty.
        if (req.spectId == IMPORT_SCRATCH_SPECT_ID)
            s->replay.measuredAt = row.when;
    } else {
        const TInstrumentInfo &in = req.instrument;
        s->energyOffset = in.energyOffset;
        s->energySlope = in.energySlope;
        s->energyQuad = in.energyQuad;
        s->energyCalc = in.energyCalc;
        s->serial = in.identity.serial;
        s->lutChecksum = in.identity.lutChecksum;
        s->numChannels = in.identity.numChannels;
        s->deviceFlags = in.identity.flags;
        s->temperature = in.temperature;
        s->peakPosCs137 = in.peakPosCs137;
        s->fwhmCs137 = in.fwhmCs137;
    }

    step(6);
    TMethodRow m;
    // A missing method row leaves the zeros of ResetSetup, so the period check below refuses it.
    if (ReadMethodRow(db, tr, s->methodId, &m)) {
        s->methodName = m.name;
        s->measurePeriod = m.measurePeriod;
        s->lsqAnalysis = m.lsqAnalysis;
        s->massActivity = m.massActivity != 0;
        s->hasLimits = m.hasLimits;
        s->checkSumAct = m.checkSumAct != 0;
        s->checkSumNormAct = m.checkSumNormAct != 0;
        s->checkSum2NormAct = m.checkSum2NormAct != 0;
        for (int i = 0; i < 3; ++i) {
            s->sumActLimits[i] = m.limits[i];
            s->sum2ActLimits[i] = m.limits[3 + i];
            s->sumNormActLimits[i] = m.limits[6 + i];
            s->sum2NormActLimits[i] = m.limits[9 + i];
        }
        // lsqAnalysis packs the modes in bits: bits 0 and 3 add up to lsqMode 0 to 2, and bits 1
        // and 2 give identMode 0 to 3. Example: 9 gives lsqMode 2 and identMode 0; 6 gives lsqMode
        // 0 and identMode 3.
        s->lsqMode = (m.lsqAnalysis & 1) + ((m.lsqAnalysis >> 3) & 1);
        s->identMode = (m.lsqAnalysis >> 1) & 3;
        s->nuclideLibrary = m.nuclideLibrary;
    }
    // A negative period cannot be measured either.
    if (s->measurePeriod <= 0)
        return PREP_BAD_METHOD;
    s->elapsed = s->measurePeriod;
    // A replay measured for its own time, not for the method's period: a
    // report must not print a measuring time that did not happen.
    if (s->simulation) {
        // Live microseconds are rounded to whole seconds and clamped to int: 599,600,000 gives
        // 600. The method's own period was checked before this, so a replay with zero live time
        // passes with period 0.
        const double seconds = std::round(double(s->replay.liveTime) / 1e6);
        s->elapsed = s->measurePeriod = int(std::max(0.0, std::min(seconds, double(INT_MAX))));
    }

    // Nuclides come before standards because standards map their activities onto the loaded
    // nuclides; only least-squares analysis needs either.
    if (s->lsqMode != 0) {
        step(8);
        int code = LoadNuclides(db, tr, s);
        if (code == PREP_OK)
            code = LoadStandards(db, tr, s);
        if (code != PREP_OK)
            return code;
    }

    // The method background is owned by the method id. Identification alone goes on with the
    // zeroed background when none is found; least squares is refused.
    if (s->lsqMode != 0 || s->identMode != 0) {
        step(9);
        int spectId = 0;
        TCalibSpectrum bg;
        TInstrumentIdentity identity{s->serial, s->lutChecksum, s->numChannels, s->deviceFlags};
        if (FindNewestCalibration(db, tr, CALIB_KIND_METHOD_BG, s->methodId, identity, &spectId) &&
            ReadCalibrationSpectrum(db, tr, spectId, &bg)) {
            s->background.bg_lt = bg.liveTime;
            s->background.bg_ct = bg.realTime;
            CopyCounts(bg.counts, s->background.bg_spec);
        } else if (s->lsqMode != 0) {
            return PREP_INCOMPLETE_CALIB;
        }
    }

    // The correction function, its field and the catalogue names cannot
    // change during a run: one factor per method nuclide, now.
    s->corrFactors.assign(s->methodNuclides.GetCount(), 1.0f);
    wxString field;
    std::string function;
    // Factors stay 1 when there are no nuclides, no correction row or no matching field.
    if (!s->methodNuclides.IsEmpty() && ReadGeomCorrection(db, tr, s->methodId, &field, &function)) {
        // The variable is the description field whose NAME (the record's
        // hint, not its caption) is the correction's field; the last one counts.
        const TDescValue *var = nullptr;
        // The name comparison ignores case, and only numeric fields are considered.
        for (const TDescValue &d : req.description)
            if (d.numeric && d.name.CmpNoCase(field) == 0)
                var = &d;
        if (var)
            for (size_t i = 0; i < s->methodNuclides.GetCount(); ++i)
                s->corrFactors[i] = (float)GeomFactor(function, var->value, s->methodNuclides[i].nuclideName);
    }
    return PREP_OK;
}

// Rollback errors are swallowed so that the refusal code, or the report of the first exception, is
// what reaches the caller.
void RollbackQuietly(IBPP::Transaction tr)
{
    try {
        if (tr && tr->Started())
            tr->Rollback();
    } catch (const IBPP::Exception &) {
        // The connection may be gone already; nothing was written.
    }
}

} // namespace

// The setup is reset before anything can fail, so every return leaves either a full setup or
// cleared fields. The transaction only reads, so Commit just ends it. Only IBPP::Exception is
// caught here; other exceptions leave this function uncaught.
int PrepareMeasurement(IBPP::Database db, const TPrepareRequest &request, TMeasureSetup *setup)
{
    ResetSetup(request, setup);
    IBPP::Transaction tr;
    try {
        tr = IBPP::TransactionFactory(db);
        tr->Start();
        int code = Steps(db, tr, request, setup);
        if (code != PREP_OK) {
            RollbackQuietly(tr);
            return code;
        }
        tr->Commit();
        return PREP_OK;
    } catch (const IBPP::Exception &e) {
        // Half the data would measure something else than the method says.
        std::printf("%s\n", e.what());
        std::fflush(stdout);
        // Untranslated: the preparation runs on a call's own thread.
        setup->errorText = DBErrorSentenceLogged(e, "Measurement not prepared");
        RollbackQuietly(tr);
        return PREP_DATABASE_ERROR;
    }
}

// Searches by metNucId within both lists, so a setup whose factors were never computed, or an
// unknown id, yields 1.0.
double TMeasureSetup::GetCorrFactor(int metNucId) const
{
    for (size_t i = 0; i < methodNuclides.GetCount() && i < corrFactors.size(); ++i)
        if (methodNuclides[i].metNucId == metNucId)
            return corrFactors[i];
    return 1.0;
}

// Untranslated keys for wxGetTranslation; PREP_OK, PREP_DATABASE_ERROR and unknown codes fall to
// the default.
const char *PrepareMessageKey(int code)
{
    switch (code) {
    case PREP_NO_ROIS: return "No ROIs defined!";
    case PREP_NO_REPLAY_SPECTRUM: return "Spectrum for simulation not found!";
    case PREP_BAD_METHOD: return "Method definition is wrong!";
    case PREP_BAD_STANDARDS: return "Wrong etalon definition!";
    case PREP_INCOMPLETE_CALIB: return "Incomplete calibration!";
    case PREP_NO_INSTRUMENT: return "The instrument did not answer.";
    default: return "Unknown error!";
    }
}

wxString PrepareRefusalMessage(int code, const TMeasureSetup &setup)
{
    // Only a database error shows its own sentence. wxGetTranslation returns that sentence
    // unchanged when the catalogue has no entry for it. Every other code uses the fixed keys, so
    // the detail RefuseLimit wrote is not shown.
    if (code == PREP_DATABASE_ERROR && !setup.errorText.empty())
        return wxGetTranslation(setup.errorText);
    return wxGetTranslation(wxString::FromUTF8(PrepareMessageKey(code)));
}

int RoiChannel(float energy, float offset, float slope, float quad, int calc, int numChannels)
{
    // A slope of 0 means no energy calibration, so a fixed linear one (slope 3, no offset or
    // quadratic term) still gives ROIs channels.
    if (slope == 0.0f) {
        offset = 0.0f;
        slope = 3.0f;
        quad = 0.0f;
        calc = 0;
    }
    // A channel count outside 1 to 1024 is treated as 1024. With 512 channels, a computed channel
    // of 700 becomes 511.
    const int limit = numChannels >= 1 && numChannels <= SPECT_CHANNELS ? numChannels : SPECT_CHANNELS;
    int ch = QA_ene2ch(energy, quad, slope, offset, calc);
    if (ch < 0)
        ch = 0; // also the conversion's INT_MIN for "no channel"
    if (ch > limit - 1)
        ch = limit - 1;
    return ch;
}

double DecayedActivity(double activity, double halfLife, int unit, double seconds)
{
    // A non-positive or NaN half-life, or a unit outside 0 to 6, leaves the activity undecayed
    // instead of being passed on to QA_get_activity.
    if (!(halfLife > 0.0) || unit < 0 || unit > 6)
        return activity;
    return QA_get_activity(activity, halfLife, (unsigned)unit, seconds);
}

void ReplayRates(const TReplaySpectrum &spectrum, int numChannels, int *totalCounts, float *countRate, float *deadTime)
{
    // Sums the first numChannels counts, never more than the vector holds, in 64 bits, then clamps
    // the total to int.
    int n = std::max(0, std::min<int>(numChannels, (int)spectrum.counts.size()));
    int64_t total = 0;
    for (int i = 0; i < n; ++i)
        total += spectrum.counts[(size_t)i];
    total = std::max<int64_t>(INT_MIN, std::min<int64_t>(INT_MAX, total));
    *totalCounts = (int)total;
    *countRate = spectrum.liveTime > 0 ? (float)((double)total / ((double)spectrum.liveTime / 1000000.0)) : 0.0f;
    *deadTime =
        spectrum.realTime > 0 ? (float)(100.0 * (1.0 - (double)spectrum.liveTime / (double)spectrum.realTime)) : 0.0f;
}
