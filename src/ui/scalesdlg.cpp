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
    Success = false;
    Finished = false;
    TScales *scales = ScalesLoad(DriverPath);
    if (!scales)
        return false;
    if (type == SCALES_WEIGH)
        Weight = 0;
    scales->BeginComm(this, Port, type);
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

void TScalesDialog::OnWeight(wxCommandEvent &event)
{
    if (Finished)
        return;
    Finished = true;
    Weight = (float)(event.GetInt() / 10000.0);
    Success = true;
    Close(false);
}

void TScalesDialog::OnTare(wxCommandEvent &)
{
    if (Finished)
        return;
    Finished = true;
    Success = true;
    Close(false);
}

void TScalesDialog::OnTimeout(wxCommandEvent &)
{
    if (Finished)
        return;
    Finished = true;
    Close(false);
}

void TScalesDialog::OnError(wxCommandEvent &)
{
    if (Finished)
        return;
    Finished = true;
    Close(false);
}

void TScalesDialog::OnProgress(wxCommandEvent &event)
{
    Gauge->SetValue(event.GetInt() < 0 ? 0 : event.GetInt() > 100 ? 100 : event.GetInt());
}

void TScalesDialog::OnBtnCancel(wxCommandEvent &)
{
    Close(false);
}
