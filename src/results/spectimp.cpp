/*
 * The device-records page downloads the device's assay log into `entries` on each activation,
 * lists the entries, and shows the selected entry's spectrum. Select stores that spectrum as the
 * scratch spectrum row and posts ID_IMPORT_SPECT_CHOSEN with the row's id to the parent; Delete
 * clears the log on the device. numEntries and selectedIndex are shared by all methods:
 * selectedIndex is an index into `entries` or -1. `spectrum` and `entryTotal` hold the entry that
 * DisplayGraph last converted, and InsertIntoDB stores exactly these, so DisplayGraph must run
 * after each change of selection.
 */
#include "results/spectimp.h"

#include "app/fs.h"
#include "app/options.h"
#include "database/db_errors.h"
#include "database/zol_database.h"
#include "ui/dialogs.h"
#include "ui/genbtn.h"
#include "ui/spectpan.h"
#include "ui/zolspectpan.h"

#include <wx/app.h>
#include <wx/progdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <cstdio>
#include <exception>

namespace {

// App-modal, hidden automatically once it reaches its maximum.
const long PROGRESS_STYLE = wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_SMOOTH;

// Lets the progress dialog repaint during long device work; passing true keeps a nested Yield from
// failing.
void YieldToLoop()
{
    if (wxTheApp)
        wxTheApp->Yield(true);
}

} // namespace

wxBEGIN_EVENT_TABLE(TSpectImportPanel, TZolPanel)
    EVT_LIST_ITEM_SELECTED(ID_IMPORT_LIST, TSpectImportPanel::OnSpectSelect)
    EVT_BUTTON(ID_IMPORT_BTN_DELETE, TSpectImportPanel::OnBtnDelete)
    EVT_BUTTON(ID_IMPORT_BTN_SELECT, TSpectImportPanel::OnBtnClose)
wxEND_EVENT_TABLE()

TSpectImportPanel::TSpectImportPanel(wxWindow *parent) : TZolPanel(parent)
{
    // The spectrum starts empty, so the view has valid data before any download.
    ImportEmptySpectrum(&spectrum);
}

bool TSpectImportPanel::OnInitialize()
{
    wxFont bold(14, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD);

    auto *page = new wxBoxSizer(wxVERTICAL);
    // The buttons and the title sit on this bordered strip at the top of the page.
    topPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSIMPLE_BORDER);
    page->Add(topPanel, 0, wxEXPAND);

    auto *body = new wxBoxSizer(wxHORIZONTAL);
    auto *listColumn = new wxBoxSizer(wxVERTICAL);
    spectList = new wxListCtrl(this, ID_IMPORT_LIST, wxDefaultPosition, wxSize(400, -1),
                               wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES | wxSUNKEN_BORDER);
    spectList->AppendColumn(_("Id"), wxLIST_FORMAT_LEFT);
    spectList->AppendColumn(_("Date"), wxLIST_FORMAT_LEFT);
    spectList->AppendColumn(_("Time"), wxLIST_FORMAT_LEFT);
    listColumn->Add(spectList, 1, wxEXPAND | wxALL, 5);
    body->Add(listColumn, 0, wxEXPAND | wxALL, 5);
    spectView = new TZolSpectPanel(this, 0);
    spectView->CreateDefaultInfoPanel(wxColour(222, 255, 190));
    body->Add(spectView, 1, wxEXPAND | wxALL, 5);
    page->Add(body, 1, wxEXPAND);

    auto *bar = new wxBoxSizer(wxHORIZONTAL);
    wxBitmap ok, del;
    FS.LoadBitmap(&ok, "icons/ok.png");
    FS.LoadBitmap(&del, "icons/delete.png");
    selectButton = new TGenButton(topPanel, ID_IMPORT_BTN_SELECT, _("Select"), ok);
    deleteButton = new TGenButton(topPanel, ID_IMPORT_BTN_DELETE, _("Delete records"), del);
    bar->Add(selectButton, 0, wxALIGN_CENTER | wxALL, 5);
    bar->Add(deleteButton, 0, wxALIGN_CENTER | wxALL, 5);
    auto *title = new wxStaticText(topPanel, wxID_ANY, _("Browse device records"));
    title->SetFont(bold);
    bar->Add(title, 1, wxALIGN_CENTER | wxALL, 5);
    topPanel->SetSizer(bar);

    SetSizer(page);
    Layout();
    return true;
}

bool TSpectImportPanel::OnActivate()
{
    wxProgressDialog progress(_("Progress"), _("Downloading records"), 100, this, PROGRESS_STYLE);
    // Progress is given in percent: record 3 of 12 shows 25.
    TImportDownload d = DownloadAssayLog(*Device, entries, IMPORT_MAX_ENTRIES, [&](int i, int n) {
        progress.Update(i * 100 / n);
        YieldToLoop();
    });
    // A failed read leaves its buffer undefined: only the entries read before it count.
    numEntries = d.read;
    // The first entry is selected after a download with entries, none otherwise.
    selectedIndex = numEntries > 0 ? 0 : -1;
    DisplaySpectList();
    DisplayGraph();
    // The progress dialog is hidden before the message box so it does not cover it.
    progress.Hide();
    if (d.failed)
        ZolMessageBox(wxString::Format(_("Reading record %d from the device failed: only %d of %d records are "
                                         "listed."),
                                       d.read + 1, d.read, d.reported),
                      _("Error"), wxOK | wxICON_ERROR, this);
    return true;
}

void TSpectImportPanel::DisplaySpectList()
{
    if (!spectList)
        return;
    // The list is hidden while it is refilled; each item's data holds its entry index, which
    // GetSelectedId reads back.
    spectList->Hide();
    spectList->DeleteAllItems();
    for (int i = 0; i < numEntries; ++i) {
        TImportEntryTexts t = ImportEntryTexts(entries[i]);
        long row = spectList->InsertItem(i, t.id);
        spectList->SetItemData(row, i);
        spectList->SetItem(row, 1, t.date);
        spectList->SetItem(row, 2, t.time);
        if (i == selectedIndex)
            spectList->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
    spectList->Show();
}

void TSpectImportPanel::DisplayGraph()
{
    TDeviceCalib calib{0.0f, 0.0f, 0.0f, 0}; // slope 0: the canvas takes its default
    // With no valid entry the spectrum is emptied, and its total is 0 as well.
    if (selectedIndex < 0 || selectedIndex >= numEntries) {
        ImportEmptySpectrum(&spectrum);
        entryTotal = 0;
    } else {
        // The total returned by the conversion is kept for InsertIntoDB.
        entryTotal = ImportEntryToSpectrum(entries[selectedIndex], &spectrum);
        calib = ImportEntryCalib(entries[selectedIndex]);
    }
    if (spectView && spectView->SpectPanel) {
        TSpectPanel *canvas = spectView->SpectPanel;
        // The canvas always shows 1024 channels.
        canvas->SetNumChannels(1024);
        canvas->SetEnergyParams(calib.a0, calib.a1, calib.a2, 0);
        spectView->SetDevSpect(0, &spectrum);
        canvas->Paint(false);
    }
}

int TSpectImportPanel::GetSelectedId() const
{
    if (!spectList)
        return -1;
    long item = -1, last = -1;
    // The last selected item is taken; none gives -1.
    while ((item = spectList->GetNextItem(item, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) != -1)
        last = item;
    return last < 0 ? -1 : int(spectList->GetItemData(last));
}

void TSpectImportPanel::OnSpectSelect(wxListEvent &)
{
    selectedIndex = GetSelectedId();
    DisplayGraph();
}

bool TSpectImportPanel::InsertIntoDB()
{
    // Only a listed entry can be stored.
    if (selectedIndex < 0 || selectedIndex >= numEntries)
        return false;
    try {
        // The row is built from the spectrum and total that DisplayGraph last made, with the
        // timestamp of the selected entry.
        TScratchSpectRow row = ScratchRowFromDevice(*Device, Options.DeviceType, spectrum, entryTotal);
        row.when = ImportEntryTimestamp(entries[selectedIndex]);
        StoreScratchSpectrum(DB.Connection, scratchSpectId, row);
    } catch (const std::exception &e) {
        // The error goes to standard output and to the log before it is shown.
        std::printf("%s\n", e.what());
        std::fflush(stdout);
        ZolMessageBox(wxGetTranslation(DBErrorSentenceLogged(e, "Spectrum import")), _("Error"), wxOK | wxICON_ERROR,
                      this);
        return false;
    }
    return true;
}

void TSpectImportPanel::OnBtnClose(wxCommandEvent &)
{
    // Only a stored entry is worth replaying: row 99999999 may still hold an
    // earlier import.
    if (!InsertIntoDB())
        return;
    // The parent learns the scratch row's id from the event's int.
    wxCommandEvent ev(wxEVT_MENU, ID_IMPORT_SPECT_CHOSEN);
    ev.SetInt(scratchSpectId);
    wxPostEvent(GetParent(), ev);
}

void TSpectImportPanel::OnBtnDelete(wxCommandEvent &)
{
    if (ZolMessageBox(_("Do you really want to delete all records from the device?"), _("Delete records"),
                      wxYES_NO | wxICON_QUESTION, this) != wxYES)
        return;
    bool cleared = false;
    {
        // The progress dialog closes at the end of this block, before any message box.
        wxProgressDialog progress(_("Progress"), _("Deleting log records"), 100, this, PROGRESS_STYLE);
        YieldToLoop();
        cleared = Device->ClearLog(2);
    }
    // After a failure the list keeps its entries.
    if (!cleared) {
        ZolMessageBox(_("Deleting the records from the device failed!"), _("Error"), wxOK | wxICON_ERROR, this);
        return;
    }
    numEntries = 0;
    selectedIndex = -1;
    DisplaySpectList();
    DisplayGraph();
}
