/*
 * Builds the dialog that edits a list of predefined strings, and handles its buttons. Execute
 * copies the caller's list into Strings, fills the list box and runs the dialog modally. Add, Edit
 * and Delete change only Strings and then rebuild the list box from it. Save, Cancel and the
 * window's close box each set Saved before ending the modal loop, and Execute then returns Strings
 * to the caller.
 */
#include "ui/user_string.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include "ui/dialogs.h"

namespace {
// These are the edit buttons' IDs. Cancel and Save use the stock IDs, which the event table maps
// separately.
enum { ID_ADD = 0, ID_EDIT = 1, ID_DELETE = 2 };
}

wxBEGIN_EVENT_TABLE(TUserStringDialog, wxDialog)
    EVT_CLOSE(TUserStringDialog::OnCloseDlg)
    EVT_BUTTON(wxID_CANCEL, TUserStringDialog::OnClose)
    EVT_BUTTON(wxID_OK, TUserStringDialog::OnSave)
    EVT_BUTTON(ID_ADD, TUserStringDialog::OnAdd)
    EVT_BUTTON(ID_EDIT, TUserStringDialog::OnEdit)
    EVT_BUTTON(ID_DELETE, TUserStringDialog::OnDelete)
wxEND_EVENT_TABLE()

TUserStringDialog::TUserStringDialog(wxWindow *parent)
    : wxDialog(parent, wxID_ANY, _("Pre-defined user string"), wxDefaultPosition, wxSize(400, 500),
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX)
{
    wxPanel *upper = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
    wxBoxSizer *upperSizer = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer *listRow = new wxBoxSizer(wxHORIZONTAL);
    ListBox = new wxListBox(upper, wxID_ANY, wxDefaultPosition, wxSize(200, 200), 0, nullptr, wxLB_SINGLE);
    listRow->Add(ListBox, 1, wxALL | wxALIGN_CENTER, 3);
    upperSizer->Add(listRow, 0, wxEXPAND | wxALL, 3);
    wxBoxSizer *editRow = new wxBoxSizer(wxHORIZONTAL);
    AddButton = new wxButton(upper, ID_ADD, _("Add"));
    EditButton = new wxButton(upper, ID_EDIT, _("Edit"));
    DeleteButton = new wxButton(upper, ID_DELETE, _("Delete"));
    for (wxButton *b : {AddButton, EditButton, DeleteButton})
        editRow->Add(b, 1, wxALL | wxALIGN_CENTER, 3);
    upperSizer->Add(editRow, 0, wxEXPAND | wxALL, 3);
    upper->SetSizer(upperSizer);

    wxPanel *lower = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxSUNKEN_BORDER);
    wxBoxSizer *lowerSizer = new wxBoxSizer(wxVERTICAL);
    lowerSizer->AddSpacer(5);
    wxBoxSizer *closeRow = new wxBoxSizer(wxHORIZONTAL);
    CancelButton = new wxButton(lower, wxID_CANCEL, _("Cancel"));
    SaveButton = new wxButton(lower, wxID_OK, _("Save"));
    closeRow->Add(CancelButton, 0, wxALL | wxALIGN_CENTER, 1);
    closeRow->Add(SaveButton, 0, wxALL | wxALIGN_CENTER, 1);
    lowerSizer->Add(closeRow, 0, wxALL | wxALIGN_CENTER, 10);
    lower->SetSizer(lowerSizer);

    wxBoxSizer *top = new wxBoxSizer(wxVERTICAL);
    top->Add(upper, 0, wxEXPAND);
    top->Add(lower, 0, wxEXPAND | wxALL);
    SetSizer(top);
    Layout();
    Fit();
    // Save starts disabled. Only a successful Add enables it.
    SaveButton->Disable();
}

TUserStringDialog::~TUserStringDialog() = default;

bool TUserStringDialog::Execute(wxArrayString *list)
{
    // Reset on each call, so a dialog run a second time does not report the previous run's Save or
    // keep Save enabled.
    Saved = false;
    Strings = *list;
    UpdateListBox();
    SaveButton->Disable();
    Centre(wxBOTH);
    ShowModal();
    // Kept as designed: the working copy goes back after Cancel too; the
    // caller stores it only on its own confirmation.
    *list = Strings;
    return Saved;
}

void TUserStringDialog::UpdateListBox()
{
    // The list box is always rebuilt from Strings, so its indices match Strings' indices, which
    // Edit and Delete rely on.
    ListBox->Clear();
    for (const wxString &s : Strings)
        ListBox->Append(s);
}

bool TUserStringDialog::AskString(wxString &value)
{
    if (!ZolGetText(_("New String value"), _("New Caption"), value, this))
        return false;
    // An empty answer counts as a cancel, so no empty string enters the list.
    return !value.empty();
}

void TUserStringDialog::OnAdd(wxCommandEvent &)
{
    wxString value;
    if (!AskString(value))
        return;
    Strings.Add(value);
    UpdateListBox();
    SaveButton->Enable();
}

void TUserStringDialog::OnEdit(wxCommandEvent &)
{
    int sel = ListBox->GetSelection();
    // Nothing is selected, or the selection lies past Strings. Either way there is nothing to
    // edit.
    if (sel == wxNOT_FOUND || sel >= (int)Strings.size())
        return;
    wxString value = Strings[sel];
    if (!AskString(value))
        return;
    // Removing and appending moves the edited string to the end of the list. The Save button's
    // state is left as it was.
    Strings.RemoveAt(sel);
    Strings.Add(value);
    ListBox->SetFocus();
    UpdateListBox();
}

void TUserStringDialog::OnDelete(wxCommandEvent &)
{
    int sel = ListBox->GetSelection();
    if (sel == wxNOT_FOUND || sel >= (int)Strings.size())
        return;
    Strings.RemoveAt(sel);
    ListBox->SetFocus();
    UpdateListBox();
    // Once the list is empty, Save is disabled again.
    if (Strings.empty())
        SaveButton->Disable();
}

void TUserStringDialog::OnSave(wxCommandEvent &)
{
    Saved = true;
    // All three exits pass the same modal code. Execute tells them apart only through Saved.
    EndModal(1);
}

void TUserStringDialog::OnClose(wxCommandEvent &)
{
    Saved = false;
    EndModal(1);
}

void TUserStringDialog::OnCloseDlg(wxCloseEvent &)
{
    Saved = false;
    // The close event can arrive while the dialog is not modal, and EndModal is only called when
    // it is.
    if (IsModal())
        EndModal(1);
}
