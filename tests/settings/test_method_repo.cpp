// The method page's database work on a scratch database with the default
// data (steel and dust methods with their templates and correction).
#include "settings/method_repo.h"

#include "analysis/nuclib.h"
#include "database/zol_db_fixture.h"
#include "settings/method_texts.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Compresses the built-in nuclide library into a buffer of NUCLIB_MAX_SIZE bytes and cuts the
// buffer to the length nuclib_compress reports. The result is the byte string a method stores as
// its library.
Bytes PackedDefaultLibrary()
{
    Bytes out(NUCLIB_MAX_SIZE);
    int len = 0;
    nuclib_compress(def_nuclide_lib_u.bytes, sizeof def_nuclide_lib_u.bytes, out.data(), out.size(), &len);
    out.resize(size_t(len));
    return out;
}

class MethodRepoTest : public dbtest::ZolDbTest {
protected:
    void SetUp() override
    {
        dbtest::ZolDbTest::SetUp();
        // A fatal failure in the base SetUp leaves no database to build on, so setup stops there.
        if (HasFatalFailure())
            return;
        services.SetResourceArchivePath(wxString::FromUTF8(ZOL_APP_DIR) + "/res.dat");
        // The lookups below use the English names of the two default methods, so the locale is set
        // before the templates are created.
        services.SetLocaleOption("en");
        db = db_.connect();
        zdb.CreateDBStruct(db);
        zdb.CreateTemplates(true, true, false);
        // Any error logged while building the structure or the templates stops the test before it
        // uses a half-built database.
        ASSERT_TRUE(services.errors.empty()) << services.errors.front();
        steel = Int("SELECT ID FROM DB_METHODS WHERE NAME='Mass activity of steel'");
        dust = Int("SELECT ID FROM DB_METHODS WHERE NAME='Mass activity of dust and slag'");
        ASSERT_GT(steel, 0);
        ASSERT_GT(dust, 0);
    }

    void TearDown() override
    {
        // The connection is released before the base TearDown runs.
        db.clear();
        dbtest::ZolDbTest::TearDown();
    }

    void Exec(const std::string &sql, const std::function<void(IBPP::Statement &)> &bind = {})
    {
        dbtest::ExecSql(db, sql, bind);
    }

    int Int(const std::string &sql, int param = 0) { return dbtest::QueryIntSql(db, sql, param); }

    // Adds a catalogue nuclide and then `rois` region rows for it, each spanning 10 to 20. The
    // region cap test counts those rows. Every id comes from next_, so repeated calls within a
    // test never collide.
    int Nuclide(const std::string &name, float halfLife, int unit, int rois)
    {
        const int id = next_++;
        Exec("INSERT INTO DB_NUCLIDES (ID,NAME,HALF_LIFE,UNIT) VALUES (?,?,?,?)", [&](IBPP::Statement &st) {
            st->Set(1, int32_t(id));
            st->Set(2, name);
            st->Set(3, halfLife);
            st->Set(4, int32_t(unit));
        });
        for (int i = 0; i < rois; ++i)
            Exec("INSERT INTO DB_ROIS (ID,NUC_ID,LO,HI) VALUES (?,?,10,20)", [&](IBPP::Statement &st) {
                st->Set(1, int32_t(next_++));
                st->Set(2, int32_t(id));
            });
        return id;
    }

    int NewMethod(const char *name = "Test method")
    {
        TMethodRecord r;
        r.name = name;
        return InsertMethod(db, r, nullptr);
    }

    // Adds a catalogue nuclide to a method under the given name. A refusal records a non-fatal
    // failure instead of stopping the test.
    int AddNuclide(int met, int nucId, const char *name = "N")
    {
        TMetNucRecord r;
        r.nucId = nucId;
        r.name = name;
        r.units = "Bq";
        int id = 0;
        EXPECT_EQ(InsertMethodNuclide(db, met, r, &id), METHOD_REPO_OK);
        return id;
    }

    IBPP::Database db;
    int steel = 0, dust = 0;
    int next_ = 900000;
};

TEST_F(MethodRepoTest, MethodWithLibraryRoundTrip)
{
    TMethodRecord r;
    // A name with a non-ASCII character must come back equal.
    r.name = wxString::FromUTF8("Ocel \xc4\x8d.1");
    r.description = "d";
    r.geometry = 2;
    r.measurePeriod = 10000;
    r.bgMeasurePeriod = 0;
    r.lsqAnalysis = 13;
    r.massActivity = 1;
    r.hasLimits = 1;
    r.checkSummAct = 1;
    r.checkSumm2NormAct = 1;
    r.summActLimit[0] = 5;
    r.summActLimit[2] = 7;
    r.summNormActLimit[1] = 0.1f;
    r.summ2NormActLimit[2] = 3.25f;
    const Bytes lib = PackedDefaultLibrary();
    // The library is stored by the same call and must read back byte for byte.
    const int id = InsertMethod(db, r, &lib);
    ASSERT_GT(id, 0);

    TMethodRecord back;
    ASSERT_TRUE(ReadMethod(db, id, &back));
    EXPECT_EQ(back.name, r.name);
    EXPECT_EQ(back.geometry, 2);
    EXPECT_EQ(back.measurePeriod, 10000);
    EXPECT_EQ(back.bgMeasurePeriod, 0);
    EXPECT_EQ(back.lsqAnalysis, 13);
    EXPECT_EQ(back.checkSumm2NormAct, 1);
    EXPECT_EQ(back.summActLimit[2], 7.0f);
    EXPECT_EQ(back.summNormActLimit[1], 0.1f);
    EXPECT_EQ(back.summ2NormActLimit[2], 3.25f);
    // Limits that were never set read back as 0.
    EXPECT_EQ(back.summ2ActLimit[0], 0.0f);
    Bytes stored;
    ASSERT_TRUE(ReadMethodLibrary(db, id, &stored));
    EXPECT_EQ(stored, lib);

    // Columns the dialog does not edit survive an update without a library,
    // and so does the library.
    Exec("UPDATE DB_METHODS SET SUMM2_ACT_LIMIT=4.5, PEAK_ANALYSIS=3 WHERE ID=?",
         [&](IBPP::Statement &st) { st->Set(1, int32_t(id)); });
    ASSERT_TRUE(ReadMethod(db, id, &back));
    EXPECT_EQ(back.summ2ActLimit[0], 4.5f);
    back.description = "changed";
    UpdateMethod(db, id, back, nullptr);
    EXPECT_EQ(Int("SELECT PEAK_ANALYSIS FROM DB_METHODS WHERE ID=?", id), 3);
    ASSERT_TRUE(ReadMethod(db, id, &back));
    EXPECT_EQ(back.summ2ActLimit[0], 4.5f);
    EXPECT_EQ(back.description, "changed");
    ASSERT_TRUE(ReadMethodLibrary(db, id, &stored));
    EXPECT_EQ(stored, lib);

    // A method made without a library has none; the steel method's columns
    // added by later versions read 0.
    const int plain = NewMethod();
    EXPECT_FALSE(ReadMethodLibrary(db, plain, &stored));
    bool seen = false;
    // ForEachMethod visits every method, but only steel's row is checked.
    ForEachMethod(db, [&](int mid, const TMethodRecord &m) {
        if (mid != steel)
            return;
        seen = true;
        EXPECT_EQ(m.checkSummAct, 0);
        EXPECT_EQ(m.summNormActLimit[2], 0.0f);
        EXPECT_EQ(m.lsqAnalysis, 1);
        EXPECT_EQ(m.hasLimits, 1);
    });
    EXPECT_TRUE(seen);
    // An id with no method row returns false.
    EXPECT_FALSE(ReadMethod(db, 424242, &back));
}

TEST_F(MethodRepoTest, MethodAndLibraryAreOneTransaction)
{
    // The server refuses any library: the method row must not stay behind.
    Exec("CREATE EXCEPTION NO_LIB 'no library'");
    Exec("CREATE TRIGGER REFUSE_LIB FOR DB_METHODS BEFORE UPDATE AS BEGIN "
         "IF (NEW.NUC_LIB IS NOT NULL) THEN EXCEPTION NO_LIB; END");
    const int before = Int("SELECT COUNT(*) FROM DB_METHODS");
    TMethodRecord r;
    r.name = "Refused";
    const Bytes lib = PackedDefaultLibrary();
    EXPECT_THROW(InsertMethod(db, r, &lib), IBPP::Exception);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM DB_METHODS"), before);

    // Nor does a failed edit change the row.
    TMethodRecord s;
    ASSERT_TRUE(ReadMethod(db, steel, &s));
    s.description = "must not stay";
    // An edit with a library throws in the same way, and the description change does not stay.
    EXPECT_THROW(UpdateMethod(db, steel, s, &lib), IBPP::Exception);
    ASSERT_TRUE(ReadMethod(db, steel, &s));
    EXPECT_NE(s.description, "must not stay");
}

TEST_F(MethodRepoTest, DeleteReachesEveryDependentTable)
{
    const char *tables[] = {"DB_METHODS_NUC", "DB_ETALONS", "DB_METHODS_SAMPLE_DESC", "DB_GEOM_CORR",
                            "DB_REPORT_TEMPLATES"};
    // Precondition: steel has rows in every dependent table, and its first standard has
    // activities.
    for (const char *t : tables)
        ASSERT_GT(Int(std::string("SELECT COUNT(*) FROM ") + t + " WHERE MET_ID=?", steel), 0) << t;
    const int standard = Int("SELECT MIN(ID) FROM DB_ETALONS WHERE MET_ID=?", steel);
    ASSERT_GT(Int("SELECT COUNT(*) FROM DB_ET_ACTIVITY WHERE ET_ID=?", standard), 0);
    // After the delete, DB_ET_ACTIVITY must hold its earlier total minus that standard's own rows.
    const int otherActivities = Int("SELECT COUNT(*) FROM DB_ET_ACTIVITY");
    const int ownActivities = Int("SELECT COUNT(*) FROM DB_ET_ACTIVITY WHERE ET_ID=?", standard);
    // A sample and a calibration refer to steel and its standard. After DeleteMethod both still
    // hold those ids, so the delete does not reach them.
    Exec("INSERT INTO DB_SAMPLES (ID,MET_ID,SPECT_ID,SPECT_BG_ID) VALUES (800001,?,0,0)",
         [&](IBPP::Statement &st) { st->Set(1, int32_t(steel)); });
    Exec("INSERT INTO DB_CALIBRATIONS (ID,SPECT_ID,ET_ID,BG_FLAG) VALUES (800002,0,?,0)",
         [&](IBPP::Statement &st) { st->Set(1, int32_t(standard)); });

    DeleteMethod(db, steel);

    EXPECT_EQ(Int("SELECT COUNT(*) FROM DB_METHODS WHERE ID=?", steel), 0);
    for (const char *t : tables)
        EXPECT_EQ(Int(std::string("SELECT COUNT(*) FROM ") + t + " WHERE MET_ID=?", steel), 0) << t;
    EXPECT_EQ(Int("SELECT COUNT(*) FROM DB_ET_ACTIVITY"), otherActivities - ownActivities);
    EXPECT_EQ(Int("SELECT MET_ID FROM DB_SAMPLES WHERE ID=800001"), steel);
    EXPECT_EQ(Int("SELECT ET_ID FROM DB_CALIBRATIONS WHERE ID=800002"), standard);
    // The dust method keeps its own.
    EXPECT_GT(Int("SELECT COUNT(*) FROM DB_METHODS_NUC WHERE MET_ID=?", dust), 0);
}

TEST_F(MethodRepoTest, FieldLinks)
{
    const int met = NewMethod();
    // ReadFieldOffer lists the fields not yet linked. Linking two shrinks it by two, and unlinking
    // one adds one back.
    std::vector<TOffer> offer = ReadFieldOffer(db, met);
    const size_t all = offer.size();
    ASSERT_GE(all, 2u);
    InsertMethodField(db, met, offer[1].id, 1);
    InsertMethodField(db, met, offer[0].id, 0);
    std::vector<std::pair<wxString, int>> rows;
    std::vector<int> ids;
    ForEachMethodField(db, met, [&](int id, const wxString &name, int flags) {
        ids.push_back(id);
        rows.push_back({name, flags});
    });
    ASSERT_EQ(rows.size(), 2u);
    // ForEachMethodField returns links in link order with upper-cased names. offer[1] was linked
    // first with flags 1, so it comes first.
    EXPECT_EQ(rows[0].first, offer[1].name.Upper()); // in link order
    EXPECT_EQ(rows[0].second, 1);
    EXPECT_EQ(rows[1].second, 0);
    offer = ReadFieldOffer(db, met);
    EXPECT_EQ(offer.size(), all - 2);
    DeleteMethodField(db, ids[0]);
    EXPECT_EQ(ReadFieldOffer(db, met).size(), all - 1);
}

TEST_F(MethodRepoTest, MethodNuclidesAndTheirCaps)
{
    const int met = NewMethod();
    const int cs = Nuclide("Cs-test", 30, 4, 2);
    TMetNucRecord r;
    r.nucId = cs;
    r.name = "Cesium";
    r.detectionLimit = 0.125f;
    r.alarmLimit[0] = 5;
    r.alarmLimit[2] = 7;
    r.units = "Bq/g";
    r.prec = 3;
    r.flags = 0x74; // foreign bits are not stored
    r.summNormIndex = 1.5f;
    int id = 0;
    ASSERT_EQ(InsertMethodNuclide(db, met, r, &id), METHOD_REPO_OK);
    ASSERT_GT(id, 0);
    TMetNucRecord back;
    ASSERT_TRUE(ReadMethodNuclide(db, id, &back));
    EXPECT_EQ(back.nuclideName, "Cs-test");
    // Of the flags 0x74, only bit 4 survives the round trip.
    EXPECT_EQ(back.flags, 4);
    EXPECT_EQ(back.detectionLimit, 0.125f);
    EXPECT_EQ(back.alarmLimit[2], 7.0f);
    EXPECT_EQ(back.units, "Bq/g");
    EXPECT_EQ(back.prec, 3);
    EXPECT_EQ(back.summNormIndex, 1.5f);
    EXPECT_EQ(back.summ2NormIndex, 0.0f);

    // Edit offers the row's own nuclide first and never one the method holds.
    const int other = Nuclide("Other", 1, 2, 1);
    // Passing the row's own nuclide and name puts that nuclide first while the others are still
    // offered. methodNuclides counts the nuclides the method already holds.
    TNuclideOffer o = ReadNuclideOffer(db, met, cs, "Cs-test");
    ASSERT_FALSE(o.nuclides.empty());
    EXPECT_EQ(o.nuclides[0].id, cs);
    int seenCs = 0, seenOther = 0;
    for (const TOffer &x : o.nuclides) {
        seenCs += x.id == cs;
        seenOther += x.id == other;
    }
    EXPECT_EQ(seenCs, 1);
    EXPECT_EQ(seenOther, 1);
    EXPECT_EQ(o.methodNuclides, 1);
    // Without them, the nuclide the method holds is left out.
    o = ReadNuclideOffer(db, met);
    for (const TOffer &x : o.nuclides)
        EXPECT_NE(x.id, cs);

    // Regions: 2 now; a nuclide with 48 more reaches 50, one more is refused,
    // on Add and on an Edit that swaps in a bigger nuclide.
    const int big = Nuclide("Big", 1, 2, 48);
    const int bigger = Nuclide("Bigger", 1, 2, 49);
    // The method's 2 regions plus bigger's 49 give 51, one over the cap. With big the total is 2 +
    // 48 = 50, which is allowed.
    EXPECT_EQ(CountMethodRegions(db, met, 0, bigger), 51);
    TMetNucRecord add;
    add.nucId = bigger;
    add.name = "x";
    EXPECT_EQ(InsertMethodNuclide(db, met, add), METHOD_REPO_TOO_MANY_REGIONS);
    const int bigId = AddNuclide(met, big);
    ASSERT_GT(bigId, 0);
    TMetNucRecord edit;
    ASSERT_TRUE(ReadMethodNuclide(db, bigId, &edit));
    edit.nucId = bigger;
    // Swapping in bigger on an edit would also reach 2 + 49 = 51. The edit is refused and the row
    // keeps big.
    EXPECT_EQ(UpdateMethodNuclide(db, bigId, edit), METHOD_REPO_TOO_MANY_REGIONS);
    ASSERT_TRUE(ReadMethodNuclide(db, bigId, &edit));
    EXPECT_EQ(edit.nucId, big);
    edit.name = "renamed"; // the same nuclide again: still 50
    EXPECT_EQ(UpdateMethodNuclide(db, bigId, edit), METHOD_REPO_OK);

    // Nuclides: the 21st is refused.
    const int met2 = NewMethod("Twenty");
    // METHOD_MAX_NUCLIDES nuclides without regions fill the method. The next one is refused and
    // the count stays at the cap.
    for (int i = 0; i < METHOD_MAX_NUCLIDES; ++i)
        AddNuclide(met2, Nuclide("n" + std::to_string(i), 1, 2, 0));
    add.nucId = Nuclide("n21", 1, 2, 0);
    EXPECT_EQ(InsertMethodNuclide(db, met2, add), METHOD_REPO_TOO_MANY_NUCLIDES);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM DB_METHODS_NUC WHERE MET_ID=?", met2), METHOD_MAX_NUCLIDES);
    EXPECT_FALSE(MethodRepoMessage(METHOD_REPO_TOO_MANY_NUCLIDES).empty());

    // Removing a method nuclide removes the standards' activities for it.
    TStandardRecord s;
    s.name = "S";
    s.refDate = IBPP::Date(2026, 1, 1);
    s.expireDate = IBPP::Date(2027, 1, 1);
    TEtalonRow er;
    // For standard id 0 the call returns false but still fills one activity per method nuclide.
    // Here those are Cs and big, hence 2 rows.
    ASSERT_FALSE(ReadStandardForEdit(db, met, 0, &er));
    for (TStandardActivity &a : er.activities)
        a.activity = 1;
    int et = 0;
    ASSERT_EQ(InsertStandard(db, met, s, er.activities, &et), METHOD_REPO_OK);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM DB_ET_ACTIVITY WHERE ET_ID=?", et), 2);
    // Deleting the Cs row leaves only big's activity.
    DeleteMethodNuclide(db, id);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM DB_ET_ACTIVITY WHERE ET_ID=?", et), 1);
}

TEST_F(MethodRepoTest, StandardsKeepActivitiesPerMethodNuclide)
{
    const int met = NewMethod();
    // Two catalogue nuclides of one name.
    const int a = AddNuclide(met, Nuclide("Twin", 30, 2, 0), "first");
    const int b = AddNuclide(met, Nuclide("Twin", 0, 2, 0), "second");
    TEtalonRow blank;
    ReadStandardForEdit(db, met, 0, &blank);
    ASSERT_EQ(blank.activities.size(), 2u);
    for (TStandardActivity &x : blank.activities)
        x.activity = x.metNucId == a ? 10.0f : 20.0f;
    TStandardRecord s;
    s.name = "Std";
    s.description = "desc";
    s.refDate = IBPP::Date(2026, 2, 18);
    s.expireDate = IBPP::Date(2030, 1, 1);
    s.weight = 75.5f;
    int et = 0;
    ASSERT_EQ(InsertStandard(db, met, s, blank.activities, &et), METHOD_REPO_OK);

    // Checks the standard's fields and activities, then saves it unchanged. The count on the
    // second call shows that an update rewrites existing activity rows instead of adding new ones.
    auto check = [&](float wantA, float wantB) {
        TEtalonRow row;
        ASSERT_TRUE(ReadStandardForEdit(db, met, et, &row));
        EXPECT_EQ(row.rec.name, "Std");
        EXPECT_EQ(row.rec.refDate, IBPP::Date(2026, 2, 18));
        EXPECT_EQ(row.rec.weight, 75.5f);
        ASSERT_EQ(row.activities.size(), 2u);
        for (const TStandardActivity &x : row.activities) {
            EXPECT_GT(x.id, 0);
            EXPECT_EQ(x.nuclideName, "Twin");
            EXPECT_EQ(x.activity, x.metNucId == a ? wantA : wantB);
        }
        // Edit twice: still one row per method nuclide.
        EXPECT_EQ(Int("SELECT COUNT(*) FROM DB_ET_ACTIVITY WHERE ET_ID=?", et), 2);
        UpdateStandard(db, et, row.rec, row.activities);
    };
    check(10, 20);
    check(10, 20);

    // The list reads the same, with the half-life for the decay.
    int rows = 0;
    std::vector<TMethodNuclideRef> cols;
    // The first callback receives the method's nuclide columns, and the second is called once per
    // standard. Activity i matches column i and carries that nuclide's half-life (30 for a, 0 for
    // b) and unit 2.
    ReadStandards(
        db, met, [&](const std::vector<TMethodNuclideRef> &c) { cols = c; },
        [&](const TEtalonRow &row) {
            ++rows;
            ASSERT_EQ(row.activities.size(), 2u);
            for (size_t i = 0; i < cols.size(); ++i) {
                EXPECT_EQ(row.activities[i].metNucId, cols[i].metNucId);
                EXPECT_EQ(row.activities[i].halfLife, cols[i].metNucId == a ? 30.0f : 0.0f);
                EXPECT_EQ(row.activities[i].unit, 2);
            }
        });
    EXPECT_EQ(rows, 1);
    ASSERT_EQ(cols.size(), 2u);

    // A nuclide added later gets its row on the next save.
    const int c = AddNuclide(met, Nuclide("Late", 1, 2, 0));
    TEtalonRow row;
    ASSERT_TRUE(ReadStandardForEdit(db, met, et, &row));
    ASSERT_EQ(row.activities.size(), 3u);
    for (const TStandardActivity &x : row.activities)
        if (x.metNucId == c) {
            EXPECT_EQ(x.id, -1);
        }
    UpdateStandard(db, et, row.rec, row.activities);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM DB_ET_ACTIVITY WHERE ET_ID=?", et), 3);
    (void)b;
}

TEST_F(MethodRepoTest, MoveDownCarriesCalibrationsOfKindsZeroAndOne)
{
    const int met = NewMethod();
    AddNuclide(met, Nuclide("X", 1, 2, 0));
    TEtalonRow blank;
    ReadStandardForEdit(db, met, 0, &blank);
    TStandardRecord s;
    s.name = "first";
    s.refDate = s.expireDate = IBPP::Date(2026, 1, 1);
    int first = 0, second = 0;
    ASSERT_EQ(InsertStandard(db, met, s, blank.activities, &first), METHOD_REPO_OK);
    s.name = "second";
    ASSERT_EQ(InsertStandard(db, met, s, blank.activities, &second), METHOD_REPO_OK);
    // Kinds 0 and 1 name the standard; a kind-2 row whose method id happens
    // to equal the standard's id belongs to another method and stays.
    for (int kind = 0; kind < 3; ++kind)
        Exec("INSERT INTO DB_CALIBRATIONS (ID,SPECT_ID,ET_ID,BG_FLAG) VALUES (?,0,?,?)", [&](IBPP::Statement &st) {
            st->Set(1, int32_t(810000 + kind));
            st->Set(2, int32_t(first));
            st->Set(3, int32_t(kind));
        });

    // The moved standard gets a new id greater than second's and takes its activity row with it.
    // Only the kind 0 and 1 calibrations follow it. The list then shows second before moved.
    const int moved = MoveStandardDown(db, first);
    EXPECT_GT(moved, second);
    EXPECT_EQ(Int("SELECT ET_ID FROM DB_CALIBRATIONS WHERE ID=810000"), moved);
    EXPECT_EQ(Int("SELECT ET_ID FROM DB_CALIBRATIONS WHERE ID=810001"), moved);
    EXPECT_EQ(Int("SELECT ET_ID FROM DB_CALIBRATIONS WHERE ID=810002"), first);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM DB_ET_ACTIVITY WHERE ET_ID=?", moved), 1);
    std::vector<int> order;
    ReadStandards(
        db, met, [](const std::vector<TMethodNuclideRef> &) {}, [&](const TEtalonRow &r) { order.push_back(r.id); });
    EXPECT_EQ(order, (std::vector<int>{second, moved}));

    // Removing leaves the calibration rows as they are.
    DeleteStandard(db, moved);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM DB_ET_ACTIVITY WHERE ET_ID=?", moved), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM DB_CALIBRATIONS WHERE ET_ID=?", moved), 2);

    // The 21st standard is refused.
    for (int i = 1; i < METHOD_MAX_STANDARDS; ++i)
        ASSERT_EQ(InsertStandard(db, met, s, blank.activities, nullptr), METHOD_REPO_OK);
    const int count = Int("SELECT COUNT(*) FROM DB_ETALONS WHERE MET_ID=?", met);
    EXPECT_EQ(count, METHOD_MAX_STANDARDS);
    EXPECT_EQ(InsertStandard(db, met, s, blank.activities, nullptr), METHOD_REPO_TOO_MANY_STANDARDS);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM DB_ETALONS WHERE MET_ID=?", met), count);
}

} // namespace
