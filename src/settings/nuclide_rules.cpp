/*
 * Produces the values the nuclide page displays and the checks its two dialogs run, without any
 * window. Unit labels come from a fixed table indexed by unit code and are translated on each
 * call. Nuclide names come from the built-in default library. Each Check function returns an empty
 * string to accept an entry or a translated message to refuse it.
 */
#include "settings/nuclide_rules.h"

#include "analysis/nuclib.h"
#include "analysis/nucname.h"

#include <wx/translation.h>

#include <cstdint>

namespace {

// wxTRANSLATE only marks the keys for extraction; wxGetTranslation translates them when they are
// used.
const char *const UnitKeys[NUCLIDE_UNIT_COUNT] = {
    wxTRANSLATE("Seconds"), wxTRANSLATE("Hours"),          wxTRANSLATE("Days"),          wxTRANSLATE("Months"),
    wxTRANSLATE("Years"),   wxTRANSLATE("Thousand years"), wxTRANSLATE("Million years"),
};

} // namespace

wxArrayString OfferedNuclideNames()
{
    wxArrayString names;
    const nuclib_t &lib = def_nuclide_lib_u;
    // The loop also stops early if the library returns no entry for an index below its reported
    // count.
    int count = nuclib_count(lib.bytes, sizeof lib.bytes);
    for (int i = 0; i < count; ++i) {
        const nuclib_entry_t *e = get_nuclide(lib.bytes, sizeof lib.bytes, i);
        if (!e)
            break;
        int32_t code = nuclib_entry_code(e);
        char text[NUCNAME_SIZE] = {0};
        get_nuclide_name(code, text);
        wxString name = wxString::FromUTF8(text);
        // The case-sensitive lookup keeps only the first occurrence, so a name repeated in the
        // library is offered once, at its earlier position.
        if (names.Index(name, true) == wxNOT_FOUND)
            names.Add(name);
    }
    return names;
}

wxArrayString NuclideUnitLabels()
{
    wxArrayString labels;
    for (const char *key : UnitKeys)
        labels.Add(wxGetTranslation(key));
    return labels;
}

wxString NuclideUnitCell(int unit)
{
    if (unit < 0 || unit >= NUCLIDE_UNIT_COUNT)
        return wxString();
    return wxGetTranslation(UnitKeys[unit]);
}

wxString HalfLifeCell(float halfLife)
{
    return wxString::Format("%.2f", (double)halfLife);
}

wxString RoiBoundCell(float energy)
{
    return wxString::Format("%.1f", (double)energy);
}

int ClampRoiColor(int color, int count)
{
    // With 4 colours, 7 gives 3, -2 gives 0 and 2 stays 2; with an empty table the result is -1.
    if (count <= 0)
        return -1;
    if (color >= count)
        return count - 1;
    return color < 0 ? 0 : color;
}

wxString RoiColorCell(int color, const wxString *names, int count)
{
    int i = ClampRoiColor(color, count);
    return i < 0 ? wxString() : names[i];
}

int KeptChoice(int picked, int stored)
{
    return picked < 0 ? stored : picked;
}

wxString CheckNuclideEntry(const wxString &name, const wxString &openedName, float halfLife,
                           const std::function<bool(const wxString &)> &nameExists)
{
    if (name.length() > (size_t)NUCLIDE_NAME_MAX)
        return wxString::Format(_("Nuclide name cannot be longer than %d characters!"), NUCLIDE_NAME_MAX);
    // Decay corrections divide by the half-life.
    if (!(halfLife > 0))
        return _("Half life must be greater than 0!");
    // An unchanged name skips the catalogue lookup, so a nuclide is never refused as a duplicate
    // of itself.
    if (name == openedName)
        return wxString();
    if (nameExists(name))
        return _("Nuclide with same name already exists!");
    return wxString();
}

wxString CheckRoiEntry(float lo, float hi)
{
    if (lo >= hi)
        return _("TO must be greater than FROM!");
    return wxString();
}

wxString CheckRoiAdd(const TRoiLoad &load)
{
    // One more region raises the nuclide's own count by one and each method's count by its uses of
    // this nuclide. For example, a method at 48 using the nuclide twice reaches 50 and passes; at
    // 49 it would reach 51 and is refused.
    if (load.nuclideRois + 1 > ROI_MAX)
        return wxString::Format(_("A nuclide cannot have more than %d ROIs!"), ROI_MAX);
    for (const TMethodRoiLoad &m : load.methods)
        if (m.rois + m.nuclideUses > ROI_MAX)
            return wxString::Format(_("Method '%s' cannot have more than %d ROIs over its nuclides!"), m.methodName,
                                    ROI_MAX);
    return wxString();
}
