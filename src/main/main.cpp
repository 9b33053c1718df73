// The program "zolvex".
#include "main/app.h"
#include "main/quit_signals.h"

#include <wx/debug.h>
#include <wx/log.h>

#include <cstdio>

wxIMPLEMENT_APP_NO_MAIN(TZolApp);

int main(int argc, char **argv)
{
    // Before any thread and any attachment: every thread inherits the mask.
    if (!StartQuitSignals())
        fputs("The signals that end the program cannot be received.\n", stderr);
    // Toolkit assertions are ignored; its debug and trace messages dropped.
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);
    return wxEntry(argc, argv);
}
