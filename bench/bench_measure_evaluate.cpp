// One evaluation of a dust-and-slag measurement: least squares against six
// standards made from the NaI reference spectra, peak search and
// identification of the net spectrum, merging. No diagnostic files.
//
// Goal: under 10 ms per evaluation.
#include <benchmark/benchmark.h>

#include "measure/meas_eval.h"
#include "sim/sim_instrument.h"

#include <wx/init.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Each nuclide has a name, a reference-spectrum file and its region windows in keV.
struct Nuclide {
    const char *name, *file;
    std::vector<std::pair<float, float>> rois; // keV
};

const std::vector<Nuclide> &DustNuclides()
{
    // The function-local static is built once; the list has 12 windows (Ra-226 and Th-232 have
    // four each, the others one).
    static const std::vector<Nuclide> v = {
        {"Am-241", "Am241_Unshielded", {{35, 75}}},
        {"Co-60", "Co60_Unshielded", {{1100, 1400}}},
        {"Cs-137", "Cs137_Unshielded", {{600, 720}}},
        {"Ra-226", "Ra226_Unshielded", {{130, 400}, {560, 660}, {1050, 1170}, {1680, 1850}}},
        {"K-40", "K40_Unshielded", {{1350, 1570}}},
        {"Th-232", "Th232_Unshielded", {{170, 365}, {540, 630}, {850, 1010}, {2500, 2700}}},
    };
    return v;
}

int Channel(float kev)
{
    // Channel is keV / 3 truncated and clamped to 0..1023: 662 keV gives 220 and 2700 keV gives
    // 900, matching energySlope 3.
    return std::max(0, std::min(1023, int(kev / 3.0f)));
}

std::unique_ptr<TMeasureSetup> DustSetup(TSpectrum *sample)
{
    auto su = std::make_unique<TMeasureSetup>();
    su->numChannels = 1024;
    su->energySlope = 3.0f;
    su->fwhmCs137 = 7.0f;
    su->peakPosCs137 = 220.7f;
    su->lsqMode = 1;
    su->identMode = 1;
    su->massActivity = true;
    su->checkSumAct = true;
    // Count shapes are scaled by t and the times are set to t · 1e6, so counts and times agree;
    // the sample below uses 600 the same way.
    const double t = 1800;
    std::vector<double> bg = zolsim::sim_nai_shape("background");
    su->background.bg_lt = su->background.bg_ct = int64_t(t * 1e6);
    for (int i = 0; i < 1024; i++)
        su->background.bg_spec[i] = int32_t(std::llround(bg[size_t(i)] * t));
    lsq_calib_set_t &set = su->calibSet;
    const auto &nuc = DustNuclides();
    set.count = int(nuc.size());
    std::vector<double> smp = bg;
    for (size_t k = 0; k < nuc.size(); k++) {
        std::vector<double> shape = zolsim::sim_nai_shape(nuc[k].file);
        TNuclide n;
        n.name = n.nuclideName = nuc[k].name;
        n.metNucId = int(k + 1);
        n.detectionLimit = 0.01f;
        n.alarmLimit = n.alarmLimit2 = n.alarmLimit3 = 1e6f;
        n.prec = 2;
        n.inSum = true;
        // Each window goes both to the nuclide's own list and to the setup-wide list, tagged with
        // the nuclide's index k.
        for (const auto &r : nuc[k].rois) {
            roi_entry_t e{Channel(r.first), Channel(r.second), int(k)};
            n.rois.roi[n.rois.count++] = e;
            su->rois.roi[su->rois.count++] = e;
        }
        su->methodNuclides.Add(n);
        su->corrFactors.push_back(1.0f);
        set.detection_limit[k] = 0.01f;
        for (int l = 0; l < 3; l++)
            set.alarm_limit[k][l] = 1e6f;
        lsq_standard_t &st = set.standards[k];
        st.weight = 120.0f;
        // Standard k carries activity 100 only for nuclide k, so each standard calibrates exactly
        // one nuclide.
        st.activity[k] = 100.0f;
        st.calib_lt = st.calib_ct = st.bg_lt = st.bg_ct = int64_t(t * 1e6);
        for (int i = 0; i < 1024; i++) {
            st.calib_spec[i] = int32_t(std::llround(shape[size_t(i)] * t));
            st.bg_spec[i] = su->background.bg_spec[i];
        }
        st.summ_flags[0] = 1;
        st.rois = n.rois;
        // The sample adds 0.2 of each nuclide's net shape (shape minus background, clipped at 0).
        // Example: background 1.0 and shape 3.0 add 0.4, and 1.4 × 600 gives 840 counts.
        for (size_t i = 0; i < 1024; i++)
            smp[i] += 0.2 * std::max(0.0, shape[i] - bg[i]);
    }
    // Zeroing first leaves every field not set here at zero, including channels above
    // num_channels.
    std::memset(sample, 0, sizeof *sample);
    sample->live_time = sample->real_time = 600000000;
    sample->num_channels = 1024;
    for (int i = 0; i < 1024; i++)
        sample->counts[i] = uint32_t(std::llround(smp[size_t(i)] * 600));
    return su;
}

void BM_MeasureEvaluate(benchmark::State &state)
{
    TSpectrum sample;
    auto su = DustSetup(&sample);
    // One result object is reused by every call, so only the evaluation is timed, not its
    // allocation.
    auto result = std::make_unique<TEvalResult>();
    TEvalOptions options; // no debug directory
    for (auto _ : state) {
        // The mass 120 matches the standards' weight.
        CalcResults(*su, 120.0f, sample, options, result.get());
        benchmark::DoNotOptimize(result->resultNuclides.GetCount());
    }
    // Only the last iteration's result is checked, after timing ends.
    if (!result->resultsValid)
        state.SkipWithError("the evaluation gave no results");
    state.counters["nuclides"] = double(result->resultNuclides.GetCount());
    state.counters["peaks"] = double(result->peakCount);
}
BENCHMARK(BM_MeasureEvaluate)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // wx stays initialised for the whole run, before any benchmark starts.
    wxInitializer wx;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
