/*
 * Parses the update server's info file with scanners that copy sscanf's "%d" and "%s" conversions
 * but bound every number and token. It then compares versions, normalizes archive entry paths,
 * splits host:port text and gathers the update settings. ScanInt, ScanDotted and ScanVersion build
 * on one another for versions, while ScanToken and AfterKey serve the other keys. ParseInfoFile
 * resets its output, then fills it key by key in a fixed order. MakeSettings assembles the
 * settings; the two public readers differ only in where a key's value comes from.
 */
#include "main/update_core.h"

#include "app/options.h"

#include <wx/confbase.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>

namespace zolupdate {

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

enum class NumberScan { Ok, None, OutOfRange };

// One "%d" conversion: white space, an optional sign, decimal digits.
NumberScan ScanInt(const std::string &s, size_t &pos, int &value)
{
    // Works on a copy of the position, so a None or OutOfRange result leaves both pos and value
    // untouched.
    size_t p = pos;
    while (p < s.size() && IsSpace(s[p]))
        ++p;
    bool negative = false;
    if (p < s.size() && (s[p] == '+' || s[p] == '-'))
        negative = s[p++] == '-';
    if (p >= s.size() || !IsDigit(s[p]))
        return NumberScan::None;
    long long v = 0;
    bool range = true;
    for (; p < s.size() && IsDigit(s[p]); ++p) {
        v = v * 10 + (s[p] - '0');
        // Clamps at INT_MAX + 1, so a long digit run cannot overflow. That one value stays in
        // range because, negated, it is INT_MIN: "-2147483648" parses, while "2147483648" and
        // "99999999999" give OutOfRange.
        if (v > static_cast<long long>(INT_MAX) + 1)
            range = false, v = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        v = -v;
    if (!range || v > INT_MAX || v < INT_MIN)
        return NumberScan::OutOfRange;
    value = static_cast<int>(v);
    pos = p;
    return NumberScan::Ok;
}

// Reads up to `count` numbers separated by points, as "%d.%d.%d" does.
// Returns how many were read, or -1 when one was out of range.
int ScanDotted(const std::string &s, size_t pos, int count, int *values)
{
    // As with "%d", white space may follow a point, so "1. 2" reads as two numbers. A missing
    // point or digit stops the count: "3.0x" gives 2.
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            if (pos >= s.size() || s[pos] != '.')
                return i;
            ++pos;
        }
        switch (ScanInt(s, pos, values[i])) {
        case NumberScan::Ok: break;
        case NumberScan::None: return i;
        case NumberScan::OutOfRange: return -1;
        }
    }
    return count;
}

// Reads the dotted version at `pos`: three numbers, else two with build 0.
bool ScanVersion(const std::string &s, size_t pos, int &major, int &minor, int &build)
{
    int v[3] = {0, 0, 0};
    // A number out of int range fails the version outright, with no fallback to two numbers.
    int n = ScanDotted(s, pos, 3, v);
    if (n < 0)
        return false;
    // With fewer than three numbers the version is read as two and the build is forced to 0: "1.2"
    // and "1.2.x" give 1.2.0, while "1" or "1." fails.
    if (n < 3) {
        n = ScanDotted(s, pos, 2, v);
        if (n < 2)
            return false;
        v[2] = 0;
    }
    major = v[0];
    minor = v[1];
    build = v[2];
    return true;
}

enum class TokenScan { Ok, None, TooLong };

// One "%s" conversion after the key, capped at kMaxTokenBytes.
TokenScan ScanToken(const std::string &s, size_t pos, std::string &token)
{
    while (pos < s.size() && IsSpace(s[pos]))
        ++pos;
    size_t end = pos;
    while (end < s.size() && !IsSpace(s[end]))
        ++end;
    // None leaves `token` untouched, so a "sha256:" with nothing after it keeps the empty hash set
    // by the reset in ParseInfoFile.
    if (end == pos)
        return TokenScan::None;
    if (end - pos > kMaxTokenBytes)
        return TokenScan::TooLong;
    token.assign(s, pos, end - pos);
    return TokenScan::Ok;
}

// Position just after the first occurrence of `key`, or npos.
size_t AfterKey(const std::string &s, const char *key)
{
    // A case-sensitive substring search over the whole text, so "oldversion:" or a value
    // containing the key also matches. Only the first match counts.
    size_t p = s.find(key);
    return p == std::string::npos ? p : p + std::strlen(key);
}

} // namespace

bool ParseInfoFile(const std::string &raw, TUpdateInfo &out)
{
    // After the reset an absent key means version 0.0.0, no file, password off and an empty hash;
    // a false return keeps the keys parsed before the failing one.
    out = TUpdateInfo();
    // The text ends at the first NUL, as a C string would.
    const std::string text = raw.substr(0, raw.find('\0'));

    size_t p = AfterKey(text, "version:");
    if (p != std::string::npos && !ScanVersion(text, p, out.major, out.minor, out.build))
        return false;

    p = AfterKey(text, "file:");
    if (p != std::string::npos) {
        std::string token;
        if (ScanToken(text, p, token) != TokenScan::Ok)
            return false;
        out.file = wxString::FromUTF8(token.data(), token.size());
        // The token is not empty here, so an empty result can only mean the bytes are not valid
        // UTF-8.
        if (out.file.empty())
            return false; // not UTF-8
    }

    p = AfterKey(text, "password:");
    if (p != std::string::npos) {
        std::string token;
        switch (ScanToken(text, p, token)) {
        // A case-sensitive substring test: "yes," or "ayes" set the flag, but "Yes" does not.
        case TokenScan::Ok: out.password = token.find("yes") != std::string::npos; break;
        case TokenScan::None: break;
        case TokenScan::TooLong: return false;
        }
    }

    p = AfterKey(text, "sha256:");
    // Only an overlong hash fails here; its content is left for HasValidSha256.
    if (p != std::string::npos && ScanToken(text, p, out.sha256) == TokenScan::TooLong)
        return false;
    return true;
}

bool HasValidSha256(const TUpdateInfo &info)
{
    if (info.sha256.size() != 64)
        return false;
    for (char c : info.sha256)
        if (!IsDigit(c) && !(c >= 'a' && c <= 'f') && !(c >= 'A' && c <= 'F'))
            return false;
    return true;
}

int64_t VersionValue(int major, int minor, int build)
{
    // Computed in 64 bits. For example, 3.0.5 gives 3 * 65536 + 5 = 196613; parts may be negative,
    // because ScanInt accepts a sign.
    return static_cast<int64_t>(major) * 65536 + static_cast<int64_t>(minor) * 256 + build;
}

bool ParseVersion(const std::string &text, int &major, int &minor, int &build)
{
    int v[3];
    // All three numbers are required, with no two-number fallback, and anything after the third is
    // ignored: "3.0.5-rc" reads as 3.0.5.
    if (ScanDotted(text, 0, 3, v) != 3)
        return false;
    major = v[0];
    minor = v[1];
    build = v[2];
    return true;
}

bool IsNewerVersion(const TUpdateInfo &info, const char *programVersion)
{
    int major = 0, minor = 0, build = 0;
    // ParseVersion writes nothing on failure, so a null or unreadable program version compares as
    // 0.0.0. Info 3.0.6 against "3.0.5" is 196614 > 196613, so true.
    ParseVersion(programVersion ? programVersion : "", major, minor, build);
    return VersionValue(info.major, info.minor, info.build) > VersionValue(major, minor, build);
}

bool SafeEntryPath(const std::string &name, std::string &relative)
{
    relative.clear();
    if (name.empty() || name[0] == '/')
        return false;
    for (unsigned char c : name)
        if (c == '\\' || c < 0x20 || c == 0x7f)
            return false;
    size_t start = 0;
    // The <= visits a final empty part after a trailing "/" and then ends the loop. For example,
    // "./a//b/" gives "a/b", while "." gives an empty path and false.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        const std::string part = name.substr(start, end - start);
        // Any ".." part refuses the name, even "a/../b".
        if (part == "..")
            return false;
        if (!part.empty() && part != ".") {
            if (!relative.empty())
                relative += '/';
            relative += part;
        }
        start = end + 1;
    }
    return !relative.empty();
}

bool ParseHostPort(const wxString &input, wxString &host, unsigned short &port)
{
    wxString text = input;
    // Host and port are reset first, so a text without a port gets port 21; on false, host may
    // hold a partial value.
    text.Trim(true).Trim(false);
    host.clear();
    port = kDefaultFtpPort;
    wxString portText;
    bool hasPort = false;
    if (text.StartsWith("[")) {
        const size_t close = text.find(']');
        if (close == wxString::npos)
            return false;
        host = text.substr(1, close - 1);
        const wxString rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':')
                return false;
            portText = rest.substr(1);
            hasPort = true;
        }
    } else {
        const size_t colon = text.find(':');
        // Exactly one colon splits host and port. Two or more colons without brackets mean a bare
        // IPv6 address on the default port.
        if (colon != wxString::npos && text.find(':', colon + 1) == wxString::npos) {
            host = text.substr(0, colon);
            portText = text.substr(colon + 1);
            hasPort = true;
        } else {
            host = text; // a name, or an IPv6 address without a port
        }
    }
    if (host.empty())
        return false;
    for (wxUniChar c : host)
        if (c.GetValue() <= ' ' || c == '[' || c == ']' || c == '/')
            return false;
    if (hasPort) {
        // Five digits at most keeps the sum from overflowing; "0" and "70000" then fail the range
        // test, and "host:" fails as an empty port.
        if (portText.empty() || portText.length() > 5)
            return false;
        unsigned value = 0;
        for (wxUniChar c : portText) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c.GetValue() - '0');
        }
        if (value < 1 || value > 65535)
            return false;
        port = static_cast<unsigned short>(value);
    }
    return true;
}

namespace {

// `read` gives a key's value and whether the key is present in a file.
TUpdateSettings MakeSettings(const std::function<bool(const char *key, wxString &value)> &read)
{
    TUpdateSettings s;
    // An empty value counts as absent, so an entry like "UpdateUser=" keeps the default.
    auto take = [&](const char *key, wxString &value) {
        wxString text;
        if (read(key, text) && !text.empty())
            value = text;
    };
    take(kKeyUpdateHost, s.hostText);
    take(kKeyUpdateUser, s.user);
    take(kKeyUpdatePassword, s.password);
    // Enabled looks only at hostText, so a host that fails to parse still counts as enabled, with
    // hostValid false.
    s.hostText.Trim(true).Trim(false);
    if (!s.hostText.empty())
        s.hostValid = ParseHostPort(s.hostText, s.host, s.port);
    return s;
}

} // namespace

TUpdateSettings ReadUpdateSettings(const wxConfigBase *local, const wxConfigBase *global)
{
    return MakeSettings([&](const char *key, wxString &value) {
        // The first file where the key exists answers it, even when the value is empty. So an
        // empty entry in the user's file hides the machine-wide value, and take keeps the default.
        for (const wxConfigBase *cfg : {local, global})
            if (cfg && cfg->Read(key, &value))
                return true;
        return false;
    });
}

TUpdateSettings LoadUpdateSettings()
{
    std::unique_ptr<TZolConfig> cfg = OpenConfig();
    return MakeSettings([&](const char *key, wxString &value) { return cfg->Read(key, &value); });
}

} // namespace zolupdate
