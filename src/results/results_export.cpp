/*
 * Writes the results of the samples matching a condition into a semicolon-separated UTF-8 file
 * with CRLF line ends. WriteResults reads the sample fields and samples from the database, and
 * WriteResultsFile either writes a header line and a data line per sample or appends data lines to
 * an existing file. Appending first reads the whole old file and refuses it if it is not valid
 * UTF-8. A database failure after some samples were read still writes those samples and then
 * reports the error.
 */
#include "results/results_export.h"

#include "database/db_errors.h"
#include "database/zol_database.h"
#include "results/results_format.h"

#include <wx/filename.h>
#include <wx/intl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

const char *const LINE_END = "\r\n";

std::string Fmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    // Output longer than 511 bytes is cut by vsnprintf.
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

std::string Utf8(const wxString &s)
{
    return std::string(s.utf8_str());
}

std::string FieldText(const TFieldValue &v, int recType)
{
    if (v.isNull)
        return std::string();
    if (v.asText)
        return CsvField(v.s);
    // A value flagged as text is always written as text; otherwise the field's record type picks
    // the form: 0 an integer, 1 and 3 two decimals, any other type the stored text.
    switch (recType) {
    case 0: return Fmt("%d", v.i);
    case 1:
    case 3: return Fmt("%.2f", v.f);
    default: return CsvField(v.s);
    }
}

std::string NuclideGroup(const TNuclideResult &n)
{
    const int p = EffectivePrecision(n.prec);
    const bool below = n.belowDet.value_or(0) != 0;
    std::string s = CsvField(n.nuclide) + ";";
    // Below the detection limit the activity is written as zero at the row's precision, and the
    // next field carries "<" with the detection limit.
    if (below)
        s += FormatPrec(0, p);
    else if (n.activity)
        s += FormatPrec(*n.activity, p);
    s += ";";
    if (below) {
        if (n.detectionLimit)
            s += "<" + FormatPrec(*n.detectionLimit, p);
    } else if (n.actSd) {
        s += FormatPrec(*n.actSd, p);
    }
    s += ";";
    if (n.alarmLimit)
        s += (n.overLimit.value_or(0) != 0 ? ">" : "<") + FormatPrec(*n.alarmLimit, p);
    s += ";" + CsvField(n.unit);
    return s;
}

wxString SystemError(int err)
{
    return wxString::FromUTF8(std::strerror(err));
}

bool ReadWholeFile(const wxString &path, std::string &out, int &err)
{
    FILE *f = std::fopen(path.fn_str(), "rb");
    if (!f) {
        err = errno;
        return false;
    }
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    bool ok = !std::ferror(f);
    // A short read caused by an error reports EIO, since fread does not set errno reliably.
    err = ok ? 0 : EIO;
    std::fclose(f);
    return ok;
}

bool WriteBytes(const wxString &path, const char *mode, const std::string &bytes, int &err)
{
    FILE *f = std::fopen(path.fn_str(), mode);
    if (!f) {
        err = errno;
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    err = ok ? 0 : errno;
    // A failing close counts as a write failure, as buffered data is only flushed then.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    return ok;
}

} // namespace

std::string CsvField(const std::string &stored)
{
    // A stored text that is not UTF-8 would make the file one that no later
    // export may append to.
    const std::string text = ToValidUtf8(stored);
    // Only texts containing a quote, semicolon, CR or LF are quoted, with inner quotes doubled:
    // a"b becomes "a""b".
    if (text.find_first_of("\";\r\n") == std::string::npos)
        return text;
    std::string q = "\"";
    for (char c : text) {
        if (c == '"')
            q += '"';
        q += c;
    }
    return q + "\"";
}

std::string ResultsHeaderLine(const std::vector<TSampleField> &fields)
{
    // Twelve fixed columns, followed by one per sample field and RESULTS_HEADER_NUCLIDE_GROUPS
    // groups of five nuclide columns each.
    std::string s = "Date;Time;User name;Serial;Method;Over limit;Summ Act;Unknown nuclide;Measure time;Total "
                    "counts;Live time;Clock time;";
    for (const TSampleField &f : fields)
        s += CsvField(f.caption) + ";";
    for (int k = 1; k <= RESULTS_HEADER_NUCLIDE_GROUPS; ++k)
        s += Fmt("Nuclide[%d];Activity[%d];Std.dev/Det.limit[%d];Alarm limit[%d];Units[%d];", k, k, k, k, k);
    return s;
}

std::string ResultsDataLine(const TExportSample &x, const std::vector<TSampleField> &fields)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    x.dateTime.GetDate(y, mo, d);
    x.dateTime.GetTime(h, mi, se);
    std::string s = Fmt("%04d-%02d-%02d;%02d:%02d:%02d", y, mo, d, h, mi, se);
    const std::string user =
        IsAdministratorAccount(wxString::FromUTF8(x.user)) ? Utf8(wxGetTranslation(wxT("Administrator"))) : x.user;
    s += ";" + CsvField(user);
    s += ";" + CsvField(x.serial);
    s += ";" + CsvField(x.method);
    // The over-limit flags are written in hexadecimal.
    s += ";" + (x.overLimit ? Fmt("%x", unsigned(*x.overLimit)) : std::string());
    s += ";" + (x.summAct ? Fmt("%.2f", *x.summAct) : std::string());
    s += ";" + (x.unknownNuclide ? Fmt("%d", *x.unknownNuclide) : std::string());
    s += ";" + (x.measTime ? Fmt("%d", *x.measTime) : std::string());
    s += ";" + (x.totalCounts ? Fmt("%d", *x.totalCounts) : std::string());
    // Live and clock times are divided by 1000 and rounded to whole numbers: 299700 becomes 300.
    s += ";" + (x.liveTime ? Fmt("%.0f", *x.liveTime / 1000) : std::string());
    s += ";" + (x.clockTime ? Fmt("%.0f", *x.clockTime / 1000) : std::string());
    // Fields pair with the field list by position; a sample with fewer values leaves the rest
    // empty.
    for (size_t k = 0; k < fields.size(); ++k)
        s += ";" + (k < x.fields.size() ? FieldText(x.fields[k], fields[k].recType) : std::string());
    // One group per nuclide the sample has, which may be more or fewer than the header's groups.
    for (const TNuclideResult &n : x.nuclides)
        s += ";" + NuclideGroup(n);
    return s;
}

TExportOutcome WriteResultsFile(const wxString &path, bool append, const std::vector<TSampleField> &fields,
                                const std::vector<TExportSample> &samples)
{
    TExportOutcome out;
    std::string old;
    const bool exists = wxFileName::FileExists(path);
    if (append && exists) {
        int err = 0;
        if (!ReadWholeFile(path, old, err)) {
            out.status = TExportStatus::FileError;
            out.message =
                wxString::Format(wxGetTranslation(wxT("Cannot read the file \"%s\": %s")), path, SystemError(err));
            return out;
        }
        // Rewriting what could not be read as text would lose it.
        if (!IsValidUtf8(old)) {
            out.status = TExportStatus::NotUtf8;
            out.message = wxString::Format(
                wxGetTranslation(wxT("The file \"%s\" is not a UTF-8 text file. Nothing was appended to it.")), path);
            return out;
        }
    }

    // Old content is kept only when appending to an existing, non-empty file; then no header is
    // written, and a line end is added first if the old text does not end with one.
    const bool keepOld = append && exists && !old.empty();
    std::string bytes;
    if (!samples.empty()) {
        if (keepOld) {
            if (old.back() != '\n' && old.back() != '\r')
                bytes += LINE_END;
        } else {
            bytes += ResultsHeaderLine(fields) + LINE_END;
        }
        for (const TExportSample &s : samples)
            bytes += ResultsDataLine(s, fields) + LINE_END;
    }
    // With no samples, an existing file being appended to is left alone, while any other case
    // still writes the file, with no bytes.
    if (keepOld && bytes.empty())
        return out; // nothing to add, the file stays as it was

    int err = 0;
    if (!WriteBytes(path, keepOld ? "ab" : "wb", bytes, err)) {
        out.status = TExportStatus::FileError;
        out.message =
            wxString::Format(wxGetTranslation(wxT("Cannot write the file \"%s\": %s")), path, SystemError(err));
        return out;
    }
    out.samples = int(samples.size());
    return out;
}

TExportOutcome WriteResults(IBPP::Database db, const wxString &path, const TResultsCondition &cond, bool append,
                            const std::function<bool()> &askAppend)
{
    // The question is asked only when the file exists, and its answer replaces the append
    // argument.
    if (askAppend && wxFileName::FileExists(path))
        append = askAppend();

    std::vector<TSampleField> fields;
    std::vector<TExportSample> samples;
    wxString dbError;
    try {
        fields = ReadSampleFields(db);
        ReadExportSamples(db, fields, cond, samples);
    } catch (const IBPP::Exception &e) {
        std::printf("%s\n", e.what());
        std::fflush(stdout);
        // Untranslated: the export may run on a call's own thread.
        dbError = DBErrorSentenceLogged(e, "Results export");
    }

    // A failure before the first sample leaves the file as it was.
    if (!dbError.empty() && samples.empty()) {
        TExportOutcome out;
        out.status = TExportStatus::DbError;
        out.message = dbError;
        return out;
    }
    TExportOutcome out = WriteResultsFile(path, append, fields, samples);
    // Samples read before a database failure are still written, but the outcome reports the
    // database error.
    if (out.status == TExportStatus::Ok && !dbError.empty()) {
        out.status = TExportStatus::DbError;
        out.message = dbError;
    }
    return out;
}
