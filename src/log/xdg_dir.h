// The program's own folder under an XDG base directory.
#pragma once

#include <string>

// "$<variable>/zolvex" when the variable holds an absolute path, else
// "$HOME/<homeFallback>/zolvex" when HOME does, else "".
std::string XdgZolvexDir(const char *variable, const char *homeFallback);
