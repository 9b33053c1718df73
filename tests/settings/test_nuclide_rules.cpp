// What the nuclide page shows and accepts, without a display.
#include "app/globals.h"
#include "settings/nuclide_rules.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

TEST(NuclideRules, OfferedNamesInLibraryOrderOnce)
{
    const char *expected[] = {"Ra-226", "Eu-152", "U-235",  "U-233", "Th-232", "Pu-239", "Ga-67", "I-131",
                              "Ba-133", "Tl-201", "Cs-137", "K-40",  "Co-60",  "Tc-99m", "Co-57", "Am-241",
                              "Ir-192", "In-111", "Na-22",  "Kr-85", "Cr-51",  "Cd-109", "Xe-133"};
    wxArrayString names = OfferedNuclideNames();
    // The count is asserted first so the loop cannot index past the 23 expected names. Each
    // library name appears once, in library order.
    ASSERT_EQ(names.size(), 23u);
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(names[i], expected[i]) << i;
}

TEST(NuclideRules, UnitAndNumberCells)
{
    wxArrayString labels = NuclideUnitLabels();
    ASSERT_EQ(labels.size(), 7u);
    EXPECT_EQ(labels[1], "Hours");
    struct {
        int unit;
        const char *cell;
    } units[] = {{0, "Seconds"}, {1, "Hours"}, {3, "Months"}, {6, "Million years"}, {7, ""}, {-1, ""}, {1000, ""}};
    for (auto &c : units)
        EXPECT_EQ(NuclideUnitCell(c.unit), c.cell) << c.unit;
    // Half-lives show two decimals, while region bounds show one.
    EXPECT_EQ(HalfLifeCell(30.0f), "30.00");
    EXPECT_EQ(HalfLifeCell(5.271f), "5.27");
    EXPECT_EQ(RoiBoundCell(100.5f), "100.5");
    EXPECT_EQ(RoiBoundCell(120.0f), "120.0");
}

TEST(NuclideRules, ColourNamesClamped)
{
    TROIColors table;
    FillROIColors(table);
    ASSERT_EQ(table.Count, 11);
    struct {
        int color;
        const char *name;
    } cases[] = {{0, "Default"}, {1, "Red"},      {10, "Pink"},   {11, "Pink"},
                 {25, "Pink"},   {-1, "Default"}, {-3, "Default"}};
    for (auto &c : cases)
        EXPECT_EQ(RoiColorCell(c.color, table.Names, table.Count), c.name) << c.color;
    // With no colours at all there is nothing to clamp to, so the result is -1 and the cell is
    // empty.
    EXPECT_EQ(ClampRoiColor(5, 0), -1);
    EXPECT_EQ(RoiColorCell(5, table.Names, 0), "");
}

TEST(NuclideRules, UnpickedChoiceKeepsTheStoredCode)
{
    // -1 means nothing was picked, so the stored code is kept even when it lies outside the
    // choices. Any pick replaces it.
    EXPECT_EQ(KeptChoice(-1, 9), 9); // stored code outside the choices, nothing picked
    EXPECT_EQ(KeptChoice(-1, 25), 25);
    EXPECT_EQ(KeptChoice(2, 9), 2);
    EXPECT_EQ(KeptChoice(0, 4), 0);
}

TEST(NuclideRules, NuclideEntry)
{
    std::set<wxString> stored = {"Cs-137", "Co-60", "O'Neil"};
    int queries = 0;
    // Counting calls shows whether CheckNuclideEntry consulted the stored names at all.
    auto exists = [&](const wxString &n) {
        queries++;
        return stored.count(n) > 0;
    };
    // é is two bytes in UTF-8, so the longest accepted name is 64 characters (128 bytes). The
    // limit counts characters.
    const wxString tooLong(wxUniChar(0x00e9), 65), longest(wxUniChar(0x00e9), 64);
    struct Case {
        wxString name, opened;
        float halfLife;
        const char *message;
        // The length and half-life checks run before the lookup, so those cases make no query. An
        // unchanged name also skips the lookup, and the lookup is case-sensitive.
        bool queried;
    } cases[] = {
        {"Sr-90", "", 28.8f, "", true},
        {"Cs-137", "", 30.0f, "Nuclide with same name already exists!", true},
        {"CS-137", "", 30.0f, "", true},
        {"O'Neil", "", 1.0f, "Nuclide with same name already exists!", true},
        {"Cs-137", "Cs-137", 31.0f, "", false}, // unchanged name: no query
        {"Co-60", "Cs-137", 31.0f, "Nuclide with same name already exists!", true},
        {"Sr-90", "", 0.0f, "Half life must be greater than 0!", false},
        {"Cs-137", "Cs-137", 0.0f, "Half life must be greater than 0!", false},
        {"Sr-90", "", -1.0f, "Half life must be greater than 0!", false},
        {longest, "", 1.0f, "", true},
        {tooLong, "", 1.0f, "Nuclide name cannot be longer than 64 characters!", false},
    };
    for (const Case &c : cases) {
        queries = 0;
        EXPECT_EQ(CheckNuclideEntry(c.name, c.opened, c.halfLife, exists), c.message) << c.name;
        EXPECT_EQ(queries > 0, c.queried) << c.name;
    }
}

TEST(NuclideRules, RoiEntryAndCaps)
{
    // TO must be strictly greater than FROM, so equal bounds are rejected.
    EXPECT_EQ(CheckRoiEntry(100.0f, 100.0f), "TO must be greater than FROM!");
    EXPECT_EQ(CheckRoiEntry(120.0f, 100.5f), "TO must be greater than FROM!");
    EXPECT_EQ(CheckRoiEntry(100.5f, 120.0f), "");
    EXPECT_EQ(CheckRoiEntry(0.0f, 3000000.0f), "");

    auto load = [](int nuclide, std::vector<TMethodRoiLoad> methods) {
        TRoiLoad l;
        l.nuclideRois = nuclide;
        l.methods = std::move(methods);
        return l;
    };
    auto method = [](const char *name, int rois, int uses) {
        TMethodRoiLoad m;
        m.methodName = name;
        m.rois = rois;
        m.nuclideUses = uses;
        return m;
    };
    struct Case {
        TRoiLoad load;
        const char *message;
    } cases[] = {
        {load(0, {}), ""},
        {load(49, {}), ""},
        {load(50, {}), "A nuclide cannot have more than 50 ROIs!"},
        {load(10, {method("Dust", 49, 1)}), ""},
        {load(10, {method("Dust", 50, 1)}), "Method 'Dust' cannot have more than 50 ROIs over its nuclides!"},
        {load(10, {method("Twice", 49, 2)}), "Method 'Twice' cannot have more than 50 ROIs over its nuclides!"},
        {load(10, {method("A", 12, 1), method("B", 50, 1)}),
         "Method 'B' cannot have more than 50 ROIs over its nuclides!"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CheckRoiAdd(c.load), c.message) << c.message;
}
