// The field checks of the record-driven forms as plain functions over the
// entry's text, so that every rule can be tested without a window. A check
// returns the catalogue key of its message (empty when the entry passed) and
// the value it read; the form translates the key and glues the label on.
#pragma once

#include <wx/string.h>

// Flag bits of a form field.
enum : int {
    DLG_ALNUM_ONLY = 0x01,    // text: ASCII letters and digits only
    DLG_NO_DIGITS = 0x02,     // text
    DLG_NOT_EMPTY = 0x08,     // text, choice by text, integer and real (not with DLG_EMPTY_DEFAULT)
    DLG_NO_SPACES = 0x10,     // text
    DLG_HIDDEN = 0x20,        // text, integer, real: password-style entry
    DLG_DISABLED = 0x40,      // every kind
    DLG_EMPTY_DEFAULT = 0x80, // integer, real: empty entry <-> default value
};

struct TFieldCheck {
    wxString Message; // untranslated catalogue key; empty when the entry passed
    wxString Text;    // text and choice-by-text fields
    int Int = 0;      // integer fields
    float Real = 0;   // real fields
    bool Ok() const { return Message.empty(); }
};

// Text field: the length, then the first of spaces, digits and invalid
// characters, then emptiness.
TFieldCheck CheckTextField(const wxString &text, int flags, int maxLength);
// Choice by text: the length (its variable feeds columns of limited length),
// then emptiness; the characters are free.
TFieldCheck CheckChoiceText(const wxString &text, int flags, int maxLength);
// Integer field: base 10, 32 bits, limits compared as floats.
TFieldCheck CheckIntField(const wxString &text, int flags, int defaultValue, float minimum, float maximum);
// Real field: "." and decimalSeparator are both taken as the decimal mark;
// limits compared as doubles; the value must fit a float.
TFieldCheck CheckRealField(const wxString &text, int flags, float defaultValue, float minimum, float maximum,
                           const wxString &decimalSeparator);

// The decimal separator of the current C locale (number category).
wxString LocaleDecimalSeparator();
// The text shown for a failed check: the translated key followed directly by
// the field's label ("Field cannot be empty:Name").
wxString FieldCheckMessage(const wxString &key, const wxString &label);
