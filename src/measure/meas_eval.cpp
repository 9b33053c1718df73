/*
 * Evaluates a sample spectrum with the analysis library and fills a TEvalResult in place.
 * CalcResults copies the setup's nuclides and the spectrum into the result's lsq_sample_t and,
 * when lsqMode is set, runs the least-squares fit. When identMode is set, it subtracts the scaled
 * background, searches for peaks, identifies them against the built-in or the setup's library and
 * merges the findings with MergeIdentified. Fields a call does not touch keep their values from
 * ResetEvalResult or from an earlier call.
 */
#include "measure/meas_eval.h"

#include "analysis/QP_subr.h"
#include "analysis/effi.h"
#include "analysis/nuclib.h"
#include "analysis/nucname.h"
#include "log/log.h"

#include <wx/intl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

int ChannelCount(int n)
{
    // Counts outside 1..LSQ_MAX_CHANNELS, such as 0 or -1, fall back to the full LSQ_MAX_CHANNELS.
    return n >= 1 && n <= LSQ_MAX_CHANNELS ? n : LSQ_MAX_CHANNELS;
}

void WriteNetSpectrum(const std::string &dir, const TSpectrum &spectrum, const int32_t *net, float fwhm)
{
    if (dir.empty())
        return;
    FILE *f = std::fopen((dir + "/nucanal.spc").c_str(), "w+");
    if (!f)
        return;
    // CalcResults divides live_time by 1e6 to get seconds, so dividing by 1000 here writes
    // milliseconds.
    std::fprintf(f, "%lld\n%lld\n", (long long)(spectrum.live_time / 1000), (long long)(spectrum.real_time / 1000));
    for (int i = 0; i < LSQ_MAX_CHANNELS; i++)
        std::fprintf(f, "%d\n", net[i]);
    std::fprintf(f, "%.2f 0 3 0\n", double(fwhm));
    std::fclose(f);
}

} // namespace

void ResetEvalResult(TEvalResult *r)
{
    r->resultNuclides.DoEmpty();
    r->qualityOfFit = 0.0f;
    // -1 marks a sum as not computed; BuildInfoModel skips sum rows below 0.
    r->sumAct = r->sumActSd = r->sumNormAct = r->sumNormActSd = r->sum2NormAct = r->sum2NormActSd = -1.0f;
    r->gainCorr = 0.0f;
    r->overLimitBits = 0;
    r->unknownNuclide = 0;
    r->resultsValid = false;
    r->fitFailed = false;
    r->fitError.clear();
    r->peakCount = 0;
    // The library structs are zeroed byte-wise, so counts such as nresults start at 0.
    std::memset(r->peaks, 0, sizeof r->peaks);
    std::memset(&r->identResult, 0, sizeof r->identResult);
    std::memset(&r->sample, 0, sizeof r->sample);
}

void NetSpectrum(const int32_t *sample, int64_t sampleLive, const lsq_bg_t &bg, int32_t *net)
{
    // Example: sample live 600, background live 1200 give ratio 0.5, so a channel with 10 counts
    // over a background of 30 gives -5 and is stored as 0. A background live time of 0 gives ratio
    // 0, which leaves the sample unchanged.
    float ratio = bg.bg_lt != 0 ? float(sampleLive) / float(bg.bg_lt) : 0.0f;
    for (int i = 0; i < LSQ_MAX_CHANNELS; i++) {
        float v = float(sample[i]) - ratio * float(bg.bg_spec[i]);
        // !(v > 0) also catches NaN, which any comparison fails.
        if (!(v > 0.0f) || !std::isfinite(v))
            net[i] = 0;
        else
            net[i] = v >= 2147483520.0f ? INT32_MAX : int32_t(v); // truncation toward zero
    }
}

bool IsLeadXrayEntry(const ident_result_t &ident, const ident_entry_t &entry)
{
    // The identification gathers every unexplained peak into one entry, so
    // the entry stands for lead X-rays only when all of its peaks do.
    int seen = 0;
    // The walk stops after npeaks valid indices or at the IDENT_NO_PEAK sentinel, whichever comes
    // first.
    for (int k = 0; k < IDENT_MAX_PEAKS && seen < entry.npeaks; k++) {
        int p = entry.peak_idx[k];
        if (p == IDENT_NO_PEAK)
            break;
        // Any index outside the found peaks disqualifies the whole entry.
        if (p >= ident.npeaks || p >= IDENT_MAX_PEAKS)
            return false;
        float e = ident.peaks[p].energy;
        // The bounds are exclusive: 75 keV passes, while exactly 70 or 84 keV fails.
        if (!(e > 70.0f && e < 84.0f))
            return false;
        seen++;
    }
    // An entry that lists no peak gives false.
    return seen > 0;
}

void MergeIdentified(const ident_result_t &ident, float divisor, bool massActivity, const TEvalOptions &options,
                     TNuclides *results, int *overLimitBits)
{
    // nresults is clamped to 0..IDENT_MAX_RESULTS before it is used to index results.
    int n = std::max(0, std::min<int>(ident.nresults, IDENT_MAX_RESULTS));
    float maxValue = 0.0f;
    for (int i = 0; i < n; i++)
        maxValue = std::max(maxValue, ident.results[i].area);
    for (int i = 0; i < n; i++) {
        const ident_entry_t &e = ident.results[i];
        // This drops entries under 5% of the largest area: with a maximum of 1000, an area of 40
        // is skipped and 50 is kept.
        if (options.suppressMinorIdent && 0.05f * maxValue > e.area)
            continue;
        // The zeroed buffer keeps the name terminated.
        char text[NUCNAME_SIZE + 8] = {};
        get_nuclide_name(e.code, text);
        wxString name = wxString::FromUTF8(text);
        // The check uses the library's untranslated name; lead X-ray entries are logged and
        // dropped, and other unidentified entries take the translated text.
        if (name == "Unidentified") {
            if (IsLeadXrayEntry(ident, e)) {
                log_write("IDENT1", "Unknown peak identified as Pb X-Ray. Supressing.\n");
                continue;
            }
            name = options.unidentified;
        }
        int found = -1;
        // The search compares against nuclideName and keeps the last match.
        for (size_t k = 0; k < results->GetCount(); k++)
            if ((*results)[k].nuclideName == name)
                found = int(k);
        // A nuclide already in the method list is only marked as identified unless showAllIdent is
        // set; in that case a second row is appended for it.
        if (found >= 0 && !options.showAllIdent) {
            (*results)[size_t(found)].type |= NUC_TYPE_IDENTIFIED;
            continue;
        }
        // Only a nuclide outside the method list sets bit 0, which the page counts as an alarm.
        if (found < 0)
            *overLimitBits |= 1;
        TNuclide add;
        add.name = name;
        add.nuclideName = name;
        add.type = NUC_TYPE_IDENTIFIED;
        // Example: an entry activity of 1200 over 600 s gives 2 Bq; as a mass activity with weight
        // 2 the divisor is 1200, giving 1 Bq/g. A divisor of 0 gives 0.
        add.activity = divisor > 0.0f ? e.activity / divisor : 0.0f;
        add.activitySd = 0.0f;
        add.prec = 1;
        add.belowDet = false;
        // Every added entry is marked over limit, so it blinks on the page when the method has
        // limits.
        add.overLimit = true;
        add.suppressed = false;
        add.units = massActivity ? options.unitBqPerGram : options.unitBq;
        results->Add(add);
    }
}

wxString LsqFailureReason(const TMeasureSetup &setup, float weight, const TSpectrum &spectrum)
{
    // Checks run in order and the first one that fails gives the text; a NaN weight fails !(weight
    // > 0).
    if (!(weight > 0.0f) || !std::isfinite(weight))
        return wxString::Format(_("the sample weight %g is not above 0"), double(weight));
    if (spectrum.live_time <= 0)
        return _("the spectrum has no live time");
    if (setup.background.bg_lt <= 0)
        return _("the method's local background has no live time");
    for (int i = 0; i < setup.calibSet.count && i < LSQ_MAX_NUCLIDES; i++) {
        const lsq_standard_t &st = setup.calibSet.standards[i];
        if (st.calib_lt <= 0 || st.bg_lt <= 0 || !(st.weight > 0.0f))
            return wxString::Format(_("standard %d has no live time or no weight above 0"), i + 1);
    }
    return _("the least-squares fit found no solution");
}

int CalcResults(const TMeasureSetup &setup, float weight, const TSpectrum &spectrum, const TEvalOptions &options,
                TEvalResult *r)
{
    // Each call replaces the list with the method's nuclides, which drops identified rows from the
    // previous evaluation.
    r->resultNuclides = setup.methodNuclides;

    lsq_sample_t &s = r->sample;
    std::memset(&s, 0, sizeof s);
    s.weight = weight;
    for (int k = 0; k < 3; k++) {
        s.summ_act_limit[k] = setup.sumActLimits[k];
        s.summ2_act_limit[k] = setup.sum2ActLimits[k];
        s.summ_norm_act_limit[k] = setup.sumNormActLimits[k];
        s.summ2_norm_act_limit[k] = setup.sum2NormActLimits[k];
    }
    s.sample_lt = spectrum.live_time;
    s.sample_ct = spectrum.real_time;
    for (int i = 0; i < LSQ_MAX_CHANNELS; i++)
        s.sample_spec[i] = int32_t(std::min<uint32_t>(spectrum.counts[i], INT32_MAX));
    // Only these two fields are reset here; the sums keep their previous values unless the fit
    // below succeeds.
    r->overLimitBits = 0;
    r->qualityOfFit = 0.0f;
    const int nch = ChannelCount(setup.numChannels);

    if (setup.lsqMode != 0) {
        // The directory goes to the fit only when verbose; an empty string becomes nullptr.
        std::string dbg = options.verbose ? options.debugDir : std::string();
        int rc = lsq_calc_activity(&s, &setup.calibSet, &setup.background, nullptr, nch, setup.lsqMode == 2,
                                   setup.checkSumAct, setup.checkSumNormAct, setup.checkSum2NormAct,
                                   options.chanReduction, dbg.empty() ? nullptr : dbg.c_str());
        if (rc == 0) {
            // The loop is bounded by both the standards and the nuclide list. Each activity is
            // scaled by its nuclide's correction factor in double precision.
            for (int i = 0; i < setup.calibSet.count && size_t(i) < r->resultNuclides.GetCount(); i++) {
                TNuclide &n = r->resultNuclides[size_t(i)];
                n.activity = float(double(s.activity[i]) * setup.GetCorrFactor(n.metNucId));
                n.activitySd = s.act_sd[i];
                n.overLimit = s.limit_bits[i] != 0;
                n.belowDet = s.below_limit[i] != 0;
            }
            r->resultsValid = true;
            r->qualityOfFit = s.q_of_fit;
            r->sumAct = s.summ_act;
            r->sumActSd = s.summ_act_sd;
            r->sumNormAct = s.summ_norm_act;
            r->sumNormActSd = s.summ_norm_act_sd;
            r->sum2NormAct = s.summ2_norm_act;
            r->sum2NormActSd = s.summ2_norm_act_sd;
            r->gainCorr = s.gain_corr;
            r->overLimitBits = s.above_limit;
            r->unknownNuclide = s.unknown_nuclide;
            r->fitFailed = false;
            r->fitError.clear();
        } else {
            // The nuclides keep the values copied from the setup, and overLimitBits stays 0.
            r->fitFailed = true;
            r->fitError = LsqFailureReason(setup, weight, spectrum);
            log_error("Least-squares evaluation failed: %s\n", (const char *)r->fitError.utf8_str());
        }
    }

    if (setup.identMode != 0) {
        int32_t net[LSQ_MAX_CHANNELS];
        // The net spectrum uses the clamped counts in s, not spectrum.counts.
        NetSpectrum(s.sample_spec, s.sample_lt, setup.background, net);
        WriteNetSpectrum(options.debugDir, spectrum, net, setup.fwhmCs137);

        calib_coef_t calib{setup.energyOffset, setup.energySlope, setup.energyQuad};
        int found = QP_search_peaks(net, nch, nch, setup.peakPosCs137, setup.fwhmCs137, r->peaks, MEAS_MAX_PEAKS,
                                    &calib, setup.energyCalc, 2);
        // A negative return from the peak search counts as no peaks.
        r->peakCount = std::max(0, found);
        log_write("IDENT1", "Found peaks:\n");
        for (int p = 0; p < r->peakCount; p++)
            log_write("IDENT1", "    pp=%.1f energy=%.1f area=%d fwhm=%.1f %s\n", double(r->peaks[p].center),
                      double(r->peaks[p].energy), r->peaks[p].area, double(r->peaks[p].rel_fwhm),
                      r->peaks[p].flags != 0 ? "DUBLET" : "");

        // The built-in library is used unless identMode is 2 and the setup's library is non-empty
        // and passes nuclib_check_library.
        const void *lib = &def_nuclide_lib_u;
        size_t libLen = sizeof def_nuclide_lib_u;
        if (setup.identMode == 2 && !setup.nuclideLibrary.empty() &&
            nuclib_check_library(setup.nuclideLibrary.data(), setup.nuclideLibrary.size()) != 0) {
            lib = setup.nuclideLibrary.data();
            libLen = setup.nuclideLibrary.size();
        }
        // A failed identification leaves no entries to merge.
        if (identify(r->peaks, r->peakCount, lib, libLen, 0.0f, &r->identResult, effi_nai3x3_steel, 1) < 0)
            r->identResult.nresults = 0;

        // Microseconds to seconds: 600000000 gives 600 s, and with mass activity that is
        // multiplied by the weight.
        float t = float(spectrum.live_time) / 1000000.0f;
        if (setup.massActivity)
            t *= weight;
        MergeIdentified(r->identResult, t, setup.massActivity, options, &r->resultNuclides, &r->overLimitBits);
        // Identification clears the fit's unknown-nuclide flag and marks results valid even after
        // a failed fit.
        r->unknownNuclide = 0;
        r->resultsValid = true;
    }
    return 1;
}

std::string SafeFileStem(const wxString &name)
{
    std::string out;
    // Non-ASCII characters and other symbols are dropped: "Cs-137" stays "Cs-137", and "I 131"
    // becomes "I131".
    for (wxUniChar c : name) {
        if (!c.IsAscii())
            continue;
        char a = char(c.GetValue());
        if ((a >= 'a' && a <= 'z') || (a >= 'A' && a <= 'Z') || (a >= '0' && a <= '9') || a == '-' || a == '_')
            out += a;
    }
    return out.empty() ? "nuclide" : out;
}
