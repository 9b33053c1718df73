// The stored-spectrum browser: lists calibration entries of one kind (or,
// with flag bit 0, stored samples) newest first, shows the selected one's
// spectrum, deletes an entry, and answers its host with message 5421 and the
// shown spectrum's DB_SPECT id.
#pragma once

#include "app/zolpanel.h"
#include "devices/zol_device.h"

#include <wx/string.h>

class wxCommandEvent;
class wxListCtrl;
class wxListEvent;
class wxStaticText;
class TGenButton;
class TZolSpectPanel;

class TCalibBrowsePanel : public TZolPanel {
public:
    explicit TCalibBrowsePanel(wxWindow *parent);

    void SetParams(int methodId, int etalonId, int type, const wxString &title, const wxString &closeLabel, int flags);
    bool OnInitialize() override;
    bool OnActivate() override;

    void DisplayCalibList();
    void DisplayGraph();
    int GetSelectedId();

    wxStaticText *titleText = nullptr;
    wxPanel *topPanel = nullptr;
    int methodId = 0;
    int etalonId = -1;
    int type = 0;
    TGenButton *closeButton = nullptr;
    TGenButton *deleteButton = nullptr;
    wxListCtrl *spectList = nullptr;
    TZolSpectPanel *spectView = nullptr;
    int selectedId = -1;
    int spectId = 0;
    TSpectrum shownSpectrum{};
    wxString title;
    wxString closeLabel;
    int flags = 0;

private:
    void OnCalibSelect(wxListEvent &event);
    void OnBtnDelete(wxCommandEvent &event);
    void OnBtnClose(wxCommandEvent &event);
    void ShowDbError(const std::exception &e);

    bool listing_ = false; // selections made by the listing itself
};
