// The "Reports" page: every method with the state of its four report
// templates, Assign/Save/Remove per template, and the four user messages.
#pragma once

#include "settings/reports_repo.h"
#include "settings/settings_list.h"
#include "settings/settings_page.h"

#include <array>

class wxButton;
class wxCommandEvent;
class wxListEvent;

enum {
    ID_REP_MET_LIST = 151,
    ID_REP_ADD1 = 152,  // 152..155 Assign, flags 1..4
    ID_REP_SAVE1 = 156, // 156..159 Save
    ID_REP_DEL1 = 160,  // 160..163 Remove
    ID_REP_USER_MESSAGES = 167,
};

class TReportsPage : public TSettingsPage {
public:
    explicit TReportsPage(wxWindow *parent);

    void RefreshPage() override { DisplayReportsList(); }

    void DisplayReportsList();
    int GetSelectedRepMet() const { return int(Methods.ReadSelection()); }
    void SetRepBtnState();
    void OnRepMetSelect(wxListEvent &event);
    // Assign, Save and Remove of one flag (1 to 4).
    void AssignTemplate(int flag);
    void SaveTemplate(int flag);
    void RemoveTemplate(int flag);
    void OnUserMessages(wxCommandEvent &event);

    TSettingsList Methods;
    std::array<wxButton *, reportsettings::kTemplateFlags> AssignButtons{}, SaveButtons{}, RemoveButtons{};
    wxButton *MessagesButton = nullptr;
    std::array<bool, reportsettings::kTemplateFlags> Has{};

private:
    void ReadSelectedStates();
    void OnButton(wxCommandEvent &event);
};

TSettingsPage *CreateReportsPage(wxWindow *parent);
