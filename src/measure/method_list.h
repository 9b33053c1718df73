// What the method list shows: which methods are offered in the sample and
// in the calibration workflow, their button labels, and the queries behind
// them. The list is in id order, so a list position (the TCP "MEAS" index)
// names the same method on every server.
#pragma once

#include "fbkit/ibpp.h"

#include <wx/string.h>

#include <vector>

// Bits of DB_METHODS.LSQ_ANALYSIS that the list tests.
enum { LSQ_BIT_LEAST_SQUARES = 1, LSQ_BIT_BUILTIN_LIBRARY = 2 };

struct TMethodListRow {
    int id = 0;
    wxString name;
    wxString description;
    int lsqAnalysis = 0;
    bool hasStandards = false;
};

// A method with standards is always offered. Without standards only one
// without least-squares analysis, and in the calibration workflow only when
// it identifies nuclides with the built-in library.
bool IsMethodListed(bool hasStandards, int lsqAnalysis, bool sampleMode);

// NAME, then " - " and DESCRIPTION when there is one.
wxString MethodButtonLabel(const wxString &name, const wxString &description);

// The activation check: number of methods and the id of the last one
// (0 when there is none). Kit exceptions reach the caller.
int CountMethods(IBPP::Database db, int *lastId);

// CountMethods for a page: false with the kit's message when the database failed.
bool TryCountMethods(IBPP::Database db, int *count, int *lastId, wxString *error);

// Every method in id order with its standards flag, in one transaction.
// Kit exceptions reach the caller.
std::vector<TMethodListRow> ReadMethodList(IBPP::Database db);

// The methods offered, in list order.
std::vector<TMethodListRow> ListedMethods(const std::vector<TMethodListRow> &all, bool sampleMode);

// ReadMethodList + ListedMethods for a page: false with the kit's message
// when the database failed, so that the page can refuse and stay usable.
bool LoadListedMethods(IBPP::Database db, bool sampleMode, std::vector<TMethodListRow> *out, wxString *error);
