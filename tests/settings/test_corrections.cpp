// Corrections without their window: table files read once and written back
// whole, and the correction of a method on the Firebird test server with the
// default data (the steel method's thickness correction).
#include "measure/prep_seed.h"
#include "settings/corrections.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Spit(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

class SettingsTableFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each process gets its own directory, named by its process id, so parallel test processes
        // do not share table files; TearDown removes the directory with everything in it.
        dir = std::filesystem::temp_directory_path() / ("zol_corr_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string file(const char *name) { return (dir / name).string(); }
    std::filesystem::path dir;
};

// Reading once means a refused file must leave the caller's string untouched: every case starts
// from the sentinel "before" and expects either the file's exact bytes or the sentinel back.
TEST_F(SettingsTableFiles, CheckReadsOnceAndKeepsTheBytes)
{
    // The large case is "1\n" followed by LOOKUP_TABLE_MAX_BYTES ones, which is 2 bytes over the
    // limit, so only the size check can refuse it.
    const struct {
        const char *name;
        std::string bytes;
        const char *message;
    } cases[] = {
        {"ok.txt", "1\r\n4 0.884\r\n5 0.903\r\n", ""},
        {"point.txt", "1.5\n4.5 0.9\n", ""},
        {"bad.txt", "1\n5 0.9\n4 1.0\n", "Invalid Lookup table file!"},
        {"binary.txt", std::string("1\n\xFE\xFF", 4), "Could not open file!"},
        {"large.txt", "1\n" + std::string(LOOKUP_TABLE_MAX_BYTES, '1'), "Lookup table file is larger"},
    };
    // Each case is written with Spit and checked under a comma language. The CR LF case expects
    // the same bytes back, line ends included.
    for (const auto &c : cases) {
        Spit(file(c.name), c.bytes);
        std::string stored = "before";
        wxString message = CheckTableFile(file(c.name), &stored, ',');
        if (*c.message == 0) {
            EXPECT_TRUE(message.empty()) << c.name << ": " << message;
            EXPECT_EQ(c.bytes, stored) << c.name;
        } else {
            EXPECT_TRUE(message.StartsWith(c.message)) << c.name << ": " << message;
            EXPECT_EQ("before", stored) << c.name;
        }
    }
    std::string stored;
    // A missing path and a directory path fail in different ways and give different messages.
    EXPECT_EQ("File does not exist!", CheckTableFile(file("none.txt"), &stored, '.'));
    EXPECT_EQ("Could not open file!", CheckTableFile(dir.string(), &stored, '.'));
}

TEST_F(SettingsTableFiles, WriteReplacesWholeOrNotAtAll)
{
    const std::string target = file("corr.txt");
    // The second write is shorter than the first, yet the file reads "2\n" exactly. No bytes of
    // the older content remain.
    EXPECT_EQ("", WriteTableFile(target, "1\n4 0.9\n"));
    EXPECT_EQ("1\n4 0.9\n", Slurp(target));
    EXPECT_EQ("", WriteTableFile(target, "2\n"));
    EXPECT_EQ("2\n", Slurp(target));
    // A write into a directory that does not exist returns a message instead of throwing.
    EXPECT_NE("", WriteTableFile(file("missing/corr.txt"), "x"));
    // No temporary file stays behind.
    int files = 0;
    // Only corr.txt may be left in the directory after both the writes and the failed write.
    for (auto &e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        files++;
    }
    EXPECT_EQ(1, files);
}

class SettingsCorrectionsDb : public prepseed::DefaultDataDbTest {
protected:
    // Looks the method up by name among the rows ReadCorrMetRows returns. An unknown name records
    // a non-fatal failure and returns a default row, so the test goes on.
    TCorrMetRow row(const std::string &method)
    {
        for (const TCorrMetRow &r : ReadCorrMetRows(db))
            if (r.method == method)
                return r;
        ADD_FAILURE() << "no method " << method;
        return TCorrMetRow();
    }
};

TEST_F(SettingsCorrectionsDb, AssignEditReadRemove)
{
    std::vector<TCorrMetRow> rows = ReadCorrMetRows(db);
    ASSERT_EQ(3u, rows.size());
    int steel = 0, other = 0;
    // Remembers the id of a method with a correction and of one without. CorrMetCells gives the
    // method name, the correction name and the parameter, or "Not assigned" and an empty parameter
    // when there is no correction.
    for (const TCorrMetRow &r : rows) {
        if (r.hasCorrection) {
            steel = r.methodId;
            EXPECT_EQ("THICKNESS", r.parameter);
            EXPECT_EQ(
                std::vector<wxString>({wxString::FromUTF8(r.method), wxString::FromUTF8(r.correction), "THICKNESS"}),
                CorrMetCells(r));
        } else {
            other = r.methodId;
            EXPECT_EQ("Not assigned", CorrMetCells(r)[1]);
            EXPECT_EQ("", CorrMetCells(r)[2]);
        }
    }
    ASSERT_GT(steel, 0);
    ASSERT_GT(other, 0);
    EXPECT_TRUE(MethodHasCorrection(db, steel));
    EXPECT_FALSE(MethodHasCorrection(db, other));
    // An id with no method row reads as having no correction.
    EXPECT_FALSE(MethodHasCorrection(db, 999999));

    // Only numeric fields of the method are offered: the steel method has
    // SAMPLE (a string), WEIGHT, REPEAT and THICKNESS.
    std::vector<std::string> offered;
    int thickness = 0;
    for (const TOfferedField &f : ReadOfferedFields(db, steel)) {
        offered.push_back(f.name);
        if (f.name == "THICKNESS")
            thickness = f.id;
    }
    EXPECT_EQ(std::vector<std::string>({"WEIGHT", "REPEAT", "THICKNESS"}), offered);

    // Removing first makes the assignment below start from nothing, which ReadCorrectionTable
    // reports as false.
    RemoveCorrection(db, steel);
    EXPECT_FALSE(MethodHasCorrection(db, steel));
    std::string table;
    EXPECT_FALSE(ReadCorrectionTable(db, steel, &table));

    // CR LF bytes must come back from the database unchanged.
    const std::string bytes = "1\r\n4 0.884\r\n5 0.903\r\n";
    AssignCorrection(db, steel, thickness, "Steel thickness", bytes);
    ASSERT_TRUE(ReadCorrectionTable(db, steel, &table));
    EXPECT_EQ(bytes, table);
    // A second assignment replaces the first.
    AssignCorrection(db, steel, thickness, "Second", "2\n");
    TCorrection c;
    ASSERT_TRUE(ReadCorrection(db, steel, &c));
    EXPECT_EQ("Second", c.name);
    EXPECT_EQ(thickness, c.varId);
    ASSERT_TRUE(ReadCorrectionTable(db, steel, &table));
    EXPECT_EQ("2\n", table);

    // WEIGHT is the first offered field, as the expectation above shows. EditCorrection changes
    // the field and the name but leaves the stored table "2\n" as it is.
    int weight = ReadOfferedFields(db, steel)[0].id;
    EXPECT_TRUE(EditCorrection(db, c.id, weight, "Renamed"));
    std::string steelName;
    // The steel name comes from rows read before any change, because row() looks up by name.
    for (const TCorrMetRow &m : rows)
        if (m.methodId == steel)
            steelName = m.method;
    TCorrMetRow r = row(steelName);
    EXPECT_EQ("Renamed", r.correction);
    EXPECT_EQ("WEIGHT", r.parameter);
    ASSERT_TRUE(ReadCorrectionTable(db, steel, &table));
    EXPECT_EQ("2\n", table);
    EXPECT_FALSE(EditCorrection(db, 999999, weight, "None"));

    // A name longer than the column: the server refuses and the old one stays.
    EXPECT_THROW(AssignCorrection(db, steel, thickness, std::string(CORRECTION_NAME_MAX + 1, 'n'), "3\n"),
                 IBPP::Exception);
    ASSERT_TRUE(ReadCorrection(db, steel, &c));
    EXPECT_EQ("Renamed", c.name);
}

TEST_F(SettingsCorrectionsDb, MethodWithoutNumericFieldOffersNothing)
{
    // A method made by the seeder, which per the test's name has no numeric field, gets an empty
    // offer.
    prepseed::Seeder seed(db);
    const int method = seed.method(1, 300, "Bare");
    EXPECT_TRUE(ReadOfferedFields(db, method).empty());
}

} // namespace
