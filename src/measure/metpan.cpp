#include "measure/metpan.h"

#include "ui/centred_panel.h"

#include "database/zol_database.h"
#include "ui/dialogs.h"

#include <wx/button.h>
#include <wx/font.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <cstdio>
#include <exception>

TMethodSelectPanel::TMethodSelectPanel(wxWindow *parent, const wxString &title, bool sampleMode)
    : TZolPanel(parent), title(title), sampleMode(sampleMode)
{
    Bind(wxEVT_BUTTON, &TMethodSelectPanel::OnMetSelect, this);
}

void TMethodSelectPanel::ShowError(const wxString &message)
{
    ZolMessageBox(message, _("Error"), wxOK | wxICON_ERROR, this);
}

bool TMethodSelectPanel::OnAllowActivate()
{
    // A failure here must refuse the page: an exception leaving a page hook
    // would end the program.
    haveCheckedRows_ = false;
    checkedRows_.clear();
    try {
        int count = 0, lastId = 0;
        wxString error;
        if (!TryCountMethods(DB.Connection, &count, &lastId, &error)) {
            ShowError(error);
            return false;
        }
        if (count == 0) {
            ZolMessageBox(_("No method defined!"), _("Error"), wxOK | wxICON_ERROR, this);
            return false;
        }
        if (!LoadListedMethods(DB.Connection, sampleMode, &checkedRows_, &error)) {
            ShowError(error);
            return false;
        }
        haveCheckedRows_ = true;
        autoChosen = false;
        if (count == 1 && !sampleMode) {
            autoChosen = true;
            SendSelectMsg(lastId);
        }
        return true;
    } catch (const std::exception &e) {
        ShowError(wxString::FromUTF8(e.what()));
        haveCheckedRows_ = false;
        return false;
    }
}

bool TMethodSelectPanel::OnActivate()
{
    if (autoChosen)
        return true;
    Clean();
    return Display();
}

bool TMethodSelectPanel::OnDeactivate()
{
    Clean();
    return true;
}

void TMethodSelectPanel::Clean()
{
    if (innerPanel)
        innerPanel->Destroy();
    // The column of buttons stands centred both ways.
    innerPanel = CentredInnerPanel(this, &innerSizer); // deletes the old layout
    methodIds.clear();
    methodNames.clear();
}

bool TMethodSelectPanel::Display()
{
    if (!innerPanel)
        Clean();
    wxFont font(14, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD);
    wxStaticText *heading = new wxStaticText(innerPanel, wxID_ANY, title);
    heading->SetForegroundColour(*wxBLUE);
    heading->SetFont(font);
    innerSizer->Add(heading, 0, wxALL, 15);

    std::vector<TMethodListRow> rows;
    if (haveCheckedRows_) {
        rows.swap(checkedRows_);
        haveCheckedRows_ = false;
    } else {
        // Display called outside the switcher: a failure leaves the heading alone.
        wxString error;
        try {
            if (!LoadListedMethods(DB.Connection, sampleMode, &rows, &error))
                ShowError(error);
        } catch (const std::exception &e) {
            rows.clear();
            ShowError(wxString::FromUTF8(e.what()));
        }
    }
    methodIds.clear();
    methodNames.clear();
    for (const TMethodListRow &r : rows) {
        wxButton *button = new wxButton(innerPanel, r.id, MethodButtonLabel(r.name, r.description));
        button->SetFont(font);
        innerSizer->Add(button, 0, wxEXPAND);
        methodIds.push_back(r.id);
        methodNames.push_back(r.name);
    }
    innerPanel->Layout();
    Layout();
    return true;
}

void TMethodSelectPanel::SendSelectMsg(int methodId)
{
    wxWindow *parent = GetParent();
    if (!parent)
        return;
    wxCommandEvent *ev = new wxCommandEvent(wxEVT_MENU, ID_METHOD_SELECTED);
    ev->SetInt(methodId); // no event object: the page may be gone when it arrives
    parent->GetEventHandler()->QueueEvent(ev);
}

void TMethodSelectPanel::OnMetSelect(wxCommandEvent &event)
{
    SendSelectMsg(event.GetId());
}

int TMethodSelectPanel::ForceSelect(int index)
{
    if (index < 0 || index >= int(methodIds.size()))
        return -1;
    int id = methodIds[size_t(index)];
    printf("Selected method at index %d with MetId %d\n", index, id);
    fflush(stdout);
    return id;
}
