// The software update without windows: the info file read from the update
// server, version values, archive entry paths and the update settings.
//
// The info file is plain text. Each key ("version:", "file:", "password:",
// "sha256:") is found by a case-sensitive search over the whole text; only its
// first occurrence counts and its value follows it, each number or token
// optionally preceded by white space.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <string>

class wxConfigBase;

namespace zolupdate {

// The program's own version, shown by the information dialog and compared
// with the server's.
constexpr const char *kProgramVersion = "3.0.5";

// Places on the update server.
constexpr const char *kServerDir = "/zolvex/update";
constexpr const char *kInfoFileName = "current";
constexpr unsigned short kDefaultFtpPort = 21;
constexpr const char *kDefaultFtpUser = "zolupdate";
constexpr const char *kDefaultFtpPassword = "zolupdate";

// The info file is read whole, so it is capped; tokens are capped as well.
constexpr size_t kMaxInfoBytes = 64 * 1024;
constexpr size_t kMaxTokenBytes = 1023;

// The archive carries the updater program and the folder it installs from.
constexpr const char *kUpdaterName = "updater";
constexpr const char *kPayloadFolder = "update";
constexpr const char *kArchiveFileName = "update.zip";
constexpr const char *kExecutableName = "zolvex";

// Settings keys in the options files (never written by the options' Save).
constexpr const char *kKeyUpdateHost = "UpdateHost";
constexpr const char *kKeyUpdateUser = "UpdateUser";
constexpr const char *kKeyUpdatePassword = "UpdatePassword";

struct TUpdateInfo {
    int major = 0, minor = 0, build = 0;
    bool password = false; // the server asks for a password naming a sub-directory
    wxString file;         // archive name, relative to the info file's directory
    std::string sha256;    // the "sha256:" token as given; checked by HasValidSha256
};

// Parses an info file (already capped at kMaxInfoBytes; a NUL byte ends the
// text). False on a grammar error, which the dialog reports as "Invalid
// information file!"; `out` then holds what was read so far.
//   version: three numbers "a.b.c", else two "a.b" (build 0); fewer, or a
//            number out of the int range, is an error; missing: 0.0.0
//   file:    one token; none, longer than kMaxTokenBytes or not UTF-8 is an error
//   password: the flag is set when the token contains "yes"; no token: no effect
//   sha256:  one token, kept as given; no token: as if missing
// A token longer than kMaxTokenBytes after any key is an error.
bool ParseInfoFile(const std::string &text, TUpdateInfo &out);

// True when the hash is exactly 64 hexadecimal digits (either case). Checked
// only for the info file whose archive is downloaded, after the version
// comparison: a top-level file that only asks for the password needs none.
bool HasValidSha256(const TUpdateInfo &info);

// major * 65536 + minor * 256 + build, without overflow: minor and build are
// not limited to 255, so 3.0.256 has the value of 3.1.0.
int64_t VersionValue(int major, int minor, int build);
// Reads "a.b.c" as the info file's version key does; false when it is not one.
bool ParseVersion(const std::string &text, int &major, int &minor, int &build);
// True when the info names a version greater than `programVersion`.
bool IsNewerVersion(const TUpdateInfo &info, const char *programVersion = kProgramVersion);

// Checks an archive entry's name and gives its path relative to the folder it
// is unpacked into ("./" and empty parts dropped, a directory's trailing "/"
// removed). False for a name that is empty, absolute, has a ".." part or a
// backslash, or a control character: such an entry refuses the whole archive.
bool SafeEntryPath(const std::string &entryName, std::string &relative);

// Update server settings. An empty host disables the Upgrade button.
struct TUpdateSettings {
    wxString hostText; // as stored: "host" or "host:port"
    wxString host;
    unsigned short port = kDefaultFtpPort;
    bool hostValid = false; // hostText parsed (false also when empty)
    wxString user = kDefaultFtpUser;
    wxString password = kDefaultFtpPassword;
    bool Enabled() const { return !hostText.empty(); }
};

// Splits "host", "host:port" or "[v6-address]:port"; false for an empty host,
// a port outside 1..65535 or stray characters.
bool ParseHostPort(const wxString &text, wxString &host, unsigned short &port);

// Reads the settings from the options files: the user's file first, then the
// machine-wide one (either may be null); absent keys keep the defaults.
TUpdateSettings ReadUpdateSettings(const wxConfigBase *local, const wxConfigBase *global);
// The same from the program's options files (OpenConfig).
TUpdateSettings LoadUpdateSettings();

} // namespace zolupdate
