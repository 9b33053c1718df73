/*
 * Holds the calibration pages' decisions that need no window, as plain functions over ints,
 * strings and dates. They cover which DB_CALIBRATIONS keys a stored spectrum gets, the translated
 * texts of the overview and measuring page, the measuring counters, and the browser's statement
 * and kept selection. They also hold the table that routes sub-page messages to the host. The text
 * functions build on the untranslated keys of CalibTypeKey and the Calib*Key helpers and translate
 * at the last step. Nothing holds state except the routes table, which is built once on first use.
 */
#include "calibration/calib_rules.h"

#include <wx/intl.h>

#include <cmath>

std::vector<TCalibRowKey> CalibrationRows(int type, int etalonId, int methodId, const std::vector<int> &standards)
{
    std::vector<TCalibRowKey> rows;
    // Worked cases: STANDARD with etalon 5 gives {5, STANDARD}. Any type with etalon -1 gives the
    // method's own {methodId, METHOD_BG} row. An etalon of 0, or one below -1, gives no row here.
    if ((type == CALIB_KIND_STANDARD || type == CALIB_KIND_STANDARD_BG) && etalonId > 0)
        rows.push_back({etalonId, type});
    else if (etalonId == -1)
        rows.push_back({methodId, CALIB_KIND_METHOD_BG});
    // Only STANDARD_BG with etalon -1 appends one STANDARD_BG row per standard after the method
    // row. Standards {3, 7} give {methodId, METHOD_BG}, {3, STANDARD_BG} and {7, STANDARD_BG}.
    // Duplicate ids in standards give duplicate rows.
    if (RowsNeedStandards(type, etalonId))
        for (int id : standards)
            rows.push_back({id, CALIB_KIND_STANDARD_BG});
    return rows;
}

bool RowsNeedStandards(int type, int etalonId)
{
    return type == CALIB_KIND_STANDARD_BG && etalonId == -1;
}

wxString CalibDateTimeText(const wxDateTime &when)
{
    // Date and time in the current locale's formats, joined by one space.
    return when.Format("%x") + " " + when.Format("%X");
}

const char *CalibStateMissingKey(int kind)
{
    switch (kind) {
    case CALIB_KIND_STANDARD: return "Not calibrated!";
    case CALIB_KIND_STANDARD_BG: return "Background not measured!";
    default: return "Not measured!";
    }
}

const char *CalibStateLabelKey(int kind)
{
    switch (kind) {
    case CALIB_KIND_STANDARD: return "Calibrated:";
    case CALIB_KIND_STANDARD_BG: return "Background measured:";
    default: return "Measured:";
    }
}

wxString CalibStateText(int kind, const std::optional<wxDateTime> &newest)
{
    // An absent time and an invalid one both count as never measured.
    if (!newest || !newest->IsValid())
        return wxGetTranslation(CalibStateMissingKey(kind));
    // The label key ends in a colon and is joined to the date without a space.
    return wxGetTranslation(CalibStateLabelKey(kind)) + CalibDateTimeText(*newest);
}

const char *CalibTypeKey(int type)
{
    switch (type) {
    case CALIB_KIND_STANDARD: return "Calibration";
    case CALIB_KIND_STANDARD_BG:
    case CALIB_KIND_METHOD_BG: return "Background measurement";
    // Unknown types get the empty key, which CalibTypeText returns as an empty string without
    // translating it.
    default: return "";
    }
}

wxString CalibTypeText(int type)
{
    const char *key = CalibTypeKey(type);
    return *key ? wxGetTranslation(key) : wxString();
}

wxString CalibBeginText(int type)
{
    // The type text is lowered so it sits mid-sentence; for an unknown type only the translated
    // word, a space and "..." remain.
    return wxGetTranslation("Beginning") + " " + CalibTypeText(type).Lower() + "...";
}

wxString CalibProgressText(int type)
{
    return CalibTypeText(type) + " " + wxGetTranslation("progress:");
}

wxString CalibCompletedText(int type)
{
    return CalibTypeText(type) + " " + wxGetTranslation("successfully completed.");
}

wxString CalibNotStoredText(int type, const wxString &reason)
{
    // The reason continues the sentence.
    wxString why = reason;
    // The first letter is lowered only when the second is lower case. So "Connection lost" becomes
    // "connection lost." while "ID missing" keeps its capitals.
    if (why.length() > 1 && wxIsupper(why[0]) && wxIslower(why[1]))
        why[0] = (wxChar)wxTolower(why[0]);
    // A full stop is added only when the reason ends in none of . ! ? and an empty reason stays
    // empty.
    if (!why.empty() && wxString(".!?").Find(why.Last()) == wxNOT_FOUND)
        why += ".";
    // wxTRANSLATE only marks the strings; the translation happens in the Format call below.
    const char *key = type == CALIB_KIND_STANDARD ? wxTRANSLATE("The standard's spectrum was not stored: %s")
                                                  : wxTRANSLATE("The background was not stored: %s");
    return wxString::Format(wxGetTranslation(key), why);
}

wxString CalibMaybeStoredText(int type)
{
    // Every type other than CALIB_KIND_STANDARD, unknown ones included, gets the background
    // wording, as in CalibNotStoredText.
    return wxGetTranslation(type == CALIB_KIND_STANDARD
                                ? wxTRANSLATE("The standard's spectrum may not have been stored: the database did not "
                                              "answer. Check the overview after the reconnection and measure it again "
                                              "if it is missing.")
                                : wxTRANSLATE("The background may not have been stored: the database did not answer. "
                                              "Check the overview after the reconnection and measure it again if it is "
                                              "missing."));
}

const char *CalibEtalonLabelKey(int type)
{
    switch (type) {
    case CALIB_KIND_STANDARD: return "Etalon:";
    case CALIB_KIND_STANDARD_BG: return "Background for:";
    case CALIB_KIND_METHOD_BG: return "Background:";
    // Callers must test for null; the measuring page then keeps its existing label.
    default: return nullptr;
    }
}

int CalibProgress(int events, int period)
{
    // A zero period would divide by zero, and negative events give no progress.
    if (period <= 0 || events <= 0)
        return 0;
    float percent = (float)events * 100.0f / (float)period;
    // The negated test pins anything not below 100 at 100. For a 120 s period, 130 events give
    // 108.3, shown as 100, and 30 events give 25.
    if (!(percent < 100.0f))
        return 100;
    return (int)percent;
}

int CalibCountsPerSecond(int totalCounts, int events)
{
    // Integer division truncates: 1000 counts over 3 events give 333, and no events give 0.
    return events > 0 ? totalCounts / events : 0;
}

float CalibDeadTime(int64_t liveTime, int64_t realTime)
{
    // Dead time is the share of real time that is not live: live 900 and real 1000 give 10.0. Real
    // time 0 yields NaN or -infinity, and live above real gives a negative value; both become 0.
    float dead = (1.0f - (float)liveTime / (float)realTime) * 100.0f;
    if (!std::isfinite(dead) || dead < 0.0f)
        return 0.0f;
    return dead;
}

wxString CalibTimeInfo(int events, int period)
{
    // The translated unit follows the numbers with no space.
    return wxString::Format("%d/%d", events, period) + wxGetTranslation("s");
}

wxString CalibCountsInfo(int totalCounts)
{
    return wxString::Format("%d", totalCounts) + wxGetTranslation("cnts");
}

wxString CalibCpsInfo(int countsPerSecond)
{
    return wxString::Format("%d", countsPerSecond) + wxGetTranslation("cps");
}

wxString CalibDeadTimeInfo(float deadTime)
{
    // %% prints a literal percent sign; with one decimal, 10.04 shows as 10.0%.
    return wxString::Format("%.1f%%", deadTime);
}

TBrowseQuery BrowseListQuery(int flags, int type, int etalonId, int methodId)
{
    // The samples flag wins: type, etalon and method are then ignored and no parameter is bound.
    if (flags & CALIB_BROWSE_SAMPLES)
        return {"SELECT ID,DATE_TIME FROM DB_SAMPLES ORDER BY DATE_TIME DESCENDING", {}};
    // Every kind is listed for its owner: a local background belongs to its
    // method, so another method's entries are neither shown nor deletable here.
    const int owner = type == CALIB_KIND_METHOD_BG ? methodId : etalonId;
    // Parameters bind in order, BG_FLAG to the kind itself and ET_ID to the owner. A local
    // background of method 4 binds {METHOD_BG, 4}.
    return {"SELECT ID,DATE_TIME FROM DB_CALIBRATIONS WHERE BG_FLAG=? AND ET_ID=? ORDER BY ID DESCENDING",
            {type, owner}};
}

TListChoice KeepSelection(const std::vector<int> &ids, int selectedId)
{
    TListChoice c;
    // The first match wins: ids {9, 7, 5} with 7 selected give index 1, kept.
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == selectedId) {
            c.index = (int)i;
            c.selectedId = selectedId;
            c.kept = true;
            return c;
        }
    // Otherwise the first, newest entry is taken and kept stays false. So 8 selected in {9, 7, 5}
    // gives index 0 and id 9, and an empty list leaves -1 and -1.
    if (!ids.empty()) {
        c.index = 0;
        c.selectedId = ids[0];
    }
    return c;
}

int RoiColourIndex(int colour, int count)
{
    // Any colour outside 0..count-1, negative ones included, maps to the table's first entry.
    return colour >= 0 && colour < count ? colour : 0;
}

int ShownChannelCount(int stored)
{
    // A stored count that is 0, negative or above SPECT_CHANNELS falls back to SPECT_CHANNELS.
    return stored > 0 && stored <= SPECT_CHANNELS ? stored : SPECT_CHANNELS;
}

const std::vector<TCalibRoute> &CalibRoutes()
{
    // A function-local static built on the first call, so the pointers FindCalibRoute returns stay
    // valid for the whole run. Routes with no browser title carry null.
    static const std::vector<TCalibRoute> routes = {
        {ID_CALIB_STANDARD, TCalibTarget::Measure, true, CALIB_KIND_STANDARD, nullptr},
        {ID_CALIB_BG, TCalibTarget::Measure, true, CALIB_KIND_STANDARD_BG, nullptr},
        {ID_CALIB_BG_ALL, TCalibTarget::Measure, false, CALIB_KIND_STANDARD_BG, nullptr},
        {ID_CALIB_BG_LOCAL, TCalibTarget::Measure, false, CALIB_KIND_METHOD_BG, nullptr},
        {ID_CALIB_BROWSE_STANDARD, TCalibTarget::Browse, true, CALIB_KIND_STANDARD, "Browse calibration spectra"},
        {ID_CALIB_BROWSE_BG, TCalibTarget::Browse, true, CALIB_KIND_STANDARD_BG,
         "Browse calibration background spectra"},
        {ID_CALIB_BROWSE_LOCAL, TCalibTarget::Browse, false, CALIB_KIND_METHOD_BG, "Browse local background spectra"},
        {ID_CALIB_FINISHED, TCalibTarget::Overview, false, 0, nullptr},
        {ID_SPECTRUM_CHOSEN, TCalibTarget::Overview, false, 0, nullptr},
    };
    return routes;
}

const TCalibRoute *FindCalibRoute(int message)
{
    // Linear search in table order; the first entry with a matching message is returned.
    for (const TCalibRoute &r : CalibRoutes())
        if (r.message == message)
            return &r;
    return nullptr;
}
