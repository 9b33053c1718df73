// The text in which a form shows a stored real for editing: the shortest
// fixed-notation text (3000000, not 3e+06) that reads back as the same 32-bit
// float, with the language's decimal separator. A field the user leaves as
// it is therefore stores exactly the value it was opened with.
#pragma once

#include <wx/string.h>

#include <string>

// With "." as the decimal mark ("inf", "-inf" and "nan" for the non-finite).
std::string RealEditTextC(float v);
// With the given decimal separator in place of ".".
wxString RealEditText(float v, const wxString &decimalSeparator);
// With the decimal separator of the current C locale (the one the program
// sets from its language option), which the form's real fields accept.
wxString RealEditText(float v);
// The float a form's real field makes of such a text: read as a double in
// "." notation, then rounded to float. False when the text is no number.
bool ReadRealEditText(const std::string &text, float *v);
