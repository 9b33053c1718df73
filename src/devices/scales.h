// Laboratory balance: one driver file ("*.scl") plus one conversation with
// the balance over a serial line. The conversation runs on the connection's
// reader thread and reports to its window by posted menu events 100..104.
#pragma once

#include <atomic>

#include <wx/event.h>
#include <wx/object.h>
#include <wx/string.h>

// Events posted to the window that runs the conversation.
enum {
    SCALES_EVT_WEIGHT = 100, // integer: weight x 10000, truncated
    SCALES_EVT_TARED = 101,
    SCALES_EVT_TIMEOUT = 102,
    SCALES_EVT_ERROR = 103,    // integer: SCALES_ERR_*
    SCALES_EVT_PROGRESS = 104, // integer: share of the time-out used, 0..100
};

// Why a conversation ended with SCALES_EVT_ERROR: the operator is told which.
enum {
    SCALES_ERR_REPLY = 0,    // the reply matched ErrorResponse
    SCALES_ERR_PORT = 1,     // the port could not be opened
    SCALES_ERR_UNSTABLE = 2, // the reply matched UnstableResponse
    SCALES_ERR_OVERLOAD = 3, // the reply matched OverloadResponse
    SCALES_ERR_RANGE = 4,    // the weight does not fit the event's integer
};

// Integer of SCALES_EVT_TIMEOUT: whether the balance sent anything at all.
enum { SCALES_TIMEOUT_SILENT = 0, SCALES_TIMEOUT_UNREAD = 1 };

enum { SCALES_TARE = 1, SCALES_WEIGH = 2 };

#define SCALES_CMD_SIZE  2048
#define SCALES_SEND_SIZE 1024
#define SCALES_PORT_SIZE 1024

class TScales : public wxObject {
public:
    TScales();
    ~TScales() override;

    // Starts a conversation (type 1 tare, 2 weigh) on `port`; events go to
    // `dialog`. True when the connection's reader thread was started.
    bool BeginComm(wxEvtHandler *dialog, const wxString &port, int type);
    int CloseComm();
    bool CanTare() const { return TareCommand[0] != '\0'; }
    bool Test(const wxString &sample, int type);
    int GetConnectionId() const { return ConnId; }

    // Conversation steps, run on the reader thread.
    void OnConnected();
    void SendCommand();
    void OnConnectionError();
    void OnDisconnected() {}
    void OnDataAvail(const char *bytes, int count);
    void OnProgress();
    void ProcessResponse();

    int SendFmtStr(const char *command);
    bool FilterResponse(const wxString &pattern, const wxString &response, float *weight);

    static int event_proc(int id, int event, unsigned char *data, int len, void *user);

    // Set by BeginComm on the GUI thread and from the event procedure's own
    // argument on the reader thread, which may report before BeginComm returns.
    std::atomic<int> ConnId{0};
    wxString Name;
    char PortName[SCALES_PORT_SIZE] = "";
    char InitCommand[SCALES_CMD_SIZE] = "";
    wxString InitResponse;
    char TareCommand[SCALES_CMD_SIZE] = "";
    wxString TareResponse;
    char WeightCommand[SCALES_CMD_SIZE] = "";
    wxString WeightResponse;
    wxString ErrorResponse;
    wxString IgnoreResponse;
    wxString UnstableResponse; // optional: a reply that reports an unsettled weight
    wxString OverloadResponse; // optional: a reply that reports an overload
    wchar_t DecimalPoint = 0;
    int BaudRate = -1, DataBits = -1, StopBits = -1, Parity = -1, FlowCtrl = -1, Timeout = -1;
    int TickCount = 0;
    int QuietCount = 0;
    bool Answered = false; // any byte came from the balance in this conversation
    int NumType = -1;
    float Multiply = -1.0f;
    int RemNonNumbers = -1;
    wxString Response;
    int State = 0;
    wxEvtHandler *Dialog = nullptr;

private:
    void Post(int id, int value);
    bool ErrorCheck(const wxString &text);
    bool Matches(const wxString &pattern, const wxString &text);
};

void RemoveNonNumbers(wxString *text, wchar_t decimal_point);
void SubstituteDecimalPoint(wxString *text, wchar_t decimal_point);
