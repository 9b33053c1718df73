// Least-squares activity: a typical method (5 nuclides, 5 standards, 10
// regions) and the largest one the records allow (20 nuclides, 20 standards,
// 50 regions covering almost the whole spectrum), each against the plain
// transcription of the fit kept in the tests as the baseline.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis/lsq.h"
#include "analysis/lsq_cases.h"
#include "analysis/lsq_reference.h"

using namespace lsqcase;

namespace {

Case typical_case()
{
    Case c;
    c.nuclides = spread(5);
    c.add_standards(100.0, 0.05);
    for (int k = 0; k < 5; k++) {
        auto &l = c.set->standards[k].rois;
        // The full-energy peak and a window on the continuum below it.
        Nuclide n = c.nuclides[k];
        l.count = 2;
        l.roi[0] = peak_roi(n, k);
        int lo = (int)(n.center * 0.55);
        l.roi[1] = {lo, lo + 12, k};
    }
    c.set_sample(c.sample_mean({12, 45, 3, 80, 20}), 800.0, TEN_MIN, 1.012);
    return c;
}

Case worst_case()
{
    Case c;
    c.nuclides = spread(20);
    c.add_standards(100.0, 0.02);
    for (int k = 0; k < 20; k++)
        c.set->standards[k].rois.count = 0;
    for (int i = 0; i < 50; i++) {
        auto &l = c.set->standards[i % 20].rois;
        l.roi[l.count++] = {10 + 20 * i, 10 + 20 * i + 18, i}; // 950 fit points
    }
    std::vector<double> act(20);
    for (int j = 0; j < 20; j++)
        act[j] = 5.0 + 7.0 * ((j * 7) % 11);
    c.set_sample(c.sample_mean(act), 1000.0, TEN_MIN, 0.991);
    return c;
}

// Looked up once: the dumps (when ./debug exists) stay as they were, the
// look-up is not part of what is timed.
const char *const kDebugDir = debug_dir();

int run_fast(Case &c, int amatrix)
{
    return lsq_calc_activity(c.sample.get(), c.set.get(), c.bg.get(), nullptr, NCH, amatrix, 1, 1, 1, 0, kDebugDir);
}

int run_base(Case &c, int amatrix)
{
    return lsqref::lsq_calc_activity_reference(c.sample.get(), c.set.get(), c.bg.get(), nullptr, NCH, amatrix, 1, 1, 1,
                                               0, kDebugDir);
}

template <Case (*Make)(), int (*Run)(Case &, int), int Amatrix>
void BM_Lsq(benchmark::State &state)
{
    Case proto = Make();
    Case c = Make();
    for (auto _ : state) {
        *c.sample = *proto.sample;
        int rc = Run(c, Amatrix);
        benchmark::DoNotOptimize(rc);
    }
}

BENCHMARK_TEMPLATE(BM_Lsq, typical_case, run_fast, 0)->Name("lsq/typical")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Lsq, typical_case, run_base, 0)->Name("lsq/typical/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Lsq, worst_case, run_fast, 0)->Name("lsq/worst")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Lsq, worst_case, run_base, 0)->Name("lsq/worst/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Lsq, worst_case, run_fast, 1)->Name("lsq/worst/adaptive")->Unit(benchmark::kMillisecond);

// The tuned fit must give the baseline's results: largest relative difference
// over activities, deviations, fit quality and gain factor.
bool compare(const char *name, Case (*make)(), int amatrix)
{
    Case a = make(), b = make();
    int ra = run_fast(a, amatrix), rb = run_base(b, amatrix);
    double worst = 0;
    auto rel = [&](double x, double y) {
        double d = std::fabs(x - y) / std::max(std::fabs(y), 1e-30);
        worst = std::max(worst, x == y ? 0.0 : d);
    };
    for (int j = 0; j < a.set->count; j++) {
        rel(a.sample->activity[j], b.sample->activity[j]);
        rel(a.sample->act_sd[j], b.sample->act_sd[j]);
    }
    rel(a.sample->q_of_fit, b.sample->q_of_fit);
    rel(a.sample->gain_corr, b.sample->gain_corr);
    bool same_flags =
        a.sample->above_limit == b.sample->above_limit && a.sample->unknown_nuclide == b.sample->unknown_nuclide;
    bool ok = ra == 0 && rb == 0 && worst <= 1e-9 && same_flags;
    printf("%-22s rc %d/%d  gain %.6f  chi2 %.4g  max rel diff %.3g  %s\n", name, ra, rb, a.sample->gain_corr,
           a.sample->q_of_fit, worst, ok ? "OK" : "MISMATCH");
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    bool ok = compare("typical", typical_case, 0) & compare("worst", worst_case, 0) &
              compare("worst adaptive", worst_case, 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return ok ? 0 : 1;
}
