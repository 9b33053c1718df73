// Hand-built peak lists and log capture for the gain-control and
// background-recognition tests.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "analysis/peak_rec.h"
#include "log/log.h"

namespace fixtures {

// Default scale of the finders: 3 keV per channel at 1024 channels.
inline calib_coef_t calib3(float kev_per_ch = 3.0f)
{
    calib_coef_t c;
    c.a0 = 0;
    c.a1 = kev_per_ch;
    c.a2 = 0;
    return c;
}

// A peak of line E seen by an instrument whose gain is off so that the
// needed correction nominal / found is `ratio`.
inline peak_rec_t line(float E, int area, float ratio = 1.0f, int flags = 0, float kev_per_ch = 3.0f)
{
    peak_rec_t p{};
    p.center = E / kev_per_ch / ratio;
    p.energy = p.center * kev_per_ch; // as the search computes it on that scale
    p.area = area;
    p.flags = flags;
    p.fwhm = p.center * 0.07f;
    p.rel_fwhm = 7.0f;
    p.amplitude = 100;
    p.left = (int)(p.center - p.fwhm);
    p.right = (int)(p.center + p.fwhm) + 1;
    p.roi = area * 2;
    p.bg = area;
    return p;
}

inline peak_rec_t at_channel(float center, int area, int flags = 0)
{
    peak_rec_t p{};
    p.center = center;
    p.energy = center * 3.0f;
    p.area = area;
    p.flags = flags;
    p.fwhm = center * 0.07f;
    p.rel_fwhm = 7.0f;
    return p;
}

// Sorted by center, highest first, as the recognition keeps it.
inline std::vector<peak_rec_t> sorted(std::vector<peak_rec_t> v)
{
    std::stable_sort(v.begin(), v.end(), [](const peak_rec_t &a, const peak_rec_t &b) { return a.center > b.center; });
    return v;
}

// Collects what the analysis logs in the given categories.
class LogCapture {
public:
    explicit LogCapture(std::initializer_list<const char *> categories)
    {
        log_reset_for_tests();
        lines().clear();
        for (const char *c : categories)
            log_addlevel(c, 0, 1, 0, 0, nullptr);
        log_redirect(&LogCapture::hook);
    }
    ~LogCapture()
    {
        log_redirect(nullptr);
        log_reset_for_tests();
        lines().clear();
    }
    const std::vector<std::pair<std::string, std::string>> &all() const { return lines(); }
    bool has(const std::string &category, const std::string &text) const
    {
        for (const auto &l : lines())
            if (l.first == category && l.second == text)
                return true;
        return false;
    }
    bool contains(const std::string &fragment) const
    {
        for (const auto &l : lines())
            if (l.second.find(fragment) != std::string::npos)
                return true;
        return false;
    }
    int count_in(const std::string &category) const
    {
        int n = 0;
        for (const auto &l : lines())
            n += l.first == category;
        return n;
    }
    std::string dump() const
    {
        std::string s;
        for (const auto &l : lines())
            s += "[" + l.first + "] " + l.second;
        return s;
    }

private:
    static std::vector<std::pair<std::string, std::string>> &lines()
    {
        static std::vector<std::pair<std::string, std::string>> v;
        return v;
    }
    static int hook(const char *category, int, const char *text)
    {
        lines().emplace_back(category ? category : "", text ? text : "");
        return 1;
    }
};

} // namespace fixtures
