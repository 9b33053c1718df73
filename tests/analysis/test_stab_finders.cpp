#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/stab.h"
#include "stab_fixtures.h"

using fixtures::at_channel;
using fixtures::line;
using fixtures::LogCapture;

namespace {

struct CsOut {
    float nominal = -1, found = -1, nominal_x = -1, found_x = -1, rel = -1;
    int bits = -1;
};

int run_cs(const std::vector<peak_rec_t> &v, int nch, CsOut &o, float min_area, float min_area_x, int flags,
           bool places = true)
{
    return find_cesium(v.data(), (int)v.size(), nch, &o.nominal, &o.found, places ? &o.nominal_x : nullptr,
                       places ? &o.found_x : nullptr, &o.rel, &o.bits, min_area, min_area_x, flags);
}

} // namespace

TEST(StabFinders, CesiumWithTwoPercentShift)
{
    LogCapture log({"ANAL"});
    auto v = fixtures::sorted({line(32.4f, 3000, 1.02f), line(662, 20000, 1.02f), line(1460, 800, 1.02f)});
    v[1].rel_fwhm = 7.3f;
    CsOut o;
    ASSERT_EQ(run_cs(v, 1024, o, 5000, 200, 0), 0);
    EXPECT_FLOAT_EQ(o.nominal, 662.0f / 3.0f);
    EXPECT_FLOAT_EQ(o.found, 662.0f / 3.0f / 1.02f);
    EXPECT_NEAR(o.nominal / o.found, 1.02, 1e-6);
    EXPECT_FLOAT_EQ(o.rel, 7.3f);
    EXPECT_EQ(o.bits, 0x88);
    EXPECT_EQ(o.nominal_x, 0.0f); // X-ray not asked for: places zeroed
    EXPECT_TRUE(log.has("ANAL", "Cs 662kev found, selected 220.7ch peak, found on 216.34ch\n")) << log.dump();
}

TEST(StabFinders, CesiumXrayLine)
{
    LogCapture log({"ANAL"});
    // The list is sorted highest first, so the X-ray line must be the first
    // record for the finder to take it.
    std::vector<peak_rec_t> v = {line(32.4f, 3000, 1.02f), line(662, 20000, 1.02f)};
    CsOut o;
    ASSERT_EQ(run_cs(v, 1024, o, 5000, 200, 1), 0);
    EXPECT_FLOAT_EQ(o.nominal_x, 32.4f / 3.0f);
    EXPECT_FLOAT_EQ(o.found_x, v[0].center);
    EXPECT_TRUE(log.has("ANAL", "Cs  32kev found, selected 10.8ch peak, found on 10.59ch\n")) << log.dump();

    // Area exactly at the X-ray limit: refused, but the 662 keV outputs stay.
    v[0].area = 200;
    ASSERT_EQ(run_cs(v, 1024, o, 5000, 200, 1), -3);
    EXPECT_FLOAT_EQ(o.found, v[1].center);
    EXPECT_EQ(o.bits, 0x88);
    EXPECT_EQ(o.found_x, 0.0f);

    // No places for the X-ray outputs: still checked.
    v[0].area = 201;
    EXPECT_EQ(run_cs(v, 1024, o, 5000, 200, 1, false), 0);
    v[0].area = 200;
    EXPECT_EQ(run_cs(v, 1024, o, 5000, 200, 1, false), -3);

    // First record above 120 keV: no X-ray line.
    std::vector<peak_rec_t> w = {line(662, 20000)};
    EXPECT_EQ(run_cs(w, 1024, o, 5000, 200, 1), -3); // same peak as Cs-137
}

TEST(StabFinders, CesiumAreaLimitAndWindow)
{
    LogCapture log({"ANAL"});
    struct Case {
        float center;
        int area;
        int flags;
        int expect;
    };
    const Case cases[] = {
        {220.0f, 5000, 0, -3},   // area must exceed the limit
        {220.0f, 5001, 0, 0},    //
        {119.9f, 90000, 0, -3},  // below 360 keV
        {120.0f, 90000, 0, 0},   // 360 keV included
        {1166.6f, 90000, 0, 0},  // just below 3500 keV
        {1166.7f, 90000, 0, -3}, // above 3500 keV
        {220.0f, 90000, 1, -3},  // a doublet is never the reference
    };
    for (const Case &c : cases) {
        std::vector<peak_rec_t> v = {at_channel(c.center, c.area, c.flags)};
        CsOut o;
        EXPECT_EQ(run_cs(v, 1024, o, 5000, 200, 0), c.expect) << c.center << " " << c.area;
        if (c.expect != 0) {
            EXPECT_EQ(o.nominal, 0.0f);
            EXPECT_EQ(o.found, 0.0f);
            EXPECT_EQ(o.bits, 0);
        }
    }
    EXPECT_TRUE(log.has("ANAL", "Cs not found.\n"));
}

TEST(StabFinders, CesiumPassesOverLargerDoublet)
{
    std::vector<peak_rec_t> v = {at_channel(400, 90000, 1), line(662, 20000, 1.02f), at_channel(150, 6000)};
    CsOut o;
    ASSERT_EQ(run_cs(v, 1024, o, 5000, 200, 0), 0);
    EXPECT_FLOAT_EQ(o.found, v[1].center);
}

TEST(StabFinders, CesiumOn512Channels)
{
    // 6 keV per channel: 662 keV at 110.33, which the 1024-channel scale
    // would put below its window.
    std::vector<peak_rec_t> v = {line(662, 20000, 1.02f, 0, 6.0f)};
    CsOut o;
    ASSERT_EQ(run_cs(v, 512, o, 5000, 200, 0), 0);
    EXPECT_FLOAT_EQ(o.nominal, 662.0f / 6.0f);
    EXPECT_NEAR(o.nominal / o.found, 1.02, 1e-6);
    EXPECT_EQ(run_cs(v, 1024, o, 5000, 200, 0), -3);
    EXPECT_EQ(run_cs(v, 0, o, 5000, 200, 0), -3);
}

TEST(StabFinders, CobaltPairByRatio)
{
    LogCapture log({"ANAL_CO"});
    auto v = fixtures::sorted({line(1173.2f, 3000, 1.02f), line(1332.5f, 2500, 1.02f), line(1460, 400, 1.02f)});
    float nom = -1, fnd = -1, nom2 = -1, fnd2 = -1;
    int bits = -1;
    ASSERT_EQ(find_cobalt(v.data(), 3, 1024, &nom, &fnd, &nom2, &fnd2, &bits, 2000), 0);
    EXPECT_FLOAT_EQ(nom, 444.0f);
    EXPECT_FLOAT_EQ(fnd, v[1].center); // the 1332 keV line
    EXPECT_NEAR(1332.5 / 1332.0 * nom / fnd, 1.02, 1e-5);
    EXPECT_EQ(nom2, 0.0f);
    EXPECT_EQ(fnd2, 0.0f);
    EXPECT_EQ(bits, 0);
    EXPECT_TRUE(log.contains("Co confirmed. Ratio=1.135")) << log.dump();

    // Area of the 1332 keV line exactly at the limit: refused.
    v[1].area = 2000;
    EXPECT_EQ(find_cobalt(v.data(), 3, 1024, &nom, &fnd, &nom2, &fnd2, &bits, 2000), -3);
    EXPECT_EQ(nom, 0.0f);
    v[1].area = 2001;
    EXPECT_EQ(find_cobalt(v.data(), 3, 1024, &nom, &fnd, nullptr, nullptr, &bits, 2000), 0);
    // A doublet cannot be one of the pair.
    v[2].flags = 1;
    EXPECT_EQ(find_cobalt(v.data(), 3, 1024, &nom, &fnd, nullptr, nullptr, &bits, 2000), -3);
}

TEST(StabFinders, CobaltRatioWindowAndRange)
{
    float nom, fnd;
    int bits;
    // Ratio 1.5 % off: outside 0.99 .. 1.01.
    std::vector<peak_rec_t> v = {at_channel(444 * 1.015f, 5000), at_channel(444 / 1.1355499f, 5000)};
    EXPECT_EQ(find_cobalt(v.data(), 2, 1024, &nom, &fnd, nullptr, nullptr, &bits, 2000), -3);
    // Right ratio above 2000 keV: outside the range.
    v = {at_channel(700 * 1.1355499f, 5000), at_channel(700, 5000)};
    EXPECT_EQ(find_cobalt(v.data(), 2, 1024, &nom, &fnd, nullptr, nullptr, &bits, 2000), -3);
    // On 512 channels the same lines sit at half the channels.
    v = {line(1332.5f, 5000, 0.98f, 0, 6.0f), line(1173.2f, 5000, 0.98f, 0, 6.0f)};
    ASSERT_EQ(find_cobalt(v.data(), 2, 512, &nom, &fnd, nullptr, nullptr, &bits, 2000), 0);
    EXPECT_FLOAT_EQ(nom, 222.0f);
}

TEST(StabFinders, AmericiumCesium)
{
    LogCapture log({"STAB"});
    auto v = fixtures::sorted({line(662, 20000, 1.02f), line(59.54f, 4000, 1.02f)});
    float nom, fnd, nom_am, fnd_am, rel;
    int bits;
    ASSERT_EQ(find_americium_cesium(v.data(), 2, 1024, &nom, &fnd, &nom_am, &fnd_am, &rel, &bits, 5000, 1000), 0);
    EXPECT_FLOAT_EQ(nom, 662.0f / 3);
    EXPECT_FLOAT_EQ(fnd, v[0].center);
    EXPECT_FLOAT_EQ(nom_am, 59.7f / 3);
    EXPECT_FLOAT_EQ(fnd_am, v[1].center);
    EXPECT_EQ(bits, 0x88);
    EXPECT_TRUE(log.contains("Cs-137 662kev found, selected 220.7ch peak")) << log.dump();
    EXPECT_TRUE(log.contains("Am-241 59kev found, selected 19.9ch peak")) << log.dump();

    // Am-241 too small: -3, Cs-137 outputs kept.
    v[1].area = 1000;
    EXPECT_EQ(find_americium_cesium(v.data(), 2, 1024, &nom, &fnd, &nom_am, &fnd_am, &rel, &bits, 5000, 1000), -3);
    EXPECT_FLOAT_EQ(fnd, v[0].center);
    EXPECT_EQ(fnd_am, 0.0f);
    EXPECT_TRUE(log.has("STAB", "Am-241 not found.\n"));
    // Cs-137 too small.
    v[0].area = 5000;
    EXPECT_EQ(find_americium_cesium(v.data(), 2, 1024, &nom, &fnd, &nom_am, &fnd_am, &rel, &bits, 5000, 1000), -3);
    EXPECT_EQ(fnd, 0.0f);
    EXPECT_TRUE(log.has("STAB", "Cs-137 not found.\n"));
}
