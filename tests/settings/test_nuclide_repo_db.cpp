// The nuclide catalogue and the regions of interest on the Firebird test
// server, over the default data of all three methods.
#include "settings/nuclide_repo.h"
#include "settings/nuclide_rules.h"
#include "settings/real_text.h"
#include "settings_db_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class NuclideRepoDbTest : public settingstest::DefaultDataDbTest {
protected:
    // Scans the whole catalogue with an exact, case-sensitive name match and returns -1 when
    // nothing matches.
    int IdOf(const wxString &name)
    {
        for (const TNuclideRow &r : ReadNuclides(db))
            if (r.name == name)
                return r.id;
        return -1;
    }
};

// Comparing raw bits catches differences that float equality hides, such as -0.0 against 0.0.
uint32_t Bits(float v)
{
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Keeps the rows in order, so comparing the result with a vector also checks the sort order.
std::vector<wxString> Names(const std::vector<TNuclideRow> &rows)
{
    std::vector<wxString> out;
    for (const TNuclideRow &r : rows)
        out.push_back(r.name);
    return out;
}

} // namespace

TEST_F(NuclideRepoDbTest, CatalogueInNameOrderWithExactNames)
{
    std::vector<wxString> expected = {"Am-241", "Co-60", "Cs-137", "K-40", "Ra-226", "Th-232", "U-238"};
    EXPECT_EQ(Names(ReadNuclides(db)), expected);

    InsertNuclide(db, "Sr-90", 28.79f, 4);
    // The apostrophe and the UTF-8 é check that quoting and text encoding survive the insert, the
    // existence query and the read.
    const wxString quoted = wxString::FromUTF8("O'Brien-1 \xc3\xa9");
    EXPECT_FALSE(NuclideNameExists(db, quoted));
    InsertNuclide(db, quoted, 1.5f, 2);
    EXPECT_TRUE(NuclideNameExists(db, quoted));
    EXPECT_TRUE(NuclideNameExists(db, "Cs-137"));
    EXPECT_FALSE(NuclideNameExists(db, "CS-137"));
    // Text that looks like SQL is matched literally as a name, so nothing is found.
    EXPECT_FALSE(NuclideNameExists(db, "Cs-137' OR '1'='1"));

    TNuclideRow row;
    ASSERT_TRUE(ReadNuclide(db, IdOf(quoted), &row));
    EXPECT_EQ(row.name, quoted);
    EXPECT_EQ(row.halfLife, 1.5f);
    EXPECT_EQ(row.unit, 2);
    // A failed read resets the output row rather than leaving the previous nuclide's values.
    EXPECT_FALSE(ReadNuclide(db, 987654, &row));
    EXPECT_EQ(row.name, "");
    EXPECT_EQ(row.halfLife, 0.0f);

    // A rename keeps the half-life to the bit when the field went back unchanged.
    int co = IdOf("Co-60");
    ASSERT_TRUE(ReadNuclide(db, co, &row));
    float shown = 0;
    // The half-life goes through the edit text and is parsed back, as it would be in the dialog,
    // before the update.
    ASSERT_TRUE(ReadRealEditText(RealEditTextC(row.halfLife), &shown));
    UpdateNuclide(db, co, "Zz-60", shown, row.unit);
    TNuclideRow after;
    ASSERT_TRUE(ReadNuclide(db, co, &after));
    EXPECT_EQ(after.name, "Zz-60");
    EXPECT_EQ(Bits(after.halfLife), Bits(5.271f));
    // The renamed nuclide now sorts after U-238.
    EXPECT_EQ(Names(ReadNuclides(db)).back(), "Zz-60");
}

TEST_F(NuclideRepoDbTest, DeleteTakesRegionsMethodNuclidesAndActivities)
{
    int cs = IdOf("Cs-137");
    // Each count is cast to INTEGER so that QueryInt reads an integer column.
    const std::string rois = "SELECT CAST(COUNT(*) AS INTEGER) FROM DB_ROIS WHERE NUC_ID=?";
    const std::string metNucs = "SELECT CAST(COUNT(*) AS INTEGER) FROM DB_METHODS_NUC WHERE NUC_ID=?";
    const std::string acts = "SELECT CAST(COUNT(*) AS INTEGER) FROM DB_ET_ACTIVITY A JOIN DB_METHODS_NUC MN "
                             "ON MN.ID = A.MET_NUC_ID WHERE MN.NUC_ID=?";
    // ID > -1 counts every activity row, assuming IDs are not negative.
    const std::string allActs = "SELECT CAST(COUNT(*) AS INTEGER) FROM DB_ET_ACTIVITY WHERE ID > ?";
    EXPECT_EQ(QueryInt(rois, cs), 1);
    EXPECT_EQ(QueryInt(metNucs, cs), 2); // dust and slag, geological
    int csActs = QueryInt(acts, cs);
    EXPECT_GT(csActs, 0);
    int before = QueryInt(allActs, -1);
    int otherRois = QueryInt("SELECT CAST(COUNT(*) AS INTEGER) FROM DB_ROIS WHERE NUC_ID<>?", cs);

    DeleteNuclide(db, cs);
    EXPECT_EQ(IdOf("Cs-137"), -1);
    EXPECT_EQ(QueryInt(rois, cs), 0);
    EXPECT_EQ(QueryInt(metNucs, cs), 0);
    EXPECT_EQ(QueryInt(acts, cs), 0);
    // Only Cs-137's activities are gone, and other nuclides' regions keep their count.
    EXPECT_EQ(QueryInt(allActs, -1), before - csActs);
    EXPECT_EQ(QueryInt("SELECT CAST(COUNT(*) AS INTEGER) FROM DB_ROIS WHERE NUC_ID<>?", cs), otherRois);
}

TEST_F(NuclideRepoDbTest, RegionsOfOneNuclide)
{
    int co = IdOf("Co-60"), am = IdOf("Am-241");
    std::vector<TNucRoiRow> defaults = ReadRois(db, co);
    ASSERT_EQ(defaults.size(), 1u);
    EXPECT_EQ(defaults[0].lo, 1100.0f);
    EXPECT_EQ(defaults[0].hi, 1400.0f);
    // A NULL colour in the table reads back as 0.
    EXPECT_EQ(defaults[0].color, 0); // stored NULL
    EXPECT_TRUE(ReadRois(db, -1).empty());

    InsertRoi(db, co, 100.5f, 120.0f, 25);
    std::vector<TNucRoiRow> rows = ReadRois(db, co);
    ASSERT_EQ(rows.size(), 2u);
    // The two rows may come back in either order, so the new row is the one whose id is not the
    // default's.
    const TNucRoiRow &added = rows[0].id == defaults[0].id ? rows[1] : rows[0];
    EXPECT_EQ(added.lo, 100.5f);
    EXPECT_EQ(added.color, 25);

    // The bounds 0 and 3000000 are stored and read back exactly.
    UpdateRoi(db, added.id, 0.0f, 3000000.0f, 3);
    TNucRoiRow one;
    ASSERT_TRUE(ReadRoi(db, added.id, &one));
    EXPECT_EQ(one.lo, 0.0f);
    EXPECT_EQ(one.hi, 3000000.0f);
    EXPECT_EQ(one.color, 3);
    EXPECT_EQ(ReadRois(db, am).size(), 1u); // other nuclides untouched

    DeleteRoi(db, added.id);
    EXPECT_FALSE(ReadRoi(db, added.id, &one));
    // A failed region read resets the output fields.
    EXPECT_EQ(one.hi, 0.0f);
    EXPECT_EQ(ReadRois(db, co).size(), 1u);
}

TEST_F(NuclideRepoDbTest, RegionLoadOfTheMethodsHoldingANuclide)
{
    int cs = IdOf("Cs-137"), co = IdOf("Co-60");
    // The load holds Cs-137's own region count and, for each method holding it, that method's
    // total regions and how often it uses the nuclide.
    TRoiLoad load = ReadRoiLoad(db, cs);
    EXPECT_EQ(load.nuclideRois, 1);
    ASSERT_EQ(load.methods.size(), 2u);
    EXPECT_EQ(load.methods[0].methodName, "Mass activity of dust and slag");
    EXPECT_EQ(load.methods[0].rois, 12);
    EXPECT_EQ(load.methods[0].nuclideUses, 1);
    EXPECT_EQ(load.methods[1].methodName, "Geological analysis");
    EXPECT_EQ(load.methods[1].rois, 10);
    EXPECT_EQ(CheckRoiAdd(load), "");

    // 38 more regions on Co-60 bring the dust method to 50: one more region of
    // Cs-137 would be the 51st there, while Cs-137 itself holds only one.
    for (int i = 0; i < 38; ++i)
        InsertRoi(db, co, 10.0f * i, 10.0f * i + 5, 0);
    // TRoiLoad is a snapshot, so it is read again after the inserts.
    load = ReadRoiLoad(db, cs);
    EXPECT_EQ(load.methods[0].rois, 50);
    EXPECT_EQ(CheckRoiAdd(load), "Method 'Mass activity of dust and slag' cannot have more than 50 ROIs over its "
                                 "nuclides!");
    // Co-60 now holds 39 itself; a nuclide no method holds meets only its own cap.
    InsertNuclide(db, "Free-1", 1.0f, 0);
    int free1 = IdOf("Free-1");
    for (int i = 0; i < 50; ++i)
        InsertRoi(db, free1, 1.0f, 2.0f, 0);
    // With 50 regions of its own, Free-1 is at the nuclide cap, and no method holds it.
    load = ReadRoiLoad(db, free1);
    EXPECT_EQ(load.nuclideRois, 50);
    EXPECT_TRUE(load.methods.empty());
    EXPECT_EQ(CheckRoiAdd(load), "A nuclide cannot have more than 50 ROIs!");
}
