// The calibration overview: for the chosen method, per standard whether a
// standard spectrum and a background measured with the instrument now
// selected are stored, and the method's local background; beside each
// state the buttons that measure or browse that kind. Button presses become
// messages for the host.
#pragma once

#include "app/zolpanel.h"

#include <wx/arrstr.h>

class wxBoxSizer;
class wxCommandEvent;
class wxPanel;

class TCalibSelectPanel : public TZolPanel {
public:
    explicit TCalibSelectPanel(wxWindow *parent);

    void SetMethodId(int methodId);
    // A sentence the next display tells first (a store that failed on the
    // measuring page); told once.
    void SetNotice(const wxString &text);
    void Clean();
    bool Display();

    bool OnActivate() override;
    bool OnDeactivate() override;

    wxPanel *innerPanel = nullptr;
    wxBoxSizer *innerSizer = nullptr;
    int methodId = 0;
    // The state texts of the last display in display order: per standard
    // its calibration and its background, then the local background.
    wxArrayString stateTexts;
    // What the last display told of failures, one sentence a line; empty
    // when nothing failed.
    wxString toldText;

private:
    void OnCalibSelect(wxCommandEvent &event);
    void OnCalibBrowseSelect(wxCommandEvent &event);
    void OnBgSelect(wxCommandEvent &event);
    void OnBgBrowseSelect(wxCommandEvent &event);
    void OnBgAllSelect(wxCommandEvent &event);
    void OnBgLocalSelect(wxCommandEvent &event);
    void OnBgLocalBrowseSelect(wxCommandEvent &event);

    // Posts the message with the standard id of the pressed button.
    void PostForStandard(wxCommandEvent &event, int message, bool check);
    void Post(int message, int value);

    wxString notice;
};
