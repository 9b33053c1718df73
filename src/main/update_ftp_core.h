// The update procedure over FTP, without windows: the information dialog
// supplies the progress bar, the password prompt and the message boxes
// through TUpdateUi and closes itself when an updater was started.
//
// The archive's SHA-256 travels in the info file over the same plain FTP as
// the archive. It stops a damaged or swapped download, not a hostile server.
#pragma once

#include "main/update_core.h"
#include "main/update_files_core.h"

#include <wx/string.h>

#include <string>

class wxInputStream;
class wxFTP;

namespace zolupdate {

class TUpdateUi {
public:
    virtual ~TUpdateUi() = default;
    // Moves the progress bar (0..100) and shows `message`; false when the
    // user cancelled. Lets pending events run.
    virtual bool Progress(int value, const wxString &message) = 0;
    // Masked prompt: message "Password", caption "Enter Password" (not
    // translated), empty default. The typed text, empty after Cancel.
    virtual wxString AskPassword() = 0;
    // Message box with an OK button.
    virtual void Message(const wxString &text, const wxString &caption) = 0;
};

struct TUpdateRequest {
    TUpdateSettings settings;
    std::string lockPath;   // the lock file held for the run, handed to the updater
    std::string appDir;     // the application directory
    std::string tempParent; // where the download folder goes; empty: the system's
    std::string programVersion = kProgramVersion;
};

// Reads a wxInputStream (an FTP data connection) for the download loop.
class TWxStreamSource : public TByteSource {
public:
    explicit TWxStreamSource(wxInputStream &in) : in_(in) {}
    long Read(char *buffer, size_t size) override;

private:
    wxInputStream &in_;
};

// Reads the info file "current" of the connection's current directory.
// Returns 1 with `info` filled, or 0 after one message: "No upgrade found!"
// (cannot be opened), "Could not query information!" (a failed read or more
// than kMaxInfoBytes), "Invalid information file!" (grammar).
int DownloadInfo(wxFTP &ftp, TUpdateInfo &info, TUpdateUi &ui);

// The whole update: connect, read the info file (and the password's
// sub-directory), compare versions, check the hash's form, download into a
// fresh folder, verify, unpack and start the updater. True when the updater
// was started; the folder is then the updater's. Every failure removes the
// folder and is reported through `ui`, except a cancel, which is silent.
bool RunUpdate(const TUpdateRequest &request, TUpdateUi &ui, long *updaterPid = nullptr);

} // namespace zolupdate
