// The settings page of the main window: a notebook of eight pages, built on
// the panel's first showing. Each page is its own class (settings_page.h);
// the panel creates them from one table of factories, and refreshes the page
// that comes to the front.
#pragma once

#include "app/zolpanel.h"

class wxAuiNotebook;
class wxAuiNotebookEvent;
class TSettingsPage;

enum { ID_SETTINGS_NOTEBOOK = 100 };

// Page indices, in notebook order.
enum TSettingsPageIndex {
    SETTINGS_PAGE_DEVICES,
    SETTINGS_PAGE_USERS,
    SETTINGS_PAGE_NUCLIDES,
    SETTINGS_PAGE_SAMPLE_DESC,
    SETTINGS_PAGE_METHODS,
    SETTINGS_PAGE_CORRECTIONS,
    SETTINGS_PAGE_PARAMS,
    SETTINGS_PAGE_REPORTS,
    SETTINGS_PAGE_COUNT
};

class TSettingsPanel : public TZolPanel {
public:
    explicit TSettingsPanel(wxWindow *parent);

    // Builds the notebook and its pages, then fills "Measuring devices".
    bool OnInitialize() override;

    // Refills the list of instrument units (the main window calls it when the
    // set of USB devices changed); nothing before the pages exist.
    void DisplayDeviceList();
    // The whole "Measuring devices" page: units, balance drivers, status.
    void DisplayDevices();
    // Only its status lines and Apply buttons (the instrument came or went).
    void DisplayDevicesStatus();

    bool IsInitialized() const { return Initialized; }
    wxAuiNotebook *GetNotebook() const { return Notebook; }
    TSettingsPage *GetPage(int index) const;

    void OnNotebookPageChanged(wxAuiNotebookEvent &event);
    void OnNotebookPageChanging(wxAuiNotebookEvent &event);

private:
    wxAuiNotebook *Notebook = nullptr;
    TSettingsPage *Pages[SETTINGS_PAGE_COUNT] = {};
    bool Initialized = false;
};
