// The program "zolvex".
#include "main/app.h"
#include "main/quit_signals.h"
#include "database/db_call.h"

#include <wx/debug.h>
#include <wx/log.h>

#include <cstdio>

#include <unistd.h>

wxIMPLEMENT_APP_NO_MAIN(TZolApp);

int main(int argc, char **argv)
{
    // Before any thread and any attachment: every thread inherits the mask.
    if (!StartQuitSignals())
        fputs("The signals that end the program cannot be received.\n", stderr);
    // Toolkit assertions are ignored; its debug and trace messages dropped.
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);
    int code = wxEntry(argc, argv);
    if (StartEndedBySignal())
        code = 0;
    // A database call given up at the end may still wait inside the client
    // library for a silent server; the statics it may touch must not be
    // destroyed under it. Everything of ours is saved and closed by now.
    if (DetachedCallsRunning() > 0) {
        fflush(stdout);
        fflush(stderr);
        _exit(code);
    }
    return code;
}
