/*
 * Identifies nuclides from a peak list in two passes over a library in byte form. identify checks
 * the input and the library, then calls do_identify with pass 0. That pass tests every library
 * entry, in library order, against the peaks and records up to ten accepted entries, writing their
 * library indices into order. Pass 1 revisits only those entries in that order and consumes the
 * peaks each one matches, so later entries cannot reuse them. It merges entries that share a
 * nuclide code, gathers the leftover peaks into an unidentified result, and identify finally sorts
 * the results by area.
 */
#include "analysis/ident.h"

#include <math.h>
#include <string.h>

#include "analysis/nucname.h"
#include "log/log.h"

namespace {

const char *const kLog = "IDENT1";
const char *const kLogPeaks = "IDENT2";

// Zeroes the record, then fills each result's index list with IDENT_NO_PEAK; memset fits here
// because the indices are single bytes.
void clear_result(ident_result_t *r)
{
    memset(r, 0, sizeof *r);
    for (auto &e : r->results)
        memset(e.peak_idx, IDENT_NO_PEAK, sizeof e.peak_idx);
}

// Half-width of a line's search window in keV; the float and double steps
// are the ones the library's energies were tuned with.
float window_half_width(float e)
{
    // Example: at 662 keV, 1.672 x sqrt(662) = 43.02; a quarter of that is 10.76, and adding 2 %
    // of the energy (13.24) gives about 24.0 keV, so the window is roughly 638..686 keV. At 100
    // keV the width is 6.18 keV, which grows by 10 % to 6.80.
    float t = (float)(1.672 * sqrt((double)e));
    t = t * 0.25f;
    float w = (float)((double)t + 0.02 * (double)e);
    if (e < 220.0f)
        w = (float)((double)w * 1.1);
    return w;
}

// The efficiency takes whole keV; a peak list may carry any float, and
// converting a NaN or an out-of-range value to int is undefined.
int whole_kev(float e)
{
    // NaN fails both comparisons and, like values beyond the int range, gives 0.
    if (!(e > -2147483520.0f && e < 2147483520.0f))
        return 0;
    return (int)e;
}

// The peaks an entry's lines find, in line order, with the yields of those lines.
struct LineMatch {
    int peak[IDENT_MAX_PEAKS];
    float yield[IDENT_MAX_PEAKS];
    int found = 0;
    unsigned counted = 0;        // found lines among the entry's counted ones
    bool mandatory_found = true; // a peak in the mandatory (negative-energy) line's window; true without one
};

// Matches the lines of entry e against the peaks not yet used: a line takes
// the first free peak in its window and absorbs (marks used) the others there.
void match_lines(const nuclib_entry_t *e, const peak_rec_t *peaks, int n, bool *used, int pass, LineMatch *m)
{
    // Only lines with an index below this count add to counted; the other lines can still find and
    // consume peaks.
    int32_t counted_lines = nuclib_entry_counted(e);
    int32_t nlines = nuclib_entry_line_count(e);
    // taken is local to this entry, so a peak chosen by one line stays free for other entries;
    // used is shared and keeps its marks for the later entries of the same pass.
    bool taken[IDENT_MAX_PEAKS] = {}; // by an earlier line of this entry
    for (int32_t j = 0; j < nlines; j++) {
        float E = nuclib_line_energy(e, j);
        // A zero energy marks a padding line.
        if (E == 0.0f)
            continue;
        float aE = fabsf(E);
        float w = window_half_width(aE);
        float lo = aE - w, hi = aE + w;
        // Each mandatory line clears the flag before its own search, and only a free peak inside
        // its window sets it again.
        if (E < 0.0f)
            m->mandatory_found = false;
        int line_peak = -1;
        for (int p = 0; p < n; p++) {
            if (used[p] || taken[p])
                continue;
            float pe = peaks[p].energy;
            bool in = pe >= lo && pe <= hi;
            // Windows are logged in pass 0 only, so each identification logs them once.
            if (pass == 0)
                log_write(kLogPeaks, "     ene=%1.f,lo=%.1f hi=%.1f,energy=%.1f%s\n", (double)aE, (double)lo,
                          (double)hi, (double)pe, in ? "  In range." : "");
            if (!in)
                continue;
            if (E < 0.0f)
                m->mandatory_found = true;
            // The first free in-range peak in index order wins, not the one closest to the line
            // energy.
            if (line_peak < 0) {
                line_peak = p;
            } else {
                used[p] = true; // absorbed by this line
            }
        }
        if (line_peak >= 0) {
            // Every peak stands for one line only: found peaks are distinct,
            // so at most n of them, and no area is counted twice.
            taken[line_peak] = true;
            m->peak[m->found] = line_peak;
            m->yield[m->found] = nuclib_line_yield(e, j);
            m->found++;
            if (j < counted_lines)
                m->counted++;
        }
    }
}

} // namespace

extern "C" int do_identify(const peak_rec_t *peaks, int n, const void *lib, size_t lib_len, int count, float dose,
                           ident_result_t *result, int *order, int pass, ident_efficiency_t efficiency, int options)
{
    if (result == nullptr || order == nullptr || count < 0 || count > IDENT_MAX_NUCLIDES || n < 0 ||
        (n > 0 && peaks == nullptr))
        return IDENT_ERR_INPUT;
    if (n > IDENT_MAX_PEAKS)
        return IDENT_ERR_TOO_MANY;

    // Cleared on every pass, so pass 1 rebuilds the results from nothing and only order carries
    // information over from pass 0.
    clear_result(result);
    result->npeaks = n;
    bool used[IDENT_MAX_PEAKS] = {};
    for (int p = 0; p < n; p++) {
        const peak_rec_t &s = peaks[p];
        ident_peak_t &d = result->peaks[p];
        d.center = s.center;
        d.amplitude = s.amplitude;
        d.energy = s.energy;
        d.area = (float)s.area;
        d.fwhm = s.fwhm;
        // In the copy, peak bounds narrow to 16 bits and flags to 8 bits.
        d.left = (int16_t)s.left;
        d.right = (int16_t)s.right;
        d.bg_a0 = s.bg_a0;
        d.bg_a1 = s.bg_a1;
        d.flags = (uint8_t)s.flags;
    }
    log_write(kLog, "\nPass:%d\n", pass);

    // In pass 1, order comes from the caller and normally holds pass 0's accepted indices.
    if (pass == 0)
        for (int i = 0; i < count; i++)
            order[i] = i;

    int accepted[IDENT_MAX_RESULTS];
    int nres = 0;
    for (int k = 0; k < count; k++) {
        int idx = order[k];
        const nuclib_entry_t *e = get_nuclide(lib, lib_len, idx);
        if (e == nullptr)
            continue;
        int32_t required = nuclib_entry_required(e);
        int32_t nlines = nuclib_entry_line_count(e);
        // An entry that requires no lines, or has none, is never reported.
        if (required == 0 || nlines == 0)
            continue;
        int32_t code = nuclib_entry_code(e);
        char name[NUCNAME_SIZE], type[NUCTYPE_SIZE];
        get_nuclide_name(code, name);
        get_nuclide_type(code, type);
        log_write(kLog, "%s %s  %d\n", name, type, idx);

        LineMatch m;
        match_lines(e, peaks, n, used, pass, &m);
        // Example: an entry that requires 3 counted lines but finds only 2 is skipped; so is one
        // whose mandatory line found no free peak, whatever its counts.
        if (!(m.counted >= (unsigned)required && m.mandatory_found))
            continue;
        log_write(kLog, "Nuclide match[%d/%d]\n", (int)m.counted, (int)required);

        float area = 0, yield_sum_area = 0, act_sum = 0, yield_sum = 0;
        for (int f = 0; f < m.found; f++) {
            const peak_rec_t &p = peaks[m.peak[f]];
            float a = (float)p.area;
            float y = m.yield[f];
            area += a;
            // A yield-0 line adds its area to area but nothing to yield_sum_area.
            if (y != 0.0f)
                yield_sum_area += a / y;
            if (efficiency != nullptr) {
                float eff = efficiency(whole_kev(p.energy));
                // A peak with zero efficiency adds neither activity nor yield, so it leaves the
                // average unchanged.
                if (eff != 0.0f) {
                    act_sum += a / eff;
                    yield_sum += y;
                    log_write(kLog, "Peak_activity %8.0f\n", y != 0.0f ? (double)(a / y / eff) : 0.0);
                }
            }
        }
        // Example: areas 1000 and 500 at efficiencies 0.1 and 0.05, with yields of 0.5 each, give
        // (10000 + 10000) / 1.0 = 20000.
        float activity = (efficiency != nullptr && yield_sum != 0.0f) ? act_sum / yield_sum : 0.0f;
        log_write(kLog, "Peak_activity_AVG %8.0f\n", (double)activity);
        float yield_area = nuclib_entry_factor(e) * yield_sum_area;

        // In pass 0, matched peaks stay free for later entries, which compete only through
        // absorbed peaks. Accepted entries beyond the tenth are dropped and never reach pass 1.
        if (pass == 0) {
            if (nres < IDENT_MAX_RESULTS) {
                ident_entry_t &r = result->results[nres];
                r.code = code;
                r.area = area;
                r.yield_area = yield_area;
                r.activity = activity;
                r.npeaks = 0;
                accepted[nres++] = idx;
            }
            continue;
        }

        // From here on the entry's peaks are consumed, so when two entries share a peak, the one
        // earlier in order gets it.
        for (int f = 0; f < m.found; f++)
            used[m.peak[f]] = true;
        ident_entry_t *r = nullptr;
        // A later entry with the same code merges into the existing result: areas add, peaks
        // append up to the cap, and the activity stays that of the first entry.
        for (int i = 0; i < nres; i++)
            if (result->results[i].code == code)
                r = &result->results[i];
        if (r != nullptr) {
            // A further entry of a nuclide already found: its peaks are
            // distinct from the earlier ones, so the list stays within n.
            r->area += area;
            r->yield_area += yield_area;
            for (int f = 0; f < m.found && r->npeaks < IDENT_MAX_PEAKS; f++)
                r->peak_idx[r->npeaks++] = (uint8_t)m.peak[f];
        } else if (nres < IDENT_MAX_RESULTS) {
            r = &result->results[nres];
            r->code = code;
            r->area = area;
            r->yield_area = yield_area;
            r->activity = activity;
            r->npeaks = m.found;
            for (int f = 0; f < m.found; f++)
                r->peak_idx[f] = (uint8_t)m.peak[f];
            // Merged entries add no index, so after pass 1 order holds one library index for each
            // distinct result.
            accepted[nres++] = idx;
        }
    }

    // Pass 0's return value becomes pass 1's count, so pass 1 visits exactly order[0..nres-1].
    for (int i = 0; i < nres; i++)
        order[i] = accepted[i];
    if (pass == 0) {
        result->nresults = nres;
        log_write(kLog, "Nuclides found:%d\n", nres);
        return nres;
    }

    // Peaks that no nuclide explains.
    float total_area = 0, unknown_area = 0, unknown_activity = 0;
    for (int p = 0; p < n; p++) {
        float a = (float)peaks[p].area;
        total_area += a;
        // The neutron pseudo-peak adds to the total area but is never counted as unknown.
        if (used[p] || peaks[p].energy == IDENT_NEUTRON_ENERGY)
            continue;
        log_write(kLog, "Unused peak: %.1f\n", (double)peaks[p].energy);
        unknown_area += a;
        if (efficiency != nullptr) {
            float eff = efficiency(whole_kev(peaks[p].energy));
            if (eff != 0.0f)
                unknown_activity += a / eff;
        }
    }
    log_write(kLog, "Total area:%.3f\n", (double)total_area);
    log_write(kLog, "Spectrum dose:%.3f\n", (double)dose);
    log_write(kLog, "Unknown activity:%.3f\n", (double)unknown_activity);
    log_write(kLog, "Unknown area:%.3f\n", (double)unknown_area);

    if (unknown_area > 0.0f) {
        float ratio = unknown_area / total_area;
        log_write(kLog, "Unknown/total area ratio:%.3f\n", (double)ratio);
        bool make = true;
        // Without an efficiency function there is no activity test.
        if (efficiency != nullptr && unknown_activity < 0.01f) {
            log_write(kLog, "Activity too small, supressing.\n");
            make = false;
        }
        if (options & IDENT_OPT_SUPPRESS_UNKNOWN) {
            // Can only suppress: a result refused above stays refused.
            log_write(kLog, "Trying to suppress unknown nuclide\n");
            // A dose of 0, meaning not known, never suppresses.
            bool low_dose = dose > 0.0f && dose < 150.0f;
            if (ratio < 0.1f) {
                log_write(kLog, "Unknown suppressed, area/total_area too small(%f vs. %f)\n", (double)ratio, 0.1);
                make = false;
            }
            if (low_dose) {
                log_write(kLog, "Unknown suppressed, spectrum dose too small(%f vs. %f)\n", (double)dose, 150.0);
                make = false;
            }
        }
        // The unidentified result lists every peak left unused; its activity is 0 and its
        // yield-corrected area equals its plain area. It is dropped when ten results already
        // exist.
        if (make && nres < IDENT_MAX_RESULTS) {
            ident_entry_t &r = result->results[nres++];
            r.code = NUC_UNIDENTIFIED;
            r.area = unknown_area;
            r.yield_area = unknown_area;
            r.activity = 0;
            r.npeaks = 0;
            for (int p = 0; p < n; p++)
                if (!used[p])
                    r.peak_idx[r.npeaks++] = (uint8_t)p;
        }
    }
    result->nresults = nres;
    log_write(kLog, "Nuclides found:%d\n", nres);
    return nres;
}

extern "C" int identify(const peak_rec_t *peaks, int n, const void *lib, size_t lib_len, float dose,
                        ident_result_t *result, ident_efficiency_t efficiency, int options)
{
    if (result == nullptr)
        return IDENT_ERR_INPUT;
    // Cleared before the other checks, so every error return except a missing record leaves an
    // empty record.
    clear_result(result);
    if (n <= 0 || peaks == nullptr)
        return IDENT_ERR_INPUT;
    if (n > IDENT_MAX_PEAKS)
        return IDENT_ERR_TOO_MANY;
    if (nuclib_check_library(lib, lib_len) == 0) {
        log_write(kLog, "Wrong nuclide table!\n");
        return IDENT_ERR_INPUT;
    }
    int count = nuclib_count(lib, lib_len);
    // A library too long to order yields no results instead of an error.
    if (count > IDENT_MAX_NUCLIDES)
        return 0;

    int order[IDENT_MAX_NUCLIDES];
    int found = do_identify(peaks, n, lib, lib_len, count, dose, result, order, 0, efficiency, options);
    if (found < 0)
        return found;
    // Pass 1 revisits only the entries pass 0 accepted, in that order.
    found = do_identify(peaks, n, lib, lib_len, found, dose, result, order, 1, efficiency, options);
    if (found < 0)
        return found;

    // Stable: an entry moves ahead only past strictly smaller areas.
    for (int i = 1; i < found; i++) {
        ident_entry_t cur = result->results[i];
        int j = i;
        // Example: areas 5, 9, 9 end as 9, 9, 5, with the two nines still in their pass-1 order.
        while (j > 0 && result->results[j - 1].area < cur.area) {
            result->results[j] = result->results[j - 1];
            j--;
        }
        result->results[j] = cur;
    }
    return found;
}

extern "C" int identify_add_neutrons(peak_rec_t *peaks, int *count, int max, int counts, int time)
{
    if (peaks == nullptr || count == nullptr || time <= 0 || counts < 0 || *count < 0)
        return -1;
    // A full list returns the unchanged count instead of a rate.
    if (*count >= max)
        return *count;
    // Integer division: 1000 counts over a time of 60 give a rate of 16.
    int rate = counts / time;
    peak_rec_t &p = peaks[*count];
    memset(&p, 0, sizeof p);
    p.energy = IDENT_NEUTRON_ENERGY;
    p.amplitude = (float)rate;
    // roi and bg carry the raw counts and time.
    p.roi = counts;
    p.bg = time;
    (*count)++;
    return rate;
}
