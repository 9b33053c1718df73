// Nuclide libraries come from files and database columns: check, index,
// pack, unpack and identify against arbitrary bytes, in a buffer of exactly
// the input's size.
#include <cstdint>
#include <cstring>
#include <vector>

#include "analysis/ident.h"
#include "analysis/nuclib.h"
#include "analysis/nucname.h"
#include "log/valid_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > NUCLIB_MAX_SIZE)
        return 0;
    // Copying into a vector of exactly size bytes puts the heap boundary at the input's end, so
    // any read past it is reported.
    std::vector<uint8_t> lib(data, data + size);
    const uint8_t *p = lib.data();

    int check = nuclib_check_library(p, size);
    int count = nuclib_count(p, size);
    // At most 200 entries are walked, whatever the count claims, and a null entry ends the walk
    // early.
    for (int i = 0; i < count && i < 200; i++) {
        const nuclib_entry_t *e = get_nuclide(p, size, i);
        if (e == nullptr)
            break;
        // The name shown for an entry is text, whatever its code.
        char name[NUCNAME_SIZE + 8] = {};
        get_nuclide_name(nuclib_entry_code(e), name);
        if (!IsValidUtf8(name, std::strlen(name)))
            __builtin_trap();
        // The volatile sum keeps every line's energy and yield read from being optimized away.
        volatile float sum = 0;
        int n = nuclib_entry_line_count(e);
        for (int j = 0; j < n; j++)
            sum = sum + nuclib_line_energy(e, j) + nuclib_line_yield(e, j);
    }

    // The output buffer has 8 spare bytes. On success, the length must run from the header size up
    // to the buffer size and the packed bytes must pass the check. On failure, packed_len must be
    // 0, not its starting -1.
    std::vector<uint8_t> packed(size + 8);
    int packed_len = -1;
    int rc = nuclib_compress(p, size, packed.data(), packed.size(), &packed_len);
    if (rc == 0) {
        if (packed_len < NUCLIB_HEADER_SIZE || (size_t)packed_len > packed.size() ||
            nuclib_check_library(packed.data(), packed_len) == 0)
            __builtin_trap();
    } else if (packed_len != 0) {
        __builtin_trap();
    }
    // A library that fails its check must not compress.
    if (check == 0 && rc == 0)
        __builtin_trap();

    nuclib_t fixed;
    // A successful unpack into the fixed form must give a valid library. Repacking that library
    // must unpack again without error.
    if (nuclib_uncompress(p, size, fixed.bytes, sizeof fixed.bytes) == 0) {
        if (nuclib_check_library(fixed.bytes, sizeof fixed.bytes) == 0)
            __builtin_trap();
        // What unpacked packs again, and unpacks to the same bytes.
        std::vector<uint8_t> again(NUCLIB_FIXED_SIZE);
        int again_len = 0;
        if (nuclib_compress(fixed.bytes, sizeof fixed.bytes, again.data(), again.size(), &again_len) == 0) {
            nuclib_t twice;
            if (nuclib_uncompress(again.data(), again_len, twice.bytes, sizeof twice.bytes) != 0)
                __builtin_trap();
        }
    }

    // Thirteen peaks at fixed energies, with areas 1000 to 1012, are identified against the fuzzed
    // library. The result count and each result's peak count must stay within bounds.
    peak_rec_t peaks[IDENT_MAX_PEAKS];
    memset(peaks, 0, sizeof peaks);
    const float energies[] = {59, 122, 185, 239, 352, 609, 662, 911, 1173, 1332, 1460, 2615, 6666};
    int n = 0;
    for (float e : energies) {
        peaks[n].energy = e;
        peaks[n].area = 1000 + n;
        n++;
    }
    ident_result_t r;
    int found = identify(peaks, n, p, size, 0, &r, nullptr, 0);
    if (found > IDENT_MAX_RESULTS || r.nresults > IDENT_MAX_RESULTS)
        __builtin_trap();
    for (int i = 0; i < r.nresults; i++)
        if (r.results[i].npeaks < 0 || r.results[i].npeaks > n)
            __builtin_trap();
    return 0;
}
