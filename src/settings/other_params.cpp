/*
 * Converts the "Other parameters" option values to and from what the page's controls hold, and
 * decides whether the shown values are valid and differ from the stored ones. Period and expiry
 * must be whole numbers under the strict ParseWholeNumber, while repetitions is read leniently by
 * LeadingNumber and never makes the page invalid. ApplyOtherParams runs CheckOtherParams first and
 * leaves the options untouched when that check is invalid; it returns the same check so the caller
 * can use it.
 */
#include "settings/other_params.h"

#include <climits>

namespace {

bool IsBlank(wxUniChar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

TOtherParamsShown OtherParamsToShown(const TOtherParams &p)
{
    TOtherParamsShown s;
    s.nuclideIndex = p.stabNuclide;
    s.periodText = wxString::Format("%d", p.gainSetupPeriod);
    s.expireText = wxString::Format("%d", p.gainSetupExpire);
    s.exportText = p.exportFile;
    s.locale = p.locale;
    s.languageEntry = p.languageEntry;
    s.printIndex = p.printAfterMeas;
    s.repeatIndex = p.autoRepeatMeas;
    s.repetitionsText = wxString::Format("%d", p.repetitions);
    return s;
}

// No trailing text is allowed, not even blanks: "  -12" gives -12, while "12 ", "", "+" and "1.5"
// all give false and leave *value unchanged.
bool ParseWholeNumber(const wxString &text, int *value)
{
    size_t i = 0;
    const size_t n = text.length();
    while (i < n && IsBlank(text[i]))
        i++;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        i++;
    }
    if (i == n)
        return false;
    long long v = 0;
    for (; i < n; ++i) {
        const wxUniChar c = text[i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
        // Stopping at INT_MAX + 1 keeps the long long from overflowing on long digit runs and
        // still lets "-2147483648" through; the range check below rejects "+2147483648".
        if (v > (long long)INT_MAX + 1)
            return false;
    }
    if (negative)
        v = -v;
    if (v < INT_MIN || v > INT_MAX)
        return false;
    *value = (int)v;
    return true;
}

// Stops at the first non-digit instead of failing: "12abc" gives 12, "abc" or "-" gives 0, and
// "99999999999" clamps to INT_MAX.
int LeadingNumber(const wxString &text)
{
    size_t i = 0;
    const size_t n = text.length();
    while (i < n && IsBlank(text[i]))
        i++;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        i++;
    }
    long long v = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > (long long)INT_MAX + 1)
            v = (long long)INT_MAX + 1;
    }
    if (negative)
        v = -v;
    if (v > INT_MAX)
        v = INT_MAX;
    if (v < INT_MIN)
        v = INT_MIN;
    return (int)v;
}

TOtherParamsCheck CheckOtherParams(const TOtherParamsShown &shown, const TOtherParams &current)
{
    TOtherParamsCheck c;
    int period = 0, expire = 0;
    // The && short-circuits, so expiry is not parsed when the period already fails; both then
    // count as invalid.
    c.valid = ParseWholeNumber(shown.periodText, &period) && ParseWholeNumber(shown.expireText, &expire);
    c.languageChanged = shown.languageEntry != current.languageEntry;
    // Period and expiry only count as changed when they parse, so an unparsable text alone never
    // sets changed. The language is compared by list entry, not by locale text.
    c.changed = shown.nuclideIndex != current.stabNuclide || (c.valid && period != current.gainSetupPeriod) ||
                (c.valid && expire != current.gainSetupExpire) || shown.exportText != current.exportFile ||
                c.languageChanged || shown.printIndex != current.printAfterMeas ||
                shown.repeatIndex != current.autoRepeatMeas ||
                LeadingNumber(shown.repetitionsText) != current.repetitions;
    return c;
}

TOtherParamsCheck ApplyOtherParams(const TOtherParamsShown &shown, TOtherParams *options)
{
    TOtherParamsCheck c = CheckOtherParams(shown, *options);
    if (!c.valid)
        return c;
    // The results are not checked because c.valid already proved that both texts parse.
    ParseWholeNumber(shown.periodText, &options->gainSetupPeriod);
    ParseWholeNumber(shown.expireText, &options->gainSetupExpire);
    // Stored whatever the text holds: "abc" stores 0.
    options->repetitions = LeadingNumber(shown.repetitionsText);
    if (c.languageChanged) {
        options->locale = shown.locale;
        options->languageEntry = shown.languageEntry;
    }
    options->stabNuclide = shown.nuclideIndex;
    options->printAfterMeas = shown.printIndex;
    options->exportFile = shown.exportText;
    options->autoRepeatMeas = shown.repeatIndex;
    return c;
}
