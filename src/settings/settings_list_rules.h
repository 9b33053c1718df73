// The display-free rules that every record list of the settings follows:
// which row a fill selects, when a record counts as selected, and the
// button states. The list control side is in settings_list.h.
#pragma once

#include <cstddef>
#include <vector>

namespace settingslist {

// The selected-ID value of a list without a selection.
constexpr long kNoRecord = -1;

// A record counts as selected when its ID is positive.
inline bool IsRecordSelected(long id)
{
    return id > 0;
}

// Row a fill selects: the row whose ID equals the remembered one, else the
// first row, else -1 (empty list).
int RowToSelect(const std::vector<long> &ids, long remembered);

// Button states of a list.
struct TButtonStates {
    bool New = true;   // New/Add
    bool Edit = false; // Edit (and Move down)
    bool Delete = false;
};

// A top-level list: New always, Edit and Delete with a selected record.
TButtonStates TopLevelButtons(long selectedId);
// A list that depends on a parent list: New only with a selected parent.
TButtonStates DependentButtons(long parentId, long selectedId);

} // namespace settingslist
