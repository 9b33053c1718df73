#include "settings/settings_page.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

TSettingsPage::TSettingsPage(wxWindow *parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER)
{
}

wxStaticText *TSettingsPage::AddPageTitle(wxSizer *sizer, const wxString &title)
{
    auto *text = new wxStaticText(this, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    wxFont font = text->GetFont();
    font.SetPointSize(14);
    font.SetWeight(wxFONTWEIGHT_BOLD);
    text->SetFont(font);
    sizer->Add(text, 0, wxALL | wxALIGN_CENTRE_HORIZONTAL, 5);
    return text;
}
