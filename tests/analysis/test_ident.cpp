/*
 * Tests nuclide identification: identify() matches a peak list against a packed library, either
 * the built-in default or one built with nuctest, and fills an ident_result_t whose entries hold a
 * nuclide code, area, yield-corrected area, activity and the indices of the peaks taken. run()
 * pre-fills the record with 0x5A bytes, so every test also proves the call overwrites it, and
 * keeps the count identify() returns. On the library side the tests cover energy windows,
 * mandatory and counted lines, merging entries of one code, the ten-result and fifty-peak limits
 * and damaged libraries. On the peak side they cover the unknown-peak rule, the neutron
 * pseudo-peak and odd peak values.
 */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/effi.h"
#include "analysis/ident.h"
#include "analysis/nuclib.h"
#include "analysis/nucname.h"
#include "log/log.h"
#include "nuclib_testlib.h"

using namespace nuctest;

namespace {

// Peak on the 3 keV-per-channel scale with a fixed width; left and right are set only for moderate
// energies, so NaN or huge values never reach the int casts.
peak_rec_t peak(float energy, int area)
{
    peak_rec_t p;
    memset(&p, 0, sizeof p);
    p.energy = energy;
    p.area = area;
    p.center = energy / 3.0f;
    p.amplitude = area / 10.0f;
    p.fwhm = 7;
    if (std::fabs(energy) < 1e6f) {
        p.left = (int)(energy / 3.0f) - 5;
        p.right = (int)(energy / 3.0f) + 5;
    }
    return p;
}

std::string name_of(int code)
{
    char buf[NUCNAME_SIZE];
    get_nuclide_name(code, buf);
    return buf;
}

// The whole default buffer, so kDefLen - 1 is a truncated copy.
const void *const kDef = def_nuclide_lib_u.bytes;
const size_t kDefLen = sizeof def_nuclide_lib_u.bytes;

struct Run {
    ident_result_t r;
    int ret;
};

// Defaults: the default library, the effi_nai3x3_steel curve, options 1 and dose 0.
Run run(const std::vector<peak_rec_t> &peaks, const void *lib = kDef, size_t len = kDefLen,
        ident_efficiency_t eff = effi_nai3x3_steel, int options = 1, float dose = 0)
{
    Run x;
    memset(&x.r, 0x5A, sizeof x.r); // the call must clear it
    x.ret = identify(peaks.data(), (int)peaks.size(), lib, len, dose, &x.r, eff, options);
    return x;
}

// Hand-built libraries default to no efficiency callback and options 0, under which unexplained
// peaks are reported as Unidentified.
Run run_lib(const std::vector<peak_rec_t> &peaks, const std::vector<uint8_t> &lib, ident_efficiency_t eff = nullptr,
            int options = 0)
{
    return run(peaks, lib.data(), lib.size(), eff, options);
}

std::vector<std::string> names(const ident_result_t &r)
{
    std::vector<std::string> v;
    for (int i = 0; i < r.nresults; i++)
        v.push_back(name_of(r.results[i].code));
    return v;
}

// One-line entry with required and counted both 1, so that line alone decides.
const Entry single(int code, float energy, float yield = 1.0f)
{
    return {code, 1, 1, {{energy, yield}}};
}

} // namespace

TEST(Ident, CaesiumAloneAgainstTheDefaultLibrary)
{
    // 5000 / 0.85 shows a Cs-137 yield of 0.85 in the default library; activity divides further by
    // the efficiency at 661 keV.
    auto x = run({peak(661.5f, 5000)});
    ASSERT_EQ(x.ret, 1);
    EXPECT_EQ(x.r.npeaks, 1);
    EXPECT_EQ(x.r.nresults, 1);
    const ident_entry_t &e = x.r.results[0];
    EXPECT_EQ(name_of(e.code), "Cs-137");
    EXPECT_EQ(e.area, 5000.0f);
    EXPECT_FLOAT_EQ(e.yield_area, 5000.0f / 0.85f);
    EXPECT_FLOAT_EQ(e.activity, 5000.0f / effi_nai3x3_steel(661) / 0.85f);
    EXPECT_EQ(e.npeaks, 1);
    EXPECT_EQ(e.peak_idx[0], 0);
    // Unused peak slots hold IDENT_NO_PEAK up to the last one.
    EXPECT_EQ(e.peak_idx[1], IDENT_NO_PEAK);
    EXPECT_EQ(e.peak_idx[IDENT_MAX_PEAKS - 1], IDENT_NO_PEAK);
    EXPECT_EQ(x.r.peaks[0].energy, 661.5f);
    EXPECT_EQ(x.r.peaks[0].area, 5000.0f);
    // Unused result entries are cleared.
    EXPECT_EQ(x.r.results[1].code, 0);
    EXPECT_EQ(x.r.results[1].npeaks, 0);
}

TEST(Ident, WindowEdges)
{
    struct Case {
        float line, peak;
        bool in;
    } cases[] = {
        {662, 638.01f, true},   {662, 637.99f, false}, {662, 685.99f, true},   {662, 686.01f, false},
        {200, 189.2f, true},    {200, 188.9f, false},  {200, 210.8f, true},    {200, 211.0f, false},
        {-200, 210.8f, true},   {6666, 6498.6f, true}, {6666, 6498.5f, false}, {6666, 6833.4f, true},
        {6666, 6833.5f, false},
    };
    // From the cases: 662 keV spans 638 to 686 (±24), 200 keV about 189 to 211, and 6666 keV about
    // ±167.4, so the window widens with energy; a line given as -200 still takes a peak at 210.8.
    for (const auto &c : cases) {
        auto lib = library({single(NUC_CODE(55, 137, 1), c.line)});
        auto x = run_lib({peak(c.peak, 100)}, lib);
        ASSERT_EQ(x.ret, 1);
        EXPECT_EQ(x.r.results[0].code == NUC_UNIDENTIFIED, !c.in) << c.line << " " << c.peak;
    }
}

TEST(Ident, SecondPeakInAWindowIsAbsorbed)
{
    // Both peaks lie in the 662 keV window, but only the 655 keV peak's 3000 counts and index are
    // credited to Cs-137.
    auto x = run({peak(655, 3000), peak(670, 500)}, kDef, kDefLen, effi_nai3x3_steel, 0);
    ASSERT_EQ(x.ret, 1);
    EXPECT_EQ(name_of(x.r.results[0].code), "Cs-137");
    EXPECT_EQ(x.r.results[0].area, 3000.0f);
    EXPECT_EQ(x.r.results[0].npeaks, 1);
}

TEST(Ident, MandatoryLineDecides)
{
    // Ba-133 needs its 356 keV line, however many others are found.
    auto x = run({peak(81, 1000), peak(302, 1000), peak(383, 1000), peak(280, 1000)}, kDef, kDefLen, nullptr, 0);
    for (const auto &n : names(x.r))
        EXPECT_NE(n, "Ba-133");
    x = run({peak(81, 1000), peak(302, 1000), peak(356, 1000)}, kDef, kDefLen, nullptr, 0);
    EXPECT_EQ(names(x.r), std::vector<std::string>{"Ba-133"});
}

TEST(Ident, RadiumCountsOnlyItsLeadingLines)
{
    struct Case {
        std::vector<float> energies;
        bool radium;
    } cases[] = {
        {{609, 1120, 2204}, false}, // 2204 keV is the sixth line: not counted
        {{609, 1120, 1760}, true},
        {{295, 352, 1120}, false}, // the mandatory 609 keV line is missing
    };
    for (const auto &c : cases) {
        std::vector<peak_rec_t> peaks;
        for (float e : c.energies)
            peaks.push_back(peak(e, 1000));
        auto x = run(peaks);
        auto n = names(x.r);
        EXPECT_EQ(std::find(n.begin(), n.end(), "Ra-226") != n.end(), c.radium) << c.energies[2];
    }
}

TEST(Ident, EntriesOfOneNuclideMerge)
{
    // Two entries with one code merge into one result, even with another nuclide between them.
    const int code = NUC_CODE(94, 239, NUC_CAT_SNM);
    auto lib = library({
        {code, 1, 1, {{100, 0.5f}}},
        single(NUC_CODE(55, 137, 1), 662, 0.85f),
        {code, 2, 2, {{400, 0.25f}, {500, 0.5f}}},
    });
    auto x = run_lib({peak(500, 300), peak(662, 5000), peak(100, 200), peak(400, 100)}, lib, effi_nai3x3_steel);
    ASSERT_EQ(x.ret, 2);
    EXPECT_EQ(names(x.r), (std::vector<std::string>{"Cs-137", "Pu-239"}));
    const ident_entry_t &pu = x.r.results[1];
    // Peak indices 2, 3, 0 follow the lines in library order, 100, then 400, then 500 keV, not the
    // order of the peaks.
    EXPECT_EQ(pu.area, 600.0f);
    // yield_area sums area / yield per line: 400 + 400 + 600 = 1400.
    EXPECT_FLOAT_EQ(pu.yield_area, 200 / 0.5f + 100 / 0.25f + 300 / 0.5f);
    EXPECT_EQ(pu.npeaks, 3);
    EXPECT_EQ(pu.peak_idx[0], 2);
    EXPECT_EQ(pu.peak_idx[1], 3);
    EXPECT_EQ(pu.peak_idx[2], 0);
    // The activity stays that of the first entry.
    EXPECT_FLOAT_EQ(pu.activity, 200 / effi_nai3x3_steel(100) / 0.5f);
}

TEST(Ident, ThoriumSecondEntryFindsNothingAndYieldZeroIsFinite)
{
    auto x =
        run({peak(239, 4500), peak(338, 1100), peak(2615, 6400), peak(727, 700)}, kDef, kDefLen, effi_nai3x3_steel, 0);
    ASSERT_EQ(x.ret, 1);
    const ident_entry_t &th = x.r.results[0];
    EXPECT_EQ(name_of(th.code), "Th-232");
    EXPECT_EQ(th.area, 4500.0f + 1100 + 6400 + 700);
    EXPECT_EQ(th.npeaks, 4);
    // The 727 keV line has yield 0: counted in the area, not in the yield sums.
    EXPECT_TRUE(std::isfinite(th.yield_area));
    EXPECT_FLOAT_EQ(th.yield_area, 4500 / 0.45f + 1100 / 0.11f + 6400 / 0.64f);
    // Activity is the sum of area / efficiency over all four lines, divided by the summed yields
    // of the lines that have one, 0.45 + 0.11 + 0.64 = 1.2.
    float act = 4500 / effi_nai3x3_steel(239) + 1100 / effi_nai3x3_steel(338) + 6400 / effi_nai3x3_steel(2615) +
                700 / effi_nai3x3_steel(727);
    EXPECT_FLOAT_EQ(th.activity, act / (0.45f + 0.11f + 0.64f));
}

TEST(Ident, YieldZeroOnlyLineGivesZeroNotInfinity)
{
    // With yield 0 on the only line, the yield sum is 0, and the result reports 0 instead of
    // dividing by it.
    auto lib = library({single(NUC_CODE(55, 137, 1), 662, 0.0f)});
    auto x = run_lib({peak(662, 1000)}, lib, effi_nai3x3_steel);
    ASSERT_EQ(x.ret, 1);
    EXPECT_EQ(x.r.results[0].area, 1000.0f);
    EXPECT_EQ(x.r.results[0].yield_area, 0.0f);
    EXPECT_EQ(x.r.results[0].activity, 0.0f);
}

TEST(Ident, UnknownPeakRule)
{
    // 100 counts at 300 keV next to 1900 explained counts: ratio 0.05.
    std::vector<peak_rec_t> peaks = {peak(662, 1900), peak(300, 100)};
    // Options 1 drops an unknown below a ratio of 0.1; options 0 keeps it as its own result, with
    // yield_area equal to its area and activity 0.
    auto x = run(peaks, kDef, kDefLen, effi_nai3x3_steel, 1);
    EXPECT_EQ(names(x.r), std::vector<std::string>{"Cs-137"});
    x = run(peaks, kDef, kDefLen, effi_nai3x3_steel, 0);
    ASSERT_EQ(names(x.r), (std::vector<std::string>{"Cs-137", "Unidentified"}));
    EXPECT_EQ(x.r.results[1].area, 100.0f);
    EXPECT_EQ(x.r.results[1].yield_area, 100.0f);
    EXPECT_EQ(x.r.results[1].activity, 0.0f);
    EXPECT_EQ(x.r.results[1].npeaks, 1);
    EXPECT_EQ(x.r.results[1].peak_idx[0], 1);

    // At a ratio of at least 0.1 the unknown stays under options 1, sorted by area.
    x = run({peak(662, 1000), peak(300, 3000)});
    ASSERT_EQ(names(x.r), (std::vector<std::string>{"Unidentified", "Cs-137"}));
    EXPECT_EQ(x.r.results[0].area, 3000.0f);
    // ...unless a known low dose says otherwise.
    x = run({peak(662, 1000), peak(300, 3000)}, kDef, kDefLen, effi_nai3x3_steel, 1, 100.0f);
    EXPECT_EQ(names(x.r), std::vector<std::string>{"Cs-137"});
    x = run({peak(662, 1000), peak(300, 3000)}, kDef, kDefLen, effi_nai3x3_steel, 0, 100.0f);
    EXPECT_EQ(x.r.nresults, 2);

    // 30 keV: no efficiency there, so no unknown activity and no unknown result.
    x = run({peak(30, 5000)}, kDef, kDefLen, effi_nai3x3_steel, 0);
    // Return 0: no result at all, not even a match for the unknown peak.
    EXPECT_EQ(x.ret, 0);
    // Without a callback it is reported.
    x = run({peak(30, 5000)}, kDef, kDefLen, nullptr, 0);
    EXPECT_EQ(names(x.r), std::vector<std::string>{"Unidentified"});
}

TEST(Ident, OnlyTenResults)
{
    std::vector<Entry> entries;
    std::vector<peak_rec_t> peaks;
    // Eleven one-line nuclides 200 keV apart with areas 1000 to 1010, so ordering by area reverses
    // library order.
    for (int i = 0; i < 11; i++) {
        float e = 200.0f + 200 * i;
        entries.push_back(single(NUC_CODE(i + 1, 10 + i, 1), e));
        peaks.push_back(peak(e, 1000 + i));
    }
    auto lib = library(entries);
    auto x = run_lib(peaks, lib);
    ASSERT_EQ(x.ret, 10);
    // Sorted by area: the biggest of the ten first; the eleventh nuclide never got in.
    EXPECT_EQ(x.r.results[0].code, NUC_CODE(10, 19, 1));
    EXPECT_EQ(x.r.results[9].code, NUC_CODE(1, 10, 1));
    for (int i = 0; i < 10; i++)
        EXPECT_NE(x.r.results[i].code, NUC_CODE(11, 20, 1));

    // Pass 0 alone: the order list holds the accepted library indices.
    int order[IDENT_MAX_NUCLIDES];
    ident_result_t r;
    // do_identify on pass 0 fills order with the first ten accepted library indices in order; 129
    // as the entry-count argument gives IDENT_ERR_INPUT.
    EXPECT_EQ(do_identify(peaks.data(), 11, lib.data(), lib.size(), 11, 0, &r, order, 0, nullptr, 0), 10);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(order[i], i);
    EXPECT_EQ(do_identify(peaks.data(), 11, lib.data(), lib.size(), 129, 0, &r, order, 0, nullptr, 0), IDENT_ERR_INPUT);
}

TEST(Ident, FiftyPeaksFitTheRecord)
{
    // One packed entry with 50 lines takes all 50 peaks.
    Entry big{NUC_CODE(63, 152, 1), 50, 50, {}};
    std::vector<peak_rec_t> peaks;
    for (int i = 0; i < IDENT_MAX_PEAKS; i++) {
        // One line and one peak per energy, so peak i should map to line i.
        float e = 100.0f + 300 * i;
        big.lines.push_back({e, 0.5f});
        peaks.push_back(peak(e, 10 + i));
    }
    auto lib = library({big});
    auto x = run_lib(peaks, lib);
    ASSERT_EQ(x.ret, 1);
    EXPECT_EQ(x.r.npeaks, 50);
    EXPECT_EQ(x.r.results[0].npeaks, 50);
    for (int i = 0; i < 50; i++) {
        EXPECT_EQ(x.r.results[0].peak_idx[i], i);
        EXPECT_EQ(x.r.peaks[i].energy, peaks[i].energy);
    }
    // All 50 unexplained: one unknown result listing them all.
    auto none = library({single(1, 99999)});
    x = run_lib(peaks, none);
    ASSERT_EQ(x.ret, 1);
    EXPECT_EQ(x.r.results[0].code, NUC_UNIDENTIFIED);
    EXPECT_EQ(x.r.results[0].npeaks, 50);
    EXPECT_EQ(x.r.results[0].peak_idx[49], 49);

    // One more peak than the record holds is refused, the record cleared.
    peaks.push_back(peak(662, 100));
    x = run_lib(peaks, lib);
    EXPECT_EQ(x.ret, IDENT_ERR_TOO_MANY);
    EXPECT_EQ(x.r.npeaks, 0);
    EXPECT_EQ(x.r.nresults, 0);
}

TEST(Ident, OverlappingWindowsDoNotCountAPeakTwice)
{
    // 356 and 383 keV windows of Ba-133 overlap around 369 keV.
    auto x = run({peak(81, 1000), peak(369, 2000)}, kDef, kDefLen, nullptr, 0);
    ASSERT_EQ(names(x.r), std::vector<std::string>{"Ba-133"});
    EXPECT_EQ(x.r.results[0].area, 3000.0f);
    EXPECT_EQ(x.r.results[0].npeaks, 2);
}

TEST(Ident, NeutronPseudoPeak)
{
    peak_rec_t peaks[4];
    memset(peaks, 0, sizeof peaks);
    peaks[0] = peak(59, 800);
    int count = 1;
    // 1000 counts over a time of 3 give the integer rate 333, returned and used as the amplitude;
    // roi and bg keep the raw count and time.
    EXPECT_EQ(identify_add_neutrons(peaks, &count, 4, 1000, 3), 333);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(peaks[1].energy, 6666.0f);
    EXPECT_EQ(peaks[1].amplitude, 333.0f);
    EXPECT_EQ(peaks[1].roi, 1000);
    EXPECT_EQ(peaks[1].bg, 3);
    EXPECT_EQ(peaks[1].area, 0);

    // Nothing happens for a time of 0 or below, or a negative count.
    peak_rec_t before[4];
    memcpy(before, peaks, sizeof peaks);
    EXPECT_EQ(identify_add_neutrons(peaks, &count, 4, 1000, 0), -1);
    EXPECT_EQ(identify_add_neutrons(peaks, &count, 4, 1000, -5), -1);
    EXPECT_EQ(identify_add_neutrons(peaks, &count, 4, -1, 10), -1);
    EXPECT_EQ(identify_add_neutrons(nullptr, &count, 4, 1, 10), -1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(memcmp(before, peaks, sizeof peaks), 0);
    // A full list is left alone.
    int full = 4;
    // With no free place the call returns the unchanged count, 4.
    EXPECT_EQ(identify_add_neutrons(peaks, &full, 4, 1000, 3), 4);
    EXPECT_EQ(full, 4);

    // The pseudo-peak satisfies the mandatory 6666 keV line of Pu-239 (slot 9),
    // which in library order takes the 59 keV peak before Am-241 can.
    ident_result_t r;
    int ret = identify(peaks, count, kDef, kDefLen, 0, &r, effi_nai3x3_steel, 0);
    ASSERT_EQ(ret, 1);
    EXPECT_EQ(name_of(r.results[0].code), "Pu-239");
    EXPECT_EQ(r.results[0].npeaks, 2);
    // The 800 counts come from the 59 keV peak; the pseudo-peak adds an index but no area.
    EXPECT_EQ(r.results[0].area, 800.0f);
}

TEST(Ident, PseudoPeakIsNeverAnUnknownArea)
{
    peak_rec_t peaks[2] = {peak(1460, 1000), {}};
    int count = 1;
    identify_add_neutrons(peaks, &count, 2, 10, 1);
    peaks[1].area = 500; // even with an area of its own
    ident_result_t r;
    // K-40 is the only result under options 0, so the pseudo-peak never becomes an Unidentified
    // entry.
    EXPECT_EQ(identify(peaks, 2, kDef, kDefLen, 0, &r, nullptr, 0), 1);
    EXPECT_EQ(name_of(r.results[0].code), "K-40");
}

TEST(Ident, RefusedInputs)
{
    ident_result_t r;
    memset(&r, 0x5A, sizeof r);
    peak_rec_t p = peak(662, 100);
    // A zero count is refused and still clears npeaks and nresults.
    EXPECT_EQ(identify(&p, 0, kDef, kDefLen, 0, &r, nullptr, 1), IDENT_ERR_INPUT);
    EXPECT_EQ(r.npeaks, 0);
    EXPECT_EQ(r.nresults, 0);
    EXPECT_EQ(identify(&p, -3, kDef, kDefLen, 0, &r, nullptr, 1), IDENT_ERR_INPUT);
    EXPECT_EQ(identify(nullptr, 1, kDef, kDefLen, 0, &r, nullptr, 1), IDENT_ERR_INPUT);
    EXPECT_EQ(identify(&p, 1, kDef, kDefLen, 0, nullptr, nullptr, 1), IDENT_ERR_INPUT);
    // Truncated default library.
    EXPECT_EQ(identify(&p, 1, kDef, kDefLen - 1, 0, &r, nullptr, 1), IDENT_ERR_INPUT);
    auto bad = library({single(1, 662)});
    // A length field of 7 that disagrees with the buffer is refused.
    set_u32(bad, NUCLIB_OFF_LENGTH, 7);
    EXPECT_EQ(run_lib({p}, bad).ret, IDENT_ERR_INPUT);
    // More than 128 entries: 0, record cleared.
    std::vector<Entry> many(129, single(NUC_CODE(55, 137, 1), 662));
    auto big = library(many);
    auto x = run_lib({p}, big);
    // 129 entries are not an input error: 0 results, with the record cleared.
    EXPECT_EQ(x.ret, 0);
    EXPECT_EQ(x.r.npeaks, 0);
    many.pop_back();
    big = library(many);
    // 128 entries are accepted.
    EXPECT_EQ(run_lib({p}, big).ret, 1);
}

TEST(Ident, UnknownTagLibraryIsUsedUpToTheBuffer)
{
    auto lib = library({single(NUC_CODE(55, 137, 1), 662), single(NUC_CODE(19, 40, 0), 1460)});
    // 20 + 32 is the second entry's start: the 20-byte header, then the first entry's 24 bytes and
    // one 8-byte pair.
    set_u32(lib, 20 + 32, 0x1234); // the second entry's tag
    // The check reports -1 for the unknown tag, yet identify still reads that entry.
    ASSERT_EQ(nuclib_check_library(lib.data(), lib.size()), -1);
    auto x = run_lib({peak(662, 100), peak(1460, 50)}, lib);
    EXPECT_EQ(names(x.r), (std::vector<std::string>{"Cs-137", "K-40"}));
    // Its line count pointing past the buffer: that entry is not read.
    set_u32(lib, 20 + 32 + NUCLIB_E_N, 1000000);
    x = run_lib({peak(662, 100), peak(1460, 50)}, lib);
    EXPECT_EQ(names(x.r), (std::vector<std::string>{"Cs-137", "Unidentified"}));
}

TEST(Ident, LogsUnderItsCategories)
{
    char dir[] = "/tmp/zol_ident_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string f1 = std::string(dir) + "/ident1.log", f2 = std::string(dir) + "/ident2.log";
    log_reset_for_tests();
    // IDENT1 receives the pass and result summary and IDENT2 the per-line window checks, each in
    // its own file.
    ASSERT_EQ(log_addlevel("IDENT1", 1, 0, 0, 0, f1.c_str()), 0);
    ASSERT_EQ(log_addlevel("IDENT2", 1, 0, 0, 0, f2.c_str()), 0);
    peak_rec_t p = peak(661.5f, 5000);
    ident_result_t r;
    identify(&p, 1, kDef, kDefLen, 0, &r, effi_nai3x3_steel, 1);
    auto bad = library({});
    // An empty library with a length field of 4 gives the "Wrong nuclide table!" line.
    set_u32(bad, NUCLIB_OFF_LENGTH, 4);
    identify(&p, 1, bad.data(), bad.size(), 0, &r, nullptr, 1);
    log_reset_for_tests();
    auto slurp = [](const std::string &f) {
        std::ifstream in(f);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    std::string a = slurp(f1), b = slurp(f2);
    EXPECT_NE(a.find("Pass:0"), std::string::npos);
    EXPECT_NE(a.find("Cs-137 IND  14"), std::string::npos);
    EXPECT_NE(a.find("Nuclide match[1/1]"), std::string::npos);
    EXPECT_NE(a.find("Nuclides found:1"), std::string::npos);
    EXPECT_NE(a.find("Wrong nuclide table!"), std::string::npos);
    EXPECT_NE(b.find("     ene=662,lo=638.0 hi=686.0,energy=661.5  In range."), std::string::npos);
    remove(f1.c_str());
    remove(f2.c_str());
    rmdir(dir);
}

TEST(Ident, EmptySlotWithJunkIsNotRead)
{
    // Tag 0 makes the entry a 144-byte empty slot, whatever else it holds.
    auto lib = header(2);
    append_empty_slot(lib);
    set_u32(lib, 20 + NUCLIB_E_CODE, NUC_CODE(55, 137, 1));
    set_u32(lib, 20 + NUCLIB_E_REQUIRED, 1);
    set_u32(lib, 20 + NUCLIB_E_COUNTED, 1);
    set_u32(lib, 20 + NUCLIB_E_N, 100000);
    nuclib_put_f32(lib.data() + 20 + NUCLIB_E_LINES, 662.0f);
    append_entry(lib, single(NUC_CODE(19, 40, 0), 1460));
    // The check returns 1 for this library.
    ASSERT_EQ(nuclib_check_library(lib.data(), lib.size()), 1);
    std::vector<uint8_t> exact(lib);
    auto x = run_lib({peak(662, 100), peak(1460, 200)}, exact);
    // Cs-137 is not taken from the junk slot, so its peak is Unidentified, while K-40 in the next
    // slot is read normally.
    EXPECT_EQ(names(x.r), (std::vector<std::string>{"K-40", "Unidentified"}));
}

TEST(Ident, OddPeakValuesAreHarmless)
{
    // NaN, infinities, huge energies, the largest int area, a negative area and zero must leave
    // the Cs-137 result intact under both option values.
    std::vector<peak_rec_t> peaks = {peak(NAN, 100),   peak(INFINITY, 100),   peak(-INFINITY, 100), peak(3e9f, 100),
                                     peak(-3e9f, 100), peak(662, 2147483647), peak(1460, -50000),   peak(0, 0)};
    peaks[0].left = 1 << 20; // more than the record's 16-bit channel fields hold
    peaks[0].flags = 0x1FF;
    for (int options : {0, 1}) {
        auto x = run(peaks, kDef, kDefLen, effi_nai3x3_steel, options);
        ASSERT_GE(x.ret, 1);
        EXPECT_EQ(x.r.npeaks, (int)peaks.size());
        // The 662 keV peak with the largest int area still yields Cs-137 as the first result.
        EXPECT_EQ(name_of(x.r.results[0].code), "Cs-137");
    }
}
