#include "app/lng.h"

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/translation.h>

#include <clocale>

namespace {

wxString AbsoluteFromCwd(const wxString &path)
{
    wxFileName fn(path);
    fn.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
    return fn.GetFullPath();
}

} // namespace

std::vector<TZolLanguage> ListLanguages()
{
    wxLogNull quiet;
    std::vector<TZolLanguage> out;
    wxString root = AbsoluteFromCwd("./locale/");
    wxDir dir;
    if (!wxDirExists(root) || !dir.Open(root))
        return out;
    wxString name;
    for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_DIRS); more; more = dir.GetNext(&name)) {
        const wxLanguageInfo *info = wxLocale::FindLanguageInfo(name);
        if (!info)
            continue;
        if (!wxFileExists(AbsoluteFromCwd("./locale/" + name + "/zolvex.mo")))
            continue;
        out.push_back({name, wxLocale::GetLanguageName(info->Language)});
    }
    return out;
}

bool SetLang(wxLocale *locale, const wxString &name)
{
    wxLogNull quiet;
    bool ok;
    if (!name.empty()) {
        const wxLanguageInfo *info = wxLocale::FindLanguageInfo(name);
        wxFileTranslationsLoader::AddCatalogLookupPathPrefix("./locale/");
        if (!info)
            return false;
        // A second Init of the same object is not allowed: when the system
        // lacks this locale, the translations are set up all the same.
        ok = locale->Init(info->Language, wxLOCALE_LOAD_DEFAULT);
    } else {
        ok = locale->Init(wxLocale::GetSystemLanguage(), wxLOCALE_LOAD_DEFAULT);
        if (!ok)
            return false;
    }
    // Numbers in files, instrument texts and SQL stay in the C notation,
    // whatever the language of the window texts.
    std::setlocale(LC_NUMERIC, "C");
    locale->AddCatalog("zolvex");
    return ok;
}

int LanguageEntryOf(const std::vector<TZolLanguage> &installed, const wxString &stored)
{
    int entry = 0;
    for (size_t i = 0; i < installed.size(); i++)
        if (installed[i].Dir.IsSameAs(stored, false))
            entry = int(i) + 1;
    return entry;
}

wxString GetLanguageID(const wxString &displayName)
{
    for (const TZolLanguage &l : ListLanguages())
        if (l.Name.IsSameAs(displayName, false))
            return l.Dir;
    return wxString();
}
