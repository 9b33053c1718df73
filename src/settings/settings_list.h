// The record lists of the settings pages: a report-view list with single
// selection, the record's database ID as item data, the selected ID kept by
// the list (-1 for none), remembered column widths and deletion after a
// question.
//
// A fill runs between BeginFill and EndFill. EndFill selects the remembered
// record, else the first row, and then calls the page's selection logic once
// itself: selection events that the list control raises during the fill are
// ignored (handlers return early while Filling() is true), so the page never
// depends on whether the control reports a selection made by program.
//
//   void TNucPage::Fill() {
//       Nuclides.BeginFill();
//       bool ok = SettingsTransaction(TFailureReport::Quiet, "nuclide list", [&](IBPP::Transaction &tr) {
//           for (const auto &n : ReadNuclides(DB.Connection, tr))
//               Nuclides.AddRow(n.Id, {n.Name, ...});
//       });
//       Nuclides.EndFill(ok, [this] { SetButtons(); FillRegions(); });
//   }
//   void TNucPage::OnSelect(wxListEvent &) {
//       if (Nuclides.Filling()) return;
//       Nuclides.TakeSelection();
//       SetButtons(); FillRegions();
//   }
#pragma once

#include <wx/arrstr.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

#include <functional>
#include <initializer_list>

#include "settings/settings_list_rules.h"

class wxListCtrl;
class wxWindow;

struct TListColumn {
    wxString Header; // translated by the caller
    int Width = 80;
    int Align = 0; // wxLIST_FORMAT_LEFT, _RIGHT or _CENTRE
};

class TSettingsList {
public:
    TSettingsList() = default;
    TSettingsList(const TSettingsList &) = delete;
    TSettingsList &operator=(const TSettingsList &) = delete;

    // Makes the list control (report view, single selection, rules, sunken
    // border) with its columns and registers it under `optionName` for the
    // remembered column widths (an empty name registers nothing).
    wxListCtrl *Create(wxWindow *parent, int id, std::initializer_list<TListColumn> columns, const wxString &optionName,
                       wxSize size = wxDefaultSize);
    // Registers the list under one more name (widths stored there win).
    void AlsoRemember(const wxString &optionName);

    wxListCtrl *Ctrl() const { return List; }
    // ID of the selected record, kNoRecord when none.
    long SelectedId() const { return Selected; }
    bool HasSelection() const { return settingslist::IsRecordSelected(Selected); }
    void SetSelectedId(long id) { Selected = id; }

    // Freezes and empties the list; selection events are ignored from now on.
    void BeginFill();
    // Appends a row with its record ID and column texts; returns its index.
    long AddRow(long id, const wxArrayString &cells);
    long AddRow(long id, std::initializer_list<wxString> cells);
    // Ends a fill. ok: selects the row of the remembered ID, else the first row
    // (then the remembered ID becomes that row's, or kNoRecord for an empty
    // list). !ok (the read failed): no row selected and the ID is kNoRecord;
    // the rows read before the failure stay. Then thaws the list and runs
    // `settled` once (buttons, dependent lists).
    void EndFill(bool ok, const std::function<void()> &settled);
    bool Filling() const { return InFill; }

    // The selected row's ID as the control shows it (kNoRecord for none).
    long ReadSelection() const;
    // Takes the control's selection as the remembered ID (selection handler).
    void TakeSelection() { Selected = ReadSelection(); }
    // Row index of the selected row, -1 for none.
    long SelectedRow() const;

private:
    wxListCtrl *List = nullptr;
    long Selected = settingslist::kNoRecord;
    bool InFill = false;
};

// Asks the Yes/No delete question through the dialog service; true on Yes.
bool ConfirmDelete(wxWindow *parent, const wxString &caption, const wxString &question);

// Enables or disables a button (null is ignored).
class wxButton;
void SetButtonState(wxButton *button, bool enabled);
