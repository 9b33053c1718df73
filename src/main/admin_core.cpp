/*
 * Pure decisions for the administration dialog: icon resource names, whether a server name means
 * this computer, the icons and buttons for a pair of test states, and the deadline of a step it
 * waits on. No windows are involved, so the dialog calls these and only applies the results.
 */
#include "main/admin_core.h"

namespace zoladmin {

const char *IconEntry(TStateIcon icon)
{
    switch (icon) {
    case TStateIcon::Success: return "icons/ok.png";
    case TStateIcon::Failure: return "icons/nook.png";
    case TStateIcon::Untested: return "icons/ok2.png";
    case TStateIcon::NoDatabase: return "icons/okno2.png";
    }
    // Reached only by a value outside the four enumerators.
    return "";
}

bool IsLocalHost(const wxString &serverName, const wxString &localText)
{
    // IsSameAs with false compares without regard to case, so "LocalHost" counts too.
    return serverName.empty() || serverName.IsSameAs(localText, false) || serverName.IsSameAs("localhost", false);
}

wxString NormalizeServerName(const wxString &serverName, const wxString &localText)
{
    return IsLocalHost(serverName, localText) ? wxString() : serverName;
}

TAdminView AdminView(int serverState, int databaseState, bool hasDatabasePath)
{
    TAdminView v;
    switch (serverState) {
    case StatePassed:
        v.serverIcon = TStateIcon::Success;
        v.disconnect = v.create = v.open = true;
        break;
    case StateFailed:
        v.serverIcon = TStateIcon::Failure;
        v.connect = true;
        break;
    // Untested and any unknown value show the untested icon and offer only Connect.
    default:
        v.serverIcon = TStateIcon::Untested;
        v.connect = true;
        break;
    }
    switch (databaseState) {
    case StatePassed:
        v.databaseIcon = TStateIcon::Success;
        v.drop = true;
        break;
    case StateFailed: v.databaseIcon = TStateIcon::Failure; break;
    // Failed keeps the failure icon even without a path; only an untested state without a path
    // shows the no-database icon.
    default: v.databaseIcon = hasDatabasePath ? TStateIcon::Untested : TStateIcon::NoDatabase; break;
    }
    v.ok = serverState == StatePassed && databaseState == StatePassed;
    return v;
}

bool TStepDeadline::Passed(Clock::time_point now, bool writing, unsigned long answered)
{
    // Each change in the step's answer count restarts the silence, whatever the size of the jump.
    // With silence 30 s and a change seen at 50 s, a writing step is given up at 80 s, not 79 s.
    // The attach limit counts from start whatever the answers.
    if (answered != answers) {
        answers = answered;
        lastAnswer = now;
    }
    return writing ? now - lastAnswer >= silence : now - start >= attach;
}

} // namespace zoladmin
