// The remote-control protocol without its sockets: turning the bytes of one
// read into a command, interpreting the command against the main window
// (through TCmdTarget, so that the whole command table runs without a
// display), the trace lines of the standard output, and where the server
// listens.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// What the commands ask of the main window.
class TCmdTarget {
public:
    virtual ~TCmdTarget() = default;
    virtual bool IsDatabaseConnected() = 0;
    // A login stands, also while its attachment is lost.
    virtual bool IsLoggedIn() { return IsDatabaseConnected(); }
    // The window waits on a database call: only STATUS and QUIT are taken.
    virtual bool IsWaitingOnDatabase() { return false; }
    virtual bool IsDeviceConnected() = 0;                 // the selected instrument
    virtual bool IsMeasuring() = 0;                       // the measurement page runs a sample
    virtual bool IsLoginPending() = 0;                    // a login dialog exists
    virtual bool TestPrec(int level, int needDevice) = 0; // shows its own refusal
    // A page is asking the operator about its run (a question or notice of
    // its stop or end is open, or that stop or end is being handled): what
    // the page holds belongs to that run. *reason says which run.
    virtual bool IsOperatorAsked(wxString *reason) = 0;
    // False when the page was not shown: the shown page kept its run (the
    // operator said No), or the measurement page refused; *refusal says why.
    virtual bool ShowMeasurePage(wxString *refusal) = 0;
    virtual void ShowResultsPage() = 0;                   // may ask the operator first
    // -1: no such method; -2: a sample value failed the form's checks. Sets
    // *methodName when the method exists and *refusal for a negative result.
    virtual int ForceMeas(int methodIndex, const wxArrayString &entries, wxString *methodName, wxString *refusal) = 0;
    // Hands user and password to the login dialog; false when it does not
    // wait for them now (between two of its runs), which changes nothing.
    virtual bool ExternalLogin(const wxString &user, const wxString &password) = 0;
    virtual void CloseWithoutQuestion() = 0; // the program ends, no quit question
};

// One read of a connection carries at most this many bytes; a read that
// fills all of them is refused (TCommandStream).
constexpr size_t kMaxCommandBytes = 1023;

// The command in the bytes of one read: up to the first zero byte (and at
// most kMaxCommandBytes), decoded as UTF-8; an invalid sequence gives an
// empty command.
wxString CommandFromBytes(const char *data, size_t size);

// Splits at each "@": an empty part between two separators counts, a
// separator at the very end adds nothing.
wxArrayString SplitCommand(const wxString &command);

// Strict whole decimal integer with an optional sign; false for anything
// else (blanks, other bases, out of int range).
bool ParseMethodIndex(const wxString &text, int *value);

// The entry of the command table a command is, "UNKNOWN" answered for Unknown.
enum class TCmdKeyword { Unknown, StatusCmd, LoginCmd, QuitCmd, MeasCmd, StopCmd };
TCmdKeyword CommandKeyword(const wxString &command);

// Interprets one command and returns the reply ("...\r\n"), or an empty
// reply for "QUIT". A MEAS is refused, before anything is switched or
// started, while a page asks the operator about its run; and when the
// measurement page is not shown (a database reason first, then the page
// the operator kept). While the window waits on a database call, LOGIN, MEAS
// and STOP are answered "ERROR" (a refused MEAS with its events-log line).
// A MEAS while the login stands but its attachment is lost (before the
// method list or after its read was given up) is refused with
// kDbNoAnswerReason. Keywords compare without regard to case (ASCII only, so
// the locale cannot change the command table); arguments keep their case.
// Nothing here prints anything; a refused "MEAS" writes one events-log line
// (MeasRefusedLine) with the method, the sample's fields and the reason.
wxString ProcessCmd(const wxString &command, TCmdTarget &target);

// Why a MEAS found the measurement page not shown: the activity that owned
// the instrument before the switch (Operation: 1 gain setup, 2 calibration,
// 3 sample measurement) and after it. An activity still going was kept by
// the operator.
const char *MeasurePageRefusal(int operationBefore, int operationAfter);

// The events-log text of a refused "MEAS": the method as sent (and its name
// when known), the fields as sent and the reason, control characters escaped.
std::string MeasRefusedLine(const wxArrayString &parts, const wxString &methodName, const wxString &reason);

// The events-log text of a remote LOGIN the server refused: the user as
// sent and the reason, control characters escaped. Never the password.
std::string LoginRefusedLine(const wxString &user, const wxString &reason);

// The standard-output trace lines "RX  --- ...\n" and "TX  --- ...\n".
// A read's text (up to its first zero byte) is shown only when it is a
// command of the table; any other read (answered "UNKNOWN") shows as its
// length ("<12 bytes>"), so that a password sent apart from its LOGIN never
// reaches the output. A LOGIN keeps its keyword and user but shows "***" for
// everything after the second "@". Control characters are written as
// escapes (\r, \n, \t, \xNN), so a peer cannot drive the terminal.
std::string RxTraceLine(const char *data, size_t size);
std::string RxLengthLine(size_t size);
std::string TxTraceLine(const wxString &reply);

// A LOGIN read whose password has not come with it (none, or empty).
bool IsLoginWithoutPassword(const char *data, size_t size);

// What one read of a connection is.
enum class TReadKind {
    Command,      // run it
    TooLong,      // it filled the whole read buffer: answered "ERROR", not run
    Dropped,      // more of a too long command: no reply
    PasswordRest, // the rest of a password: answered "ERROR", not run, not traced
};

// One connection between its reads. A read that fills the buffer may be the
// start of anything, so it is refused, and what follows it without a pause
// is its rest, not new commands. A password can come apart from its LOGIN
// too: after a LOGIN that did not log in (one without its password, one
// answered "ERROR" or one the server refused) the next read, when it comes
// within kPasswordRestPause, is taken as the rest of the password. Peers
// send commands without a line end, so every other read stays one command.
class TCommandStream {
public:
    using Clock = std::chrono::steady_clock;
    // Bytes that come less than this after a too long read (or after more
    // of it) are its rest.
    static constexpr std::chrono::milliseconds kTailPause{200};
    // A read that comes less than this after a LOGIN that did not log in is
    // the rest of its password.
    static constexpr std::chrono::milliseconds kPasswordRestPause{2000};

    // Takes the bytes of one read made at `now`; `rxTrace` gets its trace
    // line (empty for the rest of a password).
    TReadKind Take(const char *data, size_t size, Clock::time_point now, std::string *rxTrace);
    // The reply that went to the last read taken, at `now`.
    void Replied(const wxString &reply, Clock::time_point now);
    // The server refused, at `now`, the login that this connection's LOGIN
    // handed on.
    void LoginRefused(Clock::time_point now);

private:
    bool InTail = false;
    Clock::time_point LastTailRead;
    bool LastWasLogin = false;     // the last read taken was a LOGIN
    bool PasswordRestOpen = false; // the next read may be the rest of a password
    Clock::time_point PasswordRestFrom;
    void OpenPasswordRest(Clock::time_point now);
};

// The reply to a read that was too long, and to the rest of a password.
wxString TooLongReply();
wxString PasswordRestReply();

// The accepted connections, each numbered when accepted. A command can run
// a modal loop in which its connection goes (and its socket is freed) and
// another one is accepted, perhaps at the same address: the command's reply
// goes out only while its connection's number is still in the table.
class TClientTable {
public:
    using Key = void *; // the connection's socket
    // A new connection; its number (never 0, never used before).
    uint64_t Accept(Key key);
    void Lost(Key key);
    // The number of the connection at `key`, 0 when there is none.
    uint64_t NumberOf(Key key) const;
    // The stream of connection `number` at `key`; null when it is gone.
    TCommandStream *Live(Key key, uint64_t number);
    // The stream of connection `number`, wherever it is; null when it is gone.
    TCommandStream *ByNumber(uint64_t number);
    std::vector<Key> Keys() const;
    size_t Size() const { return Clients.size(); }

private:
    struct TClient {
        uint64_t Number = 0;
        TCommandStream Stream;
    };
    std::map<Key, TClient> Clients;
    uint64_t LastNumber = 0;
};

// Lets the listening socket `fd` queue as many connections as the system
// allows (the toolkit listens with a backlog of 5). False when that fails;
// the socket then keeps listening as before.
bool WidenListenBacklog(int fd);

// Where the command server listens.
struct TListenSetting {
    wxString Address = "127.0.0.1";
    int Port = 2010; // 0: any free port (tests)
};

// The options key of the listening address. It is read from the options
// files only (Save never writes it); absent or empty means "127.0.0.1". A
// peer on another computer needs "0.0.0.0" (all interfaces) or the address
// of one interface.
constexpr const char *kListenAddressKey = "ListenAddress";
// Test-only environment variable overriding the port; "0" takes any free
// port, which the program then prints as ListenPortLine.
constexpr const char *kListenPortEnv = "ZOL_REMOTE_PORT";

// The setting from the configured address (as read; empty when absent) and
// the port override (null when unset). False with a readable error for an
// address that is not a dotted IPv4 literal or a port outside 0..65535.
bool ResolveListenSetting(const wxString &configuredAddress, const char *portOverride, TListenSetting *setting,
                          wxString *error);

// The standard-output line that names the port actually bound.
std::string ListenPortLine(int port);

// A listener that could not be opened (the port still held, by an earlier
// run's closing connections or by another program) is tried again this
// often. Its events-log lines: one at the first failure, one when it
// listens.
constexpr std::chrono::seconds kListenRetryPeriod{10};
std::string ListenFailedLine(const TListenSetting &setting);
std::string ListeningAgainLine(const TListenSetting &setting);
