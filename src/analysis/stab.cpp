/*
 * Recognises calibration sources and natural background nuclides in a found-peak list, and takes
 * one of their lines as the reference for a gain correction ratio. find_natural_stab sorts the
 * list highest center first, then calls the check_* routines in a fixed order, passing the bits
 * found so far. Each check returns 0 or its STAB_* bits and writes the nominal and found channel
 * of its reference line into the slot it is given. The first STAB_REF_* bit in slot order picks
 * that pair. After rescaling, any peak not explained by the recognised nuclides makes the result
 * -2. find_cesium, find_cobalt and find_americium_cesium stand apart: they work on a nominal 3 keV
 * per channel scale instead of a calibration.
 */
#include "analysis/stab.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "analysis/peak_util.h"
#include "log/log.h"

// Line energies in keV, with zero cells unused. remove_nuclide_peaks reads row r only when bit r
// of its `bits` argument is set, and it skips the zero cells.
extern "C" const float known_nuclides[STAB_KNOWN_ROWS][STAB_KNOWN_COLS] = {
    {596, 747, 0, 0, 0, 0, 0, 0, 0},
    {583, 609, 727, 935, 1595, 2104, 2615, 0, 0},
    {609, 768, 1120, 1240, 1310, 1385, 1760, 2204, 2447},
    {32, 662, 0, 0, 0, 0, 0, 0, 0},
    {1460, 0, 0, 0, 0, 0, 0, 0, 0},
};

namespace {

// Keys the finders' nominal scale: 3 keV per channel at 1024 channels.
inline float keV_per_channel(int nch)
{
    // Gives d keV per channel: 3 at 1024 channels and 1.5 at 2048. On a 1024-channel spectrum, 662
    // keV is therefore expected near 662 / 3 = 220.7 channels.
    return 1024.0f / (float)nch * 3.0f;
}

template <typename T>
inline void zero(T *p)
{
    // Every output pointer of the finders may be null; the outputs are cleared first, so a failed
    // call leaves zeros.
    if (p)
        *p = 0;
}

// Channel of a line through the calibration of the recognition.
inline float ch(calib_coef_t c, float E)
{
    return ene2ch(E, c.a2, c.a1, c.a0);
}

inline float ene(calib_coef_t c, float x)
{
    return ch2ene(x, c.a2, c.a1, c.a0);
}

// The confirmation lines every check logs when it sets its reference.
void log_confirmed(const char *cat, const char *fmt, calib_coef_t c, float nominal, float found)
{
    // The gain line gives the percent by which the found channel misses the nominal one: nominal
    // 220 and found 200 give (220 / 200 - 1) * 100 = 10%.
    log_write(cat, fmt, ene(c, nominal), nominal, ene(c, found), found);
    log_write(cat, "cor gain=%.2f%%\n", (nominal / found - 1.0f) * 100.0f);
}

// How a ratio search reports its success: the line, the ratio found, the
// target and the peak's centre, or only the ratio found and the target.
enum class Report { Full, RatioOnly };

// Searches, from the reference peak at x, the peak of line E_line whose
// ratio x / center is nearest to ch(E_ref) / ch(E_line).
bool ratio_search(const char *cat, const char *success_fmt, const peak_rec_t *peaks, int count, calib_coef_t c, float x,
                  float E_ref, float E_line, float fmin, float fmax, int singlets_only, Report report = Report::Full)
{
    // With a linear calibration of 3 keV per channel, E_ref 2615 and E_line 596 give 871.7 / 198.7
    // = 4.388. The window passed on is fmin..fmax times this value.
    float target = ch(c, E_ref) / ch(c, E_line);
    log_write(cat, "Looking for peak with ratio %.2f\n", target);
    float ratio = 0;
    int index = -1;
    // Every caller passes a positive fmin, so with a positive target the window excludes 0 and the
    // search's "no peak" ratio cannot win.
    if (find_peak_with_closest_ratio(&ratio, &index, x, peaks, count, target, fmin * target, fmax * target,
                                     singlets_only)) {
        if (report == Report::RatioOnly)
            log_write(cat, success_fmt, ratio, target);
        else
            log_write(cat, success_fmt, ch(c, E_line) * 3.0f, ratio, target, peaks[index].center);
        return true;
    }
    log_write(cat, "Not found.\n");
    return false;
}

// First singlet of the list (the highest one), -1 when there is none.
int first_singlet(const peak_rec_t *peaks, int count)
{
    // For a list without singlets, find_singlet_index would return 0 (the singlet count), which
    // would name a flagged peak; the count check keeps that case out.
    if (get_num_singlets(peaks, count) < 1)
        return -1;
    return find_singlet_index(peaks, count, 0);
}

// The Cs-137 662 keV line of both caesium finders: the largest singlet from
// 360 to 3500 keV (d keV per channel) whose area passes min_area. Sets the
// outputs and logs under `cat` with the caller's texts; its index, or -1.
int cs662(const peak_rec_t *peaks, int count, float d, float min_area, const char *cat, const char *missing,
          const char *found_fmt, float *nominal, float *found, float *rel_fwhm, int *found_bits)
{
    int index = -1, matches = 0;
    // Returns without logging when no singlet in the range has a positive area, since
    // find_max_peak_in_range only takes areas above 0. `missing` is logged only for a candidate
    // whose area does not exceed min_area.
    if (!find_max_peak_in_range(&index, &matches, peaks, count, 360.0f / d, 3500.0f / d, 1))
        return -1;
    const peak_rec_t &cs = peaks[index];
    if (!((float)cs.area > min_area)) {
        log_write(cat, missing);
        return -1;
    }
    float nom = 662.0f / d;
    if (nominal)
        *nominal = nom;
    if (found)
        *found = cs.center;
    if (rel_fwhm)
        *rel_fwhm = cs.rel_fwhm;
    // found_bits is written only on success, so callers see 0 when the Cs line is missing.
    if (found_bits)
        *found_bits = STAB_CS | STAB_REF_CS;
    log_write(cat, found_fmt, nom, cs.center);
    return index;
}

} // namespace

extern "C" int find_cesium(const peak_rec_t *peaks, int count, int nch, float *nominal, float *found, float *nominal_x,
                           float *found_x, float *rel_fwhm, int *found_bits, float min_area, float min_area_x,
                           int flags)
{
    zero(nominal);
    zero(found);
    zero(nominal_x);
    zero(found_x);
    zero(rel_fwhm);
    zero(found_bits);
    // -3 covers both unusable input and every failed search.
    if (!peaks || count <= 0 || nch <= 0)
        return -3;
    float d = keV_per_channel(nch);
    int index = cs662(peaks, count, d, min_area, "ANAL", "Cs not found.\n",
                      "Cs 662kev found, selected %.1fch peak, found on %.2fch\n", nominal, found, rel_fwhm, found_bits);
    if (index < 0)
        return -3;
    const peak_rec_t &cs = peaks[index];
    // flags 0 asks for the 662 keV line alone; any other value also demands the 32 keV X-ray.
    if (flags == 0)
        return 0;
    const peak_rec_t &x = peaks[0];
    // The X-ray candidate is simply the first list record, singlet or not. It must lie below 120 /
    // d (40 channels at 1024), beat min_area_x and differ from the Cs peak. A failure here returns
    // -3 with the Cs outputs already filled.
    if (!(x.center < 120.0f / d) || !((float)x.area > min_area_x) || x.center == cs.center)
        return -3;
    float nom_x = 32.4f / d;
    if (nominal_x)
        *nominal_x = nom_x;
    if (found_x)
        *found_x = x.center;
    log_write("ANAL", "Cs  32kev found, selected %.1fch peak, found on %.2fch\n", nom_x, x.center);
    return 0;
}

extern "C" int find_cobalt(const peak_rec_t *peaks, int count, int nch, float *nominal, float *found, float *nominal2,
                           float *found2, int *found_bits, float min_area)
{
    zero(nominal);
    zero(found);
    zero(nominal2);
    zero(found2);
    zero(found_bits);
    if (!peaks || count <= 0 || nch <= 0)
        return -3;
    float d = keV_per_channel(nch);
    const float ratio = 1.1355499f; // 1332 keV over 1173 keV
    int p = 0, q = 0;
    // Looks at ordered singlet pairs between 360 and 2000 keV on the nominal scale whose center
    // ratio is within 1% of the Co ratio. p is the numerator, the 1332 keV candidate, taken from
    // the pair closest to that ratio.
    if (find_peaks_with_ratio2(peaks, count, ratio, 360.0f / d, 2000.0f / d, 0.99f, 1.01f, 1, &p, &q) == 0)
        return -3;
    // Only the 1332 keV candidate's area is tested, and found_bits stays 0 even on success.
    if (!((float)peaks[p].area > min_area))
        return -3;
    log_write("ANAL_CO", "Co confirmed. Ratio=%.4f(%.4fnom)\n", peaks[p].center / peaks[q].center, ratio);
    if (nominal)
        *nominal = 1332.0f / d;
    if (found)
        *found = peaks[p].center;
    return 0;
}

extern "C" int find_americium_cesium(const peak_rec_t *peaks, int count, int nch, float *nominal, float *found,
                                     float *nominal_am, float *found_am, float *rel_fwhm, int *found_bits,
                                     float min_area, float min_area_am)
{
    zero(nominal);
    zero(found);
    zero(nominal_am);
    zero(found_am);
    zero(rel_fwhm);
    zero(found_bits);
    if (!peaks || count <= 0 || nch <= 0)
        return -3;
    float d = keV_per_channel(nch);
    int index =
        cs662(peaks, count, d, min_area, "STAB", "Cs-137 not found.\n",
              "Cs-137 662kev found, selected %.1fch peak, found on %.2fch\n", nominal, found, rel_fwhm, found_bits);
    if (index < 0)
        return -3;
    const peak_rec_t &cs = peaks[index];
    int matches = 0;

    int am = -1;
    // The match count is not used; am stays -1 when no singlet with a positive area lies below 120
    // / d.
    find_max_peak_in_range(&am, &matches, peaks, count, 0.0f, 120.0f / d, 1);
    // When any of these tests fails, the result is -3 even though the Cs outputs have already been
    // filled.
    if (am >= 0 && peaks[am].center < 240.0f / d && (float)peaks[am].area > min_area_am &&
        peaks[am].center != cs.center) {
        float nom_am = 59.7f / d;
        if (nominal_am)
            *nominal_am = nom_am;
        if (found_am)
            *found_am = peaks[am].center;
        log_write("STAB", "Am-241 59kev found, selected %.1fch peak, found on %.2fch\n", nom_am, peaks[am].center);
        return 0;
    }
    log_write("STAB", "Am-241 not found.\n");
    return -3;
}

// Bubble sort, highest center first. The strict comparison keeps records with equal centers in
// their order, and lists of 0 or 1 records pass through unchanged.
extern "C" void sort_peaks(peak_rec_t *peaks, int count)
{
    if (!peaks)
        return;
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (int i = 0; i + 1 < count; i++) {
            if (peaks[i + 1].center > peaks[i].center) {
                peak_rec_t t = peaks[i];
                peaks[i] = peaks[i + 1];
                peaks[i + 1] = t;
                swapped = true;
            }
        }
    }
}

extern "C" void remove_nuclide_peaks(float *positions, int count, int bits, calib_coef_t calib)
{
    if (!positions)
        return;
    // Each nonzero position is zeroed when it lies within ±5% of the channel of a known line from
    // an enabled row; among several candidates, the nearest line channel wins.
    for (int i = 0; i < count; i++) {
        float p = positions[i];
        // Zero marks a position already removed, so it is passed over.
        if (p == 0)
            continue;
        float best = INFINITY, best_ch = 0, best_e = 0;
        bool matched = false;
        for (int r = 0; r < STAB_KNOWN_ROWS; r++) {
            if (!(bits & (1 << r)))
                continue;
            for (int k = 0; k < STAB_KNOWN_COLS; k++) {
                float E = known_nuclides[r][k];
                if (E == 0)
                    continue;
                float c = ch(calib, E);
                // Example at 3 keV per channel: 1460 keV sits at 486.7, so positions 462.3..511.0
                // match it.
                if (0.95f * c <= p && p <= 1.05f * c) {
                    float dist = std::fabs(c - p);
                    if (dist < best) {
                        best = dist;
                        best_ch = c;
                        best_e = E;
                        matched = true;
                    }
                }
            }
        }
        if (matched) {
            log_write("ANAL_PP", "Peak %.1f identified as %.1f(%.1fkeV),error=%.2f%%\n", p, best_ch, best_e,
                      (p / best_ch - 1.0f) * 100.0f);
            positions[i] = 0;
        }
    }
}

extern "C" int check_uranium_thorium(int bits, const peak_rec_t *peaks, int count, calib_coef_t c, float,
                                     float *nominal, float *found)
{
    // The unnamed float is not read. The check is skipped once the doublet bit is set.
    if (count <= 0 || (bits & STAB_UTH_DOUBLET))
        return 0;
    const char *cat = "ANAL_UTH";
    log_write(cat, "____ U/Th check ___________________________________________\n");
    int r = first_singlet(peaks, count);
    // The highest singlet is taken as the Th 2615 line; its recorded energy must lie in 2000..3000
    // keV.
    if (r < 0 || !(peaks[r].energy >= 2000.0f && peaks[r].energy <= 3000.0f)) {
        log_write("ANAL_UTH3", "No peak in range.\n");
        return 0;
    }
    float x = peaks[r].center;
    log_write(cat, "Probably found Th 2615(unlin %.1f) peak, pp=%.1f\n", ch(c, 2615) * 3.0f, x);
    // The 596 keV line is searched among all peaks within ±3%. Only if it is found are 1760 keV
    // (all peaks) and 1120 keV (singlets only) tried, each within ±2%.
    bool ok = ratio_search(cat, "Found U/Th dublet 596(unlin %.1f) peak, ratio=%.2f(%.2fnom), pp=%.1f\n", peaks, count,
                           c, x, 2615, 596, 0.97f, 1.03f, 0);
    if (ok) {
        // The two searches are separate statements, so both lines are looked for and logged before
        // either result is used; either one confirms.
        bool u1760 = ratio_search(cat, "Found U 1760(unlin %.1f) peak, ratio=%.2f(%.2fnom), pp=%.1f\n", peaks, count, c,
                                  x, 2615, 1760, 0.98f, 1.02f, 0);
        bool u1120 = ratio_search(cat, "Found U 1120(unlin %.1f) peak, ratio=%.2f(%.2fnom), pp=%.1f\n", peaks, count, c,
                                  x, 2615, 1120, 0.98f, 1.02f, 1);
        ok = u1760 || u1120;
    }
    if (!ok) {
        log_write("ANAL_UTH3", "Uranium/Thorium not confirmed.\n");
        return 0;
    }
    *nominal = ch(c, 2615);
    *found = x;
    log_confirmed("ANAL_UTH2", "Uranium/Thorium confirmed, selected %.1f(%.1fch) peak, found on %.1f(%.1fch)\n", c,
                  *nominal, *found);
    return STAB_UTH_DOUBLET | STAB_TH | STAB_U | STAB_REF_TH;
}

extern "C" int check_thorium(int bits, const peak_rec_t *peaks, int count, calib_coef_t c, float, float *nominal,
                             float *found)
{
    if (count <= 0 || (bits & STAB_TH))
        return 0;
    const char *cat = "ANAL_TH";
    log_write("ANAL_UTH", "____ Th check   ___________________________________________\n");
    int r = first_singlet(peaks, count);
    if (r < 0 || !(peaks[r].energy >= 2000.0f && peaks[r].energy <= 3000.0f)) {
        log_write("ANAL_TH3", "No peak in range.\n");
        return 0;
    }
    float x = peaks[r].center;
    log_write(cat, "Probably found Th 2615(unlin %.1f) peak, pp=%.1f\n", ch(c, 2615) * 3.0f, x);
    // Both searches run before the test, so each logs its outcome; either line is enough to
    // confirm thorium.
    bool t583 = ratio_search(cat, "Found Th 583(unlin %.1f) peak, ratio=%.2f(%.2fnom), pp=%.1f\n", peaks, count, c, x,
                             2615, 583, 0.98f, 1.02f, 0);
    bool t1595 = ratio_search(cat, "Found Th 1595(unlin %.1f) peak, ratio=%.2f(%.2fnom), pp=%.1f\n", peaks, count, c, x,
                              2615, 1595, 0.98f, 1.02f, 1);
    if (!t583 && !t1595) {
        log_write("ANAL_TH3", "Thorium not confirmed.\n");
        return 0;
    }
    *nominal = ch(c, 2615);
    *found = x;
    log_confirmed("ANAL_TH2", "Thorium confirmed, selected %.1f(%.1fch) peak, found on %.1f(%.1fch)\n", c, *nominal,
                  *found);
    return STAB_TH | STAB_REF_TH;
}

extern "C" int check_uranium(int bits, const peak_rec_t *peaks, int count, calib_coef_t c, float, float *nominal,
                             float *found)
{
    if (count <= 0 || (bits & STAB_U))
        return 0;
    const char *cat = "ANAL_U";
    log_write("ANAL_UTH", "____ U check    ___________________________________________\n");
    int r = -1, matches = 0;
    // The starting candidate is the largest-area singlet between 1400 and 2200 keV. Because one
    // exists, the nearest-singlet search on the second attempt always sets r.
    if (!find_max_peak_in_range(&r, &matches, peaks, count, ch(c, 1400), ch(c, 2200), 1)) {
        log_write(cat, "No peak in range.\n");
        log_write("ANAL_U3", "Uranium not confirmed.\n");
        return 0;
    }
    bool ok = false;
    for (int attempt = 0; attempt < 2 && !ok; attempt++) {
        if (attempt == 1) {
            // Second and last try: the singlet nearest to where 1760 keV belongs.
            int f = 0;
            find_closest_peak_in_range(&r, &f, peaks, count, ch(c, 1760), 1);
        }
        float x = peaks[r].center;
        log_write(cat, "Probably found U 1760(unlin %.1f) peak, pp=%.1f\n", ch(c, 1760) * 3.0f, x);
        // && short-circuits, so the 1120 keV search runs only after 609 keV was found.
        ok = ratio_search(cat, "Found U 609(unlin %.1f) peak, ratio=%.2f(%.2fnom), pp=%.1f\n", peaks, count, c, x, 1760,
                          609, 0.98f, 1.02f, 0) &&
             ratio_search(cat, "Found U 1120(unlin %.1f) peak, ratio=%.2f(%.2fnom), pp=%.1f\n", peaks, count, c, x,
                          1760, 1120, 0.98f, 1.02f, 1);
    }
    if (!ok) {
        log_write("ANAL_U3", "Uranium not confirmed.\n");
        return 0;
    }
    *nominal = ch(c, 1760);
    *found = peaks[r].center;
    log_confirmed("ANAL_U2", "Uranium confirmed, selected %.1f(%.1fch) peak, found on %.1f(%.1fch)\n", c, *nominal,
                  *found);
    return STAB_U | STAB_REF_U;
}

extern "C" int check_cesium(int bits, const peak_rec_t *peaks, int count, calib_coef_t c, float, float *nominal,
                            float *found)
{
    if (count <= 0 || (bits & STAB_CS))
        return 0;
    const char *cat = "ANAL_CS";
    log_write("ANAL_UTH", "____ Cs check   ___________________________________________\n");
    int result = 0;
    int sel = -1;
    int ns = get_num_singlets(peaks, count);
    int cand = -1, matches = 0;
    // The expected K/Cs channel ratio, 1460 / 662 = 2.205 on a linear calibration.
    const float rK = ch(c, 1460) / ch(c, 662);
    // The candidate must be the only singlet between 550 and 720 keV. The branches below then pick
    // a case by the number of singlets in the whole list.
    if (find_max_peak_in_range(&cand, &matches, peaks, count, ch(c, 550), ch(c, 720), 1) && matches == 1) {
        if (peaks[cand].area < 101) {
            log_write(cat, "Peak too small.\n");
        } else if (ns == 1) {
            log_write(cat, "Found one peak, assuming Cs 662(unlin %.1f) peak, pp=%.1f\n", ch(c, 662) * 3.0f,
                      peaks[cand].center);
            // Gain ratio, nominal over found: e.g. 220.7 / 215 = 1.026 lies inside the ±5% window.
            float g = ch(c, 662) / peaks[cand].center;
            if (g >= 0.95f && g <= 1.05f) {
                log_write(cat, "Gain shift in range.\n");
                sel = cand;
                result = STAB_CS | STAB_REF_CS;
            } else {
                log_write(cat, "Gain shift too high.\n");
            }
        } else if (ns == 2 && cand == 1) {
            const peak_rec_t &s0 = peaks[find_singlet_index(peaks, count, 0)];
            int i1 = find_singlet_index(peaks, count, 1);
            float r = s0.center / peaks[i1].center;
            if (r >= 0.98f * rK && r <= 1.02f * rK) {
                log_write(cat, "Found K/Cs 1460(unlin %.1f) peak, ratio=%.4f(%.4fnom), pp=%.1f\n", ch(c, 1460) * 3.0f,
                          r, rK, peaks[i1].center);
                sel = i1;
                result = STAB_CS | STAB_K | STAB_REF_CS;
            }
        } else if (ns == 2) {
            int i0 = find_singlet_index(peaks, count, 0);
            float s0 = peaks[i0].center;
            float s1 = peaks[find_singlet_index(peaks, count, 1)].center;
            float r = s0 / s1;
            if (r > 5.0f) {
                float nom = ch(c, 662) / ch(c, 32);
                log_write(cat, "Found Cs/Cs 32(unlin %.1f) peak, ratio=%.4f(%.4fnom), pp=%.1f\n", ch(c, 32) * 3.0f, r,
                          nom, s0);
                float q = r / nom, g = ch(c, 662) / s0;
                if ((q >= 0.96f && q <= 1.04f) || (g >= 0.96f && g <= 1.04f)) {
                    sel = i0;
                    result = STAB_CS | STAB_REF_CS;
                } else {
                    log_write("ANAL_K", "Too inaccurate and gain shift too high.\n");
                }
            }
        } else if (ns == 3) {
            float s0 = peaks[find_singlet_index(peaks, count, 0)].center;
            int i1 = find_singlet_index(peaks, count, 1);
            float s1 = peaks[i1].center;
            float s2 = peaks[find_singlet_index(peaks, count, 2)].center;
            float r = s0 / s1;
            if (s2 < 100.0f && r >= 0.98f * rK && r <= 1.02f * rK) {
                // Third value: the nominal K/Cs ratio the first pair was held against.
                log_write(cat, "Found Cs/Cs/K ratio1=%.4f(%.4fnom),ratio2=%.4f\n", s1 / s2, r, rK);
                sel = i1;
                result = STAB_CS | STAB_K | STAB_REF_CS;
            }
        }
    }
    if (!result) {
        log_write("ANAL_CS3", "Cesium not confirmed.\n");
        return 0;
    }
    *nominal = ch(c, 662);
    *found = peaks[sel].center;
    log_confirmed("ANAL_CS2", "Cesium confirmed, selected %.1f(%.1fch) peak, found on %.1f(%.1fch)\n", c, *nominal,
                  *found);
    return result;
}

// Runs whatever bits and count say; the triple search simply finds nothing on an empty list.
// ratio1 equals 2615 / 1460 and each ratio2 equals 2615 / E3; these are plain energy ratios, not
// calibrated channel ratios.
extern "C" int check_potassium_uranium_thorium(int, const peak_rec_t *peaks, int count, calib_coef_t c, float,
                                               float *nominal, float *found)
{
    const char *cat = "ANAL_KUTH";
    log_write(cat, "____ K/U/Th check    ___________________________________________\n");
    struct Try {
        float ratio2, lo, hi, E3;
        int singlets_only;
    };
    const Try tries[3] = {
        {1.4857955f, 1000, 3000, 1760, 0}, {2.3348215f, 1000, 3000, 1120, 1}, {4.3875837f, 400, 3000, 596, 0}};
    for (const Try &t : tries) {
        int i = 0, j = 0, k = 0;
        // i is the Th 2615 candidate, j the 1460 keV line and k the E3 line. The first triple in
        // list order is taken, not the closest one.
        if (!find_peaks_with_ratio3(peaks, count, 1.7910959f, t.ratio2, ch(c, t.lo), ch(c, t.hi), 0.98f, 1.02f,
                                    t.singlets_only, &i, &j, &k))
            continue;
        log_write(cat, "K/U/Th confirmed:Ratio=%.1f(%.1fnom)/%.1f(%.1fnom)/%.1f(%.1fnom)\n", peaks[j].energy, 1460.0f,
                  peaks[k].energy, t.E3, peaks[i].energy, 2615.0f);
        *nominal = ch(c, 2615);
        *found = peaks[i].center;
        log_write("ANAL_KUTH2", "Selected thorium %.1f(%.1fch) peak, found on %.1f(%.1fch)\n", ene(c, *nominal),
                  *nominal, ene(c, *found), *found);
        // In find_natural_stab this writes the Th slot, replacing any pair stored there by the
        // earlier uranium-thorium or thorium check.
        return STAB_TH | STAB_U | STAB_K | STAB_REF_TH;
    }
    log_write("ANAL_KUTH3", "K/U/Th not confirmed.\n");
    return 0;
}

extern "C" int check_potassium_uranium(int bits, const peak_rec_t *peaks, int count, calib_coef_t c, float,
                                       float *nominal, float *found)
{
    if (count <= 0 || (bits & STAB_K))
        return 0;
    const char *cat = "ANAL_KU";
    log_write(cat, "____ K/U check    ___________________________________________\n");
    // 1460 / 596 in channels, about 2.45 on a linear calibration.
    float ratio = ch(c, 1460) / ch(c, 596);
    int p = 0, q = 0;
    // Exactly one ordered pair between 420 and 1830 keV must match within 3%; none or several
    // reject K/U. p is the 1460 keV candidate and q the 596 keV one.
    if (find_peaks_with_ratio2(peaks, count, ratio, ch(c, 420), ch(c, 1830), 0.97f, 1.03f, 0, &p, &q) != 1) {
        log_write("ANAL_KU3", "Potassium not confirmed.\n");
        return 0;
    }
    log_write(cat, "Probably found U/K ratio=%.4f(%.4fnom)\n", peaks[p].center / peaks[q].center, ratio);
    float x = peaks[q].center;
    // The second reference is 609 keV, searched from q's center. || short-circuits, so 1760 keV is
    // tried only when 1120 keV is missing.
    bool ok = ratio_search(cat, "K/U confirmed by 1120kev peak. Ratio=%.4f(%.4fnom)\n", peaks, count, c, x, 609, 1120,
                           0.97f, 1.03f, 0, Report::RatioOnly) ||
              ratio_search(cat, "K/U confirmed by 1760kev peak. Ratio=%.4f(%.4fnom)\n", peaks, count, c, x, 609, 1760,
                           0.97f, 1.03f, 1, Report::RatioOnly);
    if (!ok) {
        // Fallback: the 1460 keV candidate alone is accepted when its gain ratio is within 7%.
        float g = ch(c, 1460) / peaks[p].center;
        if (g >= 0.93f && g <= 1.07f) {
            log_write(cat, "Peak within range,accepting as K/U.\n");
            ok = true;
        }
    }
    if (!ok) {
        log_write("ANAL_KU3", "Potassium not confirmed.\n");
        return 0;
    }
    *nominal = ch(c, 1460);
    *found = peaks[p].center;
    log_confirmed("ANAL_KU2", "Potassium confirmed, selected %.1f(%.1fch) peak, found on %.1f(%.1fch)\n", c, *nominal,
                  *found);
    return STAB_U | STAB_K | STAB_REF_K;
}

extern "C" int check_potassium_polonium(int bits, const peak_rec_t *peaks, int count, calib_coef_t c, float,
                                        float *nominal, float *found)
{
    if (count <= 0 || (bits & STAB_K))
        return 0;
    const char *cat = "ANAL_KPO";
    log_write(cat, "____ K/Po check    ________________________________________\n");
    int p = 0, q = 0;
    bool ok = false;
    float lo = ch(c, 600), hi = ch(c, 2000);
    // The fixed ratio 1.52 is applied to channel centers directly, not through the calibration;
    // ±5% accepts 1.444..1.596.
    if (find_peaks_with_ratio2(peaks, count, 1.52f, lo, hi, 0.95f, 1.05f, 0, &p, &q) > 0) {
        log_write(cat, "Found K/Po ratio=%.4f(%.4fnom)\n", peaks[p].center / peaks[q].center, 1.52f);
        int n = 0;
        // Exactly two peaks, flagged ones included, may lie between 600 and 2000 keV: the matched
        // pair and nothing else.
        if (find_peaks_in_range(&n, peaks, count, lo, hi, 0) == 2)
            ok = true;
        else
            log_write(cat, "Too many strange peaks.\n");
    }
    if (!ok) {
        log_write("ANAL_KPO3", "Potassium/Polonium not confirmed.\n");
        return 0;
    }
    *nominal = ch(c, 1460);
    *found = peaks[p].center;
    log_confirmed("ANAL_K2", "Potassium confirmed, selected %.1f(%.1fch) peak, found on %.1f(%.1fch)\n", c, *nominal,
                  *found);
    // Returns STAB_KPO rather than STAB_K, while the reference pair still goes to the K slot.
    return STAB_KPO | STAB_REF_K;
}

extern "C" int check_potassium(int bits, const peak_rec_t *peaks, int count, calib_coef_t c, float, float *nominal,
                               float *found)
{
    if (count <= 0 || (bits & STAB_K))
        return 0;
    const char *cat = "ANAL_K";
    log_write("ANAL_UTH", "____ K check    ___________________________________________\n");
    int result = 0;
    int cand = -1, matches = 0;
    float lo = ch(c, 900), hi = ch(c, 2400);
    // The candidate must be the only singlet between 900 and 2400 keV.
    if (find_max_peak_in_range(&cand, &matches, peaks, count, lo, hi, 1) && matches == 1) {
        float target = ch(c, 2615) / ch(c, 1460);
        // x is the highest singlet. The search wants a singlet whose ratio x / center is within
        // 0.98..1.03 of 2615 / 1460 (1.791 on a linear calibration), i.e. Th 2615 above K 1460.
        float x = peaks[find_singlet_index(peaks, count, 0)].center;
        // The ratio the search below will see for the candidate itself.
        log_write(cat, "Found Th/K ratio=%.4f(%.4fnom)\n", x / peaks[cand].center, target);
        log_write(cat, "Looking for peak with ratio %.2f\n", target);
        float ratio = 0;
        int index = -1;
        // Whatever peak the search finds, the reference stays the candidate.
        if (find_peak_with_closest_ratio(&ratio, &index, x, peaks, count, target, 0.98f * target, 1.03f * target, 1)) {
            result = STAB_TH | STAB_K | STAB_REF_K;
        } else {
            log_write(cat, "Not found.\n");
            int n = 0;
            // The fallback needs exactly one peak, flagged or not, in the 900..2400 keV range, and
            // a gain ratio of 0.73..1.5.
            if (find_peaks_in_range(&n, peaks, count, lo, hi, 0) != 1) {
                log_write(cat, "Too many strange peaks.\n");
            } else {
                log_write(cat, "Found one peak, assuming K 1460(unlin %.1f) peak, pp=%.1f\n", ch(c, 1460) * 3.0f,
                          peaks[cand].center);
                float g = ch(c, 1460) / peaks[cand].center;
                if (g >= 0.73f && g <= 1.5f) {
                    log_write(cat, "Gain shift in range.\n");
                    result = STAB_K | STAB_REF_K;
                } else {
                    log_write(cat, "Gain shift too high(%.3f).\n", g);
                }
            }
        }
    }
    if (!result) {
        log_write("ANAL_K3", "Potassium not confirmed.\n");
        return 0;
    }
    *nominal = ch(c, 1460);
    *found = peaks[cand].center;
    log_confirmed("ANAL_K2", "Potassium confirmed, selected %.1f(%.1fch) peak, found on %.1f(%.1fch)\n", c, *nominal,
                  *found);
    return result;
}

extern "C" int check_fuku(int, const peak_rec_t *peaks, int count, calib_coef_t c, float, float *nominal, float *found)
{
    const char *cat = "ANAL_F";
    log_write(cat, "____ Fukushima bg. test    ___________________________________________\n");
    static const float lines[6] = {796, 662, 605, 364, 230, 80};
    static const int groups[3] = {0x3 /* 796, 662 */, 0x5 /* 796, 605 */, 0x8 /* 364 */};
    int li[MATCH_PATTERN_MAX_PEAKS], pi[MATCH_PATTERN_MAX_PEAKS], group = -1;
    // At least 3 lines must match, each consecutive ratio within 3%. The peak indices are
    // positions among the first 8 records; on the list sorted by find_natural_stab these equal
    // list positions when the calibration rises with channel.
    int n = match_peak_pattern(lines, groups, 6, 3, peaks, count, 3, 0.97f, 1.03f, li, pi, c, &group);
    if (n > 0) {
        log_write(cat, "Fukushima confirmed, matched pattern:\n");
        for (int j = 0; j < n; j++)
            log_write("ANAL_F2", "nominal %.1fkev found as %.1fkev\n", lines[li[j]], ene(c, peaks[pi[j]].center));
        for (int j = 0; j < n; j++) {
            float E = lines[li[j]];
            const char *fmt = nullptr;
            if ((group == 0 || group == 1) && E == 796.0f)
                fmt = "Selected Cs-134  %.1f(%.1fch) peak, found on %.1f(%.1fch)\n";
            else if (group == 2 && E == 364.0f)
                fmt = "Selected iodine %.1f(%.1fch) peak, found on %.1f(%.1fch)\n";
            if (!fmt)
                continue;
            *nominal = ch(c, E);
            *found = peaks[pi[j]].center;
            log_write("ANAL_F2", fmt, ene(c, *nominal), *nominal, ene(c, *found), *found);
            return STAB_FUKU | STAB_REF_FUKU;
        }
    }
    log_write("ANAL_F3", "Fukushima not confirmed.\n");
    return 0;
}

extern "C" int find_natural_stab(peak_rec_t *peaks, int count, calib_coef_t calib, float R, float *nominal,
                                 float *found, int *found_bits, int stab_flags)
{
    zero(nominal);
    zero(found);
    zero(found_bits);
    if (count < 1 || !peaks)
        return -4;
    // Sorts the caller's array in place; every check below, and the indices they use, rely on this
    // order.
    sort_peaks(peaks, count);
    for (int i = 0; i < count; i++)
        log_write("ANAL_PP2", "sorted %.1f\n", peaks[i].center);

    enum { SLOT_TH, SLOT_U, SLOT_CS, SLOT_K, SLOT_PATTERN, SLOTS };
    float nom[SLOTS] = {0}, fnd[SLOTS] = {0};
    int bits = 0;
    // Uranium-thorium runs first. Thorium, uranium and caesium run only while their bit is still
    // clear, and K/U/Th always runs. The potassium fallbacks run only while STAB_K is clear, with
    // the flag choosing the polonium variant.
    bits |= check_uranium_thorium(bits, peaks, count, calib, R, &nom[SLOT_TH], &fnd[SLOT_TH]);
    if (!(bits & STAB_TH))
        bits |= check_thorium(bits, peaks, count, calib, R, &nom[SLOT_TH], &fnd[SLOT_TH]);
    if (!(bits & STAB_U))
        bits |= check_uranium(bits, peaks, count, calib, R, &nom[SLOT_U], &fnd[SLOT_U]);
    if (!(bits & STAB_CS))
        bits |= check_cesium(bits, peaks, count, calib, R, &nom[SLOT_CS], &fnd[SLOT_CS]);
    bits |= check_potassium_uranium_thorium(bits, peaks, count, calib, R, &nom[SLOT_TH], &fnd[SLOT_TH]);
    if (!(bits & STAB_K)) {
        bits |= check_potassium_uranium(bits, peaks, count, calib, R, &nom[SLOT_K], &fnd[SLOT_K]);
        if (!(bits & STAB_K)) {
            if (stab_flags & STAB_FLAG_KPO)
                bits |= check_potassium_polonium(bits, peaks, count, calib, R, &nom[SLOT_K], &fnd[SLOT_K]);
            else
                bits |= check_potassium(bits, peaks, count, calib, R, &nom[SLOT_K], &fnd[SLOT_K]);
        }
    }
    if (stab_flags & STAB_FLAG_PATTERN)
        bits |= check_fuku(bits, peaks, count, calib, R, &nom[SLOT_PATTERN], &fnd[SLOT_PATTERN]);
    if (bits == 0)
        return -3;

    static const int ref_bits[SLOTS] = {STAB_REF_TH, STAB_REF_U, STAB_REF_CS, STAB_REF_K, STAB_REF_FUKU};
    int slot = -1;
    // Slots are searched in the order Th, U, Cs, K, pattern; the first with its reference bit set
    // supplies the pair. Example: Th nominal 871.7 and found 860 give ratio 1.0136.
    for (int s = 0; s < SLOTS && slot < 0; s++)
        if (bits & ref_bits[s])
            slot = s;
    if (slot < 0)
        return -3; // recognised something, but no line to correct on
    float nominal_ch = nom[slot], found_ch = fnd[slot];
    float ratio = nominal_ch / found_ch;
    log_write("ANAL_PP2", "Gain correction ratio = %.3f\n", ratio);

    // One corrected position per peak of the list, however long it is.
    std::vector<float> pos((size_t)count);
    double area_sum = 0;
    // Centers are rescaled by the ratio onto the nominal channels. The area average covers all
    // records, flagged ones too.
    for (int i = 0; i < count; i++) {
        pos[i] = peaks[i].center * ratio;
        area_sum += peaks[i].area;
    }
    float avg = (float)(area_sum / count);

    // A pattern match returns at once with the outputs set, skipping the search for unidentified
    // peaks.
    if (bits & STAB_FUKU) {
        log_write("ANAL_PP2", "Average peak areas:%.1f\n", avg);
        *nominal = nominal_ch;
        *found = found_ch;
        *found_bits = bits;
        return 0;
    }

    // Low channels hold the Compton continuum and the X-rays, whose peaks are
    // not a sign of a foreign source: 175 channels of the 3 keV scale.
    float low_cut = ch(calib, 525.0f);
    for (int i = 0; i < count; i++)
        if (pos[i] < low_cut)
            pos[i] = 0;
    log_write("ANAL_PP2", "Average peak areas:%.1f\n", avg);
    // STAB_K is always added to the bits, so any row it enables is removed even when potassium was
    // not recognised.
    remove_nuclide_peaks(pos.data(), count, bits | STAB_K, calib);
    // Peaks under 20% of the average area are ignored: an average of 500 drops areas below 100.
    for (int i = 0; i < count; i++)
        if ((float)peaks[i].area < 0.2f * avg)
            pos[i] = 0;

    *nominal = nominal_ch;
    *found = found_ch;
    // With the polonium flag, corrected positions between 900 and 1000 keV are tolerated.
    float tol_lo = ch(calib, 900), tol_hi = ch(calib, 1000);
    for (int i = 0; i < count; i++) {
        // The first remaining singlet above channel 1 makes the result -2. By then nominal and
        // found are already written, but found_bits is not.
        if (!(pos[i] > 1.0f) || peaks[i].flags != 0)
            continue;
        if ((stab_flags & STAB_FLAG_KPO) && pos[i] >= tol_lo && pos[i] <= tol_hi)
            continue;
        log_write("ANAL_PP2", "Unidentified peak pp=%.1f (corrected=%.1f)\n", peaks[i].center, pos[i]);
        return -2;
    }
    *found_bits = bits;
    return 0;
}
