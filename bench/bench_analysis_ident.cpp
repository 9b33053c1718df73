// Identification of a full peak list against the default library, and the
// check of a library filling a whole 64000-byte method buffer.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "analysis/effi.h"
#include "analysis/ident.h"
#include "analysis/nuclib.h"

static void BM_IdentifyFiftyPeaks(benchmark::State &state)
{
    peak_rec_t peaks[IDENT_MAX_PEAKS];
    memset(peaks, 0, sizeof peaks);
    // Peak i sits at 30 + 55·i keV with area 1000 + 37·i, so energies and areas both rise strictly
    // and no two peaks are alike (peak 0: 30 keV and 1000; peak 1: 85 keV and 1037).
    for (int i = 0; i < IDENT_MAX_PEAKS; i++) {
        peaks[i].energy = 30.0f + 55.0f * i;
        peaks[i].area = 1000 + 37 * i;
    }
    ident_result_t r;
    for (auto _ : state) {
        int n = identify(peaks, IDENT_MAX_PEAKS, def_nuclide_lib_u.bytes, sizeof def_nuclide_lib_u.bytes, 0, &r,
                         effi_nai3x3_steel, 1);
        // Keeping the returned count alive stops the compiler from dropping the identify() call it
        // comes from.
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_IdentifyFiftyPeaks);

static void BM_CheckLargestLibrary(benchmark::State &state)
{
    // Entries of 15 lines (144 bytes) until the buffer is full.
    std::vector<uint8_t> lib(NUCLIB_MAX_SIZE, 0);
    // Integer division gives the number of whole slots that fit after the header; any remainder
    // bytes stay zero.
    int count = (NUCLIB_MAX_SIZE - NUCLIB_HEADER_SIZE) / NUCLIB_SLOT_SIZE;
    // The header holds the magic at 0, the version at 4 and the entry count at 16; bytes 8 to 15
    // stay zero from the vector's fill.
    nuclib_put_u32(&lib[0], NUCLIB_MAGIC);
    nuclib_put_u32(&lib[4], NUCLIB_VERSION);
    nuclib_put_u32(&lib[16], (uint32_t)count);
    // Every slot gets the entry tag, a full line count and line energies 100, 101, ... at 8-byte
    // steps; the other 4 bytes of each line stay zero.
    for (int i = 0; i < count; i++) {
        uint8_t *e = &lib[NUCLIB_HEADER_SIZE + (size_t)i * NUCLIB_SLOT_SIZE];
        nuclib_put_u32(e, NUCLIB_ENTRY_TAG);
        nuclib_put_u32(e + NUCLIB_E_N, NUCLIB_SLOT_LINES);
        for (int j = 0; j < NUCLIB_SLOT_LINES; j++)
            nuclib_put_f32(e + NUCLIB_E_LINES + 8 * j, 100.0f + j);
    }
    for (auto _ : state) {
        // The library is built once outside the loop, so only the check itself is timed.
        int v = nuclib_check_library(lib.data(), lib.size());
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_CheckLargestLibrary);

BENCHMARK_MAIN();
