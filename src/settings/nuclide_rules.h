// What the "Nuclide list" page shows and accepts, without a window: the
// names offered in the nuclide dialogs, the half-life units, the list cells,
// the colour names of regions and the checks of both dialogs.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include <functional>

#include "settings/nuclide_repo.h"

// NAME holds at most this many characters.
constexpr int NUCLIDE_NAME_MAX = 64;
// A measurement takes at most this many regions per nuclide and per method.
constexpr int ROI_MAX = 50;
// Bounds of a region's energies, keV, both inclusive.
constexpr float ROI_ENERGY_MAX = 3000000.0f;
constexpr int NUCLIDE_UNIT_COUNT = 7;

// The names of the default library's entries in library order, each once.
wxArrayString OfferedNuclideNames();
// "Seconds" .. "Million years", translated; index = unit code.
wxArrayString NuclideUnitLabels();
// The translated unit label, empty for a code outside 0..6.
wxString NuclideUnitCell(int unit);
wxString HalfLifeCell(float halfLife); // "%.2f"
wxString RoiBoundCell(float energy);   // "%.1f"

// The colour entry shown for a colour number: at or above the count the last
// entry, below 0 the first; -1 for an empty table.
int ClampRoiColor(int color, int count);
// The name of that entry; empty for an empty table.
wxString RoiColorCell(int color, const wxString *names, int count);

// What a choice by index stores: the picked entry, or the stored value when
// the user picked none (a stored code outside the choices showed no entry).
int KeptChoice(int picked, int stored);

// The nuclide form's own check, after the field checks: empty when the entry
// may be stored, else the translated message. The name test runs only when
// the name differs from the one the dialog opened with; `nameExists` answers
// whether the catalogue holds exactly that name.
wxString CheckNuclideEntry(const wxString &name, const wxString &openedName, float halfLife,
                           const std::function<bool(const wxString &)> &nameExists);
// The region form's own check: From must lie below To.
wxString CheckRoiEntry(float lo, float hi);
// Whether one more region of the nuclide keeps the nuclide and every method
// that holds it within ROI_MAX; empty when it does, else the translated
// message.
wxString CheckRoiAdd(const TRoiLoad &load);
