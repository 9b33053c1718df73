// The rights check before a user command, shown to the user when refused.
#pragma once

// The rights check: true when the user holds the level (0 the database
// administrator only, else groups up to the level) and, when needDevice is
// non-zero, an instrument is connected; otherwise false after the refusal
// was shown. Nobody holds rights while the database is disconnected.
bool TestPrec(int level, int needDevice);
