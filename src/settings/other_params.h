// The "Other parameters" page without its window: the eight option values,
// what the controls show, the change check and the apply.
#pragma once

#include <wx/string.h>

// The options the page edits.
struct TOtherParams {
    int stabNuclide = 1;
    int gainSetupPeriod = 120;
    int gainSetupExpire = 24;
    wxString exportFile;
    wxString locale;
    int languageEntry = 0; // the language list's entry that `locale` shows as
    int printAfterMeas = 0;
    int autoRepeatMeas = 0;
    int repetitions = 0;
};

// What the controls hold; `languageEntry` is the chosen entry of the
// language list and `locale` its name (GetLanguageID of the list's text).
struct TOtherParamsShown {
    int nuclideIndex = 0;
    wxString periodText;
    wxString expireText;
    wxString exportText;
    wxString locale;
    int languageEntry = 0;
    int printIndex = 0;
    int repeatIndex = 0;
    wxString repetitionsText;
};

// The controls' contents for the options.
TOtherParamsShown OtherParamsToShown(const TOtherParams &p);

// A whole decimal number that is the whole text: leading white space and a
// sign allowed; false otherwise or beyond 32 bits.
bool ParseWholeNumber(const wxString &text, int *value);
// The number the text starts with after blanks and a sign, 0 when none,
// clamped to 32 bits.
int LeadingNumber(const wxString &text);

struct TOtherParamsCheck {
    bool valid = false;           // period and expiry are whole numbers
    bool changed = false;         // any of the eight controls differs
    bool languageChanged = false; // another entry than the stored value shows as
    bool applyEnabled() const { return valid && changed; }
};
TOtherParamsCheck CheckOtherParams(const TOtherParamsShown &shown, const TOtherParams &current);

// Stores all eight values when valid, the language only when its entry
// changed (English is stored as "en" by the language dialog and as empty
// here: either stays as it is); returns the check made before.
TOtherParamsCheck ApplyOtherParams(const TOtherParamsShown &shown, TOtherParams *options);
