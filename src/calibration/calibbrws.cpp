/*
 * Lists stored spectra of one calibration kind, or stored samples, newest first. It draws the
 * selected one in a spectrum view and lets the operator delete it or close back to the host. The
 * host calls SetParams before activation. OnActivate then lists through BrowseListQuery,
 * KeepSelection picks the row, and DisplayGraph loads that entry into shownSpectrum for the view.
 * selectedId carries the choice across reloads and deletes, and spectId holds the shown spectrum's
 * id, which Close posts to the parent.
 */
#include "calibration/calibbrws.h"

#include "app/fs.h"
#include "app/rights_check.h"
#include "calibration/calib_repo.h"
#include "database/db_errors.h"
#include "database/zol_database.h"
#include "ui/list_columns.h"
#include "ui/dialogs.h"
#include "ui/genbtn.h"
#include "ui/spectpan.h"
#include "ui/zolspectpan.h"

#include <wx/font.h>
#include <wx/intl.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <cmath>
#include <exception>
#include <vector>

namespace {

enum { ID_SPECT_LIST = 100, ID_BTN_DELETE = 102, ID_BTN_CLOSE = 103 };

int64_t WholeTime(double value)
{
    // NaN and infinities become 0; finite values truncate toward zero, so 12.9 gives 12.
    return std::isfinite(value) ? (int64_t)value : 0;
}

} // namespace

TCalibBrowsePanel::TCalibBrowsePanel(wxWindow *parent) : TZolPanel(parent)
{
    // The bindings use the ids that OnInitialize gives the list and the two buttons.
    Bind(wxEVT_LIST_ITEM_SELECTED, &TCalibBrowsePanel::OnCalibSelect, this, ID_SPECT_LIST);
    Bind(wxEVT_BUTTON, &TCalibBrowsePanel::OnBtnDelete, this, ID_BTN_DELETE);
    Bind(wxEVT_BUTTON, &TCalibBrowsePanel::OnBtnClose, this, ID_BTN_CLOSE);
}

void TCalibBrowsePanel::SetParams(int method, int etalon, int kind, const wxString &pageTitle, const wxString &label,
                                  int listFlags)
{
    // This only stores the values; nothing is listed or shown until OnActivate.
    methodId = method;
    etalonId = etalon;
    type = kind;
    title = pageTitle;
    closeLabel = label;
    flags = listFlags;
}

bool TCalibBrowsePanel::OnInitialize()
{
    wxFont bold(14, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD);
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);
    topPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE);
    sizer->Add(topPanel, 0, wxEXPAND);
    auto *body = new wxBoxSizer(wxHORIZONTAL);
    sizer->Add(body, 1, wxEXPAND);
    auto *left = new wxBoxSizer(wxVERTICAL);
    body->Add(left, 0, wxEXPAND | wxALL, 5);
    spectList = new wxListCtrl(this, ID_SPECT_LIST, wxDefaultPosition, wxSize(200, -1),
                               wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES | wxBORDER_SUNKEN);
    spectList->AppendColumn(_("Date"), wxLIST_FORMAT_LEFT);
    FitColumnsToHeaders(spectList);
    left->Add(spectList, 1, wxEXPAND | wxALL, 5);
    spectView = new TZolSpectPanel(this, 1);
    spectView->CreateDefaultInfoPanel(wxColour(222, 255, 190));
    body->Add(spectView, 1, wxEXPAND | wxALL, 5);

    wxBitmap stop, del;
    FS.LoadBitmap(&stop, "icons/stop.png");
    FS.LoadBitmap(&del, "icons/delete.png");
    auto *top = new wxBoxSizer(wxHORIZONTAL);
    topPanel->SetSizer(top);
    closeButton = new TGenButton(topPanel, ID_BTN_CLOSE, _("Close"), stop);
    top->Add(closeButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    deleteButton = new TGenButton(topPanel, ID_BTN_DELETE, _("Delete"), del);
    top->Add(deleteButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // A placeholder title; OnActivate replaces it with the one from SetParams.
    titleText = new wxStaticText(topPanel, wxID_ANY, _("Browse calibrations"));
    titleText->SetFont(bold);
    top->Add(titleText, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    Layout();
    return true;
}

bool TCalibBrowsePanel::OnActivate()
{
    DisplayCalibList();
    titleText->SetLabel(title);
    // The top panel is laid out again because the new title and button text can change widths.
    closeButton->SetText(closeLabel);
    topPanel->Layout();
    return true;
}

void TCalibBrowsePanel::ShowDbError(const std::exception &e)
{
    ZolMessageBox(wxGetTranslation(DBErrorSentenceLogged(e, "Stored spectra")), _("Error"), wxOK | wxICON_ERROR, this);
}

void TCalibBrowsePanel::DisplayCalibList()
{
    spectList->Hide();
    // This is set before rows change, so the selection made below, which fires
    // wxEVT_LIST_ITEM_SELECTED, is ignored by OnCalibSelect instead of overwriting selectedId
    // mid-listing.
    listing_ = true;
    spectList->DeleteAllItems();
    std::vector<TBrowseEntry> entries;
    bool listed = true;
    try {
        entries = ListBrowseEntries(DB.Connection, BrowseListQuery(flags, type, etalonId, methodId));
    } catch (const std::exception &e) {
        // After a failure the list stays empty, so the selection falls back to none.
        listed = false;
        ShowDbError(e);
    }
    std::vector<int> ids;
    for (const TBrowseEntry &e : entries) {
        long row = spectList->InsertItem(spectList->GetItemCount(), CalibDateTimeText(ToDateTime(e.when)));
        // Each row's item data is the entry id, which GetSelectedId reads back.
        spectList->SetItemData(row, e.id);
        ids.push_back(e.id);
    }
    // A selection that is no longer listed, such as one just deleted, gives way to the newest
    // entry.
    const TListChoice choice = KeepSelection(ids, listed ? selectedId : -1);
    selectedId = choice.selectedId;
    if (choice.index >= 0) {
        spectList->SetItemState(choice.index, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        spectList->EnsureVisible(choice.index);
    }
    listing_ = false;
    // The spectrum is loaded once after listing, for the chosen id or -1 when the list is empty.
    DisplayGraph();
    FitColumnsToTexts(spectList);
    spectList->Show();
    Layout();
}

void TCalibBrowsePanel::DisplayGraph()
{
    TStoredSpectrum stored;
    try {
        stored = LoadBrowseSpectrum(DB.Connection, flags, selectedId);
    } catch (const std::exception &e) {
        // After an error the default TStoredSpectrum is shown, and its spectId becomes the one
        // Close reports.
        ShowDbError(e);
    }
    spectId = stored.spectId;
    // Reset first so no field of the previously shown entry survives.
    shownSpectrum = TSpectrum{};
    shownSpectrum.num_channels = stored.numChannels;
    shownSpectrum.elapsed = 0;
    shownSpectrum.live_time = WholeTime(stored.liveTime);
    shownSpectrum.real_time = WholeTime(stored.clockTime);
    // The first 1024 stored counts are copied into the member, which the view is given by address
    // below.
    for (int i = 0; i < 1024; ++i)
        shownSpectrum.counts[i] = (uint32_t)stored.counts[(size_t)i];
    // Without a spectrum panel the entry is loaded but not drawn.
    if (spectView->SpectPanel) {
        spectView->SpectPanel->SetEnergyParams(stored.energyOffset, stored.energySlope, stored.energyQuad,
                                               stored.energyCalc);
        spectView->SpectPanel->SetNumChannels(stored.numChannels);
        spectView->SetDevSpect(0, &shownSpectrum);
        spectView->SpectPanel->Paint(false);
    }
}

int TCalibBrowsePanel::GetSelectedId()
{
    long found = -1, item = -1;
    // Walks every selected row and keeps the last one; in this single-selection list that is the
    // one row, or -1 when none is selected.
    while ((item = spectList->GetNextItem(item, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) != -1)
        found = item;
    return found < 0 ? -1 : (int)spectList->GetItemData(found);
}

void TCalibBrowsePanel::OnCalibSelect(wxListEvent &)
{
    // Ignored while DisplayCalibList sets the selection itself.
    if (listing_)
        return;
    selectedId = GetSelectedId();
    DisplayGraph();
}

void TCalibBrowsePanel::OnBtnDelete(wxCommandEvent &)
{
    // With nothing selected there is nothing to delete.
    if (selectedId == -1)
        return;
    const bool samples = (flags & CALIB_BROWSE_SAMPLES) != 0;
    // A stored sample goes with its results: the results page's rights and question.
    if (samples) {
        if (!TestPrec(1, 0))
            return;
        if (ZolMessageBox(_("Do you really want to delete sample from database?"), _("Delete sample"),
                          wxYES_NO | wxICON_QUESTION, this) != wxYES)
            return;
    } else if (ZolMessageBox(_("Do you really want to delete calibration from database?"), _("Delete calibration"),
                             wxYES_NO | wxICON_QUESTION, this) != wxYES)
        return;
    try {
        // Whether the delete works or fails, the list is reloaded below, and a removed entry's
        // selection moves to the newest.
        DeleteBrowseEntry(DB.Connection, flags, selectedId);
    } catch (const std::exception &e) {
        ShowDbError(e);
    }
    DisplayCalibList();
}

void TCalibBrowsePanel::OnBtnClose(wxCommandEvent &)
{
    // The event is posted, so the parent handles it after this handler returns, with the shown
    // spectrum's id as the integer.
    wxCommandEvent ev(wxEVT_MENU, ID_SPECTRUM_CHOSEN);
    ev.SetInt(spectId);
    wxPostEvent(GetParent(), ev);
}
