// The window halves of the language functions.
#include "app/lng.h"

#include "ui/dialogs.h"

#include <wx/combobox.h>
#include <wx/intl.h>

namespace {

// Installed languages beyond this count are left out of the dialog.
const int kMaxChoices = 1024; // English and 1023 installed languages

wxString EnglishName()
{
    return wxLocale::GetLanguageName(wxLANGUAGE_ENGLISH);
}

} // namespace

bool SelectLangDlg(wxWindow *parent, wxString *value)
{
    wxArrayString names, dirs;
    names.Add(EnglishName());
    dirs.Add("en");
    // The dialog opens on the last installed language whose folder equals *value, ignoring case.
    // It stays on English (0) when none matches.
    int preselect = 0;
    for (const TZolLanguage &l : ListLanguages()) {
        if (int(names.size()) >= kMaxChoices)
            break;
        if (l.Dir.IsSameAs(*value, false))
            preselect = int(names.size());
        names.Add(l.Name);
        dirs.Add(l.Dir);
    }
    int chosen = ZolGetChoice(_("Select default program language"), _("Language selection"), names, preselect, parent);
    // Cancelling gives a negative index. That case, like any out-of-range one, returns false and
    // leaves *value unchanged.
    if (chosen < 0 || chosen >= int(dirs.size()))
        return false;
    *value = dirs[size_t(chosen)];
    return true;
}

void AddLanguagesToCombo(wxComboBox *combo, const wxString &current)
{
    combo->Clear();
    combo->Append(EnglishName());
    const std::vector<TZolLanguage> installed = ListLanguages();
    for (const TZolLanguage &l : installed)
        combo->Append(l.Name);
    // The index fits the combo's entries because English sits at 0 and the installed languages
    // follow in the same order.
    combo->SetSelection(LanguageEntryOf(installed, current));
}
