// The laboratory's nuclide catalogue (DB_NUCLIDES) and the regions of
// interest of each nuclide (DB_ROIS) over the shared connection. Every
// function runs in a transaction of its own, values always as parameters;
// the client kit's exceptions reach the caller (the transaction is then
// rolled back).
#pragma once

#include "fbkit/ibpp.h"

#include <wx/string.h>

#include <functional>
#include <vector>

struct TNuclideRow {
    int id = 0;
    wxString name;
    float halfLife = 0; // in the unit of `unit`
    int unit = 0;       // half-life unit code, 0..6 when valid
};

struct TNucRoiRow {
    int id = 0;
    float lo = 0, hi = 0; // keV
    int color = 0;        // colour number; a NULL column reads as 0
};

// Every nuclide in name order; each row is handed over as soon as it is
// fetched, so that a list keeps what was read before a failure.
void ForEachNuclide(IBPP::Database db, const std::function<void(const TNuclideRow &)> &row);
std::vector<TNuclideRow> ReadNuclides(IBPP::Database db);
// False (row left empty, 0, 0) when no nuclide has that id.
bool ReadNuclide(IBPP::Database db, int id, TNuclideRow *row);
void InsertNuclide(IBPP::Database db, const wxString &name, float halfLife, int unit);
void UpdateNuclide(IBPP::Database db, int id, const wxString &name, float halfLife, int unit);
// The schema's cascades take the nuclide's regions, the method nuclides
// that use it and their activities in every standard with it.
void DeleteNuclide(IBPP::Database db, int id);
// Whether a nuclide of exactly this name (letter case included) exists.
bool NuclideNameExists(IBPP::Database db, const wxString &name);

// The regions of one nuclide as the database returns them.
void ForEachRoi(IBPP::Database db, int nucId, const std::function<void(const TNucRoiRow &)> &row);
std::vector<TNucRoiRow> ReadRois(IBPP::Database db, int nucId);
// False (row left 0, 0, 0) when no region has that id.
bool ReadRoi(IBPP::Database db, int id, TNucRoiRow *row);
void InsertRoi(IBPP::Database db, int nucId, float lo, float hi, int color);
void UpdateRoi(IBPP::Database db, int id, float lo, float hi, int color);
void DeleteRoi(IBPP::Database db, int id);

// How many regions a measurement would meet: those of the nuclide, and per
// method that holds the nuclide, those over all the method's nuclides (a
// nuclide the method holds twice counts twice, as the measurement reads it).
struct TMethodRoiLoad {
    int methodId = 0;
    wxString methodName;
    int rois = 0;        // regions the method's measurement reads now
    int nuclideUses = 0; // how often the method holds this nuclide
};
struct TRoiLoad {
    int nuclideRois = 0;
    std::vector<TMethodRoiLoad> methods; // in method id order
};
TRoiLoad ReadRoiLoad(IBPP::Database db, int nucId);
