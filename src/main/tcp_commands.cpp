/*
 * Turns what a remote-control connection sends into replies, trace lines and events-log lines.
 * TCommandStream::Take classifies each read, dropping the tail of an overlong read and keeping the
 * read after a password-less or refused LOGIN out of the trace. CommandFromBytes decodes a read,
 * and ProcessCmd picks its keyword, filters it while the target waits on the database and runs it
 * against the TCmdTarget. Command text in a trace or log line passes through Escaped, with a
 * LOGIN's password masked. TClientTable numbers accepted connections, and the listen address and
 * port are checked and described.
 */
#include "main/tcp_commands.h"

#include "app/rights.h"
#include "database/db_call.h"
#include "log/log.h"
#include "log/valid_text.h"

#include <sys/socket.h>

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

const char *const kReplyReady = "READY\r\n";
const char *const kReplyError = "ERROR\r\n";

bool IsTrailingSpace(wxUniChar c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Only trailing blanks go: " STATUS" keeps its leading space and is an unknown command.
wxString TrimTrailing(const wxString &text)
{
    size_t end = text.length();
    while (end > 0 && IsTrailingSpace(text[end - 1]))
        --end;
    return text.Left(end);
}

// Upper case of the ASCII letters only: in a Turkish locale a full upper
// case would turn "login" into "LOGİN".
wxString AsciiUpper(const wxString &text)
{
    wxString out;
    out.reserve(text.length());
    for (wxUniChar c : text)
        out += (c >= 'a' && c <= 'z') ? wxUniChar(c.GetValue() - 'a' + 'A') : c;
    return out;
}

char AsciiUpperByte(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// Cut at kMaxCommandBytes first, then at the first zero byte: STATUS followed by a zero byte and
// "xy", size 9, gives "STATUS"; a null pointer gives an empty string.
std::string BytesToFirstZero(const char *data, size_t size)
{
    if (data == nullptr)
        return std::string();
    if (size > kMaxCommandBytes)
        size = kMaxCommandBytes;
    const void *zero = memchr(data, 0, size);
    return std::string(data, zero ? (const char *)zero - data : size);
}

// Position of the first "LOGIN" in any case, or npos.
size_t FindLoginKeyword(const std::string &text)
{
    static const char kKeyword[] = "LOGIN";
    const size_t n = sizeof kKeyword - 1;
    // The keyword may start anywhere, not only at the front; IsLoginWithoutPassword therefore asks
    // for position 0.
    for (size_t i = 0; i + n <= text.size(); ++i) {
        size_t k = 0;
        while (k < n && AsciiUpperByte(text[i + k]) == kKeyword[k])
            ++k;
        if (k == n)
            return i;
    }
    return std::string::npos;
}

// CR LF becomes the four visible characters \r\n, a backslash is doubled, and each byte of a UTF-8
// letter becomes its own \xHH (byte 0xC3 gives \xC3), so a line never breaks.
std::string Escaped(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\\')
            out += "\\\\";
        else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else
            out += char(c);
    }
    return out;
}

wxString Status(TCmdTarget &target)
{
    if (!target.IsDatabaseConnected())
        return "NOT LOGGED IN\r\n";
    if (!target.IsDeviceConnected())
        return "NO DEVICE\r\n";
    if (target.IsMeasuring())
        return "MEASURING\r\n";
    return kReplyReady;
}

wxString Login(const wxString &command, TCmdTarget &target)
{
    // With no login pending the arguments are not looked at and READY comes back; otherwise
    // "LOGIN@u@p" splits into user u and password p, and an empty one of them is ERROR.
    if (!target.IsLoginPending())
        return kReplyReady;
    wxArrayString parts = SplitCommand(command);
    if (parts.size() < 3 || parts[1].empty() || parts[2].empty())
        return kReplyError;
    if (!target.ExternalLogin(parts[1], parts[2]))
        return kReplyError;
    return kReplyReady;
}

// Why a MEAS finds no attachment.
const char *DisconnectedReason(TCmdTarget &target)
{
    return target.IsLoggedIn() ? kDbNoAnswerReason : "nobody is logged in";
}

// "ERROR" for a MEAS, with its events-log line: a laboratory can find out
// afterwards why nothing was measured.
wxString RefuseMeasure(const wxArrayString &parts, const wxString &methodName, const wxString &reason)
{
    log_event("%s", MeasRefusedLine(parts, methodName, reason).c_str());
    return kReplyError;
}

wxString Measure(const wxString &command, TCmdTarget &target)
{
    // "MEAS@3@A1@B2" asks for method index 3 with the entries A1 and B2; each refusal below writes
    // these parts to the events log.
    wxArrayString parts = SplitCommand(command);
    // Checked before the rights so that a remote start during a login or
    // without a database answers at once instead of waiting on a box.
    if (target.IsLoginPending())
        return RefuseMeasure(parts, wxString(), "a login is pending");
    if (!target.IsDatabaseConnected())
        return RefuseMeasure(parts, wxString(), DisconnectedReason(target));
    // The open question is about a run the page still holds: switching
    // would empty its description, and starting would take its instrument.
    wxString asked;
    if (target.IsOperatorAsked(&asked))
        return RefuseMeasure(parts, wxString(), asked);
    if (!target.TestPrec(RIGHTS_USER, 0))
        return RefuseMeasure(parts, wxString(), "the user may not measure");
    wxString kept;
    const bool shown = target.ShowMeasurePage(&kept);
    // The method list's read was given up (the watch's verdict, the call's
    // limit): the attachment is gone.
    if (!target.IsDatabaseConnected())
        return RefuseMeasure(parts, wxString(), DisconnectedReason(target));
    // A run started now would go on behind the page the operator kept.
    if (!shown)
        return RefuseMeasure(parts, wxString(), kept);
    int index = 0;
    if (parts.size() < 2 || !ParseMethodIndex(parts[1], &index))
        return RefuseMeasure(parts, wxString(), "the method index is not a whole number");
    wxArrayString entries;
    for (size_t i = 2; i < parts.size(); ++i)
        entries.Add(parts[i]);
    wxString methodName, refusal;
    // A negative result refuses; an empty refusal text is logged as "refused", with the method
    // name when ForceMeas filled it in.
    if (target.ForceMeas(index, entries, &methodName, &refusal) < 0)
        return RefuseMeasure(parts, methodName, refusal.empty() ? wxString("refused") : refusal);
    return "OK\r\n";
}

} // namespace

wxString CommandFromBytes(const char *data, size_t size)
{
    std::string bytes = BytesToFirstZero(data, size);
    // A command that is not valid UTF-8 is refused as an empty one.
    if (bytes.empty() || !IsValidUtf8(bytes.data(), bytes.size()))
        return wxString();
    return wxString::FromUTF8(bytes.data(), bytes.size());
}

// Splits at every '@' and keeps empty fields: "A@@B" gives A, empty, B; a final '@' adds no empty
// field, so "A@B@" gives A, B; an empty command gives one empty field.
wxArrayString SplitCommand(const wxString &command)
{
    wxArrayString parts;
    wxString part;
    for (wxUniChar c : command) {
        if (c == '@') {
            parts.Add(part);
            part.clear();
        } else
            part += c;
    }
    if (command.empty() || command.Last() != '@')
        parts.Add(part);
    return parts;
}

// An optional sign and one or more decimal digits, nothing else; *value is written only on
// success.
bool ParseMethodIndex(const wxString &text, int *value)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.length() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.length())
        return false;
    long long v = 0;
    for (; i < text.length(); ++i) {
        wxUniChar c = text[i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c.GetValue() - '0');
        // Stopping past INT_MAX + 1 keeps the long long from overflowing on long input and still
        // lets "-2147483648" through as INT_MIN, while "2147483648" passes here and fails the
        // range check below.
        if (v > (long long)INT_MAX + 1)
            return false;
    }
    if (negative)
        v = -v;
    if (v < INT_MIN || v > INT_MAX)
        return false;
    *value = int(v);
    return true;
}

// STATUS and QUIT must match whole (any case, trailing blanks dropped); LOGIN, MEAS and STOP match
// as prefixes, so "MEASURE" is a MEAS and "STATUSX" is unknown.
TCmdKeyword CommandKeyword(const wxString &command)
{
    const wxString upper = AsciiUpper(TrimTrailing(command));
    if (upper == "STATUS")
        return TCmdKeyword::StatusCmd;
    if (upper.StartsWith("LOGIN"))
        return TCmdKeyword::LoginCmd;
    if (upper == "QUIT")
        return TCmdKeyword::QuitCmd;
    if (upper.StartsWith("MEAS"))
        return TCmdKeyword::MeasCmd;
    if (upper.StartsWith("STOP"))
        return TCmdKeyword::StopCmd;
    return TCmdKeyword::Unknown;
}

wxString ProcessCmd(const wxString &command, TCmdTarget &target)
{
    const wxString cmd = TrimTrailing(command);
    const TCmdKeyword keyword = CommandKeyword(cmd);
    // While the window waits on a database call only STATUS and QUIT are
    // taken; the rest would start what needs the database or a page.
    if (target.IsWaitingOnDatabase()) {
        // Only MEAS gets an events-log line; unknown text still reaches the switch and is answered
        // UNKNOWN.
        if (keyword == TCmdKeyword::MeasCmd)
            return RefuseMeasure(SplitCommand(cmd), wxString(), "the program waits for the database");
        if (keyword == TCmdKeyword::LoginCmd || keyword == TCmdKeyword::StopCmd)
            return kReplyError;
    }
    switch (keyword) {
    case TCmdKeyword::StatusCmd: return Status(target);
    case TCmdKeyword::LoginCmd: return Login(cmd, target);
    case TCmdKeyword::QuitCmd: target.CloseWithoutQuestion(); return wxString();
    case TCmdKeyword::MeasCmd: return Measure(cmd, target);
    case TCmdKeyword::StopCmd: target.ShowResultsPage(); return kReplyReady;
    case TCmdKeyword::Unknown: break;
    }
    return "UNKNOWN\r\n";
}

// A named reason only when an operation was running and the same one still runs after the page was
// asked for; codes 1 to 3 are the ones the texts below name, any other gives the general text.
const char *MeasurePageRefusal(int operationBefore, int operationAfter)
{
    if (operationBefore != 0 && operationAfter == operationBefore) {
        switch (operationBefore) {
        case 1: return "the operator kept the gain setup";
        case 2: return "the operator kept the calibration";
        case 3: return "the operator kept the measurement";
        default: break;
        }
    }
    return "the measurement page could not be shown";
}

std::string MeasRefusedLine(const wxArrayString &parts, const wxString &methodName, const wxString &reason)
{
    // With parts MEAS, 3, A, B, the method name Cu and the reason refused, the line reads: MEAS
    // refused: method 3 "Cu", fields A@B: refused.
    auto text = [](const wxString &t) { return Escaped(std::string(t.utf8_str())); };
    std::string method = parts.size() > 1 ? text(parts[1]) : std::string("(none)");
    if (!methodName.empty())
        method += " \"" + text(methodName) + "\"";
    std::string fields;
    for (size_t i = 2; i < parts.size(); ++i)
        fields += (fields.empty() ? "" : "@") + text(parts[i]);
    return "MEAS refused: method " + method + ", fields " + (fields.empty() ? std::string("(none)") : fields) + ": " +
           text(reason);
}

std::string LoginRefusedLine(const wxString &user, const wxString &reason)
{
    return "Remote login refused: user \"" + Escaped(std::string(user.utf8_str())) +
           "\": " + Escaped(std::string(reason.utf8_str()));
}

std::string RxTraceLine(const char *data, size_t size)
{
    // Text that is no known command, or not valid UTF-8, is traced by its length only, so
    // arbitrary bytes never reach the trace.
    if (CommandKeyword(CommandFromBytes(data, size)) == TCmdKeyword::Unknown)
        return RxLengthLine(size);
    std::string text = BytesToFirstZero(data, size);
    size_t login = FindLoginKeyword(text);
    // Everything after a LOGIN's second '@' is masked: "LOGIN@u@secret" is traced as LOGIN@u@***;
    // with fewer than two '@' the text stays as it is.
    if (login != std::string::npos) {
        size_t first = text.find('@', login);
        size_t second = first == std::string::npos ? first : text.find('@', first + 1);
        if (second != std::string::npos)
            text = text.substr(0, second + 1) + "***";
    }
    return "RX  --- " + Escaped(text) + "\n";
}

std::string RxLengthLine(size_t size)
{
    return "RX  --- <" + std::to_string(size) + " bytes>\n";
}

std::string TxTraceLine(const wxString &reply)
{
    return "TX  --- " + Escaped(std::string(reply.utf8_str())) + "\n";
}

bool IsLoginWithoutPassword(const char *data, size_t size)
{
    std::string text = BytesToFirstZero(data, size);
    // Only a read that starts with the keyword counts; true with fewer than two '@' or only blanks
    // after the second: "LOGIN@u" and "LOGIN@u@" with CR LF are true, "LOGIN@u@p" is false.
    if (FindLoginKeyword(text) != 0)
        return false;
    size_t first = text.find('@');
    size_t second = first == std::string::npos ? first : text.find('@', first + 1);
    if (second == std::string::npos)
        return true;
    size_t end = text.size();
    // A byte is taken as its value, not decoded: a lone high byte is no
    // character of the locale's encoding.
    while (end > second + 1 && IsTrailingSpace(wxUniChar(unsigned(static_cast<unsigned char>(text[end - 1])))))
        --end;
    return end == second + 1;
}

TReadKind TCommandStream::Take(const char *data, size_t size, Clock::time_point now, std::string *rxTrace)
{
    // A read that filled the buffer starts a tail: each following read within kTailPause of the
    // previous tail read is dropped, traced by length, and extends the tail.
    if (InTail && now - LastTailRead < kTailPause) {
        LastTailRead = now;
        *rxTrace = RxLengthLine(size);
        return TReadKind::Dropped;
    }
    InTail = false;
    // A password rest lasts for one read only: it is closed here whatever comes, and that read
    // counts as the rest only within kPasswordRestPause of its opening.
    const bool passwordRest = PasswordRestOpen && now - PasswordRestFrom < kPasswordRestPause;
    PasswordRestOpen = false;
    LastWasLogin = false;
    if (passwordRest) {
        rxTrace->clear();
        // A rest that fills the buffer may go on in the next reads.
        if (size >= kMaxCommandBytes) {
            InTail = true;
            LastTailRead = now;
        }
        return TReadKind::PasswordRest;
    }
    *rxTrace = RxTraceLine(data, size);
    LastWasLogin = CommandKeyword(CommandFromBytes(data, size)) == TCmdKeyword::LoginCmd;
    if (IsLoginWithoutPassword(data, size))
        OpenPasswordRest(now);
    // An overlong read is still traced and may open a password rest, but is classed TooLong
    // instead of Command.
    if (size >= kMaxCommandBytes) {
        InTail = true;
        LastTailRead = now;
        return TReadKind::TooLong;
    }
    return TReadKind::Command;
}

void TCommandStream::Replied(const wxString &reply, Clock::time_point now)
{
    if (LastWasLogin && reply == kReplyError)
        OpenPasswordRest(now);
}

void TCommandStream::LoginRefused(Clock::time_point now)
{
    OpenPasswordRest(now);
}

void TCommandStream::OpenPasswordRest(Clock::time_point now)
{
    PasswordRestOpen = true;
    PasswordRestFrom = now;
}

wxString TooLongReply()
{
    return kReplyError;
}

wxString PasswordRestReply()
{
    return kReplyError;
}

uint64_t TClientTable::Accept(Key key)
{
    // operator[] makes an entry for a new key and the assignment clears one left under a reused
    // key; each accept gets the next number, so a number kept from an earlier connection on that
    // key no longer matches in Live.
    TClient &client = Clients[key];
    client = TClient();
    client.Number = ++LastNumber;
    return client.Number;
}

void TClientTable::Lost(Key key)
{
    Clients.erase(key);
}

uint64_t TClientTable::NumberOf(Key key) const
{
    auto it = Clients.find(key);
    return it == Clients.end() ? 0 : it->second.Number;
}

TCommandStream *TClientTable::Live(Key key, uint64_t number)
{
    auto it = Clients.find(key);
    // Number 0 never matches, so a connection the table does not know yields no stream.
    return it != Clients.end() && number != 0 && it->second.Number == number ? &it->second.Stream : nullptr;
}

TCommandStream *TClientTable::ByNumber(uint64_t number)
{
    for (auto &client : Clients)
        if (number != 0 && client.second.Number == number)
            return &client.second.Stream;
    return nullptr;
}

std::vector<TClientTable::Key> TClientTable::Keys() const
{
    std::vector<Key> keys;
    for (const auto &client : Clients)
        keys.push_back(client.first);
    return keys;
}

// Calls listen() again on the listening socket with SOMAXCONN as the backlog; a negative
// descriptor gives false without a call.
bool WidenListenBacklog(int fd)
{
    return fd >= 0 && ::listen(fd, SOMAXCONN) == 0;
}

namespace {

// A dotted IPv4 literal: four decimal numbers 0..255, no blanks, no names
// (a host name would need a resolver at start-up).
bool IsIPv4Literal(const wxString &text)
{
    int parts = 0;
    size_t i = 0;
    const size_t n = text.length();
    while (true) {
        int value = 0, digits = 0;
        while (i < n && text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + (text[i].GetValue() - '0');
            if (++digits > 3)
                return false;
            ++i;
        }
        if (digits == 0 || value > 255)
            return false;
        ++parts;
        if (i == n)
            return parts == 4;
        if (text[i] != '.' || parts == 4)
            return false;
        ++i;
    }
}

} // namespace

bool ResolveListenSetting(const wxString &configuredAddress, const char *portOverride, TListenSetting *setting,
                          wxString *error)
{
    TListenSetting result;
    // An empty address keeps TListenSetting's own default, and a null or empty override keeps its
    // default port; on any error *setting is left as it was.
    if (!configuredAddress.empty()) {
        if (!IsIPv4Literal(configuredAddress)) {
            if (error)
                *error = wxString::Format("The remote control address \"%s\" is not an IPv4 address such as "
                                          "127.0.0.1 or 0.0.0.0.",
                                          configuredAddress);
            return false;
        }
        result.Address = configuredAddress;
    }
    if (portOverride != nullptr && *portOverride != 0) {
        int port = 0;
        // ParseMethodIndex accepts a sign, so "+80" and "-0" are refused by the explicit check; 0
        // and 65535 are the accepted ends.
        if (!ParseMethodIndex(wxString::FromUTF8(portOverride), &port) || port < 0 || port > 65535 ||
            portOverride[0] == '+' || portOverride[0] == '-') {
            if (error)
                *error = wxString::Format("%s=\"%s\" is not a port number 0..65535.", kListenPortEnv,
                                          wxString::FromUTF8(portOverride));
            return false;
        }
        result.Port = port;
    }
    *setting = result;
    return true;
}

std::string ListenPortLine(int port)
{
    return "Remote control port: " + std::to_string(port) + "\n";
}

namespace {

std::string ListenAt(const TListenSetting &setting)
{
    return std::string(setting.Address.utf8_str()) + ":" + std::to_string(setting.Port);
}

} // namespace

std::string ListenFailedLine(const TListenSetting &setting)
{
    return "Could not listen at the specified port ! " + ListenAt(setting) + ": trying again every " +
           std::to_string(kListenRetryPeriod.count()) + " s";
}

std::string ListeningAgainLine(const TListenSetting &setting)
{
    return "Remote control listens at " + ListenAt(setting);
}
