/*
 * Writes the measuring page's diagnostic text files with stdio, one value or one row per line.
 * WriteDiagFiles writes a whole setup: it calls WriteDiagStandards and WriteDiagInputs, then
 * WriteDiagSpectrum for each method nuclide's calibration and background spectra, then for the
 * method background and the sample. WriteDiagResults runs once per evaluation and appends to the
 * results file instead of replacing it. Each writer opens its own file and returns quietly when
 * fopen fails, so one unwritable file does not stop the others.
 */
#include "measure/meas_diag.h"

#include <cstdio>

int WriteDiagSpectrum(const std::string &path, const int32_t *counts, int64_t liveTime, int64_t realTime, float fwhm)
{
    // Mode "w+" truncates an existing file, so each call replaces the spectrum rather than adding
    // to it.
    FILE *f = std::fopen(path.c_str(), "w+");
    if (!f)
        return -1;
    std::fprintf(f, "%lld\n%lld\n", (long long)liveTime, (long long)realTime);
    // Exactly LSQ_MAX_CHANNELS values are written whatever the device's channel count, so `counts`
    // must hold at least that many entries.
    for (int i = 0; i < LSQ_MAX_CHANNELS; i++)
        std::fprintf(f, "%d\n", counts[i]);
    // The FWHM is rounded to two decimals; for example 7.456 is written as "7.46 0 3 0".
    std::fprintf(f, "%.2f 0 3 0\n", double(fwhm));
    std::fclose(f);
    return 0;
}

void WriteDiagStandards(const std::string &dir, const TMeasureSetup &su, const TEvalResult &eval)
{
    FILE *f = std::fopen((dir + "/etalons.ini").c_str(), "w");
    if (!f)
        return;
    // The header gives the stored count, while the rows below stop at LSQ_MAX_ROIS.
    std::fprintf(f, "rois:%d\n", su.rois.count);
    for (int i = 0; i < su.rois.count && i < LSQ_MAX_ROIS; i++)
        std::fprintf(f, "%d %d\n", su.rois.roi[i].lo, su.rois.roi[i].hi);
    std::fprintf(f, "standards: %d\n", int(su.methodNuclides.GetCount()));
    // Index i selects both the method nuclide and calibSet.standards[i], so the two lists are read
    // in the same order; the loop also stops at LSQ_MAX_NUCLIDES.
    for (size_t i = 0; i < su.methodNuclides.GetCount() && i < size_t(LSQ_MAX_NUCLIDES); i++) {
        const TNuclide &n = su.methodNuclides[i];
        const lsq_standard_t &s = su.calibSet.standards[i];
        std::fprintf(f, "%s time:10 %s wgt:%.1f act: ", n.name.utf8_str().data(), n.units.utf8_str().data(),
                     double(s.weight));
        // Each standard line lists one activity per standard in the set, so 3 standards give three
        // activities on every line.
        for (int k = 0; k < su.calibSet.count && k < LSQ_MAX_NUCLIDES; k++)
            std::fprintf(f, "%f ", double(s.activity[k]));
        std::fprintf(f, "\n");
    }
    std::fprintf(f, "Bg time:10\n");
    // The weight line is written only above 0.01, so a weight of 0 or a negligible one leaves it
    // out.
    if (eval.sample.weight > 0.01f)
        std::fprintf(f, "smp_weight:%f\n", double(eval.sample.weight));
    std::fclose(f);
}

// The nuclide rows below form parallel columns: every row lists the nuclides in the same order, so
// column j belongs to nuclide j in each row.
void WriteDiagInputs(const std::string &dir, const TMeasureSetup &su, float weight)
{
    FILE *f = std::fopen((dir + "/meas_inputs.log").c_str(), "w");
    if (!f)
        return;
    for (int i = 0; i < su.rois.count && i < LSQ_MAX_ROIS; i++)
        std::fprintf(f, "%d %d\n", su.rois.roi[i].lo, su.rois.roi[i].hi);
    const TNuclides &ns = su.methodNuclides;
    for (const TNuclide &n : ns)
        std::fprintf(f, "%s     ", n.name.utf8_str().data());
    std::fprintf(f, "\n");
    for (const TNuclide &n : ns)
        std::fprintf(f, "%s    ", n.units.utf8_str().data());
    std::fprintf(f, "\n");
    for (const TNuclide &n : ns)
        std::fprintf(f, "%.2f  ", double(n.detectionLimit));
    std::fprintf(f, "\n");
    for (const TNuclide &n : ns)
        std::fprintf(f, "%.2f %.2f %.2f ", double(n.alarmLimit), double(n.alarmLimit2), double(n.alarmLimit3));
    std::fprintf(f, "\n");
    for (const TNuclide &n : ns)
        std::fprintf(f, "%.2f  ", double(n.halfLife));
    std::fprintf(f, "\n");
    for (const TNuclide &n : ns)
        std::fprintf(f, "%d  ", n.halfLifeUnit);
    std::fprintf(f, "\n");
    for (const TNuclide &n : ns)
        std::fprintf(f, "%d  ", n.metNucId);
    std::fprintf(f, "\n");
    // Standards follow calibSet.count rather than the nuclide list, so their number can differ
    // from the number of nuclide columns.
    for (int i = 0; i < su.calibSet.count && i < LSQ_MAX_NUCLIDES; i++) {
        const lsq_standard_t &s = su.calibSet.standards[i];
        std::fprintf(f, "Etalon %d:\n", i);
        std::fprintf(f, "    weight = %.2f\n", double(s.weight));
        std::fprintf(f, "    calib_live_time = %lld\n", (long long)s.calib_lt);
        std::fprintf(f, "    calib_clock_time = %lld\n", (long long)s.calib_ct);
        std::fprintf(f, "    bg_live_time = %lld\n", (long long)s.bg_lt);
        std::fprintf(f, "    bg_clock_time = %lld\n", (long long)s.bg_ct);
        for (int k = 0; k < su.calibSet.count && k < LSQ_MAX_NUCLIDES; k++)
            std::fprintf(f, "%.2f  ", double(s.activity[k]));
        std::fprintf(f, "\n");
    }
    std::fprintf(f, "Background:\n");
    std::fprintf(f, "    bg_live_time = %lld\n", (long long)su.background.bg_lt);
    std::fprintf(f, "    bg_clock_time = %lld\n", (long long)su.background.bg_ct);
    // This is the weight passed in by the caller, not the one stored in the evaluation result.
    std::fprintf(f, "Sample weight = %.2f\n", double(weight));
    std::fclose(f);
}

// The two summary files are written first, then the spectra; each write is independent, so a
// failure in one still lets the rest be written.
void WriteDiagFiles(const std::string &dir, const TMeasureSetup &su, const TEvalResult &eval, float weight)
{
    WriteDiagStandards(dir, su, eval);
    WriteDiagInputs(dir, su, weight);
    for (size_t i = 0; i < su.methodNuclides.GetCount() && i < size_t(LSQ_MAX_NUCLIDES); i++) {
        const lsq_standard_t &s = su.calibSet.standards[i];
        // Nuclide names become file names: only safe characters.
        std::string stem = dir + "/" + SafeFileStem(su.methodNuclides[i].name);
        // Each nuclide gets "<stem>.spc" and "<stem>_bg.spc"; when two names reduce to the same
        // stem, the later nuclide's files replace the earlier ones.
        WriteDiagSpectrum(stem + ".spc", s.calib_spec, s.calib_lt, s.calib_ct, su.fwhmCs137);
        WriteDiagSpectrum(stem + "_bg.spc", s.bg_spec, s.bg_lt, s.bg_ct, su.fwhmCs137);
    }
    // Every spectrum here is written with the setup's Cs-137 FWHM, including the sample's.
    WriteDiagSpectrum(dir + "/smp_bg.spc", su.background.bg_spec, su.background.bg_lt, su.background.bg_ct,
                      su.fwhmCs137);
    WriteDiagSpectrum(dir + "/smp.spc", eval.sample.sample_spec, eval.sample.sample_lt, eval.sample.sample_ct,
                      su.fwhmCs137);
}

void WriteDiagResults(const std::string &dir, int n, const TEvalResult &eval, float fwhm)
{
    // Append mode adds one line per evaluation; if the file cannot be opened, the sample spectrum
    // below is still written.
    if (FILE *f = std::fopen((dir + "/results").c_str(), "a")) {
        std::fprintf(f, "%d  ", n);
        // Each nuclide adds its activity and standard deviation with three decimals, so the
        // columns follow resultNuclides, which can include identified nuclides after the method's
        // own.
        for (const TNuclide &r : eval.resultNuclides)
            std::fprintf(f, "%.3f %.3f     ", double(r.activity), double(r.activitySd));
        std::fprintf(f, "\n");
        std::fclose(f);
    }
    char name[32];
    // %.4d zero-pads to four digits: n = 7 gives "/spec_0007.spc", and n = 12345 gives
    // "/spec_12345.spc".
    std::snprintf(name, sizeof name, "/spec_%.4d.spc", n);
    WriteDiagSpectrum(dir + name, eval.sample.sample_spec, eval.sample.sample_lt, eval.sample.sample_ct, fwhm);
}
