/*
 * Implements the page panel base and the heading label; AddPageTitle makes the heading a child of
 * the page itself and centres it in the given sizer.
 */
#include "settings/settings_page.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

TSettingsPage::TSettingsPage(wxWindow *parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER)
{
}

wxStaticText *NewPageTitle(wxWindow *parent, const wxString &text, long style)
{
    auto *title = new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, style);
    // Starts from the control's own font, so only its size and weight change and the face stays.
    wxFont font = title->GetFont();
    font.SetPointSize(14);
    font.SetWeight(wxFONTWEIGHT_BOLD);
    title->SetFont(font);
    return title;
}

wxStaticText *TSettingsPage::AddPageTitle(wxSizer *sizer, const wxString &title)
{
    wxStaticText *text = NewPageTitle(this, title, wxALIGN_CENTRE_HORIZONTAL);
    sizer->Add(text, 0, wxALL | wxALIGN_CENTRE_HORIZONTAL, 5);
    return text;
}
