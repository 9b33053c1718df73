// The "Other parameters" page without its window: number reading, the
// change check over all eight controls and the apply.
#include "settings/other_params.h"

#include "app/lng.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Each row gives a text, whether ParseWholeNumber takes all of it as one int, the value it then
// gives, and what LeadingNumber reads from its start. Per the table, the whole reading allows
// leading blanks and a sign but no trailing character, not even a blank, and nothing outside int.
// The leading reading stops at the first non-digit, gives 0 without digits and clamps to INT_MAX
// or INT_MIN, so "2147483648" is refused whole yet leads with INT_MAX.
TEST(SettingsOtherParamsNumbers, WholeAndLeading)
{
    const struct {
        const char *text;
        bool whole;
        int wholeValue, leading;
    } cases[] = {
        {"120", true, 120, 120},
        {" -5", true, -5, -5},
        {"+0", true, 0, 0},
        {"12a", false, 0, 12},
        {"abc", false, 0, 0},
        {"", false, 0, 0},
        {"1 2", false, 0, 1},
        {"-", false, 0, 0},
        {"2147483647", true, INT_MAX, INT_MAX},
        {"2147483648", false, 0, INT_MAX},
        {"-2147483648", true, INT_MIN, INT_MIN},
        {"99999999999999999999", false, 0, INT_MAX},
        {"-99999999999999999999", false, 0, INT_MIN},
        {"12 ", false, 0, 12},
    };
    for (const auto &c : cases) {
        // v starts at 0 each round; wholeValue is compared only when the text is accepted, so what
        // a refused parse leaves in v is not checked.
        int v = 0;
        EXPECT_EQ(c.whole, ParseWholeNumber(c.text, &v)) << c.text;
        if (c.whole)
            EXPECT_EQ(c.wholeValue, v) << c.text;
        EXPECT_EQ(c.leading, LeadingNumber(c.text)) << c.text;
    }
}

TEST(SettingsOtherParamsCheck, EveryControlCounts)
{
    // A non-default export file and language, so that the edits below have stored values to move
    // away from.
    TOtherParams opts;
    opts.exportFile = "/tmp/out.txt";
    opts.locale = "de_DE";
    opts.languageEntry = 1;
    // The page's view of the stored values; unchanged, it must leave Apply disabled.
    const TOtherParamsShown same = OtherParamsToShown(opts);
    EXPECT_FALSE(CheckOtherParams(same, opts).applyEnabled());

    // A plain function pointer: each lambda below has no capture and converts to it.
    typedef void (*Edit)(TOtherParamsShown &);
    const struct {
        const char *what;
        Edit edit;
        bool enabled;
    } cases[] = {
        {"nuclide", [](TOtherParamsShown &s) { s.nuclideIndex = 2; }, true},
        {"period", [](TOtherParamsShown &s) { s.periodText = "60"; }, true},
        {"period same number", [](TOtherParamsShown &s) { s.periodText = " +120"; }, false},
        {"expiry", [](TOtherParamsShown &s) { s.expireText = "0"; }, true},
        {"export file", [](TOtherParamsShown &s) { s.exportText = "/tmp/other.txt"; }, true},
        {"language",
         [](TOtherParamsShown &s) {
             // Entry and locale change together, as the page sets them; entry 0 with an empty
             // locale is the English entry.
             s.languageEntry = 0;
             s.locale = "";
         },
         true},
        {"print", [](TOtherParamsShown &s) { s.printIndex = 1; }, true},
        {"repeat", [](TOtherParamsShown &s) { s.repeatIndex = 1; }, true},
        {"repetitions", [](TOtherParamsShown &s) { s.repetitionsText = "3"; }, true},
        {"letter in period",
         [](TOtherParamsShown &s) {
             s.periodText = "1x";
             s.nuclideIndex = 0;
         },
         false},
        {"letter in expiry",
         [](TOtherParamsShown &s) {
             // An unreadable number keeps Apply disabled even beside a real change, since print
             // index 1 alone enables it.
             s.expireText = "x";
             s.printIndex = 1;
         },
         false},
        {"negative period", [](TOtherParamsShown &s) { s.periodText = "-1"; }, true},
    };
    for (const auto &c : cases) {
        // A fresh copy per case, so only that case's edits differ from opts.
        TOtherParamsShown s = same;
        c.edit(s);
        EXPECT_EQ(c.enabled, CheckOtherParams(s, opts).applyEnabled()) << c.what;
    }
}

TEST(SettingsOtherParamsApply, StoresAllEightOrNothing)
{
    TOtherParams opts;
    // The shown values start from the defaults, then every control gets a new value.
    TOtherParamsShown s = OtherParamsToShown(opts);
    s.nuclideIndex = 2;
    s.periodText = "60";
    // A negative expiry is accepted and stored as is.
    s.expireText = "-3";
    s.exportText = "/tmp/x.csv";
    s.locale = "de_DE";
    s.languageEntry = 1;
    s.printIndex = 1;
    s.repeatIndex = 1;
    // The repetitions text is read by its leading number, giving 7, while the period further down
    // must be a whole number.
    s.repetitionsText = "7 times";
    // Apply returns the check it made; languageChanged is set because another language entry was
    // chosen.
    TOtherParamsCheck c = ApplyOtherParams(s, &opts);
    EXPECT_TRUE(c.languageChanged);
    EXPECT_EQ(2, opts.stabNuclide);
    EXPECT_EQ(60, opts.gainSetupPeriod);
    EXPECT_EQ(-3, opts.gainSetupExpire);
    EXPECT_EQ("/tmp/x.csv", opts.exportFile);
    EXPECT_EQ("de_DE", opts.locale);
    EXPECT_EQ(1, opts.printAfterMeas);
    EXPECT_EQ(1, opts.autoRepeatMeas);
    EXPECT_EQ(7, opts.repetitions);
    // Applied: nothing differs any more, and the language is no news.
    EXPECT_FALSE(CheckOtherParams(s, opts).applyEnabled());
    // A second apply of the same values reports no language change.
    EXPECT_FALSE(ApplyOtherParams(s, &opts).languageChanged);

    // With an unreadable period the apply is refused as a whole, so the readable repetitions 9 are
    // not stored either.
    const TOtherParams before = opts;
    s.periodText = "soon";
    s.repetitionsText = "9";
    EXPECT_FALSE(ApplyOtherParams(s, &opts).valid);
    EXPECT_EQ(before.repetitions, opts.repetitions);
    EXPECT_EQ(before.gainSetupPeriod, opts.gainSetupPeriod);
}

// English is stored as "en" by the language dialog and as empty by this
// page; both show as the English entry, and only choosing another entry
// counts as a change of language and stores it.
TEST(SettingsOtherParamsLanguage, OnlyAnotherEntryIsAChange)
{
    // Entry 0 is English, and the installed folders follow as entries 1 and 2. A stored locale is
    // matched to them without regard to case, and an unknown locale shows as entry 0.
    const std::vector<TZolLanguage> installed = {{"de", "German"}, {"fr_FR", "French"}};
    const struct {
        const char *stored;
        int storedEntry;
        int chosenEntry;
        const char *chosenLocale;
        bool changed;
        const char *kept;
    } cases[] = {
        {"en", 0, 0, "", false, "en"},
        {"", 0, 0, "", false, ""},
        {"EN", 0, 0, "", false, "EN"},
        {"xx_YY", 0, 0, "", false, "xx_YY"}, // no such folder: shows English
        {"DE", 1, 1, "de", false, "DE"},
        {"fr_fr", 2, 2, "fr_FR", false, "fr_fr"},
        {"en", 0, 1, "de", true, "de"},
        {"", 0, 2, "fr_FR", true, "fr_FR"},
        {"de", 1, 0, "", true, ""},
        {"de", 1, 2, "fr_FR", true, "fr_FR"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(wxString::Format("stored '%s', chosen %d", c.stored, c.chosenEntry).ToStdString());
        TOtherParams opts;
        opts.locale = c.stored;
        opts.languageEntry = LanguageEntryOf(installed, opts.locale);
        EXPECT_EQ(c.storedEntry, opts.languageEntry);
        TOtherParamsShown s = OtherParamsToShown(opts);
        s.languageEntry = c.chosenEntry;
        s.locale = c.chosenLocale;
        s.nuclideIndex = 2; // another change, so that Apply has something to store
        EXPECT_EQ(c.changed, CheckOtherParams(s, opts).languageChanged);
        // The nuclide change keeps Apply enabled in every case, whether the language changed or
        // not.
        EXPECT_TRUE(CheckOtherParams(s, opts).applyEnabled());
        EXPECT_EQ(c.changed, ApplyOtherParams(s, &opts).languageChanged);
        // Without a language change the stored text stays exactly as it was, such as "EN" or
        // "fr_fr"; with one, the chosen locale replaces it, empty for English.
        EXPECT_EQ(c.kept, opts.locale);
        EXPECT_EQ(2, opts.stabNuclide);
        // Applied: the same entry again is no change.
        EXPECT_FALSE(CheckOtherParams(s, opts).applyEnabled());
    }
    // Two folders of one name but for case: the last one is the entry shown.
    EXPECT_EQ(2, LanguageEntryOf({{"de", "German"}, {"DE", "German"}}, "De"));
    // With no folders installed, "de" falls to entry 0.
    EXPECT_EQ(0, LanguageEntryOf({}, "de"));
}

} // namespace
