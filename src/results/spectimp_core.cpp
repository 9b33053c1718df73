/*
 * Turns a downloaded assay-log entry into the page's spectrum record, its calibration, its
 * timestamp and its list texts, reads the log from the instrument, and writes the chosen entry as
 * the scratch DB_SPECT row. ImportEntryToSpectrum and ScratchRowFromDevice together build the row
 * that StoreScratchSpectrum puts under one fixed id. The same date and time checks guard both the
 * texts and the timestamp, so an entry with an impossible date is listed as "-" and is given no
 * timestamp.
 */
#include "results/spectimp_core.h"

#include "database/spect_row.h"

#include <cstring>
#include <ctime>

namespace {

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool IsLeap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Needs m from 1 to 12, and ImportEntryDateValid checks the month before calling, so the table is
// only indexed inside that range. Example: (1900, 2) gives 28 and (2000, 2) gives 29.
int DaysInMonth(int y, int m)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

wxString Strftime(const M18_assay_log_entry &e, const char *format)
{
    std::tm tm{};
    tm.tm_year = int(e.year) - 1900;
    tm.tm_mon = int(e.month) - 1;
    tm.tm_mday = e.day;
    tm.tm_hour = e.hour;
    tm.tm_min = e.minute;
    tm.tm_sec = e.second;
    // Negative lets the C library decide on daylight saving; strftime formats the fields as they
    // are given, without normalising them.
    tm.tm_isdst = -1;
    char buf[128];
    // strftime returns 0 when the text does not fit in 128 bytes or is empty, which gives an empty
    // string. The bytes are in the C locale's encoding, hence wxConvLibc.
    size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return wxString(buf, wxConvLibc, n);
}

} // namespace

int32_t ImportEntryToSpectrum(const M18_assay_log_entry &entry, TSpectrum *spectrum)
{
    ImportEmptySpectrum(spectrum);
    spectrum->live_time = int64_t(entry.live_time);
    spectrum->real_time = int64_t(entry.real_time);
    int32_t total = 0;
    for (int c = 0; c < 1024; ++c) {
        spectrum->counts[c] = entry.counts[c];
        total += int32_t(entry.counts[c]); // at most 1024 x 65535: no overflow
    }
    return total;
}

void ImportEmptySpectrum(TSpectrum *spectrum)
{
    std::memset(spectrum, 0, sizeof *spectrum);
    spectrum->num_channels = 1024;
}

TDeviceCalib ImportEntryCalib(const M18_assay_log_entry &entry)
{
    return TDeviceCalib{entry.calib_a0, entry.calib_a1, entry.calib_a2, 0};
}

bool ImportEntryDateValid(const M18_assay_log_entry &entry)
{
    return entry.month >= 1 && entry.month <= 12 && entry.day >= 1 && entry.day <= DaysInMonth(entry.year, entry.month);
}

bool ImportEntryTimeValid(const M18_assay_log_entry &entry)
{
    return entry.hour < 24 && entry.minute < 60 && entry.second < 60;
}

std::optional<IBPP::Timestamp> ImportEntryTimestamp(const M18_assay_log_entry &entry)
{
    // The database takes the years 1 to 9999.
    if (!ImportEntryDateValid(entry) || !ImportEntryTimeValid(entry) || entry.year < 1 || entry.year > 9999)
        return std::nullopt;
    return IBPP::Timestamp(entry.year, entry.month, entry.day, entry.hour, entry.minute, entry.second);
}

TImportEntryTexts ImportEntryTexts(const M18_assay_log_entry &entry)
{
    TImportEntryTexts t;
    t.id = wxString::Format(wxT("%u"), unsigned(entry.number));
    const bool date = ImportEntryDateValid(entry);
    t.date = date ? Strftime(entry, "%x") : wxString(wxT("-"));
    // The time also needs a valid date, because Strftime builds the date and the time from the
    // same tm.
    t.time = date && ImportEntryTimeValid(entry) ? Strftime(entry, "%X") : wxString(wxT("-"));
    return t;
}

TImportDownload DownloadAssayLog(TZolDevice &device, M18_assay_log_entry *entries, int capacity,
                                 const std::function<void(int index, int reported)> &progress)
{
    TImportDownload d;
    int n = device.GetNumEntries();
    // Example: a reported count of 35 with capacity 20 reads 20 entries, and a negative count
    // reads none.
    d.reported = n < 0 ? 0 : (n > capacity ? capacity : n);
    for (int i = 0; i < d.reported; ++i) {
        // Example: if index 5 fails, read is 5, failed is true, and entries[5] onward are not
        // counted as read.
        if (!device.GetEntry(i, &entries[i])) {
            d.failed = true;
            break;
        }
        d.read = i + 1;
        if (progress)
            progress(i, d.reported);
    }
    return d;
}

TScratchSpectRow ScratchRowFromDevice(TZolDevice &device, int deviceType, const TSpectrum &spectrum, int32_t total)
{
    TScratchSpectRow r;
    r.device = deviceType;
    r.temperature = device.GetTemperature(false);
    r.serial = std::string(device.GetSerial().utf8_str());
    r.lutChsum = device.GetLUTChsum();
    // The times pass through float, the precision of the columns StoreScratchSpectrum writes, so
    // the row already holds the value that will be stored.
    r.liveTime = double(float(spectrum.live_time));
    r.clockTime = double(float(spectrum.real_time));
    r.numChannels = device.GetNumChannels();
    r.flags = device.GetFlags();
    r.energyOffset = device.Calib.a0;
    r.energySlope = device.Calib.a1;
    r.energyQuad = device.Calib.a2;
    r.energyCalc = device.Calib.calc;
    r.fwhmCs137 = device.GetFWHMCs137();
    r.peakPosCs137 = device.GetPeakPosCs137();
    r.totalCounts = total;
    // Exactly 1024 channels are copied, whatever GetNumChannels reports.
    r.counts.assign(spectrum.counts, spectrum.counts + 1024);
    return r;
}

void StoreScratchSpectrum(IBPP::Database db, int id, const TScratchSpectRow &row)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    try {
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        // The old row is deleted first so the fixed id can be reused at every Select. Both the
        // delete and the insert run in tr, so a failed insert also undoes the delete.
        st->Prepare("DELETE FROM DB_SPECT WHERE ID=?");
        st->Set(1, int32_t(id));
        st->Execute();

        TSpectRow out;
        out.id = int32_t(id);
        out.when = row.when;
        out.device = int32_t(row.device);
        out.temperature = row.temperature;
        out.serial = row.serial;
        out.lutChecksum = int32_t(row.lutChsum);
        out.liveTime = float(row.liveTime);
        out.clockTime = float(row.clockTime);
        out.numChannels = int32_t(row.numChannels);
        out.flags = int32_t(row.flags);
        out.energyOffset = row.energyOffset;
        out.energySlope = row.energySlope;
        out.energyQuad = row.energyQuad;
        out.energyCalc = int32_t(row.energyCalc);
        out.fwhmCs137 = row.fwhmCs137;
        out.peakPosCs137 = row.peakPosCs137;
        out.totalCounts = row.totalCounts;
        out.blob = SpectrumBlobBytes(row.counts.data(), int(row.counts.size()));
        InsertSpectRow(db, tr, st, out);
        tr->Commit();
    } catch (...) {
        // Rollback may throw as well; swallowing that lets throw rethrow the exception that came
        // first.
        try {
            if (tr->Started())
                tr->Rollback();
        } catch (...) {
            // The first error is the one worth reporting.
        }
        throw;
    }
}
