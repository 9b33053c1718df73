// Start-up decisions that need no window: the administration-mode test, the
// main window's first geometry and the program's lock file.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

// Administration mode: the one argument "dbsetup" (any case; args[0] is the
// program), or no database configured.
bool TestAdminMode(const wxArrayString &args, const wxString &databaseName);

struct TZolGeometry {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool operator==(const TZolGeometry &o) const
    {
        return Left == o.Left && Top == o.Top && Width == o.Width && Height == o.Height;
    }
};

// The stored geometry, or the whole work area (workWidth x workHeight at
// 0, 0) when any stored value lies outside it or below the minimum size.
TZolGeometry InitPosSize(const TZolGeometry &stored, int workWidth, int workHeight, int minWidth, int minHeight);

// Path of the lock file held while the program runs, in place of a named
// mutex: $XDG_RUNTIME_DIR/zolvex.lock, else beside the options file. The
// updater receives it.
wxString ZolMutexPath();
// Opens the lock file (never following a symbolic link) and holds a shared
// lock on it until the process ends. The result is not examined by the
// program: a second copy starts normally.
bool CreateZolMutex(const wxString &path);
