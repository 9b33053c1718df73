// The main window up to its construction, the splash label, the language
// dialogs and the services the application installs for the layers below.
#include "app_test_env.h"

#include "app/app_services.h"
#include "app/empty.h"
#include "app/globals.h"
#include "app/lng.h"
#include "main/app.h"
#include "main/mainframe.h"
#include "ui/dialogs.h"

#include <wx/bitmap.h>
#include <wx/combobox.h>
#include <wx/dcmemory.h>
#include <wx/display.h>
#include <wx/filefn.h>
#include <wx/image.h>
#include <wx/log.h>

namespace {

// Puts the global Options back to defaults when the test's scope ends, including an early return
// from a failed ASSERT, so one test's settings do not reach the next.
struct OptionsReset {
    ~OptionsReset() { Options.InitDefaults(); }
};

} // namespace

TEST(MainFrame, ConstructionFillsColoursAndTakesTheStoredGeometry)
{
    OptionsReset reset;
    TDialogScriptScope scope;
    apptest::ScratchConfig config;
    apptest::EnvVar port("ZOL_REMOTE_PORT", "0");
    // Cleared first, so a count of 11 afterwards shows that the constructor itself filled the
    // colour table.
    ROIColors.Count = 0;
    // Set to a nonzero value, so the later check for 0 shows that the constructor resets the
    // operation.
    Operation = 2;
    Options.WindowLeft = 100;
    Options.WindowTop = 80;
    Options.WindowWidth = 900;
    Options.WindowHeight = 600;
    TMainFrame *frame = new TMainFrame("Zolvex", wxPoint(50, 50), wxSize(450, 340));
    EXPECT_EQ(Operation, 0);
    EXPECT_EQ(ROIColors.Count, 11);
    EXPECT_EQ(ROIColors.Colours[4], wxColour(0, 255, 255));
    EXPECT_EQ(ROIColors.Colours[10], wxColour(255, 20, 147));
    EXPECT_EQ(ROIColors.Names[9], "Light green");
    EXPECT_EQ(frame->GetName(), "frame");
    EXPECT_TRUE(frame->GetIcon().IsOk());
    EXPECT_EQ(frame->GetIcon().GetWidth(), 32);
    EXPECT_EQ(frame->GetSize(), wxSize(900, 600));
    EXPECT_EQ(frame->GetPosition(), wxPoint(100, 80));
    EXPECT_EQ(frame->GetMinSize(), wxSize(780, 540));

    // Device type 0 is the deviceless mode; Initialize builds the six pages but selects none until
    // a login.
    Options.DeviceType = 0;
    frame->Initialize();
    ASSERT_NE(frame->Changer, nullptr);
    EXPECT_EQ(frame->Changer->Count, 6);
    EXPECT_EQ(frame->Changer->Current, nullptr) << "no page before the login";
    delete frame; // now: a later test's event loop must not find it (nor its queued login)
}

TEST(MainFrame, RejectedGeometryFillsTheWorkArea)
{
    OptionsReset reset;
    // 700 is under the 780 minimum width, so the stored geometry is rejected and the frame takes
    // the whole client display area at the origin instead.
    Options.WindowWidth = 700; // below the minimum width
    Options.WindowHeight = 600;
    TMainFrame *frame = new TMainFrame("Zolvex", wxPoint(50, 50), wxSize(450, 340));
    wxRect work = wxGetClientDisplayRect();
    EXPECT_EQ(frame->GetSize(), work.GetSize());
    EXPECT_EQ(frame->GetPosition(), wxPoint(0, 0));
    // ROIColors is global and still holds the 11 entries from earlier construction, so the count
    // staying at 11 shows that the entries are not appended again.
    EXPECT_EQ(ROIColors.Count, 11) << "a second window does not add the colours again";
    delete frame; // now: a later test's event loop must not find it (nor its queued login)
}

// The label is drawn on a white 300x100 bitmap, and the pixels with red below 128 give its
// bounding box: the left edge lies past x=150, the right edge sits 10 to 14 pixels from the
// border, and the top is 10 to 16 pixels down.
TEST(Splash, LabelSitsTopRight)
{
    EXPECT_EQ(SplashLabel(), "version:3.0.5");
    wxBitmap picture(300, 100);
    {
        wxMemoryDC dc(picture);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
    }
    DrawSplashLabel(picture, SplashLabel());
    wxImage img = picture.ConvertToImage();
    // maxX starts at -1, so it stays negative when no dark pixel is found, and the ASSERT below
    // then stops the test.
    int minX = img.GetWidth(), maxX = -1, minY = img.GetHeight();
    for (int y = 0; y < img.GetHeight(); ++y)
        for (int x = 0; x < img.GetWidth(); ++x)
            if (img.GetRed(x, y) < 128) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
            }
    ASSERT_GE(maxX, 0) << "the label was drawn";
    EXPECT_GT(minX, 150) << "right-aligned";
    EXPECT_LE(maxX, 300 - 10);
    EXPECT_GE(maxX, 300 - 14);
    EXPECT_GE(minY, 10);
    EXPECT_LE(minY, 16);
}

TEST(Splash, PictureComesFromTheArchive)
{
    ASSERT_TRUE(FS.Init(wxString(ZOL_APP_DIR) + "/res.dat"));
    wxBitmap bmp;
    ASSERT_TRUE(FS.LoadBitmap(&bmp, "splash/splash.png"));
    EXPECT_TRUE(bmp.IsOk());
    EXPECT_GT(bmp.GetWidth(), 200);
    // A failed load leaves the passed bitmap as it was, which the 7-pixel width shows.
    wxBitmap kept(7, 7);
    EXPECT_FALSE(FS.LoadBitmap(&kept, "splash/none.png"));
    EXPECT_EQ(kept.GetWidth(), 7);
    // The size argument scales the loaded picture to exactly 20x10.
    ASSERT_TRUE(FS.LoadBitmap(&bmp, "icons/quit.png", wxSize(20, 10)));
    EXPECT_EQ(bmp.GetSize(), wxSize(20, 10));
}

TEST(Services, UiServicesWorkOverTheGlobals)
{
    OptionsReset reset;
    ASSERT_TRUE(FS.Init(wxString(ZOL_APP_DIR) + "/res.dat"));
    // Each service call reads or writes a global: the FS archive for bitmaps, Options.LogScale,
    // Options.AxisEnergy and SelectedDirectory.
    TZolAppUiServices ui;
    wxBitmap bmp(3, 3);
    EXPECT_TRUE(ui.LoadBitmap(bmp, "icons/log.png"));
    EXPECT_EQ(bmp.GetWidth(), 24);
    wxBitmap kept(3, 3);
    EXPECT_FALSE(ui.LoadBitmap(kept, "icons/none.png"));
    EXPECT_EQ(kept.GetWidth(), 3);
    ui.SetLogScale(true);
    EXPECT_EQ(Options.LogScale, 1);
    Options.AxisEnergy = 0;
    EXPECT_FALSE(ui.AxisEnergy());
    ui.SetSelectedDirectory("/data/spectra");
    EXPECT_EQ(SelectedDirectory, "/data/spectra");
}

// A direct error box and a wxLogError routed through TZolLogGui both end up as dialog-script
// calls, in that order, so exactly two are recorded.
TEST(Services, DatabaseErrorsAndToolkitErrorsGoThroughTheDialogService)
{
    OptionsReset reset;
    TDialogScriptScope scope;
    TZolGuiDbServices db;
    db.ShowErrorBox("Could not reach server!", "Error");
    Options.Locale = "de";
    EXPECT_EQ(db.LocaleOption(), "de");

    TZolLogGui *log = new TZolLogGui;
    // The previous log target is kept and restored before the new one is deleted. The flush
    // delivers the buffered message while TZolLogGui is still active.
    wxLog *old = wxLog::SetActiveTarget(log);
    wxLogError("Cannot open file '%s'.", "x.spc");
    wxLog::FlushActive();
    wxLog::SetActiveTarget(old);
    delete log;

    ASSERT_EQ(TDialogScript::Calls().size(), 2u);
    EXPECT_EQ(TDialogScript::Calls()[0].text, "Could not reach server!");
    EXPECT_TRUE(TDialogScript::Calls()[0].style & wxICON_ERROR);
    EXPECT_EQ(TDialogScript::Calls()[1].text, "Cannot open file 'x.spc'.");
}

TEST(Language, DialogAndComboOfferEnglishFirst)
{
    apptest::ScratchDir dir;
    wxString cwd = wxGetCwd();
    ASSERT_TRUE(wxSetWorkingDirectory(dir.wx()));
    // Only locale/de exists in the scratch directory, so the lists hold English, which is always
    // offered first, plus German.
    apptest::WriteFile(dir / "locale/de/zolvex.mo", ""); // presence is what counts for the lists

    {
        TDialogScriptScope scope;
        wxString value = "DE";
        // The uppercase preselection "DE" comes back as "de" when the default answer is taken.
        EXPECT_TRUE(SelectLangDlg(nullptr, &value)); // default answer: the preselection
        EXPECT_EQ(value, "de");
        ASSERT_EQ(TDialogScript::Calls().size(), 1u);
        EXPECT_EQ(TDialogScript::Calls()[0].caption, "Language selection");
        EXPECT_EQ(TDialogScript::Calls()[0].text, "Select default program language");

        // Choice 0 is English, the first entry. Cancel then returns false and leaves the value
        // unchanged.
        TDialogScript::AnswerChoice(0);
        EXPECT_TRUE(SelectLangDlg(nullptr, &value));
        EXPECT_EQ(value, "en");
        TDialogScript::AnswerCancel();
        EXPECT_FALSE(SelectLangDlg(nullptr, &value));
        EXPECT_EQ(value, "en");
    }

    wxFrame *frame = new wxFrame(nullptr, wxID_ANY, "combo");
    wxComboBox *combo = new wxComboBox(frame, wxID_ANY);
    combo->Append("stale");
    AddLanguagesToCombo(combo, "de");
    // The "stale" entry is gone and only two remain, so the combo is cleared before it is filled.
    ASSERT_EQ(combo->GetCount(), 2u);
    EXPECT_EQ(combo->GetString(0), "English");
    EXPECT_EQ(combo->GetString(1), "German");
    EXPECT_EQ(combo->GetSelection(), 1);
    AddLanguagesToCombo(combo, "en");
    EXPECT_EQ(combo->GetSelection(), 0);
    delete frame; // now: a later test's event loop must not find it (nor its queued login)

    wxSetWorkingDirectory(cwd);
}
