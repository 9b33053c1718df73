// Arbitrary bytes offered as a report template: the archive check must give
// an answer, and whatever it accepts holds the template page and no entry
// that could leave its folder.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/archive_files.h"
#include "settings/template_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    wxString reason;
    if (!CheckTemplateArchive(bytes, &reason)) {
        if (reason.empty())
            std::abort(); // a refusal always says why
        return 0;
    }
    std::vector<std::string> names;
    if (!zolupdate::ReadZipEntryNamesFromBytes(bytes, names))
        std::abort();
    bool page = false;
    for (const std::string &n : names) {
        if (n.empty() || n[0] == '/' || n.find('\\') != std::string::npos || n == ".." || n.rfind("../", 0) == 0 ||
            n.find("/../") != std::string::npos)
            std::abort();
        page = page || n == "template.html";
    }
    if (!page)
        std::abort();
    return 0;
}
