// The "Nuclide list" page of the settings: the laboratory's nuclides with
// New/Edit/Delete and, below them, the regions of interest of the selected
// nuclide with Add/Edit/Remove.
#pragma once

#include "settings/settings_page.h"

#include <wx/string.h>

class TDlgRecords;
class wxButton;
class wxListCtrl;
class wxListEvent;

class TNuclidesPage : public TSettingsPage {
public:
    explicit TNuclidesPage(wxWindow *parent);

    void RefreshPage() override { DisplayNuclideList(); }

    void DisplayNuclideList();
    void DisplayRoiList();
    int GetSelectedNuclide();
    int GetSelectedRoi();
    void SetNucBtnState();
    void SetRoiBtnState();

    void OnNuclideSelect(wxListEvent &event);
    void OnNuclideActivate(wxListEvent &event);
    void OnNuclideNew(wxCommandEvent &event);
    void OnNuclideEdit(wxCommandEvent &event);
    void OnNuclideDelete(wxCommandEvent &event);
    void OnRoiSelect(wxListEvent &event);
    void OnRoiActivate(wxListEvent &event);
    void OnRoiNew(wxCommandEvent &event);
    void OnRoiEdit(wxCommandEvent &event);
    void OnRoiDelete(wxCommandEvent &event);

    int SelectedNuclideId = -1;
    int SelectedRoiId = -1;
    wxListCtrl *NucList = nullptr;
    wxListCtrl *RoiList = nullptr;
    wxButton *BtnNucNew = nullptr, *BtnNucEdit = nullptr, *BtnNucDelete = nullptr;
    wxButton *BtnRoiNew = nullptr, *BtnRoiEdit = nullptr, *BtnRoiDelete = nullptr;

private:
    // Opens the nuclide form; true after OK with the values stored in the arguments.
    bool RunNuclideDialog(bool modify, wxString *name, float *halfLife, int *unit);
    bool RunRoiDialog(bool modify, float *lo, float *hi, int *color);
    // Whether one more region of the selected nuclide stays within what a
    // measurement takes; tells the user why not.
    bool RoiAddAllowed();

    // Set while a fill selects a row, so that the list's own selection event
    // does not refill the lists a second time.
    bool filling_ = false;
};

// Form checks of the nuclide and region dialogs.
wxString ValidateNuc(TDlgRecords *records, int data);
wxString ValidateRoi(TDlgRecords *records, int data);

// The page factory for the settings panel.
TSettingsPage *CreateNuclidesPage(wxWindow *parent);
