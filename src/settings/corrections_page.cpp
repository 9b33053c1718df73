/*
 * Builds the Corrections settings page: a list of measuring methods with buttons to assign, edit,
 * save and remove each method's lookup-table correction. Every change runs a database call on
 * DB.Connection inside SettingsGuard and then calls DisplayCorrectionsList. That call refills the
 * list, then re-reads HasCorrection for the selection, and SetCorrMetBtnState uses HasCorrection
 * to enable the buttons. The assign dialog's check, ValidateCorrMet, reads the chosen table file
 * into gCheckedTable, and OnCorrMetAdd stores that copy instead of reading the file again. The
 * dialog's Select button reaches OnBntLUTSel, which finds the dialog through the button's client
 * data.
 */
#include "settings/corrections_page.h"

#include "ui/centred_panel.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/font.h>
#include <wx/intl.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "database/zol_database.h"
#include "measure/geomcorr.h"
#include "settings/corrections.h"
#include "settings/settings_errors.h"
#include "ui/dialogs.h"
#include "ui/gendlg.h"

namespace {

// The bytes the assign dialog's check read, stored as they were checked.
std::string gCheckedTable;

// Returns true when at least one field can be offered. With an empty list it shows an information
// box and returns false, so the caller stops before opening a dialog whose choice would be empty.
bool ChooseField(wxWindow *parent, const std::vector<TOfferedField> &fields)
{
    if (!fields.empty())
        return true;
    ZolMessageBox(_("No field available!"), _("No field"), wxOK | wxICON_INFORMATION);
    (void)parent;
    return false;
}

// Filter string for both file dialogs: the translated label, then the *.txt pattern after the
// separating bar.
wxString Wildcard()
{
    return _("Lookup table files") + "(*.txt)|*.txt";
}

} // namespace

// Form check of the assign dialog. With fewer than three records it returns an empty string.
// Otherwise it reads the third record (index 2, the lookup table file) as UTF-8 and passes it to
// CheckTableFile with the language's decimal separator. CheckTableFile also receives gCheckedTable
// to hold the bytes it read, and its result becomes the check's result.
wxString ValidateCorrMet(TDlgRecords *records, int)
{
    if (records->size() < 3)
        return wxString();
    const std::string path(records->Item(2)->ReadValue.Text.utf8_str());
    return CheckTableFile(path, &gCheckedTable, LanguageDecimalSeparator());
}

// Lays out the title, the three-column method list and a column of four buttons inside a centred
// raised panel, then binds the list and button events by their IDs.
TCorrectionsPage::TCorrectionsPage(wxWindow *parent) : TSettingsPage(parent)
{
    wxBoxSizer *box = nullptr;
    // CentredInnerPanel sets box to the sizer that receives all of the page's controls.
    wxPanel *inner = CentredInnerPanel(this, &box, wxBORDER_RAISED | wxTAB_TRAVERSAL);
    box->Add(NewPageTitle(inner, _("Corrections")), 0, wxALIGN_CENTRE_HORIZONTAL | wxALL, 5);
    auto *line = new wxBoxSizer(wxHORIZONTAL);
    List.Create(inner, ID_CORR_MET_LIST, {{_("Method"), 180}, {_("Correction"), 120}, {_("Parameter"), 120}},
                "TabCorrMetList", wxSize(400, 300));
    line->Add(List.Ctrl(), 1, wxEXPAND | wxALL, 5);
    auto *buttons = new wxBoxSizer(wxVERTICAL);
    AddButton = new wxButton(inner, ID_CORR_MET_ADD, _("Assign correction"));
    EditButton = new wxButton(inner, ID_CORR_MET_EDIT, _("Edit correction"));
    SaveButton = new wxButton(inner, ID_CORR_MET_SAVE, _("Save correction"));
    DelButton = new wxButton(inner, ID_CORR_MET_DEL, _("Remove correction"));
    for (wxButton *b : {AddButton, EditButton, SaveButton, DelButton})
        buttons->Add(b, 0, wxEXPAND | wxALL, 5);
    line->Add(buttons, 0, wxEXPAND | wxALL, 5);
    box->Add(line, 1, wxEXPAND | wxALL, 5);

    Bind(wxEVT_LIST_ITEM_SELECTED, &TCorrectionsPage::OnCorrMetSelect, this, ID_CORR_MET_LIST);
    Bind(wxEVT_LIST_ITEM_ACTIVATED, &TCorrectionsPage::OnCorrMetActivate, this, ID_CORR_MET_LIST);
    Bind(wxEVT_BUTTON, &TCorrectionsPage::OnCorrMetAdd, this, ID_CORR_MET_ADD);
    Bind(wxEVT_BUTTON, &TCorrectionsPage::OnCorrMetEdit, this, ID_CORR_MET_EDIT);
    Bind(wxEVT_BUTTON, &TCorrectionsPage::OnCorrMetSave, this, ID_CORR_MET_SAVE);
    Bind(wxEVT_BUTTON, &TCorrectionsPage::OnCorrMetDel, this, ID_CORR_MET_DEL);
    // The assign dialog's "Select" button passes its click on to its parent.
    Bind(wxEVT_BUTTON, &TCorrectionsPage::OnBntLUTSel, this, ID_CORR_LUT_SELECT);
}

// Resets HasCorrection before asking the database. With no selection, or a failed query, the
// buttons therefore treat the method as having no correction.
void TCorrectionsPage::ReadSelectedState()
{
    HasCorrection = false;
    if (List.HasSelection())
        SettingsGuard(TFailureReport::Quiet, "correction state",
                      [&] { HasCorrection = MethodHasCorrection(DB.Connection, (int)List.SelectedId()); });
}

// Refills the list from ReadCorrMetRows, one row per method keyed by methodId, with CorrMetCells
// as its cells. EndFill gets whether the read succeeded and a callback that re-reads HasCorrection
// for the selection and updates the buttons.
void TCorrectionsPage::DisplayCorrectionsList()
{
    List.BeginFill();
    bool ok = SettingsGuard(TFailureReport::Quiet, "corrections list", [&] {
        for (const TCorrMetRow &r : ReadCorrMetRows(DB.Connection)) {
            wxArrayString cells;
            for (const wxString &c : CorrMetCells(r))
                cells.Add(c);
            List.AddRow(r.methodId, cells);
        }
    });
    List.EndFill(ok, [this] {
        ReadSelectedState();
        SetCorrMetBtnState();
    });
}

// Add is enabled only for a selected method without a correction; Edit, Save and Remove only for a
// selected method that has one. For example, with no selection all four are disabled.
void TCorrectionsPage::SetCorrMetBtnState()
{
    const bool method = List.HasSelection();
    SetButtonState(AddButton, method && !HasCorrection);
    SetButtonState(EditButton, method && HasCorrection);
    SetButtonState(SaveButton, method && HasCorrection);
    SetButtonState(DelButton, method && HasCorrection);
}

// Ignores selection events raised while the list is being filled; the fill's own callback updates
// the state.
void TCorrectionsPage::OnCorrMetSelect(wxListEvent &)
{
    if (List.Filling())
        return;
    List.TakeSelection();
    ReadSelectedState();
    SetCorrMetBtnState();
}

// Activating a row edits its existing correction, or otherwise opens the assign dialog. The
// handlers ignore the empty event they are given.
void TCorrectionsPage::OnCorrMetActivate(wxListEvent &)
{
    wxCommandEvent empty;
    if (HasCorrection)
        OnCorrMetEdit(empty);
    else
        OnCorrMetAdd(empty);
}

// Reads the fields that can drive a correction of the selected method and offers them in a dialog
// with a name, a field choice and the table file. On confirmation it stores the name, the chosen
// field's id and the table bytes the check kept.
void TCorrectionsPage::OnCorrMetAdd(wxCommandEvent &)
{
    const int method = (int)List.SelectedId();
    // Non-positive ids are treated as no selection.
    if (method <= 0)
        return;
    std::vector<TOfferedField> fields;
    if (!SettingsGuard(
            TFailureReport::Box, "correction fields", [&] { fields = ReadOfferedFields(DB.Connection, method); },
            this) ||
        !ChooseField(this, fields))
        return;
    wxString name, path;
    int choice = 0;
    wxArrayString names;
    for (const TOfferedField &f : fields)
        names.Add(wxString::FromUTF8(f.name));
    bool ok = false;
    {
        // The dialog lives in its own block, so it is destroyed before the database call and the
        // list refresh.
        TGenericDialog dlg(this, _("Add new correction"), _("Add correction"), _("Cancel"), wxSize(330, -1),
                           "icons/exec.png");
        TGenericPanel *p = dlg.Panel;
        // The column holds 64 characters.
        p->AddString(_("Field description"), &name, wxString(), CORRECTION_NAME_MAX, 0x08);
        p->AddChoiceInt(_("Parameter"), names, &choice, 0, 0x08);
        // The Select button carries a pointer to the dialog so OnBntLUTSel can find the file
        // field. That pointer is valid only while dlg exists in this block.
        auto *select = new wxButton(p, ID_CORR_LUT_SELECT, _("Select"));
        select->SetClientData(&dlg);
        // The button is attached to the file record, the third record, which ValidateCorrMet and
        // OnBntLUTSel both address by index 2.
        p->AddString(_("Lookup table file"), &path, wxString(), 1024, 0x08, select);
        p->SetValidateEvent(&ValidateCorrMet, 0);
        // Cleared before the dialog runs, so a table left from an earlier dialog is not stored.
        gCheckedTable.clear();
        ok = dlg.Execute();
    }
    // The index is range-checked before it is used with fields.
    if (ok && choice >= 0 && choice < (int)fields.size()) {
        const std::string table = gCheckedTable;
        SettingsGuard(
            TFailureReport::Box, "assign correction",
            [&] {
                AssignCorrection(DB.Connection, method, fields[(size_t)choice].id, std::string(name.utf8_str()), table);
            },
            this);
    }
    // Reached after a confirmed or cancelled dialog alike, so the list and buttons are re-read
    // from the database.
    DisplayCorrectionsList();
}

// Loads the method's correction and its offered fields in one guarded step. A missing correction
// or an empty field list ends without a dialog. Only the name and the field can be changed here;
// no table file is asked for.
void TCorrectionsPage::OnCorrMetEdit(wxCommandEvent &)
{
    const int method = (int)List.SelectedId();
    if (method <= 0)
        return;
    TCorrection c;
    bool found = false;
    std::vector<TOfferedField> fields;
    if (!SettingsGuard(
            TFailureReport::Box, "correction",
            [&] {
                found = ReadCorrection(DB.Connection, method, &c);
                fields = ReadOfferedFields(DB.Connection, method);
            },
            this) ||
        !found || !ChooseField(this, fields))
        return;
    wxString name = wxString::FromUTF8(c.name);
    int choice = 0;
    wxArrayString names;
    // Preselects the field matching the correction's varId, otherwise row 0. Example: field ids 5,
    // 9, 12 with c.varId 9 preselect row 1.
    for (size_t i = 0; i < fields.size(); ++i) {
        names.Add(wxString::FromUTF8(fields[i].name));
        if (fields[i].id == c.varId)
            choice = (int)i;
    }
    bool ok = false;
    {
        TGenericDialog dlg(this, _("Edit correction"), _("Edit"), _("Cancel"), wxSize(330, -1), "icons/exec.png");
        dlg.Panel->AddString(_("Field description"), &name, wxString(), CORRECTION_NAME_MAX, 0x08);
        dlg.Panel->AddChoiceInt(_("Parameter"), names, &choice, 0, 0x08);
        ok = dlg.Execute();
    }
    if (ok && choice >= 0 && choice < (int)fields.size())
        SettingsGuard(
            TFailureReport::Box, "edit correction",
            [&] { EditCorrection(DB.Connection, c.id, fields[(size_t)choice].id, std::string(name.utf8_str())); },
            this);
    DisplayCorrectionsList();
}

// Asks for a target file, proposing corr.txt in the home directory, and replaces an existing file
// only after a Yes. A non-empty result from WriteTableFile is shown as the reason the write
// failed.
void TCorrectionsPage::OnCorrMetSave(wxCommandEvent &)
{
    const int method = (int)List.SelectedId();
    if (method <= 0)
        return;
    const wxString path =
        ZolFileSelector(_("Save lookup table"), wxGetHomeDir(), "corr.txt", Wildcard(), wxFD_SAVE, this);
    if (!path.empty()) {
        std::string table;
        bool found = false;
        bool write = true;
        if (wxFileExists(path))
            write = ZolMessageBox(wxString::Format(_("File %s already exists. Replace it?"), path),
                                  _("Save correction"), wxYES_NO | wxICON_QUESTION, this) == wxYES;
        // Because of short-circuit order, the database is not read if the user declined, and
        // nothing is written if the read failed or found no table.
        if (write &&
            SettingsGuard(
                TFailureReport::Box, "save correction",
                [&] { found = ReadCorrectionTable(DB.Connection, method, &table); }, this) &&
            found) {
            const std::string why = WriteTableFile(std::string(path.utf8_str()), table);
            if (!why.empty())
                SettingsErrorBox(wxString::Format(_("Could not write file %s: %s"), path, wxString::FromUTF8(why)),
                                 this);
        }
    }
    DisplayCorrectionsList();
}

// Asks for confirmation, removes the method's correction, then refreshes the list.
void TCorrectionsPage::OnCorrMetDel(wxCommandEvent &)
{
    const int method = (int)List.SelectedId();
    if (method <= 0)
        return;
    if (!ConfirmDelete(this, _("Delete correction"), _("Do you really want to delete correction?")))
        return;
    SettingsGuard(
        TFailureReport::Box, "remove correction", [&] { RemoveCorrection(DB.Connection, method); }, this);
    DisplayCorrectionsList();
}

// Fills the dialog's file field from a file-open dialog. The dialog is found through the Select
// button's client data, set in OnCorrMetAdd, and the field is the third record's control. It
// returns silently without a button or dialog, with fewer than three records, or when the control
// is not a text field.
void TCorrectionsPage::OnBntLUTSel(wxCommandEvent &event)
{
    auto *button = dynamic_cast<wxButton *>(event.GetEventObject());
    auto *dlg = button ? static_cast<TGenericDialog *>(button->GetClientData()) : nullptr;
    if (!dlg || dlg->Panel->Records.size() < 3)
        return;
    auto *edit = dynamic_cast<wxTextCtrl *>(dlg->Panel->Records[2]->Control);
    if (!edit)
        return;
    const wxString current = edit->GetValue();
    wxString folder = wxGetHomeDir(), file;
    // A non-empty current path opens the selector in that file's folder with that file proposed;
    // otherwise it starts in the home directory with no name.
    if (!current.empty()) {
        wxFileName fn(current);
        folder = fn.GetPath();
        file = fn.GetFullName();
    }
    const wxString chosen =
        ZolFileSelector(_("Select LUT file to open"), folder, file, Wildcard(), wxFD_OPEN | wxFD_FILE_MUST_EXIST, this);
    // An empty result leaves the field unchanged.
    if (!chosen.empty())
        edit->SetValue(chosen);
}

TSettingsPage *CreateCorrectionsPage(wxWindow *parent)
{
    return new TCorrectionsPage(parent);
}
