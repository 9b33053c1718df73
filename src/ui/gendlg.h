// Record-driven forms: a caller appends one record per field, the panel builds
// one row per record, checks every entry on confirmation and only then writes
// the variables bound to the records. TGenericDialog wraps a panel in a modal
// dialog with OK and Cancel. A form is as wide as its widest row needs (a size
// the caller gives is the least one); a dialog taller than the display's work
// area scrolls its rows and keeps its buttons in view.
#pragma once

#include <wx/arrstr.h>
#include <wx/datetime.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/string.h>

#include <vector>

#include "ui/gendlg_checks.h"

class wxBoxSizer;
class wxButton;
class wxControl;
class wxScrolledWindow;
class wxStaticText;

// Field kinds (2 is not assigned).
enum : int {
    DLG_KIND_TEXT = 1,
    DLG_KIND_CHOICE_INT = 3,
    DLG_KIND_CHOICE = 4,
    DLG_KIND_INT = 5,
    DLG_KIND_FLOAT = 6,
    DLG_KIND_DATE = 7,
    DLG_KIND_CHECKBOX = 8,
};

struct TDlgValue {
    wxString Text;
    int Int = 0;
    float Real = 0;
    wxDateTime Date; // invalid until set
};

struct TDlgRecord {
    int Kind = 0;
    int Flags = 0;
    wxString Tag; // the caller's; the panel neither shows nor checks it
    wxControl *Control = nullptr;
    wxControl *ExtraControl = nullptr;
    wxString Label;
    wxString Format;
    TDlgValue OwnValue;
    TDlgValue ReadValue;
    wxString *BoundText = nullptr;
    int *BoundInt = nullptr;
    float *BoundReal = nullptr;
    wxDateTime *BoundDate = nullptr;
    int MaxLength = 0;
    wxString DefaultText;
    int DefaultInt = 0;
    float DefaultReal = 0;
    float MinInt = 0, MaxInt = 0;
    float MinReal = 0, MaxReal = 0;
    wxArrayString Choices;
    int Id = 0;

    TDlgRecord() = default;
    // A copy that was bound to its own value slot is bound to the copy's.
    TDlgRecord(const TDlgRecord &other);
    TDlgRecord &operator=(const TDlgRecord &other);
};

// Ordered, owning list of records: appending hands a record over, emptying or
// destroying the list deletes them.
class TDlgRecords {
public:
    TDlgRecords() = default;
    ~TDlgRecords() { DoEmpty(); }
    TDlgRecords(const TDlgRecords &) = delete;
    TDlgRecords &operator=(const TDlgRecords &) = delete;

    void Add(TDlgRecord *record) { Items.push_back(record); }
    // Deletes every record and leaves the list empty.
    void DoEmpty();
    // The same as DoEmpty: the list never gives its records away.
    void Clear() { DoEmpty(); }
    size_t GetCount() const { return Items.size(); }
    size_t size() const { return Items.size(); }
    bool IsEmpty() const { return Items.empty(); }
    TDlgRecord *Item(size_t i) const { return Items.at(i); }
    TDlgRecord *operator[](size_t i) const { return Items.at(i); }
    std::vector<TDlgRecord *>::const_iterator begin() const { return Items.begin(); }
    std::vector<TDlgRecord *>::const_iterator end() const { return Items.end(); }

private:
    std::vector<TDlgRecord *> Items;
};

// Form-level check, run after every field passed its own; returns an empty
// text to accept the form, else the message to show.
typedef wxString (*TDlgValidateEvent)(TDlgRecords *records, int param);

class TGenericPanel : public wxPanel {
public:
    TGenericPanel(wxWindow *parent, wxSize size, const wxString &bitmapName);
    ~TGenericPanel() override;

    // Each Add appends a record and returns its index. A null variable binds
    // the record to its own value slot.
    int AddString(const wxString &label, wxString *variable, const wxString &defaultText, int maxLength, int flags,
                  wxControl *extraControl = nullptr, const wxString &tag = wxString(), int id = 0);
    int AddChoiceInt(const wxString &label, const wxArrayString &choices, int *variable, int defaultIndex, int flags,
                     wxControl *extraControl = nullptr, const wxString &tag = wxString(), int id = 0);
    int AddChoice(const wxString &label, const wxArrayString &choices, wxString *variable, const wxString &defaultText,
                  int maxLength, int flags, wxControl *extraControl = nullptr, const wxString &tag = wxString(),
                  int id = 0);
    int AddInt(const wxString &label, int *variable, int defaultValue, const wxString &format, int minimum, int maximum,
               int flags, wxControl *extraControl = nullptr, const wxString &tag = wxString(), int id = 0);
    int AddFloat(const wxString &label, float *variable, float defaultValue, const wxString &format, float minimum,
                 float maximum, int flags, wxControl *extraControl = nullptr, const wxString &tag = wxString(),
                 int id = 0);
    int AddDate(const wxString &label, wxDateTime *variable, int flags, wxControl *extraControl = nullptr,
                const wxString &tag = wxString(), int id = 0);
    int AddCheckBox(const wxString &label, int *variable, int defaultState, int flags,
                    wxControl *extraControl = nullptr, const wxString &tag = wxString(), int id = 0);

    void SetValidateEvent(TDlgValidateEvent callback, int param);
    void SetVertMargin(int margin) { VertMargin = margin; }

    // Builds the picture and one row per record, once; records added later
    // get no row.
    void CreateAll();
    bool IsBuilt() const { return Built; }
    // Shows the bound variables in the controls again and focuses the first
    // field (a dialog run again shows the values of its last run).
    void ShowBoundValues();
    // Gives the first field the keyboard focus, its text selected.
    void FocusFirstField();

    // Checks every field, runs the callback, then writes every bound
    // variable; false (the user has been told why) when anything failed.
    bool GetRecords();

    bool GetString(TDlgRecord &rec, bool checkOnly);
    bool GetChoiceInt(TDlgRecord &rec, bool checkOnly);
    bool GetChoice(TDlgRecord &rec, bool checkOnly);
    bool GetInt(TDlgRecord &rec, bool checkOnly);
    bool GetFloat(TDlgRecord &rec, bool checkOnly);
    bool GetDate(TDlgRecord &rec, bool checkOnly);
    bool GetCheckBox(TDlgRecord &rec, bool checkOnly);

    TDlgRecords Records;
    int ValidateParam = 0;
    int EditWidth = -1;
    int VertMargin = 5;
    bool StretchLabels = true;
    TDlgValidateEvent ValidateEvent = nullptr;
    wxBoxSizer *FieldColumn = nullptr;
    wxSize Size;
    wxString BitmapName;

private:
    TDlgRecord &NewRecord(int kind, const wxString &label, int flags, wxControl *extraControl, const wxString &tag,
                          int id);
    // Builds the record's row; returns its label, if it has one.
    wxStaticText *BuildRow(TDlgRecord &rec);
    void ShowValue(TDlgRecord &rec);
    bool CheckRecord(TDlgRecord &rec, bool checkOnly);
    // Tells the user why a field failed and focuses it; always false.
    bool Refuse(TDlgRecord &rec, const wxString &key);

    bool Built = false;
};

class TGenericDialog : public wxDialog {
public:
    TGenericDialog(wxWindow *parent, const wxString &title, const wxString &okLabel, const wxString &cancelLabel,
                   wxSize size, const wxString &bitmapName);
    ~TGenericDialog() override;

    void SetEditProps(bool stretchLabels, int editWidth);
    // Builds the form on the first run; a later run shows the current bound
    // values. True only after OK with every field accepted.
    bool Execute();
    void CreateAll();

    void OnOkButton(wxCommandEvent &event);
    void OnCancelButton(wxCommandEvent &event);
    // Any other button (a field's extra control): a copy of the click goes to
    // the parent window, whose handler runs while the dialog stays open.
    void OnAnyButton(wxCommandEvent &event);

    TGenericPanel *Panel = nullptr;
    // Holds Panel: a form taller than the display scrolls here while the
    // buttons below stay in view.
    wxScrolledWindow *RowArea = nullptr;
    int EditWidth = -1;
    bool StretchLabels = true;
    wxString OkLabel;
    wxString CancelLabel;

private:
    bool Built = false;

    wxDECLARE_EVENT_TABLE();
};
