// The program "zolvex".
#include "main/app.h"

#include <wx/debug.h>
#include <wx/log.h>

wxIMPLEMENT_APP_NO_MAIN(TZolApp);

int main(int argc, char **argv)
{
    // Toolkit assertions are ignored; its debug and trace messages dropped.
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);
    return wxEntry(argc, argv);
}
