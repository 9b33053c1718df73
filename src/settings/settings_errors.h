// Database failures of the settings pages. Every piece of database work runs
// inside one of these guards, so that no exception leaves an event handler
// (which would end the program). On a failure the open transaction is rolled
// back, the database's sentence goes to the error log (the kit's whole text
// to the events log), and editing handlers show the "Error" box with the
// message of the database error code (nothing of the kit's text reaches the
// screen). List fills stay quiet on screen.
#pragma once

#include <wx/string.h>

#include <functional>

#include "fbkit/ibpp.h"

class wxWindow;

enum class TFailureReport {
    Quiet, // fills: the error log only
    Box,   // editing handlers: the error log and the "Error" box
};

// What a failed piece of work left behind.
struct TSettingsFailure {
    bool Failed = false;
    int Code = 0;     // database error code (DB_ERR_...)
    wxString KitText; // the client kit's message (events log only)
};

// Display-free core: runs `work`, catches the client kit's exception (and any
// other exception), writes "<what>: <sentence>" to the error log.
TSettingsFailure SettingsRunLogged(const wxString &what, const std::function<void()> &work);
// As above inside a transaction started on `db`: committed when `work`
// returns, rolled back when it throws.
TSettingsFailure SettingsRunInTransaction(IBPP::Database db, const wxString &what,
                                          const std::function<void(IBPP::Transaction &)> &work);
// The text of the "Error" box for a failure: the error code's message.
wxString SettingsFailureMessage(const TSettingsFailure &failure);

// Window side (settings library): the guards the handlers use. True when the
// work succeeded; on failure the box is shown through the dialog service when
// `report` is Box.
bool SettingsGuard(TFailureReport report, const wxString &what, const std::function<void()> &work,
                   wxWindow *parent = nullptr);
// The work gets a started transaction on the shared connection (DB).
bool SettingsTransaction(TFailureReport report, const wxString &what,
                         const std::function<void(IBPP::Transaction &)> &work, wxWindow *parent = nullptr);
// Shows the "Error" box with `message` (through the dialog service).
void SettingsErrorBox(const wxString &message, wxWindow *parent = nullptr);
