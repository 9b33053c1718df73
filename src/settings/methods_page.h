// The "Measurement methods" page of the settings: the method list and, for
// the current method, its nuclides, standards and description fields, each
// edited in a form dialog. The database work lives in method_repo.h.
#pragma once

#include "settings/settings_page.h"

#include <wx/string.h>

#include <vector>

class wxButton;
class wxListCtrl;
class wxListEvent;
class wxCommandEvent;

// Window ids of the page's controls and of the library button of the method dialog.
enum {
    ID_MET_LIST = 121,
    ID_ETH_LIST = 122,
    ID_MET_NEW = 123,
    ID_MET_EDIT = 124,
    ID_MET_DELETE = 125,
    ID_ETH_NEW = 126,
    ID_ETH_EDIT = 127,
    ID_ETH_DELETE = 128,
    ID_ETH_MOVE_DOWN = 129,
    ID_MET_SD_LIST = 138,
    ID_MET_SD_NEW = 139,
    ID_MET_SD_DELETE = 141,
    ID_MET_NUC_LIST = 142,
    ID_MET_NUC_NEW = 143,
    ID_MET_NUC_EDIT = 144,
    ID_MET_NUC_DELETE = 145,
    ID_LOAD_USER_LIB = 165,
};

class TMethodsPage : public TSettingsPage {
public:
    explicit TMethodsPage(wxWindow *parent);

    void RefreshPage() override { DisplayMethodList(); }

    void DisplayMethodList();
    void DisplayMetSampleDescList();
    void DisplayMetNuclideList();
    void DisplayEtalonList();
    void CreateEtalonList(const wxArrayString *names);

    int GetSelectedMethod() const;
    int GetSelectedMetSampleDesc() const;
    int GetSelectedMetNuclide() const;
    int GetSelectedEtalon() const;

    void SetMetBtnState();
    void SetMetSampleDescBtnState();
    void SetMetNucBtnState();
    void SetEthBtnState();

    void OnMetSelect(wxListEvent &event);
    void OnMetActivate(wxListEvent &event);
    void OnMetNew(wxCommandEvent &event);
    void OnMetEdit(wxCommandEvent &event);
    void OnMetDelete(wxCommandEvent &event);
    void OnBtnLoadUserLib(wxCommandEvent &event);

    void OnMetSampleDescSelect(wxListEvent &event);
    void OnMetSampleDescNew(wxCommandEvent &event);
    void OnMetSampleDescDelete(wxCommandEvent &event);

    void OnMetNucSelect(wxListEvent &event);
    void OnMetNucActivate(wxListEvent &event);
    void OnMetNucNew(wxCommandEvent &event);
    void OnMetNucEdit(wxCommandEvent &event);
    void OnMetNucDelete(wxCommandEvent &event);

    void OnEthSelect(wxListEvent &event);
    void OnEthActivate(wxListEvent &event);
    void OnEthNew(wxCommandEvent &event);
    void OnEthEdit(wxCommandEvent &event);
    void OnEthDelete(wxCommandEvent &event);
    void OnEthMoveDown(wxCommandEvent &event);

    wxListCtrl *metList = nullptr, *metNucList = nullptr, *ethList = nullptr, *metSdList = nullptr;
    wxButton *btnMetNew = nullptr, *btnMetEdit = nullptr, *btnMetDelete = nullptr;
    wxButton *btnMetNucNew = nullptr, *btnMetNucEdit = nullptr, *btnMetNucDelete = nullptr;
    wxButton *btnEthNew = nullptr, *btnEthEdit = nullptr, *btnEthDelete = nullptr, *btnEthMoveDown = nullptr;
    wxButton *btnMetSdNew = nullptr, *btnMetSdDelete = nullptr;

    int currentMethodId = -1;
    int selectedMetSampleDesc = -1;
    int selectedMetNuclide = -1;
    int selectedEtalon = -1;

    // The library loaded in the open method dialog: stored with the method
    // on OK only while the flag is set (the check's answer, 1 or -1).
    std::vector<unsigned char> libraryBuffer;
    int pendingLibrary = 0;

private:
    bool filling_ = false; // selection events raised by a fill are ignored
};

// The page factory of the settings panel.
TSettingsPage *CreateMethodsPage(wxWindow *parent);
