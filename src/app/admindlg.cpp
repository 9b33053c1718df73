/*
 * Builds the administration dialog, which after construction posts a deferred notice that
 * administration is unavailable, then destroys itself.
 */
#include "app/admindlg.h"

#include "ui/dialogs.h"

#include <wx/intl.h>

TAdminDialog::TAdminDialog(wxWindow *parent) : wxDialog(parent, wxID_ANY, _("Database administration"))
{
    CallAfter([this] {
        ZolMessageBox(_("The database administration is not available in this version."), _("Database administration"),
                      wxOK | wxICON_INFORMATION, this);
        Destroy();
    });
}
