// Languages of the user interface: message catalogues "zolvex.mo" in one
// sub-directory per language under "./locale/" (relative to the working
// directory), English built in.
#pragma once

#include <wx/string.h>

#include <vector>

class wxComboBox;
class wxLocale;
class wxWindow;

struct TZolLanguage {
    wxString Dir;  // sub-directory name as on disk
    wxString Name; // the toolkit's English description ("German")
};

// The installed languages in the order the file system lists them: folders
// whose name the toolkit's language table knows and that hold "zolvex.mo".
std::vector<TZolLanguage> ListLanguages();

// Initialises the locale for the named language (empty: the system's) and
// adds the catalogue "zolvex". False when the name is unknown or the
// system's locale for it is missing; in the latter case the catalogue is
// still added, so the texts are translated anyway. Call once per locale.
bool SetLang(wxLocale *locale, const wxString &name);
// The entry of the language list (English first, then `installed`) that a
// stored value shows as: the last folder equal to it ignoring case, else
// English ("en" and empty both show English).
int LanguageEntryOf(const std::vector<TZolLanguage> &installed, const wxString &stored);
// Sub-directory of the installed language with this display name (ignoring
// case); empty when there is none.
wxString GetLanguageID(const wxString &displayName);

// The language choice (English first, stored as "en"); on OK writes the
// chosen entry's folder name into *value and returns true.
bool SelectLangDlg(wxWindow *parent, wxString *value);
// Fills the combo box with English and the installed languages and selects
// the one stored in `current`.
void AddLanguagesToCombo(wxComboBox *combo, const wxString &current);
