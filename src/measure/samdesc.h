// The sample description page of the measurement host: the method's fields
// as a form, weighing from the balance, and the hand-over of the entries and
// the sample weight to the host with its start messages.
#pragma once

#include "app/zolpanel.h"
#include "measure/sample_desc.h"

#include <wx/arrstr.h>
#include <wx/string.h>

#include <vector>

class TDlgRecords;
class TGenericPanel;
class wxBoxSizer;
class wxCommandEvent;
class wxPanel;

// Messages to the host and the page's button ids.
enum {
    ID_SAMPLE_START = 2904,
    ID_SAMPLE_SIMULATE = 2905,
    ID_SAMPLE_LOAD_FROM_DEVICE = 2906,
    ID_SAMPLE_BTN_OK = 5100,
    ID_SAMPLE_BTN_WEIGHT = 123,
    ID_SAMPLE_BTN_SIMULATE = 124,
    ID_SAMPLE_BTN_LOAD = 125,
};

class TSampleDescPanel : public TZolPanel {
public:
    explicit TSampleDescPanel(wxWindow *parent);

    void SetParams(int methodId, TDlgRecords *records, float *weight, int rebuild);
    bool OnActivate() override;
    bool OnDeactivate() override;

    void Clean();
    bool Display(bool create);
    // Reads the method's fields into the form; false (the operator told)
    // when the database fails, and nothing changed.
    bool CreateSampleDescPanel();
    // Checks the form and hands copies of its entries and the weight to the
    // host; false when a check fails, the host's data untouched.
    bool GetDescription();
    // The remote fill of the TCP command "MEAS"; false when the database
    // failed (logged) or a value failed the form's checks, with the reason
    // in *refusal and the host's data untouched.
    bool ForceFill(int methodId, TDlgRecords *records, float *weight, const wxArrayString &values,
                   wxString *refusal = nullptr);

    void OnBtnOk(wxCommandEvent &event);
    void OnBtnWeight(wxCommandEvent &event);
    void OnBtnSimulate(wxCommandEvent &event);
    void OnBtnLoadFromDev(wxCommandEvent &event);

    wxPanel *innerPanel = nullptr;
    wxBoxSizer *innerSizer = nullptr;
    TGenericPanel *formPanel = nullptr;
    int methodId = 0;
    int weightIndex = -1;
    TDlgRecords *records = nullptr;
    float *weight = nullptr;
    bool rebuild = true;

private:
    void Post(int id);
    // Entries read but not yet shown: the page changes only once they are in.
    std::vector<TSampleFormEntry> entries_;
    int pendingWeightIndex_ = -1;
};

// The host's records for copies of the description.
void SampleRecordsToDlg(const std::vector<TSampleRecord> &copies, TDlgRecords *records);
