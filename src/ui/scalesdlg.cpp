/*
 * Runs one weighing or taring against a balance driver loaded from a file, shown as a modal
 * dialog. Run loads the driver, starts its communication with this dialog as the event target,
 * then blocks in ShowModal. The driver's menu events either move the gauge or end the run through
 * Finish, which records the outcome and closes the dialog. Once the modal loop returns, Run stops
 * communication and deletes the driver.
 */
#include "ui/scalesdlg.h"

#include <wx/intl.h>
#include <wx/sizer.h>

#include "devices/scales.h"
#include "devices/scales_driver.h"
#include "ui/genpic.h"
#include "ui/scales_xpm.h"

wxBEGIN_EVENT_TABLE(TScalesDialog, wxDialog)
    EVT_MENU(SCALES_EVT_WEIGHT, TScalesDialog::OnWeight)
    EVT_MENU(SCALES_EVT_TARED, TScalesDialog::OnTare)
    EVT_MENU(SCALES_EVT_TIMEOUT, TScalesDialog::OnTimeout)
    EVT_MENU(SCALES_EVT_ERROR, TScalesDialog::OnError)
    EVT_MENU(SCALES_EVT_PROGRESS, TScalesDialog::OnProgress)
wxEND_EVENT_TABLE()

TScalesDialog::TScalesDialog(wxWindow *parent, const wxString &driver_path, const wxString &port)
    : wxDialog(parent, wxID_ANY, _("Scales")), DriverPath(driver_path), Port(port)
{
    wxBoxSizer *sizer = new wxBoxSizer(wxHORIZONTAL);
    Gauge = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL);
    CancelButton = new wxButton(this, wxID_CANCEL, _("&Cancel"));
    Picture = new TGenPicture(this, wxID_ANY, wxBitmap(scales_xpm));
    sizer->Add(Picture, 0, wxALIGN_CENTER | wxALL, 5);
    sizer->Add(Gauge, 0, wxALIGN_CENTER | wxALL, 5);
    sizer->Add(CancelButton, 0, wxALIGN_CENTER | wxALL, 5);
    SetSizerAndFit(sizer);
    CancelButton->SetFocus();
    CancelButton->SetDefault();
    Centre(wxBOTH);
}

TScalesDialog::~TScalesDialog() = default;

bool TScalesDialog::Run(int type)
{
    // Reset on each run so an earlier result never leaks into this one; Cancelled stays when the
    // dialog closes without a final event.
    Success = false;
    Finished = false;
    Outcome = TWeighing::Cancelled;
    TScales *scales = ScalesLoad(DriverPath);
    if (!scales) {
        Outcome = TWeighing::NoDriver;
        return false;
    }
    if (type == SCALES_WEIGH)
        Weight = 0;
    if (!scales->BeginComm(this, Port, type)) {
        // No reader thread: no event would ever close the dialog.
        Outcome = TWeighing::NotStarted;
        delete scales;
        return false;
    }
    ShowModal();
    // Ends the reader thread before the driver goes; events it queued after
    // the modal run are never handled here.
    scales->CloseComm();
    delete scales;
    return Success;
}

bool TScalesDialog::Measure(float *weight)
{
    *weight = 0;
    bool ok = Run(SCALES_WEIGH);
    if (ok)
        *weight = Weight;
    return ok;
}

bool TScalesDialog::Tare()
{
    return Run(SCALES_TARE);
}

void TScalesDialog::Finish(wxCommandEvent &event)
{
    if (Finished)
        return;
    // Only the first final event counts; e.g. a timeout arriving after the weight leaves the
    // weight's outcome in place.
    Finished = true;
    Outcome = WeighingOutcome(event.GetId(), event.GetInt());
    Success = WeighingSucceeded(Outcome);
    // The event's integer carries the weight in ten-thousandths: 12345 becomes 1.2345.
    if (Outcome == TWeighing::Weighed)
        Weight = (float)(event.GetInt() / 10000.0);
    // Closing ends the modal loop, which hands control back to Run.
    Close(false);
}

void TScalesDialog::OnWeight(wxCommandEvent &event)
{
    Finish(event);
}

void TScalesDialog::OnTare(wxCommandEvent &event)
{
    Finish(event);
}

void TScalesDialog::OnTimeout(wxCommandEvent &event)
{
    Finish(event);
}

void TScalesDialog::OnError(wxCommandEvent &event)
{
    Finish(event);
}

void TScalesDialog::OnProgress(wxCommandEvent &event)
{
    // Held to the gauge's 0..100 range: -3 shows 0, 140 shows 100.
    Gauge->SetValue(event.GetInt() < 0 ? 0 : event.GetInt() > 100 ? 100 : event.GetInt());
}

void TScalesDialog::OnBtnCancel(wxCommandEvent &)
{
    Close(false);
}
