// The rights check before a user command and the user-name aliases of the
// server administrator, as plain decisions. The window side (TestPrec, the
// login dialog) feeds them from DB and Device and shows the refusal through
// the dialog service.
#pragma once

#include <wx/string.h>

// Rights levels that commands ask for; an account's group is one of them.
enum {
    RIGHTS_ADMINISTRATOR = 0, // the database administrator account only
    RIGHTS_POWER_USER = 1,
    RIGHTS_USER = 2,
};

// What the rights check reads, as it stands at the call.
struct TPrecInput {
    bool DatabaseConnected = false;
    bool IsRoot = false;     // DB.IsRoot(): the administrator's login stands
    int Group = RIGHTS_USER; // DB's group, as read at the login
    int Level = RIGHTS_USER; // the level the command asks for
    int NeedDevice = 0;      // non-zero: an instrument must be connected
    bool DeviceConnected = false;
};

struct TPrecDecision {
    bool Allowed = false;
    // Untranslated refusal text for the "Error" box; null when allowed.
    const char *Message = nullptr;
};

constexpr const char *kNoRightsMessage = "You do not have sufficient rights to perform this operation!";
constexpr const char *kNoDeviceMessage = "Gamma measuring device must be connected to perform this operation!";

// The decision of TestPrec. With the database disconnected nobody holds any
// rights: the user name and group left from an earlier login no longer mean
// anything. A group outside 0..2 holds no rights either.
TPrecDecision DecidePrec(const TPrecInput &in);

// The server administrator account "SYSDBA", compared ignoring case
// (the database layer's test).
bool IsAdministratorAccount(const wxString &userName);

// The user name the Login button hands on: the translation of
// "Administrator", "Admin" and "root" (ignoring case) stand for "SYSDBA";
// anything else passes unchanged. administratorText is the translation of
// "Administrator" in use.
wxString MapLoginAlias(const wxString &typed, const wxString &administratorText);
wxString MapLoginAlias(const wxString &typed);

// The user name the login dialog shows for a stored one: "SYSDBA" (any case)
// appears as the translation of "Administrator".
wxString LoginShownName(const wxString &stored, const wxString &administratorText);
wxString LoginShownName(const wxString &stored);
