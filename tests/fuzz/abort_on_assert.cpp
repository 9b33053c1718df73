// Linked into every fuzz target: a toolkit assertion is a finding. The
// program itself ignores them, so a failed conversion would pass unseen.
#include <cstdio>
#include <cstdlib>

#include <wx/debug.h>
#include <wx/string.h>

namespace {

void abort_on_assert(const wxString &file, int line, const wxString &, const wxString &cond, const wxString &msg)
{
    std::fprintf(stderr, "wx assertion at %s:%d: %s %s\n", static_cast<const char *>(file.mb_str()), line,
                 static_cast<const char *>(cond.mb_str()), static_cast<const char *>(msg.mb_str()));
    std::abort();
}

[[maybe_unused]] const bool installed = (wxSetAssertHandler(abort_on_assert), true);

} // namespace
