/*
 * Shows the measurement methods in a top list and, for the method selected there, three lists
 * below it: the method's nuclides, its standards (etalons) with one activity column per method
 * nuclide, and its sample description fields. Each Display function clears and refills its list
 * from the database, restores the remembered selection through KeepSelection and then sets its
 * buttons, with filling_ raised so that selection events fired during the refill are ignored.
 * currentMethodId drives the three lower lists, and DisplayMethodList refreshes all of them. Edit
 * handlers read under DbWork with the error box, run a TGenericDialog bound to a form struct, then
 * write and redisplay. A library file loaded from the method dialog waits in libraryBuffer and
 * pendingLibrary until the method is inserted or updated.
 */
#include "settings/methods_page.h"

#include "app/options.h"
#include "database/zol_database.h"
#include "settings/method_repo.h"
#include "settings/method_texts.h"
#include "settings/nuclib_file.h"
#include "settings/settings_errors.h"
#include "ui/dialogs.h"
#include "ui/gendlg.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/font.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

namespace {

// Flag values passed as the last argument of the panel's Add calls: this one marks the required
// fields.
constexpr int kMustNotBeEmpty = 0x08;
// Marks the optional real fields, all of which have a default of 0.
constexpr int kEmptyMeansDefault = 0x80;
// Upper bound of every float field here; the lower bound is always 0, so only negative input is
// out of range.
const float kNoMax = std::numeric_limits<float>::infinity();

// Database work of a handler through the settings' failure guard: quiet
// for fills, the "Error" box for editing handlers.
bool DbWork(const std::function<void()> &work, bool show)
{
    // The return value is what callers test: false means the work failed and was reported, and the
    // handlers then stop or drop their selection.
    return SettingsGuard(show ? TFailureReport::Box : TFailureReport::Quiet, "measurement methods", work);
}

// Translates the keys in the given order. The position in the array is the integer a choice field
// stores, so {"No", "Yes"} maps 0 to "No" and 1 to "Yes".
wxArrayString Choices(std::initializer_list<const char *> keys)
{
    wxArrayString a;
    for (const char *k : keys)
        a.Add(wxGetTranslation(k));
    return a;
}

// The two-way choice used for every yes/no field: 0 is "No", 1 is "Yes".
wxArrayString NoYes()
{
    return Choices({"No", "Yes"});
}

// Report-style list with single selection, so SelectedData finds at most one selected row.
wxListCtrl *NewList(wxWindow *parent, int id, wxSize size)
{
    return new wxListCtrl(parent, id, wxDefaultPosition, size,
                          wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES | wxSUNKEN_BORDER);
}

// The second value of each pair is a width in pixels; 0 or less keeps the autosized width, as the
// field list does for both of its columns.
void AddColumns(wxListCtrl *list, std::initializer_list<std::pair<const char *, int>> cols)
{
    int i = 0;
    for (const auto &c : cols) {
        // Columns go in the order given, so cell vectors built for AppendRow must follow the same
        // order.
        list->InsertColumn(i, wxGetTranslation(c.first), wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE);
        if (c.second > 0)
            list->SetColumnWidth(i, c.second);
        ++i;
    }
}

// Returns the item data, which is the database id, of the last selected row in the scan, or -1
// when no row is selected.
int SelectedData(const wxListCtrl *list)
{
    int id = -1;
    for (long i = 0; i < list->GetItemCount(); ++i)
        if (list->GetItemState(i, wxLIST_STATE_SELECTED) & wxLIST_STATE_SELECTED)
            id = int(list->GetItemData(i));
    return id;
}

// The row is inserted with empty text and then every cell, including column 0, is set from
// `cells`. The id stored as item data is what SelectedData and KeepSelection read back.
long AppendRow(wxListCtrl *list, int id, const std::vector<wxString> &cells)
{
    const long row = list->InsertItem(list->GetItemCount(), wxString());
    list->SetItemData(row, id);
    for (size_t c = 0; c < cells.size(); ++c)
        list->SetItem(row, long(c), cells[c]);
    return row;
}

// Selects the row of `*selected` or, when it is gone, row 0 (or none).
void KeepSelection(wxListCtrl *list, int *selected)
{
    // An id of 0 or less never matches a row. For example, after the selected id 7 is deleted, no
    // row has data 7, so row 0 is selected and its id is written back; an empty list leaves -1.
    long found = -1;
    for (long i = 0; i < list->GetItemCount(); ++i)
        if (int(list->GetItemData(i)) == *selected && *selected > 0)
            found = i;
    if (found < 0) {
        *selected = -1;
        if (list->GetItemCount() > 0) {
            found = 0;
            *selected = int(list->GetItemData(0));
        }
    }
    // Setting the state can raise a selection event, so every caller keeps filling_ set around
    // this call to stop the handlers from reacting.
    if (found >= 0)
        list->SetItemState(found, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
}

// An invalid database date opens as today. IBPP months run from 1 and wxDateTime months from 0, so
// IBPP month 3 becomes wxDateTime::Mar.
wxDateTime ToWx(const IBPP::Date &d)
{
    if (!d.IsValid())
        return wxDateTime::Today();
    return wxDateTime(wxDateTime::wxDateTime_t(d.Day()), wxDateTime::Month(d.Month() - 1), d.Year());
}

// The reverse of ToWx: an invalid date is stored as today, and the month is shifted back from
// 0-based to 1-based.
IBPP::Date ToDate(const wxDateTime &t)
{
    const wxDateTime v = t.IsValid() ? t : wxDateTime::Today();
    return IBPP::Date(v.GetYear(), int(v.GetMonth()) + 1, v.GetDay());
}

// An information box, used when a request cannot go ahead; it is not an error.
void Refuse(const wxString &text, const wxString &caption)
{
    ZolMessageBox(text, caption, wxOK | wxICON_INFORMATION);
}

} // namespace

// Builds a raised inner panel holding a title, a top row with the method list and its buttons, and
// a second row with the nuclide, etalon and field lists, each with its own column of buttons.
TMethodsPage::TMethodsPage(wxWindow *parent) : TSettingsPage(parent)
{
    auto *outer = new wxBoxSizer(wxVERTICAL);
    auto *row = new wxBoxSizer(wxHORIZONTAL);
    auto *inner = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxRAISED_BORDER);
    row->Add(inner, 1, wxEXPAND);
    outer->Add(row, 1, wxEXPAND);
    auto *column = new wxBoxSizer(wxVERTICAL);
    // The heading sits on the raised inner panel, not on the page.
    auto *title = new wxStaticText(inner, wxID_ANY, _("Measurement method list"));
    title->SetFont(wxFont(14, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
    column->Add(title, 0, wxALIGN_CENTER | wxALL, 5);
    auto *row1 = new wxBoxSizer(wxHORIZONTAL);
    auto *row2 = new wxBoxSizer(wxHORIZONTAL);
    column->Add(row1, 1, wxEXPAND | wxALL, 5);
    column->Add(row2, 1, wxEXPAND | wxALL, 5);

    // Makes one vertical column of buttons on the inner panel and returns them in the order of
    // `defs`, which the indexes below rely on.
    auto buttons = [&](wxSizer *into, std::initializer_list<std::pair<int, const char *>> defs) {
        auto *col = new wxBoxSizer(wxVERTICAL);
        std::vector<wxButton *> made;
        for (const auto &d : defs) {
            auto *b = new wxButton(inner, d.first, wxGetTranslation(d.second));
            col->Add(b, 0, wxEXPAND | wxALL, 5);
            made.push_back(b);
        }
        into->Add(col, 0, wxEXPAND | wxALL, 5);
        return made;
    };

    // The method list fills the top row alone; the three lists of the selected method share the
    // second row.
    metList = NewList(inner, ID_MET_LIST, wxSize(600, 120));
    row1->Add(metList, 1, wxEXPAND | wxALL, 5);
    auto mb =
        buttons(row1, {{ID_MET_NEW, "New method"}, {ID_MET_EDIT, "Edit method"}, {ID_MET_DELETE, "Delete method"}});
    btnMetNew = mb[0];
    btnMetEdit = mb[1];
    btnMetDelete = mb[2];

    metNucList = NewList(inner, ID_MET_NUC_LIST, wxSize(200, -1));
    row2->Add(metNucList, 1, wxEXPAND | wxALL, 5);
    auto nb = buttons(
        row2,
        {{ID_MET_NUC_NEW, "Add nuclide"}, {ID_MET_NUC_EDIT, "Edit nuclide"}, {ID_MET_NUC_DELETE, "Remove nuclide"}});
    btnMetNucNew = nb[0];
    btnMetNucEdit = nb[1];
    btnMetNucDelete = nb[2];

    ethList = NewList(inner, ID_ETH_LIST, wxSize(200, -1));
    row2->Add(ethList, 1, wxEXPAND | wxALL, 5);
    auto eb = buttons(row2, {{ID_ETH_NEW, "Add etalon"},
                             {ID_ETH_EDIT, "Edit etalon"},
                             {ID_ETH_DELETE, "Remove etalon"},
                             {ID_ETH_MOVE_DOWN, "Move etalon down"}});
    btnEthNew = eb[0];
    btnEthEdit = eb[1];
    btnEthDelete = eb[2];
    btnEthMoveDown = eb[3];

    metSdList = NewList(inner, ID_MET_SD_LIST, wxSize(200, -1));
    row2->Add(metSdList, 1, wxEXPAND | wxALL, 5);
    auto fb = buttons(row2, {{ID_MET_SD_NEW, "Add field"}, {ID_MET_SD_DELETE, "Remove field"}});
    btnMetSdNew = fb[0];
    btnMetSdDelete = fb[1];

    AddColumns(metList, {{"Name", 195},
                         {"Description", 250},
                         {"Geometry", 80},
                         {"Measure period[s]", 100},
                         {"Bg. measure period[s]", 130},
                         {"LSQ analysis", 115},
                         {"Mass activity", 115},
                         {"Has limits", 80},
                         {"Nuclide analysis", 80},
                         {"Check summ. activity", 80},
                         {"Check norm. summ. activity 1", 125},
                         {"Check norm. summ. activity 2", 125},
                         {"Summ. activity 1 limit", 125},
                         {"Summ. norm activity 1 limit", 125},
                         {"Summ. norm activity 2 limit", 125}});
    Options.AddListCtrl("TabMetList", metList);
    AddColumns(metNucList, {{"Name", 80},
                            {"Nuclide", 80},
                            {"Det. limit", 80},
                            {"Alarm limit", 95},
                            {"Units", 65},
                            {"Precision", 95},
                            {"Suppress from results", 110},
                            {"Add to summary", 110},
                            {"Norm. act. 1 index", 110},
                            {"Norm. act. 2 index", 110}});
    Options.AddListCtrl("TabMetNucList", metNucList);
    // A width of 0 keeps the autosized width for both field columns.
    AddColumns(metSdList, {{"Field", 0}, {"Display", 0}});
    Options.AddListCtrl("TabMetSampleDescList", metSdList);
    // Only the five fixed etalon columns exist until a method's nuclides are read in
    // DisplayEtalonList.
    CreateEtalonList(nullptr);

    inner->SetSizer(column);
    SetSizer(outer);

    Bind(wxEVT_BUTTON, &TMethodsPage::OnMetNew, this, ID_MET_NEW);
    Bind(wxEVT_BUTTON, &TMethodsPage::OnMetEdit, this, ID_MET_EDIT);
    Bind(wxEVT_BUTTON, &TMethodsPage::OnMetDelete, this, ID_MET_DELETE);
    Bind(wxEVT_LIST_ITEM_SELECTED, &TMethodsPage::OnMetSelect, this, ID_MET_LIST);
    Bind(wxEVT_LIST_ITEM_ACTIVATED, &TMethodsPage::OnMetActivate, this, ID_MET_LIST);
    Bind(wxEVT_BUTTON, &TMethodsPage::OnMetSampleDescNew, this, ID_MET_SD_NEW);
    Bind(wxEVT_BUTTON, &TMethodsPage::OnMetSampleDescDelete, this, ID_MET_SD_DELETE);
    Bind(wxEVT_LIST_ITEM_SELECTED, &TMethodsPage::OnMetSampleDescSelect, this, ID_MET_SD_LIST);
    Bind(wxEVT_BUTTON, &TMethodsPage::OnMetNucNew, this, ID_MET_NUC_NEW);
    Bind(wxEVT_BUTTON, &TMethodsPage::OnMetNucEdit, this, ID_MET_NUC_EDIT);
    Bind(wxEVT_BUTTON, &TMethodsPage::OnMetNucDelete, this, ID_MET_NUC_DELETE);
    // The user library button is created on the method dialog's panel in AddMethodFields; this
    // binding matches it by its id.
    Bind(wxEVT_BUTTON, &TMethodsPage::OnBtnLoadUserLib, this, ID_LOAD_USER_LIB);
    Bind(wxEVT_LIST_ITEM_SELECTED, &TMethodsPage::OnMetNucSelect, this, ID_MET_NUC_LIST);
    Bind(wxEVT_LIST_ITEM_ACTIVATED, &TMethodsPage::OnMetNucActivate, this, ID_MET_NUC_LIST);
    Bind(wxEVT_BUTTON, &TMethodsPage::OnEthNew, this, ID_ETH_NEW);
    Bind(wxEVT_BUTTON, &TMethodsPage::OnEthEdit, this, ID_ETH_EDIT);
    Bind(wxEVT_BUTTON, &TMethodsPage::OnEthDelete, this, ID_ETH_DELETE);
    Bind(wxEVT_BUTTON, &TMethodsPage::OnEthMoveDown, this, ID_ETH_MOVE_DOWN);
    Bind(wxEVT_LIST_ITEM_SELECTED, &TMethodsPage::OnEthSelect, this, ID_ETH_LIST);
    Bind(wxEVT_LIST_ITEM_ACTIVATED, &TMethodsPage::OnEthActivate, this, ID_ETH_LIST);
    // No list is filled here, so the buttons take their state from the selection fields as they
    // stand.
    SetMetBtnState();
    SetMetNucBtnState();
    SetEthBtnState();
    SetMetSampleDescBtnState();
}

TSettingsPage *CreateMethodsPage(wxWindow *parent)
{
    return new TMethodsPage(parent);
}

// ------------------------------------------------------------- methods

int TMethodsPage::GetSelectedMethod() const
{
    return SelectedData(metList);
}

void TMethodsPage::SetMetBtnState()
{
    // New is never disabled; edit and delete need a selected method id.
    btnMetEdit->Enable(currentMethodId > 0);
    btnMetDelete->Enable(currentMethodId > 0);
}

void TMethodsPage::DisplayMethodList()
{
    // Freeze and Thaw bracket the whole refill, including the three lower lists, so they repaint
    // once.
    metList->Freeze();
    filling_ = true;
    metList->DeleteAllItems();
    // The cells follow the column order set in the constructor. For the limit columns, the
    // header's rule for MethodLimitText means a triple (5, 0, 7) shows only its first level,
    // because level 3 needs a non-zero level 2.
    const bool ok = DbWork(
        [&] {
            ForEachMethod(DB.Connection, [&](int id, const TMethodRecord &m) {
                AppendRow(metList, id,
                          {m.name, m.description, GeometryText(m.geometry), wxString::Format("%d", m.measurePeriod),
                           wxString::Format("%d", m.bgMeasurePeriod), LsqIndexText(LsqIndexOf(m.lsqAnalysis)),
                           YesNoText(m.massActivity != 0), HasLimitsText(m.hasLimits),
                           NucAnalysisText(NucAnalysisIndexOf(m.lsqAnalysis)), YesNoText(m.checkSummAct != 0),
                           YesNoText(m.checkSummNormAct != 0), YesNoText(m.checkSumm2NormAct != 0),
                           MethodLimitText(m.summActLimit[0], m.summActLimit[1], m.summActLimit[2]),
                           MethodLimitText(m.summNormActLimit[0], m.summNormActLimit[1], m.summNormActLimit[2]),
                           MethodLimitText(m.summ2NormActLimit[0], m.summ2NormActLimit[1], m.summ2NormActLimit[2])});
            });
        },
        false);
    // On failure the list is already empty, so the selection is dropped and the lower lists are
    // filled for id -1.
    if (ok)
        KeepSelection(metList, &currentMethodId);
    else
        currentMethodId = -1;
    // filling_ is lowered before the lower lists are shown; each of them raises and lowers it
    // again around its own refill.
    filling_ = false;
    // The lower lists always follow the method shown selected.
    DisplayMetNuclideList();
    DisplayEtalonList();
    DisplayMetSampleDescList();
    SetMetBtnState();
    metList->Thaw();
}

// Ignores events raised while a list is being filled; otherwise it takes the selected method and
// reloads its three lists.
void TMethodsPage::OnMetSelect(wxListEvent &)
{
    if (filling_)
        return;
    currentMethodId = GetSelectedMethod();
    SetMetBtnState();
    DisplayMetSampleDescList();
    DisplayMetNuclideList();
    DisplayEtalonList();
}

// A double-click opens the method for editing; OnMetEdit does not read its event, so an empty one
// is passed.
void TMethodsPage::OnMetActivate(wxListEvent &)
{
    wxCommandEvent ev;
    OnMetEdit(ev);
}

namespace {

// The method dialog's fields bound to a record and the two analysis choices.
struct TMethodForm {
    // lsqIndex and nucIndex hold the two choice positions for the dialog. They are folded into
    // rec.lsqAnalysis only after the dialog is confirmed.
    TMethodRecord rec;
    int lsqIndex = 1, nucIndex = 0;
};

// The panel keeps pointers into `f`, so the form must live as long as the dialog; both callers
// keep them side by side on the stack. Each real field's format comes from RealEditFormat of its
// current value, so a value saved unchanged keeps its float value.
void AddMethodFields(TGenericDialog &dlg, TMethodForm &f)
{
    TGenericPanel *p = dlg.Panel;
    auto real = [&](const char *label, float *v) {
        p->AddFloat(wxGetTranslation(label), v, 0, RealEditFormat(*v), 0, kNoMax, kEmptyMeansDefault);
    };
    p->AddString(_("Name"), &f.rec.name, wxString(), METHOD_NAME_MAX, kMustNotBeEmpty);
    p->AddString(_("Description"), &f.rec.description, wxString(), METHOD_DESCRIPTION_MAX, 0);
    p->AddChoiceInt(_("Geometry"), Choices({"Steel", "Dust", "Rock", "Water"}), &f.rec.geometry, 0, kMustNotBeEmpty);
    p->AddInt(_("Measure period[s]"), &f.rec.measurePeriod, 300, "%d", 0, 10000, kMustNotBeEmpty);
    p->AddInt(_("Bg. measure period[s]"), &f.rec.bgMeasurePeriod, 600, "%d", 0, 10000, kMustNotBeEmpty);
    p->AddChoiceInt(_("Least square analysis"), Choices({"No", "Yes", "Yes (adaptive matrix)"}), &f.lsqIndex, 1,
                    kMustNotBeEmpty);
    // The library button is handed to the nuclide analysis choice, so it sits on the same row; its
    // clicks reach OnBtnLoadUserLib through ID_LOAD_USER_LIB.
    auto *lib = new wxButton(p, ID_LOAD_USER_LIB, _("Assign user library"));
    p->AddChoiceInt(_("Nuclide analysis"), Choices({"No", "Yes (default library)", "Yes (user library)"}), &f.nucIndex,
                    0, kMustNotBeEmpty, lib);
    p->AddChoiceInt(_("Mass activity"), NoYes(), &f.rec.massActivity, 0, kMustNotBeEmpty);
    p->AddChoiceInt(_("Has limits"), NoYes(), &f.rec.hasLimits, 0, kMustNotBeEmpty);
    p->AddChoiceInt(_("Check summ. activity"), NoYes(), &f.rec.checkSummAct, 0, kMustNotBeEmpty);
    real("Summ. activity limit Lev. 1", &f.rec.summActLimit[0]);
    real("Summ. activity limit Lev. 2", &f.rec.summActLimit[1]);
    real("Summ. activity limit Lev. 3", &f.rec.summActLimit[2]);
    p->AddChoiceInt(_("Check norm. summ. activity 1"), NoYes(), &f.rec.checkSummNormAct, 0, kMustNotBeEmpty);
    real("Norm. summ. activity 1 limit Lev. 1", &f.rec.summNormActLimit[0]);
    real("Norm. summ. activity 1 limit Lev. 2", &f.rec.summNormActLimit[1]);
    real("Norm. summ. activity 1 limit Lev. 3", &f.rec.summNormActLimit[2]);
    p->AddChoiceInt(_("Check norm. summ. activity 2"), NoYes(), &f.rec.checkSumm2NormAct, 0, kMustNotBeEmpty);
    real("Norm. summ. activity 2 limit Lev. 1", &f.rec.summ2NormActLimit[0]);
    real("Norm. summ. activity 2 limit Lev. 2", &f.rec.summ2NormActLimit[1]);
    real("Norm. summ. activity 2 limit Lev. 3", &f.rec.summ2NormActLimit[2]);
}

} // namespace

void TMethodsPage::OnMetNew(wxCommandEvent &)
{
    TMethodForm f;
    TGenericDialog dlg(this, _("Add a new method"), _("Add method"), _("Cancel"), wxSize(330, -1), "icons/exec.png");
    AddMethodFields(dlg, f);
    // Any library loaded earlier is dropped before the dialog opens, so only a file loaded during
    // this dialog is passed on.
    pendingLibrary = 0;
    libraryBuffer.clear();
    if (!dlg.Execute())
        return;
    // The two choice positions are folded into the single stored bit field.
    f.rec.lsqAnalysis = EncodeLsqAnalysis(f.lsqIndex, f.nucIndex);
    // summ2ActLimit has no field in the dialog, so a new method stores zeros there.
    for (float &v : f.rec.summ2ActLimit)
        v = 0;
    // The library buffer goes to the insert only while pendingLibrary is non-zero, that is, only
    // after an accepted load.
    DbWork([&] { InsertMethod(DB.Connection, f.rec, pendingLibrary ? &libraryBuffer : nullptr); }, true);
    pendingLibrary = 0;
    // The list is reloaded whether or not the insert succeeded.
    DisplayMethodList();
}

void TMethodsPage::OnMetEdit(wxCommandEvent &)
{
    if (currentMethodId <= 0)
        return;
    // The id is copied so that a refresh during the dialog cannot change which method is updated.
    const int id = currentMethodId;
    TMethodForm f;
    bool found = false;
    if (!DbWork([&] { found = ReadMethod(DB.Connection, id, &f.rec); }, true))
        return;
    // The method has vanished since the list was filled, so the list is reloaded; KeepSelection
    // then falls back to row 0.
    if (!found) {
        DisplayMethodList();
        return;
    }
    f.lsqIndex = LsqIndexOf(f.rec.lsqAnalysis);
    f.nucIndex = NucAnalysisIndexOf(f.rec.lsqAnalysis);
    // The "Has limits" choice has only positions 0 and 1. A stored 2 is mapped to 1 so that it
    // opens as "Yes", and it is saved as 1.
    f.rec.hasLimits = NormaliseHasLimits(f.rec.hasLimits);
    TGenericDialog dlg(this, _("Modify method"), _("Modify method"), _("Cancel"), wxSize(330, -1), "icons/exec.png");
    AddMethodFields(dlg, f);
    pendingLibrary = 0;
    libraryBuffer.clear();
    if (!dlg.Execute())
        return;
    f.rec.lsqAnalysis = EncodeLsqAnalysis(f.lsqIndex, f.nucIndex);
    // Fields that are not in the dialog, such as summ2ActLimit, keep the values read from the
    // record.
    DbWork([&] { UpdateMethod(DB.Connection, id, f.rec, pendingLibrary ? &libraryBuffer : nullptr); }, true);
    pendingLibrary = 0;
    DisplayMethodList();
}

void TMethodsPage::OnMetDelete(wxCommandEvent &)
{
    if (currentMethodId <= 0)
        return;
    // Nothing is deleted unless the user answers Yes.
    if (ZolMessageBox(_("Do you really want to delete method?"), _("Delete method"), wxYES_NO | wxICON_QUESTION,
                      this) != wxYES)
        return;
    const int id = currentMethodId;
    DbWork([&] { DeleteMethod(DB.Connection, id); }, true);
    // The whole method list is reloaded, so the lower lists follow whichever method becomes
    // selected.
    DisplayMethodList();
}

void TMethodsPage::OnBtnLoadUserLib(wxCommandEvent &event)
{
    // Does nothing when the event has no source object.
    if (!event.GetEventObject())
        return;
    const wxString path =
        ZolFileSelector(_("Select nuclide library to load"), wxGetHomeDir(), wxString(),
                        _("Nuclide libraries") + "(*.dat)|*.dat", wxFD_OPEN | wxFD_FILE_MUST_EXIST, this);
    if (path.empty())
        return;
    std::vector<unsigned char> bytes;
    // The file is read into a local vector first, so a refused file cannot partly overwrite the
    // buffer.
    const int result = LoadNucLibFile(std::string(path.fn_str()), &bytes);
    if (NucLibFileAccepted(result)) {
        // On acceptance the bytes and the result code are kept for the method save that closes the
        // dialog.
        libraryBuffer.swap(bytes);
        pendingLibrary = result;
        return;
    }
    // A refused file also withdraws an earlier load of this dialog.
    libraryBuffer.clear();
    pendingLibrary = 0;
    ZolMessageBox(NucLibFileMessage(result), _("Error"), wxOK | wxICON_ERROR, this);
}

// ------------------------------------------------------ method's fields

int TMethodsPage::GetSelectedMetSampleDesc() const
{
    return SelectedData(metSdList);
}

void TMethodsPage::SetMetSampleDescBtnState()
{
    // A field can be added only to a selected method and removed only when a field row is
    // selected.
    btnMetSdNew->Enable(currentMethodId > 0);
    btnMetSdDelete->Enable(selectedMetSampleDesc > 0);
}

void TMethodsPage::DisplayMetSampleDescList()
{
    metSdList->Freeze();
    filling_ = true;
    metSdList->DeleteAllItems();
    const int met = currentMethodId;
    const bool ok = DbWork(
        [&] {
            ForEachMethodField(DB.Connection, met, [&](int id, const wxString &name, int flags) {
                // Bit 0 of the field's flags is shown as the "Display" column.
                AppendRow(metSdList, id, {name, YesNoText((flags & 1) != 0)});
            });
        },
        false);
    // On failure the selection is dropped, so the delete button turns off.
    if (ok)
        KeepSelection(metSdList, &selectedMetSampleDesc);
    else
        selectedMetSampleDesc = -1;
    filling_ = false;
    SetMetSampleDescBtnState();
    metSdList->Thaw();
}

void TMethodsPage::OnMetSampleDescSelect(wxListEvent &)
{
    if (filling_)
        return;
    selectedMetSampleDesc = GetSelectedMetSampleDesc();
    SetMetSampleDescBtnState();
}

void TMethodsPage::OnMetSampleDescNew(wxCommandEvent &)
{
    // The choice's position is mapped back to the offered field's id.
    if (currentMethodId <= 0)
        return;
    const int met = currentMethodId;
    std::vector<TOffer> offer;
    if (!DbWork([&] { offer = ReadFieldOffer(DB.Connection, met); }, true))
        return;
    // When the method has no field left to offer, the user is told and no dialog opens.
    if (offer.empty()) {
        Refuse(_("No field available!"), _("No field"));
        return;
    }
    wxArrayString names;
    for (const TOffer &o : offer)
        names.Add(o.name);
    int field = 0, display = 1;
    TGenericDialog dlg(this, _("Add a new field"), _("Add field"), _("Cancel"), wxSize(330, -1), "icons/exec.png");
    dlg.Panel->AddChoiceInt(_("Field"), names, &field, 0, kMustNotBeEmpty);
    dlg.Panel->AddChoiceInt(_("Display in panel"), NoYes(), &display, 1, kMustNotBeEmpty);
    // A position outside the offer is treated like Cancel.
    if (!dlg.Execute() || field < 0 || size_t(field) >= offer.size())
        return;
    const int sd = offer[size_t(field)].id;
    // Any display answer other than 1 is stored as 0.
    DbWork([&] { InsertMethodField(DB.Connection, met, sd, display == 1 ? 1 : 0); }, true);
    DisplayMetSampleDescList();
}

void TMethodsPage::OnMetSampleDescDelete(wxCommandEvent &)
{
    if (currentMethodId <= 0 || selectedMetSampleDesc <= 0)
        return;
    if (ZolMessageBox(_("Do you really want to delete field?"), _("Delete field"), wxYES_NO | wxICON_QUESTION, this) !=
        wxYES)
        return;
    const int id = selectedMetSampleDesc;
    DbWork([&] { DeleteMethodField(DB.Connection, id); }, true);
    // After a delete, the whole method list is reloaded, which refills this list as well as the
    // other two.
    DisplayMethodList();
}

// ---------------------------------------------------- method's nuclides

int TMethodsPage::GetSelectedMetNuclide() const
{
    return SelectedData(metNucList);
}

void TMethodsPage::SetMetNucBtnState()
{
    // Same rules as the field buttons: adding needs a method, editing and removing need a selected
    // nuclide row.
    btnMetNucNew->Enable(currentMethodId > 0);
    btnMetNucEdit->Enable(selectedMetNuclide > 0);
    btnMetNucDelete->Enable(selectedMetNuclide > 0);
}

void TMethodsPage::DisplayMetNuclideList()
{
    metNucList->Freeze();
    filling_ = true;
    metNucList->DeleteAllItems();
    const int met = currentMethodId;
    // The result of DbWork is not checked here, so the remembered selection is kept even when
    // reading fails; the list is simply left empty.
    DbWork(
        [&] {
            ForEachMethodNuclide(DB.Connection, met, [&](int id, const TMetNucRecord &r) {
                // The detection limit and the two index columns are empty when zero. Suppress and
                // summary texts are decoded from the same flags value.
                AppendRow(metNucList, id,
                          {r.name, r.nuclideName, ZeroEmptyText(r.detectionLimit),
                           AlarmLimitText(r.alarmLimit[0], r.alarmLimit[1], r.alarmLimit[2]), r.units,
                           wxString::Format("%d", r.prec), SuppressText(r.flags), AddToSummaryText(r.flags),
                           ZeroEmptyText(r.summNormIndex), ZeroEmptyText(r.summ2NormIndex)});
            });
        },
        false);
    KeepSelection(metNucList, &selectedMetNuclide);
    filling_ = false;
    SetMetNucBtnState();
    metNucList->Thaw();
}

void TMethodsPage::OnMetNucSelect(wxListEvent &)
{
    if (filling_)
        return;
    selectedMetNuclide = GetSelectedMetNuclide();
    SetMetNucBtnState();
}

void TMethodsPage::OnMetNucActivate(wxListEvent &)
{
    wxCommandEvent ev;
    OnMetNucEdit(ev);
}

namespace {

// nuclideIndex is a position in the offered nuclide list, not a database id; the id is taken from
// the offer after the dialog is confirmed.
struct TMetNucForm {
    TMetNucRecord rec;
    TMetNucAnswers answers;
    int nuclideIndex = 0;
};

// False when there is nothing to offer (the user has been told).
bool RunMetNucDialog(wxWindow *parent, bool add, const TNuclideOffer &offer, TMetNucForm &f)
{
    // Both checks run before any dialog is built. An empty offer or one with more than
    // METHOD_MAX_OFFERED_NUCLIDES entries returns false with a message.
    if (offer.nuclides.empty()) {
        Refuse(_("No nuclide available!"), _("No nuclide"));
        return false;
    }
    if (offer.nuclides.size() > METHOD_MAX_OFFERED_NUCLIDES) {
        Refuse(_("Too many nuclides!"), _("Error"));
        return false;
    }
    wxArrayString names;
    for (const TOffer &o : offer.nuclides)
        names.Add(o.name);
    TGenericDialog dlg(parent, add ? _("Add a new nuclide") : _("Edit nuclide"),
                       add ? _("Add nuclide") : _("Modify nuclide"), _("Cancel"), wxSize(330, -1), "icons/kalzium.png");
    TGenericPanel *p = dlg.Panel;
    auto real = [&](const char *label, float *v) {
        p->AddFloat(wxGetTranslation(label), v, 0, RealEditFormat(*v), 0, kNoMax, kEmptyMeansDefault);
    };
    p->AddChoiceInt(_("Nuclide"), names, &f.nuclideIndex, 0, kMustNotBeEmpty);
    p->AddString(_("Name"), &f.rec.name, wxString(), METHOD_NAME_MAX, kMustNotBeEmpty);
    real("Detection limit", &f.rec.detectionLimit);
    real("Alarm limit Lev.1", &f.rec.alarmLimit[0]);
    real("Alarm limit Lev.2", &f.rec.alarmLimit[1]);
    real("Alarm limit Lev.3", &f.rec.alarmLimit[2]);
    p->AddString(_("Units"), &f.rec.units, wxString(), METHOD_UNITS_MAX, 0);
    // Precision defaults to 2 and must lie between 0 and 8.
    p->AddInt(_("Precision"), &f.rec.prec, 2, "%d", 0, 8, 0);
    p->AddChoiceInt(_("Suppress from results"), NoYes(), &f.answers.suppress, 0, kMustNotBeEmpty);
    p->AddChoiceInt(_("Add to summary"), NoYes(), &f.answers.summary, 0, kMustNotBeEmpty);
    p->AddChoiceInt(_("Add to norm. summary 1"), NoYes(), &f.answers.normSummary1, 0, kMustNotBeEmpty);
    p->AddChoiceInt(_("Add to norm. summary 2"), NoYes(), &f.answers.normSummary2, 0, kMustNotBeEmpty);
    real("Normalized summary index 1", &f.rec.summNormIndex);
    real("Normalized summary index 2", &f.rec.summ2NormIndex);
    // A cancel or a position outside the offer leaves the record untouched and returns false.
    if (!dlg.Execute() || f.nuclideIndex < 0 || size_t(f.nuclideIndex) >= offer.nuclides.size())
        return false;
    f.rec.nucId = offer.nuclides[size_t(f.nuclideIndex)].id;
    // The flags are rebuilt from the four answers alone. By the bit meanings given with
    // EncodeMetNucFlags, the default answers (suppress No, summary Yes, norm. summary 1 Yes, norm.
    // summary 2 No) give 4, and any other stored bits are not carried over.
    f.rec.flags = EncodeMetNucFlags(f.answers);
    return true;
}

} // namespace

void TMethodsPage::OnMetNucNew(wxCommandEvent &)
{
    if (currentMethodId <= 0)
        return;
    const int met = currentMethodId;
    TNuclideOffer offer;
    if (!DbWork([&] { offer = ReadNuclideOffer(DB.Connection, met); }, true))
        return;
    // The count is checked before the dialog so the user does not fill in a form that would be
    // refused. The insert returns its own code, which is shown if it is not OK.
    if (offer.methodNuclides >= METHOD_MAX_NUCLIDES) {
        ZolMessageBox(MethodRepoMessage(METHOD_REPO_TOO_MANY_NUCLIDES), _("Error"), wxOK | wxICON_ERROR);
        return;
    }
    TMetNucForm f;
    // A new nuclide starts with the translated unit "Bq" and a precision of 2.
    f.rec.units = _("Bq");
    f.rec.prec = 2;
    if (!RunMetNucDialog(this, true, offer, f))
        return;
    int code = METHOD_REPO_OK;
    if (!DbWork([&] { code = InsertMethodNuclide(DB.Connection, met, f.rec); }, true))
        return;
    if (code != METHOD_REPO_OK) {
        ZolMessageBox(MethodRepoMessage(code), _("Error"), wxOK | wxICON_ERROR);
        return;
    }
    // The etalon list is reloaded too, because its activity columns are the method's nuclides.
    DisplayMetNuclideList();
    DisplayEtalonList();
}

void TMethodsPage::OnMetNucEdit(wxCommandEvent &)
{
    if (currentMethodId <= 0 || selectedMetNuclide <= 0)
        return;
    const int met = currentMethodId, id = selectedMetNuclide;
    TMetNucForm f;
    bool found = false;
    TNuclideOffer offer;
    // Both reads share one guarded step, and the offer is read only when the nuclide still exists.
    // The nuclide's current id and name are passed to the offer query.
    if (!DbWork(
            [&] {
                found = ReadMethodNuclide(DB.Connection, id, &f.rec);
                if (found)
                    offer = ReadNuclideOffer(DB.Connection, met, f.rec.nucId, f.rec.nuclideName);
            },
            true))
        return;
    if (!found) {
        DisplayMetNuclideList();
        return;
    }
    // The stored flags are turned back into the four yes/no answers the dialog edits.
    f.answers = DecodeMetNucFlags(f.rec.flags);
    if (!RunMetNucDialog(this, false, offer, f))
        return;
    int code = METHOD_REPO_OK;
    if (!DbWork([&] { code = UpdateMethodNuclide(DB.Connection, id, f.rec); }, true))
        return;
    if (code != METHOD_REPO_OK) {
        ZolMessageBox(MethodRepoMessage(code), _("Error"), wxOK | wxICON_ERROR);
        return;
    }
    DisplayMetNuclideList();
    DisplayEtalonList();
}

void TMethodsPage::OnMetNucDelete(wxCommandEvent &)
{
    if (currentMethodId <= 0 || selectedMetNuclide <= 0)
        return;
    if (ZolMessageBox(_("Do you really want to remove nuclide?"), _("Remove nuclide"), wxYES_NO | wxICON_QUESTION,
                      this) != wxYES)
        return;
    const int id = selectedMetNuclide;
    DbWork([&] { DeleteMethodNuclide(DB.Connection, id); }, true);
    // Removing a nuclide also changes the etalon columns, so both lists are reloaded.
    DisplayMetNuclideList();
    DisplayEtalonList();
}

// --------------------------------------------------- method's standards

int TMethodsPage::GetSelectedEtalon() const
{
    return SelectedData(ethList);
}

void TMethodsPage::SetEthBtnState()
{
    // Move down needs a selected etalon, like edit and delete.
    btnEthNew->Enable(currentMethodId > 0);
    btnEthEdit->Enable(selectedEtalon > 0);
    btnEthDelete->Enable(selectedEtalon > 0);
    btnEthMoveDown->Enable(selectedEtalon > 0);
}

void TMethodsPage::CreateEtalonList(const wxArrayString *names)
{
    // ClearAll removes both rows and columns. The five fixed columns are added first, then one
    // column per name, in the order given.
    ethList->ClearAll();
    int col = 0;
    for (const char *h : {"Name", "Description", "Ref. date", "Exp. date", "Weight"})
        ethList->InsertColumn(col++, wxGetTranslation(h), wxLIST_FORMAT_LEFT, 80);
    if (names)
        for (const wxString &n : *names)
            ethList->InsertColumn(col++, n, wxLIST_FORMAT_LEFT, 80);
    Options.AddListCtrl("TabEthList", ethList);
}

// Rows are cleared only through CreateEtalonList, which the columns callback calls before any row
// is added, or the fallback after the read when that callback never ran.
void TMethodsPage::DisplayEtalonList()
{
    ethList->Freeze();
    filling_ = true;
    const int met = currentMethodId;
    // The clock is taken once, so every row is decayed to the same moment.
    const TDecayClock clock = SystemDecayClock();
    bool haveColumns = false;
    DbWork(
        [&] {
            ReadStandards(
                DB.Connection, met,
                [&](const std::vector<TMethodNuclideRef> &cols) {
                    wxArrayString names;
                    for (const TMethodNuclideRef &c : cols)
                        names.Add(c.nuclideName);
                    CreateEtalonList(&names);
                    haveColumns = true;
                },
                [&](const TEtalonRow &r) {
                    std::vector<wxString> cells = {r.rec.name, r.rec.description, ToWx(r.rec.refDate).Format("%x"),
                                                   ToWx(r.rec.expireDate).Format("%x"),
                                                   wxString::Format("%.2f", double(r.rec.weight))};
                    // A standard without a valid reference date uses a factor of 1, so its cells
                    // show the stored activity unchanged.
                    int y = 0, m = 0, d = 0;
                    if (r.rec.refDate.IsValid())
                        r.rec.refDate.GetDate(y, m, d);
                    for (const TStandardActivity &a : r.activities) {
                        // Example: with a half-life of 1 d (86400 s) and 172800 s since the
                        // reference date's local midnight, the factor is 2^-2 = 0.25, so a stored
                        // 100 shows as "100.00/25.00". A future reference date gives a factor of
                        // 1.
                        const double f = r.rec.refDate.IsValid()
                                             ? DecayFactor(y, m, d, HalfLifeSeconds(a.halfLife, a.unit), clock)
                                             : 1.0;
                        cells.push_back(ActivityCellText(a.activity, f));
                    }
                    AppendRow(ethList, r.id, cells);
                });
        },
        false);
    if (!haveColumns)
        CreateEtalonList(nullptr);
    // The selection is restored even if reading failed, unlike the method list.
    KeepSelection(ethList, &selectedEtalon);
    filling_ = false;
    SetEthBtnState();
    ethList->Thaw();
}

void TMethodsPage::OnEthSelect(wxListEvent &)
{
    if (filling_)
        return;
    selectedEtalon = GetSelectedEtalon();
    SetEthBtnState();
}

void TMethodsPage::OnEthActivate(wxListEvent &)
{
    wxCommandEvent ev;
    OnEthEdit(ev);
}

namespace {

// The dialog edits the dates as wxDateTime; they are converted back into the record only after OK.
struct TStandardForm {
    TEtalonRow row;
    wxDateTime refDate, expireDate;
};

bool RunStandardDialog(wxWindow *parent, bool add, TStandardForm &f)
{
    TGenericDialog dlg(parent, add ? _("Add a new etalon") : _("Modify etalon"),
                       add ? _("Add etalon") : _("Modify etalon"), _("Cancel"), wxSize(400, -1), "icons/calibrate.png");
    TGenericPanel *p = dlg.Panel;
    p->AddString(_("Name"), &f.row.rec.name, wxString(), METHOD_NAME_MAX, kMustNotBeEmpty);
    p->AddString(_("Description"), &f.row.rec.description, wxString(), METHOD_DESCRIPTION_MAX, 0);
    p->AddDate(_("Reference date"), &f.refDate, kMustNotBeEmpty);
    p->AddDate(_("Expire date"), &f.expireDate, kMustNotBeEmpty);
    // Weight is required. A new etalon opens with the field empty, and an existing one opens with
    // its value in the round-trip format.
    p->AddFloat(_("Weight"), &f.row.rec.weight, 0, add ? wxString() : RealEditFormat(f.row.rec.weight), 0, kNoMax,
                kMustNotBeEmpty);
    // One optional field per method nuclide, labelled with the nuclide's name and editing its
    // activity in place.
    for (TStandardActivity &a : f.row.activities)
        p->AddFloat(a.nuclideName, &a.activity, 0, RealEditFormat(a.activity), 0, kNoMax, kEmptyMeansDefault);
    if (!dlg.Execute())
        return false;
    // Dates are written back only after OK, so a cancel leaves the record as it was read.
    f.row.rec.refDate = ToDate(f.refDate);
    f.row.rec.expireDate = ToDate(f.expireDate);
    return true;
}

} // namespace

void TMethodsPage::OnEthNew(wxCommandEvent &)
{
    if (currentMethodId <= 0)
        return;
    const int met = currentMethodId;
    TStandardForm f;
    int standards = 0;
    // Read and commit before the dialog: no transaction stays open while it is shown.
    if (!DbWork(
            [&] {
                // Id 0 asks for no existing standard; only the activity list, one entry per method
                // nuclide, is used, and the record itself is reset below.
                ReadStandardForEdit(DB.Connection, met, 0, &f.row);
                standards = CountMethodStandards(DB.Connection, met);
            },
            true))
        return;
    // A standard needs at least one method nuclide to give an activity for.
    if (f.row.activities.empty()) {
        Refuse(_("No nuclide specified!"), _("No nuclide"));
        return;
    }
    if (standards >= METHOD_MAX_STANDARDS) {
        ZolMessageBox(MethodRepoMessage(METHOD_REPO_TOO_MANY_STANDARDS), _("Error"), wxOK | wxICON_ERROR);
        return;
    }
    // The read record is replaced by a default one and every activity is zeroed, so the new
    // standard starts blank apart from its nuclide list.
    f.row.rec = TStandardRecord();
    for (TStandardActivity &a : f.row.activities)
        a.activity = 0;
    f.refDate = f.expireDate = wxDateTime::Today();
    if (!RunStandardDialog(this, true, f))
        return;
    int code = METHOD_REPO_OK, id = 0;
    if (!DbWork([&] { code = InsertStandard(DB.Connection, met, f.row.rec, f.row.activities, &id); }, true))
        return;
    if (code != METHOD_REPO_OK) {
        ZolMessageBox(MethodRepoMessage(code), _("Error"), wxOK | wxICON_ERROR);
        return;
    }
    // The new id becomes the remembered selection, so KeepSelection selects the new row after the
    // reload.
    selectedEtalon = id;
    DisplayEtalonList();
}

void TMethodsPage::OnEthEdit(wxCommandEvent &)
{
    if (currentMethodId <= 0 || selectedEtalon <= 0)
        return;
    const int met = currentMethodId, id = selectedEtalon;
    TStandardForm f;
    bool found = false;
    // The current method id is passed with the standard's id when reading it for editing.
    if (!DbWork([&] { found = ReadStandardForEdit(DB.Connection, met, id, &f.row); }, true))
        return;
    // The standard has vanished since the list was filled; the reload moves the selection to row
    // 0.
    if (!found) {
        DisplayEtalonList();
        return;
    }
    f.refDate = ToWx(f.row.rec.refDate);
    f.expireDate = ToWx(f.row.rec.expireDate);
    if (!RunStandardDialog(this, false, f))
        return;
    // On a failed update the list is not reloaded and the old cells stay on screen.
    if (!DbWork([&] { UpdateStandard(DB.Connection, id, f.row.rec, f.row.activities); }, true))
        return;
    DisplayEtalonList();
}

void TMethodsPage::OnEthDelete(wxCommandEvent &)
{
    if (currentMethodId <= 0 || selectedEtalon <= 0)
        return;
    if (ZolMessageBox(_("Do you really want to delete etalon?"), _("Delete etalon"), wxYES_NO | wxICON_QUESTION,
                      this) != wxYES)
        return;
    const int id = selectedEtalon;
    // The list is reloaded even when the delete failed; the remembered id then either matches
    // again or falls back to row 0.
    DbWork([&] { DeleteStandard(DB.Connection, id); }, true);
    DisplayEtalonList();
}

void TMethodsPage::OnEthMoveDown(wxCommandEvent &)
{
    if (currentMethodId <= 0 || selectedEtalon <= 0)
        return;
    const int id = selectedEtalon;
    int moved = 0;
    // The selection takes the id that MoveStandardDown returns, and only when the step succeeded;
    // the list is reloaded either way.
    if (DbWork([&] { moved = MoveStandardDown(DB.Connection, id); }, true))
        selectedEtalon = moved;
    DisplayEtalonList();
}
