/*
 * Builds and drives the Reports settings page: a list of every method showing the state of its
 * four report templates, a row of Assign, Save and Remove buttons for each template flag, and a
 * button for the four user messages. A refresh re-reads the list through reportsettings, then
 * reads the selected method's states into Has, then enables the buttons from Has and the selected
 * ID. One handler serves all template buttons and turns the button ID into a flag from 1 to 4.
 * Each action ends by redrawing the list so that the list, Has and the buttons agree again.
 */
#include "settings/reports_page.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "database/zol_database.h"
#include "settings/settings_errors.h"
#include "settings/settings_files.h"
#include "settings/template_check.h"
#include "ui/dialogs.h"
#include "ui/gendlg.h"

using namespace reportsettings;

namespace {

// Indexed by flag minus one; wxTRANSLATE only marks the texts, and the constructor translates each
// at run time with wxGetTranslation.
const char *const kGroupLabels[kTemplateFlags] = {
    wxTRANSLATE("Sample under limit"), wxTRANSLATE("Sample above limit - Level 1"),
    wxTRANSLATE("Sample above limit - Level 2"), wxTRANSLATE("Sample above limit - Level 3")};
const char *const kMessageLabels[kUserMessages] = {
    wxTRANSLATE("Message for Sample OK"), wxTRANSLATE("Message for Sample Alarm Level 1"),
    wxTRANSLATE("Message for Sample Alarm Level 2"), wxTRANSLATE("Message for Sample Alarm Level 3")};
const int kMessageLength = 128;

wxString TemplateWildcard()
{
    return _("Template files") + "(*.zip)|*.*";
}

} // namespace

TSettingsPage *CreateReportsPage(wxWindow *parent)
{
    return new TReportsPage(parent);
}

TReportsPage::TReportsPage(wxWindow *parent) : TSettingsPage(parent)
{
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    AddPageTitle(sizer, _("Reports"));
    auto *row = new wxBoxSizer(wxHORIZONTAL);
    // The name column comes first, then one column per flag in flag order, matching the five cells
    // DisplayReportsList adds to each row.
    Methods.Create(this, ID_REP_MET_LIST,
                   {{_("Name"), 120},
                    {_("Sample under limit"), 120},
                    {_("Sample above limit 1"), 120},
                    {_("Sample above limit 2"), 120},
                    {_("Sample above limit 3"), 120}},
                   "TabRepMetList", wxSize(400, 300));
    row->Add(Methods.Ctrl(), 1, wxEXPAND | wxALL, 5);
    auto *column = new wxBoxSizer(wxVERTICAL);
    // Button IDs rise with k from each range's base, so flag k+1 owns ID_REP_ADD1+k,
    // ID_REP_SAVE1+k and ID_REP_DEL1+k.
    for (int k = 0; k < kTemplateFlags; ++k) {
        column->Add(new wxStaticText(this, wxID_ANY, wxGetTranslation(kGroupLabels[k])), 0,
                    wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
        auto *buttons = new wxBoxSizer(wxHORIZONTAL);
        AssignButtons[size_t(k)] = new wxButton(this, ID_REP_ADD1 + k, _("Assign template"));
        SaveButtons[size_t(k)] = new wxButton(this, ID_REP_SAVE1 + k, _("Save template"));
        RemoveButtons[size_t(k)] = new wxButton(this, ID_REP_DEL1 + k, _("Remove template"));
        for (wxButton *b : {AssignButtons[size_t(k)], SaveButtons[size_t(k)], RemoveButtons[size_t(k)]})
            buttons->Add(b, 0, wxALL, 5);
        column->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL);
        column->AddStretchSpacer(1);
    }
    MessagesButton = new wxButton(this, ID_REP_USER_MESSAGES, _("Assign user messages"));
    column->Add(MessagesButton, 0, wxEXPAND | wxALL, 5);
    row->Add(column, 0, wxEXPAND);
    sizer->Add(row, 1, wxEXPAND);
    SetSizer(sizer);

    Bind(wxEVT_LIST_ITEM_SELECTED, &TReportsPage::OnRepMetSelect, this, ID_REP_MET_LIST);
    // One binding covers every ID from the first Assign to the last Remove (152 to 163), and
    // OnButton splits it back into an action and a flag.
    Bind(wxEVT_BUTTON, &TReportsPage::OnButton, this, ID_REP_ADD1, ID_REP_DEL1 + kTemplateFlags - 1);
    Bind(wxEVT_BUTTON, &TReportsPage::OnUserMessages, this, ID_REP_USER_MESSAGES);
    // Has is still all false here, and TemplateButtons disables every button unless the selected
    // ID is positive.
    SetRepBtnState();
}

void TReportsPage::DisplayReportsList()
{
    Methods.BeginFill();
    std::vector<TMethodTemplates> rows;
    // A quiet failure leaves rows empty and ok false, and ok is handed to EndFill.
    const bool ok = SettingsGuard(TFailureReport::Quiet, "report template list",
                                  [&] { rows = ReadMethodTemplates(DB.Connection); });
    for (const TMethodTemplates &m : rows) {
        wxArrayString cells;
        cells.Add(m.Name);
        for (bool h : m.Has)
            cells.Add(TemplateStateText(h));
        Methods.AddRow(m.Id, cells);
    }
    // Re-reading the states after the refill makes the buttons show a template that an action has
    // just changed.
    Methods.EndFill(ok, [this] {
        ReadSelectedStates();
        SetRepBtnState();
    });
}

void TReportsPage::ReadSelectedStates()
{
    // With no selection Has keeps its last values; a failed read or an unknown method also leaves
    // it unchanged.
    if (!Methods.HasSelection())
        return;
    SettingsGuard(TFailureReport::Quiet, "report template states",
                  [&] { ReadTemplateStates(DB.Connection, int(Methods.SelectedId()), &Has); });
}

void TReportsPage::SetRepBtnState()
{
    const int selected = int(Methods.SelectedId());
    for (int k = 0; k < kTemplateFlags; ++k) {
        // Example: a selected method with only flag 2 assigned enables Save and Remove on the
        // second row, and only Assign on the other three.
        const TTemplateButtons b = TemplateButtons(selected, Has[size_t(k)]);
        SetButtonState(AssignButtons[size_t(k)], b.Assign);
        SetButtonState(SaveButtons[size_t(k)], b.Save);
        SetButtonState(RemoveButtons[size_t(k)], b.Remove);
    }
}

void TReportsPage::OnRepMetSelect(wxListEvent &)
{
    // Selection events raised while the list is being refilled are ignored.
    if (Methods.Filling())
        return;
    Methods.TakeSelection();
    ReadSelectedStates();
    SetRepBtnState();
}

void TReportsPage::OnButton(wxCommandEvent &event)
{
    const int id = event.GetId();
    // Example: ID 157 falls in the Save range 156 to 159, so SaveTemplate gets flag 157 - 156 + 1
    // = 2.
    if (id >= ID_REP_ADD1 && id < ID_REP_ADD1 + kTemplateFlags)
        AssignTemplate(id - ID_REP_ADD1 + 1);
    else if (id >= ID_REP_SAVE1 && id < ID_REP_SAVE1 + kTemplateFlags)
        SaveTemplate(id - ID_REP_SAVE1 + 1);
    else if (id >= ID_REP_DEL1 && id < ID_REP_DEL1 + kTemplateFlags)
        RemoveTemplate(id - ID_REP_DEL1 + 1);
}

void TReportsPage::AssignTemplate(int flag)
{
    const int method = int(Methods.SelectedId());
    const wxString path = ZolFileSelector(_("Select file for template"), wxString(), wxString(), TemplateWildcard(),
                                          wxFD_OPEN | wxFD_FILE_MUST_EXIST, this);
    // A cancelled dialog (empty path) or a method ID of zero or less stores nothing.
    if (!path.empty() && method > 0) {
        // The bytes checked are the bytes stored: the file is read once.
        std::string bytes;
        wxString reason;
        // A file that is unreadable, larger than kTemplateArchiveMaxBytes, or fails
        // CheckTemplateArchive is refused with its reason, and the stored template stays as it
        // was.
        if (!ReadSettingsFile(path, kTemplateArchiveMaxBytes, &bytes, &reason) || !CheckTemplateArchive(bytes, &reason))
            SettingsErrorBox(
                wxString::Format(_("The file '%s' cannot be used as a report template.\n%s"), path, reason), this);
        else
            SettingsGuard(
                TFailureReport::Box, "assign report template",
                [&] { StoreTemplate(DB.Connection, method, flag, bytes); }, this);
    }
    // Assign, Save and Remove all end here, cancel included, which also re-reads Has and the
    // button states.
    DisplayReportsList();
}

void TReportsPage::SaveTemplate(int flag)
{
    const int method = int(Methods.SelectedId());
    const wxString path =
        ZolFileSelector(_("Save template"), wxString(), wxString(), TemplateWildcard(), wxFD_SAVE, this);
    if (!path.empty() && method > 0) {
        bool replace = true;
        if (wxFileName::Exists(path))
            replace =
                ZolMessageBox(wxString::Format(_("The file '%s' already exists. Do you want to replace it?"), path),
                              _("Save template"), wxYES_NO | wxICON_QUESTION, this) == wxYES;
        std::string bytes;
        bool stored = false;
        // The short-circuit skips the database read when the overwrite is declined; a file is
        // written only when the read succeeded and found a row.
        if (replace &&
            SettingsGuard(
                TFailureReport::Box, "save report template",
                [&] { stored = ReadTemplate(DB.Connection, method, flag, &bytes); }, this) &&
            stored) {
            wxString reason;
            if (!WriteSettingsFile(path, bytes, &reason))
                SettingsErrorBox(reason, this);
        }
    }
    DisplayReportsList();
}

void TReportsPage::RemoveTemplate(int flag)
{
    const int method = int(Methods.SelectedId());
    // There is no confirmation: with the remove flag set, StoreTemplate deletes the row and
    // inserts nothing.
    if (method > 0)
        SettingsGuard(
            TFailureReport::Box, "remove report template",
            [&] { StoreTemplate(DB.Connection, method, flag, std::string(), true); }, this);
    DisplayReportsList();
}

void TReportsPage::OnUserMessages(wxCommandEvent &)
{
    std::array<wxString, kUserMessages> texts;
    // When the read fails the dialog never opens, so empty texts from a failed read are not
    // written back.
    if (!SettingsGuard(
            TFailureReport::Box, "read user messages", [&] { texts = ReadUserMessages(DB.Connection); }, this))
        return;
    TGenericDialog dlg(this, _("Define user messages"), _("Ok"), _("Cancel"), wxSize(330, -1), wxString());
    for (int i = 0; i < kUserMessages; ++i)
        dlg.Panel->AddString(wxGetTranslation(kMessageLabels[i]), &texts[size_t(i)], texts[size_t(i)], kMessageLength,
                             DLG_NOT_EMPTY);
    // Cancel leaves the database untouched; OK writes all four texts in one transaction.
    if (!dlg.Execute())
        return;
    SettingsGuard(
        TFailureReport::Box, "write user messages", [&] { WriteUserMessages(DB.Connection, texts); }, this);
}
