// Pages that show their content in a raised panel centred both ways (the
// measuring pages, the settings list pages).
#pragma once

#include "ui/group_panel.h"

#include <wx/panel.h>
#include <wx/sizer.h>

// Lays the page out anew (deleting its old layout) around a new panel of
// `style` with a vertical sizer; returns the panel and its sizer in *column.
inline wxPanel *CentredInnerPanel(wxWindow *page, wxBoxSizer **column, long style = wxBORDER_RAISED)
{
    wxBoxSizer *outer = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer *row = new wxBoxSizer(wxHORIZONTAL);
    wxPanel *inner = new TGroupPanel(page, wxID_ANY, wxDefaultPosition, wxDefaultSize, style);
    *column = new wxBoxSizer(wxVERTICAL);
    inner->SetSizer(*column);
    row->AddStretchSpacer();
    row->Add(inner, 0, wxEXPAND);
    row->AddStretchSpacer();
    outer->AddStretchSpacer();
    outer->Add(row, 0, wxEXPAND);
    outer->AddStretchSpacer();
    page->SetSizer(outer);
    return inner;
}
