// The window of a sample report: the finished page shown on screen or
// printed, and the "VEC" tag that puts the spectrum picture into the page.
#pragma once

#include "results/report_repo.h"
#include "ui/graphutil.h"

#include <wx/frame.h>
#include <wx/html/htmlcell.h>

#include <memory>
#include <vector>

class wxHtmlWindow;
class wxHtmlEasyPrinting;
class wxHtmlPrintout;
class wxImage;
class wxPrintout;

// The report plot set-up: the plot defaults with the report's colours,
// margins and switches, and the picture's energy calibration.
void ReportGraphParams(const TReportPlotData &plot, graph_spect_params_t *params);
// The plot data of the picture: both layers, the regions (drawn in the
// region colour of the parameters), the whole spectrum on an automatic scale.
void ReportGraphBuffer(const TReportPlotData &plot, graph_spect_buff_t *buff);

// Lets the report pages open their own files and nothing from the network:
// the zip and memory handlers are added and every handler that takes
// internet addresses is taken out of the file system, once per run.
void RegisterReportFileSystem();
// True for a location a report may open: no protocol, "file:", "memory:" or
// an archive location inside such a file.
bool IsLocalReportLocation(const wxString &url);

// How a page is printed when it is not previewed.
struct TReportPrintMode {
    bool prompt = true; // show the print dialog (an interactive, single run)
    bool pageSetup = false;
    wxString pdfFile; // not empty: print into this PDF file, no dialog
};

class wxHtmlVectCell : public wxHtmlCell {
public:
    wxHtmlVectCell(int width, int height, double scale, int align, std::shared_ptr<const TReportPlotData> plot);
    void Draw(wxDC &dc, int x, int y, int view_y1, int view_y2, wxHtmlRenderingInfo &info) override;

    float GetScale() const { return m_scale; }
    const std::shared_ptr<const TReportPlotData> &GetPlot() const { return m_plot; }
    void SetPlot(std::shared_ptr<const TReportPlotData> plot) { m_plot = std::move(plot); }

private:
    int m_reqWidth, m_reqHeight;
    float m_scale;
    // The picture of the report the page belongs to, not of a later one.
    std::shared_ptr<const TReportPlotData> m_plot;
};

class TReportFrame : public wxFrame {
public:
    TReportFrame(const wxString &title, const wxPoint &pos, const wxSize &size, wxWindow *parent);
    ~TReportFrame() override;

    // Shows the page (preview) or prints it; the result is that of showing
    // or hiding the frame, or false when printing into the PDF file failed.
    bool Print(const wxString &path, bool preview, const TReportPrintMode &mode);

    // The frame keeps its own copy of the picture's data.
    void SetPlot(const TReportPlotData &plot);
    const std::shared_ptr<const TReportPlotData> &GetPlot() const { return plot_; }

    // A printout of the page as the frame lays it out (fonts, margins); the
    // caller owns it.
    wxHtmlPrintout *NewPrintout(const wxString &path);
    // What a printer is sent for the page: the pages of the report file
    // (PrintoutToPdf), each drawn over the whole sheet; the caller owns it.
    // Null when the page gave nothing to print.
    wxPrintout *NewPrinterPrintout(const wxString &path);

    wxHtmlWindow *htmlWindow;
    wxHtmlEasyPrinting *printing;

private:
    std::shared_ptr<const TReportPlotData> plot_;
};

// The pages of a printout drawn headless on white, A4 at 150 dots per inch.
std::vector<wxImage> PrintoutPages(wxHtmlPrintout *printout);
// Draws the pages of a printout into a PDF file at `path`, headless; false
// when the file cannot be made.
bool PrintoutToPdf(wxHtmlPrintout *printout, const wxString &path);
