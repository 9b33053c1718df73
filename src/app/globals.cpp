/*
 * Defines the process-wide objects in a fixed construction order. It also fills the
 * region-of-interest colour table from a constant list of names and RGB values.
 */
#include "app/globals.h"

// Construction order within this file is the order below.
TZolOptions Options;
TZolFS FS;
wxString SelectedDirectory;
TROIColors ROIColors;
wxLocale Locale;
int Operation = 0;

bool TROIColors::Add(const wxString &name, const wxColour &colour)
{
    // The table holds at most MaxColours (64) entries. Further adds are refused and the existing
    // entries are kept.
    if (Count >= MaxColours)
        return false;
    Names[Count] = name;
    Colours[Count] = colour;
    ++Count;
    return true;
}

void FillROIColors(TROIColors &table)
{
    static const struct {
        const char *name;
        unsigned char r, g, b;
    } colours[] = {
        {wxTRANSLATE("Default"), 0, 0, 0},        {wxTRANSLATE("Red"), 255, 0, 0},
        {wxTRANSLATE("Green"), 0, 255, 0},        {wxTRANSLATE("Blue"), 0, 0, 255},
        {wxTRANSLATE("Cyan"), 0, 255, 255},       {wxTRANSLATE("Magenta"), 255, 0, 255},
        {wxTRANSLATE("Yellow"), 255, 255, 0},     {wxTRANSLATE("Orange"), 255, 165, 0},
        {wxTRANSLATE("Lavender"), 230, 230, 250}, {wxTRANSLATE("Light green"), 144, 238, 144},
        {wxTRANSLATE("Pink"), 255, 20, 147},
    };
    // Refilling starts at index 0. wxTRANSLATE only marks the names for the catalogue;
    // wxGetTranslation translates them with whatever locale is active at this call.
    table.Count = 0;
    for (const auto &c : colours)
        table.Add(wxGetTranslation(c.name), wxColour(c.r, c.g, c.b));
}
