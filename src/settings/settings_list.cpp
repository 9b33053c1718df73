/*
 * Helpers for the report lists of the settings pages; TSettingsList creates the list control and
 * keeps each row's record id as item data. A fill calls BeginFill, then AddRow for each record,
 * then EndFill. EndFill picks the row to reselect from the ids, updates Selected and runs the
 * settled callback. BeginFill's Freeze pairs with EndFill's Thaw, so every fill must end with
 * EndFill.
 */
#include "settings/settings_list.h"

#include <wx/button.h>
#include <wx/listctrl.h>

#include <vector>

#include "app/options.h"
#include "ui/dialogs.h"

wxListCtrl *TSettingsList::Create(wxWindow *parent, int id, std::initializer_list<TListColumn> columns,
                                  const wxString &optionName, wxSize size)
{
    List = new wxListCtrl(parent, id, wxDefaultPosition, size,
                          wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES | wxSUNKEN_BORDER);
    int col = 0;
    for (const TListColumn &c : columns)
        List->InsertColumn(col++, c.Header, c.Align, c.Width);
    // An empty option name registers nothing.
    if (!optionName.empty())
        Options.AddListCtrl(optionName, List);
    return List;
}

void TSettingsList::AlsoRemember(const wxString &optionName)
{
    if (List && !optionName.empty())
        Options.AddListCtrl(optionName, List);
}

void TSettingsList::BeginFill()
{
    InFill = true;
    List->Freeze();
    List->DeleteAllItems();
}

long TSettingsList::AddRow(long id, const wxArrayString &cells)
{
    // Rows are appended at the end. With no cells the first column is empty. The item data holds
    // the record id that ReadSelection returns.
    long row = List->InsertItem(List->GetItemCount(), cells.empty() ? wxString() : cells[0]);
    List->SetItemData(row, id);
    for (size_t c = 1; c < cells.size(); c++)
        List->SetItem(row, int(c), cells[c]);
    return row;
}

long TSettingsList::AddRow(long id, std::initializer_list<wxString> cells)
{
    wxArrayString a;
    for (const wxString &s : cells)
        a.Add(s);
    return AddRow(id, a);
}

void TSettingsList::EndFill(bool ok, const std::function<void()> &settled)
{
    int n = List->GetItemCount();
    int row = -1;
    if (ok) {
        std::vector<long> ids;
        ids.reserve(n);
        for (int i = 0; i < n; i++)
            ids.push_back(long(List->GetItemData(i)));
        // RowToSelect chooses the row from the ids and the previous Selected id. A failed fill
        // clears Selected and selects nothing.
        row = settingslist::RowToSelect(ids, Selected);
        Selected = row >= 0 ? ids[row] : settingslist::kNoRecord;
    } else {
        Selected = settingslist::kNoRecord;
    }
    // Every row's state is written, so at most the chosen row stays selected.
    for (int i = 0; i < n; i++)
        List->SetItemState(i, i == row ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
    if (row >= 0)
        List->EnsureVisible(row);
    List->Thaw();
    // InFill is cleared before settled runs, so the callback sees a finished fill.
    InFill = false;
    if (settled)
        settled();
}

long TSettingsList::ReadSelection() const
{
    long row = SelectedRow();
    return row < 0 ? settingslist::kNoRecord : long(List->GetItemData(row));
}

long TSettingsList::SelectedRow() const
{
    // Returns -1 when there is no list or no row is selected.
    if (!List)
        return -1;
    return List->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

bool ConfirmDelete(wxWindow *parent, const wxString &caption, const wxString &question)
{
    // Only wxYES confirms the delete.
    return ZolMessageBox(question, caption, wxYES_NO | wxICON_QUESTION, parent) == wxYES;
}

void SetButtonState(wxButton *button, bool enabled)
{
    if (button)
        button->Enable(enabled);
}
