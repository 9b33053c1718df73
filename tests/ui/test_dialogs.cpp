// The dialog service in scripted mode: what it records, what it answers.
#include <gtest/gtest.h>

#include <wx/filedlg.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "ui/dialogs.h"

TEST(DialogService, DefaultsWithoutScriptedAnswers)
{
    TDialogScriptScope scope;
    EXPECT_EQ(ZolMessageBox("Saved.", "Info"), wxOK);
    EXPECT_EQ(ZolMessageBox("Quit?", "Question", wxYES_NO), wxYES);
    EXPECT_EQ(ZolMessageBox("Delete?", "Question", wxYES_NO | wxNO_DEFAULT), wxNO);
    wxString value = "kept";
    EXPECT_TRUE(ZolGetText("Name:", "Add", value));
    EXPECT_EQ(value, "kept");
    wxArrayString items;
    items.Add("a");
    items.Add("b");
    EXPECT_EQ(ZolGetChoice("Pick", "Choice", items, 1), 1);
    EXPECT_EQ(ZolGetChoice("Pick", "Choice", wxArrayString(), 0), -1);
    EXPECT_EQ(ZolFileSelector("Save spectrum", "", "a.spc", "*.spc", wxFD_SAVE), "");
    ASSERT_EQ(TDialogScript::Calls().size(), 7u);
    EXPECT_EQ(TDialogScript::Calls()[1].caption, "Question");
    EXPECT_EQ(TDialogScript::Calls()[1].text, "Quit?");
    EXPECT_EQ(TDialogScript::Calls()[6].kind, TDialogKind::FileSave);
}

TEST(DialogService, QueuedAnswersAreTakenInOrder)
{
    TDialogScriptScope scope;
    TDialogScript::AnswerButton(wxNO);
    TDialogScript::AnswerText("x");
    TDialogScript::AnswerCancel();
    TDialogScript::AnswerChoice(-1);
    TDialogScript::AnswerText("/tmp/f.spc");
    EXPECT_EQ(ZolMessageBox("Quit?", "Question", wxYES_NO), wxNO);
    wxString value = "old";
    EXPECT_TRUE(ZolGetText("Name:", "Edit", value));
    EXPECT_EQ(value, "x");
    EXPECT_FALSE(ZolGetPassword("Password:", "Login", value));
    EXPECT_EQ(value, "x");
    wxArrayString items;
    items.Add("a");
    EXPECT_EQ(ZolGetChoice("Pick", "Choice", items, 0), -1);
    EXPECT_EQ(ZolFileSelector("Open", "", "", "*", wxFD_OPEN), "/tmp/f.spc");
    EXPECT_EQ(TDialogScript::Pending(), 0u);
}

TEST(DialogService, AnswerLines)
{
    struct Case {
        const char *line;
        bool ok;
        int button;
        bool has_value;
        const char *value;
        int choice;
    } cases[] = {
        {"yes", true, wxYES, false, "", -2},      {"no", true, wxNO, false, "", -2},
        {"ok", true, wxOK, false, "", -2},        {"cancel", true, wxCANCEL, false, "", -1},
        {"text:a b", true, 0, true, "a b", -2},   {"text:", true, 0, true, "", -2},
        {"file:/x/y", true, 0, true, "/x/y", -2}, {"choice:3", true, 0, false, "", 3},
        {"choice:x", false, 0, false, "", -2},    {"choice:-2", false, 0, false, "", -2},
        {"Yes", false, 0, false, "", -2},         {"", false, 0, false, "", -2},
    };
    for (const Case &c : cases) {
        TDialogAnswer a;
        SCOPED_TRACE(c.line);
        ASSERT_EQ(TDialogAnswer::Parse(c.line, a), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(a.button, c.button);
        EXPECT_EQ(a.has_value, c.has_value);
        EXPECT_EQ(a.value, c.value);
        EXPECT_EQ(a.choice, c.choice);
    }
}
