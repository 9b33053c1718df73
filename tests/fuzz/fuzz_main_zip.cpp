// Arbitrary archives (as downloaded) through the entry-name reader and the
// unpacking into a scratch folder; nothing may land outside it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "main/update_files_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One scratch folder for the run, removed at exit.
    static const struct Scratch {
        Scratch()
        {
            const char *tmp = std::getenv("TMPDIR");
            std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/zolvex_fuzz_XXXXXX";
            if (::mkdtemp(t.data()))
                path = t;
        }
        ~Scratch() { zolupdate::RemoveTree(path); }
        std::string path;
    } scratch;
    const std::string &base = scratch.path;
    if (base.empty())
        return 0;
    const std::string zip = base + "/in.zip", folder = base + "/out";
    if (FILE *f = std::fopen(zip.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    std::vector<std::string> names;
    zolupdate::ReadZipEntryNames(zip, names);
    zolupdate::RemoveTree(folder);
    if (::mkdir(folder.c_str(), 0700) == 0)
        zolupdate::UnpackArchive(zip, folder);
    zolupdate::RemoveTree(folder);
    return 0;
}
