/*
 * Shows a method's sample-description form and hands the entered values to the parent page.
 * SetParams stores the method and the caller's record list and weight, and OnActivate rebuilds the
 * page only when rebuild was set. CreateSampleDescPanel reads the form's entries into entries_ and
 * pendingWeightIndex_, and Display builds the form from them. A button press runs GetDescription,
 * which checks the form and writes the caller's records and weight, and then queues a menu event
 * to the parent. ForceFill fills records from given strings without showing anything, and
 * OnBtnWeight asks a balance dialog for a field's value.
 */
#include "measure/samdesc.h"

#include "ui/centred_panel.h"

#include "app/futils.h"
#include "app/options.h"
#include "app/rights_check.h"
#include "database/db_call.h"
#include "database/db_errors.h"
#include "database/zol_database.h"
#include "devices/scales_outcome.h"
#include "devices/zol_device.h"
#include "ui/dialogs.h"
#include "ui/gendlg.h"
#include "ui/scalesdlg.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/font.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <cstdint>
#include <exception>
#include <memory>

// Appends one new dialog record per copy and does not empty the list; GetDescription empties it
// before calling, ForceFill does not.
void SampleRecordsToDlg(const std::vector<TSampleRecord> &copies, TDlgRecords *records)
{
    for (const TSampleRecord &c : copies) {
        TDlgRecord *r = new TDlgRecord;
        r->Kind = c.kind;
        r->Label = c.label;
        r->Tag = c.hint;
        r->OwnValue.Text = c.text;
        r->OwnValue.Int = c.intValue;
        r->OwnValue.Real = c.realValue;
        r->OwnValue.Date = c.date;
        r->Id = c.id;
        // Marks the record that carried the sample weight.
        if (c.weight)
            r->Flags |= SAMPLE_RECORD_WEIGHT;
        records->Add(r);
    }
}

TSampleDescPanel::TSampleDescPanel(wxWindow *parent) : TZolPanel(parent)
{
    Bind(wxEVT_BUTTON, &TSampleDescPanel::OnBtnOk, this, ID_SAMPLE_BTN_OK);
    Bind(wxEVT_BUTTON, &TSampleDescPanel::OnBtnWeight, this, ID_SAMPLE_BTN_WEIGHT);
    Bind(wxEVT_BUTTON, &TSampleDescPanel::OnBtnSimulate, this, ID_SAMPLE_BTN_SIMULATE);
    Bind(wxEVT_BUTTON, &TSampleDescPanel::OnBtnLoadFromDev, this, ID_SAMPLE_BTN_LOAD);
}

// The pointers are kept as given and written by GetDescription on a button press; a nonzero
// rebuild makes the next activation read and redraw the form.
void TSampleDescPanel::SetParams(int methodId_, TDlgRecords *records_, float *weight_, int rebuild_)
{
    methodId = methodId_;
    records = records_;
    weight = weight_;
    rebuild = rebuild_ != 0;
}

// Returns true even when the read fails, so activation goes ahead on the old page after
// CreateSampleDescPanel has shown its message.
bool TSampleDescPanel::OnActivate()
{
    if (!rebuild)
        return true;
    // Read first: a database failure keeps the page as it was.
    if (!CreateSampleDescPanel())
        return true;
    Clean();
    return Display(true);
}

bool TSampleDescPanel::OnDeactivate()
{
    return true;
}

bool TSampleDescPanel::CreateSampleDescPanel()
{
    // Read as a call the window waits on, into copies of its own.
    struct TRead {
        std::vector<TSampleFormEntry> entries;
        int weightIndex = -1;
        wxString error;
        bool ok = false;
    };
    // Shared so the record stays alive for a call that outlives this function.
    auto read = std::make_shared<TRead>();
    IBPP::Database db = DB.Connection;
    const int method = methodId;
    // Exceptions inside the call are turned into a logged database sentence, so the read reports
    // failure instead of throwing across the call.
    TDbCallResult call = RunDbCall([db, method, read] {
        try {
            read->ok = LoadSampleForm(db, method, &read->entries, &read->weightIndex, &read->error);
        } catch (const std::exception &e) {
            read->error = DBErrorSentenceLogged(e, "Sample description");
        }
    });
    // A call given up may still write into its copies: they are read only
    // after one that returned.
    if (call != TDbCallResult::Done || !read->ok) {
        // A call without an answer has no read error of its own, so the fixed no-answer sentence
        // is shown instead; both are translated only here.
        const wxString error = call == TDbCallResult::Done ? read->error : wxString(kDbNoAnswerSentence);
        ZolMessageBox(wxGetTranslation(error), _("Error"), wxOK | wxICON_ERROR, this);
        return false;
    }
    // The weight index is taken over only when Display builds the form, so it always belongs to
    // the entries shown.
    entries_.swap(read->entries);
    pendingWeightIndex_ = read->weightIndex;
    return true;
}

// Destroying the inner panel also destroys the form inside it, so formPanel must be cleared with
// it.
void TSampleDescPanel::Clean()
{
    if (innerPanel)
        innerPanel->Destroy();
    innerPanel = nullptr;
    formPanel = nullptr;
    innerPanel = CentredInnerPanel(this, &innerSizer); // deletes the old layout
}

// With create set, or with no form yet, a new form is built from entries_ in their order.
// Otherwise the existing form is placed in a fresh layout. Field indices therefore match entries_
// indices, which GetDescription relies on.
bool TSampleDescPanel::Display(bool create)
{
    if (!innerPanel)
        Clean();
    wxFont font(14, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD);
    if (create || !formPanel) {
        formPanel = new TGenericPanel(innerPanel, wxSize(350, -1), wxString());
        weightIndex = pendingWeightIndex_;
        for (const TSampleFormEntry &e : entries_) {
            int index = -1;
            switch (e.kind) {
            case SAMPLE_KIND_INT:
                index = formPanel->AddInt(e.label, nullptr, 0, e.format, e.minInt, e.maxInt, e.flags, nullptr, e.hint,
                                          e.id);
                formPanel->Records.Item(index)->OwnValue.Int = e.intValue;
                break;
            case SAMPLE_KIND_REAL: {
                wxButton *get = nullptr;
                if (e.weighButton) {
                    get = new wxButton(formPanel, ID_SAMPLE_BTN_WEIGHT, _("Get..."));
                    // Without a balance driver there is nothing to ask.
                    get->Enable(!Options.ScalesDriver.empty());
                }
                index = formPanel->AddFloat(e.label, nullptr, 0.0f, e.format, e.minReal, e.maxReal, e.flags, get,
                                            e.hint, e.id);
                formPanel->Records.Item(index)->OwnValue.Real = e.realValue;
                if (get)
                    get->SetClientData(reinterpret_cast<void *>(static_cast<intptr_t>(index)));
                break;
            }
            case SAMPLE_KIND_CHOICE:
                index = formPanel->AddChoice(e.label, e.choices, nullptr, wxString(), e.maxLength, e.flags, nullptr,
                                             e.hint, e.id);
                formPanel->Records.Item(index)->OwnValue.Text = e.text;
                break;
            // Any kind not listed becomes a plain text field.
            default:
                index = formPanel->AddString(e.label, nullptr, wxString(), e.maxLength, e.flags, nullptr, e.hint, e.id);
                formPanel->Records.Item(index)->OwnValue.Text = e.text;
                break;
            }
        }
        formPanel->CreateAll();
    }

    wxBoxSizer *sizer = new wxBoxSizer(wxVERTICAL);
    wxStaticText *heading = new wxStaticText(innerPanel, wxID_ANY, _("New sample description"));
    heading->SetForegroundColour(wxColour(0, 0, 255));
    heading->SetFont(font);
    sizer->Add(heading, 0, wxALL, 15);
    sizer->Add(formPanel, 0, wxALIGN_CENTER | wxALL, 10);
    wxStaticText *hint = new wxStaticText(innerPanel, wxID_ANY, _("Insert sample and start measurement"));
    hint->SetForegroundColour(wxColour(0, 0, 255));
    sizer->Add(hint, 0, wxALIGN_CENTER | wxALL, 4);
    wxBoxSizer *buttons = new wxBoxSizer(wxHORIZONTAL);
    wxButton *ok = new wxButton(innerPanel, ID_SAMPLE_BTN_OK, _("Start measurement"));
    ok->SetDefault();
    buttons->Add(ok, 0, wxALIGN_CENTER | wxALL, 3);
    // Load is offered only for a connected device with memory; Simulate is hidden for group 2.
    if (Device && Device->IsConnected() && Device->HasMemory())
        buttons->Add(new wxButton(innerPanel, ID_SAMPLE_BTN_LOAD, _("Load from device")), 0, wxALIGN_CENTER | wxALL, 3);
    if (DB.Group != 2)
        buttons->Add(new wxButton(innerPanel, ID_SAMPLE_BTN_SIMULATE, _("Simulate")), 0, wxALIGN_CENTER | wxALL, 3);
    sizer->Add(buttons, 0, wxALIGN_CENTER | wxALL, 10);
    innerPanel->SetSizer(sizer); // deletes the one from Clean
    innerSizer = sizer;
    innerPanel->Layout();
    Layout();
    Fit();
    return true;
}

// Returns false when SetParams has not supplied both pointers or the form's own check rejects a
// value. The caller's list is then left untouched.
bool TSampleDescPanel::GetDescription()
{
    if (!formPanel || !records || !weight)
        return false;
    if (!formPanel->GetRecords())
        return false;
    // The checked values back into the entries, then the same copy as the
    // display-free side makes.
    std::vector<TSampleFormEntry> checked = entries_;
    // Records and entries share indices, so each checked value goes back into its entry; the
    // shorter of the two bounds the loop.
    for (size_t i = 0; i < checked.size() && i < formPanel->Records.GetCount(); i++) {
        const TDlgValue &v = formPanel->Records.Item(i)->OwnValue;
        checked[i].text = v.Text;
        checked[i].intValue = v.Int;
        checked[i].realValue = v.Real;
    }
    float w = 1.0f;
    // *weight gets whatever CopyDescription leaves in w, starting from 1.0.
    std::vector<TSampleRecord> copies = CopyDescription(checked, weightIndex, &w);
    *weight = w;
    records->DoEmpty();
    SampleRecordsToDlg(copies, records);
    return true;
}

bool TSampleDescPanel::ForceFill(int methodId_, TDlgRecords *records_, float *weight_, const wxArrayString &values,
                                 wxString *refusal)
{
    // The method's fields are read as a call the window waits on, into a
    // copy of its own; the checks run here.
    struct TRead {
        std::vector<TSampleFieldDef> fields;
        wxString error;
        bool ok = false;
    };
    auto read = std::make_shared<TRead>();
    // Taken before the call, so a connection that drops during the read counts as no answer rather
    // than as the read's own error.
    const bool wasConnected = DB.IsConnected();
    IBPP::Database db = DB.Connection;
    TDbCallResult call =
        RunDbCall([db, methodId_, read] { read->ok = ReadFillFields(db, methodId_, &read->fields, &read->error); });
    // Also a read that failed because its attachment was aborted under it.
    if (call != TDbCallResult::Done || (!read->ok && wasConnected && !DB.IsConnected())) {
        if (refusal)
            *refusal = kDbNoAnswerReason;
        return false;
    }
    if (!read->ok) {
        if (refusal)
            *refusal = read->error;
        return false;
    }
    std::vector<TSampleRecord> copies;
    float w = 1.0f;
    // ForceFillFields runs first, so a refusal text is set even when a null output pointer then
    // stops the fill; records are appended without emptying the list.
    if (!ForceFillFields(read->fields, values, &copies, &w, SampleLocaleSeparator(), refusal) || !records_ ||
        !weight_)
        return false;
    *weight_ = w;
    SampleRecordsToDlg(copies, records_);
    return true;
}

// Queued rather than sent, so the parent handles the command after the button handler has
// returned; without a parent nothing is posted.
void TSampleDescPanel::Post(int id)
{
    wxWindow *parent = GetParent();
    if (!parent)
        return;
    wxCommandEvent *ev = new wxCommandEvent(wxEVT_MENU, id);
    ev->SetInt(0);
    parent->GetEventHandler()->QueueEvent(ev);
}

void TSampleDescPanel::OnBtnOk(wxCommandEvent &)
{
    // Only Start is gated by TestPrec; Simulate and Load go straight to the description check.
    if (!TestPrec(2, 1))
        return;
    if (GetDescription())
        Post(ID_SAMPLE_START);
}

void TSampleDescPanel::OnBtnSimulate(wxCommandEvent &)
{
    if (GetDescription())
        Post(ID_SAMPLE_SIMULATE);
}

void TSampleDescPanel::OnBtnLoadFromDev(wxCommandEvent &)
{
    if (GetDescription())
        Post(ID_SAMPLE_LOAD_FROM_DEVICE);
}

void TSampleDescPanel::OnBtnWeight(wxCommandEvent &event)
{
    wxButton *button = wxDynamicCast(event.GetEventObject(), wxButton);
    if (!button || !formPanel)
        return;
    // The index stored by Display is checked against the current record count before it is used.
    int index = static_cast<int>(reinterpret_cast<intptr_t>(button->GetClientData()));
    if (index < 0 || index >= int(formPanel->Records.GetCount()))
        return;
    wxTextCtrl *edit = wxDynamicCast(formPanel->Records.Item(index)->Control, wxTextCtrl);
    // The application directory is needed to locate the balance driver named in the options.
    wxString argv0 = wxTheApp && wxTheApp->argc > 0 ? wxString(wxTheApp->argv[0]) : wxString();
    wxString appDir = wxFindAppPath(argv0, wxGetCwd(), "AppDir");
    wxString driver;
    // Stays NoDriver when no driver path is found, so the field text and the message report that
    // case.
    TWeighing outcome = TWeighing::NoDriver;
    float w = 0.0f;
    if (ScalesDriverPath(appDir, Options.ScalesDriver, &driver)) {
        TScalesDialog *dlg = new TScalesDialog(this, driver, Options.ScalesPort);
        dlg->Measure(&w);
        outcome = dlg->GetOutcome();
        dlg->Destroy();
    }
    // A failed weighing empties the field before the message, so the form's
    // check asks for a weight instead of taking the one it showed before.
    if (edit)
        edit->SetValue(WeighingFieldText(outcome, w, edit->GetValue()));
    wxString message = WeighingMessage(outcome, Options.ScalesPort, Options.ScalesDriver);
    if (!message.empty())
        ZolMessageBox(message, _("Error"), wxOK | wxICON_ERROR, this);
}
