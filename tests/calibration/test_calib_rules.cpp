// The calibration pages' plain rules as tables.
#include "calibration/calib_rules.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

using Rows = std::vector<TCalibRowKey>;

// Each row gives a calibration kind (type) and a standard id (etalon) with the row keys
// CalibrationRows must return for method 7 and standards 11 to 13. An empty Rows means the pair
// produces nothing. In these cases the key's second number follows the kind: 0 for a standard's
// own row, 1 for a background row under a standard, and 2 for the method's row, which is keyed by
// the method id.
TEST(CalibRules, RowsByKind)
{
    const int method = 7;
    // The standards list matters only for a background of all standards (type 1, etalon -1). That
    // case expands to the method row {7, 2} followed by one {id, 1} row per standard, in list
    // order.
    const std::vector<int> standards{11, 12, 13};
    struct Case {
        const char *what;
        int type, etalon;
        Rows rows;
    } cases[] = {
        {"standard", 0, 12, {{12, 0}}},
        {"background of one standard", 1, 12, {{12, 1}}},
        {"background of all standards", 1, -1, {{7, 2}, {11, 1}, {12, 1}, {13, 1}}},
        {"local background", 2, -1, {{7, 2}}},
        {"standard without a standard", 0, -1, {{7, 2}}},
        {"local background naming a standard", 2, 12, {}},
        {"standard id 0", 0, 0, {}},
        {"unknown kind", 5, 12, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CalibrationRows(c.type, c.etalon, method, standards), c.rows) << c.what;
    // With no standards, the all-standards background shrinks to the method row alone rather than
    // producing nothing.
    EXPECT_EQ(CalibrationRows(1, -1, method, {}), (Rows{{7, 2}})) << "a method without standards";
    // In these checks, a list of standards is needed only for the all-standards background. A
    // local background, or a background tied to one standard, needs none.
    EXPECT_TRUE(RowsNeedStandards(1, -1));
    EXPECT_FALSE(RowsNeedStandards(2, -1));
    EXPECT_FALSE(RowsNeedStandards(1, 12));
}

// The locale is set to "C" so the expected month/day/year texts hold on any machine. The previous
// setting is put back at the end.
TEST(CalibRules, StateTextsWithPinnedLocale)
{
    // setlocale with a null argument only queries, and a later setlocale call may overwrite the
    // returned string, so it is copied into keep before the locale changes.
    const char *saved = std::setlocale(LC_ALL, nullptr);
    // If the query returned null, "C" is restored at the end.
    std::string keep = saved ? saved : "C";
    std::setlocale(LC_ALL, "C");
    // The wxDateTime arguments run day, month, year, hour, minute, second; the expected texts show
    // them as month/day/two-digit year, then the time.
    const wxDateTime when(13, wxDateTime::Dec, 2026, 9, 5, 7);
    struct Case {
        int kind;
        bool present;
        const char *text;
    } cases[] = {
        {0, false, "Not calibrated!"},
        {0, true, "Calibrated:12/13/26 09:05:07"},
        {1, false, "Background not measured!"},
        {1, true, "Background measured:12/13/26 09:05:07"},
        {2, false, "Not measured!"},
        {2, true, "Measured:12/13/26 09:05:07"},
    };
    // Each kind has one text for "nothing stored" and another that is a prefix followed by the
    // newest time.
    for (const Case &c : cases) {
        // An empty optional stands for no stored measurement.
        std::optional<wxDateTime> newest;
        if (c.present)
            newest = when;
        EXPECT_EQ(CalibStateText(c.kind, newest), wxString(c.text)) << c.kind << " " << c.present;
    }
    // The optional holds a value here, but a default-constructed wxDateTime is invalid, and
    // CalibStateText treats it like an absent time.
    EXPECT_EQ(CalibStateText(0, wxDateTime()), "Not calibrated!") << "an invalid time counts as none";
    // Restoring the saved locale keeps later tests in the same process from seeing "C".
    std::setlocale(LC_ALL, keep.c_str());
}

// Types 1 and 2 share the begin, progress and completion texts and differ only in the etalon label
// key; type 0 has its own set.
TEST(CalibRules, TypeTexts)
{
    struct Case {
        int type;
        const char *begin, *progress, *done, *label;
    } cases[] = {
        {0, "Beginning calibration...", "Calibration progress:", "Calibration successfully completed.", "Etalon:"},
        {1, "Beginning background measurement...",
         "Background measurement progress:", "Background measurement successfully completed.", "Background for:"},
        {2, "Beginning background measurement...",
         "Background measurement progress:", "Background measurement successfully completed.", "Background:"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(CalibBeginText(c.type), c.begin);
        EXPECT_EQ(CalibProgressText(c.type), c.progress);
        EXPECT_EQ(CalibCompletedText(c.type), c.done);
        EXPECT_STREQ(CalibEtalonLabelKey(c.type), c.label);
    }
    // An unknown type gives an empty type text and a null label key, so a caller of
    // CalibEtalonLabelKey has to handle null.
    EXPECT_EQ(CalibTypeText(3), "");
    EXPECT_EQ(CalibEtalonLabelKey(3), nullptr);
}

TEST(CalibRules, Counters)
{
    // The expected percents match events * 100 / period, truncated and capped at 100. For example,
    // 30/120 gives 25, 1/3 gives 33, and 121/120 is capped to 100. A zero or negative period gives
    // 0 instead of a division.
    struct Progress {
        int events, period, percent;
    } progress[] = {
        {30, 120, 25}, {121, 120, 100}, {500, 120, 100}, {1, 3, 33}, {0, 120, 0}, {5, 0, 0}, {5, -10, 0},
    };
    for (const Progress &p : progress)
        EXPECT_EQ(CalibProgress(p.events, p.period), p.percent) << p.events << "/" << p.period;

    // Integer division: 52110 / 37 is about 1408.4, and the expected result is 1408. A zero time
    // gives 0 instead of dividing by zero.
    EXPECT_EQ(CalibCountsPerSecond(52110, 37), 1408);
    EXPECT_EQ(CalibCountsPerSecond(100, 0), 0);

    // The dead-time percent matches (real - live) / real * 100, so 990000 live out of 1000000
    // gives 1.0. A zero real time, or live above real, gives 0, and no live time gives 100.
    struct Dead {
        int64_t live, real;
        float percent;
    } dead[] = {
        {990000, 1000000, 1.0f}, {0, 0, 0.0f}, {5, 0, 0.0f}, {1100, 1000, 0.0f}, {0, 1000, 100.0f},
    };
    for (const Dead &d : dead)
        EXPECT_NEAR(CalibDeadTime(d.live, d.real), d.percent, 1e-4) << d.live << "/" << d.real;

    // Each info text joins its value and unit without a space. Dead time shows one decimal, so
    // 3.24 becomes "3.2%".
    EXPECT_EQ(CalibTimeInfo(37, 300), "37/300s");
    EXPECT_EQ(CalibCountsInfo(52110), "52110cnts");
    EXPECT_EQ(CalibCpsInfo(1408), "1408cps");
    EXPECT_EQ(CalibDeadTimeInfo(3.24f), "3.2%");
}

// When flags is 0, the calibrations table is queried with BG_FLAG bound to the type and ET_ID to
// the etalon. The exception is a local background (type 2, etalon -1), where ET_ID gets the method
// id 7 passed as the last argument. When flags is 1, samples are listed, and type and etalon play
// no part.
TEST(CalibRules, BrowseQueries)
{
    // The two ? placeholders take params in order, and rows come newest first by ID.
    const std::string calib =
        "SELECT ID,DATE_TIME FROM DB_CALIBRATIONS WHERE BG_FLAG=? AND ET_ID=? ORDER BY ID DESCENDING";
    struct Case {
        int flags, type, etalon;
        std::string sql;
        std::vector<int> params;
    } cases[] = {
        {0, 0, 12, calib, {0, 12}},
        {0, 1, 12, calib, {1, 12}},
        {0, 2, -1, calib, {2, 7}}, // the method's own local backgrounds
        {1, 0, 0, "SELECT ID,DATE_TIME FROM DB_SAMPLES ORDER BY DATE_TIME DESCENDING", {}},
        {1, 2, -1, "SELECT ID,DATE_TIME FROM DB_SAMPLES ORDER BY DATE_TIME DESCENDING", {}},
    };
    for (const Case &c : cases) {
        TBrowseQuery q = BrowseListQuery(c.flags, c.type, c.etalon, 7);
        EXPECT_EQ(q.sql, c.sql);
        EXPECT_EQ(q.params, c.params);
    }
}

// When the selected id is in the list, its index is kept. Otherwise, including for -1, the first
// entry is chosen with kept false. An empty list gives -1 for both index and id.
TEST(CalibRules, SelectionKeeping)
{
    struct Case {
        std::vector<int> ids;
        int selected;
        int index, id;
        bool kept;
    } cases[] = {
        {{9, 8, 5}, 8, 1, 8, true},
        {{9, 8, 5}, 4, 0, 9, false},
        {{9, 8, 5}, -1, 0, 9, false},
        {{}, 8, -1, -1, false},
    };
    for (const Case &c : cases) {
        TListChoice r = KeepSelection(c.ids, c.selected);
        EXPECT_EQ(r.index, c.index);
        EXPECT_EQ(r.selectedId, c.id);
        EXPECT_EQ(r.kept, c.kept);
    }
}

// RoiColourIndex keeps an index within [0, count) and gives 0 otherwise, even for a count of 0.
// ShownChannelCount passes 512 and 1024 through and turns 0, negative and larger values into 1024.
TEST(CalibRules, ColoursAndChannels)
{
    EXPECT_EQ(RoiColourIndex(3, 11), 3);
    EXPECT_EQ(RoiColourIndex(11, 11), 0);
    EXPECT_EQ(RoiColourIndex(-1, 11), 0);
    EXPECT_EQ(RoiColourIndex(0, 0), 0);
    for (auto c : {std::pair<int, int>{512, 512}, {1024, 1024}, {0, 1024}, {-3, 1024}, {4096, 1024}})
        EXPECT_EQ(ShownChannelCount(c.first), c.second) << c.first;
}

// Each host message id maps to one route. Measure and browse routes carry a calibration type and
// whether the standard comes from the event, and browse routes also carry a window title. The type
// of an overview route is not checked.
TEST(CalibRules, HostRoutes)
{
    struct Case {
        int message;
        TCalibTarget target;
        bool fromEvent;
        int type;
        const char *title;
    } cases[] = {
        {1480, TCalibTarget::Measure, true, 0, nullptr},
        {1481, TCalibTarget::Measure, true, 1, nullptr},
        {1482, TCalibTarget::Measure, false, 2, nullptr},
        {1483, TCalibTarget::Measure, false, 1, nullptr},
        {1484, TCalibTarget::Browse, true, 0, "Browse calibration spectra"},
        {1485, TCalibTarget::Browse, true, 1, "Browse calibration background spectra"},
        {1486, TCalibTarget::Browse, false, 2, "Browse local background spectra"},
        {2030, TCalibTarget::Overview, false, 0, nullptr},
        {5421, TCalibTarget::Overview, false, 0, nullptr},
    };
    for (const Case &c : cases) {
        const TCalibRoute *r = FindCalibRoute(c.message);
        // ASSERT ends the test at the first unknown message, since the checks below dereference
        // the route.
        ASSERT_NE(r, nullptr) << c.message;
        EXPECT_EQ(r->target, c.target) << c.message;
        EXPECT_EQ(r->etalonFromEvent, c.fromEvent) << c.message;
        if (c.target != TCalibTarget::Overview) {
            EXPECT_EQ(r->type, c.type) << c.message;
        }
        if (c.title) {
            EXPECT_STREQ(r->title, c.title);
        }
    }
    EXPECT_EQ(FindCalibRoute(1280), nullptr);
    // The table holds exactly the nine routes listed, so adding or removing a route means changing
    // this count.
    EXPECT_EQ(CalibRoutes().size(), 9u);
}

} // namespace
