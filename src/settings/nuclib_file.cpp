/*
 * Reads a nuclide library file into memory and sorts it into one of five results: unreadable, too
 * large, rejected by the library check, or accepted with either of the check's two accepting
 * answers. NucLibFileMessage turns each refused result into the text shown to the user.
 */
#include "settings/nuclib_file.h"

#include "analysis/nuclib.h"

#include <wx/intl.h>

#include <cstdio>

int LoadNucLibFile(const std::string &path, std::vector<unsigned char> *bytes)
{
    bytes->clear();
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return NUCLIB_FILE_UNREADABLE;
    // One byte more than allowed tells a longer file from one that fits.
    std::vector<unsigned char> buf(NUCLIB_MAX_SIZE + 1);
    const size_t n = std::fread(buf.data(), 1, buf.size(), f);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed || n == 0)
        return NUCLIB_FILE_UNREADABLE;
    if (n > NUCLIB_MAX_SIZE)
        return NUCLIB_FILE_TOO_LARGE;
    buf.resize(n);
    const int check = nuclib_check_library(buf.data(), buf.size());
    // Only the two accepting answers hand the bytes over. The swap leaves `bytes` holding exactly
    // the n bytes read, so a 100-byte file yields a 100-element vector.
    if (check == 1 || check == -1) {
        bytes->swap(buf);
        return check == 1 ? NUCLIB_FILE_VALID : NUCLIB_FILE_FOREIGN_TAG;
    }
    return NUCLIB_FILE_INVALID;
}

wxString NucLibFileMessage(int result)
{
    switch (result) {
    case NUCLIB_FILE_UNREADABLE: return _("The nuclide library file cannot be read!");
    case NUCLIB_FILE_TOO_LARGE: return _("The nuclide library file is larger than 64000 bytes!");
    case NUCLIB_FILE_INVALID: return _("The file is not a valid nuclide library!");
    default: return wxString();
    }
}
