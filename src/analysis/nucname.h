// Nuclide codes and their text forms.
//
// A nuclide code packs: bits 0-7 element (atomic number 1..118, 0 none,
// 128 unidentified, 200..207 special material classes), bits 8-16 mass
// number, bits 17-19 category (0 NAT, 1 IND, 2 MED, 3 SNM), bit 20
// metastable ("m"), bit 21 the "sh" suffix.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define NUC_UNIDENTIFIED 128

#define NUC_CAT_NAT 0
#define NUC_CAT_IND 1
#define NUC_CAT_MED 2
#define NUC_CAT_SNM 3

#define NUC_FLAG_META (1 << 20)
#define NUC_FLAG_SH   (1 << 21)

/* Buffer sizes the two writers below need at most (with the NUL). */
#define NUCNAME_SIZE 20
#define NUCTYPE_SIZE 4

#define NUC_CODE(element, mass, category)                                                                              \
    ((int)(((unsigned)(element)&0xFFu) | ((unsigned)(mass)&0x1FFu) << 8 | ((unsigned)(category)&7u) << 17))

static inline int nuc_element(int code)
{
    return code & 0xFF;
}
static inline int nuc_mass(int code)
{
    return (code >> 8) & 0x1FF;
}
static inline int nuc_category(int code)
{
    return (code >> 17) & 7;
}

/* Writes the name (e.g. "Cs-137", "Tc-99m", "Unidentified") into `text`,
   which holds at least NUCNAME_SIZE bytes. */
void get_nuclide_name(int code, char *text);

/* Writes the category text ("NAT", "IND", "MED", "SNM" or empty) into
   `text`, which holds at least NUCTYPE_SIZE bytes. */
void get_nuclide_type(int code, char *text);

#ifdef __cplusplus
}
#endif
