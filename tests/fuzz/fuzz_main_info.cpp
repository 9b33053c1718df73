// Arbitrary info files from the update server through the parser and the
// checks that follow it.
#include <cstdint>
#include <string>

#include "main/update_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    zolupdate::TUpdateInfo info;
    if (zolupdate::ParseInfoFile(text, info)) {
        zolupdate::HasValidSha256(info);
        zolupdate::IsNewerVersion(info);
    }
    std::string rel;
    zolupdate::SafeEntryPath(text, rel);
    return 0;
}
