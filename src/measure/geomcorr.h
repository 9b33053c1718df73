// Geometry correction: the factor by which a nuclide's activity is scaled,
// read from a method's correction function for the value of one numeric
// sample-description field.
//
// Function text, one item per line: line 1 the scale s applied to the field
// value (x = value * s); data lines "x y" (x before the first blank, y after
// the last one), ascending in x; or, after a line containing "Param:" and the
// catalogue names of the nuclides, table lines "x y1 y2 ..." with one column
// per name ("Param:" is column 1). Between two points the factor is
// interpolated linearly, outside the table it is the nearest end's y. Any
// malformed item ends the reading with the result reached so far.
#pragma once

#include <wx/string.h>

#include <string>

// A number of a correction function: optional sign, digits with at most one
// decimal separator, optional exponent; the separator is the point or, too,
// `languageSeparator`. The whole token must be the number and it must be
// finite. The corrections page checks tables with the same reader.
bool ParseCorrNumber(const std::string &token, double *value, char languageSeparator);
bool ParseCorrNumber(const std::string &token, double *value);

// Decimal separator of the current language (the point when it has none of
// one byte).
char LanguageDecimalSeparator();

// The factor for `x` (the field's value) and the nuclide with catalogue name
// `nuclideName`; 1 without any usable item. Computed in single precision.
double GeomFactor(const std::string &functionText, double x, const wxString &nuclideName, char languageSeparator);
double GeomFactor(const std::string &functionText, double x, const wxString &nuclideName);
