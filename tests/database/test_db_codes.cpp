// Error codes, their messages and the text conversions (no server needed).
#include "database/db_test_support.h"

#include <gtest/gtest.h>

TEST(DbCodes, EngineCodesMapToErrorCodes)
{
    // Pairs of an engine code and the error code it must map to; 0 and the last engine code map to
    // the generic 1.
    struct Case {
        int engine, code;
    } cases[] = {
        {335544721, 2}, {335544510, 5}, {335544472, 3}, {335544323, 10}, {335544344, 9}, {0, 1}, {335544569, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DBGetErrorCode(c.engine), c.code) << c.engine;
}

TEST(DbCodes, MissingPasswordIsFoundInTheUntranslatedKitMessage)
{
    // The missing password is found inside a longer kit message as well as on its own. Other
    // texts, the empty string, a null pointer and invalid UTF-8 all give 1.
    EXPECT_EQ(DBGetErrorCodeStr("Context: x\nMessage: Unspecified user password. more"), 8);
    EXPECT_EQ(DBGetErrorCodeStr("Unspecified user password."), 8);
    EXPECT_EQ(DBGetErrorCodeStr("Unspecified user name."), 1);
    EXPECT_EQ(DBGetErrorCodeStr(""), 1);
    EXPECT_EQ(DBGetErrorCodeStr(nullptr), 1);
    EXPECT_EQ(DBGetErrorCodeStr("\xff\xfe broken utf-8"), 1);
}

TEST(DbCodes, KitExceptionsMapByKind)
{
    // An SQL exception is mapped by its engine code; a logic exception is mapped by its message
    // text, as DBGetErrorCodeStr does.
    EXPECT_EQ(DBMapException(IBPP::SQLException("x", "msg", -902, 335544472)), 3);
    EXPECT_EQ(DBMapException(IBPP::LogicException("x", "Unspecified user password.")), 8);
    EXPECT_EQ(DBMapException(IBPP::LogicException("x", "anything")), 1);
}

TEST(DbCodes, ProcessErrorShowsTheCodesMessage)
{
    // A local recorder in place of the fixture, because no server is needed; it is unregistered at
    // the end because it lives on the stack.
    dbtest::RecordingServices rec;
    SetDBServices(&rec);
    struct Case {
        int code;
        const char *text;
    } cases[] = {
        {1, "Could not connect to database!"},
        {2, "Could not reach server!"},
        {3, "Incorrect password!"},
        {4, "Could not open database!"},
        {5, "Could not delete database!"},
        {6, "Incorrect database version!"},
        {7, "Could not connect to database!"},
        {8, "Password not specified!"},
        {9, "Database I/O error!"},
        {10, "Could not open database!"},
        {11, "Database needs to be updated. Please log in as a Administrator!"},
        {12, "Could not connect to database!"},
        {-1, "Could not connect to database!"},
    };
    // Code 0 shows no box.
    DB.ProcessError(0);
    EXPECT_TRUE(rec.boxes.empty());
    for (const auto &c : cases) {
        // The boxes are cleared every round, so each code must show exactly one box of its own.
        // RecordingServices joins the caption "Error" and the text with "|".
        rec.boxes.clear();
        DB.ProcessError(c.code);
        ASSERT_EQ(rec.boxes.size(), 1u) << c.code;
        EXPECT_EQ(rec.boxes[0], wxString("Error|") + c.text) << c.code;
    }
    SetDBServices(nullptr);
}

TEST(DbText, ConversionsHandleEmptyUnconvertibleAndNul)
{
    EXPECT_EQ(wx2std(wxString(), &wxConvUTF8), "");
    EXPECT_EQ(std2wx(std::string(), &wxConvUTF8), wxString());
    wxString text = wxString::FromUTF8("Měření Ω 日本");
    std::string utf8 = wx2std(text, &wxConvUTF8);
    EXPECT_EQ(utf8, "Měření Ω 日本");
    EXPECT_EQ(std2wx(utf8, &wxConvUTF8), text);
    // ISO-8859-1 cannot hold these characters, and the result is an empty string rather than a
    // partly converted one.
    EXPECT_EQ(wx2std(text, &wxConvISO8859_1), ""); // not representable
    EXPECT_EQ(std2wx("\xff\xfe", &wxConvUTF8), wxString());
    // An embedded NUL ends the text in both directions, so only "ab" survives.
    EXPECT_EQ(std2wx(std::string("ab\0cd", 5), &wxConvUTF8), "ab");
    EXPECT_EQ(wx2std(wxString(L"ab\0cd", 5), &wxConvUTF8), "ab");
    // A null converter gives the same bytes as the UTF-8 converter.
    EXPECT_EQ(wx2std(text, nullptr), utf8);
}

TEST(DbObject, ConstructedWithTheAdministratorsNameButNoRights)
{
    TZolDatabase db;
    EXPECT_EQ(db.UserName, "SYSDBA");
    EXPECT_EQ(db.FullName, "SYSDBA");
    EXPECT_EQ(db.Group, 2); // nobody logged in: the least level
    EXPECT_FALSE(db.IsRoot());
    EXPECT_TRUE(db.Connection == nullptr);
    EXPECT_FALSE(db.IsConnected());
}

TEST(DbObject, AdministratorNameIgnoresCaseOnly)
{
    // Only letter case is ignored. Extra or missing characters and a leading space all fail the
    // match.
    for (const char *n : {"SYSDBA", "sysdba", "SysDba"})
        EXPECT_TRUE(IsAdministratorAccount(n)) << n;
    for (const char *n : {"SYSDBA2", "", "SYSDB", " SYSDBA"})
        EXPECT_FALSE(IsAdministratorAccount(n)) << n;
}
