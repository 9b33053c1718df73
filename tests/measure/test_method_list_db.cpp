// The method list's queries on the Firebird test server.
#include "measure/method_list.h"
#include "prep_seed.h"

#include <gtest/gtest.h>

using prepseed::Seeder;

namespace {

class MethodListDbTest : public prepseed::DefaultDataDbTest {};

// Collects the ids in row order, so a whole list's order can be checked with one comparison.
std::vector<int> IdsOf(const std::vector<TMethodListRow> &rows)
{
    std::vector<int> out;
    for (const TMethodListRow &r : rows)
        out.push_back(r.id);
    return out;
}

TEST_F(MethodListDbTest, IdOrderStandardsAndLabels)
{
    // The fixture's default data holds three methods, each with standards and LSQ_ANALYSIS 1.
    std::vector<TMethodListRow> defaults = ReadMethodList(db);
    ASSERT_EQ(defaults.size(), 3u);
    EXPECT_EQ(defaults[0].name, "Mass activity of steel");
    EXPECT_EQ(MethodButtonLabel(defaults[0].name, defaults[0].description),
              "Mass activity of steel - Analysis of Cobalt in steel");
    for (const TMethodListRow &r : defaults) {
        EXPECT_TRUE(r.hasStandards) << r.id;
        EXPECT_EQ(r.lsqAnalysis, 1);
    }

    // Methods written later with ids below and between the defaults' still
    // take their place by id, whatever order the server keeps.
    Seeder seed(db);
    seed.exec("INSERT INTO DB_METHODS (ID,NAME,DESCRIPTION,LSQ_ANALYSIS) VALUES (900,'Late','',0)");
    // NULL DESCRIPTION and LSQ_ANALYSIS come back as an empty string and 0, and this method has no
    // standards.
    seed.exec("INSERT INTO DB_METHODS (ID,NAME,DESCRIPTION,LSQ_ANALYSIS) VALUES (0,'First',NULL,NULL)");
    seed.exec("INSERT INTO DB_METHODS (ID,NAME,DESCRIPTION,LSQ_ANALYSIS) VALUES (500,'Library','x',2)");
    seed.exec("INSERT INTO DB_METHODS (ID,NAME,DESCRIPTION,LSQ_ANALYSIS) VALUES (600,'Lsq','',1)");
    std::vector<TMethodListRow> all = ReadMethodList(db);
    std::vector<int> expected = {0};
    for (const TMethodListRow &r : defaults)
        expected.push_back(r.id);
    expected.insert(expected.end(), {500, 600, 900});
    EXPECT_EQ(IdsOf(all), expected);
    EXPECT_EQ(all[0].description, "");
    EXPECT_EQ(all[0].lsqAnalysis, 0);
    EXPECT_FALSE(all[0].hasStandards);

    // With true, the list drops only 600 (LSQ_ANALYSIS 1 but no standards). With false, it keeps
    // just the defaults and 500 (LSQ_ANALYSIS 2), so 0 and 900 with LSQ_ANALYSIS 0 are left out.
    std::vector<int> sample = {0}, calib;
    for (const TMethodListRow &r : defaults) {
        sample.push_back(r.id);
        calib.push_back(r.id);
    }
    sample.insert(sample.end(), {500, 900});
    calib.push_back(500);
    std::vector<TMethodListRow> listed;
    wxString error;
    ASSERT_TRUE(LoadListedMethods(db, true, &listed, &error));
    EXPECT_EQ(IdsOf(listed), sample);
    ASSERT_TRUE(LoadListedMethods(db, false, &listed, &error));
    EXPECT_EQ(IdsOf(listed), calib);

    int last = -1;
    // Seven is the three defaults plus the four inserted rows, and last is the highest id, 900.
    EXPECT_EQ(CountMethods(db, &last), 7);
    EXPECT_EQ(last, 900);
}

TEST_F(MethodListDbTest, EmptyTableAndDatabaseError)
{
    Seeder seed(db);
    seed.exec("DELETE FROM DB_METHODS");
    int last = -1;
    EXPECT_EQ(CountMethods(db, &last), 0);
    // An empty table sets last to 0 rather than leaving the caller's -1.
    EXPECT_EQ(last, 0);
    std::vector<TMethodListRow> listed;
    wxString error;
    EXPECT_TRUE(LoadListedMethods(db, true, &listed, &error));
    EXPECT_TRUE(listed.empty());

    // The error comes back as text; nothing is thrown at the page.
    seed.exec("DROP TABLE DB_ET_ACTIVITY");
    seed.exec("DROP TABLE DB_ETALONS");
    // A stale row is planted so the check below shows the list is cleared on failure too.
    listed.push_back(TMethodListRow());
    seed.exec("INSERT INTO DB_METHODS (ID,NAME) VALUES (1,'A')");
    EXPECT_FALSE(LoadListedMethods(db, true, &listed, &error));
    EXPECT_TRUE(listed.empty());
    // The failure text names the dropped standards table.
    EXPECT_NE(error.Upper().Find("DB_ETALONS"), wxNOT_FOUND) << error;
    // A default-constructed IBPP::Database fails with a non-empty error instead of throwing.
    EXPECT_FALSE(LoadListedMethods(IBPP::Database(), true, &listed, &error));
    EXPECT_FALSE(error.empty());

    int count = 0;
    // Counting still succeeds after the drops, giving 1 for the single row with id 1.
    EXPECT_TRUE(TryCountMethods(db, &count, &last, &error));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(last, 1);
    error.clear();
    EXPECT_FALSE(TryCountMethods(IBPP::Database(), &count, &last, &error));
    // On failure the count is reset to 0.
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(error.empty());
}

} // namespace
