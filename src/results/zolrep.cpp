/*
 * Builds a sample's report page in the temporary directory, keeps its plot, text and path in the
 * global ZolReport, and hands the page to a report frame that previews or prints it. PrintSample
 * first reads the sample's over-limit flags and makes no report when they cannot be read.
 */
#include "results/zolrep.h"

#include "app/futils.h"
#include "app/options.h"
#include "database/zol_database.h"
#include "results/reportframe.h"

#include <wx/intl.h>
#include <wx/log.h>

#include <memory>

const char *const kPrintFileKey = "PrintFile";

TZolReport ZolReport;

namespace {

wxString PrintFileOption()
{
    wxString file;
    if (auto cfg = OpenConfig())
        cfg->Read(kPrintFileKey, &file);
    // Surrounding whitespace is cut, so a value of blanks counts as no file, just like a missing
    // config, and printing goes to a printer.
    return file.Strip(wxString::both);
}

} // namespace

bool TZolReport::Print(int smpId, int overLimitFlags, wxWindow *parent, bool pageSetup, bool interactive)
{
    // Set before the page is built, so it names the requested sample even when no page is made.
    sampleId = smpId;
    const wxString dir = GetTempDir();
    auto page = std::make_unique<TReportPage>();
    if (dir.empty() || MakeReportPage(DB.Connection, smpId, overLimitFlags, dir, page.get()) != REPORT_OK)
        return false;
    plot = page->plot;
    reportText = page->text;
    pagePath = page->path;

    auto *frame = new TReportFrame(_("Sample report"), wxPoint(50, 50), wxSize(650, 540), parent);
    frame->SetPlot(page->plot);
    TReportPrintMode mode;
    mode.prompt = interactive;
    mode.pageSetup = pageSetup;
    mode.pdfFile = PrintFileOption();
    // A named print file turns the printer dialog off even when interactive is true.
    if (!mode.pdfFile.empty())
        mode.prompt = false;
    const bool preview = Options.PrintPreview != 0;
    const bool ok = frame->Print(pagePath, preview, mode);
    if (preview) {
        // The preview lives until the user closes it.
        lastFrame = frame;
        // Clears lastFrame only while it still points at this frame, because a later preview may
        // already have replaced it.
        frame->Bind(wxEVT_DESTROY, [this, frame](wxWindowDestroyEvent &e) {
            if (e.GetEventObject() == frame && lastFrame == frame)
                lastFrame = nullptr;
            e.Skip();
        });
        return true;
    }
    frame->Destroy();
    // Only a failed write into the print file gives false; a failed print to a printer still
    // returns true.
    if (!ok && !mode.pdfFile.empty()) {
        wxLogMessage("%s", _("Could not write the report file!"));
        return false;
    }
    return true;
}

bool PrintSample(int sampleId, wxWindow *parent, bool interactive)
{
    int overLimit = 0;
    if (!GetSampleOverLimit(DB.Connection, sampleId, &overLimit))
        return false;
    return ZolReport.Print(sampleId, overLimit, parent, false, interactive);
}
