// The display-free tests need wxWidgets' base (file-system handlers,
// translations) set up once for the whole program.
#include "testkit/wx_env.h"
