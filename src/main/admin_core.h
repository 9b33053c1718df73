// Decisions of the database administration dialog, without windows: which
// server name means this computer, and what the two test states show.
#pragma once

#include <wx/string.h>

#include <chrono>

namespace zoladmin {

// Results of the server and the database test.
enum TTestState { StateUntested = 0, StatePassed = 1, StateFailed = 2 };

enum class TStateIcon {
    Success,    // "icons/ok.png"
    Failure,    // "icons/nook.png"
    Untested,   // "icons/ok2.png"
    NoDatabase, // "icons/okno2.png"
};

// Resource archive entry of an icon.
const char *IconEntry(TStateIcon icon);

// True for an empty name, "localhost" or the translated "Local computer"
// (`localText`), both ignoring case: the database server on this computer.
bool IsLocalHost(const wxString &serverName, const wxString &localText);
// The server name as stored and handed to the database: empty for this computer.
wxString NormalizeServerName(const wxString &serverName, const wxString &localText);

// What the dialog shows for its two states.
struct TAdminView {
    TStateIcon serverIcon = TStateIcon::Untested;
    TStateIcon databaseIcon = TStateIcon::Untested;
    bool connect = false, disconnect = false, create = false, open = false, drop = false, ok = false;
};

// The server state decides the server icon and "Connect", "Disconnect",
// "Create database", "Open database"; the database state alone decides the
// database icon (no-database when untested without a path) and "Delete
// database"; "Ok" needs both passed.
TAdminView AdminView(int serverState, int databaseState, bool hasDatabasePath);

// How a database step that the dialog waited for ended.
enum class TStepEnd {
    Done,       // it returned, with its code
    Unanswered, // given up: the server did not answer in time
    HalfWay,    // given up after it began to write: the database may be incomplete
    Quit,       // the program is ending: nothing more is shown or asked
};

// When the dialog stops waiting for a database step: one that only attaches
// once `attach` has passed since it began; one that writes (a creation, an
// upgrade, the default data) only once the server has not answered for
// `silence`, however long it works.
class TStepDeadline {
public:
    using Clock = std::chrono::steady_clock;
    TStepDeadline(Clock::duration attach, Clock::duration silence, Clock::time_point start)
        : attach(attach), silence(silence), start(start), lastAnswer(start)
    {
    }
    // Asked at every round of the wait with what the step tells now; true:
    // give it up.
    bool Passed(Clock::time_point now, bool writing, unsigned long answers);

private:
    Clock::duration attach, silence;
    Clock::time_point start, lastAnswer;
    unsigned long answers = 0;
};

} // namespace zoladmin
