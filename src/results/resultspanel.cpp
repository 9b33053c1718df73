/*
 * The results page builds its controls once, refills its four filter boxes on each activation and
 * then refetches the sample list through the repository functions, passing the condition built
 * from the boxes. DisplayFieldList reads the rows, restores the selection by sample id and calls
 * DisplayResults, which reads the selected sample's details and fills the nuclide list, the
 * details list and the spectrum view. selectedSample is the state they share: it holds the id
 * shown in the details area, or -1 for none. The sample list is virtual, so TSampleListCtrl builds
 * each cell on demand from its Rows and Fields. Every handler catches database errors itself and
 * reports them through ShowDbError, leaving the page in an empty or refreshed state.
 */
#include "results/resultspanel.h"

#include "app/fs.h"
#include "app/globals.h"
#include "app/options.h"
#include "app/rights_check.h"
#include "database/db_errors.h"
#include "database/zol_database.h"
#include "fbkit/ibpp.h"
#include "results/results_export.h"
#include "results/results_format.h"
#include "results/zolrep.h"
#include "ui/dialogs.h"
#include "ui/gendlg.h"
#include "ui/list_columns.h"
#include "ui/spectpan.h"
#include "ui/zolspectpan.h"

#include <wx/bmpbuttn.h>
#include <wx/busyinfo.h>
#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <exception>

namespace {

// The event table maps these ids to handlers; ID_BTN_EXPORT_SEL belongs to the Select button that
// OnBtnExport creates inside its dialog.
enum {
    ID_SAMPLE_LIST = 10090,
    ID_BTN_EXPORT = 10091,
    ID_BTN_DELETE = 10092,
    ID_BTN_PRINT = 10093,
    ID_BTN_EXPORT_SEL = 10094,
    ID_PERIOD_FILTER = 10095,
    ID_METHOD_FILTER = 10096,
    ID_USER_FILTER = 10097,
    ID_DEVICE_FILTER = 10098,
};

wxColour ToColour(const TRgb &c)
{
    return wxColour(c.r, c.g, c.b);
}

// A single-selection report list; `extra` adds further style bits to the fixed ones.
wxListCtrl *NewReportList(wxWindow *parent, int id, long extra = 0)
{
    return new wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize,
                          wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES | wxSUNKEN_BORDER | extra);
}

// Refills a text filter and keeps the entry with the remembered text.
void FillTextFilter(wxComboBox *box, const wxArrayString &entries)
{
    // The text is taken before Clear, which drops the selection, and is found again by text rather
    // than by index, because the refilled entries may sit at other positions.
    const wxString keep = box->GetStringSelection();
    box->Clear();
    box->Append(entries);
    box->SetSelection(FindEntryByText(entries, keep));
}

} // namespace

// With wxLC_VIRTUAL the control keeps no items: it asks OnGetItemText and OnGetItemAttr for what
// it paints, up to the count given by SetItemCount.
TSampleListCtrl::TSampleListCtrl(wxWindow *parent, int id)
    : wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize,
                 wxLC_REPORT | wxLC_VIRTUAL | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES | wxSUNKEN_BORDER)
{
}

wxString TSampleListCtrl::OnGetItemText(long item, long column) const
{
    // An item beyond Rows can be asked for while Rows and the item count disagree; it gets empty
    // text.
    if (item < 0 || size_t(item) >= Rows.size())
        return wxString();
    // All cells of the row are built on each call and one is picked by column index; a column
    // beyond the cells stays empty.
    const std::vector<wxString> cells = SampleRowCells(Rows[size_t(item)], Fields);
    return column >= 0 && size_t(column) < cells.size() ? cells[size_t(column)] : wxString();
}

wxItemAttr *TSampleListCtrl::OnGetItemAttr(long item) const
{
    if (item < 0 || size_t(item) >= Rows.size())
        return nullptr;
    // The single mutable Attr is rewritten on each call and returned; being a member, it outlives
    // the call.
    Attr.SetTextColour(ToColour(SampleRowColour(Rows[size_t(item)])));
    return &Attr;
}

wxBEGIN_EVENT_TABLE(TResultsPanel, TZolPanel)
    EVT_LIST_ITEM_SELECTED(ID_SAMPLE_LIST, TResultsPanel::OnSampleSelect)
    EVT_BUTTON(ID_BTN_EXPORT, TResultsPanel::OnBtnExport)
    EVT_BUTTON(ID_BTN_DELETE, TResultsPanel::OnBtnDelete)
    EVT_BUTTON(ID_BTN_PRINT, TResultsPanel::OnBtnPrint)
    EVT_BUTTON(ID_BTN_EXPORT_SEL, TResultsPanel::OnBtnExportSel)
    EVT_COMBOBOX(ID_PERIOD_FILTER, TResultsPanel::OnFilterChanged)
    EVT_COMBOBOX(ID_METHOD_FILTER, TResultsPanel::OnFilterChanged)
    EVT_COMBOBOX(ID_USER_FILTER, TResultsPanel::OnFilterChanged)
    EVT_COMBOBOX(ID_DEVICE_FILTER, TResultsPanel::OnFilterChanged)
wxEND_EVENT_TABLE()

TResultsPanel::TResultsPanel(wxWindow *parent) : TZolPanel(parent) {}

bool TResultsPanel::OnInitialize()
{
    // Only the controls are made here; their content comes with OnActivate.
    TablesCreate();
    return true;
}

bool TResultsPanel::OnActivate()
{
    // The filters are filled before the list because CreateFilterCond reads their selections. A
    // failure stops the remaining filters (in this order), but the list is still shown.
    try {
        FillDateFilter();
        FillMethodFilter();
        FillUserNameFilter();
        FillSerialFilter();
    } catch (const std::exception &e) {
        ShowDbError(e);
    }
    // Rebuilding the columns on every activation picks up changed sample-description fields.
    DisplayFieldList(true);
    return true;
}

void TResultsPanel::ShowDbError(const std::exception &e)
{
    ZolMessageBox(wxGetTranslation(DBErrorSentenceLogged(e, "Results")), _("Error"), wxOK | wxICON_ERROR | wxCENTRE,
                  this);
}

// From top to bottom: the heading, the filter row, the sample list with its buttons, then the
// Results/Details notebook beside the spectrum view.
void TResultsPanel::TablesCreate()
{
    auto *top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    auto *heading =
        new wxStaticText(this, wxID_ANY, _("Results"), wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    heading->SetFont(wxFont(14, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
    top->Add(heading, 0, wxALIGN_CENTER | wxALL, 5);

    auto *filters = new wxBoxSizer(wxHORIZONTAL);
    auto addFilter = [&](const wxString &label, int id, int width) {
        filters->Add(new wxStaticText(this, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE), 0,
                     wxALIGN_CENTER | wxALL, 2);
        auto *box = new wxComboBox(this, id, wxString(), wxDefaultPosition, wxSize(width, -1), 0, nullptr,
                                   wxCB_DROPDOWN | wxCB_READONLY);
        filters->Add(box, 0, wxALIGN_CENTER | wxALL, 2);
        return box;
    };
    periodFilter = addFilter(_("Period:"), ID_PERIOD_FILTER, 200);
    methodFilter = addFilter(_("Method:"), ID_METHOD_FILTER, 200);
    userFilter = addFilter(_("User name:"), ID_USER_FILTER, 130);
    deviceFilter = addFilter(_("Device:"), ID_DEVICE_FILTER, 130);
    top->Add(filters, 0, wxALL, 2);

    auto *listRow = new wxBoxSizer(wxHORIZONTAL);
    sampleList = new TSampleListCtrl(this, ID_SAMPLE_LIST);
    listRow->Add(sampleList, 1, wxEXPAND | wxALL, 5);
    auto *buttons = new wxBoxSizer(wxVERTICAL);
    auto addButton = [&](int id, const wxString &picture, const wxString &tip) {
        wxBitmap bmp;
        FS.LoadBitmap(&bmp, picture);
        // A blank 16x16 bitmap stands in when the picture cannot be loaded.
        auto *b = new wxBitmapButton(this, id, bmp.IsOk() ? bmp : wxBitmap(16, 16));
        b->SetToolTip(tip);
        buttons->Add(b, 0, wxEXPAND | wxALL, 5);
        return b;
    };
    btnPrint = addButton(ID_BTN_PRINT, "icons/print.png", _("Print"));
    btnDelete = addButton(ID_BTN_DELETE, "icons/delete.png", _("Delete"));
    btnExport = addButton(ID_BTN_EXPORT, "icons/exportall.png", _("Export"));
    listRow->Add(buttons, 0, 0, 0);
    top->Add(listRow, 1, wxEXPAND | wxALL, 5);

    auto *details = new wxBoxSizer(wxHORIZONTAL);
    auto *book = new wxNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxNB_TOP);
    auto *resPage = new wxPanel(book);
    nuclideList = NewReportList(resPage, wxID_ANY);
    // Five columns, the first with an empty header; DisplayResults writes the five cells of each
    // nuclide line into them by index.
    for (const wxString &c : {wxString(), _("Nuclide"), _("Activity"), _("Std. dev."), _("Units")})
        nuclideList->AppendColumn(c, wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE);
    noResultsText = new wxStaticText(resPage, wxID_ANY, _("This sample has no evaluated results."));
    noResultsText->Hide();
    auto *rs = new wxBoxSizer(wxVERTICAL);
    rs->Add(noResultsText, 0, wxALL, 5);
    rs->Add(nuclideList, 1, wxEXPAND);
    resPage->SetSizer(rs);
    auto *detPage = new wxPanel(book);
    detailsList = NewReportList(detPage, wxID_ANY);
    detailsList->AppendColumn(_("Parameter"), wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE);
    detailsList->AppendColumn(_("Value"), wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE);
    // Seven fixed parameter rows; DisplayResults writes BuildDetailsValues' seven values into
    // column 1 by row index, so their orders must match.
    for (const wxString &p : {_("Quality of fit:"), _("Measure time:"), _("Live time:"), _("Clock time:"),
                              _("Gain correction:"), _("Total counts:"), _("Average counts/s:")})
        detailsList->InsertItem(detailsList->GetItemCount(), p);
    auto *ds = new wxBoxSizer(wxVERTICAL);
    ds->Add(detailsList, 1, wxEXPAND);
    detPage->SetSizer(ds);
    book->AddPage(resPage, _("Results"), true);
    book->AddPage(detPage, _("Details"), false);
    details->Add(book, 1, wxEXPAND);
    spectrumView = new TZolSpectPanel(this, wxID_ANY);
    spectrumView->CreateDefaultInfoPanel(wxColour(222, 255, 190));
    details->Add(spectrumView, 1, wxEXPAND);
    top->Add(details, 1, wxEXPAND);

    Options.AddListCtrl("NUCRESULTS", nuclideList);
    Options.AddListCtrl("RESDETAILS", detailsList);
    FitColumnsToTexts(detailsList); // the parameters' names, whole
    Layout();
}

void TResultsPanel::FillDateFilter()
{
    IBPP::Date oldest, newest;
    // The result is ignored: with no sample the dates stay invalid and BuildPeriodEntries receives
    // them that way. `periods` is kept so that CreateFilterCond can map a selection index to its
    // start and end.
    ReadSampleDateRange(DB.Connection, oldest, newest);
    IBPP::Date today;
    today.Today();
    periods = BuildPeriodEntries(today, oldest, newest);
    wxArrayString texts;
    for (const TPeriodEntry &p : periods)
        texts.Add(p.text);
    FillTextFilter(periodFilter, texts);
}

void TResultsPanel::FillMethodFilter()
{
    methods = ReadMethodFilterValues(DB.Connection);
    wxArrayString texts;
    // "*" is entry 0, so entry i stands for methods[i - 1]; CreateFilterCond relies on this
    // offset.
    texts.Add("*");
    for (const TMethodEntry &m : methods)
        texts.Add(wxString::FromUTF8(m.name));
    FillTextFilter(methodFilter, texts);
}

void TResultsPanel::FillUserNameFilter()
{
    wxArrayString texts;
    texts.Add("*");
    for (const std::string &u : ReadUserFilterValues(DB.Connection))
        texts.Add(wxString::FromUTF8(u));
    FillTextFilter(userFilter, texts);
}

void TResultsPanel::FillSerialFilter()
{
    wxArrayString texts;
    texts.Add("*");
    for (const std::string &s : ReadSerialFilterValues(DB.Connection))
        texts.Add(wxString::FromUTF8(s));
    FillTextFilter(deviceFilter, texts);
}

TResultsCondition TResultsPanel::CreateFilterCond() const
{
    TResultsFilterChoice choice;
    // The period box has no "*" entry: any valid index sets a period.
    const int p = periodFilter->GetSelection();
    if (p >= 0 && size_t(p) < periods.size()) {
        choice.hasPeriod = true;
        choice.periodStart = periods[size_t(p)].start;
        choice.periodEnd = periods[size_t(p)].end;
    }
    choice.methodText = methodFilter->GetStringSelection();
    const int m = methodFilter->GetSelection();
    // Index 0 ("*") and an index beyond the methods leave methodId at its default; for example
    // index 3 takes methods[2].id. The text is passed as well.
    if (m >= 1 && size_t(m) <= methods.size())
        choice.methodId = methods[size_t(m - 1)].id;
    choice.userText = userFilter->GetStringSelection();
    choice.deviceText = deviceFilter->GetStringSelection();
    return BuildFilterCondition(choice);
}

void TResultsPanel::CreateFieldsList()
{
    // The columns are Measured, User name, one per sample field, Method and Device; the cells of a
    // row are looked up by this column index.
    sampleList->DeleteAllColumns();
    sampleList->AppendColumn(_("Measured"), wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE);
    sampleList->AppendColumn(_("User name"), wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE);
    for (const TSampleField &f : sampleList->Fields) {
        const long col = sampleList->AppendColumn(wxString::FromUTF8(f.caption), wxLIST_FORMAT_LEFT);
        // Field columns are sized to their headers, since no values are known while they are made.
        sampleList->SetColumnWidth(col, wxLIST_AUTOSIZE_USEHEADER);
    }
    sampleList->AppendColumn(_("Method"), wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE);
    sampleList->AppendColumn(_("Device"), wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE);
    Options.AddListCtrl("RESULTS", sampleList);
}

void TResultsPanel::DisplayFieldList(bool rebuildColumns)
{
    // The list stays frozen while it is refilled, and is thawed on the error path too before the
    // message box appears.
    sampleList->Freeze();
    try {
        if (rebuildColumns) {
            // Rows and item count are emptied before the field list changes, so the virtual list
            // never builds cells of old rows with new fields.
            sampleList->Rows.clear();
            sampleList->SetItemCount(0);
            sampleList->Fields = ReadSampleFields(DB.Connection);
            CreateFieldsList();
        }
        sampleList->Rows = ReadSampleRows(DB.Connection, sampleList->Fields, CreateFilterCond());
    } catch (const std::exception &e) {
        // After a failure the list is empty and the details show the empty state of id -1.
        sampleList->Rows.clear();
        sampleList->SetItemCount(0);
        sampleList->Thaw();
        ShowDbError(e);
        selectedSample = -1;
        DisplayResults();
        return;
    }
    const auto &rows = sampleList->Rows;
    sampleList->SetItemCount(long(rows.size()));
    long sel = -1;
    // The selection follows the sample id, not the row index: a sample still listed stays
    // selected, otherwise the first (newest) row is taken.
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].id == selectedSample)
            sel = long(i);
    if (sel < 0 && !rows.empty())
        sel = 0;
    // Every other selected row is deselected, so only `sel` remains selected.
    for (long i = sampleList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i >= 0;
         i = sampleList->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        if (i != sel)
            sampleList->SetItemState(i, 0, wxLIST_STATE_SELECTED);
    // selectedSample is set before the row is selected, so a selection event that follows finds
    // the same id and OnSampleSelect reads nothing again; DisplayResults is then called directly.
    selectedSample = sel >= 0 ? rows[size_t(sel)].id : -1;
    if (sel >= 0) {
        sampleList->SetItemState(sel, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                 wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        sampleList->EnsureVisible(sel);
    }
    sampleList->Refresh();
    sampleList->Thaw();
    DisplayResults();
}

int TResultsPanel::GetSelectedSample() const
{
    // The first selected row, -1 when there is none or when it lies beyond Rows.
    const long i = sampleList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (i < 0 || size_t(i) >= sampleList->Rows.size())
        return -1;
    return sampleList->Rows[size_t(i)].id;
}

void TResultsPanel::OnFilterChanged(wxCommandEvent &)
{
    // A filter change keeps the columns and refetches only the rows.
    DisplayFieldList(false);
}

void TResultsPanel::OnSampleSelect(wxListEvent &)
{
    const int id = GetSelectedSample();
    // The same id is already shown, for example after DisplayFieldList selected it itself.
    if (id == selectedSample)
        return;
    selectedSample = id;
    DisplayResults();
}

void TResultsPanel::DisplayResults()
{
    TSampleDetails d;
    try {
        d = ReadSampleDetails(DB.Connection, selectedSample);
    } catch (const std::exception &e) {
        // Clicked again, the row is read again: nothing counts as shown, and
        // it is no longer selected, as the list may send nothing for a row
        // that is selected already.
        selectedSample = -1;
        for (long i = sampleList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i >= 0;
             i = sampleList->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
            sampleList->SetItemState(i, 0, wxLIST_STATE_SELECTED);
        ShowDbError(e);
        d = TSampleDetails();
    }

    nuclideList->Freeze();
    nuclideList->DeleteAllItems();
    // Each line carries its own colour and item data besides its five cells.
    for (const TNuclideLine &line : BuildNuclideLines(d)) {
        const long row = nuclideList->InsertItem(nuclideList->GetItemCount(), line.cells[0]);
        for (int c = 1; c < 5; ++c)
            nuclideList->SetItem(row, c, line.cells[size_t(c)]);
        nuclideList->SetItemTextColour(row, ToColour(line.colour));
        nuclideList->SetItemData(row, line.itemData);
    }
    FitColumnsToTexts(nuclideList);
    nuclideList->Thaw();
    const bool noResults = HasNoEvaluatedResults(d, selectedSample);
    // The sizer is relaid only when the text's visibility changes.
    if (noResultsText->IsShown() != noResults) {
        noResultsText->Show(noResults);
        noResultsText->GetParent()->Layout();
    }

    graph_rois_t rois{};
    for (const TSampleRoi &r : d.rois) {
        // ROIs beyond GRAPH_MAX_ROIS are dropped.
        if (rois.count >= GRAPH_MAX_ROIS)
            break; // the view holds no more
        graph_roi_t &g = rois.roi[rois.count++];
        g.start = r.lo;
        g.end = r.hi;
        // A colour index outside the palette falls back to 0, and an empty palette gives black.
        const int c = r.color >= 0 && r.color < ROIColors.Count ? r.color : 0;
        const wxColour colour = ROIColors.Count > 0 ? ROIColors.Colours[c] : *wxBLACK;
        g.r = colour.Red();
        g.g = colour.Green();
        g.b = colour.Blue();
    }

    // The spectrum is reset so that nothing of the previous sample remains.
    sampleSpectrum = TSpectrum{};
    // Without a spectrum row, or with fewer than one channel, 1024 zero channels are shown.
    // Otherwise all 1024 stored counts are copied and the channels are capped, so 2048 channels
    // show as 1024.
    int channels = d.spectrum.present ? d.spectrum.channels : 0;
    if (channels < 1)
        channels = 1024;
    else
        std::copy(d.spectrum.counts.begin(), d.spectrum.counts.begin() + 1024, sampleSpectrum.counts);
    channels = std::min(channels, 1024);
    sampleSpectrum.num_channels = channels;
    // The microsecond times are truncated to whole numbers.
    sampleSpectrum.live_time = int64_t(d.spectrum.liveTime);
    sampleSpectrum.real_time = int64_t(d.spectrum.clockTime);
    // Total counts come from the results row when there is one, otherwise from the spectrum's
    // TOTAL_CNTS; a missing value gives 0.
    sampleSpectrum.total_counts = d.results.present ? d.results.totalCounts.value_or(0)
                                                    : d.spectrum.totalCounts.value_or(0);

    TSpectPanel *canvas = spectrumView->SpectPanel;
    // Channels, energy parameters and ROIs are set before the spectrum is handed over and painted.
    canvas->SetNumChannels(channels);
    canvas->SetEnergyParams(d.spectrum.energyOffset, d.spectrum.energySlope, d.spectrum.energyQuad,
                            d.spectrum.energyCalc);
    canvas->SetRois(rois, true, false);
    spectrumView->SetDevSpect(0, &sampleSpectrum);
    canvas->Paint(false);

    const std::array<wxString, 7> values = BuildDetailsValues(d);
    // Values are written only to rows that exist.
    for (int i = 0; i < 7 && i < detailsList->GetItemCount(); ++i)
        detailsList->SetItem(i, 1, values[size_t(i)]);
    FitColumnsToTexts(detailsList);
}

void TResultsPanel::OnBtnPrint(wxCommandEvent &)
{
    // Below 1 covers both -1 (nothing selected) and 0.
    if (selectedSample < 1)
        return;
    std::optional<int32_t> overLimit;
    try {
        overLimit = ReadSampleOverLimit(DB.Connection, selectedSample);
    } catch (const std::exception &e) {
        ShowDbError(e);
        return;
    }
    // Without a results row there is no over-limit level for the report.
    if (!overLimit) {
        ZolMessageBox(_("This sample has no results, so no report can be made."), _("Print"),
                      wxOK | wxICON_INFORMATION | wxCENTRE, this);
        return;
    }
    if (!ZolReport.Print(selectedSample, *overLimit, this, false))
        ZolMessageBox(_("No report was made for this sample (no report template for its method and alarm level)."),
                      _("Print"), wxOK | wxICON_INFORMATION | wxCENTRE, this);
}

void TResultsPanel::OnBtnDelete(wxCommandEvent &)
{
    // Nothing happens when TestPrec(1, 0) fails or no sample is selected.
    if (!TestPrec(1, 0) || selectedSample <= 0)
        return;
    if (ZolMessageBox(_("Do you really want to delete sample from database?"), _("Delete sample"),
                      wxYES_NO | wxICON_QUESTION, this) != wxYES)
        return;
    try {
        // The result is ignored and the list is refreshed even after an error; a deleted sample is
        // no longer found, so the selection moves to the first row.
        DeleteSample(DB.Connection, selectedSample);
    } catch (const std::exception &e) {
        ShowDbError(e);
    }
    DisplayFieldList(false);
}

void TResultsPanel::OnBtnExport(wxCommandEvent &)
{
    wxString file = Options.ExportFile;
    int scope = 0, append = 0;
    TGenericDialog dlg(this, _("Export data"), _("Export"), _("Cancel"), wxSize(330, -1), "icons/exportall.png");
    dlg.SetEditProps(true, 150);
    // The button carries the dialog in its client data; OnBtnExportSel reads it while the dialog
    // below is still alive.
    auto *select = new wxButton(dlg.Panel, ID_BTN_EXPORT_SEL, _("Select"), wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, "button");
    select->SetClientData(&dlg);
    // The file field is the dialog's first record; OnBtnExportSel finds its text control there.
    dlg.Panel->AddString(_("File"), &file, file, 1024, 0x08, select);
    wxArrayString scopes, yesNo;
    scopes.Add(_("Current selection"));
    scopes.Add(_("All"));
    yesNo.Add(_("No"));
    yesNo.Add(_("Yes"));
    dlg.Panel->AddChoiceInt(_("Export"), scopes, &scope, 0, 0x08);
    dlg.Panel->AddChoiceInt(_("Append"), yesNo, &append, 0, 0x08);
    if (!dlg.Execute())
        return;
    TExportOutcome outcome;
    {
        wxBusyInfo busy(_("Exporting data..."));
        // Scope 0 exports what the current filters select; scope 1 uses an empty condition. Append
        // is index 1, "Yes".
        outcome = WriteResults(DB.Connection, file, scope == 0 ? CreateFilterCond() : TResultsCondition(), append == 1);
        // The file name is remembered even when the export fails; the busy info closes at the end
        // of this block, before any message box.
        Options.ExportFile = file;
    }
    if (outcome.status != TExportStatus::Ok)
        ZolMessageBox(outcome.status == TExportStatus::DbError ? wxGetTranslation(outcome.message) : outcome.message,
                      _("Error"), wxOK | wxICON_ERROR | wxCENTRE, this);
}

void TResultsPanel::OnBtnExportSel(wxCommandEvent &event)
{
    // Every step is checked, so a click without a dialog, panel, first record or text control does
    // nothing.
    auto *button = wxDynamicCast(event.GetEventObject(), wxButton);
    auto *dlg = button ? static_cast<TGenericDialog *>(button->GetClientData()) : nullptr;
    if (!dlg || !dlg->Panel || dlg->Panel->Records.IsEmpty())
        return;
    auto *text = wxDynamicCast(dlg->Panel->Records[0]->Control, wxTextCtrl);
    if (!text)
        return;
    const wxString current = text->GetValue();
    // The home directory is offered only when the field is empty; a cancelled selection leaves the
    // field unchanged.
    const wxString path = ZolFileSelector(_("Select file to save"), current.empty() ? wxGetHomeDir() : wxString(),
                                          current, wxGetTranslation("CSV files") + "(*.csv)|*.csv", wxFD_SAVE, this);
    if (!path.empty())
        text->SetValue(path);
}
