#include "measure/metpan.h"

#include "ui/centred_panel.h"

#include "database/db_call.h"
#include "database/db_errors.h"
#include "database/zol_database.h"
#include "ui/dialogs.h"

#include <wx/button.h>
#include <wx/font.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <cstdio>
#include <exception>
#include <memory>

TMethodSelectPanel::TMethodSelectPanel(wxWindow *parent, const wxString &title, bool sampleMode)
    : TZolPanel(parent), title(title), sampleMode(sampleMode)
{
    Bind(wxEVT_BUTTON, &TMethodSelectPanel::OnMetSelect, this);
}

void TMethodSelectPanel::ShowError(const wxString &message)
{
    // The reads' sentences come untranslated from the call's own thread.
    ZolMessageBox(wxGetTranslation(message), _("Error"), wxOK | wxICON_ERROR, this);
}

namespace {

// The count and the list in one call the window waits on, into copies of
// their own (an abandoned call leaves the page alone).
struct TListRead {
    bool counted = false, listed = false;
    int count = 0, lastId = 0;
    std::vector<TMethodListRow> rows;
    wxString error;
};

// False when the read was given up: the call abandoned (the watch's
// verdict, the call's limit, a quit), or it failed because its attachment
// was aborted under it. No box tells that: the status strip and the events
// log tell the loss. Otherwise the read's outcome is in *read.
bool ReadListWaited(bool sampleMode, bool withCount, TListRead *read)
{
    const bool wasConnected = DB.IsConnected();
    IBPP::Database db = DB.Connection;
    auto job = std::make_shared<TListRead>();
    TDbCallResult call = RunDbCall([db, sampleMode, withCount, job] {
        // Nothing may escape: the error goes to the page.
        try {
            job->counted = !withCount || TryCountMethods(db, &job->count, &job->lastId, &job->error);
            if (job->counted && (!withCount || job->count > 0))
                job->listed = LoadListedMethods(db, sampleMode, &job->rows, &job->error);
        } catch (const std::exception &e) {
            job->error = DBErrorSentenceLogged(e, "Method list");
        }
    });
    if (call != TDbCallResult::Done)
        return false;
    *read = *job;
    const bool failed = !read->counted || (read->count > 0 && !read->listed) || (!withCount && !read->listed);
    return !(failed && wasConnected && !DB.IsConnected());
}

} // namespace

bool TMethodSelectPanel::OnAllowActivate()
{
    haveCheckedRows_ = false;
    checkedRows_.clear();
    TListRead read;
    databaseSilent_ = !ReadListWaited(sampleMode, true, &read);
    if (databaseSilent_)
        return false;
    if (!read.counted) {
        ShowError(read.error);
        return false;
    }
    if (read.count == 0) {
        ZolMessageBox(_("No method defined!"), _("Error"), wxOK | wxICON_ERROR, this);
        return false;
    }
    if (!read.listed) {
        ShowError(read.error);
        return false;
    }
    checkedRows_.swap(read.rows);
    haveCheckedRows_ = true;
    autoChosen = false;
    if (read.count == 1 && !sampleMode) {
        autoChosen = true;
        SendSelectMsg(read.lastId);
    }
    return true;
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

wxWindow *TMethodSelectPanel::FirstFocus()
{
    return innerPanel && !methodIds.empty() ? innerPanel->FindWindow(methodIds.front()) : nullptr;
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
        // Display called outside the switcher: a failure leaves the heading
        // alone (a given-up read without a box, as in the activation).
        TListRead read;
        if (ReadListWaited(sampleMode, false, &read)) {
            if (read.listed)
                rows.swap(read.rows);
            else
                ShowError(read.error);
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
