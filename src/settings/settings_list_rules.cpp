/*
 * Picks the row a fill selects from the row IDs and derives the button states; dependent lists
 * reuse the top-level states and only override New.
 */
#include "settings/settings_list_rules.h"

namespace settingslist {

int RowToSelect(const std::vector<long> &ids, long remembered)
{
    if (ids.empty())
        return -1;
    // A remembered ID of zero or kNoRecord skips the search; e.g. IDs {7, 12} give row 1 for 12
    // and row 0 for 5.
    if (IsRecordSelected(remembered))
        for (size_t i = 0; i < ids.size(); i++)
            if (ids[i] == remembered)
                return int(i);
    return 0;
}

TButtonStates TopLevelButtons(long selectedId)
{
    TButtonStates s;
    s.New = true;
    s.Edit = s.Delete = IsRecordSelected(selectedId);
    return s;
}

TButtonStates DependentButtons(long parentId, long selectedId)
{
    TButtonStates s = TopLevelButtons(selectedId);
    s.New = IsRecordSelected(parentId);
    return s;
}

} // namespace settingslist
