// Shared helpers of the peak-search tests: running the search the way the
// measurement page does, and capturing the search's log categories.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/QP_subr.h"
#include "log/log.h"
#include "testkit/spectra.h"

namespace peaktest {

inline std::string &captured()
{
    static std::string text;
    return text;
}

inline int capture_hook(const char *category, int, const char *text)
{
    captured() += std::string(category ? category : "") + "|" + text;
    return 1; // swallowed: nothing reaches the console
}

// Registers the three search categories as echo-only, routed into captured().
struct LogCapture {
    LogCapture()
    {
        log_reset_for_tests();
        captured().clear();
        for (const char *c : {"ANAL_PP", "ANAL_PP2", "ANAL_PP3"})
            log_addlevel(c, 0, 1, 0, 0, nullptr);
        log_redirect(capture_hook);
    }
    ~LogCapture()
    {
        log_redirect(nullptr);
        log_reset_for_tests();
    }
    const std::string &text() const { return captured(); }
    bool has(const std::string &s) const { return captured().find(s) != std::string::npos; }
    int count(const std::string &s) const
    {
        int n = 0;
        for (size_t p = captured().find(s); p != std::string::npos; p = captured().find(s, p + 1))
            n++;
        return n;
    }
};

struct Result {
    int count;
    std::vector<peak_rec_t> peaks;
};

inline Result search(const std::vector<int32_t> &spec, float R, unsigned flags, int max_peaks = 50,
                     calib_coef_t calib = {0, 3, 0}, int nch = -1)
{
    Result r;
    r.peaks.assign(max_peaks > 0 ? max_peaks : 1, peak_rec_t{});
    int n = (int)spec.size();
    r.count =
        QP_search_peaks(spec.data(), nch < 0 ? n : nch, n, 220.55f, R, r.peaks.data(), max_peaks, &calib, 0, flags);
    r.peaks.resize(r.count > 0 ? r.count : 0);
    return r;
}

// The found peak nearest to a channel, or null.
inline const peak_rec_t *nearest(const Result &r, double ch)
{
    const peak_rec_t *best = nullptr;
    for (const auto &p : r.peaks)
        if (!best || std::fabs(p.center - ch) < std::fabs(best->center - ch))
            best = &p;
    return best;
}

// Expected FWHM in channels of the search's width model at a channel.
inline double model_fwhm(double ch, float R, int nch = 1024, unsigned flags = 0)
{
    return estimate_rel_fwhm((float)ch, nch, R, flags) / 100.0 * ch;
}

} // namespace peaktest
