/*
 * Turns a packed nuclide code into its display name and its category text. The name is the text
 * looked up by the element byte, then "-mass" when the mass field is nonzero, then "m" and "sh"
 * from the two flag bits. The category is one of four fixed three-letter texts, or empty.
 */
#include "analysis/nucname.h"

#include <stdio.h>
#include <string.h>

namespace {

// Index = atomic number. 104 and 105 carry their present symbols; the
// heavier ones up to 111 likewise, then the placeholder names 112..118.
const char *const kSymbols[119] = {
    "",   "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne",  "Na",  "Mg",  "Al",  "Si",  "P",   "S",
    "Cl", "Ar", "K",  "Ca", "Sc", "Ti", "V",  "Cr", "Mn", "Fe", "Co",  "Ni",  "Cu",  "Zn",  "Ga",  "Ge",  "As",
    "Se", "Br", "Kr", "Rb", "Sr", "Y",  "Zr", "Nb", "Mo", "Tc", "Ru",  "Rh",  "Pd",  "Ag",  "Cd",  "In",  "Sn",
    "Sb", "Te", "I",  "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd", "Pm",  "Sm",  "Eu",  "Gd",  "Tb",  "Dy",  "Ho",
    "Er", "Tm", "Yb", "Lu", "Hf", "Ta", "W",  "Re", "Os", "Ir", "Pt",  "Au",  "Hg",  "Tl",  "Pb",  "Bi",  "Po",
    "At", "Rn", "Fr", "Ra", "Ac", "Th", "Pa", "U",  "Np", "Pu", "Am",  "Cm",  "Bk",  "Cf",  "Es",  "Fm",  "Md",
    "No", "Lr", "Rf", "Db", "Sg", "Bh", "Hs", "Mt", "Ds", "Rg", "Uub", "UUt", "UUq", "UUp", "UUh", "UUs", "UUo",
};

// Element codes 200..207: material classes rather than nuclides.
const char *const kClasses[8] = {"NU", "DU", "LEU", "HEU", "RGPu", "WGPu", "AmBeN", "Neut"};

const char *const kCategories[4] = {"NAT", "IND", "MED", "SNM"};

// Codes 119..127, 129..199 and anything above 207 all fall through to "Undefined".
const char *element_text(int element)
{
    if (element >= 0 && element <= 118)
        return kSymbols[element];
    if (element == NUC_UNIDENTIFIED)
        return "Unidentified";
    if (element >= 200 && element <= 207)
        return kClasses[element - 200];
    return "Undefined";
}

} // namespace

extern "C" void get_nuclide_name(int code, char *text)
{
    // Longest result: "Unidentified" + "-511" + "m" + "sh" = 19 characters.
    const char *sym = element_text(nuc_element(code));
    // The symbol is copied without its NUL; the suffixes are appended after it and the final store
    // terminates the whole text.
    size_t pos = strlen(sym);
    memcpy(text, sym, pos);
    int mass = nuc_mass(code);
    if (mass != 0)
        pos += (size_t)snprintf(text + pos, NUCNAME_SIZE - pos, "-%d", mass);
    if (code & NUC_FLAG_META)
        text[pos++] = 'm';
    if (code & NUC_FLAG_SH) {
        text[pos++] = 's';
        text[pos++] = 'h';
    }
    text[pos] = '\0';
}

extern "C" void get_nuclide_type(int code, char *text)
{
    int cat = nuc_category(code);
    // Categories 4..7 fit the 3-bit field but have no text, so they get an empty string; an
    // unidentified element gets empty text whatever its category.
    if (nuc_element(code) == NUC_UNIDENTIFIED || cat > 3) {
        text[0] = '\0';
        return;
    }
    // Copies four bytes, the three letters and their NUL, so `text` ends up terminated.
    memcpy(text, kCategories[cat], 4);
}
