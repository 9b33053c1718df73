/*
 * Builds the settings notebook on the first OnInitialize, making each page from its factory in
 * kPages, or a plain empty page where a row has no factory. Pages holds the pointers by index, so
 * kPages and the insertion order must follow TSettingsPageIndex. Until Initialized is set, the
 * device calls and the page-change handler do nothing; after that, each page change refreshes the
 * page now in front.
 */
#include "settings/settingspanel.h"

#include <wx/aui/auibook.h>
#include <wx/intl.h>
#include <wx/sizer.h>

#include "settings/corrections_page.h"
#include "settings/devices_page.h"
#include "settings/methods_page.h"
#include "settings/reports_page.h"
#include "settings/nuclidespage.h"
#include "settings/other_params_page.h"
#include "settings/sample_desc_page.h"
#include "settings/settings_page.h"
#include "settings/users_page.h"

namespace {

typedef TSettingsPage *(*TPageFactory)(wxWindow *parent);

struct TPageRow {
    const char *Title;   // translated when the page is made
    TPageFactory Create; // null: the page is not built yet (an empty page)
};

// One row per page, in notebook order (TSettingsPageIndex).
const TPageRow kPages[SETTINGS_PAGE_COUNT] = {
    {wxTRANSLATE("Measuring devices"), &CreateDevicesPage},
    {wxTRANSLATE("Users"), &CreateUsersPage},
    {wxTRANSLATE("Nuclide list"), &CreateNuclidesPage},
    {wxTRANSLATE("Sample description"), &CreateSampleDescPage},
    {wxTRANSLATE("Measurement methods"), &CreateMethodsPage},
    {wxTRANSLATE("Corrections"), &CreateCorrectionsPage},
    {wxTRANSLATE("Other parameters"), &CreateOtherParamsPage},
    {wxTRANSLATE("Reports"), &CreateReportsPage},
};

} // namespace

TSettingsPanel::TSettingsPanel(wxWindow *parent) : TZolPanel(parent)
{
    Bind(wxEVT_AUINOTEBOOK_PAGE_CHANGED, &TSettingsPanel::OnNotebookPageChanged, this, ID_SETTINGS_NOTEBOOK);
    Bind(wxEVT_AUINOTEBOOK_PAGE_CHANGING, &TSettingsPanel::OnNotebookPageChanging, this, ID_SETTINGS_NOTEBOOK);
}

bool TSettingsPanel::OnInitialize()
{
    // A second call returns at once, so the notebook and its pages are built only once.
    if (Initialized)
        return true;
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    Notebook = new wxAuiNotebook(this, ID_SETTINGS_NOTEBOOK, wxDefaultPosition, wxDefaultSize, wxAUI_NB_TOP);
    sizer->Add(Notebook, 1, wxEXPAND, 0);
    for (int i = 0; i < SETTINGS_PAGE_COUNT; i++) {
        const TPageRow &row = kPages[i];
        Pages[i] = row.Create ? row.Create(Notebook) : new TSettingsPage(Notebook);
        // Selecting the devices page here can raise page-change events; they are ignored because
        // Initialized is still false, and that page is refreshed once just below.
        Notebook->InsertPage(i, Pages[i], wxGetTranslation(row.Title), i == SETTINGS_PAGE_DEVICES);
    }
    Initialized = true;
    Pages[SETTINGS_PAGE_DEVICES]->RefreshPage();
    SetSizer(sizer);
    Layout();
    return true;
}

TSettingsPage *TSettingsPanel::GetPage(int index) const
{
    // An out-of-range index yields null rather than reading past the array.
    return index >= 0 && index < SETTINGS_PAGE_COUNT ? Pages[index] : nullptr;
}

void TSettingsPanel::DisplayDeviceList()
{
    if (!Initialized)
        return;
    // The cast yields null when the devices slot holds another page type, such as the plain empty
    // page, and then nothing is shown.
    if (auto *page = dynamic_cast<TDevicesPage *>(Pages[SETTINGS_PAGE_DEVICES]))
        page->DisplayDeviceList();
}

void TSettingsPanel::DisplayDevicesStatus()
{
    if (!Initialized)
        return;
    if (auto *page = dynamic_cast<TDevicesPage *>(Pages[SETTINGS_PAGE_DEVICES]))
        page->DisplayDevicesStatus();
}

void TSettingsPanel::DisplayDevices()
{
    if (Initialized)
        Pages[SETTINGS_PAGE_DEVICES]->RefreshPage();
}

void TSettingsPanel::OnNotebookPageChanged(wxAuiNotebookEvent &)
{
    if (!Initialized)
        return;
    int sel = Notebook->GetSelection();
    // Refreshes only when the notebook's page at the selected index is the very page created for
    // that index.
    if (sel >= 0 && sel < SETTINGS_PAGE_COUNT && Notebook->GetPage(sel) == Pages[sel])
        Pages[sel]->RefreshPage();
}

// Bound but empty: a page change is never vetoed.
void TSettingsPanel::OnNotebookPageChanging(wxAuiNotebookEvent &) {}
