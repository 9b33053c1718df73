// The sample report (global `ZolReport`): the page of a stored sample made
// from its method's template and shown on screen or printed.
#pragma once

#include "results/report_repo.h"

#include <wx/string.h>

class wxWindow;
class TReportFrame;

// Options file key of the PDF file that reports print into instead of a
// printer (read only; the program never writes it).
extern const char *const kPrintFileKey;

class TZolReport {
public:
    TZolReport() = default;
    virtual ~TZolReport() = default;

    // Makes the report of a sample and previews it (option PrintPreview) or
    // prints it. Printing asks for the printer only when `interactive`:
    // otherwise it goes to the default printer without a dialog, or into the
    // print file when the options file names one. False when there was no
    // template or no page (nothing shown) or printing into the file failed.
    bool Print(int sampleId, int overLimitFlags, wxWindow *parent, bool pageSetup, bool interactive = true);

    TReportPlotData plot; // picture of the last report
    wxString reportText;  // its page
    wxString pagePath;
    int sampleId = 0;
    // The preview frame of the last report, while it is open (tests look at it).
    TReportFrame *lastFrame = nullptr;
};

extern TZolReport ZolReport;

// Prints the report of a stored sample when it has a result row; false when
// it has none or no report was made.
bool PrintSample(int sampleId, wxWindow *parent, bool interactive);
