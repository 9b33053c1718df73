// The report window on a scratch database with the default data: template
// level, the page shown, the spectrum cell's pixels, the printed page at a
// printer's pixel scale, printing into a PDF file and what a printer is sent.
#include "results/reportframe.h"
#include "results/zolrep.h"

#include "app/archive_files.h"
#include "app/futils.h"
#include "app/options.h"
#include "database/zol_db_fixture.h"
#include "ui/graphspect.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/filesys.h>
#include <wx/html/htmlwin.h>
#include <wx/html/htmprint.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/print.h>
#include <wx/zstream.h>

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Reads the whole file as bytes. A missing file gives an empty string, which the PrintFile test
// relies on after it unlinks the PDF.
std::string ReadFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Truncates before writing, so writing an empty string leaves an empty file.
void WriteFile(const std::string &path, const std::string &bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

// Packs each channel's count as four little-endian bytes. For example, a count of 10 becomes 0A 00
// 00 00, so 1024 channels make a 4096-byte blob.
std::string CountsBlob(int channels, int32_t (*count)(int))
{
    std::string bytes;
    for (int i = 0; i < channels; ++i) {
        const uint32_t v = uint32_t(count(i));
        for (int k = 0; k < 4; ++k)
            bytes.push_back(char(v >> (8 * k) & 0xFF));
    }
    return bytes;
}

// Exact match on all three channels; anti-aliased grey does not count.
bool IsBlack(const wxImage &img, int x, int y)
{
    return img.GetRed(x, y) == 0 && img.GetGreen(x, y) == 0 && img.GetBlue(x, y) == 0;
}

bool IsWhite(const wxImage &img, int x, int y)
{
    return img.GetRed(x, y) == 255 && img.GetGreen(x, y) == 255 && img.GetBlue(x, y) == 255;
}

// The first page of a report file: the picture PrintFile puts on it.
wxImage PdfFirstPage(const std::string &pdf)
{
    const size_t image = pdf.find("/Subtype /Image");
    const size_t width = pdf.find("/Width ", image), height = pdf.find("/Height ", image);
    const size_t length = pdf.find("/Length ", image), data = pdf.find("stream\n", image);
    if (image == std::string::npos || width == std::string::npos || height == std::string::npos ||
        length == std::string::npos || data == std::string::npos)
        return wxImage();
    const int w = std::stoi(pdf.substr(width + 7)), h = std::stoi(pdf.substr(height + 8));
    wxMemoryInputStream packed(pdf.data() + data + 7, std::stoul(pdf.substr(length + 8)));
    wxZlibInputStream z(packed, wxZLIB_ZLIB);
    wxImage img(w, h, false);
    if (!z.ReadAll(img.GetData(), size_t(w) * h * 3))
        return wxImage();
    return img;
}

// Compares one pixel of each image channel by channel; a tolerance of 0 demands identical colours.
bool Near(const wxImage &a, int ax, int ay, const wxImage &b, int bx, int by, int within)
{
    return std::abs(a.GetRed(ax, ay) - b.GetRed(bx, by)) <= within &&
           std::abs(a.GetGreen(ax, ay) - b.GetGreen(bx, by)) <= within &&
           std::abs(a.GetBlue(ax, ay) - b.GetBlue(bx, by)) <= within;
}

// True only when every channel is strictly below the limit.
bool Darker(const wxImage &img, int x, int y, int limit)
{
    return img.GetRed(x, y) < limit && img.GetGreen(x, y) < limit && img.GetBlue(x, y) < limit;
}

// Depth-first search in document order: each cell's children are searched before its next sibling.
// Returns the first vector cell, or null if the tree has none.
wxHtmlVectCell *FindVecCell(wxHtmlCell *cell)
{
    for (; cell; cell = cell->GetNext()) {
        if (auto *v = dynamic_cast<wxHtmlVectCell *>(cell))
            return v;
        if (wxHtmlVectCell *v = FindVecCell(cell->GetFirstChild()))
            return v;
    }
    return nullptr;
}

// Destroy only schedules deletion of a top-level window; processing idle lets the deletions run,
// so the frame pointers the tests check are cleared afterwards.
void CloseFrames()
{
    for (wxWindow *w : wxTopLevelWindows)
        w->Destroy();
    wxTheApp->ProcessIdle();
}

// Method ids used as MET_ID for samples and for report templates.
constexpr int kSteel = 1, kDust = 2;

class ReportGuiTest : public dbtest::ZolDbTest {
protected:
    void SetUp() override
    {
        dbtest::ZolDbTest::SetUp();
        if (HasFatalFailure())
            return;
        // The C locale keeps number formatting independent of the machine the tests run on.
        std::setlocale(LC_ALL, "C");
        services.SetResourceArchivePath(wxString::FromUTF8(ZOL_APP_DIR) + "/res.dat");
        services.SetLocaleOption("en");
        db = db_.connect();
        zdb.CreateDBStruct(db);
        zdb.CreateTemplates(true, true, false);
        ASSERT_TRUE(services.errors.empty());
        // The global connection is swapped for the scratch database and restored in TearDown.
        oldConnection_ = DB.Connection;
        DB.Connection = db;

        // mkdtemp fills in the XXXXXX in place; the trailing slash lets file names be appended
        // directly.
        std::string t = "/tmp/zol_repgui_XXXXXX";
        ASSERT_NE(::mkdtemp(t.data()), nullptr);
        dir_ = t + "/";
        SetConfigFiles({wxString::FromUTF8(dir_ + "zolvex.conf"), wxString()});
        Options.PrintPreview = 1;

        // Spectrum 100 has counts i % 50, so channel 49 holds 49. Spectrum 101 (a flat 10) is
        // sample 10's background. Spectrum 102 holds a flat 7 for sample 11, which has no
        // background.
        Spectrum(100, 1024, 300.0f, CountsBlob(1024, [](int i) { return int32_t(i % 50); }));
        Spectrum(101, 1024, 600.0f, CountsBlob(1024, [](int) { return int32_t(10); }));
        Spectrum(102, 1024, 300.0f, CountsBlob(1024, [](int) { return int32_t(7); }));
        Sample(10, kSteel, 100, 101);
        Sample(11, kDust, 102, 0);
        // Sample 10's result row is under the limit; sample 11's row has OVER_LIMIT 16, that is
        // 0x10.
        Exec("INSERT INTO DB_RESULTS (ID,SMP_ID,MEAS_TIME,OVER_LIMIT) VALUES (20,10,300,0)");
        Exec("INSERT INTO DB_RESULTS (ID,SMP_ID,MEAS_TIME,OVER_LIMIT) VALUES (21,11,300,16)");
        // The one nuclide row of sample 10, whose name the preview test looks for on the page.
        Exec("INSERT INTO DB_RESULTS_NUC (ID,SMP_ID,NUCLIDE,UNIT,ACTIVITY,ACT_SD,PREC,BELOW_DET,TYPE) "
             "VALUES (30,10,'Cs-137','Bq/g',12.5,1.5,1,0,1)");
        Exec("INSERT INTO DB_RESULTS_ROI (ID,SMP_ID,LO,HI) VALUES (40,10,200,230)");
    }

    // Windows are closed before the connection is restored and the scratch directory is removed.
    void TearDown() override
    {
        CloseFrames();
        Options.PrintPreview = 0;
        SetConfigFiles({wxString(), wxString()});
        DB.Connection = oldConnection_;
        zolupdate::RemoveTree(dir_);
        db.clear();
        dbtest::ZolDbTest::TearDown();
    }

    // Each statement runs in its own committed transaction. The bind callback gets that
    // transaction so it can create blobs inside it before Execute.
    void Exec(const std::string &sql, const std::function<void(IBPP::Statement &, IBPP::Transaction &)> &bind = {})
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Prepare(sql);
        if (bind)
            bind(st, tr);
        st->Execute();
        tr->Commit();
    }

    void Spectrum(int id, int nchannels, float liveTime, const std::string &blob)
    {
        // Clock time is set equal to live time. The energy calibration is offset 0, slope 3 and no
        // quadratic term.
        Exec("INSERT INTO DB_SPECT (ID,DEVICE,LIVE_TIME,CLOCK_TIME,NCHANNELS,ENERGY_OFFSET,ENERGY_SLOPE,ENERGY_QUAD,"
             "ENERGY_CALC,SPECTRUM) VALUES (?,1,?,?,?,0,3,0,0,?)",
             [&](IBPP::Statement &st, IBPP::Transaction &tr) {
                 st->Set(1, int32_t(id));
                 st->Set(2, liveTime);
                 st->Set(3, liveTime);
                 st->Set(4, int32_t(nchannels));
                 IBPP::Blob b = IBPP::BlobFactory(db, tr);
                 b->Save(blob);
                 st->Set(5, b);
             });
    }

    void Sample(int id, int metId, int spectId, int bgId)
    {
        Exec("INSERT INTO DB_SAMPLES (ID,MET_ID,SPECT_ID,SPECT_BG_ID,SAMPLE) VALUES (" + std::to_string(id) + "," +
             std::to_string(metId) + "," + std::to_string(spectId) + "," + std::to_string(bgId) + ",'s')");
    }

    // Returns an empty string when no template exists for that method and flag.
    std::string TemplateBlob(int metId, int flag)
    {
        std::string bytes;
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Prepare("SELECT TEMPLATE FROM DB_REPORT_TEMPLATES WHERE MET_ID=? AND FLAG=?");
        st->Set(1, int32_t(metId));
        st->Set(2, int32_t(flag));
        st->Execute();
        if (st->Fetch()) {
            IBPP::Blob b = IBPP::BlobFactory(db, tr);
            st->Get(1, b);
            b->Load(bytes);
        }
        tr->Commit();
        return bytes;
    }

    void AddTemplate(int metId, int flag, const std::string &zip)
    {
        Exec("INSERT INTO DB_REPORT_TEMPLATES (ID,MET_ID,FLAG,TEMPLATE) VALUES (?,?,?,?)",
             [&](IBPP::Statement &st, IBPP::Transaction &tr) {
                 // The row id comes from the flag alone, so two templates with the same flag get
                 // the same id.
                 st->Set(1, int32_t(900 + flag));
                 st->Set(2, int32_t(metId));
                 st->Set(3, int32_t(flag));
                 IBPP::Blob b = IBPP::BlobFactory(db, tr);
                 b->Save(zip);
                 st->Set(4, b);
             });
    }

    IBPP::Database db, oldConnection_;
    std::string dir_;
};

TEST_F(ReportGuiTest, PreviewPicksTheTemplateOfTheLevel)
{
    // Dust gets levels 3 and 4 (steel's archives, so the copy tells which).
    AddTemplate(kDust, 3, TemplateBlob(kSteel, 1));
    AddTemplate(kDust, 4, TemplateBlob(kSteel, 2));
    // The overLimit passed to Print picks the level, whatever the stored row says. Steel has only
    // levels 1 and 2 here, so 0x30 and 0x50 expect no report, while 0x01 expects level 2 just as
    // 0x10 does.
    const struct {
        int sample, overLimit, flag; // flag 0: no report
    } cases[] = {
        {10, 0, 1}, {10, 0x10, 2}, {10, 0x30, 0}, {10, 0x50, 0}, {10, 0x01, 2},
        {11, 0, 1}, {11, 0x10, 2}, {11, 0x30, 3}, {11, 0x50, 4}, {11, 0x01, 2},
    };
    // Print leaves template.zip and template.html in this directory. Removing the zip first stops
    // a previous case's file from passing the comparison.
    const std::string tmp(GetTempDir().fn_str());
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.sample << " / " << c.overLimit);
        // Clearing lastFrame lets a case without a report prove that no window was made.
        ZolReport.lastFrame = nullptr;
        ::unlink((tmp + "template.zip").c_str());
        const bool made = ZolReport.Print(c.sample, c.overLimit, nullptr, false);
        EXPECT_EQ(made, c.flag != 0);
        if (!made) {
            EXPECT_EQ(ZolReport.lastFrame, nullptr);
            continue;
        }
        ASSERT_NE(ZolReport.lastFrame, nullptr);
        EXPECT_TRUE(ZolReport.lastFrame->IsShown());
        // The unpacked archive must equal the selected template blob byte for byte. Because dust's
        // levels 3 and 4 are copies of steel's 1 and 2, this tells whose template was chosen.
        EXPECT_EQ(ReadFile(tmp + "template.zip"), TemplateBlob(c.sample == 10 ? kSteel : kDust, c.flag));
        const std::string page = ReadFile(tmp + "template.html");
        EXPECT_NE(page.find("<VEC src=\"VEC_GRAPH\""), std::string::npos);
        if (c.sample == 10) {
            EXPECT_NE(page.find("Sample report No. 10"), std::string::npos);
            EXPECT_NE(page.find("Cs-137"), std::string::npos);
        }
        EXPECT_NE(FindVecCell(ZolReport.lastFrame->htmlWindow->GetInternalRepresentation()), nullptr);
        // Closing the windows is expected to clear lastFrame again before the next case.
        CloseFrames();
        EXPECT_EQ(ZolReport.lastFrame, nullptr);
    }
    EXPECT_TRUE(services.errors.empty());
}

TEST_F(ReportGuiTest, SpectrumCellPixelsAndItsOwnPlot)
{
    ASSERT_TRUE(PrintSample(10, nullptr, true));
    TReportFrame *first = ZolReport.lastFrame;
    ASSERT_NE(first, nullptr);
    wxHtmlVectCell *cell = FindVecCell(first->htmlWindow->GetInternalRepresentation());
    ASSERT_NE(cell, nullptr);
    // The cell's laid-out size in screen pixels; later checks index pixels relative to it.
    const int w = cell->GetWidth(), h = cell->GetHeight();
    ASSERT_GT(w, 100);
    ASSERT_GT(h, 100);

    // Draws the cell into a bitmap with a 5-pixel white border, shifted so the cell's top-left
    // lands at (5,5). INT_MAX as the view's bottom keeps anything from being clipped. The bitmap
    // is deselected before conversion and the result written out.
    auto render = [&](wxImage *img) {
        wxBitmap bmp(w + 10, h + 10, 24);
        wxMemoryDC dc(bmp);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        wxHtmlRenderingInfo info;
        cell->Draw(dc, 5 - cell->GetPosX(), 5 - cell->GetPosY(), 0, INT_MAX, info);
        dc.SelectObject(wxNullBitmap);
        *img = bmp.ConvertToImage();
    };
    // Counts black pixels at least 12 pixels inside each edge, so the frame lines themselves are
    // not counted.
    auto blackInside = [&](const wxImage &img) {
        int n = 0;
        for (int y = 5 + 12; y < 5 + h - 12; ++y)
            for (int x = 5 + 12; x < 5 + w - 12; ++x)
                n += IsBlack(img, x, y);
        return n;
    };
    wxImage img;
    render(&img);
    // The frame: black on all four sides, white just outside.
    // (Corners are left to the rasteriser.)
    for (int y = 5 + 3; y < 5 + h - 3; y += 7) {
        EXPECT_TRUE(IsBlack(img, 5, y)) << y;
        EXPECT_TRUE(IsBlack(img, 5 + w - 1, y)) << y;
    }
    for (int x = 5 + 3; x < 5 + w - 3; x += 7) {
        EXPECT_TRUE(IsBlack(img, x, 5)) << x;
        EXPECT_TRUE(IsBlack(img, x, 5 + h - 1)) << x;
    }
    // The columns just left and just right of the frame at mid-height.
    EXPECT_FALSE(IsBlack(img, 4, 5 + h / 2));
    EXPECT_FALSE(IsBlack(img, 5 + w, 5 + h / 2));
    const int withSample = blackInside(img);

    // The sample layer is what adds black inside the frame.
    const std::shared_ptr<const TReportPlotData> kept = cell->GetPlot();
    ASSERT_TRUE(kept);
    auto empty = std::make_shared<TReportPlotData>(*kept);
    std::fill(std::begin(empty->layer0), std::end(empty->layer0), 0.0f);
    cell->SetPlot(empty);
    render(&img);
    EXPECT_GT(withSample, blackInside(img) + 200);
    cell->SetPlot(kept);

    // A second report leaves the first window's picture alone.
    ASSERT_TRUE(PrintSample(11, nullptr, true));
    EXPECT_NE(ZolReport.lastFrame, first);
    EXPECT_EQ(first->GetPlot()->layer0[49], 49.0f);
    EXPECT_EQ(cell->GetPlot()->layer0[49], 49.0f);
    EXPECT_EQ(ZolReport.plot.layer0[49], 7.0f);
}

TEST_F(ReportGuiTest, PrintedPageAtPixelScaleFourAndAHalf)
{
    // A frame made directly, without PrintSample, so the page and plot are fully under the test's
    // control.
    auto *frame = new TReportFrame("r", wxPoint(50, 50), wxSize(650, 540), nullptr);
    TReportPlotData plot;
    for (int i = 0; i < kReportChannels; ++i)
        plot.layer0[i] = float(i % 50);
    frame->SetPlot(plot);
    const std::string page = dir_ + "page.html";
    // Two 400 x 300 vector cells separated by a line break.
    WriteFile(page, "<html><body><VEC src=\"x\" width=400 height=300><br>"
                    "<VEC src=\"x\" width=400 height=300></body></html>\n");
    std::unique_ptr<wxHtmlPrintout> printout(frame->NewPrintout(wxString::FromUTF8(page)));

    // 432 dpi printer over a 96 dpi screen: pixel scale 4.5.
    const int pw = 2400, ph = 2800;
    wxBitmap bmp(pw, ph, 24);
    wxMemoryDC dc(bmp);
    printout->SetDC(&dc);
    printout->SetPageSizePixels(pw, ph);
    // Page size in millimetres at 432 dpi. 2400 * 25.4 / 432 = 141.1 rounds to 141, and 2800 *
    // 25.4 / 432 = 164.6 rounds to 165.
    printout->SetPageSizeMM(int(pw * 25.4 / 432 + 0.5), int(ph * 25.4 / 432 + 0.5));
    printout->SetPPIPrinter(432, 432);
    printout->SetPPIScreen(96, 96);
    printout->SetPaperRectPixels(wxRect(0, 0, pw, ph));
    // The calls follow the order a wxPrinter uses: prepare, begin printing, page info, begin
    // document, pages, end document, end printing.
    printout->OnPreparePrinting();
    printout->OnBeginPrinting();
    int minPage, maxPage, from, to;
    printout->GetPageInfo(&minPage, &maxPage, &from, &to);
    // Two 1350-pixel pictures do not fit between the 5 mm margins of one page.
    EXPECT_EQ(maxPage, 2);
    ASSERT_TRUE(printout->OnBeginDocument(minPage, maxPage));

    // The bitmap must be deselected for conversion, then selected again so the next page draws
    // into it.
    auto renderPage = [&](int pg) {
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        EXPECT_TRUE(printout->OnPrintPage(pg));
        dc.SelectObject(wxNullBitmap);
        wxImage img = bmp.ConvertToImage();
        dc.SelectObject(bmp);
        return img;
    };
    // Scans row by row, so the first hit lies on the top edge of the first frame on the page.
    auto firstBlack = [&](const wxImage &img, int *x0, int *y0) {
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x)
                if (IsBlack(img, x, y)) {
                    *x0 = x;
                    *y0 = y;
                    return true;
                }
        return false;
    };

    graph_spect_params_t params;
    ReportGraphParams(plot, &params);
    // Screen margins scale by 4.5 and are truncated; a margin of 10 gives 45 printer pixels.
    EXPECT_EQ(int(params.margin_right * 4.5f), 45);
    EXPECT_EQ(int(params.margin_top * 4.5f), 45);

    for (int pg = 1; pg <= 2; ++pg) {
        SCOPED_TRACE(pg);
        const wxImage img = renderPage(pg);
        int xs = 0, y0 = 0;
        ASSERT_TRUE(firstBlack(img, &xs, &y0));
        // The rightmost black pixel on the frame's top row.
        int xe = xs;
        for (int x = xs; x < pw; ++x)
            if (IsBlack(img, x, y0))
                xe = x;
        ASSERT_GE(xe - xs, 1796) << xs << "," << y0;
        // The frame's corner pixels may stay unpainted.
        const int x0 = xe - xs == 1797 ? xs - 1 : xs;
        ASSERT_GE(x0, 0);
        // These bounds keep every later pixel read inside the bitmap.
        ASSERT_LT(x0 + 1800, pw);
        ASSERT_LT(y0 + 1352, ph);
        // A whole picture starts at the top of each page: 1800 x 1350 frame.
        EXPECT_LT(y0, 200);
        for (int x = x0 + 3; x < x0 + 1797; x += 9)
            ASSERT_TRUE(IsBlack(img, x, y0)) << x;
        for (int y = y0 + 3; y < y0 + 1347; y += 9) {
            ASSERT_TRUE(IsBlack(img, x0, y)) << y;
            ASSERT_TRUE(IsBlack(img, x0 + 1799, y)) << y;
        }
        // One pixel right of the frame and two rows below it must not be black.
        EXPECT_FALSE(IsBlack(img, x0 + 1800, y0 + 700));
        EXPECT_FALSE(IsBlack(img, x0 + 700, y0 + 1350 + 2));
        // Nothing below it on the page: the second picture was not split.
        for (int y = y0 + 1352; y < ph; y += 3)
            ASSERT_FALSE(IsBlack(img, x0, y)) << y;

        // The plot keeps the 45-pixel right and top margins free and fills
        // the rest.
        int inMargins = 0, inPlot = 0;
        // Samples every second pixel inside the frame. Points in the right 45 columns or top 45
        // rows, with 2 pixels of slack, must be white; the plot area must have over 5000 non-white
        // samples.
        for (int y = y0 + 3; y < y0 + 1347; y += 2)
            for (int x = x0 + 3; x < x0 + 1797; x += 2) {
                const bool margin = x > x0 + 1800 - 45 + 2 || y < y0 + 45 - 2;
                (margin ? inMargins : inPlot) += !IsWhite(img, x, y);
            }
        EXPECT_EQ(inMargins, 0);
        EXPECT_GT(inPlot, 5000);
    }
    printout->OnEndDocument();
    printout->OnEndPrinting();
    // The DC is detached before it goes out of scope at the end of the test.
    printout->SetDC(nullptr);
    frame->Destroy();
}

TEST_F(ReportGuiTest, PrintFileGivesAPdfWithoutADialog)
{
    const std::string pdf = dir_ + "out.pdf";
    // The options file names the PDF to print into; with preview off, PrintSample is expected to
    // write that file without a dialog.
    WriteFile(dir_ + "zolvex.conf", "PrintFile=" + pdf + "\n");
    Options.PrintPreview = 0;
    ASSERT_TRUE(PrintSample(10, nullptr, false));
    const std::string bytes = ReadFile(pdf);
    ASSERT_GT(bytes.size(), 1000u);
    // A PDF header, the end-of-file marker with its newline, and a page count of one.
    EXPECT_EQ(bytes.substr(0, 5), "%PDF-");
    EXPECT_EQ(bytes.substr(bytes.size() - 6), "%%EOF\n");
    EXPECT_NE(bytes.find("/Count 1"), std::string::npos);
    // No window stays behind.
    wxTheApp->ProcessIdle();
    EXPECT_EQ(ZolReport.lastFrame, nullptr);
    // A sample without a result row prints nothing.
    ::unlink(pdf.c_str());
    // Sample 12 has a spectrum but no DB_RESULTS row, so PrintSample is expected to fail and write
    // no file.
    Sample(12, kSteel, 100, 0);
    EXPECT_FALSE(PrintSample(12, nullptr, false));
    EXPECT_TRUE(ReadFile(pdf).empty());

    // The options file keeps the key; saving the options never adds it.
    WriteFile(dir_ + "zolvex.conf", "");
    EXPECT_TRUE(Options.Save());
    EXPECT_EQ(ReadFile(dir_ + "zolvex.conf").find("PrintFile"), std::string::npos);
}

TEST_F(ReportGuiTest, PrinterGetsThePagesOfTheReportFile)
{
    const std::string pdf = dir_ + "out.pdf";
    WriteFile(dir_ + "zolvex.conf", "PrintFile=" + pdf + "\n");
    Options.PrintPreview = 0;
    ASSERT_TRUE(PrintSample(10, nullptr, false)); // steel, below the limit
    const wxImage file = PdfFirstPage(ReadFile(pdf));
    ASSERT_TRUE(file.IsOk());

    // The printer's sheet: A4 at 300 dpi, twice the file's page.
    auto *frame = new TReportFrame("r", wxPoint(50, 50), wxSize(650, 540), nullptr);
    // Uses the plot and page path left by the PrintSample call above.
    frame->SetPlot(ZolReport.plot);
    std::unique_ptr<wxPrintout> printout(frame->NewPrinterPrintout(ZolReport.pagePath));
    ASSERT_TRUE(printout);
    // The sheet is twice the file page in each direction, so file pixel (x, y) corresponds to
    // sheet pixel (2x, 2y).
    const int pw = 2 * file.GetWidth(), ph = 2 * file.GetHeight();
    wxBitmap bmp(pw, ph, 24);
    {
        wxMemoryDC dc(bmp);
        // Not white: what is white on the sheet was printed so.
        dc.SetBackground(wxBrush(wxColour(255, 0, 255)));
        dc.Clear();
        printout->SetDC(&dc);
        printout->SetPageSizePixels(pw, ph);
        // A4 in millimetres at 300 dpi, with the same 96-dpi screen scale as the preview.
        printout->SetPageSizeMM(210, 297);
        printout->SetPPIPrinter(300, 300);
        printout->SetPPIScreen(96, 96);
        printout->SetPaperRectPixels(wxRect(0, 0, pw, ph));
        printout->OnPreparePrinting();
        printout->OnBeginPrinting();
        int minPage = 0, maxPage = 0, from = 0, to = 0;
        printout->GetPageInfo(&minPage, &maxPage, &from, &to);
        EXPECT_EQ(minPage, 1);
        EXPECT_EQ(maxPage, 1);
        ASSERT_TRUE(printout->OnBeginDocument(1, 1));
        EXPECT_TRUE(printout->OnPrintPage(1));
        printout->OnEndDocument();
        printout->OnEndPrinting();
        printout->SetDC(nullptr);
    }
    const wxImage sheet = bmp.ConvertToImage();
    frame->Destroy();

    // The results table's header row: the rows of its grey cells.
    int top = -1, bottom = -1;
    // Rows go from the top down. The loop keeps going until a band of grey rows has started and
    // then stops at the first row after it that is not grey, so only the first band is kept. A row
    // counts as grey when over half of its pixels are exactly 0xd8 grey.
    for (int y = 0; y < file.GetHeight() && (bottom < 0 || bottom == y - 1); ++y) {
        int grey = 0;
        for (int x = 0; x < file.GetWidth(); ++x)
            grey += file.GetRed(x, y) == 0xd8 && file.GetGreen(x, y) == 0xd8 && file.GetBlue(x, y) == 0xd8;
        if (grey > file.GetWidth() / 2) {
            top = top < 0 ? y : top;
            bottom = y;
        }
    }
    ASSERT_GT(top, 0);
    ASSERT_GT(bottom, top + 10);
    // Its titles' dark pixels print dark.
    int titles = 0, lost = 0;
    // Pixels in the band darker than 40 on every channel must stay darker than 150 on the sheet.
    for (int y = top; y <= bottom; ++y)
        for (int x = 0; x < file.GetWidth(); ++x)
            if (Darker(file, x, y, 40)) {
                ++titles;
                lost += !Darker(sheet, 2 * x, 2 * y, 150);
            }
    EXPECT_GT(titles, 200);
    EXPECT_EQ(lost, 0) << "of " << titles;
    // The body below the tables is white.
    const int bx = file.GetWidth() / 2, by = file.GetHeight() - 120;
    ASSERT_TRUE(IsWhite(file, bx, by));
    EXPECT_TRUE(IsWhite(sheet, 2 * bx, 2 * by));
    // Any point inside an even patch of the page is that colour on the sheet.
    int even = 0, differ = 0;
    // Samples every fifth pixel away from the border. k % 3 and k / 3 walk the 3 x 3
    // neighbourhood; only points whose nine pixels are identical count.
    for (int y = 1; y < file.GetHeight() - 1; y += 5)
        for (int x = 1; x < file.GetWidth() - 1; x += 5) {
            bool same = true;
            for (int k = 0; k < 9 && same; ++k)
                same = Near(file, x, y, file, x - 1 + k % 3, y - 1 + k / 3, 0);
            if (!same)
                continue;
            ++even;
            // Both (2x, 2y) and (2x + 1, 2y + 1) on the sheet must be within 2 per channel of the
            // file's pixel.
            differ += !Near(file, x, y, sheet, 2 * x, 2 * y, 2) || !Near(file, x, y, sheet, 2 * x + 1, 2 * y + 1, 2);
        }
    EXPECT_GT(even, 50000);
    EXPECT_EQ(differ, 0) << "of " << even;
}

TEST(ReportLocations, OnlyLocalFilesOpen)
{
    const struct {
        const char *url;
        bool local;
    } cases[] = {
        {"logo.png", true},
        {"/tmp/zolvex_x/logo.png", true},
        {"file:///tmp/x/logo.png", true},
        {"file:/tmp/x/logo.png", true},
        {"memory:logo.png", true},
        {"/tmp/t.zip#zip:logo.png", true},
        {"http://example.com/logo.png", false},
        {"HTTPS://example.com/logo.png", false},
        {"ftp://example.com/x", false},
        {"file://otherhost/x.png", false},
        {"http://example.com/t.zip#zip:logo.png", false},
    };
    // Plain paths, file: URLs without a host, memory: and local zip archives count as local.
    // Remote schemes in any case, and a zip reached through http, do not.
    for (const auto &c : cases)
        EXPECT_EQ(IsLocalReportLocation(c.url), c.local) << c.url;

    // Registering twice must leave the handlers as a single registration would.
    RegisterReportFileSystem();
    RegisterReportFileSystem();
    EXPECT_FALSE(wxFileSystem::HasHandlerForPath("http://127.0.0.1:1/logo.png"));
    EXPECT_FALSE(wxFileSystem::HasHandlerForPath("ftp://127.0.0.1:1/logo.png"));
    EXPECT_TRUE(wxFileSystem::HasHandlerForPath("/tmp/t.zip#zip:logo.png"));
    wxFileSystem fs;
    // Loopback port 1; opening the http location is expected to give no file.
    EXPECT_EQ(fs.OpenFile("http://127.0.0.1:1/logo.png"), nullptr);
}

} // namespace
