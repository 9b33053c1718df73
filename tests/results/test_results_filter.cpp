// The period entries and the sample condition, without a database.
#include "results/results_filter.h"

#include "results_test_env.h"

#include <gtest/gtest.h>

namespace {

std::string Describe(const TSqlParam &p)
{
    // Date reads only the day, while Stamp also reads the time. No field is zero-padded, so
    // midnight on 1 March comes out as "stamp:2026-3-1 0:0:0", the form the expected strings below
    // use.
    int y, m, d, h, mi, s;
    switch (p.kind) {
    case TSqlParam::Int64: return "int:" + std::to_string(p.number);
    case TSqlParam::Text: return "text:" + p.text;
    case TSqlParam::Date:
        p.stamp.GetDate(y, m, d);
        return "date:" + std::to_string(y) + "-" + std::to_string(m) + "-" + std::to_string(d);
    case TSqlParam::Stamp:
        p.stamp.GetDate(y, m, d);
        p.stamp.GetTime(h, mi, s);
        return "stamp:" + std::to_string(y) + "-" + std::to_string(m) + "-" + std::to_string(d) + " " +
               std::to_string(h) + ":" + std::to_string(mi) + ":" + std::to_string(s);
    }
    // Reached only for a kind outside the four cases. The "?" then appears in the compared text,
    // so an unknown kind makes the test fail instead of vanishing.
    return "?";
}

// Joins the condition's SQL text with each bound parameter after " | ". One string comparison then
// checks both the clause and the order in which parameters are bound.
std::string Describe(const TResultsCondition &c)
{
    std::string s = c.Sql();
    for (const TSqlParam &p : c.Params())
        s += " | " + Describe(p);
    return s;
}

// Zero-pads to yyyy-mm-dd so that whole month ranges compare as plain text, such as
// "2026-03-01..2026-03-31".
std::string Ymd(const IBPP::Date &d)
{
    int y, m, dd;
    d.GetDate(y, m, dd);
    char buf[32];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, dd);
    return buf;
}

// Base choice for every condition case: March 2026 as the period and "*" in the three text
// filters. The "period only" case shows that "*" adds no restriction.
TResultsFilterChoice March2026()
{
    TResultsFilterChoice c;
    c.hasPeriod = true;
    c.periodStart = IBPP::Date(2026, 3, 1);
    c.periodEnd = IBPP::Date(2026, 3, 31);
    c.methodText = "*";
    c.userText = "*";
    c.deviceText = "*";
    return c;
}

} // namespace

TEST(ResultsCondition, BuiltFromTheFilterChoices)
{
    // The start is compared against the full timestamp, and the end only after casting to DATE.
    // Samples taken at any time on 31 March are therefore still included.
    const std::string period = " WHERE (DATE_TIME >= ?) AND (CAST(DATE_TIME AS DATE) <= ?)";
    const std::string bounds = " | stamp:2026-3-1 0:0:0 | date:2026-3-31";
    struct Case {
        const char *name;
        std::function<void(TResultsFilterChoice &)> change;
        std::string expected;
    } cases[] = {
        {"period only", [](TResultsFilterChoice &) {}, period + bounds},
        {"method by its id, not its name",
         [](TResultsFilterChoice &c) {
             // The method is matched by methodId, not by its text. The text only decides whether a
             // method filter exists, as the expected "int:4" shows.
             c.methodText = "Mass activity of steel";
             c.methodId = 4;
         },
         period + " AND MET_ID = ?" + bounds + " | int:4"},
        {"user with a quote is bound as it stands", [](TResultsFilterChoice &c) { c.userText = "O'Brien"; },
         period + " AND USERNAME = ?" + bounds + " | text:O'Brien"},
        {"device", [](TResultsFilterChoice &c) { c.deviceText = "SN-1'; DROP TABLE X"; },
         period + " AND SERIAL = ?" + bounds + " | text:SN-1'; DROP TABLE X"},
        {"empty texts restrict nothing",
         [](TResultsFilterChoice &c) {
             // Empty texts act like "*". Even with methodId 9 set, no MET_ID test is added.
             c.methodText = "";
             c.methodId = 9;
             c.userText = "";
             c.deviceText = "";
         },
         period + bounds},
        {"all four in order",
         [](TResultsFilterChoice &c) {
             // The clause order is period, MET_ID, USERNAME, SERIAL. The parameters follow the
             // same order, with the two period bounds first.
             c.methodText = "Geological analysis";
             c.methodId = 3;
             c.userText = wxString::FromUTF8("M\xc3\xbcller");
             c.deviceText = "SN1";
         },
         period + " AND MET_ID = ? AND USERNAME = ? AND SERIAL = ?" + bounds +
             " | int:3 | text:M\xc3\xbcller | text:SN1"},
        {"no period entry yet",
         [](TResultsFilterChoice &c) {
             // Without a period, the WHERE starts directly with the user test and no date
             // parameters are bound.
             c.hasPeriod = false;
             c.userText = "anna";
         },
         " WHERE USERNAME = ? | text:anna"},
    };
    for (const Case &k : cases) {
        // Each case starts from a fresh base choice, so no change from an earlier case carries
        // into the next.
        TResultsFilterChoice c = March2026();
        k.change(c);
        EXPECT_EQ(Describe(BuildFilterCondition(c)), k.expected) << k.name;
    }
}

TEST(ResultsCondition, EverySampleAndOneSample)
{
    // A default condition is empty: no SQL and no parameters. ForSample binds the id as a single
    // Int64 parameter.
    EXPECT_EQ(Describe(TResultsCondition()), "");
    EXPECT_TRUE(TResultsCondition().Empty());
    EXPECT_EQ(Describe(TResultsCondition::ForSample(17)), " WHERE ID = ? | int:17");
}

TEST(ResultsPeriod, Entries)
{
    // A fixed today keeps the first entry independent of the clock. 2026-04-10 gives a start of
    // 2026-03-10 and an end of 2026-04-11, one day after today.
    const IBPP::Date today(2026, 4, 10);
    struct Case {
        const char *name;
        IBPP::Date oldest, newest;
        std::vector<std::string> months; // first..last day of each month entry, newest first
    } cases[] = {
        {"no samples", IBPP::Date(), IBPP::Date(), {}},
        {"one month", IBPP::Date(2026, 3, 5), IBPP::Date(2026, 3, 20), {"2026-03-01..2026-03-31"}},
        {"over a new year and a leap February",
         IBPP::Date(2023, 11, 30),
         IBPP::Date(2024, 2, 1),
         {"2024-02-01..2024-02-29", "2024-01-01..2024-01-31", "2023-12-01..2023-12-31", "2023-11-01..2023-11-30"}},
        {"before 2000",
         IBPP::Date(1999, 12, 31),
         IBPP::Date(2000, 1, 1),
         {"2000-01-01..2000-01-31", "1999-12-01..1999-12-31"}},
        {"after 2127", IBPP::Date(2128, 2, 1), IBPP::Date(2128, 2, 1), {"2128-02-01..2128-02-29"}},
    };
    for (const Case &k : cases) {
        std::vector<TPeriodEntry> e = BuildPeriodEntries(today, k.oldest, k.newest);
        // In each case there is the fixed first entry plus one entry per month, newest month
        // first.
        ASSERT_EQ(e.size(), k.months.size() + 1) << k.name;
        EXPECT_EQ(e[0].text, "Last 31 days") << k.name;
        EXPECT_EQ(Ymd(e[0].start) + ".." + Ymd(e[0].end), "2026-03-10..2026-04-11") << k.name;
        for (size_t i = 0; i < k.months.size(); ++i)
            EXPECT_EQ(Ymd(e[i + 1].start) + ".." + Ymd(e[i + 1].end), k.months[i]) << k.name << " " << i;
    }
    // The text: both days in the locale's short form.
    std::vector<TPeriodEntry> e = BuildPeriodEntries(today, IBPP::Date(2026, 3, 5), IBPP::Date(2026, 3, 5));
    // An entry's text is its first and last day in short form with a two-digit year, so the year
    // 2128 shows as "28".
    EXPECT_EQ(e[1].text, "03/01/26-03/31/26");
    // From 1899 to 2128 is more months than the cap allows, so only the newest are kept. Counting
    // 298 months back from February 2128 ends at April 2103, shown as "04/01/03".
    e = BuildPeriodEntries(today, IBPP::Date(1899, 12, 31), IBPP::Date(2128, 2, 1));
    EXPECT_EQ(e[1].text, "02/01/28-02/29/28");
    EXPECT_EQ(e.back().text, "04/01/03-04/30/03");
}

TEST(ResultsPeriod, AtMostThreeHundredEntriesTheOldestMonthsLeftOut)
{
    // January 1950 to April 2026 spans 916 months, but only 299 month entries fit after the fixed
    // first entry.
    std::vector<TPeriodEntry> e =
        BuildPeriodEntries(IBPP::Date(2026, 4, 10), IBPP::Date(1950, 1, 1), IBPP::Date(2026, 4, 1));
    ASSERT_EQ(e.size(), 300u);
    EXPECT_EQ(Ymd(e[1].start), "2026-04-01");
    // 299 months back from April 2026: the last is 298 months before it.
    EXPECT_EQ(Ymd(e[299].start), "2001-06-01");
}

TEST(ResultsPeriod, SelectionKeepsItsTextOrFallsBackToTheFirstEntry)
{
    wxArrayString texts;
    texts.Add("*");
    texts.Add("SYSDBA");
    texts.Add("O'Brien");
    // The match is exact and case-sensitive. A miss, an empty text or an empty list all return
    // index 0.
    EXPECT_EQ(FindEntryByText(texts, "O'Brien"), 2);
    EXPECT_EQ(FindEntryByText(texts, "sysdba"), 0);
    EXPECT_EQ(FindEntryByText(texts, ""), 0);
    EXPECT_EQ(FindEntryByText(wxArrayString(), "x"), 0);
}
