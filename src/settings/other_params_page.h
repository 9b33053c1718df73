// "Other parameters": eight options of the application core that belong to
// no table (gain stabilisation, export and printing after a measurement,
// repetition, the interface language). Edits stay on the page until "Apply"
// stores them in Options; the language takes effect at the next start.
#pragma once

#include "settings/other_params.h"
#include "settings/settings_page.h"

class wxButton;
class wxChoice;
class wxComboBox;
class wxCommandEvent;
class wxTextCtrl;

enum {
    ID_PARAMS_APPLY = 103,
    ID_PARAMS_NUCLIDE = 108,
    ID_PARAMS_LIST = 109,
    ID_PARAMS_NUMBER = 110,
    ID_PARAMS_EXPIRE = 111,
    ID_PARAMS_EXPORT = 112,
};

class TOtherParamsPage : public TSettingsPage {
public:
    explicit TOtherParamsPage(wxWindow *parent);

    void MeasParamsToWindow();
    // 1: change check (sets "Apply"); 0: apply.
    void MeasParamsFromWindow(int checkOnly);
    void OnParamsChanged(wxCommandEvent &event);
    void OnApplyParams(wxCommandEvent &event);

    wxChoice *NuclideList = nullptr;
    wxTextCtrl *PeriodText = nullptr;
    wxTextCtrl *ExpireText = nullptr;
    wxTextCtrl *ExportText = nullptr;
    wxComboBox *LanguageList = nullptr;
    wxChoice *PrintList = nullptr;
    wxChoice *RepeatList = nullptr;
    wxTextCtrl *RepetitionsText = nullptr;
    wxButton *ApplyButton = nullptr;

private:
    TOtherParamsShown Shown() const;
};

// The options object's values as the page edits them, and back.
TOtherParams ReadOtherParamsOptions();
void WriteOtherParamsOptions(const TOtherParams &p);

TSettingsPage *CreateOtherParamsPage(wxWindow *parent);
