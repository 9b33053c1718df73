// The first page of the sample and the calibration workflow: one large
// button per offered method; the choice goes to the host as message 1280
// with the method's DB_METHODS.ID.
#pragma once

#include "app/zolpanel.h"
#include "measure/method_list.h"

#include <wx/string.h>

#include <vector>

class wxBoxSizer;
class wxCommandEvent;
class wxPanel;

// Menu command id of the "method chosen" message; its integer is the id.
enum { ID_METHOD_SELECTED = 1280 };

class TMethodSelectPanel : public TZolPanel {
public:
    TMethodSelectPanel(wxWindow *parent, const wxString &title, bool sampleMode);

    bool OnAllowActivate() override;
    bool OnActivate() override;
    bool OnDeactivate() override;
    // The first method: Enter chooses it as a click does.
    wxWindow *FirstFocus() override;

    void Clean();
    bool Display();
    void SendSelectMsg(int methodId);
    // The method id at that list position (top button 0); -1 outside the list.
    int ForceSelect(int index);
    // The last activation was refused because its read was given up (the
    // watch's verdict, the call's limit, a quit) or found no attachment.
    // No box tells it: the status strip and the events log tell the loss.
    bool DatabaseSilent() const { return databaseSilent_; }

    wxPanel *innerPanel = nullptr;
    wxBoxSizer *innerSizer = nullptr;
    wxString title;
    bool sampleMode;
    bool autoChosen = false;
    std::vector<int> methodIds;
    std::vector<wxString> methodNames; // beside methodIds

private:
    void OnMetSelect(wxCommandEvent &event);
    // Shows a database failure to the operator.
    void ShowError(const wxString &message);

    // The list read by the activation check, so that a database failure
    // refuses the page instead of showing half of it; Display takes it once.
    std::vector<TMethodListRow> checkedRows_;
    bool haveCheckedRows_ = false;
    bool databaseSilent_ = false;
};
