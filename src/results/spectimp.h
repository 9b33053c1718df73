// The instrument log import page: downloads the spectra the instrument kept
// of its own assays, lists them, shows the chosen one with its calibration,
// stores it as the scratch spectrum row for the measurement host to replay,
// and clears the instrument's log.
#pragma once

#include "app/zolpanel.h"
#include "devices/zol_device.h"
#include "results/spectimp_core.h"

#include <wx/listctrl.h>

class TGenButton;
class TZolSpectPanel;

enum {
    ID_IMPORT_LIST = 100,
    ID_IMPORT_BTN_DELETE = 102,
    ID_IMPORT_BTN_SELECT = 103,
    // Posted to the parent after a successful Select; the integer is the row id.
    ID_IMPORT_SPECT_CHOSEN = 5421,
};

class TSpectImportPanel : public TZolPanel {
public:
    explicit TSpectImportPanel(wxWindow *parent);

    bool OnActivate() override;
    bool OnDeactivate() override { return true; }
    bool OnInitialize() override;

    void DisplaySpectList();
    void DisplayGraph();
    int GetSelectedId() const;
    // Stores the shown entry; false (the error shown) when nothing was stored.
    bool InsertIntoDB();

    void OnSpectSelect(wxListEvent &event);
    void OnBtnClose(wxCommandEvent &event);
    void OnBtnDelete(wxCommandEvent &event);

    wxPanel *topPanel = nullptr;
    TGenButton *selectButton = nullptr;
    TGenButton *deleteButton = nullptr;
    wxListCtrl *spectList = nullptr;
    TZolSpectPanel *spectView = nullptr;
    int selectedIndex = -1;
    int scratchSpectId = IMPORT_SCRATCH_SPECT_ID;
    TSpectrum spectrum{};
    int numEntries = 0;
    int entryTotal = 0;
    M18_assay_log_entry entries[IMPORT_MAX_ENTRIES]{};

private:
    wxDECLARE_EVENT_TABLE();
};
