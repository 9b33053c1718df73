/*
 * Drives the Sample description settings page: a list of sample fields with New, Edit and Delete
 * buttons, and a properties dialog for each field type. New first asks for a type. New and Edit
 * then both fill a TSampleDescEdit, run FieldDialog, rebuild the flags from the Yes/No choices,
 * and check the values with SampleDescValueProblem before calling the store functions under
 * SettingsGuard. The choices of a String field sit in UserStrings: they are cleared or loaded
 * before the dialog and edited through its Define button. Every change ends by redrawing the list,
 * and the buttons follow its selection.
 */
#include "settings/sample_desc_page.h"

#include "ui/centred_panel.h"

#include <wx/button.h>
#include <wx/font.h>
#include <wx/intl.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <cmath>
#include <limits>

#include "database/zol_database.h"
#include "settings/sample_fields.h"
#include "settings/settings_errors.h"
#include "ui/dialogs.h"
#include "ui/gendlg.h"
#include "ui/user_string.h"

// What a field dialog edits.
struct TSampleDescEdit {
    TSampleDescField field;
    wxString name, description;
    // Indexes into the No/Yes choice lists, 0 or 1; the handlers turn them into flag bits 1, 2 and
    // 4.
    int allowEmpty = 0, remember = 0, autoIncrease = 0;
};

namespace {

// Record positions in the order FieldDialog adds them: name, description, then the two bounds of
// Integer and Real fields.
enum { REC_NAME = 0, REC_DESCRIPTION = 1, REC_MIN = 2, REC_MAX = 3 };

std::vector<std::string> ToUtf8(const wxArrayString &a)
{
    std::vector<std::string> v;
    for (const wxString &s : a)
        v.push_back(std::string(s.utf8_str()));
    return v;
}

} // namespace

wxString ValidateSampleDesc(TDlgRecords *records, int mode)
{
    TSampleDescEntry e;
    // The name is read only when the dialog has records, and the bounds only when at least four
    // exist; anything absent keeps TSampleDescEntry's defaults.
    if (records->size() > 0)
        e.name = std::string(records->Item(REC_NAME)->ReadValue.Text.utf8_str());
    if (records->size() > REC_MAX) {
        e.minInt = records->Item(REC_MIN)->ReadValue.Int;
        e.maxInt = records->Item(REC_MAX)->ReadValue.Int;
        e.minReal = records->Item(REC_MIN)->ReadValue.Real;
        e.maxReal = records->Item(REC_MAX)->ReadValue.Real;
    }
    int nameCheck = SAMPLE_NAME_OK;
    if (mode & SAMPLE_DESC_CHECK_NAME) {
        // A failed check counts as a name in use: the dialog stays open.
        nameCheck = SAMPLE_NAME_IN_USE;
        SettingsGuard(TFailureReport::Quiet, "sample field name check",
                      [&] { nameCheck = CheckSampleDescName(DB.Connection, e.name); });
    }
    return ValidateSampleDesc(e, mode, nameCheck);
}

TSampleDescPage::TSampleDescPage(wxWindow *parent) : TSettingsPage(parent)
{
    wxBoxSizer *box = nullptr;
    // The controls sit on the inner panel, while the bindings below are on the page, which the
    // child command events propagate up to.
    wxPanel *inner = CentredInnerPanel(this, &box, wxBORDER_RAISED | wxTAB_TRAVERSAL);
    box->Add(NewPageTitle(inner, _("Sample description")), 0, wxALIGN_CENTRE_HORIZONTAL | wxALL, 5);
    auto *line = new wxBoxSizer(wxHORIZONTAL);
    List.Create(inner, ID_SAMPLE_DESC_LIST,
                {{_("Name"), 80},
                 {_("Description"), 120},
                 {_("Type"), 80},
                 {_("Minimum"), 80},
                 {_("Maximum"), 80},
                 {_("Allow empty"), 110},
                 {_("Remember last"), 110},
                 {_("Auto increase"), 110}},
                "TabSampleDescList", wxSize(560, 300));
    line->Add(List.Ctrl(), 1, wxEXPAND | wxALL, 5);
    auto *buttons = new wxBoxSizer(wxVERTICAL);
    NewButton = new wxButton(inner, ID_SAMPLE_DESC_NEW, _("New field"));
    EditButton = new wxButton(inner, ID_SAMPLE_DESC_EDIT, _("Edit field"));
    DeleteButton = new wxButton(inner, ID_SAMPLE_DESC_DELETE, _("Delete field"));
    for (wxButton *b : {NewButton, EditButton, DeleteButton})
        buttons->Add(b, 0, wxEXPAND | wxALL, 5);
    line->Add(buttons, 0, wxEXPAND | wxALL, 5);
    box->Add(line, 1, wxEXPAND | wxALL, 5);

    Bind(wxEVT_LIST_ITEM_SELECTED, &TSampleDescPage::OnSampleDescSelect, this, ID_SAMPLE_DESC_LIST);
    Bind(wxEVT_LIST_ITEM_ACTIVATED, &TSampleDescPage::OnSampleDescActivate, this, ID_SAMPLE_DESC_LIST);
    Bind(wxEVT_BUTTON, &TSampleDescPage::OnSampleDescNew, this, ID_SAMPLE_DESC_NEW);
    Bind(wxEVT_BUTTON, &TSampleDescPage::OnSampleDescEdit, this, ID_SAMPLE_DESC_EDIT);
    Bind(wxEVT_BUTTON, &TSampleDescPage::OnSampleDescDelete, this, ID_SAMPLE_DESC_DELETE);
    // The String dialog's Define button passes its click on to its parent.
    Bind(wxEVT_BUTTON, &TSampleDescPage::OnUserDefineString, this, ID_SAMPLE_DESC_DEFINE);
}

void TSampleDescPage::DisplaySampleDescList()
{
    List.BeginFill();
    // Rows are added inside the guard, so a quiet failure still reaches EndFill, with ok false.
    bool ok = SettingsGuard(TFailureReport::Quiet, "sample description list", [&] {
        for (const TSampleDescField &f : ReadSampleDescFields(DB.Connection)) {
            wxArrayString cells;
            for (const wxString &c : SampleDescCells(f))
                cells.Add(c);
            List.AddRow(f.id, cells);
        }
    });
    List.EndFill(ok, [this] { SetSampleDescBtnState(); });
}

void TSampleDescPage::SetSampleDescBtnState()
{
    // New is always enabled; Edit and Delete need a selected row.
    SetButtonState(NewButton, true);
    SetButtonState(EditButton, List.HasSelection());
    SetButtonState(DeleteButton, List.HasSelection());
}

void TSampleDescPage::OnSampleDescSelect(wxListEvent &)
{
    if (List.Filling())
        return;
    List.TakeSelection();
    SetSampleDescBtnState();
}

void TSampleDescPage::OnSampleDescActivate(wxListEvent &)
{
    // Activating a row (double-click or Enter) runs Edit with an empty event, which the handler
    // does not read.
    wxCommandEvent empty;
    OnSampleDescEdit(empty);
}

bool TSampleDescPage::FieldDialog(bool modify, TSampleDescEdit &edit)
{
    static const char *titles[] = {wxTRANSLATE("Integer number field properties"),
                                   wxTRANSLATE("Real number field properties"), wxTRANSLATE("String field properties"),
                                   wxTRANSLATE("Weight field properties")};
    const int type = edit.field.recType;
    // Titles are indexed by recType: 0 Integer, 1 Real, 2 String, 3 Weight. Any other type returns
    // false, as if cancelled.
    if (type < 0 || type > 3)
        return false;
    TGenericDialog dlg(this, wxGetTranslation(titles[type]), modify ? _("Modify field") : _("Add field"), _("Cancel"),
                       wxSize(330, -1), "icons/info.png");
    TGenericPanel *p = dlg.Panel;
    wxArrayString noYes;
    noYes.Add(_("No"));
    noYes.Add(_("Yes"));
    // The columns hold 31 and 32 characters: longer texts are refused here.
    p->AddString(_("Field name"), &edit.name, wxString(), SAMPLE_DESC_NAME_MAX,
                 0x01 | 0x08 | 0x10 | (modify ? 0x40 : 0));
    wxButton *define = nullptr;
    // Only String fields get the Define button, beside the description entry; its click reaches
    // OnUserDefineString through the page's binding.
    if (type == 2)
        define = new wxButton(p, ID_SAMPLE_DESC_DEFINE, modify ? _("Define string") : _("Define choices"));
    p->AddString(_("Field description"), &edit.description, wxString(), SAMPLE_DESC_DESCRIPTION_MAX, 0x08, define);
    // Real bounds are shown with the decimals that read back as the same float.
    float minf = edit.field.minf, maxf = edit.field.maxf;
    // mode picks the checks ValidateSampleDesc runs. Only new fields get the 0x10 bit, and a
    // modified String or Weight field gets 0, so no check is installed.
    int mode = 0;
    switch (type) {
    case 0:
        p->AddInt(_("Minimum"), &edit.field.mini, SAMPLE_DESC_NO_MIN_INT, "%d", SAMPLE_DESC_NO_MIN_INT,
                  SAMPLE_DESC_NO_MAX_INT, 0x80);
        p->AddInt(_("Maximum"), &edit.field.maxi, SAMPLE_DESC_NO_MAX_INT, "%d", SAMPLE_DESC_NO_MIN_INT,
                  SAMPLE_DESC_NO_MAX_INT, 0x80);
        mode = modify ? 0x01 : 0x11;
        break;
    case 1:
        // The Real bounds edit the local copies minf and maxf, whose defaults are minus and plus
        // infinity.
        p->AddFloat(_("Minimum"), &minf, -std::numeric_limits<float>::infinity(), SampleBoundFormat(minf),
                    -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(), 0x80);
        p->AddFloat(_("Maximum"), &maxf, std::numeric_limits<float>::infinity(), SampleBoundFormat(maxf),
                    -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(), 0x80);
        mode = modify ? 0x02 : 0x12;
        break;
    case 2:
        // An existing field's length is shown as stored and not checked.
        p->AddInt(_("Maximum length"), &edit.field.maxi, 64, "%d", modify ? SAMPLE_DESC_NO_MIN_INT : 1,
                  modify ? SAMPLE_DESC_NO_MAX_INT : SAMPLE_DESC_TEXT_LENGTH_MAX, 0x08 | (modify ? 0x40 : 0));
        mode = modify ? 0 : 0x10;
        break;
    default: mode = modify ? 0 : 0x10; break;
    }
    // Weight fields have no Allow empty choice and only Integer fields offer Automatic increase,
    // so those options keep the values they had before the dialog.
    if (type == 0 || type == 1 || type == 2)
        p->AddChoiceInt(_("Allow empty"), noYes, &edit.allowEmpty, 0, 0);
    p->AddChoiceInt(_("Remember last value"), noYes, &edit.remember, 0, 0);
    if (type == 0)
        p->AddChoiceInt(_("Automatic increase"), noYes, &edit.autoIncrease, 0, 0);
    if (mode)
        p->SetValidateEvent(&ValidateSampleDesc, mode);
    // On cancel the float copies are dropped; the integer bounds were bound straight to
    // edit.field, which the caller then discards.
    if (!dlg.Execute())
        return false;
    edit.field.minf = minf;
    edit.field.maxf = maxf;
    return true;
}

void TSampleDescPage::OnSampleDescNew(wxCommandEvent &)
{
    int type = 0;
    {
        // The type chooser is in its own block so it is destroyed before the properties dialog
        // opens; type ends as the chosen index 0 to 3.
        TGenericDialog step(this, _("Choose field type"), _("Next >>"), _("Cancel"), wxSize(330, -1),
                            "icons/choice.png");
        wxArrayString types;
        for (int t = 0; t < 4; ++t)
            types.Add(SampleDescTypeLabel(t));
        step.Panel->AddChoiceInt(_("Field type"), types, &type, 0, 0);
        if (!step.Execute())
            return;
    }
    TSampleDescEdit edit;
    edit.field = NewSampleDescField(type);
    if (type == 2)
        UserStrings.Clear();
    if (!FieldDialog(false, edit))
        return;
    edit.field.name = std::string(edit.name.utf8_str());
    edit.field.description = std::string(edit.description.utf8_str());
    // Example: Allow empty Yes, Remember No and Automatic increase No give 1 | 0 | 0 = 1. Here the
    // last two arguments are false and 0, while Edit passes true and the stored flags.
    edit.field.flags = SampleDescFlags(
        type, (edit.allowEmpty ? 1 : 0) | (edit.remember ? 2 : 0) | (edit.autoIncrease ? 4 : 0), false, 0);
    const std::vector<std::string> strings = type == 2 ? ToUtf8(UserStrings) : std::vector<std::string>();
    // Values are checked before any database call; a problem is shown and nothing is stored.
    const wxString problem = SampleDescValueProblem(edit.field, strings, true);
    if (!problem.empty()) {
        SettingsErrorBox(problem, this);
        return;
    }
    int result = SAMPLE_STORE_OK;
    // result stays SAMPLE_STORE_OK if the guarded insert throws, so only the guard's error box
    // appears.
    SettingsGuard(
        TFailureReport::Box, "new sample field",
        [&] { result = InsertSampleDescField(DB.Connection, &edit.field, strings); }, this);
    // A zero-ID result shows a message and returns without redrawing the list.
    if (result == SAMPLE_STORE_ZERO_ID) {
        ZolMessageBox(_("ID_SAMPLE_DESC je 0!!!"), _("Message"), wxOK | wxCENTRE);
        return;
    }
    if (result == SAMPLE_STORE_BAD_NAME)
        SettingsErrorBox(SampleNameCheckMessage(SAMPLE_NAME_IN_USE), this);
    DisplaySampleDescList();
}

void TSampleDescPage::OnSampleDescEdit(wxCommandEvent &)
{
    const int id = (int)List.SelectedId();
    if (id <= 0)
        return;
    TSampleDescEdit edit;
    bool found = false;
    // The field and its choices are read in one guard. UserStrings is emptied for every field and
    // refilled only for a String field, and a read error or a missing field ends the edit.
    if (!SettingsGuard(
            TFailureReport::Box, "sample field",
            [&] {
                found = ReadSampleDescField(DB.Connection, id, &edit.field);
                UserStrings.Clear();
                if (found && edit.field.recType == 2)
                    for (const std::string &s : ReadSampleDescStrings(DB.Connection, id))
                        UserStrings.Add(wxString::FromUTF8(s));
            },
            this) ||
        !found)
        return;
    edit.name = wxString::FromUTF8(edit.field.name);
    edit.description = wxString::FromUTF8(edit.field.description);
    const int stored = edit.field.flags;
    // Stored flag bits decode as 1 Allow empty, 2 Remember last, 4 Automatic increase.
    edit.allowEmpty = (stored & 1) ? 1 : 0;
    edit.remember = (stored & 2) ? 1 : 0;
    edit.autoIncrease = (stored & 4) ? 1 : 0;
    if (!FieldDialog(true, edit))
        return;
    // Only the description is copied back from the dialog; the update keeps the name read from the
    // database.
    edit.field.description = std::string(edit.description.utf8_str());
    edit.field.flags = SampleDescFlags(
        edit.field.recType, (edit.allowEmpty ? 1 : 0) | (edit.remember ? 2 : 0) | (edit.autoIncrease ? 4 : 0), true,
        stored);
    // A String field is updated with the choices gathered in UserStrings, any other field with an
    // empty list.
    const std::vector<std::string> strings = edit.field.recType == 2 ? ToUtf8(UserStrings) : std::vector<std::string>();
    const wxString problem = SampleDescValueProblem(edit.field, strings, false);
    if (!problem.empty()) {
        SettingsErrorBox(problem, this);
        return;
    }
    SettingsGuard(
        TFailureReport::Box, "modify sample field", [&] { UpdateSampleDescField(DB.Connection, edit.field, strings); },
        this);
    DisplaySampleDescList();
}

void TSampleDescPage::OnSampleDescDelete(wxCommandEvent &)
{
    const int id = (int)List.SelectedId();
    if (id <= 0)
        return;
    if (!ConfirmDelete(this, _("Delete field"), _("Do you really want to delete field?")))
        return;
    int result = SAMPLE_STORE_OK;
    SettingsGuard(
        TFailureReport::Box, "delete sample field", [&] { result = DeleteSampleDescField(DB.Connection, id); }, this);
    // A refused name leaves the field in place and is reported; the list is redrawn either way.
    if (result == SAMPLE_STORE_NAME_REFUSED)
        SettingsErrorBox(_("The field's name cannot name a column; the field was not deleted."), this);
    DisplaySampleDescList();
}

void TSampleDescPage::OnUserDefineString(wxCommandEvent &)
{
    TUserStringDialog dlg(this);
    // The dialog edits UserStrings in place, and the New or Edit handler turns it into the stored
    // choices after OK.
    dlg.Execute(&UserStrings);
}

TSettingsPage *CreateSampleDescPage(wxWindow *parent)
{
    return new TSampleDescPage(parent);
}
