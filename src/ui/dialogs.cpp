/*
 * Routes every message box, prompt, choice and file dialog through one switch. In scripted mode
 * the call is recorded in a process-wide state, and also appended to a log file when that is set.
 * It is then answered from an in-process queue, else from an answers file, else by a default.
 * Otherwise a real modal window is shown. A modal-dialog hook keeps a stack of open modal dialogs,
 * so ZolEndOpenBoxes can end them innermost first, each Exit ending the next marked one; scripted
 * boxes whose whileShown runs are tracked by a parallel stack of flags.
 */
#include "ui/dialogs.h"

#include <wx/app.h>
#include <wx/busyinfo.h>
#include <wx/choicdlg.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/listbox.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
// After wx/msgdlg.h, which declares its base.
#include <wx/generic/msgdlgg.h>
#include <wx/sizer.h>
#include <wx/textdlg.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>

namespace {

// Least number of character rows the choice list is made tall enough for.
const int kChoiceListLeastRows = 6;

// Process-wide scripted-mode state. `active` can be switched by TDialogScript, while `from_env`
// remembers whether the environment turned it on, so End falls back to that.
struct TScriptState {
    bool active = false;
    bool from_env = false;
    std::string log_path;
    std::string answers_path;
    size_t answers_taken = 0; // lines of the answers file already used
    // Answers given by TDialogScript, taken front first and before any line of the answers file.
    std::deque<TDialogAnswer> queued;
    // Every scripted call since the last Begin; End keeps them.
    std::vector<TDialogCall> calls;
    // Boxes whose `whileShown` runs, innermost last: whether each was ended.
    std::vector<bool> shown;
};

// The local static is built once, on first use, so the environment is read only then; later
// changes to the variables have no effect.
TScriptState &State()
{
    static TScriptState state = [] {
        TScriptState s;
        // Only a non-empty ZOL_DIALOG_LOG turns scripted mode on, and the answers path is read
        // only inside this branch, so ZOL_DIALOG_ANSWERS alone does nothing.
        if (const char *log = std::getenv("ZOL_DIALOG_LOG"); log && *log) {
            s.active = s.from_env = true;
            s.log_path = log;
            if (const char *answers = std::getenv("ZOL_DIALOG_ANSWERS"); answers && *answers)
                s.answers_path = answers;
        }
        return s;
    }();
    return state;
}

// Flattens text into one UTF-8 log field: a newline becomes the two characters backslash and n,
// and carriage returns are dropped, so "a\r\nb" is written as a\nb.
std::string OneLine(const wxString &text)
{
    std::string out;
    for (char c : std::string(text.utf8_str())) {
        if (c == '\n')
            out += "\\n";
        else if (c != '\r')
            out += c;
    }
    return out;
}

// Records the call without taking an answer.
void RecordOnly(TDialogKind kind, const wxString &caption, const wxString &text, long style)
{
    TScriptState &s = State();
    s.calls.push_back({kind, caption, text, style});
    // The log is opened in append mode and closed again for each call, so every line is on disk as
    // soon as the call returns.
    if (!s.log_path.empty()) {
        std::ofstream log(s.log_path, std::ios::app);
        log << DialogKindName(kind) << '|' << OneLine(caption) << '|' << OneLine(text) << '\n';
    }
}

// The answer that ends a box nobody answers: Cancel when there is one, else
// No, else OK.
int NegativeButton(TDialogKind kind, long style)
{
    // Every kind but Message counts as having a Cancel. For example, a Yes/No box without Cancel
    // gives wxNO, and a plain OK box gives wxOK.
    if (kind != TDialogKind::Message || (style & wxCANCEL))
        return wxCANCEL;
    return (style & wxNO) ? wxNO : wxOK;
}

// Records the call and returns the next scripted answer, if there is one.
bool Record(TDialogKind kind, const wxString &caption, const wxString &text, long style, TDialogAnswer &answer)
{
    // The call is recorded before the answer is taken, so a whileShown callback that reads Calls
    // already sees this box.
    RecordOnly(kind, caption, text, style);
    TScriptState &s = State();
    // Queued in-process answers win over the answers file.
    if (!s.queued.empty()) {
        answer = s.queued.front();
        s.queued.pop_front();
        // While whileShown runs, this box has a false flag on `shown`, which ZolEndOpenBoxes may
        // set to true. If it was set, the scripted answer is dropped in favour of the negative
        // button with choice -1, as a real box ended from outside would give.
        if (answer.whileShown) {
            s.shown.push_back(false);
            answer.whileShown();
            const bool ended = s.shown.back();
            s.shown.pop_back();
            if (ended) {
                answer = TDialogAnswer();
                answer.button = NegativeButton(kind, style);
                answer.choice = -1;
            }
        }
        return true;
    }
    // The file is reopened and read from its start at each call, skipping the answers_taken lines
    // already used, so lines appended meanwhile are found. A line that fails to parse still counts
    // as taken. With answers_taken 1 and lines "ok", "junk", "yes": "ok" is skipped, "junk" raises
    // the count to 2 and fails, and "yes" raises it to 3 and is returned.
    if (!s.answers_path.empty()) {
        std::ifstream in(s.answers_path);
        std::string line;
        size_t n = 0;
        while (std::getline(in, line)) {
            if (n++ < s.answers_taken)
                continue;
            s.answers_taken = n;
            if (TDialogAnswer::Parse(wxString::FromUTF8(line.c_str()), answer))
                return true;
        }
    }
    return false;
}

// Yes unless wxNO_DEFAULT, for a box offering Yes or No; OK for anything else, including a box
// that offers Cancel alone.
int DefaultButton(long style)
{
    if (style & wxYES_NO)
        return (style & wxNO_DEFAULT) ? wxNO : wxYES;
    return wxOK;
}

// Every modal dialog that is up, innermost last, and those of them that are
// to be ended. Only the innermost loop can be left: an outer one is ended
// when the one inside it has closed.
class TModalTracker : public wxModalDialogHook {
public:
    // Register puts the hook on the library's global list, so Enter and Exit run around every
    // ShowModal in the program.
    TModalTracker() { Register(); }
    // A dialog can appear here twice (see EraseLast); ZolOpenBoxes counts it once.
    std::vector<wxDialog *> Open;
    // Marks of dialogs still to be ended; EndInnermost acts on a mark only when its dialog is
    // innermost in Open.
    std::vector<wxDialog *> ToEnd;

    // Ends the innermost open dialog only when it is marked. Outer marked dialogs wait until Exit
    // for the inner one calls back here. An empty Open drops any leftover marks, so a dialog
    // opened later is not touched.
    void EndInnermost()
    {
        if (Open.empty()) {
            ToEnd.clear();
            return;
        }
        wxDialog *dialog = Open.back();
        // An unmarked innermost dialog stops the chain here. The outer marks stay until that
        // dialog closes and its Exit comes back. EndModal is used only on a dialog that is in its
        // modal loop.
        if (!EraseLast(ToEnd, dialog) || !dialog->IsModal())
            return;
        int id = wxID_CANCEL;
        // The generic boxes made by ZolMessageBox derive from wxMessageDialogBase and end with the
        // same choice as NegativeButton (Cancel, else No, else OK); any other dialog ends with
        // Cancel.
        if (auto *box = dynamic_cast<wxMessageDialogBase *>(dialog)) {
            const long style = box->GetMessageDialogStyle();
            id = (style & wxCANCEL) ? wxID_CANCEL : (style & wxNO) ? wxID_NO : wxID_OK;
        }
        dialog->EndModal(id);
    }

protected:
    // Called before the modal loop starts; wxID_NONE lets the dialog be shown as usual.
    int Enter(wxDialog *dialog) override
    {
        Open.push_back(dialog);
        return wxID_NONE;
    }
    // Called after the dialog's loop has ended. It drops the dialog and its mark, then ends the
    // dialog that is now innermost if that one is marked.
    void Exit(wxDialog *dialog) override
    {
        EraseLast(Open, dialog);
        EraseLast(ToEnd, dialog);
        EndInnermost();
    }

private:
    // A dialog whose ShowModal calls the base class's is entered twice.
    static bool EraseLast(std::vector<wxDialog *> &list, wxDialog *dialog)
    {
        // Searching from the back removes the last occurrence, so a dialog entered twice keeps its
        // outer entry until its second Exit. `std::next(it).base()` is the forward iterator to the
        // same element.
        auto it = std::find(list.rbegin(), list.rend(), dialog);
        if (it == list.rend())
            return false;
        list.erase(std::next(it).base());
        return true;
    }
};

// A namespace-scope object, so the hook is registered during static initialisation and stays for
// the whole program.
TModalTracker ModalDialogs;

} // namespace

size_t ZolOpenBoxes()
{
    // Sorting by pointer serves only std::unique, which then counts a dialog entered twice as one
    // box.
    std::vector<wxDialog *> open = ModalDialogs.Open;
    std::sort(open.begin(), open.end());
    return size_t(std::unique(open.begin(), open.end()) - open.begin()) + State().shown.size();
}

void ZolEndOpenBoxes()
{
    // Flags every scripted box whose whileShown is running, so Record turns its answer negative
    // once whileShown returns.
    for (size_t i = 0; i < State().shown.size(); ++i)
        State().shown[i] = true;
    // Marks a copy of the dialogs open now and ends the innermost; each Exit then ends the next. A
    // dialog opened after this call is not in the copy.
    ModalDialogs.ToEnd = ModalDialogs.Open;
    ModalDialogs.EndInnermost();
}

const char *DialogKindName(TDialogKind kind)
{
    switch (kind) {
    case TDialogKind::Message: return "message";
    case TDialogKind::Text: return "text";
    case TDialogKind::Password: return "password";
    case TDialogKind::Choice: return "choice";
    case TDialogKind::FileOpen: return "open";
    case TDialogKind::FileSave: return "save";
    case TDialogKind::Directory: return "dir";
    case TDialogKind::Busy: return "busy";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

bool TDialogAnswer::Parse(const wxString &raw, TDialogAnswer &out)
{
    wxString line = raw;
    // Trim(true) cuts trailing whitespace only, so a carriage return from a CRLF file goes, but a
    // line with leading spaces is unknown.
    line.Trim(true);
    TDialogAnswer a;
    if (line == "ok")
        a.button = wxOK;
    else if (line == "yes")
        a.button = wxYES;
    else if (line == "no")
        a.button = wxNO;
    else if (line == "cancel") {
        a.button = wxCANCEL;
        // Cancel also sets choice -1, so the same line cancels a choice dialog.
        a.choice = -1;
    } else if (line.StartsWith("text:", &a.value) || line.StartsWith("file:", &a.value))
        a.has_value = true;
    else if (wxString rest; line.StartsWith("choice:", &rest)) {
        // "choice:-1" is accepted as a cancel. Text that is not a number, or anything below -1,
        // makes the line unknown.
        long v;
        if (!rest.ToLong(&v) || v < -1)
            return false;
        a.choice = int(v);
    } else
        return false;
    out = a;
    return true;
}

int ZolMessageBox(const wxString &message, const wxString &caption, long style, wxWindow *parent)
{
    if (TDialogScript::Active()) {
        TDialogAnswer a;
        // Only a non-zero button counts; a text or choice answer given to a message box yields the
        // default button.
        if (Record(TDialogKind::Message, caption, message, style, a) && a.button)
            return a.button;
        return DefaultButton(style);
    }
    // The generic box, not the toolkit's own: only a box with a loop of
    // its own can be ended from outside (ZolEndOpenBoxes).
    if (!(style & wxICON_NONE) && !(style & wxICON_MASK))
        style |= (style & wxYES) ? wxICON_QUESTION : wxICON_INFORMATION;
    wxGenericMessageDialog box(parent, message, caption, style);
    // Without a Cancel button the toolkit's box turns Escape and its close
    // button into its affirmative one, Yes: a question dismissed is
    // answered No.
    if ((style & wxNO) && !(style & wxCANCEL))
        box.SetEscapeId(wxID_NO);
    // The wxID_ result is mapped back to wxOK, wxYES, wxNO or wxCANCEL. With Yes/No and Cancel,
    // anything but Yes or No, such as Escape, is Cancel. With Yes/No alone, anything but Yes is
    // No. Without Yes/No, Cancel is returned only when it was offered and chosen; otherwise OK.
    const int id = box.ShowModal();
    if (style & wxYES_NO) {
        if (id == wxID_YES)
            return wxYES;
        return (style & wxCANCEL) && id != wxID_NO ? wxCANCEL : wxNO;
    }
    return (style & wxCANCEL) && id == wxID_CANCEL ? wxCANCEL : wxOK;
}

static bool GetTextImpl(TDialogKind kind, const wxString &message, const wxString &caption, wxString &value,
                        wxWindow *parent)
{
    if (TDialogScript::Active()) {
        TDialogAnswer a;
        // Style 0 is recorded, and only the prompt is logged, never `value`. With no answer, the
        // given value stands as if OK were pressed.
        if (!Record(kind, caption, message, 0, a))
            return true; // default: the given value
        // Cancel or No returns false and leaves `value` as it was; a button answer such as "ok"
        // keeps the value and returns true.
        if (a.button == wxCANCEL || a.button == wxNO)
            return false;
        if (a.has_value)
            value = a.value;
        return true;
    }
    long style = wxTextEntryDialogStyle | (kind == TDialogKind::Password ? wxTE_PASSWORD : 0);
    wxTextEntryDialog dlg(parent, message, caption, value, style);
    // Any way of closing other than OK counts as cancelled, and `value` is left untouched.
    if (dlg.ShowModal() != wxID_OK)
        return false;
    value = dlg.GetValue();
    return true;
}

bool ZolGetText(const wxString &message, const wxString &caption, wxString &value, wxWindow *parent)
{
    return GetTextImpl(TDialogKind::Text, message, caption, value, parent);
}

bool ZolGetPassword(const wxString &message, const wxString &caption, wxString &value, wxWindow *parent)
{
    return GetTextImpl(TDialogKind::Password, message, caption, value, parent);
}

int ZolGetChoice(const wxString &message, const wxString &caption, const wxArrayString &choices, int initial,
                 wxWindow *parent)
{
    if (TDialogScript::Active()) {
        TDialogAnswer a;
        // No answer, or an answer without a choice (-2, for example "ok"), gives `initial`, or -1
        // for an empty list. "cancel" gives -1 through the last line below.
        if (!Record(TDialogKind::Choice, caption, message, 0, a) || a.choice == -2)
            return choices.empty() ? -1 : initial;
        // An index past the end reads as a cancel; for example, "choice:5" against three entries
        // gives -1.
        if (a.choice >= int(choices.size()))
            return -1;
        return a.choice;
    }
    wxSingleChoiceDialog dlg(parent, message, caption, choices);
    // GTK's list keeps room for its scroll bar even when a few entries need
    // none; sized by its entries alone it is too low for one.
    for (wxWindow *child : dlg.GetChildren())
        if (auto *list = wxDynamicCast(child, wxListBox)) {
            // With a 15-pixel character height the list is at least 90 pixels tall. The dialog's
            // size hints are then taken again from its sizer, so the dialog grows to hold the
            // list.
            list->SetMinSize(wxSize(-1, kChoiceListLeastRows * list->GetCharHeight()));
            dlg.GetSizer()->SetSizeHints(&dlg);
        }
    // An index outside the list leaves the dialog's own selection.
    if (initial >= 0 && initial < int(choices.size()))
        dlg.SetSelection(initial);
    if (dlg.ShowModal() != wxID_OK)
        return -1;
    return dlg.GetSelection();
}

wxString ZolFileSelector(const wxString &message, const wxString &default_dir, const wxString &default_file,
                         const wxString &wildcard, int flags, wxWindow *parent)
{
    if (TDialogScript::Active()) {
        TDialogAnswer a;
        // The message is logged as the caption and the default file name as the text. Only an
        // answer carrying a value ("file:" or "text:") gives a path; anything else gives the
        // empty, cancelled result.
        TDialogKind kind = (flags & wxFD_SAVE) ? TDialogKind::FileSave : TDialogKind::FileOpen;
        if (Record(kind, message, default_file, flags, a) && a.has_value)
            return a.value;
        return wxString();
    }
    // An empty default extension is passed on.
    return wxFileSelector(message, default_dir, default_file, wxString(), wildcard, flags, parent);
}

wxString ZolDirSelector(const wxString &message, const wxString &default_path, wxWindow *parent)
{
    if (TDialogScript::Active()) {
        TDialogAnswer a;
        // As for files: only an answer with a value yields a directory.
        if (Record(TDialogKind::Directory, message, default_path, 0, a) && a.has_value)
            return a.value;
        return wxString();
    }
    return wxDirSelector(message, default_path, wxDD_DEFAULT_STYLE, wxDefaultPosition, parent);
}

void TDialogScript::Begin()
{
    TScriptState &s = State();
    // The answers-file position and the `shown` flags are left alone, so a file-driven script
    // carries on where it stopped.
    s.active = true;
    s.calls.clear();
    s.queued.clear();
}

void TDialogScript::End()
{
    TScriptState &s = State();
    // Returns to the mode the environment set. Queued answers not taken are dropped, so they
    // cannot reach the next test; the recorded calls stay readable.
    s.active = s.from_env;
    s.queued.clear();
}

bool TDialogScript::Active()
{
    return State().active;
}

void TDialogScript::Answer(const TDialogAnswer &answer)
{
    State().queued.push_back(answer);
}

void TDialogScript::AnswerButton(int button)
{
    TDialogAnswer a;
    a.button = button;
    // Cancel also sets choice -1, so it cancels a choice dialog. Any other button leaves choice
    // -2, so a choice dialog takes its initial entry.
    if (button == wxCANCEL)
        a.choice = -1;
    Answer(a);
}

void TDialogScript::AnswerText(const wxString &value)
{
    TDialogAnswer a;
    a.has_value = true;
    // Also serves file and directory dialogs, which read `value`.
    a.value = value;
    Answer(a);
}

void TDialogScript::AnswerChoice(int index)
{
    TDialogAnswer a;
    a.choice = index;
    Answer(a);
}

void TDialogScript::AnswerCancel()
{
    AnswerButton(wxCANCEL);
}

const std::vector<TDialogCall> &TDialogScript::Calls()
{
    return State().calls;
}

std::vector<std::string> TDialogScript::CallLines(size_t from)
{
    std::vector<std::string> out;
    const std::vector<TDialogCall> &calls = State().calls;
    // Unlike the log line, caption and text are not flattened: line breaks stay. A `from` past the
    // end gives an empty list.
    for (size_t i = from; i < calls.size(); ++i)
        out.push_back(std::string(DialogKindName(calls[i].kind)) + "|" + std::string(calls[i].caption.utf8_str()) +
                      "|" + std::string(calls[i].text.utf8_str()));
    return out;
}

size_t TDialogScript::Pending()
{
    return State().queued.size();
}

bool TDialogScript::ShownBoxEnded()
{
    // Only the innermost running whileShown is asked about.
    return !State().shown.empty() && State().shown.back();
}

TZolBusyNotice::TZolBusyNotice(const wxString &text, bool drawNow)
{
    // In scripted mode no window is made and Info stays null, so the destructor's delete does
    // nothing.
    if (TDialogScript::Active()) {
        RecordOnly(TDialogKind::Busy, wxString(), text, 0);
        return;
    }
    Info = new wxBusyInfo(text);
    // Yield(true) only processes events when no yield is already running; before the application
    // object exists, nothing is processed.
    if (drawNow && wxTheApp)
        wxTheApp->Yield(true);
}

TZolBusyNotice::~TZolBusyNotice()
{
    // The notice owns its wxBusyInfo; deleting it takes the window down.
    delete Info;
}
