/*
 * Runs one gain-control step, either on a spectrum or on a peak list that has already been
 * searched. Both entry points check pointers and the channel count. begin_step then clears the
 * three outputs, logs the state and clamps the resolution; gain_control_exec also runs
 * QP_search_peaks with the nominal 3 keV-per-channel calibration. finish_step picks a reference
 * line with the finder the mode selects and takes nominal / found as a gain correction. It either
 * writes the new digital gain into state or, when that gain falls outside the mode's window, turns
 * the correction into a new high voltage and resets the gain to 1.
 */
#include "analysis/gain.h"

#include <cmath>

#include "analysis/QP_subr.h"
#include "analysis/stab.h"
#include "log/log.h"

namespace {

const char *const CAT = "GAIN";

// The finders' nominal scale, 3 keV per channel at 1024 channels, carried
// over to the instrument's real channel count.
calib_coef_t search_calib(int nch)
{
    calib_coef_t c;
    c.a0 = 0.0f;
    // At 512 channels a1 is 6 keV per channel; at 1024 it is exactly 3.
    c.a1 = 3.0f * 1024.0f / (float)nch;
    c.a2 = 0.0f;
    return c;
}

bool valid_nch(int nch)
{
    return nch >= 1 && nch <= 1024;
}

// Steps 1 and 2: outputs cleared, current state logged, resolution clamped.
float begin_step(const gain_state_t *state, float *nominal, float *found, int *found_bits, unsigned search_flags,
                 int stab_flags)
{
    *nominal = 0;
    *found = 0;
    *found_bits = 0;
    log_write(CAT, "Gain cur: HV=%.1fV Gain=%.4f FwhmCs137=%.2f SearchFlags:0x%x StabFlags:0x%x\n", state->hv,
              state->gain, state->fwhm_cs137, search_flags, (unsigned)stab_flags);
    float R = state->fwhm_cs137;
    // Written as a negated range test so that a NaN resolution also falls back to 8 percent; a
    // value of 25 becomes 8 as well.
    if (!(R >= 4.0f && R <= 20.0f))
        R = 8.0f;
    return R;
}

// Steps after the search: reference line by mode, ratio, new gain or new
// high voltage.
int finish_step(gain_state_t *state, int mode, peak_rec_t *peaks, int count, int nch, float R, float *nominal,
                float *found, int *found_bits, int stab_flags)
{
    // The finders get at most the 25 peaks the search could have produced.
    if (count > GAIN_MAX_PEAKS)
        count = GAIN_MAX_PEAKS;
    if (count <= 0) {
        log_write(CAT, "Gain no peaks found!\n");
        log_write(CAT, "\n");
        return GAIN_NO_PEAKS;
    }
    log_write(CAT, "Gain found peaks: %d\n", count);
    for (int i = 0; i < count; i++)
        log_write(CAT, "    pp=%.1f area=%d fwhm=%.1f %s\n", peaks[i].center, (int)peaks[i].area, peaks[i].fwhm,
                  peaks[i].flags ? "DUBLET" : "");

    int rc = 0;
    // Only the first of the Cs-137, natural and Co-60 bits that is set picks the finder. With none
    // of them set, rc stays 0 and the outputs keep the zeros from begin_step, which ends in
    // GAIN_NO_REFERENCE below.
    if (mode & GAIN_MODE_CS137)
        rc = find_cesium(peaks, count, nch, nominal, found, nullptr, nullptr, &R, found_bits, 5000.0f, 200.0f,
                         stab_flags);
    else if (mode & GAIN_MODE_NATURAL)
        rc = find_natural_stab(peaks, count, search_calib(nch), R, nominal, found, found_bits, stab_flags);
    else if (mode & GAIN_MODE_CO60)
        rc = find_cobalt(peaks, count, nch, nominal, found, nullptr, nullptr, found_bits, 2000.0f);
    if (rc != 0) {
        log_write(CAT, "\n");
        return rc;
    }
    if (*nominal == 0 || *found == 0) {
        log_write(CAT, "Wrong selected or found peak!\n");
        return GAIN_NO_REFERENCE;
    }

    log_write(CAT, "Gain peak Nom:%.2f Found:%.2f\n", *nominal, *found);
    // Example: nominal 662 and found 650 give a ratio of 1.0185, so a gain of 1.0 becomes 1.0185.
    float ratio = *nominal / *found;
    log_write(CAT, "Cor gain:%.5f\n", ratio);
    float g = ratio * state->gain;
    log_write(CAT, "New gain:%.5f\n", g);

    int window = mode & GAIN_MODE_WINDOW_MASK;
    // Measure-only mode leaves gain and voltage as they were and only logs the result.
    if (window != GAIN_MODE_MEASURE_ONLY) {
        float lo, hi;
        if (window == GAIN_MODE_WINDOW_2PCT) {
            lo = 0.98f;
            hi = 1.02f;
        } else if (window == GAIN_MODE_WINDOW_5PCT) {
            lo = 0.95f;
            hi = 1.05f;
        } else {
            lo = 0.5f;
            hi = 2.0f;
        }
        // The window bounds the new absolute gain, not the correction: with the 2 % window, a gain
        // already at 1.015 multiplied by 1.01 gives 1.025, which is outside the window, so the
        // voltage moves instead.
        if (g >= lo && g <= hi) {
            log_write(CAT, "Gain adjusted gain.\n");
            state->gain = g;
        } else {
            log_write(CAT, "Gain adjusted HV.\n");
            // Inverts gain ~ hv^exponent: 800 V with g = 1.1 and exponent 8 gives 800 x 1.1^0.125,
            // about 809.6 V.
            double hv = (double)state->hv * std::pow((double)g, 1.0 / (double)state->exponent);
            // A zero or undefined exponent yields no usable voltage: fall back
            // like any other voltage out of range.
            if (!std::isfinite(hv) || hv > state->hv_max)
                hv = state->hv_default;
            // A voltage below the minimum also falls back to the default instead of being clamped.
            if (hv < state->hv_min)
                hv = state->hv_default;
            state->hv = (float)hv;
            // The new voltage is meant to carry the whole correction, so the digital gain starts
            // over at 1.
            state->gain = 1.0f;
            log_write(CAT, "HV:%.1fV gain:%.3f hv_changed:%d\n", state->hv, 1.0, 1);
            log_write(CAT, "Gain new: HV=%.1fV Gain=%.4f FwhmCs137=%.2f next_iter=%d\n", state->hv, state->gain, R, 1);
            log_write(CAT, "\n");
            return GAIN_HV_CHANGED;
        }
    }
    log_write(CAT, "HV:%.1fV gain:%.3f hv_changed:%d\n", state->hv, state->gain, 0);
    log_write(CAT, "Gain new: HV=%.1fV Gain=%.4f FwhmCs137=%.2f next_iter=%d\n", state->hv, state->gain, R, 0);
    log_write(CAT, "\n");
    // R is stored only by a step that keeps the voltage, and it is taken as it stands after the
    // finder, which in Cs-137 mode received its address.
    if (mode & GAIN_MODE_STORE_FWHM)
        state->fwhm_cs137 = R;
    return GAIN_OK;
}

} // namespace

extern "C" int gain_control_from_peaks(gain_state_t *state, int mode, peak_rec_t *peaks, int count, int nch,
                                       float *nominal, float *found, int *found_bits, unsigned search_flags,
                                       int stab_flags)
{
    // A null peak list is accepted only when count is 0 or negative, which finish_step reports as
    // no peaks.
    if (!state || !nominal || !found || !found_bits || !valid_nch(nch) || (count > 0 && !peaks))
        return GAIN_BAD_INPUT;
    float R = begin_step(state, nominal, found, found_bits, search_flags, stab_flags);
    return finish_step(state, mode, peaks, count, nch, R, nominal, found, found_bits, stab_flags);
}

extern "C" int gain_control_exec(gain_state_t *state, int mode, const int32_t *spectrum, int nch, int n, float *nominal,
                                 float *found, int *found_bits, unsigned search_flags, int stab_flags)
{
    if (!state || !spectrum || !nominal || !found || !found_bits || !valid_nch(nch) || n < 0 || n > 1024)
        return GAIN_BAD_INPUT;
    float R = begin_step(state, nominal, found, found_bits, search_flags, stab_flags);
    // Zeroed, so any records the search does not fill read as zero.
    peak_rec_t peaks[GAIN_MAX_PEAKS] = {};
    // The Cs-137 channel of this channel count, in float: the integer form
    // 220 / (1024 / nch) divides by zero above 1024 channels.
    float ref_channel = 220.0f * (float)nch / 1024.0f;
    calib_coef_t calib = search_calib(nch);
    int count = QP_search_peaks(spectrum, nch, n, ref_channel, R, peaks, GAIN_MAX_PEAKS, &calib, 0, search_flags);
    // The search refuses bad input with -1, which must not read as "high
    // voltage changed".
    if (count < 0)
        return GAIN_BAD_INPUT;
    return finish_step(state, mode, peaks, count, nch, R, nominal, found, found_bits, stab_flags);
}
