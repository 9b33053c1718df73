// Correction lookup tables as bytes: the line split and the form check that
// decides whether a table may be stored. The measurement's factor reads the
// same lines with the same number rule (geomcorr.h), so whatever the check
// admits the measurement can use.
#pragma once

#include <string>
#include <vector>

// Lines of a table: LF, CR LF or CR end a line; a line end after the last
// line adds no empty line. The line ends are not part of the lines.
std::vector<std::string> LookupTableLines(const std::string &bytes);

// A number of a table as the check takes it: leading white space allowed,
// nothing after the number, and otherwise the correction number rule
// (a decimal point in every language, the language's separator too).
bool ReadLookupNumber(const std::string &token, double *value, char languageSeparator);

enum TLookupTableCheck {
    LUT_VALID = 0,
    LUT_NOT_TEXT = 1, // not UTF-8 text
    LUT_INVALID = 2,  // not a table
};

// Line 1 one number (the factor); line 2 may hold "Param:" (a header, the rest
// ignored); every further line a point: x before the first space, y after the
// last one (the same text without a space), x never falling. No lines at all
// is an empty table and valid.
TLookupTableCheck CheckLookupTable(const std::string &bytes, char languageSeparator);
