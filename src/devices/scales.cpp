#include "devices/scales.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/fileconf.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/regex.h>
#include <wx/sstream.h>
#include <wx/wfstream.h>

#include <memory>

#include "comm/comm.h"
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

void hex_dump(const char *header, const wxString &text)
{
    wxCharBuffer b = text.mb_str(wxConvLibc);
    const char *p = b.data() ? b.data() : "";
    hex_dump(header, p, strlen(p));
}

std::string utf8(const wxString &s)
{
    return std::string(s.utf8_str());
}

// Integer keys: the decimal number at the start of the value; anything else
// (empty, not a number, beyond 32 bits) keeps the default.
int read_int(wxFileConfig &cfg, const char *key, int def)
{
    wxString v;
    if (!cfg.Read(key, &v))
        return def;
    std::string s = utf8(v);
    const char *p = s.c_str();
    while (*p == ' ' || *p == '\t')
        p++;
    char *end = nullptr;
    errno = 0;
    long n = strtol(p, &end, 10);
    if (end == p || errno == ERANGE || n > INT_MAX || n < INT_MIN)
        return def;
    return (int)n;
}

// Commands are sent as the value's bytes in the local code page; a value
// that cannot be converted is empty. A command must fit the send buffer.
bool read_command(wxFileConfig &cfg, const char *key, char *field)
{
    wxString v = cfg.Read(key, wxString());
    field[0] = '\0';
    if (v.empty())
        return true;
    wxCharBuffer b = v.mb_str(wxConvLibc);
    if (!b.data())
        return true;
    size_t n = strlen(b.data());
    if (n >= SCALES_SEND_SIZE) {
        log_append(LOG, "Failed.%s too long!\n", key);
        return false;
    }
    memcpy(field, b.data(), n + 1);
    return true;
}

} // namespace

bool ScalesParseNumber(const wxString &text, wchar_t decimal_point, bool whole, double *value)
{
    // Map the given separator to '.', so the user's locale never changes
    // what a driver or a balance means.
    std::string s;
    for (wxUniChar c : text) {
        wchar_t w = (wchar_t)c.GetValue();
        if (w == decimal_point)
            s += '.';
        else if (w == '.' || w >= 128)
            s += '\x01'; // a point that is not the separator ends the number
        else
            s += (char)w;
    }
    const char *p = s.c_str();
    const char *end = p + s.size();
    while (*p == ' ' || *p == '\t')
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // Only plain decimals are numbers here (no inf, nan or hex); from_chars
    // never looks at the C library's locale.
    if (!isdigit((unsigned char)*p) && !(*p == '.' && isdigit((unsigned char)p[1])))
        return false;
    double d = 0;
    auto r = std::from_chars(p, end, d, std::chars_format::fixed);
    if (r.ec != std::errc() || !std::isfinite(d))
        return false;
    if (whole && r.ptr != end)
        return false;
    *value = negative ? -d : d;
    return true;
}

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

TScales *ScalesLoad(const wxString &path)
{
    wxLogNull quiet; // a bad file must not pop up wx's own error boxes
    wxFileName fn(path);
    fn.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE);
    wxString full = fn.GetFullPath();
    log_write(LOG, "Loading scales driver(%s)...", full.utf8_str().data());

    TScales *s = new TScales();
    bool ok = true;
    {
        // The driver is read from a stream, so a missing file (or a
        // directory) reads as a file without keys and no other
        // configuration file is ever consulted.
        std::unique_ptr<wxInputStream> in;
        if (wxFileExists(full))
            in.reset(new wxFFileInputStream(full));
        if (!in || !in->IsOk())
            in.reset(new wxStringInputStream(wxString()));
        wxFileConfig cfg(*in, wxConvAuto());
        s->Name = cfg.Read("Name", wxString());
        if (s->Name.empty()) {
            log_append(LOG, "Failed.Name not present!\n");
            ok = false;
        }
        struct {
            const char *key;
            int *field;
        } ints[] = {{"BaudRate", &s->BaudRate}, {"DataBits", &s->DataBits}, {"StopBits", &s->StopBits},
                    {"Parity", &s->Parity},     {"FlowCtrl", &s->FlowCtrl}, {"Timeout", &s->Timeout}};
        for (auto &k : ints) {
            *k.field = read_int(cfg, k.key, -1);
            if (*k.field == -1) {
                log_append(LOG, "Failed.%s not present!\n", k.key);
                ok = false;
            }
        }
        ok = read_command(cfg, "InitCommand", s->InitCommand) && ok;
        s->InitResponse = cfg.Read("InitResponse", wxString());
        ok = read_command(cfg, "TareCommand", s->TareCommand) && ok;
        s->TareResponse = cfg.Read("TareResponse", wxString());
        s->ErrorResponse = cfg.Read("ErrorResponse", wxString());
        s->IgnoreResponse = cfg.Read("IgnoreResponse", wxString());
        wxString dp = cfg.Read("DecimalPoint", wxString());
        s->DecimalPoint = dp.empty() ? 0 : (wchar_t)dp[0].GetValue();
        if (!s->DecimalPoint) {
            log_append(LOG, "Failed.DecimalPoint not present!\n");
            ok = false;
        }
        ok = read_command(cfg, "WeightCommand", s->WeightCommand) && ok;
        if (!s->WeightCommand[0]) {
            log_append(LOG, "Failed.WeightCommand not present!\n");
            ok = false;
        }
        s->WeightResponse = cfg.Read("WeightResponse", wxString());
        if (s->WeightResponse.empty()) {
            log_append(LOG, "Failed.WeightResponse not present!\n");
            ok = false;
        }
        s->NumType = read_int(cfg, "NumType", -1);
        if (s->NumType == -1) {
            log_append(LOG, "Failed.NumType not present!\n");
            ok = false;
        }
        s->RemNonNumbers = read_int(cfg, "RemoveNonNumbers", -1);
        if (s->RemNonNumbers == -1) {
            log_append(LOG, "Failed.RemNonNumbers not present!\n");
            ok = false;
        }
        // The factor is read the same in every locale: a point, or a comma
        // when the value has no point, separates the decimals.
        wxString mul = cfg.Read("Multiply", wxString());
        double m;
        wchar_t sep = (mul.Find('.') == wxNOT_FOUND && mul.Find(',') != wxNOT_FOUND) ? L',' : L'.';
        if (ScalesParseNumber(mul, sep, false, &m))
            s->Multiply = (float)m;
    }
    if (s->Multiply == -1.0f) {
        log_append(LOG, "Failed.Multiply not present!\n");
        delete s;
        return nullptr;
    }
    if (!ok) {
        delete s;
        return nullptr;
    }
    log_append(LOG, "Ok.\n");
    return s;
}

void ScalesLoadList(const wxString &directory, const wxString &mask, wxString names[], wxString files[], int max,
                    int *count)
{
    *count = 0;
    wxLogNull quiet;
    wxFileName fn(directory + "/" + mask);
    fn.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE);
    wxString spec = fn.GetFullPath();
    log_write(LOG, "\nScales driver directory mask:%s\n", spec.utf8_str().data());
    if (max <= 0)
        return;
    for (wxString f = wxFindFirstFile(spec, wxFILE); !f.empty(); f = wxFindNextFile()) {
        TScales *s = ScalesLoad(f);
        if (!s)
            continue;
        names[*count] = s->Name;
        files[*count] = wxFileName(f).GetFullName();
        delete s;
        if (++*count >= max)
            break;
    }
}

void TScales::Post(int id, int value)
{
    if (!Dialog)
        return;
    wxCommandEvent *ev = new wxCommandEvent(wxEVT_MENU, id);
    ev->SetInt(value);
    wxQueueEvent(Dialog, ev); // safe from the reader thread
}

bool TScales::BeginComm(wxEvtHandler *dialog, const wxString &port, int type)
{
    Dialog = dialog;
    TickCount = 0;
    QuietCount = 0;
    Response.clear();
    if (type == SCALES_TARE)
        State = InitCommand[0] ? 1 : 3;
    else if (type == SCALES_WEIGH)
        State = InitCommand[0] ? 2 : 4;
    else
        State = 0;
    wxCharBuffer b = port.mb_str(wxConvLibc);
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
    Post(SCALES_EVT_ERROR, 0);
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

void TScales::OnDataAvail(const char *bytes, int count)
{
    QuietCount = 1;
    for (int i = 0; i < count; i++) {
        unsigned char c = (unsigned char)bytes[i];
        if (c >= 1 && c <= 127)
            Response += wxUniChar((unsigned)c);
    }
}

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
        value = (int)((long long)TickCount * 10000 / Timeout);
        if (value > 100) {
            log_write(LOG, "Scales timeout!\n");
            Post(SCALES_EVT_TIMEOUT, 0);
            return;
        }
    }
    Post(SCALES_EVT_PROGRESS, value);
}

bool TScales::ErrorCheck(const wxString &text)
{
    // An empty error pattern would match every reply, so a partial weight
    // reply would end the weighing as an error: only a real pattern counts.
    if (ErrorResponse.empty())
        return false;
    if (!FilterResponse(ErrorResponse, text, nullptr))
        return false;
    if (!IgnoreResponse.empty() && FilterResponse(IgnoreResponse, text, nullptr))
        return false;
    Post(SCALES_EVT_ERROR, 0);
    return true;
}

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
            double scaled = (double)w * 10000.0;
            if (!(scaled > (double)INT_MIN - 1.0 && scaled < (double)INT_MAX + 1.0)) {
                log_write(LOG, "Weight out of range!\n");
                Post(SCALES_EVT_ERROR, 0);
                return;
            }
            Post(SCALES_EVT_WEIGHT, (int)scaled);
            return;
        }
    }
    ErrorCheck(text);
}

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
    if (NumType != 1)
        return false;
    if (RemNonNumbers)
        RemoveNonNumbers(&matched, DecimalPoint);
    log_write(LOG, "Removing non numbers:%s\n", matched.utf8_str().data());
    wxString shown = matched;
    SubstituteDecimalPoint(&shown, DecimalPoint);
    log_write(LOG, "Substituting decimal separator:%s\n", shown.utf8_str().data());
    double value;
    if (!ScalesParseNumber(matched, DecimalPoint, true, &value)) {
        log_write(LOG, "Unable to convert '%s' to double!\n", shown.utf8_str().data());
        return false;
    }
    *weight = (float)(Multiply * value);
    log_write(LOG, "Extracted and multiplied float=%f\n", value);
    return true;
}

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
