/*
 * Checks a template archive in two passes. First, the entry names read by
 * zolupdate::ReadZipEntryNamesFromBytes are checked for escaping paths and for a top-level
 * template.html. Then every entry is streamed to its end, so that size and data errors surface.
 * The first problem stops the check, and its translated reason goes to the optional out-parameter.
 */
#include "settings/template_check.h"

#include "app/archive_files.h"
#include "results/report_archive.h"

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/zipstrm.h>

#include <memory>
#include <vector>

namespace {

// A name that would leave the folder it is unpacked into, wherever it sits.
bool EscapesFolder(const std::string &name)
{
    // An empty name, a leading slash or any backslash counts as escaping; e.g. "img\\a.png" is
    // refused.
    if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos)
        return true;
    // A letter followed by a colon, such as "C:x.png", names a drive on Windows and is refused.
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return true;
    // Splits the name on '/' and compares each part. "img/../../x" yields the part ".." and is
    // refused, while "a..b/c" passes.
    size_t start = 0;
    for (;;) {
        const size_t slash = name.find('/', start);
        const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..")
            return true;
        if (slash == std::string::npos)
            return false;
        start = slash + 1;
    }
}

bool Refuse(wxString *reason, const wxString &text)
{
    if (reason)
        *reason = text;
    return false;
}

} // namespace

bool CheckTemplateArchive(const std::string &archive, wxString *reason)
{
    if (archive.empty())
        return Refuse(reason, _("The file is empty."));
    if (archive.size() > kTemplateArchiveMaxBytes)
        return Refuse(reason, wxString::Format(_("The file is larger than %lu MB."),
                                               static_cast<unsigned long>(kTemplateArchiveMaxBytes / (1024 * 1024))));

    std::vector<std::string> names;
    if (!zolupdate::ReadZipEntryNamesFromBytes(archive, names))
        return Refuse(reason, _("The file is no zip archive, or it is damaged."));
    bool hasTemplate = false;
    for (const std::string &name : names) {
        if (EscapesFolder(name))
            return Refuse(reason, wxString::Format(_("The archive entry \"%s\" would be unpacked outside its folder."),
                                                   wxString::FromUTF8(name.data(), name.size())));
        // Only the exact top-level name counts; "sub/template.html" does not.
        if (name == "template.html" && IsPlainTemplateEntryName(name))
            hasTemplate = true;
    }
    if (!hasTemplate)
        return Refuse(reason, _("The archive holds no \"template.html\" at its top level."));

    // Every entry must read to its end with a matching checksum, as the
    // printing will read it.
    wxLogNull quiet;
    // The log is silenced for this scope, so damaged data is reported only through the returned
    // reason.
    wxMemoryInputStream in(archive.data(), archive.size());
    wxZipInputStream zip(in, wxConvUTF8);
    size_t seen = 0;
    char buf[32000];
    for (std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry()); entry; entry.reset(zip.GetNextEntry())) {
        ++seen;
        if (entry->IsDir())
            continue;
        size_t total = 0;
        while (!zip.Eof()) {
            zip.Read(buf, sizeof buf);
            total += zip.LastRead();
            // The total is checked after each read, so reading stops as soon as an entry passes
            // kReportMaxFileBytes.
            if (total > size_t(kReportMaxFileBytes))
                return Refuse(reason, _("An entry of the archive is too large."));
            if (zip.GetLastError() != wxSTREAM_NO_ERROR && zip.GetLastError() != wxSTREAM_EOF)
                return Refuse(reason, _("The file is no zip archive, or it is damaged."));
            // A read of zero bytes ends the entry even when Eof is not yet reported, so the loop
            // cannot spin.
            if (zip.LastRead() == 0)
                break;
        }
        if (zip.GetLastError() != wxSTREAM_NO_ERROR && zip.GetLastError() != wxSTREAM_EOF)
            return Refuse(reason, _("The file is no zip archive, or it is damaged."));
    }
    // The streamed pass must meet as many entries as the name list holds; fewer means the stream
    // stopped at damaged data.
    if (seen != names.size())
        return Refuse(reason, _("The file is no zip archive, or it is damaged."));
    return true;
}
