// Which methods the list offers, and their button labels.
#include "measure/method_list.h"

#include <gtest/gtest.h>

namespace {

// Without standards, the sample list admits the even values 0, 2, 4 and 6 and refuses 1, 3 and 9,
// while the calibration list admits only 2 and 6; with standards every value is admitted to both
// lists.
TEST(MethodList, ListingRule)
{
    // One row of the listing rule: the two inputs, then whether the method is offered for a sample
    // and whether it is offered for a calibration.
    struct C {
        bool hasStandards;
        int lsq;
        bool sample, calib;
    };
    const C cases[] = {
        {false, 0, true, false},  {false, 4, true, false},  {false, 2, true, true},   {false, 6, true, true},
        {false, 1, false, false}, {false, 9, false, false}, {false, 3, false, false}, {true, 0, true, true},
        {true, 1, true, true},    {true, 9, true, true},
    };
    for (const C &c : cases) {
        // The third argument picks the list, true for samples and false for calibrations; the
        // streamed inputs name the failing row.
        EXPECT_EQ(IsMethodListed(c.hasStandards, c.lsq, true), c.sample) << c.hasStandards << " " << c.lsq;
        EXPECT_EQ(IsMethodListed(c.hasStandards, c.lsq, false), c.calib) << c.hasStandards << " " << c.lsq;
    }
}

TEST(MethodList, ButtonLabel)
{
    EXPECT_EQ(MethodButtonLabel("Steel", "Cobalt in steel"), "Steel - Cobalt in steel");
    // An empty second part gives the first part alone, without the separator.
    EXPECT_EQ(MethodButtonLabel("Steel", ""), "Steel");
    EXPECT_EQ(MethodButtonLabel(wxString::FromUTF8("Ocel"), wxString::FromUTF8("Kobalt v oceli ž")),
              wxString::FromUTF8("Ocel - Kobalt v oceli ž"));
}

TEST(MethodList, ListedMethodsKeepsOrder)
{
    // Each row's fourth and fifth fields meet the listing rule above, so ids 5, 7 and 9 qualify
    // for samples and only 7 and 9 for calibration.
    std::vector<TMethodListRow> all = {
        {3, "a", "", 1, false}, {5, "b", "", 0, false}, {7, "c", "", 1, true}, {9, "d", "", 2, false}};
    std::vector<int> sample, calib;
    for (const TMethodListRow &r : ListedMethods(all, true))
        sample.push_back(r.id);
    for (const TMethodListRow &r : ListedMethods(all, false))
        calib.push_back(r.id);
    // The result keeps the input order and drops every refused row.
    EXPECT_EQ(sample, (std::vector<int>{5, 7, 9}));
    EXPECT_EQ(calib, (std::vector<int>{7, 9}));
}

} // namespace
