// Peak search speed on a 1024-channel spectrum, called as the measurement
// page calls it (flags 2, at most 50 peaks). Goal: median below 100 us.
#include <benchmark/benchmark.h>

#include <vector>

#include "analysis/QP_subr.h"
#include "testkit/spectra.h"

namespace {

std::vector<int32_t> reference(const char *name)
{
    return testkit::as<int32_t>(testkit::load_reference(name).counts);
}

// The spectrum has 1024 channels of Poisson counts around a flat mean of 200, so the search meets
// noise with no real peaks.
std::vector<int32_t> flat_noisy()
{
    return testkit::as<int32_t>(testkit::poisson(std::vector<double>(1024, 200.0), 42));
}

void run(benchmark::State &state, const std::vector<int32_t> &spec)
{
    // The array holds 50 records, matching the 50 passed as the peak limit.
    peak_rec_t peaks[50];
    const calib_coef_t cal{0, 3, 0};
    int found = 0;
    for (auto _ : state) {
        found = QP_search_peaks(spec.data(), 1024, 1024, 220.55f, 7.5f, peaks, 50, &cal, 0, 2);
        // DoNotOptimize and ClobberMemory make the peak records count as used, so the search
        // cannot be optimised away.
        benchmark::DoNotOptimize(peaks);
        benchmark::ClobberMemory();
    }
    // Only the count from the last iteration is reported, and it is the same on every pass for a
    // fixed spectrum.
    state.counters["peaks"] = found;
}

void BM_SearchCs137(benchmark::State &state)
{
    // Being static, the spectrum is loaded on the first call and kept across all nine repetitions,
    // so file reading is never timed.
    static const auto spec = reference("Cs137_Unshielded.txt");
    run(state, spec);
}

void BM_SearchEu152(benchmark::State &state)
{
    static const auto spec = reference("Eu152_Unshielded.txt");
    run(state, spec);
}

void BM_SearchFlatNoisy(benchmark::State &state)
{
    static const auto spec = flat_noisy();
    run(state, spec);
}

} // namespace

// Nine repetitions with only aggregates reported give the median that the 100 us goal refers to.
BENCHMARK(BM_SearchCs137)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_SearchEu152)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_SearchFlatNoisy)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
