/*
 * Unpacks a report template zip into a directory, loads a template file and saves a finished
 * report. The entry names are first read raw from the archive and filtered. Only plain names that
 * no other entry can be confused with are extracted, each one capped at kReportMaxFileBytes. Every
 * write goes through ReplaceFile, which deletes the old file and creates a new one exclusively,
 * without following links.
 */
#include "results/report_archive.h"

#include "app/archive_files.h"
#include "results/report_text.h"

#include <wx/log.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string Utf8(const wxString &s)
{
    // Uses the buffer's length, so embedded NUL characters are kept.
    const wxScopedCharBuffer b = s.utf8_str();
    return std::string(b.data(), b.length());
}

std::string FilePath(const wxString &path)
{
    // Gives the name in the encoding the POSIX calls below expect.
    const wxScopedCharBuffer b = path.fn_str();
    return std::string(b.data(), b.length());
}

bool WriteAll(int fd, const char *p, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as failure, so the loop cannot spin forever.
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Up to `limit` + 1 bytes of a stream: more than `limit` tells the caller
// the data is too large. False on a read error (a wrong CRC among them).
bool ReadCapped(wxInputStream &in, size_t limit, std::string *out)
{
    out->clear();
    char buf[64 * 1024];
    for (;;) {
        in.Read(buf, sizeof buf);
        const size_t n = in.LastRead();
        if (n == 0)
            break;
        out->append(buf, n);
        // Reading stops after the first chunk that passes the limit, so out can exceed it by up to
        // one buffer.
        if (out->size() > limit)
            return true;
    }
    // The end of an entry is an EOF, not a read error, so it returns true.
    return in.GetLastError() != wxSTREAM_READ_ERROR;
}

} // namespace

// Accepts, for example, "report.html". It rejects "img/a.png" (slash), "a..b.css" (double dot),
// "README" (no dot) and names with control bytes.
bool IsPlainTemplateEntryName(const std::string &rawName)
{
    if (rawName.empty() || rawName.find('.') == std::string::npos || rawName.find("..") != std::string::npos)
        return false;
    for (unsigned char c : rawName)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F)
            return false;
    // Invalid UTF-8 converts to an empty string and is rejected here.
    return !wxString::FromUTF8(rawName.data(), rawName.size()).empty();
}

bool ReplaceFile(const std::string &path, const std::string &bytes)
{
    // A missing file (ENOENT) is fine. Removing the old file first lets O_EXCL and O_NOFOLLOW
    // create the path fresh, and a link left there is deleted rather than followed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, bytes.data(), bytes.size());
    if (::close(fd) != 0)
        ok = false;
    // A partly written file is removed.
    if (!ok)
        ::unlink(path.c_str());
    return ok;
}

bool UnpackTemplate(const wxString &zipPath, const wxString &destDir)
{
    // The entry names as stored: the zip stream shows "/x.html" or
    // "./x.html" as "x.html", so a name is checked before that happens.
    std::vector<std::string> rawNames;
    if (!zolupdate::ReadZipEntryNames(FilePath(zipPath), rawNames))
        return false;
    std::set<std::string> plain, shadowed;
    for (const std::string &raw : rawNames) {
        if (IsPlainTemplateEntryName(raw))
            plain.insert(raw);
        else
            shadowed.insert(Utf8(wxZipEntry::GetInternalName(wxString::FromUTF8(raw.data(), raw.size()), wxPATH_UNIX)));
    }

    // A damaged entry is skipped quietly: the stream's own messages would
    // otherwise pop up as a log window.
    wxLogNull quiet;
    wxFFileInputStream file(zipPath);
    if (!file.IsOk())
        return false;
    wxZipInputStream zip(file, wxConvUTF8);
    std::string data;
    for (std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry()); entry; entry.reset(zip.GetNextEntry())) {
        const std::string name = Utf8(entry->GetName(wxPATH_UNIX));
        if (entry->IsDir() || !plain.count(name) || shadowed.count(name))
            continue;
        // An entry over the cap, or one that fails to read, is skipped and the others are still
        // extracted.
        if (!ReadCapped(zip, size_t(kReportMaxFileBytes), &data) || data.size() > size_t(kReportMaxFileBytes)) {
            // The error stays with the stream until cleared, spoiling the entries after it.
            zip.Reset();
            continue;
        }
        // The name is appended directly, so destDir must end in a separator. If one write fails,
        // that file is left out and the loop goes on.
        ReplaceFile(FilePath(destDir) + name, data);
    }
    // Still true when some entries were skipped.
    return true;
}

bool LoadTemplate(const wxString &path, wxString *templateText)
{
    templateText->clear();
    const int fd = ::open(FilePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string bytes;
    char buf[64 * 1024];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        bytes.append(buf, size_t(n));
        // A file larger than the cap fails, leaving templateText empty.
        if (bytes.size() > size_t(kReportMaxFileBytes)) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    if (!ok)
        return false;
    *templateText = DecodeTemplateBytes(bytes);
    return true;
}

bool SaveReport(const wxString &path, const wxString &reportText)
{
    return ReplaceFile(FilePath(path), ReportPageBytes(reportText));
}
