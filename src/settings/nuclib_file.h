// A method's user nuclide library read from a "*.dat" file and judged by the
// library check before it may be stored with the method.
#pragma once

#include <wx/string.h>

#include <string>
#include <vector>

enum {
    NUCLIB_FILE_VALID = 1,        // the check answered 1
    NUCLIB_FILE_FOREIGN_TAG = -1, // the check answered -1: accepted like a valid one
    NUCLIB_FILE_INVALID = 0,      // the check answered 0
    NUCLIB_FILE_UNREADABLE = -2,  // cannot be opened or read, or empty
    NUCLIB_FILE_TOO_LARGE = -3,   // longer than the 64000 bytes a method may hold
};

// Reads the file whole (at most 64000 bytes) and judges the bytes read.
// `bytes` receives them only when the result is accepted; otherwise it is
// left empty.
int LoadNucLibFile(const std::string &path, std::vector<unsigned char> *bytes);

inline bool NucLibFileAccepted(int result)
{
    return result == NUCLIB_FILE_VALID || result == NUCLIB_FILE_FOREIGN_TAG;
}

// The refusal message of a result that is not accepted; empty otherwise.
wxString NucLibFileMessage(int result);
