// "Sample description": the fields an operator fills in for each sample.
// Each field is a row of DB_SAMPLE_DESCRIPTION and a column of DB_SAMPLES;
// New, Modify and Delete change both together (sample_fields.h).
#pragma once

#include <wx/arrstr.h>

#include "settings/settings_list.h"
#include "settings/settings_page.h"

class wxButton;
class wxCommandEvent;
class wxListEvent;
class TDlgRecords;

enum {
    ID_SAMPLE_DESC_LIST = 134,
    ID_SAMPLE_DESC_NEW = 135,
    ID_SAMPLE_DESC_EDIT = 136,
    ID_SAMPLE_DESC_DELETE = 137,
    ID_SAMPLE_DESC_DEFINE = 166,
};

class TSampleDescPage : public TSettingsPage {
public:
    explicit TSampleDescPage(wxWindow *parent);

    void RefreshPage() override { DisplaySampleDescList(); }
    void DisplaySampleDescList();
    int GetSelectedSampleDesc() const { return (int)List.ReadSelection(); }
    void SetSampleDescBtnState();

    void OnSampleDescSelect(wxListEvent &event);
    void OnSampleDescActivate(wxListEvent &event);
    void OnSampleDescNew(wxCommandEvent &event);
    void OnSampleDescEdit(wxCommandEvent &event);
    void OnSampleDescDelete(wxCommandEvent &event);
    void OnUserDefineString(wxCommandEvent &event);

    TSettingsList List;
    wxButton *NewButton = nullptr;
    wxButton *EditButton = nullptr;
    wxButton *DeleteButton = nullptr;
    // Working copy of the String field's choices while its dialog is open.
    wxArrayString UserStrings;

private:
    // Runs the properties dialog of the field's type; true after OK.
    bool FieldDialog(bool modify, struct TSampleDescEdit &edit);
};

// The form check of the field dialogs (name check against the shared
// connection with the 0x10 bit).
wxString ValidateSampleDesc(TDlgRecords *records, int mode);

TSettingsPage *CreateSampleDescPage(wxWindow *parent);
