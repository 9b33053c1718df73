/*
 * Builds the calibration overview for one method. On each activation the previous content is
 * destroyed and rebuilt from one blocking database call. That call reads the method, its
 * standards, and the newest stored calibration, standard background and local background times
 * matching the current instrument's identity. Failures from the measuring page (via SetNotice) and
 * from this read are shown in red at the top. Each button press becomes a menu event posted to the
 * parent, carrying the standard id kept in the button's client data.
 */
#include "calibration/calibsel.h"

#include "app/fs.h"
#include "app/rights_check.h"
#include "calibration/calib_repo.h"
#include "database/db_call.h"
#include "database/db_errors.h"
#include "database/zol_database.h"
#include "devices/zol_device.h"
#include "log/log.h"
#include "ui/centred_panel.h"
#include "ui/dialogs.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/font.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Button ids local to this page. The host never sees them, only the messages posted in their
// place.
enum {
    ID_BTN_BG_LOCAL = 100,
    ID_BTN_CALIBRATE = 101,
    ID_BTN_BG = 102,
    ID_BTN_BG_LOCAL_BROWSE = 103,
    ID_BTN_CALIB_BROWSE = 104,
    ID_BTN_BG_BROWSE = 105,
    ID_BTN_BG_ALL = 106,
};

} // namespace

TCalibSelectPanel::TCalibSelectPanel(wxWindow *parent) : TZolPanel(parent)
{
    Bind(wxEVT_BUTTON, &TCalibSelectPanel::OnCalibSelect, this, ID_BTN_CALIBRATE);
    Bind(wxEVT_BUTTON, &TCalibSelectPanel::OnCalibBrowseSelect, this, ID_BTN_CALIB_BROWSE);
    Bind(wxEVT_BUTTON, &TCalibSelectPanel::OnBgSelect, this, ID_BTN_BG);
    Bind(wxEVT_BUTTON, &TCalibSelectPanel::OnBgBrowseSelect, this, ID_BTN_BG_BROWSE);
    Bind(wxEVT_BUTTON, &TCalibSelectPanel::OnBgAllSelect, this, ID_BTN_BG_ALL);
    Bind(wxEVT_BUTTON, &TCalibSelectPanel::OnBgLocalSelect, this, ID_BTN_BG_LOCAL);
    Bind(wxEVT_BUTTON, &TCalibSelectPanel::OnBgLocalBrowseSelect, this, ID_BTN_BG_LOCAL_BROWSE);
}

void TCalibSelectPanel::SetMethodId(int id)
{
    methodId = id;
}

// Every activation rebuilds the page, so the states shown reflect what was stored since the last
// visit.
bool TCalibSelectPanel::OnActivate()
{
    Clean();
    return Display();
}

bool TCalibSelectPanel::OnDeactivate()
{
    // Cleaning on leave also drops the previous content, so a stale overview never flashes on the
    // next activation.
    Clean();
    return true;
}

void TCalibSelectPanel::Clean()
{
    // Destroying the inner panel also destroys every text and button created on it by Display.
    if (innerPanel)
        innerPanel->Destroy();
    innerPanel = CentredInnerPanel(this, &innerSizer);
    stateTexts.Clear();
    toldText.clear();
}

void TCalibSelectPanel::SetNotice(const wxString &text)
{
    notice = text;
}

namespace {

// One standard with its newest standard time and background time. An empty optional means nothing
// is stored for this instrument.
struct TStandardState {
    TCalibStandard standard;
    std::optional<IBPP::Timestamp> calibrated, background;
};

// What the overview shows, read as one call the window waits on into copies
// of its own: an abandoned call leaves the page alone.
struct TOverviewRead {
    TCalibMethod method;
    std::vector<TStandardState> standards;
    std::optional<IBPP::Timestamp> local;
    bool ok = false;
    wxString error; // untranslated
};

// An absent database time stays absent, so CalibStateText gets no date for that kind.
std::optional<wxDateTime> When(const std::optional<IBPP::Timestamp> &t)
{
    std::optional<wxDateTime> when;
    if (t)
        when = ToDateTime(*t);
    return when;
}

} // namespace

bool TCalibSelectPanel::Display()
{
    wxFont big(20, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD);
    wxFont medium(14, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD);
    const wxColour blue(0, 0, 255), green(0, 255, 0);
    // Parameters are refreshed only with a live connection; otherwise the identity below uses
    // whatever the device object already holds.
    if (Device->IsConnected())
        Device->ReadParams();
    // Stored calibration times are looked up for this serial, LUT checksum, channel count and
    // flags, so another instrument's spectra read as absent.
    TInstrumentIdentity who;
    who.serial = Device->GetSerial();
    who.lutChecksum = Device->GetLUTChsum();
    who.numChannels = Device->GetNumChannels();
    who.flags = Device->GetFlags();
    // Browse buttons are created only when DB.Group is 0.
    const bool browse = DB.Group == 0;
    wxPanel *p = innerPanel;

    auto read = std::make_shared<TOverviewRead>();
    // The connection and method id are copied into the call, so the background work touches no
    // member of this panel.
    IBPP::Database db = DB.Connection;
    const int method = methodId;
    TDbCallResult call = RunDbCall([db, method, who, read] {
        try {
            // All reads share one transaction, which is committed only after the last read. Any
            // exception skips the commit and leaves ok false.
            IBPP::Transaction tr = IBPP::TransactionFactory(db);
            tr->Start();
            ReadCalibMethod(db, tr, method, &read->method);
            for (const TCalibStandard &s : ReadCalibStandards(db, tr, method)) {
                TStandardState state;
                state.standard = s;
                state.calibrated = NewestCalibrationTime(db, tr, CALIB_KIND_STANDARD, s.id, who);
                state.background = NewestCalibrationTime(db, tr, CALIB_KIND_STANDARD_BG, s.id, who);
                read->standards.push_back(state);
            }
            read->local = NewestCalibrationTime(db, tr, CALIB_KIND_METHOD_BG, method, who);
            tr->Commit();
            read->ok = true;
        } catch (const std::exception &e) {
            // The sentence is stored untranslated and translated below on the window's thread.
            read->error = DBErrorSentenceLogged(e, "Calibration overview not read");
        }
    });
    // A call given up may still write into its copies: they are read only
    // after one that returned.
    wxString failure;
    if (call != TDbCallResult::Done) {
        log_event("Calibration overview not read: %s", kDbNoAnswerSentence);
        // A call that did not return yields the no-answer sentence, and read is not looked at in
        // that case.
        failure = wxGetTranslation(kDbNoAnswerSentence);
    } else if (!read->ok)
        failure = wxGetTranslation(read->error);

    // What failed is told on the page itself, first: the store of the
    // measurement that led here, then this page's own read.
    toldText = notice;
    // Clearing here makes a notice appear on exactly one display.
    notice.clear();
    if (!failure.empty())
        toldText += (toldText.empty() ? "" : "\n") + failure;
    if (!toldText.empty()) {
        auto *told = new wxStaticText(p, wxID_ANY, toldText);
        told->SetForegroundColour(*wxRED);
        told->Wrap(700);
        innerSizer->Add(told, 0, wxALL, 5);
    }
    // The page stays usable: the host can still leave it.
    if (!failure.empty()) {
        // After a failed read, only the red text is shown, and no measuring or browsing button
        // exists.
        Layout();
        return true;
    }

    auto *title = new wxStaticText(p, wxID_ANY, read->method.name);
    title->SetFont(big);
    title->SetForegroundColour(blue);
    innerSizer->Add(title, 0, wxALL, 5);
    auto *choose = new wxStaticText(p, wxID_ANY, _("Select etalon for calibration"));
    choose->SetFont(medium);
    innerSizer->Add(choose, 0, wxALL, 5);

    wxBitmap list;
    FS.LoadBitmap(&list, "icons/list.png");
    // When the list icon cannot be loaded, browse buttons fall back to a plain "..." label.
    auto browseButton = [&](int id) {
        return list.IsOk() ? (wxButton *)new wxBitmapButton(p, id, list) : new wxButton(p, id, "...");
    };

    auto *rows = new wxBoxSizer(wxVERTICAL);
    for (const TStandardState &state : read->standards) {
        const TCalibStandard &s = state.standard;
        const wxString calibState = CalibStateText(CALIB_KIND_STANDARD, When(state.calibrated));
        const wxString bgState = CalibStateText(CALIB_KIND_STANDARD_BG, When(state.background));
        stateTexts.Add(calibState);
        stateTexts.Add(bgState);
        // The standard id travels in the button's client data as a pointer-sized integer and is
        // read back in PostForStandard.
        void *data = (void *)(intptr_t)s.id;

        auto *row = new wxBoxSizer(wxHORIZONTAL);
        auto *name = new wxStaticText(p, wxID_ANY, s.name + ":");
        name->SetForegroundColour(blue);
        row->Add(name, 1, wxALL | wxALIGN_CENTER_VERTICAL, 2);
        row->Add(new wxStaticText(p, wxID_ANY, calibState), 0, wxALL | wxALIGN_CENTER_VERTICAL, 2);
        auto *calibrate = new wxButton(p, ID_BTN_CALIBRATE, _("Calibrate"));
        calibrate->SetClientData(data);
        row->Add(calibrate, 0, wxALL, 2);
        if (browse) {
            wxButton *b = browseButton(ID_BTN_CALIB_BROWSE);
            b->SetClientData(data);
            row->Add(b, 0, wxALL, 2);
        }
        row->Add(new wxStaticText(p, wxID_ANY, bgState), 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
        auto *measure = new wxButton(p, ID_BTN_BG, _("Measure"));
        measure->SetClientData(data);
        row->Add(measure, 0, wxALL, 2);
        if (browse) {
            wxButton *b = browseButton(ID_BTN_BG_BROWSE);
            b->SetClientData(data);
            row->Add(b, 0, wxALL, 2);
        }
        rows->Add(row, 0, wxEXPAND | wxALL, 5);
    }
    auto *block = new wxBoxSizer(wxHORIZONTAL);
    block->Add(rows, 1, wxEXPAND | wxALL, 5);
    // The all-backgrounds and local-background buttons carry no standard, so their handlers post
    // 0.
    block->Add(new wxButton(p, ID_BTN_BG_ALL, _("All backgrounds")), 0, wxEXPAND | wxALL, 15);
    innerSizer->Add(block, 1, wxEXPAND | wxALL, 2);

    const wxString localState = CalibStateText(CALIB_KIND_METHOD_BG, When(read->local));
    stateTexts.Add(localState);
    auto *last = new wxBoxSizer(wxHORIZONTAL);
    auto *label = new wxStaticText(p, wxID_ANY, _("Local background:"));
    label->SetForegroundColour(green);
    last->Add(label, 0, wxALL | wxALIGN_CENTER_VERTICAL, 2);
    last->Add(new wxStaticText(p, wxID_ANY, localState), 0, wxALL | wxALIGN_CENTER_VERTICAL, 2);
    last->Add(new wxButton(p, ID_BTN_BG_LOCAL, _("Measure")), 0, wxALL, 2);
    if (browse)
        last->Add(browseButton(ID_BTN_BG_LOCAL_BROWSE), 0, wxALL, 2);
    innerSizer->Add(last, 0, wxALL, 5);
    Layout();
    return true;
}

// Posting rather than calling lets the host switch pages after this handler has returned. The
// value arrives as the event's integer.
void TCalibSelectPanel::Post(int message, int value)
{
    wxCommandEvent ev(wxEVT_MENU, message);
    ev.SetInt(value);
    wxPostEvent(GetParent(), ev);
}

void TCalibSelectPanel::PostForStandard(wxCommandEvent &event, int message, bool check)
{
    // An event whose object is not a window is ignored.
    auto *button = wxDynamicCast(event.GetEventObject(), wxWindow);
    if (!button)
        return;
    // Measuring presses must pass TestPrec(1, 1) before anything is posted. Browsing presses pass
    // false and skip it.
    if (check && !TestPrec(1, 1))
        return;
    Post(message, (int)(intptr_t)button->GetClientData());
}

// Measures the standard of the pressed row.
void TCalibSelectPanel::OnCalibSelect(wxCommandEvent &event)
{
    PostForStandard(event, ID_CALIB_STANDARD, true);
}

void TCalibSelectPanel::OnCalibBrowseSelect(wxCommandEvent &event)
{
    PostForStandard(event, ID_CALIB_BROWSE_STANDARD, false);
}

// Measures the background of the pressed row's standard.
void TCalibSelectPanel::OnBgSelect(wxCommandEvent &event)
{
    PostForStandard(event, ID_CALIB_BG, true);
}

void TCalibSelectPanel::OnBgBrowseSelect(wxCommandEvent &event)
{
    PostForStandard(event, ID_CALIB_BROWSE_BG, false);
}

void TCalibSelectPanel::OnBgAllSelect(wxCommandEvent &)
{
    if (TestPrec(1, 1))
        Post(ID_CALIB_BG_ALL, 0);
}

void TCalibSelectPanel::OnBgLocalSelect(wxCommandEvent &)
{
    if (TestPrec(1, 1))
        Post(ID_CALIB_BG_LOCAL, 0);
}

void TCalibSelectPanel::OnBgLocalBrowseSelect(wxCommandEvent &)
{
    // Browsing the local background needs no check, unlike measuring it.
    Post(ID_CALIB_BROWSE_LOCAL, 0);
}
