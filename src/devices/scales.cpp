/*
 * Runs one tare or weighing conversation with a serial balance as a small state machine on the
 * connection's reader thread. BeginComm picks the first State from whether an init command exists
 * and opens the port with event_proc as the callback. OnConnected sends the first command, and
 * SendCommand advances State from sending to awaiting a reply. Incoming bytes accumulate in
 * Response. Idle ticks drive the time-out and, once two pass without data, hand the reply to
 * ProcessResponse, which matches it against the driver's regular expressions. Results reach the
 * dialog only as queued menu events.
 */
#include "devices/scales.h"

#include <climits>
#include <cstring>

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/regex.h>

#include "comm/comm.h"
#include "devices/scales_driver.h"
#include "log/log.h"

namespace {

const char *LOG = "SCALES";
const char *LOG_HEX = "SCALES2";

void hex_dump(const char *header, const char *bytes, size_t n)
{
    log_write(LOG_HEX, "%s", header);
    for (size_t i = 0; i < n; i++)
        log_append(LOG_HEX, "0x%.2x ", (unsigned)(unsigned char)bytes[i]);
    log_append(LOG_HEX, "\n");
}

// Text is converted with the locale charset; a failed conversion dumps an empty line.
void hex_dump(const char *header, const wxString &text)
{
    wxCharBuffer b = text.mb_str(wxConvLibc);
    const char *p = b.data() ? b.data() : "";
    hex_dump(header, p, strlen(p));
}

} // namespace

// Keeps digits, signs and the driver's decimal point: with '.', "ST,GS +12.50 g" becomes "+12.50".
void RemoveNonNumbers(wxString *text, wchar_t decimal_point)
{
    wxString out;
    for (wxUniChar c : *text) {
        wchar_t w = (wchar_t)c.GetValue();
        if ((w >= '0' && w <= '9') || w == '+' || w == '-' || w == decimal_point)
            out += c;
    }
    *text = out;
}

// Maps the driver's decimal point to the locale's separator, falling back to "." when the locale
// gives none: with driver ',' and locale '.', "12,5" becomes "12.5". FilterResponse uses the
// result only for its log lines.
void SubstituteDecimalPoint(wxString *text, wchar_t decimal_point)
{
    log_write(LOG, "Decimal point test:%s\n", wxString::Format("%f", 0.5).utf8_str().data());
    wxString sep = wxLocale::GetInfo(wxLOCALE_DECIMAL_POINT, wxLOCALE_CAT_NUMBER);
    if (sep.empty())
        sep = ".";
    log_write(LOG, "Locale decimal separator:%s\n", sep.utf8_str().data());
    wxString out;
    for (wxUniChar c : *text) {
        if ((wchar_t)c.GetValue() == decimal_point)
            out += sep;
        else
            out += c;
    }
    *text = out;
}

TScales::TScales() = default;

TScales::~TScales() = default;

// Without a dialog the event is dropped. wxQueueEvent takes ownership of the heap event.
void TScales::Post(int id, int value)
{
    if (!Dialog)
        return;
    wxCommandEvent *ev = new wxCommandEvent(wxEVT_MENU, id);
    ev->SetInt(value);
    wxQueueEvent(Dialog, ev); // safe from the reader thread
}

// Counters, Response and State are reset before the port opens, because callbacks can begin as
// soon as comm_connect_serial starts the reader. A type other than tare or weigh leaves State 0,
// so nothing is ever sent.
bool TScales::BeginComm(wxEvtHandler *dialog, const wxString &port, int type)
{
    Dialog = dialog;
    TickCount = 0;
    QuietCount = 0;
    Answered = false;
    Response.clear();
    if (type == SCALES_TARE)
        State = InitCommand[0] ? 1 : 3;
    else if (type == SCALES_WEIGH)
        State = InitCommand[0] ? 2 : 4;
    else
        State = 0;
    wxCharBuffer b = port.mb_str(wxConvLibc);
    // The port name must fit together with its terminator; a name of SCALES_PORT_SIZE bytes or
    // more is refused before any connection is tried.
    if (!b.data() || strlen(b.data()) >= sizeof PortName)
        return false;
    strcpy(PortName, b.data());
    int id = 0;
    int r = comm_connect_serial(&id, PortName, BaudRate, DataBits, StopBits, Parity, FlowCtrl, &TScales::event_proc,
                                1024, 100, this);
    if (r == 0)
        ConnId = id;
    return r == 0;
}

int TScales::CloseComm()
{
    return comm_disconnect(ConnId);
}

int TScales::event_proc(int id, int event, unsigned char *data, int len, void *user)
{
    TScales *s = static_cast<TScales *>(user);
    s->ConnId = id;
    // Only the low 16 bits select the event kind.
    switch (event & 0xffff) {
    case COMM_EVENT_CONNECTED: s->OnConnected(); break;
    case COMM_EVENT_CONN_ERROR: s->OnConnectionError(); break;
    case COMM_EVENT_DISCONNECTED: s->OnDisconnected(); break;
    case COMM_EVENT_DATA: s->OnDataAvail(reinterpret_cast<const char *>(data), len); break;
    case COMM_EVENT_IDLE: s->OnProgress(); break;
    }
    return 0;
}

void TScales::OnConnected()
{
    log_write(LOG, "Scales connected.\n");
    SendCommand();
}

// States 1 and 2 send the init command and then wait in 3 or 4 for its reply. States 3 and 4 send
// tare or weight and wait in 5 or 6. Any other state sends nothing.
void TScales::SendCommand()
{
    switch (State) {
    case 1:
        SendFmtStr(InitCommand);
        State = 3;
        break;
    case 2:
        SendFmtStr(InitCommand);
        State = 4;
        break;
    case 3:
        SendFmtStr(TareCommand);
        State = 5;
        break;
    case 4:
        SendFmtStr(WeightCommand);
        State = 6;
        break;
    default: break;
    }
}

void TScales::OnConnectionError()
{
    log_write(LOG, "Scales communication error!\n");
    Post(SCALES_EVT_ERROR, SCALES_ERR_PORT);
}

int TScales::SendFmtStr(const char *command)
{
    char buf[SCALES_SEND_SIZE];
    size_t n = strnlen(command, SCALES_CMD_SIZE);
    if (n >= sizeof buf)
        return -1; // the loader refuses such commands; never cut one short
    memcpy(buf, command, n);
    buf[n] = '\0';
    hex_dump("Sending (hex):", buf, n);
    log_write(LOG, "Sending (text):%s\n", buf);
    int written = 0;
    int r = comm_write(ConnId, buf, (int)n, &written, 2000);
    if (r < 0)
        log_write(LOG, "Sending failed (%d), %d of %d bytes written.\n", r, written, (int)n);
    return r;
}

// QuietCount restarts at 1 on every chunk, so a reply is processed only after a pause. Bytes 0 and
// 128..255 are dropped.
void TScales::OnDataAvail(const char *bytes, int count)
{
    QuietCount = 1;
    if (count > 0)
        Answered = true;
    for (int i = 0; i < count; i++) {
        unsigned char c = (unsigned char)bytes[i];
        if (c >= 1 && c <= 127)
            Response += wxUniChar((unsigned)c);
    }
}

// Two ticks with no new data push QuietCount from 1 past 2 and trigger processing. This happens
// before the time-out check, so a reply that ends on the last tick is still handled.
void TScales::OnProgress()
{
    TickCount++;
    if (QuietCount) {
        QuietCount++;
        if (QuietCount > 2) {
            ProcessResponse();
            QuietCount = 0;
        }
    }
    int value = 0;
    if (Timeout != 0) {
        // Progress is ticks*10000/Timeout: with Timeout 500, tick 3 gives 60 and tick 6 gives 120,
        // which ends in a time-out. A Timeout of 0 never times out, and progress stays 0.
        value = (int)((long long)TickCount * 10000 / Timeout);
        if (value > 100) {
            log_write(LOG, "Scales timeout!\n");
            Post(SCALES_EVT_TIMEOUT, Answered ? SCALES_TIMEOUT_UNREAD : SCALES_TIMEOUT_SILENT);
            return;
        }
    }
    Post(SCALES_EVT_PROGRESS, value);
}

// Unlike FilterResponse, an empty optional pattern here never matches.
bool TScales::Matches(const wxString &pattern, const wxString &text)
{
    return !pattern.empty() && FilterResponse(pattern, text, nullptr);
}

bool TScales::ErrorCheck(const wxString &text)
{
    // The driver's own replies for an overload and an unsettled weight come
    // first: the operator can act on them, and a driver may also list them
    // among its errors.
    if (Matches(OverloadResponse, text)) {
        log_write(LOG, "Scales overloaded!\n");
        Post(SCALES_EVT_ERROR, SCALES_ERR_OVERLOAD);
        return true;
    }
    if (Matches(UnstableResponse, text)) {
        log_write(LOG, "Scales weight unstable!\n");
        Post(SCALES_EVT_ERROR, SCALES_ERR_UNSTABLE);
        return true;
    }
    // An empty error pattern would match every reply, so a partial weight
    // reply would end the weighing as an error: only a real pattern counts.
    if (ErrorResponse.empty())
        return false;
    if (!FilterResponse(ErrorResponse, text, nullptr))
        return false;
    if (!IgnoreResponse.empty() && FilterResponse(IgnoreResponse, text, nullptr))
        return false;
    Post(SCALES_EVT_ERROR, SCALES_ERR_REPLY);
    return true;
}

// Only an init reply clears Response, so the tare or weight reply is matched on fresh text. A
// reply that matches nothing expected falls through to the error check.
void TScales::ProcessResponse()
{
    wxString text = Response;
    if (State == 3 || State == 4) {
        if (FilterResponse(InitResponse, text, nullptr)) {
            SendCommand();
            Response.clear();
            return;
        }
    } else if (State == 5) {
        if (FilterResponse(TareResponse, text, nullptr)) {
            Post(SCALES_EVT_TARED, 0);
            return;
        }
    } else if (State == 6) {
        float w;
        if (FilterResponse(WeightResponse, text, &w)) {
            // Scaled and truncated toward zero: w = 1.2345 posts 12345. The bounds sit one past
            // the int limits, so any value that truncates into range is accepted, and 3e5 (3e9
            // scaled) is reported as a range error.
            double scaled = (double)w * 10000.0;
            if (!(scaled > (double)INT_MIN - 1.0 && scaled < (double)INT_MAX + 1.0)) {
                log_write(LOG, "Weight out of range!\n");
                Post(SCALES_EVT_ERROR, SCALES_ERR_RANGE);
                return;
            }
            Post(SCALES_EVT_WEIGHT, (int)scaled);
            return;
        }
    }
    ErrorCheck(text);
}

// An empty pattern takes the whole response; otherwise only the whole match (group 0) is kept.
bool TScales::FilterResponse(const wxString &pattern, const wxString &response, float *weight)
{
    if (weight)
        *weight = 0;
    hex_dump("Filter (hex):", pattern);
    log_write(LOG, "Filter (text):%s\n", pattern.utf8_str().data());
    hex_dump("Response (hex):", response);
    log_write(LOG, "Response (text):%s\n", response.utf8_str().data());
    wxString matched;
    if (!pattern.empty()) {
        // wxLogNull keeps wx from showing its own message for a pattern that does not compile.
        wxLogNull quiet;
        wxRegEx re;
        if (!re.Compile(pattern, wxRE_ADVANCED)) {
            log_write(LOG, "Error compiling regular expresssion!\n");
            return false;
        }
        if (!re.Matches(response)) {
            log_write(LOG, "Response does not match filter!\n");
            return false;
        }
        matched = re.GetMatch(response, 0);
    } else {
        matched = response;
    }
    hex_dump("Match (hex):", matched);
    log_write(LOG, "Match (text):%s\n", matched.utf8_str().data());
    if (!weight)
        return true;
    // Weight extraction succeeds only for NumType 1; any other value fails even though the pattern
    // matched.
    if (NumType != 1)
        return false;
    if (RemNonNumbers)
        RemoveNonNumbers(&matched, DecimalPoint);
    log_write(LOG, "Removing non numbers:%s\n", matched.utf8_str().data());
    wxString shown = matched;
    SubstituteDecimalPoint(&shown, DecimalPoint);
    log_write(LOG, "Substituting decimal separator:%s\n", shown.utf8_str().data());
    double value;
    // The number is parsed from the text that still carries the driver's decimal point, not from
    // the locale-substituted copy.
    if (!ScalesParseNumber(matched, DecimalPoint, true, &value)) {
        log_write(LOG, "Unable to convert '%s' to double!\n", shown.utf8_str().data());
        return false;
    }
    *weight = (float)(Multiply * value);
    log_write(LOG, "Extracted and multiplied float=%f\n", value);
    return true;
}

// Types 0..3 pick the init, tare, weight or error pattern. An unknown type or an empty pattern
// counts as passed. Type 2 also parses the weight, so its sample must yield a number.
bool TScales::Test(const wxString &sample, int type)
{
    const wxString *pattern = nullptr;
    switch (type) {
    case 0: pattern = &InitResponse; break;
    case 1: pattern = &TareResponse; break;
    case 2: pattern = &WeightResponse; break;
    case 3: pattern = &ErrorResponse; break;
    default: return true;
    }
    if (pattern->empty())
        return true;
    if (type == 0)
        log_write(LOG, "Testing InitResponse.InitCommand=%s\n", InitCommand);
    else if (type == 1)
        log_write(LOG, "Testing TareResponse.TareCommand=%s\n", TareCommand);
    else if (type == 2)
        log_write(LOG, "Testing WeightResponse.WeightCommand=%s\n", WeightCommand);
    else
        log_write(LOG, "Testing ErrorResponse\n");
    float w;
    bool ok = FilterResponse(*pattern, sample, type == 2 ? &w : nullptr);
    log_write(LOG, ok ? "\n\nTest passed.\n\n" : "\n\nTest error!\n\n");
    return ok;
}
