/*
 * Runs the settings page that lists the nuclide catalogue and, below it, the regions of interest
 * of the selected nuclide, with buttons and form dialogs to add, change and remove both. The
 * selection lives in SelectedNuclideId and SelectedRoiId. Each fill rebuilds its list from the
 * database, reselects the stored id or falls back to the first row, then sets the buttons from
 * those ids. Filling the nuclide list always refills the region list. Database work goes through
 * SettingsGuard: fills log failures quietly, edits also show an error box, and each edit ends with
 * a refill so the lists show what the database holds.
 */
#include "settings/nuclidespage.h"

#include "app/globals.h"
#include "app/options.h"
#include "database/db_errors.h"
#include "database/zol_database.h"
#include "settings/nuclide_repo.h"
#include "settings/nuclide_rules.h"
#include "settings/real_text.h"
#include "settings/settings_errors.h"
#include "ui/dialogs.h"
#include "ui/gendlg.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <limits>

namespace {

enum {
    ID_NUC_LIST = 113,
    ID_ROI_LIST = 114,
    ID_NUC_NEW = 115,
    ID_NUC_EDIT = 116,
    ID_NUC_DELETE = 117,
    ID_ROI_NEW = 118,
    ID_ROI_EDIT = 119,
    ID_ROI_DELETE = 120,
};

const wxSize DialogSize(330, -1);
const char *const DialogBitmap = "icons/kalzium.png";

// A list fill: a database failure is logged, nothing is shown; false when
// the work failed.
template <class Work>
bool QuietDbWork(const wxString &what, Work work)
{
    return SettingsGuard(TFailureReport::Quiet, what, work);
}

// An editing step: a database failure is logged and shown in the "Error"
// box; the transaction was rolled back, the page stays usable.
template <class Work>
bool ShownDbWork(wxWindow *parent, const wxString &what, Work work)
{
    return SettingsGuard(TFailureReport::Box, what, work, parent);
}

// Creates a single-selection report list with translated column titles and hands it to
// Options.AddListCtrl under `name`.
wxListCtrl *MakeList(wxWindow *parent, int id, const wxSize &size, const char *name,
                     std::initializer_list<const char *> columns)
{
    wxListCtrl *list = new wxListCtrl(parent, id, wxDefaultPosition, size,
                                      wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES | wxSUNKEN_BORDER);
    long col = 0;
    for (const char *c : columns)
        list->InsertColumn(col++, wxGetTranslation(c), wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE);
    Options.AddListCtrl(name, list);
    return list;
}

// Returns the item data (the database id) of the selected row, or -1 when no row is selected. The
// list allows single selection, so at most one row matches.
int SelectedItemData(wxListCtrl *list)
{
    int result = -1;
    for (long i = 0; i < list->GetItemCount(); ++i)
        if (list->GetItemState(i, wxLIST_STATE_SELECTED) & wxLIST_STATE_SELECTED)
            result = (int)list->GetItemData(i);
    return result;
}

void SelectRow(wxListCtrl *list, long row)
{
    // Focus is set together with selection so the keyboard cursor sits on the chosen row. Any
    // selection event this raises during a fill is ignored by the handlers through filling_.
    list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
}

wxArrayString ColourNames()
{
    wxArrayString names;
    // Copies the global colour table, so the form's colour choice offers the same names as the
    // region list's Color column.
    for (int i = 0; i < ROIColors.Count; ++i)
        names.Add(ROIColors.Names[i]);
    return names;
}

// Shows a Modify form with what is stored: a real in its editing text
// instead of the field's display format, so that an untouched field stores
// the same float; a name in its box even when it is not among the offered
// ones (the kit shows such a box empty).
bool ShowStoredForm(TGenericDialog &dlg, const wxString *name, int nameRecord,
                    std::initializer_list<std::pair<int, float>> reals)
{
    // CreateAll builds the controls before they are written to. ChangeValue then sets the stored
    // text without raising a change event.
    dlg.CreateAll();
    if (name)
        if (auto *box = dynamic_cast<wxComboBox *>(dlg.Panel->Records[nameRecord]->Control))
            box->ChangeValue(*name);
    for (const auto &r : reals)
        if (auto *text = dynamic_cast<wxTextCtrl *>(dlg.Panel->Records[r.first]->Control))
            text->ChangeValue(RealEditText(r.second));
    dlg.Centre(wxBOTH);
    // A zero result from ShowModal counts as cancel; any other value counts as OK.
    return dlg.ShowModal() != 0;
}

} // namespace

// Record 0 is the name and record 1 the half-life, in the order RunNuclideDialog adds them.
// DefaultText is passed as the opened name; RunNuclideDialog sets it to the stored name when
// modifying and to an empty string for a new nuclide.
wxString ValidateNuc(TDlgRecords *records, int)
{
    const TDlgRecord *name = records->Item(0);
    const TDlgRecord *halfLife = records->Item(1);
    return CheckNuclideEntry(name->ReadValue.Text, name->DefaultText, halfLife->ReadValue.Real, [](const wxString &n) {
        try {
            // The lookup opens its own transaction on the shared connection each time the form
            // validates.
            return NuclideNameExists(DB.Connection, n);
        } catch (const IBPP::Exception &e) {
            // As if the name were taken: the dialog stays open.
            DB.ErrorOutput(wxGetTranslation(DBErrorSentenceLogged(e, "Nuclide name check")));
            return true;
        }
    });
}

// Records 0 and 1 are From and To, in the order RunRoiDialog adds them.
wxString ValidateRoi(TDlgRecords *records, int)
{
    return CheckRoiEntry(records->Item(0)->ReadValue.Real, records->Item(1)->ReadValue.Real);
}

TSettingsPage *CreateNuclidesPage(wxWindow *parent)
{
    return new TNuclidesPage(parent);
}

// Lays out a raised inner panel, centred between stretch spacers with 30-pixel gaps above and
// below. Inside it come a title, the nuclide list and its buttons, a ROIs label, then the region
// list and its buttons.
TNuclidesPage::TNuclidesPage(wxWindow *parent) : TSettingsPage(parent)
{
    wxFont heading(14, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false);

    wxBoxSizer *page = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer *across = new wxBoxSizer(wxHORIZONTAL);
    wxPanel *inner = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxRAISED_BORDER);
    page->AddSpacer(30);
    page->Add(across, 1, wxEXPAND);
    page->AddSpacer(30);
    across->AddStretchSpacer(1);
    across->Add(inner, 0, wxEXPAND);
    across->AddStretchSpacer(1);

    wxBoxSizer *column = new wxBoxSizer(wxVERTICAL);
    wxStaticText *title = new wxStaticText(inner, wxID_ANY, _("Nuclide list"));
    title->SetFont(heading);
    column->Add(title, 0, wxALIGN_CENTER | wxALL, 5);

    // Creates one button per definition and stores it through the matching pointer in `out`. Both
    // lists must have the same length and order, since `target` advances without a bound check.
    auto buttonColumn = [&](wxBoxSizer *row, std::initializer_list<std::pair<int, const char *>> buttons,
                            std::initializer_list<wxButton **> out) {
        wxBoxSizer *b = new wxBoxSizer(wxVERTICAL);
        auto target = out.begin();
        for (const auto &def : buttons) {
            wxButton *button = new wxButton(inner, def.first, wxGetTranslation(def.second));
            b->Add(button, 0, wxEXPAND | wxALL, 5);
            **target++ = button;
        }
        row->Add(b, 0, wxEXPAND | wxALL, 5);
    };

    wxBoxSizer *row1 = new wxBoxSizer(wxHORIZONTAL);
    NucList = MakeList(inner, ID_NUC_LIST, wxSize(250, -1), "TabNucList",
                       {wxTRANSLATE("Name"), wxTRANSLATE("Half life"), wxTRANSLATE("Unit")});
    row1->Add(NucList, 1, wxEXPAND | wxALL, 5);
    buttonColumn(row1,
                 {{ID_NUC_NEW, wxTRANSLATE("New nuclide")},
                  {ID_NUC_EDIT, wxTRANSLATE("Edit nuclide")},
                  {ID_NUC_DELETE, wxTRANSLATE("Delete nuclide")}},
                 {&BtnNucNew, &BtnNucEdit, &BtnNucDelete});
    column->Add(row1, 1, wxEXPAND | wxALL, 5);

    column->Add(new wxStaticText(inner, wxID_ANY, _("ROIs")), 0, wxALIGN_CENTER | wxALL, 5);

    wxBoxSizer *row2 = new wxBoxSizer(wxHORIZONTAL);
    RoiList = MakeList(inner, ID_ROI_LIST, wxDefaultSize, "TabRoiList",
                       {wxTRANSLATE("From"), wxTRANSLATE("To"), wxTRANSLATE("Color")});
    row2->Add(RoiList, 1, wxEXPAND | wxALL, 5);
    buttonColumn(row2,
                 {{ID_ROI_NEW, wxTRANSLATE("Add ROI")},
                  {ID_ROI_EDIT, wxTRANSLATE("Edit ROI")},
                  {ID_ROI_DELETE, wxTRANSLATE("Remove ROI")}},
                 {&BtnRoiNew, &BtnRoiEdit, &BtnRoiDelete});
    column->Add(row2, 1, wxEXPAND | wxALL, 5);

    inner->SetSizer(column);
    SetSizer(page);

    NucList->Bind(wxEVT_LIST_ITEM_SELECTED, &TNuclidesPage::OnNuclideSelect, this);
    NucList->Bind(wxEVT_LIST_ITEM_ACTIVATED, &TNuclidesPage::OnNuclideActivate, this);
    RoiList->Bind(wxEVT_LIST_ITEM_SELECTED, &TNuclidesPage::OnRoiSelect, this);
    RoiList->Bind(wxEVT_LIST_ITEM_ACTIVATED, &TNuclidesPage::OnRoiActivate, this);
    BtnNucNew->Bind(wxEVT_BUTTON, &TNuclidesPage::OnNuclideNew, this);
    BtnNucEdit->Bind(wxEVT_BUTTON, &TNuclidesPage::OnNuclideEdit, this);
    BtnNucDelete->Bind(wxEVT_BUTTON, &TNuclidesPage::OnNuclideDelete, this);
    BtnRoiNew->Bind(wxEVT_BUTTON, &TNuclidesPage::OnRoiNew, this);
    BtnRoiEdit->Bind(wxEVT_BUTTON, &TNuclidesPage::OnRoiEdit, this);
    BtnRoiDelete->Bind(wxEVT_BUTTON, &TNuclidesPage::OnRoiDelete, this);
}

void TNuclidesPage::DisplayNuclideList()
{
    // Freeze hides the rebuild. filling_ keeps the selection made below from reaching
    // OnNuclideSelect while the list is only partly built.
    NucList->Freeze();
    NucList->DeleteAllItems();
    filling_ = true;
    bool found = false;
    // Rows are inserted as they are fetched, with the nuclide id as item data. The row whose id
    // equals SelectedNuclideId is selected again.
    bool ok = QuietDbWork("nuclide list", [&] {
        ForEachNuclide(DB.Connection, [&](const TNuclideRow &r) {
            long row = NucList->InsertItem(NucList->GetItemCount(), wxEmptyString);
            NucList->SetItemData(row, r.id);
            NucList->SetItem(row, 0, r.name);
            NucList->SetItem(row, 1, HalfLifeCell(r.halfLife));
            NucList->SetItem(row, 2, NuclideUnitCell(r.unit));
            if (r.id == SelectedNuclideId) {
                SelectRow(NucList, row);
                found = true;
            }
        });
    });
    if (!ok) {
        // As though no row had been read: the rows stay, nothing is selected.
        for (long i = 0; i < NucList->GetItemCount(); ++i)
            NucList->SetItemState(i, 0, wxLIST_STATE_SELECTED);
        SelectedNuclideId = -1;
    } else if (!found) {
        SelectedNuclideId = -1;
        if (NucList->GetItemCount() > 0) {
            SelectRow(NucList, 0);
            SelectedNuclideId = (int)NucList->GetItemData(0);
        }
    }
    filling_ = false;
    // The region list always follows the selected nuclide, whether or not the
    // list reported the selection made here.
    DisplayRoiList();
    SetNucBtnState();
    NucList->Thaw();
    // Scrolling waits until after Thaw so the list has its final layout. Only a positive id is
    // searched for.
    if (SelectedNuclideId > 0)
        for (long i = 0; i < NucList->GetItemCount(); ++i)
            if ((int)NucList->GetItemData(i) == SelectedNuclideId)
                NucList->EnsureVisible(i);
}

void TNuclidesPage::DisplayRoiList()
{
    RoiList->Freeze();
    RoiList->DeleteAllItems();
    filling_ = true;
    bool found = false;
    bool ok = QuietDbWork("ROI list", [&] {
        // With no nuclide selected, the query runs with SelectedNuclideId as it stands, -1.
        ForEachRoi(DB.Connection, SelectedNuclideId, [&](const TNucRoiRow &r) {
            long row = RoiList->InsertItem(RoiList->GetItemCount(), wxEmptyString);
            RoiList->SetItemData(row, r.id);
            RoiList->SetItem(row, 0, RoiBoundCell(r.lo));
            RoiList->SetItem(row, 1, RoiBoundCell(r.hi));
            RoiList->SetItem(row, 2, RoiColorCell(r.color, ROIColors.Names, ROIColors.Count));
            if (r.id == SelectedRoiId) {
                SelectRow(RoiList, row);
                found = true;
            }
        });
    });
    if (!ok) {
        for (long i = 0; i < RoiList->GetItemCount(); ++i)
            RoiList->SetItemState(i, 0, wxLIST_STATE_SELECTED);
        SelectedRoiId = -1;
    } else if (!found) {
        // As in the nuclide list, a vanished or unset region id falls back to the first row, or -1
        // when there are no regions.
        SelectedRoiId = -1;
        if (RoiList->GetItemCount() > 0) {
            SelectRow(RoiList, 0);
            SelectedRoiId = (int)RoiList->GetItemData(0);
        }
    }
    filling_ = false;
    SetRoiBtnState();
    RoiList->Thaw();
}

int TNuclidesPage::GetSelectedNuclide()
{
    return SelectedItemData(NucList);
}

int TNuclidesPage::GetSelectedRoi()
{
    return SelectedItemData(RoiList);
}

void TNuclidesPage::SetNucBtnState()
{
    BtnNucNew->Enable(true);
    // New is always enabled; Edit and Delete need a positive selected id.
    BtnNucEdit->Enable(SelectedNuclideId > 0);
    BtnNucDelete->Enable(SelectedNuclideId > 0);
}

void TNuclidesPage::SetRoiBtnState()
{
    // A region can be added only under a selected nuclide.
    BtnRoiNew->Enable(SelectedNuclideId > 0);
    BtnRoiEdit->Enable(SelectedRoiId > 0);
    BtnRoiDelete->Enable(SelectedRoiId > 0);
}

void TNuclidesPage::OnNuclideSelect(wxListEvent &)
{
    // Selections made by a fill are ignored, because the fill sets the id and refills the regions
    // itself.
    if (filling_)
        return;
    SelectedNuclideId = GetSelectedNuclide();
    DisplayRoiList();
    SetNucBtnState();
}

void TNuclidesPage::OnNuclideActivate(wxListEvent &)
{
    // Activating a row goes through OnNuclideEdit, so it gets the same checks as the Edit button.
    wxCommandEvent empty;
    OnNuclideEdit(empty);
}

bool TNuclidesPage::RunNuclideDialog(bool modify, wxString *name, float *halfLife, int *unit)
{
    TGenericDialog dlg(this, modify ? _("Modify nuclide") : _("Add a new nuclide"),
                       modify ? _("Modify nuclide") : _("Add nuclide"), _("Cancel"), DialogSize, DialogBitmap);
    // The unit choice works on a copy. If the form reports a negative index (no pick), KeptChoice
    // restores the stored code: picked -1 with stored 4 gives 4, while picked 2 gives 2.
    int picked = *unit;
    dlg.Panel->AddChoice(_("Name"), OfferedNuclideNames(), name, modify ? *name : wxString(), NUCLIDE_NAME_MAX,
                         DLG_NOT_EMPTY);
    // The field's bounds admit 0; the strictly positive rule is enforced by CheckNuclideEntry
    // through ValidateNuc.
    dlg.Panel->AddFloat(_("Half life"), halfLife, 0, modify ? "%.2f" : "", 0, std::numeric_limits<float>::infinity(),
                        DLG_NOT_EMPTY);
    dlg.Panel->AddChoiceInt(_("Unit"), NuclideUnitLabels(), &picked, 0, 0);
    dlg.Panel->SetValidateEvent(ValidateNuc, 0);
    // Modify shows the stored values through ShowStoredForm, with the name in record 0 and the
    // half-life in record 1. A new nuclide uses the dialog's own Execute.
    bool ok = modify ? ShowStoredForm(dlg, name, 0, {{1, *halfLife}}) : dlg.Execute();
    if (ok)
        *unit = KeptChoice(picked, *unit);
    return ok;
}

void TNuclidesPage::OnNuclideNew(wxCommandEvent &)
{
    wxString name;
    float halfLife = 0;
    int unit = 0;
    if (!RunNuclideDialog(false, &name, &halfLife, &unit))
        return;
    ShownDbWork(this, "new nuclide", [&] { InsertNuclide(DB.Connection, name, halfLife, unit); });
    // The list is refilled even when the insert failed, so after a rollback it still matches the
    // database.
    DisplayNuclideList();
}

void TNuclidesPage::OnNuclideEdit(wxCommandEvent &)
{
    if (SelectedNuclideId <= 0)
        return;
    TNuclideRow row;
    // A database failure while reading ends the edit before any form opens.
    if (!ShownDbWork(this, "nuclide", [&] { ReadNuclide(DB.Connection, SelectedNuclideId, &row); }))
        return;
    if (!RunNuclideDialog(true, &row.name, &row.halfLife, &row.unit))
        return;
    ShownDbWork(this, "nuclide change",
                [&] { UpdateNuclide(DB.Connection, SelectedNuclideId, row.name, row.halfLife, row.unit); });
    DisplayNuclideList();
}

void TNuclidesPage::OnNuclideDelete(wxCommandEvent &)
{
    if (SelectedNuclideId <= 0)
        return;
    // The user confirms first because the removal also reaches the nuclide's regions and the
    // method entries that use it.
    if (ZolMessageBox(_("Do you really want to delete nuclide from database?"), _("Delete nuclide"),
                      wxYES_NO | wxICON_QUESTION, this) != wxYES)
        return;
    ShownDbWork(this, "nuclide removal", [&] { DeleteNuclide(DB.Connection, SelectedNuclideId); });
    // The deleted id is no longer found, so the refill moves the selection to the first remaining
    // nuclide.
    DisplayNuclideList();
}

void TNuclidesPage::OnRoiSelect(wxListEvent &)
{
    if (filling_)
        return;
    SelectedRoiId = GetSelectedRoi();
    SetRoiBtnState();
}

void TNuclidesPage::OnRoiActivate(wxListEvent &)
{
    wxCommandEvent empty;
    OnRoiEdit(empty);
}

bool TNuclidesPage::RunRoiDialog(bool modify, float *lo, float *hi, int *color)
{
    TGenericDialog dlg(this, modify ? _("Modify ROI") : _("Add a new ROI"), modify ? _("Modify ROI") : _("Add ROI"),
                       _("Cancel"), DialogSize, DialogBitmap);
    int picked = *color;
    // When modifying, bounds use one decimal, matching the list's RoiBoundCell format.
    const wxString format = modify ? "%.1f" : "";
    dlg.Panel->AddFloat(_("From"), lo, 0, format, 0, ROI_ENERGY_MAX, DLG_NOT_EMPTY);
    dlg.Panel->AddFloat(_("To"), hi, 0, format, 0, ROI_ENERGY_MAX, DLG_NOT_EMPTY);
    dlg.Panel->AddChoiceInt(_("Color"), ColourNames(), &picked, 0, DLG_NOT_EMPTY);
    dlg.Panel->SetValidateEvent(ValidateRoi, 0);
    bool ok = modify ? ShowStoredForm(dlg, nullptr, 0, {{0, *lo}, {1, *hi}}) : dlg.Execute();
    if (ok)
        *color = KeptChoice(picked, *color);
    return ok;
}

// Reads the current region counts and applies CheckRoiAdd. A read failure has already shown its
// error box and a refusal shows its own; both return false.
bool TNuclidesPage::RoiAddAllowed()
{
    TRoiLoad load;
    if (!ShownDbWork(this, "ROI count", [&] { load = ReadRoiLoad(DB.Connection, SelectedNuclideId); }))
        return false;
    wxString refusal = CheckRoiAdd(load);
    if (refusal.empty())
        return true;
    ZolMessageBox(refusal, _("Error"), wxOK | wxICON_ERROR, this);
    return false;
}

void TNuclidesPage::OnRoiNew(wxCommandEvent &)
{
    // The limit is checked before the form opens, so the user does not fill in a form that cannot
    // be stored.
    if (SelectedNuclideId <= 0 || !RoiAddAllowed())
        return;
    float lo = 0, hi = 0;
    int color = 0;
    if (!RunRoiDialog(false, &lo, &hi, &color))
        return;
    // Another client may have added regions while the form was open.
    if (!RoiAddAllowed())
        return;
    ShownDbWork(this, "new ROI", [&] { InsertRoi(DB.Connection, SelectedNuclideId, lo, hi, color); });
    // Only the region list is refilled; the nuclide list and its selection stay as they are.
    DisplayRoiList();
}

void TNuclidesPage::OnRoiEdit(wxCommandEvent &)
{
    if (SelectedRoiId <= 0 || SelectedNuclideId <= 0)
        return;
    TNucRoiRow row;
    // A database failure while reading stops the edit before the form opens.
    if (!ShownDbWork(this, "ROI", [&] { ReadRoi(DB.Connection, SelectedRoiId, &row); }))
        return;
    if (!RunRoiDialog(true, &row.lo, &row.hi, &row.color))
        return;
    ShownDbWork(this, "ROI change", [&] { UpdateRoi(DB.Connection, SelectedRoiId, row.lo, row.hi, row.color); });
    DisplayRoiList();
}

void TNuclidesPage::OnRoiDelete(wxCommandEvent &)
{
    if (SelectedRoiId <= 0)
        return;
    if (ZolMessageBox(_("Do you really want to delete nuclide ROI?"), _("Delete ROI"), wxYES_NO | wxICON_QUESTION,
                      this) != wxYES)
        return;
    ShownDbWork(this, "ROI removal", [&] { DeleteRoi(DB.Connection, SelectedRoiId); });
    // If the deleted region was selected, its id is gone, so the refill selects the first
    // remaining region or none.
    DisplayRoiList();
}
