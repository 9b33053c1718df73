// Diagnostics of the least-squares activity: the inputs of a call dumped to
// files of a debug directory ("lsq.log", "smp", "eta") and the stream the
// limit checks trace to. The caller decides whether there is a directory.
#include <algorithm>
#include <string>

#include "analysis/lsq_internal.h"

namespace {

// A debug directory counts only when the pointer is non-null and the string is non-empty; every
// dump and the trace stream are gated on this one test.
bool enabled(const char *debug_dir)
{
    return debug_dir && *debug_dir;
}

// Joins directory and name with "/" and opens for writing, truncating any earlier dump; a null
// result makes the caller skip that file silently.
FILE *open_in(const char *debug_dir, const char *name)
{
    std::string path = std::string(debug_dir) + "/" + name;
    return fopen(path.c_str(), "w");
}

// Writes all LSQ_MAX_CHANNELS channels on one space-separated line whatever the call's nch, so
// every dump has the full array width.
void write_spec(FILE *f, const int32_t *spec)
{
    for (int i = 0; i < LSQ_MAX_CHANNELS; i++)
        fprintf(f, "%d ", spec[i]);
    fprintf(f, "\n");
}

void write_rois(FILE *f, const roi_list_t *r)
{
    fprintf(f, "rois        = ");
    if (r) {
        // The count is clamped to 0..50 so a corrupt count never reads past the roi array; a null
        // list still prints an empty "rois" line.
        int n = std::max(0, std::min(r->count, LSQ_MAX_ROIS));
        for (int i = 0; i < n; i++)
            fprintf(f, "(%d,%d) ", r->roi[i].lo, r->roi[i].hi);
    }
    fprintf(f, "\n");
}

} // namespace

namespace lsq_detail {

// The trace is stdout itself, so callers must not fclose it.
FILE *debug_trace(const char *debug_dir)
{
    return enabled(debug_dir) ? stdout : nullptr;
}

void write_debug_files(const char *debug_dir, const lsq_sample_t *sample, const lsq_calib_set_t *set,
                       const lsq_bg_t *bg, const roi_list_t *extra, int nch, int amatrix)
{
    if (!enabled(debug_dir))
        return;
    // Same clamp for nuclides: a count outside 0..20 dumps the nearest bound rather than trusting
    // the field.
    int count = std::max(0, std::min(set->count, LSQ_MAX_NUCLIDES));
    if (FILE *f = open_in(debug_dir, "lsq.log")) {
        fprintf(f, "nch         = %d\n", nch);
        fprintf(f, "amatrix     = %d\n", amatrix);
        fprintf(f, "weight      = %.2f\n", sample->weight);
        fprintf(f, "sample_lt   = %lld\n", (long long)sample->sample_lt);
        fprintf(f, "sample_ct   = %lld\n", (long long)sample->sample_ct);
        fprintf(f, "bg_lt       = %lld\n", (long long)bg->bg_lt);
        fprintf(f, "bg_ct       = %lld\n", (long long)bg->bg_ct);
        write_rois(f, extra);
        fprintf(f, "sample_spec =\n");
        write_spec(f, sample->sample_spec);
        fprintf(f, "bg_spec     =\n");
        write_spec(f, bg->bg_spec);
        fprintf(f, "\n");
        for (int k = 0; k < count; k++) {
            const lsq_standard_t &s = set->standards[k];
            fprintf(f, "weight      = %.2f\n", s.weight);
            fprintf(f, "activity    = ");
            // All 20 activity slots are printed, not only count, because each standard's activity
            // is indexed by the set's nuclide order.
            for (int j = 0; j < LSQ_MAX_NUCLIDES; j++)
                fprintf(f, "%.2f ", s.activity[j]);
            fprintf(f, "\n");
            write_rois(f, &s.rois);
            fprintf(f, "calib_lt    = %lld\n", (long long)s.calib_lt);
            fprintf(f, "calib_ct    = %lld\n", (long long)s.calib_ct);
            fprintf(f, "bg_lt       = %lld\n", (long long)s.bg_lt);
            fprintf(f, "bg_ct       = %lld\n", (long long)s.bg_ct);
            fprintf(f, "calib_spec  =\n");
            write_spec(f, s.calib_spec);
            fprintf(f, "bg_spec     =\n");
            write_spec(f, s.bg_spec);
            fprintf(f, "\n");
        }
        fclose(f);
    }
    if (FILE *f = open_in(debug_dir, "smp")) {
        for (int i = 0; i < LSQ_MAX_CHANNELS; i++)
            fprintf(f, "%d\n", sample->sample_spec[i]);
        fclose(f);
    }
    // "eta" always holds standards[0], whatever the set's count.
    if (FILE *f = open_in(debug_dir, "eta")) {
        for (int i = 0; i < LSQ_MAX_CHANNELS; i++)
            fprintf(f, "%d\n", set->standards[0].calib_spec[i]);
        fclose(f);
    }
}

} // namespace lsq_detail
