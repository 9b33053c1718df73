#include "app/zolpanel.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/toplevel.h>

TZolPanel::TZolPanel(wxWindow *parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL, "panel")
{
}

TChanger::TChanger(wxWindow *parent, int id)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL, "panel")
{
    for (int i = 0; i < MaxPages; ++i) {
        Pages[i] = nullptr;
        Initialized[i] = 0;
    }
    Count = 0;
    Current = nullptr;
    Sizer = new wxBoxSizer(wxHORIZONTAL);
    SetSizer(Sizer);
}

void TChanger::AddPanel(TZolPanel *page)
{
    page->Hide(); // a refused page must not show either
    if (Count >= MaxPages)
        return;
    Pages[Count] = page;
    Initialized[Count] = 0;
    ++Count;
}

bool TChanger::Set(TZolPanel *page)
{
    if (Count <= 0 || !page)
        return false;
    int index = -1;
    for (int i = 0; i < Count; ++i)
        if (Pages[i] == page) {
            index = i;
            break;
        }
    if (index < 0)
        return false;
    // Initialised on the first request even when the switch is then vetoed.
    if (!Initialized[index]) {
        page->OnInitialize();
        Initialized[index] = 1;
    }
    if (Current) {
        if (!Current->OnAllowDeactivate())
            return false;
        if (!page->OnAllowActivate())
            return false;
        Current->OnDeactivate();
        Current->Hide();
        Sizer->Detach(Current);
    } else if (!page->OnAllowActivate()) {
        return false;
    }
    Current = page;
    page->Enable(PagesOn);
    page->Show();
    Sizer->Add(page, 1, wxEXPAND | wxALL, 0);
    page->OnActivate();
    Sizer->Layout();
    // Hide and show again, so that the page repaints at its new size. Hiding
    // takes the keyboard focus and the default button from the window; the
    // page gets back those it had, or a form typed into next loses its keys.
    wxWindow *focus = FindFocus();
    if (focus && !page->IsDescendant(focus))
        focus = nullptr;
    wxButton *defaultButton = nullptr;
    if (auto *top = wxDynamicCast(wxGetTopLevelParent(this), wxTopLevelWindow))
        defaultButton = wxDynamicCast(top->GetDefaultItem(), wxButton);
    if (defaultButton && !page->IsDescendant(defaultButton))
        defaultButton = nullptr;
    page->Hide();
    page->Show();
    // The toolkit leaves a page that was hidden when it reckoned the Tab
    // order out of it: moving the page in that order has it reckoned anew.
    for (int i = 0; i < Count; ++i)
        if (Pages[i] != page) {
            page->MoveAfterInTabOrder(Pages[i]);
            break;
        }
    if (defaultButton)
        defaultButton->SetDefault();
    if (focus)
        focus->SetFocus();
    return true;
}

void TChanger::EnablePages(bool on)
{
    PagesOn = on;
    if (Current)
        Current->Enable(on);
}
