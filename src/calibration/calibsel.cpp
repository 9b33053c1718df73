#include "calibration/calibsel.h"

#include "app/fs.h"
#include "app/rights_check.h"
#include "calibration/calib_repo.h"
#include "database/zol_database.h"
#include "devices/zol_device.h"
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

namespace {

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

bool TCalibSelectPanel::OnActivate()
{
    Clean();
    return Display();
}

bool TCalibSelectPanel::OnDeactivate()
{
    Clean();
    return true;
}

void TCalibSelectPanel::Clean()
{
    if (innerPanel)
        innerPanel->Destroy();
    innerPanel = CentredInnerPanel(this, &innerSizer);
    stateTexts.Clear();
}

bool TCalibSelectPanel::Display()
{
    wxFont big(20, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD);
    wxFont medium(14, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD);
    const wxColour blue(0, 0, 255), green(0, 255, 0);
    if (Device->IsConnected())
        Device->ReadParams();
    TInstrumentIdentity who;
    who.serial = Device->GetSerial();
    who.lutChecksum = Device->GetLUTChsum();
    who.numChannels = Device->GetNumChannels();
    who.flags = Device->GetFlags();
    const bool browse = DB.Group == 0;
    wxPanel *p = innerPanel;

    try {
        IBPP::Transaction tr = IBPP::TransactionFactory(DB.Connection);
        tr->Start();
        TCalibMethod method;
        ReadCalibMethod(DB.Connection, tr, methodId, &method);
        auto *title = new wxStaticText(p, wxID_ANY, method.name);
        title->SetFont(big);
        title->SetForegroundColour(blue);
        innerSizer->Add(title, 0, wxALL, 5);
        auto *choose = new wxStaticText(p, wxID_ANY, _("Select etalon for calibration"));
        choose->SetFont(medium);
        innerSizer->Add(choose, 0, wxALL, 5);

        wxBitmap list;
        FS.LoadBitmap(&list, "icons/list.png");
        auto browseButton = [&](int id) {
            return list.IsOk() ? (wxButton *)new wxBitmapButton(p, id, list) : new wxButton(p, id, "...");
        };

        auto *rows = new wxBoxSizer(wxVERTICAL);
        for (const TCalibStandard &s : ReadCalibStandards(DB.Connection, tr, methodId)) {
            auto at = [&](int kind) {
                auto t = NewestCalibrationTime(DB.Connection, tr, kind, s.id, who);
                std::optional<wxDateTime> when;
                if (t)
                    when = ToDateTime(*t);
                return CalibStateText(kind, when);
            };
            const wxString calibState = at(CALIB_KIND_STANDARD);
            const wxString bgState = at(CALIB_KIND_STANDARD_BG);
            stateTexts.Add(calibState);
            stateTexts.Add(bgState);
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
        block->Add(new wxButton(p, ID_BTN_BG_ALL, _("All backgrounds")), 0, wxEXPAND | wxALL, 15);
        innerSizer->Add(block, 1, wxEXPAND | wxALL, 2);

        auto local = NewestCalibrationTime(DB.Connection, tr, CALIB_KIND_METHOD_BG, methodId, who);
        std::optional<wxDateTime> localWhen;
        if (local)
            localWhen = ToDateTime(*local);
        const wxString localState = CalibStateText(CALIB_KIND_METHOD_BG, localWhen);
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
        tr->Commit();
    } catch (const std::exception &e) {
        // The page stays as far as it was built; the host can still leave it.
        ZolMessageBox(wxString::FromUTF8(e.what()), _("Error"), wxOK | wxICON_ERROR, this);
    }
    Layout();
    return true;
}

void TCalibSelectPanel::Post(int message, int value)
{
    wxCommandEvent ev(wxEVT_MENU, message);
    ev.SetInt(value);
    wxPostEvent(GetParent(), ev);
}

void TCalibSelectPanel::PostForStandard(wxCommandEvent &event, int message, bool check)
{
    auto *button = wxDynamicCast(event.GetEventObject(), wxWindow);
    if (!button)
        return;
    if (check && !TestPrec(1, 1))
        return;
    Post(message, (int)(intptr_t)button->GetClientData());
}

void TCalibSelectPanel::OnCalibSelect(wxCommandEvent &event)
{
    PostForStandard(event, ID_CALIB_STANDARD, true);
}

void TCalibSelectPanel::OnCalibBrowseSelect(wxCommandEvent &event)
{
    PostForStandard(event, ID_CALIB_BROWSE_STANDARD, false);
}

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
    Post(ID_CALIB_BROWSE_LOCAL, 0);
}
