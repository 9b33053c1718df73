// Method nuclide records built from their DB_METHODS_NUC rows, and the
// value semantics of the nuclide array.
#include "measure/nuclide.h"

#include <gtest/gtest.h>

namespace {

// Builds a row whose columns hold distinct values, so each can be traced into the record; the
// third alarm limit is NULL, and the flags and both norm divisors come from the caller.
TMethodNucRow Row(int flags, std::optional<float> sumNorm, std::optional<float> sum2Norm)
{
    TMethodNucRow r;
    r.name = wxString::FromUTF8("Cäsium");
    r.nucId = 2;
    r.id = 17;
    r.detectionLimit = 0.02f;
    r.alarmLimit = 5.0f;
    r.alarmLimit2 = 6.0f;
    r.alarmLimit3 = std::nullopt;
    r.prec = 3;
    r.units = "Bq/g";
    r.flags = flags;
    r.sumNormIndex = sumNorm;
    r.sum2NormIndex = sum2Norm;
    return r;
}

// A FLAGS value and the four fields it should yield.
struct FlagCase {
    int flags;
    bool inNormSum, suppressed, inNorm2Sum, inSum;
};

TEST(MethodNuclide, FlagsGiveThePositiveFields)
{
    // Each single bit turns one field round: 1 takes the nuclide out of the norm sum, 2 suppresses
    // it, 4 takes it out of the second norm sum and 8 out of the plain sum; 0 keeps every default
    // and 15 turns all four round.
    const FlagCase cases[] = {
        {0, true, false, true, true}, {15, false, true, false, false}, {1, false, false, true, true},
        {2, true, true, true, true},  {4, true, false, false, true},   {8, true, false, true, false},
    };
    for (const FlagCase &c : cases) {
        TNuclide n = MakeMethodNuclide(Row(c.flags, std::nullopt, std::nullopt));
        EXPECT_EQ(n.inNormSum, c.inNormSum) << c.flags;
        EXPECT_EQ(n.suppressed, c.suppressed) << c.flags;
        EXPECT_EQ(n.inNorm2Sum, c.inNorm2Sum) << c.flags;
        EXPECT_EQ(n.inSum, c.inSum) << c.flags;
    }
}

TEST(MethodNuclide, ColumnsAndNulls)
{
    TNuclide n = MakeMethodNuclide(Row(0, std::nullopt, std::nullopt));
    EXPECT_EQ(n.type, NUC_TYPE_METHOD);
    EXPECT_EQ(n.name, wxString::FromUTF8("Cäsium"));
    EXPECT_EQ(n.metNucId, 17);
    EXPECT_FLOAT_EQ(n.detectionLimit, 0.02f);
    EXPECT_FLOAT_EQ(n.alarmLimit2, 6.0f);
    EXPECT_EQ(n.alarmLimit3, 0.0f); // NULL
    EXPECT_EQ(n.prec, 3);
    EXPECT_EQ(n.units, "Bq/g");
    EXPECT_FLOAT_EQ(n.normIndex, 5.0f); // NULL divisor: the first alarm limit
    // A NULL second divisor gives 0; unlike the first divisor, it takes no alarm limit.
    EXPECT_EQ(n.norm2Index, 0.0f);
    // Neither the nuclide name nor any region comes from this row.
    EXPECT_TRUE(n.nuclideName.empty());
    EXPECT_EQ(n.rois.count, 0);

    // Given divisors replace both fallbacks.
    TNuclide m = MakeMethodNuclide(Row(0, 2.5f, 0.5f));
    EXPECT_FLOAT_EQ(m.normIndex, 2.5f);
    EXPECT_FLOAT_EQ(m.norm2Index, 0.5f);

    TMethodNucRow empty;
    TNuclide z = MakeMethodNuclide(empty); // every column NULL: counts everywhere, shown
    EXPECT_TRUE(z.inSum && z.inNormSum && z.inNorm2Sum);
    EXPECT_FALSE(z.suppressed);
}

TEST(Nuclides, CopiesAreIndependent)
{
    TNuclide n = MakeMethodNuclide(Row(0, std::nullopt, std::nullopt));
    n.rois.count = 2;
    n.rois.roi[1] = {10, 20, 3};
    TNuclides a;
    // A count of 2 appends two copies of the same record.
    a.Add(n, 2);
    ASSERT_EQ(a.GetCount(), 2u);
    n.name = "changed"; // the array holds copies
    EXPECT_EQ(a[0].name, wxString::FromUTF8("Cäsium"));

    TNuclides b = a;
    b[0].name = "other";
    b[0].rois.roi[1].hi = 99;
    EXPECT_EQ(a[0].name, wxString::FromUTF8("Cäsium"));
    EXPECT_EQ(a[0].rois.roi[1].hi, 20);
    EXPECT_EQ(b[1].rois.roi[1].hi, 20);

    EXPECT_EQ(a.Index(a[1]), 1); // by identity, not by value
    EXPECT_EQ(a.Index(b[1]), -1);
    // Inserting at 0 shifts the two copies to positions 1 and 2.
    a.Insert(b[0], 0);
    EXPECT_EQ(a[0].name, "other");
    // Removing two from position 0 drops the inserted record and the first copy, leaving the
    // second copy with the original name.
    a.RemoveAt(0, 2);
    ASSERT_EQ(a.GetCount(), 1u);
    EXPECT_EQ(a[0].name, wxString::FromUTF8("Cäsium"));
    a[0].overLimit = true;
    // Starting a run marks the record as below detection and clears its over-limit mark.
    MarkRunStart(&a);
    EXPECT_TRUE(a[0].belowDet);
    EXPECT_FALSE(a[0].overLimit);
    // Both emptying calls are made in turn, and the array is empty afterwards.
    a.DoEmpty();
    a.Clear();
    EXPECT_TRUE(a.IsEmpty());
}

} // namespace
