// One page of the settings notebook. The panel owns only the notebook; each
// page builds its own controls, binds their events itself and reads its lists
// again whenever it comes to the front.
#pragma once

#include <wx/panel.h>
#include <wx/string.h>

class wxSizer;
class wxStaticText;

// A settings page heading: 14-point bold text on `parent`.
wxStaticText *NewPageTitle(wxWindow *parent, const wxString &text, long style = 0);

class TSettingsPage : public wxPanel {
public:
    explicit TSettingsPage(wxWindow *parent);

    // Called by the panel each time this page is brought to the front (and for
    // the first page when the panel is built). Pages without lists keep what
    // they show.
    virtual void RefreshPage() {}

protected:
    // The page heading of the list pages: 14-point bold, centred, added to
    // `sizer` with a 5-pixel border.
    wxStaticText *AddPageTitle(wxSizer *sizer, const wxString &title);
};
