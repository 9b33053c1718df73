// Every message box, question, text prompt, choice and file dialog of the
// program goes through these functions, so that a test can answer them and a
// remote command never waits on a window nobody sees.
//
// Scripted mode (tests): nothing is shown. Each call is recorded and, when the
// environment variable ZOL_DIALOG_LOG names a file, appended to it as one line
// "<kind>|<caption>|<text>" (line breaks in the text written as "\n"). The
// answer is the next scripted one: queued by TDialogScript in-process, or read
// from the file named by ZOL_DIALOG_ANSWERS (one answer a line, consumed in
// order, so a test may append lines while the program runs). Without a
// scripted answer the default is taken: OK, Yes, the given default text, the
// initial choice, no file.
#pragma once

#include <wx/arrstr.h>
#include <wx/defs.h>
#include <wx/string.h>

#include <functional>
#include <string>
#include <vector>

class wxWindow;

enum class TDialogKind { Message, Text, Password, Choice, FileOpen, FileSave, Directory, Busy };

// Kind names used in the log file: "message", "text", "password", "choice",
// "open", "save", "dir", "busy".
const char *DialogKindName(TDialogKind kind);

struct TDialogCall {
    TDialogKind kind = TDialogKind::Message;
    wxString caption;
    wxString text;
    long style = 0;
};

// One scripted answer. Lines of the answers file: "ok", "yes", "no",
// "cancel", "text:<value>", "choice:<index>", "file:<path>".
struct TDialogAnswer {
    int button = 0; // wxOK, wxYES, wxNO or wxCANCEL; 0: the default button
    bool has_value = false;
    wxString value;  // text prompts and file dialogs
    int choice = -2; // choice dialogs; -2: the initial choice, -1: cancelled
    // In-process scripts only: what happens while the window would be up
    // (in a real modal loop events go on), run before the answer is given.
    std::function<void()> whileShown;
    // Parses an answers-file line; false for an unknown one.
    static bool Parse(const wxString &line, TDialogAnswer &out);
};

// Message box with the toolkit's style flags (wxOK, wxYES_NO, wxCANCEL, icons);
// returns wxOK, wxYES, wxNO or wxCANCEL as wxMessageBox does.
int ZolMessageBox(const wxString &message, const wxString &caption, long style = wxOK | wxCENTRE,
                  wxWindow *parent = nullptr);
// Text prompt; false when cancelled (value then unchanged).
bool ZolGetText(const wxString &message, const wxString &caption, wxString &value, wxWindow *parent = nullptr);
// Password prompt; the typed text is never recorded or logged.
bool ZolGetPassword(const wxString &message, const wxString &caption, wxString &value, wxWindow *parent = nullptr);
// Choice from a list; the chosen index or -1 when cancelled.
int ZolGetChoice(const wxString &message, const wxString &caption, const wxArrayString &choices, int initial = 0,
                 wxWindow *parent = nullptr);
// File dialogs (wxFD_OPEN / wxFD_SAVE with the usual flags); the path or an
// empty text when cancelled.
wxString ZolFileSelector(const wxString &message, const wxString &default_dir, const wxString &default_file,
                         const wxString &wildcard, int flags, wxWindow *parent = nullptr);
wxString ZolDirSelector(const wxString &message, const wxString &default_path, wxWindow *parent = nullptr);

// Boxes up now: those of this service (in scripted mode, those whose
// `whileShown` runs) and every other modal dialog of the program.
size_t ZolOpenBoxes();
// Ends every box that is up with its negative answer (Cancel, else No, else
// OK; a dialog: Cancel), innermost first: the program is to close, and nobody
// may be there to answer. Their callers go on as after that answer; a box
// opened later is not touched.
void ZolEndOpenBoxes();

// Busy notice: a window without parent that shows the text while a blocking
// call runs, for the lifetime of the object. With `drawNow` pending events are
// processed once after it is shown, so that it is drawn. Scripted mode shows
// nothing and records the notice (kind Busy) without taking an answer.
class wxBusyInfo;
class TZolBusyNotice {
public:
    explicit TZolBusyNotice(const wxString &text, bool drawNow = false);
    ~TZolBusyNotice();
    TZolBusyNotice(const TZolBusyNotice &) = delete;
    TZolBusyNotice &operator=(const TZolBusyNotice &) = delete;

private:
    wxBusyInfo *Info = nullptr;
};

// The test side of the service.
class TDialogScript {
public:
    // Scripted mode on, recorded calls and queued answers cleared.
    static void Begin();
    // Back to real windows (unless ZOL_DIALOG_LOG is set).
    static void End();
    static bool Active();
    static void Answer(const TDialogAnswer &answer);
    static void AnswerButton(int button);
    static void AnswerText(const wxString &value);
    static void AnswerChoice(int index);
    static void AnswerCancel();
    static const std::vector<TDialogCall> &Calls();
    // The calls from index `from` on, each as "kind|caption|text".
    static std::vector<std::string> CallLines(size_t from = 0);
    // Answers queued and not yet taken.
    static size_t Pending();
    // The innermost box whose `whileShown` runs now was ended by
    // ZolEndOpenBoxes (it then gives the negative answer, not the queued one).
    static bool ShownBoxEnded();
};

// RAII scripted mode for one test.
class TDialogScriptScope {
public:
    TDialogScriptScope() { TDialogScript::Begin(); }
    ~TDialogScriptScope() { TDialogScript::End(); }
    TDialogScriptScope(const TDialogScriptScope &) = delete;
    TDialogScriptScope &operator=(const TDialogScriptScope &) = delete;
};
