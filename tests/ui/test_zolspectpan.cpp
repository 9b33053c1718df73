// The spectrum view in a real window: the spectrum it keeps and saves, the
// two options it keeps in step, its tool column, context menu, scroll bar and
// read-out. Events are sent to the controls' handlers as the toolkit would.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/scrolbar.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "gui_steps.h"
#include "ui/dialogs.h"
#include "ui/ui_services.h"
#include "ui/zolspectpan.h"

namespace {

// Stored options as a test sets them; icons of distinct widths by name.
class TestServices : public TZolUiServices {
public:
    // The icon widths encode which picture was loaded: lin 10, log 11, channel 12, kev 13. Any
    // other name fails to load.
    bool LoadBitmap(wxBitmap &bmp, const wxString &name) override
    {
        static const char *names[] = {"icons/lin.png", "icons/log.png", "icons/channel.png", "icons/kev.png"};
        for (int k = 0; k < 4; k++)
            if (name == names[k]) {
                bmp = wxBitmap(10 + k, 10);
                return true;
            }
        return false;
    }
};

// Read in binary mode, so the CRLF line ends of a saved file are compared exactly.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The expected saved layout: live time, real time, 1024 counts and a last line, each ended by
// CRLF. Counts are printed as signed 32-bit values.
std::string spectrum_file(long long live, long long real, const uint32_t *counts, const char *last)
{
    std::string s = std::to_string(live) + "\r\n" + std::to_string(real) + "\r\n";
    for (int c = 0; c < 1024; c++)
        s += std::to_string((int32_t)counts[c]) + "\r\n";
    return s + last + "\r\n";
}

// All 1024 counts are set whatever n is; every other field stays zero.
TSpectrum filled(int n, uint32_t count)
{
    TSpectrum s{};
    s.num_channels = n;
    for (int c = 0; c < 1024; c++)
        s.counts[c] = count;
    return s;
}

// Each test gets a fresh frame and view, a fresh services object and a fresh empty folder for
// saved files.
class ViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registered before Build, because the view takes its starting options from the services
        // when it is constructed.
        SetUIServices(&services);
        // CreateTempFileName creates a file with a unique name; the file is removed and a folder
        // is made under that name.
        dir = wxFileName::CreateTempFileName("zolview");
        wxRemoveFile(dir);
        wxFileName::Mkdir(dir);
        Build();
    }
    void TearDown() override
    {
        // Destroying the frame also destroys the view, which happens before the services are
        // unregistered.
        frame->Destroy();
        SetUIServices(nullptr);
        wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE);
    }
    void Build()
    {
        frame = new wxFrame(nullptr, wxID_ANY, "view", wxDefaultPosition, wxSize(900, 700));
        view = new TZolSpectPanel(frame, 1);
        // A fixed size gives the canvas a known plot area for the mouse and wheel coordinates used
        // below.
        view->SetSize(0, 0, 880, 660);
        view->Layout();
        frame->Show();
    }
    void Rebuild()
    {
        // Rebuild builds a new view, which reads the options stored since SetUp.
        frame->Destroy();
        Build();
    }
    // Some updates, such as the scroll bar's, arrive as queued events and show only after this
    // call.
    void Pending() { wxTheApp->ProcessPendingEvents(); }
    wxBitmapToggleButton *Toggle(int id) { return dynamic_cast<wxBitmapToggleButton *>(view->FindWindow(id)); }
    void Menu(int id)
    {
        // Context-menu commands reach the canvas first and travel on to the view.
        wxCommandEvent e(wxEVT_MENU, id);
        e.SetEventObject(view->SpectPanel);
        view->SpectPanel->ProcessWindowEvent(e);
    }
    // The value is set before the event is sent, so handlers that read the button or the event's
    // int both see the new state.
    void Press(int id, bool value)
    {
        wxBitmapToggleButton *t = Toggle(id);
        t->SetValue(value);
        wxCommandEvent e(wxEVT_TOGGLEBUTTON, id);
        e.SetInt(value);
        e.SetEventObject(t);
        t->ProcessWindowEvent(e);
    }
    void Click(int id) { ClickButton(view->FindWindow(id)); }
    // A rotation equal to the delta is one wheel notch.
    void Wheel(int x, int rotation)
    {
        wxMouseEvent e(wxEVT_MOUSEWHEEL);
        e.m_x = x;
        e.m_y = 100;
        e.m_wheelRotation = rotation;
        e.m_wheelDelta = 120;
        e.SetEventObject(view->SpectPanel);
        view->SpectPanel->ProcessWindowEvent(e);
    }
    bool Checked(int id) { return view->GetContextMenu()->IsChecked(id); }

    TestServices services;
    wxString dir;
    wxFrame *frame = nullptr;
    TZolSpectPanel *view = nullptr;
};

} // namespace

// The edge channels of every spectrum a page passes are zeroed in the page's
// own record, which keeps the change: the pages evaluate and store it so.
TEST_F(ViewTest, SetDevSpectZeroesTheEdgeChannelsInTheCallersRecord)
{
    // Both a full and a half channel count are tested. With 512 channels the zeroed edges are
    // channels 0 to 3 and 511, and channels 512 to 1023 keep their counts.
    for (int n : {1024, 512}) {
        TSpectrum s{};
        s.live_time = 600000;
        s.real_time = 601234;
        s.num_channels = n;
        s.reserved1 = 1234;
        s.elapsed = 42;
        for (int c = 0; c < 1024; c++)
            s.counts[c] = 1000 + c;
        TSpectrum original = s;
        view->SetDevSpect(0, &s);
        for (int c = 0; c < 1024; c++) {
            bool edge = c <= 3 || c == n - 1;
            EXPECT_EQ(s.counts[c], edge ? 0u : original.counts[c]) << n << " " << c;
        }
        // The zeroed channels are blanked in both records, so memcmp then shows that live time,
        // real time, reserved1, elapsed and every other count came through unchanged.
        s.counts[0] = original.counts[0] = 0; // compare the rest of the record as a whole
        s.counts[1] = s.counts[2] = s.counts[3] = s.counts[n - 1] = 0;
        original.counts[1] = original.counts[2] = original.counts[3] = original.counts[n - 1] = 0;
        EXPECT_EQ(std::memcmp(&s, &original, sizeof(s)), 0);
        // The kept copy and the canvas hold the changed record.
        EXPECT_EQ(std::memcmp(&view->KeptSpectrum(), &s, sizeof(s)), 0);
        // Canvas layer 0 carries the counts: channel 3 is zero and channel 4 keeps 1000 + 4. extra
        // carries elapsed.
        graph_spect_buff_t &b = view->SpectPanel->Buff();
        EXPECT_EQ(b.layers[0][3], 0);
        EXPECT_EQ(b.layers[0][4], 1004);
        EXPECT_EQ(b.layers[0][n - 1], 0);
        EXPECT_EQ(b.extra, 42);
        EXPECT_EQ(view->SpectPanel->Params().layer_visible[0], 1);
        // A saved file equals it as well.
        wxString path = dir + "/kept.spc";
        ASSERT_TRUE(view->SaveSpect(path));
        EXPECT_EQ(read_file(path.ToStdString()), spectrum_file(600000, 601234, s.counts, "12.3 0 3 0"));
    }
}

// 5000 channels are held at 1024, so the top edge is channel 1023 and channel 1022 keeps 7.
TEST_F(ViewTest, ChannelCountsBeyondTheRecordAreHeldAt1024)
{
    TSpectrum s = filled(5000, 7);
    view->SetDevSpect(0, &s);
    EXPECT_EQ(s.counts[1023], 0u);
    EXPECT_EQ(s.counts[1022], 7u);
    // With zero channels, channel 4 keeps the count written into it.
    s.num_channels = 0;
    s.counts[4] = 9;
    view->SetDevSpect(0, &s);
    EXPECT_EQ(s.counts[4], 9u);
}

// Options stored in the services take effect only through Rebuild, which builds a new view.
TEST_F(ViewTest, StoredOptionsSetTheStartingState)
{
    // Defaults: linear, keV.
    EXPECT_FALSE(Toggle(ID_SPECT_LINLOG)->GetValue());
    EXPECT_TRUE(Toggle(ID_SPECT_CHKEV)->GetValue());
    EXPECT_TRUE(Checked(ID_SPECT_MENU_LIN));
    EXPECT_TRUE(Checked(ID_SPECT_MENU_KEV));

    services.SetLogScale(true);
    services.SetAxisEnergy(false);
    Rebuild();
    EXPECT_TRUE(Toggle(ID_SPECT_LINLOG)->GetValue());
    EXPECT_FALSE(Toggle(ID_SPECT_CHKEV)->GetValue());
    EXPECT_FALSE(Toggle(ID_SPECT_ZOOM_EXT)->GetValue());
    EXPECT_TRUE(Checked(ID_SPECT_MENU_LOG));
    EXPECT_FALSE(Checked(ID_SPECT_MENU_LIN));
    EXPECT_TRUE(Checked(ID_SPECT_MENU_CHANNELS));
    EXPECT_FALSE(Checked(ID_SPECT_MENU_KEV));
    EXPECT_EQ(view->SpectPanel->Buff().log_scale, 1);
    EXPECT_EQ(view->SpectPanel->Params().axis_energy, 0);
    // The pressed toggle shows the second icon.
    EXPECT_EQ(Toggle(ID_SPECT_LINLOG)->GetBitmapLabel().GetWidth(), 11);
    EXPECT_EQ(Toggle(ID_SPECT_CHKEV)->GetBitmapLabel().GetWidth(), 12);
}

// The menu entries and the toggles are two controls for the same two options. Each change is
// stored in the services, mirrored on the other control and passed to the canvas.
TEST_F(ViewTest, CountScaleAndAxisFollowMenuAndToggles)
{
    Menu(ID_SPECT_MENU_LIN); // linear already: stays, stored again
    EXPECT_FALSE(services.LogScale());
    EXPECT_TRUE(Checked(ID_SPECT_MENU_LIN));

    Press(ID_SPECT_LINLOG, true);
    EXPECT_TRUE(services.LogScale());
    EXPECT_TRUE(Checked(ID_SPECT_MENU_LOG));
    EXPECT_FALSE(Checked(ID_SPECT_MENU_LIN));
    EXPECT_EQ(view->SpectPanel->Buff().log_scale, 1);
    EXPECT_EQ(Toggle(ID_SPECT_LINLOG)->GetBitmapLabel().GetWidth(), 11);

    Menu(ID_SPECT_MENU_LIN);
    EXPECT_FALSE(services.LogScale());
    EXPECT_FALSE(Toggle(ID_SPECT_LINLOG)->GetValue());
    EXPECT_EQ(view->SpectPanel->Buff().log_scale, 0);
    EXPECT_EQ(Toggle(ID_SPECT_LINLOG)->GetBitmapLabel().GetWidth(), 10);

    Menu(ID_SPECT_MENU_CHANNELS);
    EXPECT_FALSE(services.AxisEnergy());
    EXPECT_FALSE(Toggle(ID_SPECT_CHKEV)->GetValue());
    EXPECT_TRUE(Checked(ID_SPECT_MENU_CHANNELS));
    EXPECT_EQ(view->SpectPanel->Params().axis_energy, 0);
    Press(ID_SPECT_CHKEV, true);
    EXPECT_TRUE(services.AxisEnergy());
    EXPECT_TRUE(Checked(ID_SPECT_MENU_KEV));
    EXPECT_EQ(view->SpectPanel->Params().axis_energy, 1);
}

// Clear leaves the log count scale in place on the canvas, the toggle and the stored option alike.
TEST_F(ViewTest, ClearKeepsTheCountScaleWithTheToggle)
{
    Press(ID_SPECT_LINLOG, true);
    view->Clear();
    EXPECT_EQ(view->SpectPanel->Buff().log_scale, 1);
    EXPECT_TRUE(Toggle(ID_SPECT_LINLOG)->GetValue());
    EXPECT_TRUE(services.LogScale());
}

// The menu entry flips the armed zoom state each time, and the toggle follows it in both
// directions.
TEST_F(ViewTest, ZoomExtentMenuEntryWhileArmedDisarms)
{
    Press(ID_SPECT_ZOOM_EXT, true);
    EXPECT_TRUE(view->SpectPanel->IsZoomExt());
    Menu(ID_SPECT_MENU_ZOOM_EXT);
    EXPECT_FALSE(view->SpectPanel->IsZoomExt());
    EXPECT_FALSE(Toggle(ID_SPECT_ZOOM_EXT)->GetValue());
    Menu(ID_SPECT_MENU_ZOOM_EXT);
    EXPECT_TRUE(view->SpectPanel->IsZoomExt());
    EXPECT_TRUE(Toggle(ID_SPECT_ZOOM_EXT)->GetValue());
}

// Painting first gives the canvas its geometry. Each wheel notch scales the visible width by 0.7,
// so two notches leave 0.49, a thumb of about 490 out of 1000. The wheel also disarms the
// zoom-extent toggle.
TEST_F(ViewTest, WheelStepReleasesTheToggleAndMovesTheScrollBar)
{
    view->SpectPanel->Paint(false);
    Press(ID_SPECT_ZOOM_EXT, true);
    Wheel(200, 120);
    Wheel(200, 120);
    Pending();
    EXPECT_FALSE(view->SpectPanel->IsZoomExt());
    EXPECT_FALSE(Toggle(ID_SPECT_ZOOM_EXT)->GetValue());
    auto *bar = dynamic_cast<wxScrollBar *>(view->FindWindow(ID_SPECT_SCROLL));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->GetRange(), 1000);
    EXPECT_EQ(bar->GetThumbSize(), graph_trunc(1000 * view->SpectPanel->ZoomWidth()));
    EXPECT_EQ(bar->GetThumbPosition(), graph_trunc(1000 * view->SpectPanel->ZoomPos()));
    EXPECT_NEAR(bar->GetThumbSize(), 490, 1); // 0.7 * 0.7 of the range

    // Scrolling moves the window with the thumb.
    wxScrollEvent e(wxEVT_SCROLL_THUMBTRACK, ID_SPECT_SCROLL, 300, wxHORIZONTAL);
    e.SetEventObject(bar);
    bar->ProcessWindowEvent(e);
    EXPECT_FLOAT_EQ(view->SpectPanel->ZoomPos(), 0.3f);
    EXPECT_EQ(view->SpectPanel->Buff().view_start, graph_nint(0.3 * 1024));

    // The whole range again from the menu.
    Menu(ID_SPECT_ZOOM_FULL);
    Pending();
    EXPECT_EQ(bar->GetThumbSize(), 1000);
    EXPECT_EQ(bar->GetThumbPosition(), 0);
}

// Every channel holds 150, so autoscale picks scale 4. Scale up lowers the index to 3, two
// scale-downs raise it to 5, and auto sets scale_index to -1 while scale_used returns to 4.
TEST_F(ViewTest, ScaleButtonsAndEntries)
{
    TSpectrum s = filled(1024, 150);
    view->SetDevSpect(0, &s);
    view->SpectPanel->Paint(false);
    graph_spect_buff_t &b = view->SpectPanel->Buff();
    EXPECT_EQ(b.scale_used, 4); // top 200
    Click(ID_SPECT_SCALE_UP);
    EXPECT_EQ(b.scale_used, 3);
    Menu(ID_SPECT_SCALE_DOWN);
    Menu(ID_SPECT_SCALE_DOWN);
    EXPECT_EQ(b.scale_used, 5);
    Click(ID_SPECT_SCALE_AUTO);
    EXPECT_EQ(b.scale_index, -1);
    EXPECT_EQ(b.scale_used, 4);
}

// 220.5 rounds to 221 and 661.5 to 662, while 220.4 rounds to 220.
TEST_F(ViewTest, ReadOutRoundsHalvesAwayFromZero)
{
    wxStaticText *channel = new wxStaticText(view, wxID_ANY, "");
    wxStaticText *energy = new wxStaticText(view, wxID_ANY, "");
    view->SetLabels(channel, energy, nullptr); // a label left unset is skipped
    struct Case {
        float channel, energy;
        const char *ch_text, *e_text;
    } cases[] = {{220.4f, 661.5f, "220", "662"}, {220.5f, 661.7f, "221", "662"}, {0.2f, 0.0f, "0", "0"}};
    for (const Case &c : cases) {
        MsgGraphMotionEvent m(wxEVT_MENU, ID_SPECT_GRAPH_MOTION);
        m.channel = c.channel;
        m.energy = c.energy;
        m.counts = 5;
        view->ProcessWindowEvent(m);
        EXPECT_EQ(channel->GetLabel(), c.ch_text);
        EXPECT_EQ(energy->GetLabel(), c.e_text);
    }
}

// The default panel sits under the canvas, two levels of children deep. It holds six static texts,
// of which exactly three parse as whole numbers after a motion over the plot.
TEST_F(ViewTest, DefaultReadOutPanel)
{
    view->CreateDefaultInfoPanel(wxColour(255, 255, 200));
    // A mouse motion over the canvas ends in the three value labels.
    view->SpectPanel->Paint(false);
    graph_spect_buff_t &b = view->SpectPanel->Buff();
    wxMouseEvent e(wxEVT_MOTION);
    e.m_x = (b.plot_left + b.plot_right) / 2;
    e.m_y = b.plot_bottom;
    e.SetEventObject(view->SpectPanel);
    view->SpectPanel->ProcessWindowEvent(e);
    Pending();
    int texts = 0, numbers = 0;
    for (wxWindow *w : view->SpectPanel->GetChildren())
        for (wxWindow *inner : w->GetChildren())
            for (wxWindow *label : inner->GetChildren()) {
                auto *t = dynamic_cast<wxStaticText *>(label);
                if (!t)
                    continue;
                texts++;
                long value = 0;
                // ToLong returns true only when the whole label parses, so the sum counts the
                // numeric labels.
                numbers += t->GetLabel().ToLong(&value);
            }
    EXPECT_EQ(texts, 6);
    EXPECT_EQ(numbers, 3); // channel, energy and counts
}

// Clear also resets the kept record, so the saved live time, real time and counts are all zero.
TEST_F(ViewTest, SaveAfterClearWritesZeros)
{
    TSpectrum s = filled(1024, 3);
    s.live_time = 5;
    view->SetDevSpect(0, &s);
    view->Clear();
    wxString path = dir + "/cleared.spc";
    ASSERT_TRUE(view->SaveSpect(path));
    uint32_t zeros[1024] = {};
    EXPECT_EQ(read_file(path.ToStdString()), spectrum_file(0, 0, zeros, "0.0 0 3 0"));
}

TEST_F(ViewTest, SaveBeforeAnySpectrumWritesZeros)
{
    wxString path = dir + "/early.spc";
    ASSERT_TRUE(view->SaveSpect(path));
    uint32_t zeros[1024] = {};
    EXPECT_EQ(read_file(path.ToStdString()), spectrum_file(0, 0, zeros, "0.0 0 3 0"));
}

// The file dialog is answered with a path; a successful save remembers the chosen file's folder as
// the selected directory.
TEST_F(ViewTest, SaveThroughTheFileDialog)
{
    TDialogScriptScope script;
    services.SetSelectedDirectory("/start/here");
    wxString path = dir + "/chosen.spc";
    TDialogScript::AnswerText(path);
    Click(ID_SPECT_SAVE);
    ASSERT_TRUE(wxFileExists(path));
    ASSERT_EQ(TDialogScript::Calls().size(), 1u);
    EXPECT_EQ(TDialogScript::Calls()[0].kind, TDialogKind::FileSave);
    EXPECT_EQ(TDialogScript::Calls()[0].caption, "Select file to save");
    EXPECT_EQ(services.SelectedDirectory(), dir);

    // Cancelled: nothing written, the folder stays.
    wxRemoveFile(path);
    services.SetSelectedDirectory("/start/here");
    // A cancelled dialog reached through the menu writes no file and keeps the earlier directory.
    TDialogScript::AnswerCancel();
    Menu(ID_SPECT_SAVE);
    EXPECT_FALSE(wxFileExists(path));
    EXPECT_EQ(services.SelectedDirectory(), "/start/here");
}

// A path in a folder that does not exist makes SaveSpect return false and show one message that
// names the path.
TEST_F(ViewTest, FailedSaveIsReported)
{
    TDialogScriptScope script;
    EXPECT_FALSE(view->SaveSpect(dir + "/missing/folder/x.spc"));
    ASSERT_EQ(TDialogScript::Calls().size(), 1u);
    EXPECT_EQ(TDialogScript::Calls()[0].kind, TDialogKind::Message);
    EXPECT_NE(TDialogScript::Calls()[0].text.Find("missing/folder/x.spc"), wxNOT_FOUND);
}
