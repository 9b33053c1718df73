// The calibration pages' decisions without a window: which calibration rows
// a stored spectrum gets, the state and info texts, what the browser lists
// and which entry it keeps selected, and the measuring counters.
#pragma once

#include "measure/page_ids.h"

#include "measure/prep_repo.h" // CALIB_KIND_*, SPECT_CHANNELS

#include <wx/datetime.h>
#include <wx/string.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum {
    CALIB_MAX_ROIS = 50,     // the view's region list
    CALIB_BROWSE_SAMPLES = 1 // browser flag: stored samples instead of calibrations
};

// One DB_CALIBRATIONS row of a stored spectrum.
struct TCalibRowKey {
    int etId = 0;
    int bgFlag = 0;
    bool operator==(const TCalibRowKey &o) const { return etId == o.etId && bgFlag == o.bgFlag; }
};

// The rows for a measurement of `type` (0 standard, 1 background, 2 local
// background) of `etalonId` (-1: none or all) within `methodId`. `standards`
// are the method's standards, in id order; only a background for all
// standards reads them. Any other combination gets no row.
std::vector<TCalibRowKey> CalibrationRows(int type, int etalonId, int methodId, const std::vector<int> &standards);
// Whether CalibrationRows needs the method's standards for this measurement.
bool RowsNeedStandards(int type, int etalonId);

// The overview's state of one kind: the label and the newest matching
// time, or the "missing" text. Dates and times in the locale's "%x" and "%X".
wxString CalibDateTimeText(const wxDateTime &when);
wxString CalibStateText(int kind, const std::optional<wxDateTime> &newest);
const char *CalibStateMissingKey(int kind);
const char *CalibStateLabelKey(int kind);

// "Calibration" (0), "Background measurement" (1, 2), "" otherwise; the
// texts of the measuring page built from it, translated.
const char *CalibTypeKey(int type);
wxString CalibTypeText(int type);
wxString CalibBeginText(int type);
wxString CalibProgressText(int type);
wxString CalibCompletedText(int type);
// What the overview tells of a measurement whose store failed, translated:
// refused, nothing stored, and why (`reason`: the server's message or a
// database sentence); or given up, so the commit may have landed.
wxString CalibNotStoredText(int type, const wxString &reason);
wxString CalibMaybeStoredText(int type);
// Label in front of the standard's name; null for an unknown type.
const char *CalibEtalonLabelKey(int type);

// Progress in percent of `period` seconds after `events` one-second events,
// kept within the gauge's 0..100; 0 for a period of 0 or less.
int CalibProgress(int events, int period);
int CalibCountsPerSecond(int totalCounts, int events);
// Dead time of a packet in percent; 0 when it would be negative or undefined
// (both times 0).
float CalibDeadTime(int64_t liveTime, int64_t realTime);
wxString CalibTimeInfo(int events, int period);
wxString CalibCountsInfo(int totalCounts);
wxString CalibCpsInfo(int countsPerSecond);
wxString CalibDeadTimeInfo(float deadTime);

// The browser's list: statement and its integer parameters, newest first.
// Local backgrounds are those of `methodId` only.
struct TBrowseQuery {
    std::string sql;
    std::vector<int> params;
};
TBrowseQuery BrowseListQuery(int flags, int type, int etalonId, int methodId);

// Which listed entry to select: the earlier one while it is listed, else the
// first; none in an empty list.
struct TListChoice {
    int index = -1;
    int selectedId = -1;
    bool kept = false;
};
TListChoice KeepSelection(const std::vector<int> &ids, int selectedId);

// A region colour number as an index of a colour table of `count` entries
// (0 when outside).
int RoiColourIndex(int colour, int count);
// The channel count a stored spectrum is shown with.
int ShownChannelCount(int stored);

// Messages of the calibration sub-pages to their host (menu command ids);
// the event's integer carries the standard's or the spectrum's id.
enum {
    ID_CALIB_STANDARD = 1480,
    ID_CALIB_BG = 1481,
    ID_CALIB_BG_LOCAL = 1482,
    ID_CALIB_BG_ALL = 1483,
    ID_CALIB_BROWSE_STANDARD = 1484,
    ID_CALIB_BROWSE_BG = 1485,
    ID_CALIB_BROWSE_LOCAL = 1486,
    ID_CALIB_FINISHED = 2030,
};

// What the calibration host does with a message: which sub-page it shows
// next, and for the measuring page and the browser the standard (the
// event's integer, or -1), the kind and the browser's title.
enum class TCalibTarget { Overview, Measure, Browse };
struct TCalibRoute {
    int message;
    TCalibTarget target;
    bool etalonFromEvent;
    int type;
    const char *title; // browser only, untranslated
};
const std::vector<TCalibRoute> &CalibRoutes();
// Null for a message the host does not route.
const TCalibRoute *FindCalibRoute(int message);
