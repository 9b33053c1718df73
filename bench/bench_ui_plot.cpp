// Redrawing a full plot into an 800 x 600 memory bitmap at scale 1: 1024
// channels in ten visible layers, 50 labelled peaks and 50 filled regions.
// Goal: median under 5 ms. Needs a display (run it under xvfb-run).
#include <benchmark/benchmark.h>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/init.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "testkit/spectra.h"
#include "ui/graphspect.h"

namespace {

// A minimal application object; together with wxIMPLEMENT_APP_NO_MAIN it lets main start wx by
// hand.
class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

// Sets the library defaults first, then overrides the fields used here. buff is zeroed, so
// anything not set stays zero, including the tail of any reference spectrum shorter than 1024
// channels.
void fill_plot(graph_spect_params_t &params, graph_spect_buff_t &buff)
{
    graph_init_spect(&params);
    params.title = "Sample 42";
    params.show_rois = 1;
    std::memset(&buff, 0, sizeof(buff));
    buff.num_channels = 1024;
    buff.scale_index = -1;
    buff.view_start = buff.shown_start = 0;
    buff.view_end = buff.shown_end = 1024;
    // Ten measured spectra, as a page comparing samples would show them.
    const char *names[GRAPH_MAX_LAYERS] = {"Cs137_Unshielded.txt", "Co60_Unshielded.txt", "Ba133_Unshielded.txt",
                                           "Eu152_Unshielded.txt", "K40_Unshielded.txt",  "Na22_Unshielded.txt",
                                           "Th232_Unshielded.txt", "U238_Unshielded.txt", "Ra226_Unshielded.txt",
                                           "background.txt"};
    for (int layer = 0; layer < GRAPH_MAX_LAYERS; layer++) {
        params.layer_visible[layer] = 1;
        testkit::RefSpectrum ref = testkit::load_reference(names[layer]);
        for (int c = 0; c < 1024 && c < (int)ref.counts.size(); c++)
            buff.layers[layer][c] = (float)ref.counts[c];
    }
    // Peaks 19.5 channels apart from channel 30, each with a 20-channel region; the 50th sits at
    // 985.5, inside the 1024 channels. Every other peak is marked identified.
    buff.peaks.count = GRAPH_MAX_PEAKS;
    for (int k = 0; k < GRAPH_MAX_PEAKS; k++) {
        graph_peak_t &p = buff.peaks.peak[k];
        p.centre = 30.0f + k * 19.5f;
        p.amplitude = 400;
        p.fwhm = 8;
        p.energy = p.centre * 3;
        p.left = p.centre - 10;
        p.right = p.centre + 10;
        p.bg_intercept = 50;
        p.identified = k % 2;
        std::snprintf(p.name, sizeof(p.name), "Nu-%d", k);
    }
    buff.rois.count = GRAPH_MAX_ROIS;
    // Regions 12 channels long, one every 20 channels from 10; the 50th spans 990 to 1002. Colours
    // are multiples of k taken mod 256.
    for (int k = 0; k < GRAPH_MAX_ROIS; k++) {
        graph_roi_t &r = buff.rois.roi[k];
        r.start = 10.0f + k * 20;
        r.end = r.start + 12;
        r.r = (k * 37) % 256;
        r.g = (k * 91) % 256;
        r.b = (k * 53) % 256;
    }
}

void BM_RedrawFullPlot(benchmark::State &state)
{
    // Static storage keeps these structures out of the benchmark function's stack frame.
    static graph_spect_params_t params;
    static graph_spect_buff_t buff;
    fill_plot(params, buff);
    wxBitmap bitmap(800, 600);
    wxMemoryDC dc(bitmap);
    for (auto _ : state) {
        // Clearing on each pass makes every draw start from the same white bitmap.
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        graph_draw_spect(&dc, &buff, &params, 0, 0, 799, 599, 1.0f);
    }
    // The bitmap is released from the DC before both go out of scope.
    dc.SelectObject(wxNullBitmap);
    // fill_plot left x_factor at zero and drawing sets it, so zero here means no draw took place.
    if (buff.x_factor == 0)
        state.SkipWithError("the plot was not drawn");
}
// Five repetitions, with only the aggregates reported; their median is the figure compared with
// the goal.
BENCHMARK(BM_RedrawFullPlot)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

#pragma GCC diagnostic ignored "-Wunused-function" // wxGetApp() is not needed here
wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char **argv)
{
    // Google Benchmark takes and removes its own flags first, then wx gets the remaining
    // arguments. A failed wxEntryStart, as without a display, ends with status 1.
    benchmark::Initialize(&argc, argv);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "cannot start the window system (no display?)\n");
        return 1;
    }
    // Shutdown runs in reverse: benchmarks finish before the app's OnExit and the wx cleanup.
    wxTheApp->CallOnInit();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
