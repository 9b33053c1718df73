/*
 * Lists the entry names of a ZIP archive, read either from a file or from bytes in memory, and
 * deletes a file or a whole directory tree. Both listing entry points hand a range reader to one
 * parser. The parser locates and checks the end-of-central-directory record, then reads the
 * central directory and walks its 46-byte headers. Names are returned as raw bytes, without any
 * decoding.
 */
#include "app/archive_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ftw.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace zolupdate {

namespace {

// Closes the file when the FilePtr goes out of scope, so every early return in ReadZipEntryNames
// still closes it.
struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Little-endian value; bytes 0x34, 0x12 give 0x1234.
uint32_t Le16(const unsigned char *p)
{
    return p[0] | (p[1] << 8);
}

uint32_t Le32(const unsigned char *p)
{
    // The top byte is cast first so the shift by 24 happens unsigned rather than in int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Reads `n` bytes at `offset` of the archive into `out`; false when it cannot.
using ZipRangeReader = std::function<bool(off_t offset, size_t n, unsigned char *out)>;

// Returns false on any malformed or unsupported layout, and names may then hold the entries parsed
// before the failure.
bool ReadZipEntryNamesWith(off_t fileSize, const ZipRangeReader &read, std::vector<std::string> &names)
{
    names.clear();
    // The end record (22 bytes and a comment of up to 65535) closes the file.
    const off_t tailSize = std::min<off_t>(fileSize, 22 + 65535);
    if (tailSize < 22)
        return false;
    std::vector<unsigned char> tail(static_cast<size_t>(tailSize));
    if (!read(fileSize - tailSize, tail.size(), tail.data()))
        return false;
    size_t end = std::string::npos;
    // Scans backward from the last offset where a 22-byte record fits, taking the last signature
    // whose comment length ends exactly at the tail's end; with a 22-byte tail only i = 0 is
    // tried.
    for (size_t i = tail.size() - 22 + 1; i-- > 0;)
        if (Le32(&tail[i]) == 0x06054b50 && i + 22 + Le16(&tail[i + 20]) == tail.size()) {
            end = i;
            break;
        }
    if (end == std::string::npos)
        return false;
    const unsigned char *e = &tail[end];
    const uint32_t disk = Le16(e + 4), cdDisk = Le16(e + 6), entriesHere = Le16(e + 8), entries = Le16(e + 10);
    const uint32_t cdSize = Le32(e + 12), cdOffset = Le32(e + 16);
    // Split archives and ZIP64 (marked by all-ones fields) are not taken.
    if (disk != 0 || cdDisk != 0 || entriesHere != entries || entries == 0xffff || cdSize == 0xffffffff ||
        cdOffset == 0xffffffff)
        return false;
    // Absolute offset of the end record; the central directory must end at or before it.
    const off_t endPos = fileSize - tailSize + static_cast<off_t>(end);
    if (static_cast<off_t>(cdOffset) + static_cast<off_t>(cdSize) > endPos)
        return false;
    std::vector<unsigned char> cd(cdSize);
    if (!read(cdOffset, cd.size(), cd.data()))
        return false;
    size_t p = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        if (p + 46 > cd.size() || Le32(&cd[p]) != 0x02014b50)
            return false;
        // Name, extra and comment lengths sit at offsets 28, 30 and 32 of each header, and the
        // name follows the 46 fixed bytes.
        const size_t nameLen = Le16(&cd[p + 28]), extraLen = Le16(&cd[p + 30]), commentLen = Le16(&cd[p + 32]);
        if (p + 46 + nameLen + extraLen + commentLen > cd.size())
            return false;
        names.emplace_back(reinterpret_cast<const char *>(&cd[p + 46]), nameLen);
        // A 10-byte name with no extra field or comment advances p by 56.
        p += 46 + nameLen + extraLen + commentLen;
    }
    return true;
}

} // namespace

bool ReadZipEntryNames(const std::string &zipPath, std::vector<std::string> &names)
{
    names.clear();
    FilePtr f(std::fopen(zipPath.c_str(), "rb"));
    // Seeking to the end lets ftello report the size, with fseeko and ftello keeping large offsets
    // in off_t.
    if (!f || ::fseeko(f.get(), 0, SEEK_END) != 0)
        return false;
    const off_t fileSize = ::ftello(f.get());
    return ReadZipEntryNamesWith(
        fileSize,
        [&](off_t offset, size_t n, unsigned char *out) {
            return ::fseeko(f.get(), offset, SEEK_SET) == 0 && std::fread(out, 1, n, f.get()) == n;
        },
        names);
}

bool ReadZipEntryNamesFromBytes(const std::string &archive, std::vector<std::string> &names)
{
    return ReadZipEntryNamesWith(
        static_cast<off_t>(archive.size()),
        [&](off_t offset, size_t n, unsigned char *out) {
            // Testing n against size minus offset rejects out-of-range reads without computing
            // offset + n, which could overflow.
            if (offset < 0 || static_cast<size_t>(offset) > archive.size() || n > archive.size() - size_t(offset))
                return false;
            std::memcpy(out, archive.data() + offset, n);
            return true;
        },
        names);
}

bool RemoveTree(const std::string &path)
{
    // lstat does not follow links, so a symbolic link is unlinked itself; a path that does not
    // exist counts as success.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(path.c_str()) == 0;
    auto remove = [](const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); };
    // FTW_DEPTH visits children before their directory so each directory is empty when removed,
    // FTW_PHYS leaves links unfollowed, and the walk stops at the first nonzero result from
    // remove.
    return ::nftw(path.c_str(), remove, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

} // namespace zolupdate
