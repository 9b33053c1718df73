// "Corrections": each measuring method with its one lookup-table correction
// (a named table driven by one numeric sample field); assign, edit name and
// field, save the table to a file, remove.
#pragma once

#include <vector>

#include "settings/settings_list.h"
#include "settings/settings_page.h"

class wxButton;
class wxCommandEvent;
class wxListEvent;
class TDlgRecords;

enum {
    ID_CORR_MET_LIST = 146,
    ID_CORR_MET_ADD = 147,
    ID_CORR_MET_EDIT = 148,
    ID_CORR_MET_SAVE = 149,
    ID_CORR_MET_DEL = 150,
    ID_CORR_LUT_SELECT = 164,
};

class TCorrectionsPage : public TSettingsPage {
public:
    explicit TCorrectionsPage(wxWindow *parent);

    void RefreshPage() override { DisplayCorrectionsList(); }
    void DisplayCorrectionsList();
    int GetSelectedCorrMet() const { return (int)List.ReadSelection(); }
    void SetCorrMetBtnState();

    void OnCorrMetSelect(wxListEvent &event);
    void OnCorrMetActivate(wxListEvent &event);
    void OnCorrMetAdd(wxCommandEvent &event);
    void OnCorrMetEdit(wxCommandEvent &event);
    void OnCorrMetSave(wxCommandEvent &event);
    void OnCorrMetDel(wxCommandEvent &event);
    void OnBntLUTSel(wxCommandEvent &event);

    TSettingsList List;
    bool HasCorrection = false;
    wxButton *AddButton = nullptr;
    wxButton *EditButton = nullptr;
    wxButton *SaveButton = nullptr;
    wxButton *DelButton = nullptr;

private:
    void ReadSelectedState();
};

// The assign dialog's form check: reads the table file (third record) once
// and keeps the checked bytes for storing.
wxString ValidateCorrMet(TDlgRecords *records, int data);

TSettingsPage *CreateCorrectionsPage(wxWindow *parent);
