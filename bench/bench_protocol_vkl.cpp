// Receiving VK-740 spectrum frames: the receiver's byte-by-byte work per
// 512-channel frame (fed in reads of the given size), and decoding alone.
#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "protocol/VKL_comm.h"
#include "protocol/VKL_frame.h"
#include "sim/sim_vk740.h"

namespace {

// A fixed 512-channel frame with a deterministic count pattern, so every run handles the same
// bytes.
std::vector<uint8_t> frame()
{
    std::vector<uint16_t> counts(512);
    for (int i = 0; i < 512; i++)
        counts[(size_t)i] = (uint16_t)(i * 37 % 60000);
    return zolsim::vk_build_spectrum_frame(counts, 1000, 1000, 1);
}

int g_spectra = 0;
// Counts delivered spectra; DoNotOptimize on the counter keeps the receive work from being
// dropped.
void on_spectrum(int, VKL_spect_t *, void *)
{
    g_spectra++;
}

void BM_ReceiveSpectrumFrame(benchmark::State &state)
{
    const std::vector<uint8_t> f = frame();
    // Static, and zeroed at the start of each benchmark run, so each Arg starts from the same
    // empty receiver with only the callback and preset set.
    static VKL_conn conn;
    memset(&conn, 0, sizeof conn);
    conn.on_spectrum = on_spectrum;
    conn.preset = 1 << 30;
    const size_t chunk = (size_t)state.range(0);
    for (auto _ : state) {
        for (size_t off = 0; off < f.size(); off += chunk) {
            // The last read gets the remainder. For example, a 1000-byte frame read in 64-byte
            // chunks makes 15 full calls and one call of 40 bytes.
            size_t n = f.size() - off < chunk ? f.size() - off : chunk;
            VKL_receive(&conn, 0, f.data() + off, (int)n);
        }
    }
    benchmark::DoNotOptimize(g_spectra);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)f.size());
}
BENCHMARK(BM_ReceiveSpectrumFrame)->Arg(64)->Arg(4096);

void BM_DecodeSpectrum(benchmark::State &state)
{
    const std::vector<uint8_t> f = frame();
    VKL_spect_t s;
    for (auto _ : state) {
        // Decodes only the bytes after the VKL_FRAME_HEADER header bytes; the length passed leaves
        // the header out too.
        VKL_decode_spectrum(f.data() + VKL_FRAME_HEADER, (int)f.size() - VKL_FRAME_HEADER, &s);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_DecodeSpectrum);

} // namespace

BENCHMARK_MAIN();
