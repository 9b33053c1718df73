/*
 * Runs the FTP update and reports each step through TUpdateUi. RunUpdate connects, reads the info
 * file with DownloadInfo (a second time after a password names a sub-directory), checks the
 * version and the hash's form, then streams the archive through TWxStreamSource into a
 * TDownloadFolder, verifies it, unpacks it and starts the updater. TWxStreamSource turns a
 * wxInputStream into the TByteSource contract: a count, 0 at the end, or -1 on failure. FtpCloser
 * closes the connection on every return, and the folder deletes itself unless Keep is reached.
 */
#include "main/update_ftp_core.h"

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/protocol/ftp.h>

#include <memory>

namespace zolupdate {

namespace {

// A name sent in an FTP command must not carry a line break or another
// control character, which would end the command early.
bool IsCommandSafe(const wxString &name)
{
    // Rejects every code point below 0x20 (carriage return, line feed, tab and the rest) and DEL;
    // an empty name passes here, so callers test emptiness themselves.
    for (wxUniChar c : name)
        if (c.GetValue() < 0x20 || c.GetValue() == 0x7f)
            return false;
    return true;
}

// Ends the connection on every way out of the procedure.
struct FtpCloser {
    wxFTP &ftp;
    // Runs at every return of RunUpdate, including after the explicit Close before unpacking.
    ~FtpCloser() { ftp.Close(); }
};

} // namespace

long TWxStreamSource::Read(char *buffer, size_t size)
{
    in_.Read(buffer, size);
    const size_t n = in_.LastRead();
    if (n > 0)
        return static_cast<long>(n);
    // A read of zero bytes is told apart by the stream's error: no error or EOF counts as the end
    // (0), any other state as a failure (-1).
    const wxStreamError e = in_.GetLastError();
    return e == wxSTREAM_NO_ERROR || e == wxSTREAM_EOF ? 0 : -1;
}

int DownloadInfo(wxFTP &ftp, TUpdateInfo &info, TUpdateUi &ui)
{
    // Cleared first, so fields from an earlier call, such as the login directory's file, never
    // carry into this one.
    info = TUpdateInfo();
    std::unique_ptr<wxInputStream> in(ftp.GetInputStream(kInfoFileName));
    if (!in) {
        ui.Message("No upgrade found!", _("Error"));
        return 0;
    }
    // Read to the end whatever size the server names; the cap bounds memory.
    TWxStreamSource source(*in);
    std::string text;
    char buffer[kChunkBytes];
    for (;;) {
        const long n = source.Read(buffer, sizeof buffer);
        if (n == 0)
            break;
        // Checked before appending: a text of exactly kMaxInfoBytes is accepted, one byte more is
        // refused.
        if (n < 0 || text.size() + static_cast<size_t>(n) > kMaxInfoBytes) {
            in.reset();
            ui.Message(_("Could not query information!"), _("Error"));
            return 0;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    in.reset();
    if (!ParseInfoFile(text, info)) {
        ui.Message(_("Invalid information file!"), _("Error"));
        return 0;
    }
    return 1;
}

bool RunUpdate(const TUpdateRequest &request, TUpdateUi &ui, long *updaterPid)
{
    const TUpdateSettings &settings = request.settings;
    wxFTP ftp;
    FtpCloser closer{ftp};
    ftp.SetUser(settings.user);
    ftp.SetPassword(settings.password);
    // An invalid host never reaches Connect; the message then shows the raw text that was
    // configured instead of the host.
    if (!settings.hostValid || !ftp.Connect(settings.host, settings.port)) {
        ui.Message(_("Couldn't connect to:") + (settings.hostValid ? settings.host : settings.hostText), _("Error"));
        return false;
    }
    ftp.SetPassive(true);
    ftp.ChDir(kServerDir); // when it fails, the login directory serves

    // 6 is the base of DownloadPercent's formula, so the bar later goes on from here.
    if (!ui.Progress(6, _("Querying new version...\n")))
        return false;

    TUpdateInfo info;
    // DownloadInfo has already shown its own message, so the user sees two boxes in a row.
    if (!DownloadInfo(ftp, info, ui)) {
        ui.Message(_("No new software version available!"), _("No firmware"));
        return false;
    }
    // Cancel (empty text) or a name with control characters leaves the directory unchanged, and
    // the file is read again in either case.
    if (info.password) {
        const wxString dir = ui.AskPassword();
        if (!dir.empty() && IsCommandSafe(dir)) {
            // The word is a password: no log may repeat the failed command.
            wxLogNull quiet;
            ftp.ChDir(dir); // a name that leads nowhere reads the same file again
        }
        if (!DownloadInfo(ftp, info, ui)) {
            ui.Message(_("No new software version available!"), _("No firmware"));
            return false;
        }
    }
    if (!IsNewerVersion(info, request.programVersion.c_str())) {
        ui.Message(_("No new software version available!"), _("No new software"));
        return false;
    }
    if (!HasValidSha256(info)) {
        ui.Message(_("Invalid information file!"), _("Error"));
        return false;
    }

    const wxString downloadError = _("Error downloading upgrade file!");
    TDownloadFolder folder;
    // Short-circuit order: the folder is only created once the file name is known to be usable.
    if (info.file.empty() || !IsCommandSafe(info.file) || !folder.Create(request.tempParent)) {
        ui.Message(downloadError, _("Error"));
        return false;
    }
    const std::string archive = folder.Path() + "/" + kArchiveFileName;
    // Zero or a negative value covers an unknown size as well as a failed query; DownloadToFile
    // would refuse such a size anyway.
    const int size = ftp.GetFileSize(info.file);
    if (size <= 0) {
        ui.Message(downloadError, _("Error"));
        return false;
    }
    std::unique_ptr<wxInputStream> in(ftp.GetInputStream(info.file));
    if (!in) {
        ui.Message(downloadError, _("Error"));
        return false;
    }
    TWxStreamSource source(*in);
    const wxString downloading = _("Downloading updates...");
    const DownloadResult got =
        DownloadToFile(source, size, archive, [&](int percent) { return ui.Progress(percent, downloading); });
    in.reset(); // ends the transfer and reads the server's closing reply
    // A cancel is silent: DownloadToFile has already removed the file and the folder's destructor
    // removes the folder.
    if (got == DownloadResult::Cancelled)
        return false;
    // The hash is computed only after the stream has closed, over the whole file on disk.
    if (got != DownloadResult::Ok || !FileMatchesSha256(archive, info.sha256)) {
        ui.Message(downloadError, _("Error"));
        return false;
    }
    ftp.Close();

    // Every unpack result other than Ok, whatever its kind, and a failed start give the same
    // message.
    if (UnpackArchive(archive, folder.Path()) != UnpackResult::Ok ||
        !StartProgram(UpdaterArguments(folder.Path(), request.lockPath, request.appDir), updaterPid)) {
        ui.Message(_("Updating failed!"), _("Error"));
        return false;
    }
    // Reached only after StartProgram succeeded; every earlier return deletes the folder.
    folder.Keep();
    return true;
}

} // namespace zolupdate
