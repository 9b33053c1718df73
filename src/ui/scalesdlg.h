// The small modal dialog in which one conversation with the balance runs.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/gauge.h>

#include "devices/scales_outcome.h"

class TGenPicture;

class TScalesDialog : public wxDialog {
public:
    TScalesDialog(wxWindow *parent, const wxString &driver_path, const wxString &port);
    ~TScalesDialog() override;

    // Weighs; true with the weight in the driver's unit, else false and 0.
    bool Measure(float *weight);
    // Tares; true when the balance confirmed it.
    bool Tare();
    // How the last Measure or Tare ended; a weight of zero or below is a
    // failed weighing.
    TWeighing GetOutcome() const { return Outcome; }

    void OnWeight(wxCommandEvent &event);
    void OnTare(wxCommandEvent &event);
    void OnTimeout(wxCommandEvent &event);
    void OnError(wxCommandEvent &event);
    void OnProgress(wxCommandEvent &event);
    void OnBtnCancel(wxCommandEvent &event);

    wxGauge *GetGauge() const { return Gauge; }

private:
    bool Run(int type);
    void Finish(wxCommandEvent &event);

    wxButton *CancelButton = nullptr;
    TGenPicture *Picture = nullptr;
    wxGauge *Gauge = nullptr;
    wxString DriverPath;
    wxString Port;
    float Weight = 0;
    bool Success = false;
    bool Finished = false; // the first final event ends the run; later ones are stale
    TWeighing Outcome = TWeighing::Cancelled;

    wxDECLARE_EVENT_TABLE();
};
