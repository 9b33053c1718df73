// Sample-description fields without their window: FLAGS, cell texts and the
// form check as tables; row, column and strings together on the Firebird
// test server with the default data.
#include "database/sample_columns.h"
#include "measure/prep_seed.h"
#include "settings/sample_fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Infinite real bounds stand for a missing bound, and they are stored and read back that way
// further down.
const float INF = std::numeric_limits<float>::infinity();

// The arguments are the record type, the chosen bits, whether an existing field is modified, and
// its stored flags. Integer offers bits 0 to 2, real and string bits 0 and 1, and weight bit 1
// only; chosen bits outside the offer are cleared. When modifying, stored bits 0 to 2 outside the
// offer are kept and bit 3 is dropped: real, chosen 1, stored 4|8 gives 1|4.
TEST(SettingsSampleDescFlags, OfferedBitsAndKeptBits)
{
    struct Case {
        int recType, chosen;
        bool modify;
        int stored, expected;
    } cases[] = {
        {0, 7, false, 0, 7},        // integer offers all three
        {1, 7, false, 0, 3},        // real: no automatic increase
        {2, 5, false, 0, 1},        // string: no automatic increase
        {3, 3, false, 0, 2},        // weight: remember last only
        {1, 1, true, 4 | 8, 1 | 4}, // unoffered bit 2 kept, bit 3 dropped
        {3, 0, true, 1 | 4, 1 | 4}, // weight keeps stored bits 0 and 2
        {0, 0, true, 7, 0},         // offered bits follow the choices
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, SampleDescFlags(c.recType, c.chosen, c.modify, c.stored))
            << c.recType << " " << c.chosen << " " << c.stored;
}

TEST(SettingsSampleDescCells, TextsPerType)
{
    // The cells are the name in capitals, the description, the type, the minimum, the maximum,
    // then one Yes/No for each flag bit 0 to 2. A new integer field has empty bounds, and flags 5
    // give Yes, No, Yes.
    TSampleDescField i = NewSampleDescField(0);
    i.name = "lot";
    i.description = "Lot";
    i.flags = 5;
    std::vector<wxString> c = SampleDescCells(i);
    EXPECT_EQ(std::vector<wxString>({"LOT", "Lot", "Integer number", "", "", "Yes", "No", "Yes"}), c);
    // Integer bounds that are set show as plain numbers.
    i.mini = -5;
    i.maxi = 9;
    c = SampleDescCells(i);
    EXPECT_EQ("-5", c[3]);
    EXPECT_EQ("9", c[4]);

    TSampleDescField r = NewSampleDescField(1);
    r.name = "T";
    r.flags = 7;
    // Reals show no third flag cell: flags 7 give Yes, Yes and an empty cell.
    c = SampleDescCells(r);
    EXPECT_EQ(std::vector<wxString>({"T", "", "Real number", "", "", "Yes", "Yes", ""}), c);
    // Real bounds show with two decimals, 1.237 rounding to 1.24.
    r.minf = 1.237f;
    r.maxf = 60.0f;
    c = SampleDescCells(r);
    EXPECT_EQ("1.24", c[3]);
    EXPECT_EQ("60.00", c[4]);

    TSampleDescField s = NewSampleDescField(2);
    // A new string field starts with a length of 64, kept in maxi.
    EXPECT_EQ(64, s.maxi);
    s.flags = 2;
    c = SampleDescCells(s);
    EXPECT_EQ(std::vector<wxString>({"", "", "String", "", "", "No", "Yes", ""}), c);

    TSampleDescField w = NewSampleDescField(3);
    w.flags = 1 | 2;
    // Weight shows No for bit 0 although flags 3 set it, in line with the single bit that weight
    // is offered.
    c = SampleDescCells(w);
    EXPECT_EQ(std::vector<wxString>({"", "", "Weight", "", "", "No", "Yes", ""}), c);

    // An unknown record type leaves the type text, bounds and flag cells empty.
    TSampleDescField odd;
    odd.recType = 9;
    c = SampleDescCells(odd);
    for (int k = 2; k < 8; ++k)
        EXPECT_TRUE(c[k].empty()) << k;
}

TEST(SettingsSampleDescCells, BoundsShownAsStored)
{
    const struct {
        float v;
        const char *format;
    } cases[] = {{1.237f, "%.3f"}, {60.0f, "%.0f"}, {-0.5f, "%.1f"}, {0.1f, "%.1f"}, {INF, "%.2f"}, {-INF, "%.2f"}};
    for (const auto &c : cases)
        EXPECT_EQ(c.format, SampleBoundFormat(c.v)) << c.v;
}

TEST(SettingsSampleDescValidate, ModesAndLastFailure)
{
    TSampleDescEntry e;
    // Equal integer bounds 5 and 5 fail the order check, so the minimum must be strictly lower;
    // the real bounds 1 and 2 pass.
    e.minInt = 5;
    e.maxInt = 5;
    e.minReal = 1.0f;
    e.maxReal = 2.0f;
    const wxString order = "Minimum must be lower than maximum!";
    EXPECT_EQ(order, ValidateSampleDesc(e, SAMPLE_DESC_CHECK_INT, SAMPLE_NAME_OK));
    EXPECT_EQ("", ValidateSampleDesc(e, SAMPLE_DESC_CHECK_REAL, SAMPLE_NAME_OK));
    // A NaN minimum also fails the order check, while infinite bounds pass it.
    e.minReal = NAN;
    EXPECT_EQ(order, ValidateSampleDesc(e, SAMPLE_DESC_CHECK_REAL, SAMPLE_NAME_OK));
    e.minReal = -INF;
    e.maxReal = INF;
    EXPECT_EQ("", ValidateSampleDesc(e, SAMPLE_DESC_CHECK_REAL | SAMPLE_DESC_CHECK_NAME, SAMPLE_NAME_OK));
    // Several failing: the name's message, the last check, wins.
    EXPECT_EQ("Field with same name already exists!",
              ValidateSampleDesc(e, SAMPLE_DESC_CHECK_INT | SAMPLE_DESC_CHECK_NAME, SAMPLE_NAME_IN_USE));
    // Without the name bit a name problem is not looked at.
    EXPECT_EQ(order, ValidateSampleDesc(e, SAMPLE_DESC_CHECK_INT, SAMPLE_NAME_IN_USE));
    // Each other name problem has a message of its own, checked here only as non-empty.
    for (int check : {SAMPLE_NAME_INVALID, SAMPLE_NAME_RESERVED, SAMPLE_NAME_FIXED})
        EXPECT_FALSE(ValidateSampleDesc(e, SAMPLE_DESC_CHECK_NAME, check).empty()) << check;
}

TEST(SettingsSampleDescValidate, LengthsBeforeStoring)
{
    // A description up to 32 characters and strings up to the field's length maxi, 64 for a new
    // string field, pass.
    TSampleDescField f = NewSampleDescField(2);
    f.name = "NOTE";
    f.description = std::string(32, 'd');
    EXPECT_TRUE(SampleDescValueProblem(f, {std::string(64, 's')}, true).empty());
    // Characters count, not bytes: 32 two-byte letters fit.
    std::string umlauts;
    for (int k = 0; k < 32; ++k)
        umlauts += "\xC3\xA4";
    f.description = umlauts;
    EXPECT_TRUE(SampleDescValueProblem(f, {}, true).empty());
    f.description += "x";
    EXPECT_FALSE(SampleDescValueProblem(f, {}, true).empty());
    f.description = "d";
    // A 65-character string is one over the length 64.
    EXPECT_FALSE(SampleDescValueProblem(f, {std::string(65, 's')}, true).empty());
    // 8191 is the largest accepted length, and 8192 is the first one refused.
    f.maxi = 8191;
    EXPECT_TRUE(SampleDescValueProblem(f, {}, true).empty());
    f.maxi = 8192;
    EXPECT_FALSE(SampleDescValueProblem(f, {}, true).empty());
    // An older field's length is no longer checked when it is modified.
    EXPECT_TRUE(SampleDescValueProblem(f, {}, false).empty());
    // A length of 0 is refused for a new field.
    f.maxi = 0;
    EXPECT_FALSE(SampleDescValueProblem(f, {}, true).empty());
}

// Runs on the Firebird test server with the default data seeded by DefaultDataDbTest; each helper
// opens its own short read-only transaction.
class SettingsSampleDescDb : public prepseed::DefaultDataDbTest {
protected:
    // Returns 0 when the query gives no row.
    int count(const std::string &sql)
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db, IBPP::amRead);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Execute(sql);
        int32_t n = 0;
        if (st->Fetch())
            st->Get(1, n);
        tr->Commit();
        return n;
    }
    bool hasColumn(const std::string &name)
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db, IBPP::amRead);
        tr->Start();
        bool has = IsSampleColumn(db, tr, name);
        tr->Commit();
        return has;
    }
    // 0 means that no field has that name; real ids are positive, as the tests assert.
    int fieldId(const std::string &name)
    {
        for (const TSampleDescField &f : ReadSampleDescFields(db))
            if (f.name == name)
                return f.id;
        return 0;
    }
    // Reads the type of a DB_SAMPLES column from the system tables, where TRIM drops the blank
    // padding of the stored column name. The codes become the names the tests compare, "?" for any
    // other code, and the result is empty when there is no such column.
    std::string columnType(const std::string &name)
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db, IBPP::amRead);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Prepare("SELECT F.RDB$FIELD_TYPE,F.RDB$CHARACTER_LENGTH FROM RDB$RELATION_FIELDS R JOIN RDB$FIELDS F ON "
                    "F.RDB$FIELD_NAME=R.RDB$FIELD_SOURCE WHERE R.RDB$RELATION_NAME='DB_SAMPLES' AND "
                    "TRIM(R.RDB$FIELD_NAME)=?");
        st->Set(1, name);
        st->Execute();
        std::string r;
        if (st->Fetch()) {
            int16_t type = 0, length = 0;
            st->Get(1, type);
            st->Get(2, length);
            r = type == 8 ? "INT" : type == 10 ? "FLOAT" : type == 37 ? "VARCHAR(" + std::to_string(length) + ")" : "?";
        }
        tr->Commit();
        return r;
    }
    int fieldCount() { return count("SELECT COUNT(*) FROM DB_SAMPLE_DESCRIPTION"); }
    // Counts the columns of DB_SAMPLES, not its rows.
    int columnCount() { return count("SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME='DB_SAMPLES'"); }
};

// Taking every column named by a field away from all DB_SAMPLES columns must leave exactly the
// fixed column list.
TEST_F(SettingsSampleDescDb, FixedColumnsAreTheOnesWithoutField)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db, IBPP::amRead);
    tr->Start();
    std::set<std::string> columns = ReadSampleColumns(db, tr);
    tr->Commit();
    for (const TSampleDescField &f : ReadSampleDescFields(db))
        columns.erase(f.name);
    EXPECT_EQ(std::set<std::string>(SampleFixedColumns().begin(), SampleFixedColumns().end()), columns);
}

TEST_F(SettingsSampleDescDb, NewFieldsStoreRowColumnAndStrings)
{
    // A new integer field gets the no-bound integers, infinite real bounds and an INT column of
    // its name.
    TSampleDescField lot = NewSampleDescField(0);
    lot.name = "LOT";
    lot.description = "Lot";
    ASSERT_EQ(SAMPLE_STORE_OK, InsertSampleDescField(db, &lot, {}));
    TSampleDescField read;
    ASSERT_TRUE(ReadSampleDescField(db, lot.id, &read));
    EXPECT_EQ(SAMPLE_DESC_NO_MIN_INT, read.mini);
    EXPECT_EQ(SAMPLE_DESC_NO_MAX_INT, read.maxi);
    // The server keeps the infinities that stand for no real bound.
    EXPECT_EQ(-INF, read.minf);
    EXPECT_EQ(INF, read.maxf);
    EXPECT_EQ("INT", columnType("LOT"));

    TSampleDescField note = NewSampleDescField(2);
    note.name = "NOTE";
    note.description = "Note";
    // The string length 40 becomes the column's VARCHAR length, and the strings come back in the
    // order given.
    note.maxi = 40;
    ASSERT_EQ(SAMPLE_STORE_OK, InsertSampleDescField(db, &note, {"first", "second"}));
    EXPECT_EQ("VARCHAR(40)", columnType("NOTE"));
    EXPECT_EQ(std::vector<std::string>({"first", "second"}), ReadSampleDescStrings(db, note.id));
}

TEST_F(SettingsSampleDescDb, RefusedNamesLeaveNothing)
{
    // Counted before STRAY adds one column that no field names.
    const int fields = fieldCount(), columns = columnCount();
    // A column of DB_SAMPLES that no field names.
    prepseed::Seeder(db).exec("ALTER TABLE DB_SAMPLES ADD STRAY INT");
    // Names are matched without regard to case: "weight" is a field's name, "stray" the unowned
    // column, "SERIAL" and "spect_bg_id" fixed columns, and "Select" a reserved word. 32 letters,
    // a leading digit, or a comma and blanks make a name invalid.
    const struct {
        const char *name;
        int check;
    } cases[] = {
        {"weight", SAMPLE_NAME_IN_USE},          {"SERIAL", SAMPLE_NAME_FIXED},
        {"Select", SAMPLE_NAME_RESERVED},        {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF", SAMPLE_NAME_INVALID},
        {"stray", SAMPLE_NAME_IN_USE},           {"1ABC", SAMPLE_NAME_INVALID},
        {"X, DROP SERIAL", SAMPLE_NAME_INVALID}, {"spect_bg_id", SAMPLE_NAME_FIXED},
    };
    for (const auto &c : cases) {
        // Each name refused by the check is also refused by the insert, with nothing stored.
        EXPECT_EQ(c.check, CheckSampleDescName(db, c.name)) << c.name;
        TSampleDescField f = NewSampleDescField(0);
        f.name = c.name;
        f.description = "D";
        EXPECT_EQ(SAMPLE_STORE_BAD_NAME, InsertSampleDescField(db, &f, {})) << c.name;
    }
    EXPECT_EQ(fields, fieldCount());
    // Only STRAY's column was added; no refused name left a field or a column behind.
    EXPECT_EQ(columns + 1, columnCount());
    EXPECT_EQ(SAMPLE_NAME_OK, CheckSampleDescName(db, "Lot2"));
}

TEST_F(SettingsSampleDescDb, ServerRefusalLeavesNothing)
{
    // Counted before, so only the first big field may add to them.
    const int fields = fieldCount(), columns = columnCount();
    // A row of DB_SAMPLES holds at most 64 KiB: two 8191-character UTF8
    // columns (4 bytes each) are too much for the second one.
    TSampleDescField a = NewSampleDescField(2);
    a.name = "BIGA";
    a.description = "A";
    a.maxi = 8191;
    ASSERT_EQ(SAMPLE_STORE_OK, InsertSampleDescField(db, &a, {}));
    TSampleDescField b = a;
    b.name = "BIGB";
    // The second column is refused by the server itself; the exception reaches the caller, and no
    // field row, column or string of BIGB is left.
    EXPECT_THROW(InsertSampleDescField(db, &b, {"x"}), IBPP::Exception);
    EXPECT_EQ(fields + 1, fieldCount());
    EXPECT_EQ(columns + 1, columnCount());
    EXPECT_FALSE(hasColumn("BIGB"));
    EXPECT_EQ(0, fieldId("BIGB"));
    EXPECT_EQ(0, count("SELECT COUNT(*) FROM DB_SAMPLES_STRINGS WHERE STRING='x'"));
}

TEST_F(SettingsSampleDescDb, ModifyKeepsExactBoundsAndReplacesStrings)
{
    // THICKNESS is a real field of the default data.
    const int id = fieldId("THICKNESS");
    ASSERT_GT(id, 0);
    TSampleDescField f;
    ASSERT_TRUE(ReadSampleDescField(db, id, &f));
    f.minf = 1.237f;
    f.description = "Thickness";
    ASSERT_EQ(SAMPLE_STORE_OK, UpdateSampleDescField(db, f, {}));
    TSampleDescField back;
    ASSERT_TRUE(ReadSampleDescField(db, id, &back));
    // The float bound is kept to the bit, and the name and type stay as they were while the
    // description changes.
    EXPECT_EQ(1.237f, back.minf);
    EXPECT_EQ("Thickness", back.description);
    EXPECT_EQ("THICKNESS", back.name);
    EXPECT_EQ(1, back.recType);

    const int sample = fieldId("SAMPLE");
    TSampleDescField s;
    ASSERT_TRUE(ReadSampleDescField(db, sample, &s));
    // Storing strings replaces the whole list: after a, b, c and then c, a, only c and a remain,
    // in that order.
    ASSERT_EQ(SAMPLE_STORE_OK, UpdateSampleDescField(db, s, {"a", "b", "c"}));
    ASSERT_EQ(SAMPLE_STORE_OK, UpdateSampleDescField(db, s, {"c", "a"}));
    EXPECT_EQ(std::vector<std::string>({"c", "a"}), ReadSampleDescStrings(db, sample));
    // A string too long for its column: refused before anything changes.
    EXPECT_EQ(SAMPLE_STORE_BAD_VALUES, UpdateSampleDescField(db, s, {std::string(65, 'x')}));
    EXPECT_EQ(std::vector<std::string>({"c", "a"}), ReadSampleDescStrings(db, sample));

    // An id with no row gives NOT_FOUND.
    TSampleDescField gone = f;
    gone.id = 999999;
    EXPECT_EQ(SAMPLE_STORE_NOT_FOUND, UpdateSampleDescField(db, gone, {}));
}

TEST_F(SettingsSampleDescDb, DeleteDropsOnlyTheFieldsOwnColumn)
{
    prepseed::Seeder seed(db);
    const int thickness = fieldId("THICKNESS");
    ASSERT_GT(thickness, 0);
    // The default data holds one DB_GEOM_CORR row, which deleting THICKNESS takes with it.
    ASSERT_EQ(1, count("SELECT COUNT(*) FROM DB_GEOM_CORR"));
    // A sample row with a THICKNESS value; the row outlives the column.
    seed.exec("INSERT INTO DB_SAMPLES (ID,MET_ID,SPECT_ID,SPECT_BG_ID,THICKNESS) VALUES (1,1,1,0,7)");
    ASSERT_EQ(SAMPLE_STORE_OK, DeleteSampleDescField(db, thickness));
    EXPECT_FALSE(hasColumn("THICKNESS"));
    EXPECT_EQ(0, count("SELECT COUNT(*) FROM DB_GEOM_CORR"));
    EXPECT_EQ(0,
              count("SELECT COUNT(*) FROM DB_METHODS_SAMPLE_DESC WHERE SAMPLE_DESC_ID=" + std::to_string(thickness)));
    EXPECT_EQ(1, count("SELECT COUNT(*) FROM DB_SAMPLES"));

    // A hand-made row whose name cannot be a column: refused, nothing changes.
    seed.exec("INSERT INTO DB_SAMPLE_DESCRIPTION (ID,NAME,DESCRIPTION,REC_TYPE,FLAGS) VALUES "
              "(900,'X, DROP SERIAL','bad',0,0)");
    // The stored name cannot be a column, so the delete is refused and neither the row nor the
    // SERIAL column is touched.
    EXPECT_EQ(SAMPLE_STORE_NAME_REFUSED, DeleteSampleDescField(db, 900));
    EXPECT_TRUE(hasColumn("SERIAL"));
    EXPECT_EQ(1, count("SELECT COUNT(*) FROM DB_SAMPLE_DESCRIPTION WHERE ID=900"));

    // Rows without a column of their own go alone: an orphan, one named like
    // a fixed column, and one that shares its column with another field.
    seed.exec("INSERT INTO DB_SAMPLE_DESCRIPTION (ID,NAME,DESCRIPTION,REC_TYPE,FLAGS) VALUES (901,'ORPHAN','o',0,0)");
    seed.exec("INSERT INTO DB_SAMPLE_DESCRIPTION (ID,NAME,DESCRIPTION,REC_TYPE,FLAGS) VALUES (902,'serial','s',0,0)");
    seed.exec("INSERT INTO DB_SAMPLE_DESCRIPTION (ID,NAME,DESCRIPTION,REC_TYPE,FLAGS) VALUES (903,'weight','w',3,0)");
    const int columns = columnCount();
    // Each of these rows is deleted with COLUMN_KEPT and no column goes, so WEIGHT stays for the
    // field that owns it.
    for (int id : {901, 902, 903}) {
        EXPECT_EQ(SAMPLE_STORE_COLUMN_KEPT, DeleteSampleDescField(db, id)) << id;
        EXPECT_EQ(0, count("SELECT COUNT(*) FROM DB_SAMPLE_DESCRIPTION WHERE ID=" + std::to_string(id)));
    }
    EXPECT_EQ(columns, columnCount());
    EXPECT_TRUE(hasColumn("WEIGHT"));
    // 901 is gone, so deleting it again finds nothing.
    EXPECT_EQ(SAMPLE_STORE_NOT_FOUND, DeleteSampleDescField(db, 901));
}

} // namespace
