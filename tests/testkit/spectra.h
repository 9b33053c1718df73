// Test spectra: the shared reference NaI spectra and synthetic Gaussian peaks.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testkit {

struct RefSpectrum {
    std::string title;
    double live_time = 0;
    double real_time = 0;
    std::vector<double> counts;
};

inline std::string testdata_dir()
{
#ifdef ZOL_TESTDATA_DIR
    return ZOL_TESTDATA_DIR;
#else
    return "tests/data";
#endif
}

// Reads one file of testdata/nai-reference ("Cs137_Unshielded.txt", ...).
inline RefSpectrum load_reference(const std::string &name)
{
    std::string path = testdata_dir() + "/nai-reference/" + name;
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    RefSpectrum s;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        if (line[0] == '#') {
            auto value = [&](const char *key) -> std::string {
                auto p = line.find(key);
                return p == std::string::npos ? std::string() : line.substr(p + std::string(key).size());
            };
            if (line.find("live_time_s:") != std::string::npos)
                s.live_time = std::stod(value("live_time_s:"));
            else if (line.find("real_time_s:") != std::string::npos)
                s.real_time = std::stod(value("real_time_s:"));
            else if (line.find("title:") != std::string::npos)
                s.title = value("title: ");
            continue;
        }
        s.counts.push_back(std::stod(line));
    }
    return s;
}

struct Gaussian {
    double center;    // channel
    double amplitude; // counts per channel at the centre
    double fwhm;      // channels
};

// Expected counts of channels 0..n-1: the linear background a0 + a1*ch plus
// the Gaussian peaks, each evaluated at the channel number itself (no
// integration over the channel width); a negative sum is clipped to 0.
inline std::vector<double> synth(int n, const std::vector<Gaussian> &peaks, double bg_a0 = 0, double bg_a1 = 0)
{
    std::vector<double> v(n);
    for (int ch = 0; ch < n; ch++) {
        double y = bg_a0 + bg_a1 * ch;
        for (const auto &g : peaks) {
            double sigma = g.fwhm / 2.354820045;
            double d = (ch - g.center) / sigma;
            y += g.amplitude * std::exp(-0.5 * d * d);
        }
        v[ch] = y < 0 ? 0 : y;
    }
    return v;
}

// Seeded Poisson noise, so a failing case is reproducible.
inline std::vector<double> poisson(const std::vector<double> &mean, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<double> v(mean.size());
    for (size_t i = 0; i < mean.size(); i++) {
        std::poisson_distribution<long> d(mean[i] > 0 ? mean[i] : 0.0);
        v[i] = mean[i] > 0 ? (double)d(rng) : 0.0;
    }
    return v;
}

// Re-bins a spectrum as an instrument whose gain changed by `gain` would
// record it: content of old channel x lands on channel x*gain. Counts are
// distributed proportionally over overlaps, so the total is kept (except what
// falls beyond the last channel).
inline std::vector<double> rebin_gain(const std::vector<double> &in, double gain)
{
    size_t n = in.size();
    std::vector<double> out(n, 0.0);
    for (size_t i = 0; i < n; i++) {
        double lo = i * gain, hi = (i + 1) * gain;
        for (size_t j = (size_t)std::floor(lo); j < n && (double)j < hi; j++) {
            double a = std::max(lo, (double)j), b = std::min(hi, (double)j + 1);
            if (b > a)
                out[j] += in[i] * (b - a) / (hi - lo);
        }
    }
    return out;
}

template <typename T>
std::vector<T> as(const std::vector<double> &v)
{
    std::vector<T> r(v.size());
    for (size_t i = 0; i < v.size(); i++)
        r[i] = (T)v[i];
    return r;
}

} // namespace testkit
