// Synthetic least-squares cases: nuclides with Gaussian full-energy peaks on
// a small continuum, standards and samples built from them, and a background
// that falls off with energy. Times are milliseconds (the fit works in minutes).
#pragma once

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "analysis/lsq.h"
#include "testkit/spectra.h"

namespace lsqcase {

constexpr int NCH = 1024;
constexpr int64_t TEN_MIN = 600000;

struct Nuclide {
    double center;    // channel of the full-energy peak
    double amplitude; // counts per channel at the peak per (activity x kg x minute)
};

inline double fwhm_at(double c)
{
    return 1.1865 * std::sqrt(c); // 8 % at channel 220
}

// Counts per channel per (activity x kg x minute).
inline std::vector<double> response(const Nuclide &n)
{
    std::vector<double> r = testkit::synth(NCH, {{n.center, n.amplitude, fwhm_at(n.center)}});
    for (int c = 0; c < NCH && c < n.center * 0.8; c++)
        r[c] += 0.04 * n.amplitude * std::exp(-c / 300.0);
    return r;
}

// Background counts per channel per minute.
inline double bg_rate(int c)
{
    return 3.0 + 30.0 * std::exp(-c / 150.0);
}

inline int32_t count(double v)
{
    return (int32_t)std::lround(v < 0 ? 0 : v);
}

inline roi_entry_t peak_roi(const Nuclide &n, int tag = 0)
{
    double h = fwhm_at(n.center);
    return roi_entry_t{(int)(n.center - h), (int)(n.center + h), tag};
}

struct Case {
    std::vector<Nuclide> nuclides;
    std::unique_ptr<lsq_calib_set_t> set{new lsq_calib_set_t()};
    std::unique_ptr<lsq_sample_t> sample{new lsq_sample_t()};
    std::unique_ptr<lsq_bg_t> bg{new lsq_bg_t()};
    double bg_scale = 1.0; // 0: backgrounds of zero counts

    // Standard k: its own nuclide at `own`, the others at `cross` x own.
    void add_standards(double own = 100.0, double cross = 0.0, double weight_g = 1000.0)
    {
        int n = (int)nuclides.size();
        set->count = n;
        std::vector<std::vector<double>> R;
        for (auto &nu : nuclides)
            R.push_back(response(nu));
        for (int k = 0; k < n; k++) {
            lsq_standard_t &s = set->standards[k];
            s.weight = (float)weight_g;
            for (int j = 0; j < n; j++)
                s.activity[j] = (float)(j == k ? own : cross * own);
            s.calib_lt = s.calib_ct = TEN_MIN;
            s.bg_lt = s.bg_ct = TEN_MIN;
            double tmin = s.calib_lt / 60000.0;
            for (int c = 0; c < NCH; c++) {
                double v = tmin * bg_scale * bg_rate(c);
                for (int j = 0; j < n; j++)
                    v += tmin * weight_g / 1000.0 * s.activity[j] * R[j][c];
                s.calib_spec[c] = count(v);
                s.bg_spec[c] = count(s.bg_lt / 60000.0 * bg_scale * bg_rate(c));
            }
            s.summ_flags[0] = 1;
            s.rois.count = 1;
            s.rois.roi[0] = peak_roi(nuclides[k], k);
            set->detection_limit[k] = 1.0f;
        }
        bg->bg_lt = bg->bg_ct = TEN_MIN;
        for (int c = 0; c < NCH; c++)
            bg->bg_spec[c] = count(bg->bg_lt / 60000.0 * bg_scale * bg_rate(c));
    }

    // The sample spectrum (before rounding) for the given activities.
    std::vector<double> sample_mean(const std::vector<double> &act, double weight_g = 1000.0,
                                    int64_t lt = TEN_MIN) const
    {
        std::vector<double> v(NCH, 0.0);
        double tmin = lt / 60000.0;
        for (size_t j = 0; j < nuclides.size(); j++) {
            auto r = response(nuclides[j]);
            for (int c = 0; c < NCH; c++)
                v[c] += tmin * weight_g / 1000.0 * act[j] * r[c];
        }
        return v;
    }

    // Fills the sample from a net spectrum (background added here), re-binned
    // as an instrument whose gain moved by `stretch` would record it.
    void set_sample(std::vector<double> net, double weight_g = 1000.0, int64_t lt = TEN_MIN, double stretch = 1.0)
    {
        double tmin = lt / 60000.0;
        for (int c = 0; c < NCH; c++)
            net[c] += tmin * bg_scale * bg_rate(c);
        if (stretch != 1.0)
            net = testkit::rebin_gain(net, stretch);
        sample->weight = (float)weight_g;
        sample->sample_lt = sample->sample_ct = lt;
        for (int c = 0; c < NCH; c++)
            sample->sample_spec[c] = count(net[c]);
    }
};

// n nuclides spread over the spectrum, each standard pure.
inline std::vector<Nuclide> spread(int n)
{
    std::vector<Nuclide> v;
    for (int j = 0; j < n; j++)
        v.push_back({60.0 + j * (880.0 / (n > 1 ? n - 1 : 1)), 8.0 + j % 3});
    return v;
}

// The tests' calls ask for the diagnostics as callers always got them: into
// "debug" while the working directory holds one (else none), with the check
// trace on stdout in the same case.
inline bool debug_dir_present()
{
    struct stat st;
    return stat("debug", &st) == 0 && S_ISDIR(st.st_mode);
}
inline const char *debug_dir()
{
    return debug_dir_present() ? "debug" : nullptr;
}
inline FILE *debug_trace()
{
    return debug_dir_present() ? stdout : nullptr;
}

} // namespace lsqcase
