// The database administration dialog of the administration mode. This
// stand-in says that the administration is not available yet and closes,
// which ends the program.
#pragma once

#include <wx/dialog.h>

class TAdminDialog : public wxDialog {
public:
    explicit TAdminDialog(wxWindow *parent);
};
