// Languages: catalogues compiled with msgfmt into a scratch working folder.
#include "app_test_env.h"

#include "app/lng.h"

#include <wx/filefn.h>
#include <wx/intl.h>
#include <wx/translation.h>

#include <cstdlib>

namespace {

// Source of the German catalogue. The header entry declares UTF-8, and two messages are
// translated.
const char *const kGermanPo = R"(msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"

msgid "Error"
msgstr "Fehler"

msgid "Resource file 'res.dat' was not found.Terminating!"
msgstr "Die Ressourcendatei 'res.dat' wurde nicht gefunden. Programmende!"
)";

// Runs in a scratch working folder holding ./locale/.
class LangTest : public ::testing::Test {
protected:
    // Languages are found under ./locale relative to the working folder, so each test runs inside
    // its scratch folder and TearDown returns to the old one.
    void SetUp() override
    {
        old_cwd_ = wxGetCwd();
        ASSERT_TRUE(wxSetWorkingDirectory(dir.wx()));
    }
    void TearDown() override { wxSetWorkingDirectory(old_cwd_); }

    // Compiles the German catalogue into locale/<folder>/zolvex.mo.
    void InstallGerman(const std::string &folder)
    {
        std::string msgfmt = ZOL_MSGFMT;
        // An empty ZOL_MSGFMT means the build found no msgfmt, and the test stops here with
        // install advice.
        ASSERT_FALSE(msgfmt.empty()) << "msgfmt is missing: install gettext (scripts/install_deps.sh)";
        apptest::WriteFile(dir / "de.po", kGermanPo);
        std::filesystem::create_directories(dir / ("locale/" + folder));
        // Single quotes keep the shell from splitting or expanding the scratch paths.
        std::string cmd = msgfmt + " -o '" + dir / ("locale/" + folder + "/zolvex.mo") + "' '" + dir / "de.po" + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }

    apptest::ScratchDir dir;

private:
    wxString old_cwd_;
};

// Sorted so the check does not depend on the order ListLanguages returns folders in.
std::vector<std::string> Dirs(const std::vector<TZolLanguage> &langs)
{
    std::vector<std::string> out;
    for (const TZolLanguage &l : langs)
        out.push_back(l.Dir.ToStdString());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST_F(LangTest, NoLocaleFolderOffersNothing)
{
    EXPECT_TRUE(ListLanguages().empty());
    EXPECT_TRUE(GetLanguageID("English").empty());
}

// Only "de" qualifies. zz_QQ and "nonsense" are unknown names, fr has no catalogue, and "it" is a
// plain file. GetLanguageID matches names case-insensitively ("german" gives "de"), and a known
// language without a folder gives "".
TEST_F(LangTest, OnlyKnownFoldersWithACatalogueAreOffered)
{
    InstallGerman("de");
    InstallGerman("zz_QQ"); // unknown to the language table
    InstallGerman("nonsense");
    std::filesystem::create_directories(dir / "locale/fr"); // no catalogue
    apptest::WriteFile(dir / "locale/it", "a file, not a folder");
    std::vector<TZolLanguage> langs = ListLanguages();
    EXPECT_EQ(Dirs(langs), std::vector<std::string>{"de"});
    ASSERT_EQ(langs.size(), 1u);
    EXPECT_EQ(langs[0].Name, "German");
    EXPECT_EQ(GetLanguageID("german"), "de");
    EXPECT_EQ(GetLanguageID("English"), "");
    EXPECT_EQ(GetLanguageID("French"), "");
}

// Folders may use a canonical name (de_AT) or a language description (French). GetLanguageID
// returns the folder name itself.
TEST_F(LangTest, FoldersMayBeNamedByCanonicalNameOrDescription)
{
    InstallGerman("de_AT");
    InstallGerman("French");
    EXPECT_EQ(Dirs(ListLanguages()), (std::vector<std::string>{"French", "de_AT"}));
    EXPECT_EQ(GetLanguageID("French"), "French");
}

TEST_F(LangTest, SetLangTranslatesFromTheCatalogue)
{
    InstallGerman("de");
    {
        // The locale lives only in this block, and after its destructor the untranslated strings
        // return.
        wxLocale locale;
        // The system may lack a German locale; the catalogue applies anyway.
        SetLang(&locale, "de");
        EXPECT_EQ(wxGetTranslation("Error"), "Fehler");
        EXPECT_EQ(wxGetTranslation("Resource file 'res.dat' was not found.Terminating!"),
                  "Die Ressourcendatei 'res.dat' wurde nicht gefunden. Programmende!");
        EXPECT_EQ(wxGetTranslation("Not in the catalogue"), "Not in the catalogue");
        char buf[32];
        // Only the message catalogue changes, and printf keeps '.' as the decimal separator.
        std::snprintf(buf, sizeof buf, "%.1f", 2.5);
        EXPECT_STREQ(buf, "2.5") << "numbers keep the C notation";
    }
    EXPECT_EQ(wxGetTranslation("Error"), "Error") << "the old translations are back";
}

// An unknown name makes SetLang return false and leaves the locale uninitialised, with no
// translation installed.
TEST_F(LangTest, UnknownNameLeavesTheLocaleAlone)
{
    wxLocale locale;
    EXPECT_FALSE(SetLang(&locale, "nonsense"));
    EXPECT_FALSE(locale.IsOk());
    EXPECT_EQ(wxGetTranslation("Error"), "Error");
}
