// Peak search plus identification with the default library on the shared
// reference NaI spectra, with the measurement page's arguments.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/QP_subr.h"
#include "analysis/effi.h"
#include "analysis/ident.h"
#include "analysis/nuclib.h"
#include "analysis/nucname.h"
#include "testkit/spectra.h"

namespace {

// One run's outcome: the peak search fills the first npeaks entries of the fixed-size peaks array,
// and identify writes r and returns ret.
struct Analysis {
    int npeaks = 0;
    peak_rec_t peaks[IDENT_MAX_PEAKS];
    ident_result_t r;
    int ret = 0;
};

Analysis analyse(const std::string &file)
{
    // Reference counts arrive as doubles and are rounded to the nearest integer; a longer file is
    // cut at channel 1023, and a shorter one leaves the remaining channels at zero.
    auto s = testkit::load_reference(file);
    std::vector<int32_t> counts(1024, 0);
    for (size_t i = 0; i < counts.size() && i < s.counts.size(); i++)
        counts[i] = (int32_t)std::lround(s.counts[i]);
    Analysis a;
    calib_coef_t calib = {0.0f, 3.0f, 0.0f};
    // The count returned here bounds every later loop over peaks; IDENT_MAX_PEAKS caps how many
    // entries the search may write.
    a.npeaks = QP_search_peaks(counts.data(), 1024, 1024, 220.55f, 7.5f, a.peaks, IDENT_MAX_PEAKS, &calib, 0, 2);
    // The library goes in as raw bytes plus their size, together with the peak list as found. The
    // second test expects a return of IDENT_ERR_INPUT and no results when the search found no
    // peaks.
    a.ret = identify(a.peaks, a.npeaks, def_nuclide_lib_u.bytes, sizeof def_nuclide_lib_u.bytes, 0.0f, &a.r,
                     effi_nai3x3_steel, 1);
    return a;
}

// Converts each result code to its printable name, keeping result order, so callers can compare
// plain strings.
std::vector<std::string> names(const ident_result_t &r)
{
    std::vector<std::string> v;
    for (int i = 0; i < r.nresults; i++) {
        char buf[NUCNAME_SIZE];
        get_nuclide_name(r.results[i].code, buf);
        v.push_back(buf);
    }
    return v;
}

// Builds the failure text, listing every peak as energy/area and then every result with its area
// and peak count. Each item is limited to the 64-byte buffer, so snprintf truncates a longer item
// instead of overflowing.
std::string describe(const Analysis &a)
{
    std::string s = "peaks (keV/area):";
    char buf[64];
    for (int i = 0; i < a.npeaks; i++) {
        snprintf(buf, sizeof buf, " %.0f/%d", a.peaks[i].energy, a.peaks[i].area);
        s += buf;
    }
    s += "\nresults:";
    for (int i = 0; i < a.r.nresults; i++) {
        char name[NUCNAME_SIZE];
        get_nuclide_name(a.r.results[i].code, name);
        snprintf(buf, sizeof buf, " %s(area %.0f, %d peaks)", name, a.r.results[i].area, a.r.results[i].npeaks);
        s += buf;
    }
    return s;
}

// Linear search over the converted names; an empty result list gives false.
bool has(const Analysis &a, const std::string &name)
{
    for (const auto &n : names(a.r))
        if (n == name)
            return true;
    return false;
}

} // namespace

// Each reference must yield at least one peak and a positive return, and its nuclide must appear
// somewhere among the results, not necessarily first. On failure the peak and result dump is
// attached.
TEST(IdentSpectra, NamesTheNuclideOfEachReference)
{
    struct Case {
        const char *file;
        const char *nuclide;
    } cases[] = {
        {"Cs137_Unshielded.txt", "Cs-137"}, {"Cs137_Shielded.txt", "Cs-137"},   {"Co60_Unshielded.txt", "Co-60"},
        {"K40_Unshielded.txt", "K-40"},     {"Th232_Unshielded.txt", "Th-232"}, {"Ra226_Unshielded.txt", "Ra-226"},
    };
    for (const auto &c : cases) {
        Analysis a = analyse(c.file);
        ASSERT_GT(a.npeaks, 0) << c.file;
        EXPECT_GT(a.ret, 0) << c.file;
        EXPECT_TRUE(has(a, c.nuclide)) << c.file << "\n" << describe(a);
    }
}

// These spectra have no expected name, so only the structure of the record is checked: peak
// indices within range, results ordered by area, and no peak counted twice in total.
TEST(IdentSpectra, EveryResultStaysInsideTheRecord)
{
    const char *files[] = {"Am241_Unshielded.txt", "Ba133_Unshielded.txt", "Co57_Unshielded.txt",
                           "Cs134_Unshielded.txt", "Eu152_Unshielded.txt", "I131_Unshielded.txt",
                           "Mn54_Unshielded.txt",  "Na22_Unshielded.txt",  "Co60_Shielded.txt",
                           "U238_Unshielded.txt",  "Uore_Unshielded.txt",  "background.txt"};
    for (const char *f : files) {
        Analysis a = analyse(f);
        ASSERT_GE(a.npeaks, 0) << f;
        ASSERT_LE(a.npeaks, IDENT_MAX_PEAKS) << f;
        // With zero peaks, identify must refuse the input and leave the result list empty.
        if (a.npeaks == 0) { // nothing to identify is refused
            EXPECT_EQ(a.ret, IDENT_ERR_INPUT) << f;
            EXPECT_EQ(a.r.nresults, 0) << f;
            continue;
        }
        ASSERT_GE(a.ret, 0) << f;
        ASSERT_EQ(a.r.npeaks, a.npeaks) << f;
        int assigned = 0;
        for (int i = 0; i < a.r.nresults; i++) {
            const ident_entry_t &e = a.r.results[i];
            ASSERT_LE(e.npeaks, a.npeaks) << f;
            // Each index stored in an entry must point to one of the peaks the search actually
            // found.
            for (int k = 0; k < e.npeaks; k++)
                ASSERT_LT(e.peak_idx[k], a.npeaks) << f;
            assigned += e.npeaks;
            EXPECT_TRUE(std::isfinite(e.yield_area)) << f;
            // Results must come in non-increasing order of area, so results[0] has the largest
            // area.
            if (i > 0) {
                EXPECT_GE(a.r.results[i - 1].area, e.area) << f;
            }
        }
        // Every peak is explained once at most.
        EXPECT_LE(assigned, a.npeaks) << f;
        // Printed on success as well, so the identifications can be inspected by hand.
        std::printf("%s\n%s\n", f, describe(a).c_str());
    }
}
