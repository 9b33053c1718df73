// Arbitrary template files through decoding, substitution with nuclide and
// column tokens, the page bytes, the VEC tag's parameters and the spectrum
// blob reader.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "results/report_repo.h"
#include "results/report_text.h"
#include "results/report_tokens.h"

namespace {

TReportCell Cell(TReportColumnType type, bool isNull)
{
    TReportCell c;
    c.type = type;
    c.isNull = isNull;
    return c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const wxString text = DecodeTemplateBytes(bytes);
    if (!text.empty() && text.Last() != '\n')
        std::abort();

    // Rows shaped by the first bytes: nuclides with odd precisions, flags and
    // values, a text column holding markup, a row that is missing.
    TReportData rows;
    rows.sample.hasRow = size > 0 && (data[0] & 1);
    TReportCell t = Cell(TReportColumnType::Text, false);
    t.text = "<&\">";
    TReportCell stamp = Cell(TReportColumnType::Timestamp, false);
    stamp.year = 2026, stamp.month = 1 + (size % 12), stamp.day = 1 + (size % 28), stamp.hour = int(size % 24);
    rows.sample.columns = {{"ID", Cell(TReportColumnType::Integer, false)},
                           {"SAMPLE", t},
                           {"DATE_TIME", stamp},
                           {"WEIGHT", Cell(TReportColumnType::Float, size % 3 == 0)},
                           {"SPECTRUM", Cell(TReportColumnType::Other, false)}};
    for (size_t i = 1; i + 4 <= size && rows.nuclides.size() < 8; i += 4) {
        TReportNuclideRow r;
        r.nuclide = bytes.substr(i, 2);
        r.prec = int(int8_t(data[i]));
        r.belowDet = data[i + 1] & 1;
        r.type = data[i + 2] & 3;
        r.activity = double(int8_t(data[i + 3])) * 1e30;
        r.actSd = r.detectionLimit = r.alarmLimit = double(data[i + 1]) / 7.0;
        rows.nuclides.push_back(r);
    }
    TReportDataLookup lookup(rows);
    const wxString page = SubstituteTemplate(text, lookup);
    const std::string out = ReportPageBytes(page);
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0)
        std::abort();

    // The first three lines as a VEC tag's WIDTH, HEIGHT and ALIGN, the rest
    // of the text as a nuclide token name.
    TVecTagParams params;
    params.hasSrc = true;
    wxString rest = text;
    wxString *fields[] = {&params.width, &params.height, &params.align};
    for (wxString *f : fields) {
        *f = rest.BeforeFirst('\n', &rest);
    }
    params.hasWidth = size > 1 && (data[1] & 1);
    params.hasHeight = size > 1 && (data[1] & 2);
    params.hasAlign = size > 1 && (data[1] & 4);
    const double scale = size > 2 ? double(int8_t(data[2])) / 8.0 : 1.0;
    TVecCellGeometry cell;
    if (VecCellFromParams(params, scale, &cell) &&
        (cell.cellWidth < 0 || cell.cellHeight < 0 || cell.descent < 0 || cell.descent > cell.cellHeight))
        std::abort();
    wxString value;
    FindTokenRow(rows.nuclides, rest, &value);

    int32_t counts[kReportChannels];
    SpectrumCountsFromBytes(data, size, size > 3 ? int(int16_t(data[2] | data[3] << 8)) : 0, counts);
    return 0;
}
