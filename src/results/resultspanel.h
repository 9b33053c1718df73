// The results page: four filters over the stored samples, the sample list
// (newest first, over-limit samples in red), the selected sample's results,
// details and spectrum, and its Print, Delete and Export actions.
#pragma once

#include "app/zolpanel.h"
#include "devices/zol_device.h"
#include "results/results_filter.h"
#include "results/results_repo.h"

#include <wx/listctrl.h>

#include <vector>

class wxButton;
class wxComboBox;
class wxStaticText;
class TZolSpectPanel;

// The sample list is virtual: its rows are the fetched samples.
class TSampleListCtrl : public wxListCtrl {
public:
    TSampleListCtrl(wxWindow *parent, int id);

    std::vector<TSampleRow> Rows;
    std::vector<TSampleField> Fields;

private:
    wxString OnGetItemText(long item, long column) const override;
    wxItemAttr *OnGetItemAttr(long item) const override;
    mutable wxItemAttr Attr;
};

class TResultsPanel : public TZolPanel {
public:
    explicit TResultsPanel(wxWindow *parent);

    bool OnActivate() override;
    bool OnDeactivate() override { return true; }
    bool OnInitialize() override;

    void OnFilterChanged(wxCommandEvent &event);
    void OnSampleSelect(wxListEvent &event);
    void OnBtnExport(wxCommandEvent &event);
    void OnBtnDelete(wxCommandEvent &event);
    void OnBtnPrint(wxCommandEvent &event);
    void OnBtnExportSel(wxCommandEvent &event);

    int GetSelectedSample() const;
    TResultsCondition CreateFilterCond() const;
    void DisplayFieldList(bool rebuildColumns);
    void DisplayResults();

    TSampleListCtrl *sampleList = nullptr;
    wxListCtrl *nuclideList = nullptr;
    wxStaticText *noResultsText = nullptr; // shown for a sample without results
    wxListCtrl *detailsList = nullptr;
    TZolSpectPanel *spectrumView = nullptr;
    wxButton *btnExport = nullptr, *btnDelete = nullptr, *btnPrint = nullptr;
    int selectedSample = -1;
    TSpectrum sampleSpectrum{};
    wxComboBox *periodFilter = nullptr, *methodFilter = nullptr, *userFilter = nullptr, *deviceFilter = nullptr;
    std::vector<TPeriodEntry> periods;
    std::vector<TMethodEntry> methods; // entries after "*"

private:
    void TablesCreate();
    void FillDateFilter();
    void FillMethodFilter();
    void FillUserNameFilter();
    void FillSerialFilter();
    void CreateFieldsList();
    void ShowDbError(const std::exception &e);

    wxDECLARE_EVENT_TABLE();
};
