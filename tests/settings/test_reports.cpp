// The "Reports" page without windows: the archive check a template passes
// before it is stored, the template and message repositories on a scratch
// database with the default data, and the template files.
#include <gtest/gtest.h>

#include "database/zol_db_fixture.h"
#include "results/report_archive.h"
#include "settings/reports_repo.h"
#include "settings/settings_files.h"
#include "settings/template_check.h"
#include "testkit/zip_builder.h"

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace reportsettings;
using testkit::MakeZip;

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, which the
// caller asserts against.
std::string Slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The page stored as template.html in the built archives; its bytes are searched for again to
// damage one of them.
const std::string kPage = "<html><body>$SAMPLE$</body></html>";

TEST(SettingsReports, ShippedArchivesPassTheCheck)
{
    // Each shipped English template archive must pass the same check that an archive chosen by the
    // user meets.
    for (const char *t :
         {"steel/underlimit", "steel/abovelimit", "dust/underlimit", "dust/abovelimit", "geo/geotemp"}) {
        const std::string bytes = Slurp(std::string(ZOL_APP_DIR) + "/locale/en/reports/" + t + ".zip");
        ASSERT_FALSE(bytes.empty()) << t;
        wxString reason;
        EXPECT_TRUE(CheckTemplateArchive(bytes, &reason)) << t << ": " << reason;
    }
}

TEST(SettingsReports, RefusedArchives)
{
    // A top-level template.html with a folder and a file in it: the smallest accepted archive
    // here.
    const std::string good = MakeZip({{"template.html", kPage, ""}, {"img/", "", ""}, {"img/logo.png", "png", ""}});
    wxString reason;
    EXPECT_TRUE(CheckTemplateArchive(good, &reason)) << reason;

    std::string badCrc = good;
    // find reaching the page text means it sits in the archive as plain stored bytes; flipping the
    // low bit of its seventh byte keeps every length and spoils only the data.
    badCrc[badCrc.find(kPage) + 6] ^= 1; // the stored checksum no longer matches

    struct Case {
        const char *what;
        std::string bytes;
        const char *reasonPart;
    };
    // Each refusal must name its kind in the reason: entries that leave the folder, a
    // template.html missing at the top, bytes that are no sound zip, or nothing at all.
    const Case cases[] = {
        {"parent entry", MakeZip({{"template.html", kPage, ""}, {"../x.html", "x", ""}}), "outside"},
        {"nested parent", MakeZip({{"template.html", kPage, ""}, {"a/../../x.html", "x", ""}}), "outside"},
        {"absolute", MakeZip({{"template.html", kPage, ""}, {"/x.html", "x", ""}}), "outside"},
        {"backslash", MakeZip({{"template.html", kPage, ""}, {"a\\..\\x.html", "x", ""}}), "outside"},
        {"drive letter", MakeZip({{"template.html", kPage, ""}, {"C:x.html", "x", ""}}), "outside"},
        {"no template page", MakeZip({{"page.html", kPage, ""}}), "template.html"},
        {"template page in a folder", MakeZip({{"sub/template.html", kPage, ""}}), "template.html"},
        {"a text file", "just some text, no archive\n", "zip"},
        {"truncated", good.substr(0, good.size() - 10), "zip"},
        {"damaged entry", badCrc, "zip"},
        {"empty", "", "empty"},
    };
    for (const Case &c : cases) {
        // Cleared so that a reason left from the case before cannot satisfy the search.
        reason.clear();
        EXPECT_FALSE(CheckTemplateArchive(c.bytes, &reason)) << c.what;
        EXPECT_NE(reason.Find(c.reasonPart), wxNOT_FOUND) << c.what << ": " << reason;
    }
}

// An escaping archive that reached the table some other way is still not
// unpacked outside the folder by the report printing.
TEST(SettingsReports, UnpackingKeepsAnEscapingArchiveInside)
{
    // CreateTempFileName makes a file with a unique name; removing it and making a folder under
    // that name gives a scratch directory.
    const wxString root = wxFileName::CreateTempFileName("zolrep");
    wxRemoveFile(root);
    ASSERT_TRUE(wxMkdir(root));
    // Unpacking goes one level down, so a ../ entry would land in root, where the test looks for
    // it.
    const wxString inner = root + "/t/";
    ASSERT_TRUE(wxMkdir(inner));
    const std::string zipPath = std::string((root + "/in.zip").fn_str());
    std::ofstream(zipPath, std::ios::binary)
        << MakeZip({{"template.html", kPage, ""}, {"../escaped.html", "x", ""}, {"/abs.html", "x", ""}});
    // The unpack still succeeds: the escaping entries are left out rather than failing the
    // template, and the absolute one is not placed inside either.
    EXPECT_TRUE(UnpackTemplate(wxString(zipPath), inner));
    EXPECT_TRUE(wxFileExists(inner + "template.html"));
    EXPECT_FALSE(wxFileExists(root + "/escaped.html"));
    EXPECT_FALSE(wxFileExists(inner + "abs.html"));
    wxFileName::Rmdir(root, wxPATH_RMDIR_RECURSIVE);
}

TEST(SettingsReports, ListTextsAndButtons)
{
    EXPECT_EQ(TemplateStateText(true), "Assigned");
    EXPECT_EQ(TemplateStateText(false), "Not assigned");
    struct Case {
        int method;
        bool has;
        bool assign, save, remove;
    };
    // No method (-1) and method 0 enable nothing; method 3 allows Assign without a template, and
    // Save and Remove with one.
    const Case cases[] = {{-1, false, false, false, false},
                          {0, true, false, false, false},
                          {3, false, true, false, false},
                          {3, true, false, true, true}};
    for (const Case &c : cases) {
        TTemplateButtons b = TemplateButtons(c.method, c.has);
        EXPECT_EQ(b.Assign, c.assign) << c.method << c.has;
        EXPECT_EQ(b.Save, c.save) << c.method << c.has;
        EXPECT_EQ(b.Remove, c.remove) << c.method << c.has;
    }
}

TEST(SettingsReports, FilesAreWrittenWholeOrNotAtAll)
{
    const wxString dir = wxFileName::CreateTempFileName("zolfiles");
    wxRemoveFile(dir);
    ASSERT_TRUE(wxMkdir(dir));
    const wxString path = dir + "/t.zip";
    // 100000 bytes, read back under limits just above and just below that size.
    const std::string bytes(100000, 'z');
    wxString reason;
    ASSERT_TRUE(WriteSettingsFile(path, bytes, &reason)) << reason;
    std::string back;
    ASSERT_TRUE(ReadSettingsFile(path, 200000, &back, &reason)) << reason;
    EXPECT_EQ(back, bytes);
    // Too large for the reader: refused, nothing handed out.
    EXPECT_FALSE(ReadSettingsFile(path, 99999, &back, &reason));
    EXPECT_TRUE(back.empty());
    EXPECT_NE(reason.Find("larger"), wxNOT_FOUND);
    EXPECT_FALSE(ReadSettingsFile(dir + "/missing.zip", 10, &back, &reason));
    // A folder that cannot be written keeps the old file and names the reason.
    if (::geteuid() != 0) {
        // 0500 leaves the folder readable but not writable, so no new file can be made in it.
        ASSERT_EQ(::chmod(std::string(dir.fn_str()).c_str(), 0500), 0);
        EXPECT_FALSE(WriteSettingsFile(path, "new", &reason));
        EXPECT_FALSE(reason.empty());
        ::chmod(std::string(dir.fn_str()).c_str(), 0700);
        // Write access was given back just above; the old file must still hold all 100000 bytes.
        ASSERT_TRUE(ReadSettingsFile(path, 200000, &back, &reason));
        EXPECT_EQ(back, bytes);
    }
    // Counting the entries shows what the writes, the failed one included, left in the folder.
    wxDir listing(dir);
    wxString name;
    int files = 0;
    for (bool more = listing.GetFirst(&name); more; more = listing.GetNext(&name))
        ++files;
    EXPECT_EQ(files, 1); // no temporary file left behind
    wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE);
}

// Each test gets the scratch database of ZolDbTest, connected and given the program's tables by
// CreateDBStruct before the test body runs.
class ReportsDbTest : public dbtest::ZolDbTest {
protected:
    void SetUp() override
    {
        dbtest::ZolDbTest::SetUp();
        // If the base setup failed fatally there is no database to connect to.
        if (HasFatalFailure())
            return;
        db = db_.connect();
        zdb.CreateDBStruct(db);
    }
    void TearDown() override
    {
        // The connection is let go before the base teardown disposes of the database.
        db.clear();
        dbtest::ZolDbTest::TearDown();
    }
    // Runs one statement in its own committed transaction, so later reads see it.
    void Exec(const std::string &sql)
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Execute(sql);
        tr->Commit();
    }
    // Returns the first column of the first row, meant for COUNT(*) queries, each run in its own
    // transaction.
    int Count(const std::string &sql)
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Execute(sql);
        int32_t n = -1;
        st->Fetch();
        st->Get(1, n);
        tr->Commit();
        return n;
    }
    IBPP::Database db;
};

TEST_F(ReportsDbTest, TemplatesStoredReadAndRemoved)
{
    Exec("INSERT INTO DB_METHODS (ID,NAME) VALUES (7,'Tritium')");
    Exec("INSERT INTO DB_METHODS (ID,NAME) VALUES (8,'Radon')");
    // The scratch database holds no other methods, so exactly the two inserted ones are listed,
    // none with a template.
    std::vector<TMethodTemplates> list = ReadMethodTemplates(db);
    ASSERT_EQ(list.size(), 2u);
    for (const TMethodTemplates &m : list)
        for (bool h : m.Has)
            EXPECT_FALSE(h);

    // More than one piece, bytes of every value.
    std::string bytes;
    // i*7 runs through all 256 byte values, since 7 and 256 share no factor.
    for (int i = 0; i < 70001; ++i)
        bytes += char(i * 7);
    StoreTemplate(db, 7, 3, bytes);
    StoreTemplate(db, 7, 3, "second"); // replaces, never adds a second row
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DB_REPORT_TEMPLATES WHERE MET_ID=7 AND FLAG=3"), 1);
    // Stored again so that the long bytes are what is read back below.
    StoreTemplate(db, 7, 3, bytes);
    std::array<bool, kTemplateFlags> has{};
    ASSERT_TRUE(ReadTemplateStates(db, 7, &has));
    // Only flag 3 has a template, so only index 3 is set.
    EXPECT_EQ(has, (std::array<bool, 4>{false, false, true, false}));
    // An unknown method id gives false.
    EXPECT_FALSE(ReadTemplateStates(db, 99, &has));
    std::string back;
    ASSERT_TRUE(ReadTemplate(db, 7, 3, &back));
    EXPECT_EQ(back, bytes);
    EXPECT_FALSE(ReadTemplate(db, 7, 1, &back));

    // An empty value with the last argument true removes the row, leaving no template of any
    // method.
    StoreTemplate(db, 7, 3, std::string(), true);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DB_REPORT_TEMPLATES"), 0);

    // Deleting the method takes its templates with it.
    StoreTemplate(db, 8, 1, bytes);
    Exec("DELETE FROM DB_METHODS WHERE ID=8");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DB_REPORT_TEMPLATES"), 0);
}

TEST_F(ReportsDbTest, UserMessagesAllFourOrNone)
{
    // All four texts start empty.
    std::array<wxString, 4> texts = ReadUserMessages(db);
    for (const wxString &t : texts)
        EXPECT_TRUE(t.empty());
    WriteUserMessages(db, {"ok", "level 1", "level 2", "level 3"});
    WriteUserMessages(db, {"fine", "level 1", "level 2", wxString::FromUTF8("Stufe 3 \xC3\xBC")});
    // The second write replaced the first: there are still four rows, and the UTF-8 text comes
    // back unchanged.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DB_MESSAGES"), 4);
    texts = ReadUserMessages(db);
    EXPECT_EQ(texts[0], "fine");
    EXPECT_EQ(texts[3], wxString::FromUTF8("Stufe 3 \xC3\xBC"));

    // A row with a NULL text is written over, not inserted again.
    Exec("UPDATE DB_MESSAGES SET DESCRIPTION=NULL WHERE ID=2");
    // A NULL text reads as an empty string.
    EXPECT_TRUE(ReadUserMessages(db)[1].empty());
    WriteUserMessages(db, {"a", "b", "c", "d"});
    // The row with ID 2 is index 1 of the array.
    EXPECT_EQ(ReadUserMessages(db)[1], "b");

    // A failing fourth write leaves all four as they were.
    EXPECT_THROW(WriteUserMessages(db, {"x", "y", "z", wxString('w', 300)}), IBPP::Exception);
    // The three texts written before the 300-letter one are not kept either.
    texts = ReadUserMessages(db);
    EXPECT_EQ(texts, (std::array<wxString, 4>{"a", "b", "c", "d"}));
}

} // namespace
