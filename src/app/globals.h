// The process-wide objects of the application core. They are constructed
// before the application object, in the order of globals.cpp, and none of
// them uses another (or DB, or an instrument object) while it is built or
// destroyed, so their order across libraries does not matter.
#pragma once

#include <wx/colour.h>
#include <wx/intl.h>
#include <wx/string.h>

#include "app/fs.h"
#include "app/options.h"

// Names and colours of the region-of-interest colour numbers.
class TROIColors {
public:
    static constexpr int MaxColours = 64;
    int Count = 0;
    wxString Names[MaxColours];
    wxColour Colours[MaxColours];

    // Appends an entry; false when the table is full.
    bool Add(const wxString &name, const wxColour &colour);
};

// The program's eleven colours, names translated now; replaces the table's
// entries.
void FillROIColors(TROIColors &table);

extern wxString SelectedDirectory; // folder last chosen in a file dialog
extern TROIColors ROIColors;
extern wxLocale Locale;
// Which activity owns the instrument: 0 idle, 1 gain setup, 2 calibration,
// 3 sample measurement.
extern int Operation;
