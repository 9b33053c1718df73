// Driver files ("*.scl") are plain text anyone may drop into the driver
// directory: any bytes must load or be refused without a toolkit assertion,
// and a driver that loads must hold what the conversation relies on.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <wx/init.h>
#include <wx/mstream.h>

#include "devices/scales.h"
#include "devices/scales_driver.h"

namespace {

// Takes the progress and time-out events of a few idle ticks.
class ProgressSink : public wxEvtHandler {
public:
    int timeouts = 0;
    void QueueEvent(wxEvent *event) override
    {
        auto *ce = static_cast<wxCommandEvent *>(event);
        if (ce->GetId() == SCALES_EVT_TIMEOUT)
            timeouts++;
        else if (ce->GetId() != SCALES_EVT_PROGRESS || ce->GetInt() < 0 || ce->GetInt() > 100)
            abort();
        delete event;
    }
};

bool command_fits(const char *command)
{
    return strnlen(command, SCALES_CMD_SIZE) < SCALES_SEND_SIZE;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    wxInitialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    wxMemoryInputStream in(data, size);
    TScales *s = ScalesLoadFrom(in);
    if (s) {
        if (s->Name.empty() || s->BaudRate == -1 || s->DataBits == -1 || s->StopBits == -1 || s->Parity == -1 ||
            s->FlowCtrl == -1 || s->Timeout == -1 || s->DecimalPoint == 0 || s->WeightCommand[0] == '\0' ||
            s->WeightResponse.empty() || s->NumType == -1 || s->RemNonNumbers == -1 || s->Multiply == -1.0f ||
            !std::isfinite(s->Multiply))
            abort();
        if (!command_fits(s->InitCommand) || !command_fits(s->TareCommand) || !command_fits(s->WeightCommand))
            abort();
        // Progress stays within 0..100 until the time-out, whatever the driver's time-out.
        ProgressSink sink;
        s->Dialog = &sink;
        for (int i = 0; i < 12 && !sink.timeouts; i++)
            s->OnProgress();
        // The driver's own patterns against a short reply made of the input.
        wxString sample = wxString::From8BitData((const char *)data, size < 64 ? size : 64);
        for (int type = 0; type <= 4; type++)
            s->Test(sample, type);
        delete s;
    }
    wxString text = wxString::From8BitData((const char *)data, size < 256 ? size : 256);
    const wchar_t points[] = {L'.', L',', size ? (wchar_t)data[0] : L'.'};
    for (wchar_t dp : points) {
        for (bool whole : {false, true}) {
            double v = 0;
            if (ScalesParseNumber(text, dp, whole, &v) && !std::isfinite(v))
                abort();
        }
    }
    return 0;
}
