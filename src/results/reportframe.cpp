/*
 * Shows, prints and exports a finished report page, and draws the spectrum picture that a VEC tag
 * puts into it. The frame holds the picture's data in a shared pointer; each VEC cell captures
 * that pointer when the page is parsed, either from the printout being prepared or from the
 * window's frame. Printing never sends the HTML layout to the printer: PrintoutPages renders each
 * page headless into a 150 dpi A4 bitmap, and those images are either sent to the printer through
 * TPagesPrintout or wrapped by PrintoutToPdf into a minimal PDF file. RegisterReportFileSystem and
 * OnOpeningURL together keep a page from loading anything but local files.
 */
#include "results/reportframe.h"

#include "app/options.h"
#include "results/report_archive.h"
#include "ui/graphspect.h"

#include <wx/dcmemory.h>
#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/fs_zip.h>
#include <wx/html/htmlwin.h>
#include <wx/html/htmprint.h>
#include <wx/html/m_templ.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/list.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/print.h>
#include <wx/zstream.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

void ReportGraphParams(const TReportPlotData &plot, graph_spect_params_t *p)
{
    graph_init_spect(p);
    p->colors[GRAPH_COLOR_LAYER0] = {0, 0, 0};
    p->colors[GRAPH_COLOR_LAYER0 + 1] = {120, 120, 120};
    p->colors[GRAPH_COLOR_ROI] = {100, 100, 100};
    p->colors[GRAPH_COLOR_SPARE] = {0, 0, 0};
    p->margin_left = 0;
    p->margin_right = 10;
    p->margin_top = 10;
    p->margin_bottom = 0;
    for (int k = 0; k < GRAPH_MAX_LAYERS; ++k)
        p->layer_visible[k] = k < 2;
    p->show_title = 0;
    p->show_gain_markers = 0;
    p->show_threshold = 0;
    p->show_peaks = 0;
    p->spare_flag1 = p->spare_flag2 = p->spare_flag3 = p->spare_flag4 = p->spare_flag5 = 0;
    p->show_rois = 1;
    p->axis_energy = 1;
    p->rois_in_energy = 0;
    // A zero slope means the picture's calibration is ignored entirely, offset and quadratic term
    // included, and the fixed values below are used.
    if (plot.energySlope != 0) {
        p->cal_a0 = plot.energyOffset;
        p->cal_a1 = plot.energySlope;
        p->cal_a2 = plot.energyQuad;
        p->cal_inverse = plot.energyCalc;
    } else {
        p->cal_a0 = 0;
        p->cal_a1 = 3.0f;
        p->cal_a2 = 0;
        p->cal_inverse = 0;
    }
}

void ReportGraphBuffer(const TReportPlotData &plot, graph_spect_buff_t *b)
{
    *b = graph_spect_buff_t();
    // A channel count below 1 or above the maximum falls back to the maximum, and the view spans
    // channels 0..n.
    const int n = plot.numChannels < 1 || plot.numChannels > GRAPH_MAX_CHANNELS ? GRAPH_MAX_CHANNELS : plot.numChannels;
    b->num_channels = n;
    // All GRAPH_MAX_CHANNELS values of both layers are copied whatever n is; num_channels alone
    // limits what is drawn.
    for (int i = 0; i < GRAPH_MAX_CHANNELS; ++i) {
        b->layers[0][i] = plot.layer0[i];
        b->layers[1][i] = plot.layer1[i];
    }
    // The ROI count is clamped to 0..GRAPH_MAX_ROIS, so at most that many entries of plot.rois are
    // read.
    const int rois = plot.roiCount < 0 ? 0 : plot.roiCount > GRAPH_MAX_ROIS ? GRAPH_MAX_ROIS : plot.roiCount;
    b->rois.count = rois;
    for (int i = 0; i < rois; ++i) {
        b->rois.roi[i].start = plot.rois[i].lo;
        b->rois.roi[i].end = plot.rois[i].hi;
    }
    b->log_scale = 0;
    b->scale_index = -1;
    b->shown_start = b->prev_start = b->view_start = 0;
    b->shown_end = b->prev_end = b->view_end = n;
}

bool IsLocalReportLocation(const wxString &url)
{
    // The right-most protocol decides: "page.zip#zip:x.png" is inside a file.
    const wxString loc = url.Strip(wxString::both);
    wxString head = loc.BeforeFirst('#');
    const int colon = head.Find(':');
    if (colon == wxNOT_FOUND)
        return true;
    const wxString proto = head.Left(colon).Lower();
    if (proto == "file" || proto == "memory")
        return head.Mid(colon + 1).find("//") != 0 || head.Mid(colon + 1).StartsWith("///");
    return false;
}

namespace {

// wxFileSystem keeps its handlers in a protected list.
struct TFsAccess : wxFileSystem {
    static wxList &Handlers() { return m_Handlers; }
};

} // namespace

void RegisterReportFileSystem()
{
    // The static flag makes repeated calls from each new frame do nothing, so handlers are not
    // added twice.
    static bool done = false;
    if (done)
        return;
    done = true;
    // The zip handler is added only if none can already open an archive path.
    if (!wxFileSystem::HasHandlerForPath("x.zip#zip:x.html"))
        wxFileSystem::AddHandler(new wxZipFSHandler);
    wxFileSystem::AddHandler(new wxMemoryFSHandler);
    // wx's net library adds a handler for internet addresses by itself; a
    // report must not reach out, on screen or on paper.
    std::vector<wxFileSystemHandler *> remote;
    // Matching handlers are gathered first and removed afterwards, so the handler list is not
    // changed while it is being walked.
    for (wxList::compatibility_iterator n = TFsAccess::Handlers().GetFirst(); n; n = n->GetNext()) {
        auto *h = static_cast<wxFileSystemHandler *>(n->GetData());
        if (h->CanOpen("http://example.invalid/x.png") || h->CanOpen("https://example.invalid/x.png") ||
            h->CanOpen("ftp://example.invalid/x.png"))
            remote.push_back(h);
    }
    for (wxFileSystemHandler *h : remote)
        delete wxFileSystem::RemoveHandler(h);
}

namespace {

// The picture data the VEC cells of the page being parsed draw.
std::shared_ptr<const TReportPlotData> gParsingPlot;

struct TParsingPlot {
    // Sets the global for one parse or print step and clears it on leaving; the destructor resets
    // to null rather than restoring an earlier value, so these guards do not nest.
    explicit TParsingPlot(std::shared_ptr<const TReportPlotData> p) { gParsingPlot = std::move(p); }
    ~TParsingPlot() { gParsingPlot.reset(); }
};

class TReportHtmlWindow : public wxHtmlWindow {
public:
    TReportHtmlWindow(wxWindow *parent, TReportFrame *frame)
        : wxHtmlWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHW_SCROLLBAR_AUTO, "htmlWindow"),
          frame_(frame)
    {
    }

    wxHtmlOpeningStatus OnOpeningURL(wxHtmlURLType, const wxString &url, wxString *) const override
    {
        // Every location the page asks for, images included, is refused unless
        // IsLocalReportLocation accepts it.
        return IsLocalReportLocation(url) ? wxHTML_OPEN : wxHTML_BLOCK;
    }

    // Links lead nowhere: the page is only looked at.
    void OnLinkClicked(const wxHtmlLinkInfo &) override {}

    // Read by the VEC tag handler to find the picture of the page this window shows.
    TReportFrame *frame_;
};

// The page is parsed when printing starts, not when it is handed over.
class TReportPrintout : public wxHtmlPrintout {
public:
    TReportPrintout(const wxString &title, std::shared_ptr<const TReportPlotData> plot)
        : wxHtmlPrintout(title), plot_(std::move(plot))
    {
    }
    void OnPreparePrinting() override
    {
        // Each phase that may parse or lay out the page installs the printout's own picture, so
        // its VEC cells draw the data held when the printout was made, not the frame's current
        // data.
        TParsingPlot current(plot_);
        wxHtmlPrintout::OnPreparePrinting();
    }
    bool OnBeginDocument(int startPage, int endPage) override
    {
        TParsingPlot current(plot_);
        return wxHtmlPrintout::OnBeginDocument(startPage, endPage);
    }
    bool OnPrintPage(int page) override
    {
        TParsingPlot current(plot_);
        return wxHtmlPrintout::OnPrintPage(page);
    }

private:
    std::shared_ptr<const TReportPlotData> plot_;
};

// The printer gets the pages as pictures: the toolkit's own rendering on a
// printer's context loses table cell texts and spreads their colours.
class TPagesPrintout : public wxPrintout {
public:
    TPagesPrintout(const wxString &title, std::vector<wxImage> pages) : wxPrintout(title), pages_(std::move(pages)) {}
    bool HasPage(int page) override { return page >= 1 && page <= int(pages_.size()); }
    void GetPageInfo(int *minPage, int *maxPage, int *from, int *to) override
    {
        *minPage = *from = 1;
        *maxPage = *to = int(pages_.size());
    }
    bool OnPrintPage(int page) override
    {
        wxDC *dc = GetDC();
        if (!dc || !HasPage(page))
            return false;
        const wxImage &image = pages_[size_t(page - 1)];
        // Scales the page image to the paper, so a page rendered at 150 dpi fills the sheet
        // whatever the printer's resolution.
        FitThisSizeToPaper(image.GetSize());
        dc->DrawBitmap(wxBitmap(image), 0, 0);
        return true;
    }

private:
    std::vector<wxImage> pages_;
};

} // namespace

TAG_HANDLER_BEGIN(MYBIND, "VEC")

TAG_HANDLER_PROC(tag)
{
    TVecTagParams params;
    params.hasSrc = tag.HasParam("SRC");
    params.hasWidth = tag.HasParam("WIDTH");
    params.hasHeight = tag.HasParam("HEIGHT");
    params.hasAlign = tag.HasParam("ALIGN");
    if (params.hasWidth)
        params.width = tag.GetParam("WIDTH");
    if (params.hasHeight)
        params.height = tag.GetParam("HEIGHT");
    if (params.hasAlign)
        params.align = tag.GetParam("ALIGN");
    TVecCellGeometry geo;
    // When the size and alignment attributes cannot be turned into a geometry, the tag is left
    // unhandled and no cell is inserted.
    if (!VecCellFromParams(params, m_WParser->GetPixelScale(), &geo))
        return false;
    // A printout being prepared takes priority; otherwise the window's frame supplies the picture.
    // If neither exists the cell gets a null plot and draws only its frame.
    std::shared_ptr<const TReportPlotData> plot = gParsingPlot;
    if (!plot) {
        // A page shown by the report window keeps the window's picture.
        wxHtmlWindowInterface *wi = m_WParser->GetWindowInterface();
        if (auto *w = wi ? dynamic_cast<TReportHtmlWindow *>(wi->GetHTMLWindow()) : nullptr)
            plot = w->frame_->GetPlot();
    }
    m_WParser->GetContainer()->InsertCell(
        new wxHtmlVectCell(geo.width, geo.height, m_WParser->GetPixelScale(), geo.align, plot));
    return true;
}

TAG_HANDLER_END(MYBIND)

TAGS_MODULE_BEGIN(MyBind)
TAGS_MODULE_ADD(MYBIND)
TAGS_MODULE_END(MyBind)

wxHtmlVectCell::wxHtmlVectCell(int width, int height, double scale, int align,
                               std::shared_ptr<const TReportPlotData> plot)
    : m_reqWidth(width), m_reqHeight(height), m_scale(float(scale)), m_plot(std::move(plot))
{
    TVecTagParams params;
    // Rebuilds the tag parameters from the given size and alignment so the cell's size and descent
    // come from the same function the tag handler used; alignment 1 maps to CENTER, 4 to TEXTTOP,
    // and any other value to no alignment.
    params.hasSrc = params.hasWidth = params.hasHeight = true;
    params.width = wxString::Format("%d", width);
    params.height = wxString::Format("%d", height);
    params.hasAlign = true;
    params.align = align == 1 ? "CENTER" : align == 4 ? "TEXTTOP" : "";
    TVecCellGeometry geo;
    VecCellFromParams(params, scale, &geo);
    m_Width = geo.cellWidth;
    m_Height = geo.cellHeight;
    m_Descent = geo.descent;
    // A page ends above the picture rather than inside it.
    SetCanLiveOnPagebreak(false);
}

void wxHtmlVectCell::Draw(wxDC &dc, int x, int y, int, int, wxHtmlRenderingInfo &)
{
    const int left = x + m_PosX, top = y + m_PosY;
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.SetPen(wxPen(*wxBLACK, 1, wxPENSTYLE_SOLID));
    // The border is drawn even when no picture follows.
    dc.DrawRectangle(left, top, m_Width, m_Height);
    if (!m_plot || m_Width <= 0 || m_Height <= 0)
        return;
    auto params = std::make_unique<graph_spect_params_t>();
    auto buff = std::make_unique<graph_spect_buff_t>();
    ReportGraphParams(*m_plot, params.get());
    ReportGraphBuffer(*m_plot, buff.get());
    graph_draw_spect(&dc, buff.get(), params.get(), left, top, left + m_Width, top + m_Height, m_scale);
}

TReportFrame::TReportFrame(const wxString &title, const wxPoint &pos, const wxSize &size, wxWindow *parent)
    : wxFrame(parent, wxID_ANY, title, pos, size, wxDEFAULT_FRAME_STYLE | wxCLIP_CHILDREN, "frame"),
      plot_(std::make_shared<TReportPlotData>())
{
    // Must run before the window loads its first page, so remote handlers are already gone.
    RegisterReportFileSystem();
    htmlWindow = new TReportHtmlWindow(this, this);
    printing = new wxHtmlEasyPrinting(_("Sample report"), this);
    htmlWindow->SetFonts("helvetica", "helvetica");
    printing->SetFonts("helvetica", "helvetica");
    wxPageSetupDialogData *ps = printing->GetPageSetupData();
    // Page setup margins are in millimetres: 5 at the top and bottom, none at the sides.
    ps->SetMarginTopLeft(wxPoint(0, 5));
    ps->SetMarginBottomRight(wxPoint(0, 5));
    Centre(wxBOTH);
    Maximize(true);
}

TReportFrame::~TReportFrame()
{
    // Only the printing helper is freed here; the HTML window is a child of the frame and is
    // destroyed with it.
    delete printing;
}

void TReportFrame::SetPlot(const TReportPlotData &plot)
{
    // A fresh copy in a new pointer, so cells and printouts holding the old pointer keep the old
    // picture.
    plot_ = std::make_shared<TReportPlotData>(plot);
}

wxHtmlPrintout *TReportFrame::NewPrintout(const wxString &path)
{
    // The printout captures plot_ as it is now; a later SetPlot does not change what it draws.
    auto *p = new TReportPrintout(_("Sample report"), plot_);
    p->SetFonts("helvetica", "helvetica");
    p->SetMargins(5, 5, 0, 0, 0);
    p->SetHtmlFile(path);
    return p;
}

bool TReportFrame::Print(const wxString &path, bool preview, const TReportPrintMode &mode)
{
    if (preview) {
        htmlWindow->LoadPage(path);
        return Show(true);
    }
    // A PDF target skips every dialog and hides the frame afterwards; the result is whether the
    // file was written.
    if (!mode.pdfFile.empty()) {
        std::unique_ptr<wxHtmlPrintout> printout(NewPrintout(path));
        const bool ok = PrintoutToPdf(printout.get(), mode.pdfFile);
        Show(false);
        return ok;
    }
    // Page setup is offered only in an interactive run that asked for it.
    if (mode.prompt && mode.pageSetup)
        printing->PageSetup();
    // When rendering gave no pages, nothing is sent to the printer and the frame is just hidden.
    if (std::unique_ptr<wxPrintout> printout{NewPrinterPrintout(path)}) {
        // Nobody may be there to close a message about a failed print.
        std::unique_ptr<wxLogNull> quiet(mode.prompt ? nullptr : new wxLogNull);
        wxPrintDialogData data(*printing->GetPrintData());
        wxPrinter printer(&data);
        // Settings chosen in the print dialog are kept only after a successful print, so the next
        // print starts from them.
        if (printer.Print(this, printout.get(), mode.prompt))
            *printing->GetPrintData() = printer.GetPrintDialogData().GetPrintData();
    }
    return Show(false);
}

wxPrintout *TReportFrame::NewPrinterPrintout(const wxString &path)
{
    std::unique_ptr<wxHtmlPrintout> page(NewPrintout(path));
    std::vector<wxImage> pages = PrintoutPages(page.get());
    if (pages.empty())
        return nullptr;
    return new TPagesPrintout(_("Sample report"), std::move(pages));
}

namespace {

// Page of the PDF file: A4 at 150 dots per inch.
constexpr int kPdfDpi = 150;
// 210 mm and 297 mm at 150 dots per inch: 210 / 25.4 * 150 ≈ 1240 and 297 / 25.4 * 150 ≈ 1754
// pixels.
constexpr int kPdfWidth = 1240, kPdfHeight = 1754;

std::string Deflate(const unsigned char *data, size_t size)
{
    wxMemoryOutputStream mem;
    {
        // Zlib framing is the form PDF's FlateDecode filter reads; the inner scope ends the
        // compressor before the memory stream's size is taken.
        wxZlibOutputStream z(mem, wxZ_DEFAULT_COMPRESSION, wxZLIB_ZLIB);
        z.Write(data, size);
        z.Close();
    }
    std::string out(mem.GetSize(), '\0');
    mem.CopyTo(&out[0], out.size());
    return out;
}

} // namespace

std::vector<wxImage> PrintoutPages(wxHtmlPrintout *printout)
{
    wxBitmap bmp(kPdfWidth, kPdfHeight, 24);
    wxMemoryDC dc(bmp);
    // The metrics describe a 150 dpi A4 printer and a 96 ppi screen, so the HTML printout lays out
    // its pages exactly as on that paper.
    printout->SetDC(&dc);
    printout->SetPageSizePixels(kPdfWidth, kPdfHeight);
    printout->SetPageSizeMM(210, 297);
    printout->SetPPIPrinter(kPdfDpi, kPdfDpi);
    printout->SetPPIScreen(96, 96);
    printout->SetPaperRectPixels(wxRect(0, 0, kPdfWidth, kPdfHeight));
    // The printing calls follow the order a real printer would use: prepare, begin printing, page
    // info, begin document, pages, end document, end printing.
    printout->OnPreparePrinting();
    printout->OnBeginPrinting();
    int minPage = 1, maxPage = 1, from = 1, to = 1;
    printout->GetPageInfo(&minPage, &maxPage, &from, &to);
    std::vector<wxImage> pages;
    if (printout->OnBeginDocument(minPage, maxPage)) {
        // Stops at the first page the printout no longer has, even before maxPage.
        for (int pg = minPage; pg <= maxPage && printout->HasPage(pg); ++pg) {
            dc.SetBackground(*wxWHITE_BRUSH);
            dc.Clear();
            printout->OnPrintPage(pg);
            // The bitmap is taken out of the DC before converting and put back afterwards, so
            // every page reuses one bitmap.
            dc.SelectObject(wxNullBitmap);
            pages.push_back(bmp.ConvertToImage());
            dc.SelectObject(bmp);
        }
        printout->OnEndDocument();
    }
    printout->OnEndPrinting();
    printout->SetDC(nullptr);
    return pages;
}

bool PrintoutToPdf(wxHtmlPrintout *printout, const wxString &path)
{
    std::vector<std::string> pages;
    for (const wxImage &img : PrintoutPages(printout))
        pages.push_back(Deflate(img.GetData(), size_t(kPdfWidth) * kPdfHeight * 3));
    if (pages.empty())
        return false;

    // Objects: 1 catalog, 2 page tree, then per page: page, contents, image.
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    auto object = [&](const std::string &body) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (size_t i = 0; i < pages.size(); ++i)
        kids += std::to_string(3 + 3 * i) + " 0 R ";
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    // Page size in PDF points: 1240 * 72 / 150 = 595.2 and 1754 * 72 / 150 = 841.92.
    const std::string w = std::to_string(kPdfWidth * 72.0 / kPdfDpi), h = std::to_string(kPdfHeight * 72.0 / kPdfDpi);
    for (size_t i = 0; i < pages.size(); ++i) {
        const size_t page = 3 + 3 * i;
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h + "] /Contents " +
               std::to_string(page + 1) + " 0 R /Resources << /XObject << /Im0 " + std::to_string(page + 2) +
               " 0 R >> >> >>");
        // The matrix stretches the unit-square image over the whole page.
        const std::string draw = "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q";
        object("<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw + "\nendstream");
        object("<< /Type /XObject /Subtype /Image /Width " + std::to_string(kPdfWidth) + " /Height " +
               std::to_string(kPdfHeight) +
               " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /Length " +
               std::to_string(pages[i].size()) + " >>\nstream\n" + pages[i] + "\nendstream");
    }
    const size_t xref = pdf.size();
    // The xref lists one entry per object plus object 0, the head of the free list.
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[24];
        // Every xref entry must be exactly 20 bytes: ten offset digits, space, five generation
        // digits, space, the letter, space and newline.
        snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return ReplaceFile(std::string(path.fn_str()), pdf);
}
