// Balance replies are any bytes in any pieces. Through the reader thread's
// event procedure, in every conversation state (weighing, taring, and the
// settings' pattern test), a conversation posts only its five events with
// values in range (a failure's reason only from a pattern the driver has), never goes back to an earlier state and keeps only the
// bytes 1..127 of a reply.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <wx/init.h>
#include <wx/mstream.h>

#include "comm/comm.h"
#include "devices/scales.h"
#include "devices/scales_driver.h"

namespace {

// Two fixed drivers: one with every command and pattern (decimal comma,
// non-numbers removed, an overload reply that the error pattern also
// matches), one with only the weighing, a large factor, no
// error pattern and no time-out.
const char *const DRIVERS[] = {
    "Name=Full\nBaudRate=9600\nDataBits=8\nStopBits=1\nParity=0\nFlowCtrl=0\nTimeout=3000\n"
    "InitCommand=I\\r\\n\nInitResponse=^I A\nTareCommand=T\\r\\n\nTareResponse=T S +[-+0-9,]+\n"
    "ErrorResponse=(^|\\n)(ES|EL|S I|S \\\\+)\\r\nIgnoreResponse=EL\nUnstableResponse=(^|\\n)S D \\\\d\n"
    "OverloadResponse=(^|\\n)S \\\\+\nDecimalPoint=,\n"
    "WeightCommand=S\\r\\n\nWeightResponse=S S +[-+0-9,]+ +g\nNumType=1\nRemoveNonNumbers=1\nMultiply=0.001\n",
    "Name=Bare\nBaudRate=2400\nDataBits=7\nStopBits=1\nParity=2\nFlowCtrl=0\nTimeout=0\n"
    "DecimalPoint=.\nWeightCommand=Q\\r\\n\nWeightResponse=[-+]?[0-9.]+\nNumType=1\nRemoveNonNumbers=0\n"
    "Multiply=1000000\n",
};

// Checks every event when it is posted, against the state it is posted in.
class Sink : public wxEvtHandler {
public:
    TScales *scales = nullptr;
    void QueueEvent(wxEvent *event) override
    {
        auto *ce = static_cast<wxCommandEvent *>(event);
        int v = ce->GetInt();
        switch (ce->GetId()) {
        case SCALES_EVT_WEIGHT: ok = scales->State == 6; break;
        case SCALES_EVT_TARED: ok = scales->State == 5 && v == 0; break;
        // A time-out tells whether anything came; an error names a pattern
        // the driver has (no port is opened here).
        case SCALES_EVT_TIMEOUT:
            ok = scales->Timeout != 0 && v == (scales->Answered ? SCALES_TIMEOUT_UNREAD : SCALES_TIMEOUT_SILENT);
            break;
        case SCALES_EVT_ERROR:
            ok = (v == SCALES_ERR_REPLY && !scales->ErrorResponse.empty()) ||
                 (v == SCALES_ERR_UNSTABLE && !scales->UnstableResponse.empty()) ||
                 (v == SCALES_ERR_OVERLOAD && !scales->OverloadResponse.empty()) ||
                 (v == SCALES_ERR_RANGE && scales->State == 6);
            break;
        case SCALES_EVT_PROGRESS: ok = v >= 0 && v <= 100; break;
        default: ok = false;
        }
        delete event;
        if (!ok)
            abort();
    }

private:
    bool ok = true;
};

void check(const TScales *s, int previous_state)
{
    if (s->State < previous_state || s->State < 0 || s->State > 6)
        abort();
    for (wxUniChar c : s->Response)
        if (c.GetValue() < 1 || c.GetValue() > 127)
            abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    wxInitialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    // Byte 0: driver and state (7 = pattern test); byte 1: piece size;
    // byte 2: idle ticks after each piece, two bits per piece.
    const char *text = DRIVERS[data[0] & 1];
    wxMemoryInputStream in(text, strlen(text));
    TScales *s = ScalesLoadFrom(in);
    if (!s)
        abort();
    Sink sink;
    sink.scales = s;
    s->Dialog = &sink;
    int mode = (data[0] >> 1) % 8;
    size_t piece = data[1] % 64 + 1;
    unsigned ticks = data[2];
    data += 3;
    size -= 3;

    if (mode == 7) {
        float w;
        for (size_t off = 0, i = 0; off < size; off += piece, i++) {
            size_t n = size - off < piece ? size - off : piece;
            wxString sample = wxString::From8BitData((const char *)data + off, n);
            s->Test(sample, (int)(i % 5));
            if (s->FilterResponse(s->WeightResponse, sample, &w) && !(w == w))
                abort();
        }
        delete s;
        return 0;
    }

    // No connection stands behind id 1: the commands sent go nowhere.
    s->State = mode;
    int state = mode;
    TScales::event_proc(1, COMM_EVENT_CONNECTED, nullptr, 0, s);
    check(s, state);
    state = s->State;
    for (size_t off = 0, i = 0; off < size; off += piece, i++) {
        size_t n = size - off < piece ? size - off : piece;
        // Some transports put a value into the high 16 bits of the event.
        int event = COMM_EVENT_DATA | (int)((i & 1) << 16);
        TScales::event_proc(1, event, const_cast<unsigned char *>(data + off), (int)n, s);
        check(s, state);
        for (unsigned t = (ticks >> (2 * (i % 4))) & 3; t > 0; t--) {
            TScales::event_proc(1, COMM_EVENT_IDLE, nullptr, 0, s);
            check(s, state);
            state = s->State;
        }
    }
    // The line falls silent: the rest is evaluated.
    for (int t = 0; t < 3; t++) {
        TScales::event_proc(1, COMM_EVENT_IDLE, nullptr, 0, s);
        check(s, state);
        state = s->State;
    }
    delete s;
    return 0;
}
