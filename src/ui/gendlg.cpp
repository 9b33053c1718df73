/*
 * Builds data-entry forms from records. Callers add one TDlgRecord per field, bound to their own
 * variable or to the record's OwnValue, and CreateAll turns the records into labelled rows of
 * controls once. Values go to the controls through ShowValue and come back through GetRecords.
 * GetRecords checks every field without storing, runs an optional whole-form check, and only then
 * writes the values to their variables, so a refused form leaves every bound variable as it was.
 * TGenericDialog puts the panel in a scroll area sized to the display, with OK and Cancel below
 * it.
 */
#include "ui/gendlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/datectrl.h>
#include <wx/display.h>
#include <wx/intl.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "ui/dialogs.h"
#include "ui/genpic.h"
#include "ui/ui_services.h"

#include <algorithm>

// ---------------------------------------------------------------------------
// Records

TDlgRecord::TDlgRecord(const TDlgRecord &other)
{
    *this = other;
}

// A Bound pointer aimed at the source's own OwnValue is re-aimed at the copy's own, so the copy
// does not read or write the source's storage. Pointers to outside variables, and the control
// pointers, are shared.
TDlgRecord &TDlgRecord::operator=(const TDlgRecord &other)
{
    if (this == &other)
        return *this;
    Kind = other.Kind;
    Flags = other.Flags;
    Tag = other.Tag;
    Control = other.Control;
    ExtraControl = other.ExtraControl;
    Label = other.Label;
    Format = other.Format;
    OwnValue = other.OwnValue;
    ReadValue = other.ReadValue;
    BoundText = other.BoundText == &other.OwnValue.Text ? &OwnValue.Text : other.BoundText;
    BoundInt = other.BoundInt == &other.OwnValue.Int ? &OwnValue.Int : other.BoundInt;
    BoundReal = other.BoundReal == &other.OwnValue.Real ? &OwnValue.Real : other.BoundReal;
    BoundDate = other.BoundDate == &other.OwnValue.Date ? &OwnValue.Date : other.BoundDate;
    MaxLength = other.MaxLength;
    DefaultText = other.DefaultText;
    DefaultInt = other.DefaultInt;
    DefaultReal = other.DefaultReal;
    MinInt = other.MinInt;
    MaxInt = other.MaxInt;
    MinReal = other.MinReal;
    MaxReal = other.MaxReal;
    Choices = other.Choices;
    Id = other.Id;
    return *this;
}

void TDlgRecords::DoEmpty()
{
    // The list owns its records and deletes them here.
    for (TDlgRecord *r : Items)
        delete r;
    Items.clear();
}

// ---------------------------------------------------------------------------
// Panel

TGenericPanel::TGenericPanel(wxWindow *parent, wxSize size, const wxString &bitmapName)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER), Size(size),
      BitmapName(bitmapName)
{
}

TGenericPanel::~TGenericPanel() = default;

TDlgRecord &TGenericPanel::NewRecord(int kind, const wxString &label, int flags, wxControl *extraControl,
                                     const wxString &tag, int id)
{
    // Heap-allocated and owned by Records, so the returned reference stays valid while the record
    // exists.
    TDlgRecord *r = new TDlgRecord;
    r->Kind = kind;
    r->Label = label;
    r->Flags = flags;
    r->ExtraControl = extraControl;
    r->Tag = tag;
    r->Id = id;
    Records.Add(r);
    return *r;
}

int TGenericPanel::AddString(const wxString &label, wxString *variable, const wxString &defaultText, int maxLength,
                             int flags, wxControl *extraControl, const wxString &tag, int id)
{
    TDlgRecord &r = NewRecord(DLG_KIND_TEXT, label, flags, extraControl, tag, id);
    // Without a caller variable the value lives in the record itself. Each Add returns the new
    // record's index in Records.
    r.BoundText = variable ? variable : &r.OwnValue.Text;
    r.DefaultText = defaultText;
    r.MaxLength = maxLength;
    return (int)Records.GetCount() - 1;
}

int TGenericPanel::AddChoiceInt(const wxString &label, const wxArrayString &choices, int *variable, int defaultIndex,
                                int flags, wxControl *extraControl, const wxString &tag, int id)
{
    TDlgRecord &r = NewRecord(DLG_KIND_CHOICE_INT, label, flags, extraControl, tag, id);
    r.Choices = choices;
    r.BoundInt = variable ? variable : &r.OwnValue.Int;
    r.DefaultInt = defaultIndex;
    return (int)Records.GetCount() - 1;
}

int TGenericPanel::AddChoice(const wxString &label, const wxArrayString &choices, wxString *variable,
                             const wxString &defaultText, int maxLength, int flags, wxControl *extraControl,
                             const wxString &tag, int id)
{
    TDlgRecord &r = NewRecord(DLG_KIND_CHOICE, label, flags, extraControl, tag, id);
    r.Choices = choices;
    r.BoundText = variable ? variable : &r.OwnValue.Text;
    r.DefaultText = defaultText;
    r.MaxLength = maxLength;
    return (int)Records.GetCount() - 1;
}

int TGenericPanel::AddInt(const wxString &label, int *variable, int defaultValue, const wxString &format, int minimum,
                          int maximum, int flags, wxControl *extraControl, const wxString &tag, int id)
{
    TDlgRecord &r = NewRecord(DLG_KIND_INT, label, flags, extraControl, tag, id);
    r.BoundInt = variable ? variable : &r.OwnValue.Int;
    r.DefaultInt = defaultValue;
    r.Format = format;
    // Cast to float to match MinInt and MaxInt, which the integer check takes as its bounds.
    r.MinInt = (float)minimum;
    r.MaxInt = (float)maximum;
    return (int)Records.GetCount() - 1;
}

int TGenericPanel::AddFloat(const wxString &label, float *variable, float defaultValue, const wxString &format,
                            float minimum, float maximum, int flags, wxControl *extraControl, const wxString &tag,
                            int id)
{
    TDlgRecord &r = NewRecord(DLG_KIND_FLOAT, label, flags, extraControl, tag, id);
    r.BoundReal = variable ? variable : &r.OwnValue.Real;
    r.DefaultReal = defaultValue;
    r.Format = format;
    r.MinReal = minimum;
    r.MaxReal = maximum;
    return (int)Records.GetCount() - 1;
}

int TGenericPanel::AddDate(const wxString &label, wxDateTime *variable, int flags, wxControl *extraControl,
                           const wxString &tag, int id)
{
    TDlgRecord &r = NewRecord(DLG_KIND_DATE, label, flags, extraControl, tag, id);
    r.BoundDate = variable ? variable : &r.OwnValue.Date;
    return (int)Records.GetCount() - 1;
}

int TGenericPanel::AddCheckBox(const wxString &label, int *variable, int defaultState, int flags,
                               wxControl *extraControl, const wxString &tag, int id)
{
    TDlgRecord &r = NewRecord(DLG_KIND_CHECKBOX, label, flags, extraControl, tag, id);
    r.BoundInt = variable ? variable : &r.OwnValue.Int;
    r.DefaultInt = defaultState;
    return (int)Records.GetCount() - 1;
}

void TGenericPanel::SetValidateEvent(TDlgValidateEvent callback, int param)
{
    ValidateEvent = callback;
    ValidateParam = param;
}

void TGenericPanel::CreateAll()
{
    // A second call does nothing, so a record added later gets no control; CheckRecord then skips
    // it.
    if (Built)
        return;
    Built = true;
    wxBoxSizer *outer = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer *mainRow = new wxBoxSizer(wxHORIZONTAL);
    // The picture, if named, sits left of the field column with a 15-pixel border.
    if (!BitmapName.empty()) {
        // A missing entry is not an error: the form works with an empty picture.
        wxBitmap bmp;
        UIServices().LoadBitmap(bmp, BitmapName);
        TGenPicture *picture = new TGenPicture(this, wxID_ANY, bmp);
        mainRow->Add(picture, 0, wxALL | wxALIGN_CENTER_VERTICAL, 15);
    }
    FieldColumn = new wxBoxSizer(wxVERTICAL);
    std::vector<wxStaticText *> labels;
    int labelWidth = 0;
    // Rows are built in record order. A check box row, and a record of an unknown kind, give no
    // label for the column.
    for (TDlgRecord *r : Records)
        if (wxStaticText *label = BuildRow(*r)) {
            labels.push_back(label);
            labelWidth = std::max(labelWidth, label->GetBestSize().x);
        }
    // Stretched labels: one column as wide as the widest, the edit controls
    // lined up beside it.
    if (StretchLabels)
        for (wxStaticText *label : labels)
            label->SetMinSize(wxSize(labelWidth, -1));
    mainRow->Add(FieldColumn, 1, wxEXPAND);
    outer->Add(mainRow, 1, wxEXPAND);
    SetSizer(outer);
    FocusFirstField();
    // The caller's size is the least one: a longer label or a wider control
    // widens the form rather than pushing its edit boxes out of sight. The
    // minimum too, so that the sizer holding the panel keeps that size.
    const wxSize fitted = outer->GetMinSize();
    // For example, a caller size of 300x200 with a fitted size of 420x150 gives 420x200.
    const wxSize s(std::max(Size.x, fitted.x), std::max(Size.y, fitted.y));
    SetMinSize(s);
    SetSize(s);
    Layout();
}

wxStaticText *TGenericPanel::BuildRow(TDlgRecord &rec)
{
    // Labels keep their natural width (CreateAll evens them out into one
    // column) and the edit control takes the row's free width: shares by
    // proportion would make every row as wide as its longest label times
    // the share.
    const wxSize editSize(EditWidth, -1);
    // DLG_HIDDEN masks the typed text like a password; only the text controls take this style.
    const long hidden = (rec.Flags & DLG_HIDDEN) ? wxTE_PASSWORD : 0;
    wxBoxSizer *row = new wxBoxSizer(wxHORIZONTAL);
    wxStaticText *labelText = nullptr;
    // Adds the label with a colon, so "Name" shows as "Name:".
    auto label = [&](int borderFlags) {
        labelText = new wxStaticText(this, wxID_ANY, rec.Label + ":");
        row->Add(labelText, 0, borderFlags | wxALIGN_CENTER_VERTICAL, 3);
    };
    auto extra = [&](int borderFlags) {
        if (rec.ExtraControl)
            row->Add(rec.ExtraControl, 0, borderFlags | wxALIGN_CENTER_VERTICAL, 3);
    };
    wxControl *control = nullptr;
    switch (rec.Kind) {
    case DLG_KIND_TEXT:
    case DLG_KIND_INT:
    case DLG_KIND_FLOAT: {
        bool real = rec.Kind == DLG_KIND_FLOAT;
        // Float rows leave the label and extra control without top and bottom borders; text and
        // integer rows border them all round.
        label(real ? wxLEFT | wxRIGHT : wxALL);
        control = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, editSize, hidden);
        row->Add(control, 1, wxLEFT | wxRIGHT | wxALIGN_CENTER_VERTICAL, 3);
        extra(real ? wxLEFT | wxRIGHT : wxALL);
        break;
    }
    case DLG_KIND_CHOICE_INT:
        label(wxALL);
        control = new wxChoice(this, wxID_ANY, wxDefaultPosition, editSize, rec.Choices);
        row->Add(control, 1, wxLEFT | wxRIGHT | wxALIGN_CENTER_VERTICAL, 3);
        extra(wxALL);
        break;
    case DLG_KIND_CHOICE:
        label(wxALL);
        // Starts with the bound text; ShowValue then clears it when it is not among the choices.
        control =
            new wxComboBox(this, wxID_ANY, *rec.BoundText, wxDefaultPosition, editSize, rec.Choices, wxCB_DROPDOWN);
        row->Add(control, 1, wxLEFT | wxRIGHT | wxALIGN_CENTER_VERTICAL, 3);
        extra(wxALL);
        break;
    case DLG_KIND_DATE:
        label(wxLEFT | wxRIGHT);
        control = new wxDatePickerCtrl(this, wxID_ANY, wxDefaultDateTime, wxDefaultPosition, editSize, wxDP_DROPDOWN);
        row->Add(control, 1, wxLEFT | wxRIGHT | wxALIGN_CENTER_VERTICAL, 3);
        break;
    case DLG_KIND_CHECKBOX:
        // The check box carries its label itself, so the row has no separate label.
        control = new wxCheckBox(this, wxID_ANY, rec.Label, wxDefaultPosition, editSize);
        row->Add(control, 1, wxLEFT | wxRIGHT | wxALIGN_CENTER_VERTICAL, 3);
        break;
    default:
        delete row; // unassigned kinds get no row
        return nullptr;
    }
    // The caller made the extra control before the row: Tab reaches it
    // right after its field, not before the form's first one.
    if (rec.ExtraControl && rec.ExtraControl->GetParent() == this)
        rec.ExtraControl->MoveAfterInTabOrder(control);
    // The edit width is a least one: a choice with long items or a check
    // box with a long caption keeps its whole text.
    control->SetMinSize(wxSize(std::max(EditWidth, control->GetBestSize().x), -1));
    if (rec.Flags & DLG_DISABLED)
        control->Disable();
    rec.Control = control;
    // ShowValue reads rec.Control, so the control must be stored first.
    ShowValue(rec);
    FieldColumn->Add(row, 0, wxEXPAND | wxALL, VertMargin);
    return labelText;
}

void TGenericPanel::ShowValue(TDlgRecord &rec)
{
    switch (rec.Kind) {
    case DLG_KIND_TEXT: static_cast<wxTextCtrl *>(rec.Control)->ChangeValue(*rec.BoundText); break;
    case DLG_KIND_INT: {
        wxString text;
        // With DLG_EMPTY_DEFAULT, a value equal to the default shows an empty box. With default 0
        // and format "%d", a bound 0 shows "" and a bound 5 shows "5".
        if (!((rec.Flags & DLG_EMPTY_DEFAULT) && *rec.BoundInt == rec.DefaultInt))
            text = wxString::Format(rec.Format, *rec.BoundInt);
        static_cast<wxTextCtrl *>(rec.Control)->ChangeValue(text);
        break;
    }
    case DLG_KIND_FLOAT: {
        wxString text;
        if (!((rec.Flags & DLG_EMPTY_DEFAULT) && *rec.BoundReal == rec.DefaultReal))
            text = wxString::Format(rec.Format, (double)*rec.BoundReal);
        static_cast<wxTextCtrl *>(rec.Control)->ChangeValue(text);
        break;
    }
    case DLG_KIND_CHOICE_INT: {
        wxChoice *c = static_cast<wxChoice *>(rec.Control);
        int v = *rec.BoundInt;
        // An index outside the list shows no selection.
        c->SetSelection(v >= 0 && v < (int)c->GetCount() ? v : wxNOT_FOUND);
        break;
    }
    case DLG_KIND_CHOICE: {
        wxComboBox *c = static_cast<wxComboBox *>(rec.Control);
        int found = wxNOT_FOUND;
        // The last equal entry wins. A bound text not among the choices shows an empty box, not
        // the text.
        for (size_t i = 0; i < rec.Choices.size(); i++)
            if (rec.Choices[i] == *rec.BoundText)
                found = (int)i;
        if (found != wxNOT_FOUND)
            c->SetSelection(found);
        else {
            c->SetSelection(wxNOT_FOUND);
            c->ChangeValue(wxEmptyString);
        }
        break;
    }
    case DLG_KIND_DATE: {
        wxDateTime d = *rec.BoundDate;
        // An invalid bound date shows today.
        static_cast<wxDatePickerCtrl *>(rec.Control)->SetValue(d.IsValid() ? d : wxDateTime::Today());
        break;
    }
    case DLG_KIND_CHECKBOX: static_cast<wxCheckBox *>(rec.Control)->SetValue(*rec.BoundInt != 0); break;
    }
}

void TGenericPanel::ShowBoundValues()
{
    // Refreshes a reused form from its variables; records without a control are skipped.
    for (TDlgRecord *r : Records)
        if (r->Control)
            ShowValue(*r);
    FocusFirstField();
}

void TGenericPanel::FocusFirstField()
{
    // Only the first record is considered; if it has no control, nothing is focused.
    if (Records.IsEmpty() || !Records[0]->Control)
        return;
    Records[0]->Control->SetFocus();
    // Typing replaces a remembered value; Enter alone keeps it.
    if (auto *entry = dynamic_cast<wxTextEntry *>(Records[0]->Control))
        entry->SelectAll();
}

bool TGenericPanel::Refuse(TDlgRecord &rec, const wxString &key)
{
    // The field gets focus before the box, so the user lands on it after closing the box. Refuse
    // always returns false, so a getter can return its result directly.
    rec.Control->SetFocus();
    ZolMessageBox(FieldCheckMessage(key, rec.Label), _("Error"), wxOK | wxICON_ERROR, wxGetTopLevelParent(this));
    return false;
}

namespace {

// Keeps what a check read; the bound variable takes it in the store pass only.
template <class T>
bool Keep(T &readValue, T *bound, const T &value, bool checkOnly)
{
    // ReadValue is written in both passes, so the whole-form check can read what was typed before
    // any bound variable changes.
    readValue = value;
    if (!checkOnly)
        *bound = value;
    return true;
}

wxString EntryText(const TDlgRecord &rec)
{
    // Text, integer and float fields are all wxTextCtrl; only DLG_KIND_CHOICE is a combo box.
    if (rec.Kind == DLG_KIND_CHOICE)
        return static_cast<wxComboBox *>(rec.Control)->GetValue();
    return static_cast<wxTextCtrl *>(rec.Control)->GetValue();
}

} // namespace

bool TGenericPanel::GetString(TDlgRecord &rec, bool checkOnly)
{
    TFieldCheck c = CheckTextField(EntryText(rec), rec.Flags, rec.MaxLength);
    if (!c.Ok())
        return Refuse(rec, c.Message);
    return Keep(rec.ReadValue.Text, rec.BoundText, c.Text, checkOnly);
}

bool TGenericPanel::GetChoiceInt(TDlgRecord &rec, bool checkOnly)
{
    // No selection is kept as wxNOT_FOUND, as the control reports it.
    return Keep(rec.ReadValue.Int, rec.BoundInt, static_cast<wxChoice *>(rec.Control)->GetSelection(), checkOnly);
}

bool TGenericPanel::GetChoice(TDlgRecord &rec, bool checkOnly)
{
    TFieldCheck c = CheckChoiceText(EntryText(rec), rec.Flags, rec.MaxLength);
    if (!c.Ok())
        return Refuse(rec, c.Message);
    return Keep(rec.ReadValue.Text, rec.BoundText, c.Text, checkOnly);
}

bool TGenericPanel::GetInt(TDlgRecord &rec, bool checkOnly)
{
    TFieldCheck c = CheckIntField(EntryText(rec), rec.Flags, rec.DefaultInt, rec.MinInt, rec.MaxInt);
    if (!c.Ok())
        return Refuse(rec, c.Message);
    return Keep(rec.ReadValue.Int, rec.BoundInt, c.Int, checkOnly);
}

bool TGenericPanel::GetFloat(TDlgRecord &rec, bool checkOnly)
{
    // The locale's decimal separator is passed, so a number is read as the user's locale writes
    // it.
    TFieldCheck c =
        CheckRealField(EntryText(rec), rec.Flags, rec.DefaultReal, rec.MinReal, rec.MaxReal, LocaleDecimalSeparator());
    if (!c.Ok())
        return Refuse(rec, c.Message);
    return Keep(rec.ReadValue.Real, rec.BoundReal, c.Real, checkOnly);
}

bool TGenericPanel::GetDate(TDlgRecord &rec, bool checkOnly)
{
    return Keep(rec.ReadValue.Date, rec.BoundDate, static_cast<wxDatePickerCtrl *>(rec.Control)->GetValue(), checkOnly);
}

bool TGenericPanel::GetCheckBox(TDlgRecord &rec, bool checkOnly)
{
    // Stored as 1 or 0, the same values ShowValue reads back as checked or not.
    return Keep(rec.ReadValue.Int, rec.BoundInt, static_cast<wxCheckBox *>(rec.Control)->GetValue() ? 1 : 0, checkOnly);
}

bool TGenericPanel::CheckRecord(TDlgRecord &rec, bool checkOnly)
{
    // A record without a control (added after CreateAll) has nothing to read.
    if (!rec.Control)
        return true;
    switch (rec.Kind) {
    case DLG_KIND_TEXT: return GetString(rec, checkOnly);
    case DLG_KIND_CHOICE_INT: return GetChoiceInt(rec, checkOnly);
    case DLG_KIND_CHOICE: return GetChoice(rec, checkOnly);
    case DLG_KIND_INT: return GetInt(rec, checkOnly);
    case DLG_KIND_FLOAT: return GetFloat(rec, checkOnly);
    case DLG_KIND_DATE: return GetDate(rec, checkOnly);
    case DLG_KIND_CHECKBOX: return GetCheckBox(rec, checkOnly);
    }
    // A kind not listed is accepted without reading.
    return true;
}

bool TGenericPanel::GetRecords()
{
    // Stops at the first refused field, which has already shown its message.
    for (TDlgRecord *r : Records)
        if (!CheckRecord(*r, true))
            return false;
    if (ValidateEvent) {
        // Sees the records with ReadValue filled in; a non-empty text refuses the whole form.
        wxString error = ValidateEvent(&Records, ValidateParam);
        if (!error.empty()) {
            ZolMessageBox(error, _("Error"), wxOK | wxICON_ERROR, wxGetTopLevelParent(this));
            return false;
        }
    }
    // The store pass repeats the checks with writing on; the fields just passed, so the results
    // are not tested.
    for (TDlgRecord *r : Records)
        CheckRecord(*r, false);
    return true;
}

// ---------------------------------------------------------------------------
// Dialog

wxBEGIN_EVENT_TABLE(TGenericDialog, wxDialog)
    EVT_BUTTON(wxID_OK, TGenericDialog::OnOkButton)
    EVT_BUTTON(wxID_CANCEL, TGenericDialog::OnCancelButton)
    EVT_BUTTON(wxID_ANY, TGenericDialog::OnAnyButton)
wxEND_EVENT_TABLE()

TGenericDialog::TGenericDialog(wxWindow *parent, const wxString &title, const wxString &okLabel,
                               const wxString &cancelLabel, wxSize size, const wxString &bitmapName)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      OkLabel(okLabel), CancelLabel(cancelLabel)
{
    // Parent of the form panel; it scrolls both ways when the form outgrows its shown size.
    RowArea = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxHSCROLL);
    Panel = new TGenericPanel(RowArea, size, bitmapName);
}

TGenericDialog::~TGenericDialog() = default;

void TGenericDialog::SetEditProps(bool stretchLabels, int editWidth)
{
    // Takes effect only if set before the first CreateAll or Execute, when the values are copied
    // to the panel.
    StretchLabels = stretchLabels;
    EditWidth = editWidth;
}

void TGenericDialog::CreateAll()
{
    if (Built)
        return;
    Built = true;
    Panel->EditWidth = EditWidth;
    Panel->StretchLabels = StretchLabels;
    Panel->CreateAll();
    wxBoxSizer *rows = new wxBoxSizer(wxVERTICAL);
    // The form is laid out with a 10-pixel border inside the scroll area.
    rows->Add(Panel, 0, wxALL | wxEXPAND, 10);
    RowArea->SetSizer(rows);
    RowArea->SetScrollRate(10, 10);
    wxBoxSizer *top = new wxBoxSizer(wxVERTICAL);
    top->Add(RowArea, 1, wxEXPAND);
    wxBoxSizer *buttons = new wxBoxSizer(wxHORIZONTAL);
    wxButton *ok = new wxButton(this, wxID_OK, OkLabel);
    // As the default button, OK is what Enter in a field presses.
    ok->SetDefault();
    buttons->Add(ok, 0, wxALL | wxALIGN_CENTER, 3);
    buttons->Add(new wxButton(this, wxID_CANCEL, CancelLabel), 0, wxALL | wxALIGN_CENTER, 3);
    top->Add(buttons, 0, wxALL | wxALIGN_CENTER, 10);
    SetSizer(top);

    // The rows take what the display's work area leaves beside the buttons
    // and the window frame; a taller (or wider) form scrolls, while the
    // buttons stay below it at their own size.
    const wxSize form = rows->GetMinSize();
    // The frame is the difference between window and client size, never negative.
    const wxSize frame(std::max(0, GetSize().x - GetClientSize().x), std::max(0, GetSize().y - GetClientSize().y));
    wxSizerItem *buttonItem = top->GetItem(buttons);
    buttonItem->CalcMin();
    const wxSize buttonRow = buttonItem->GetMinSizeWithBorder();
    // The work area of the display holding the parent, or this dialog if there is none.
    const wxRect area = wxDisplay(GetParent() ? GetParent() : this).GetClientArea();
    // For example, a 1000x700 area with a 10x40 frame and a 50-pixel button row leaves 990x610. A
    // 600x900 form is shown 610 tall, and with a 15-pixel scroll bar 615 wide.
    const wxSize room(area.width - frame.x, area.height - frame.y - buttonRow.y);
    wxSize shown(std::min(form.x, room.x), std::min(form.y, room.y));
    // A scroll bar takes its room beside the rows, not from them.
    if (shown.y < form.y)
        shown.x = std::min(form.x + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this), room.x);
    if (shown.x < form.x)
        shown.y = std::min(form.y + wxSystemSettings::GetMetric(wxSYS_HSCROLL_Y, this), room.y);
    RowArea->SetMinSize(shown);
    // Sets the virtual size from the sizer, so scrolling reaches the whole form.
    RowArea->FitInside();
    // Resizing may widen the form, never hide a row's width or a button.
    top->SetSizeHints(this);
    Layout();
}

bool TGenericDialog::Execute()
{
    // Later calls rebuild nothing but show the bound variables' current values again.
    if (Built)
        Panel->ShowBoundValues();
    else
        CreateAll();
    Centre(wxBOTH);
    // OK ends the dialog with 1 and Cancel with 0.
    return ShowModal() != 0;
}

void TGenericDialog::OnOkButton(wxCommandEvent &)
{
    // A refused form keeps the dialog open, with focus on the refused field.
    if (Panel->GetRecords())
        EndModal(1);
}

void TGenericDialog::OnCancelButton(wxCommandEvent &)
{
    EndModal(0);
}

void TGenericDialog::OnAnyButton(wxCommandEvent &event)
{
    // Other buttons, such as extra controls in the rows, reach here by propagation; OK and Cancel
    // are taken first by their own entries. A copy is queued to the parent, so it is handled after
    // this handler returns.
    if (wxWindow *parent = GetParent())
        parent->GetEventHandler()->QueueEvent(event.Clone());
}
