#include "app/zolpanel.h"

#include "ui/window_keys.h"
#include "ui/zolspectpan.h"

#include <wx/button.h>
#include <wx/scrolbar.h>
#include <wx/sizer.h>
#include <wx/toplevel.h>

namespace {

// The first control under `parent` in the Tab order for FirstFocus: shown,
// enabled and taking keys. A scroll bar takes no keys under GTK, whatever
// the toolkit's class says.
wxWindow *FirstKeyControl(wxWindow *parent)
{
    for (wxWindow *child : parent->GetChildren()) {
        if (child->IsTopLevel() || !child->CanAcceptFocusFromKeyboard() || dynamic_cast<wxScrollBar *>(child))
            continue;
        if (dynamic_cast<TZolSpectPanel *>(child)) {
            // A spectrum view's buttons only scale and zoom.
            for (wxWindow *control : child->GetChildren())
                if (control->CanAcceptFocusFromKeyboard() && dynamic_cast<wxAnyButton *>(control))
                    return control;
            continue;
        }
        // A page inside (a host's sub-page) knows its own.
        if (auto *page = dynamic_cast<TZolPanel *>(child)) {
            if (wxWindow *inner = page->FirstFocus())
                return inner;
            continue;
        }
        if (dynamic_cast<wxAnyButton *>(child))
            continue;
        // A control takes the keys itself; a panel hands them to its own.
        if (!dynamic_cast<wxPanel *>(child))
            return child;
        if (wxWindow *inner = FirstKeyControl(child))
            return inner;
    }
    return nullptr;
}

} // namespace

TZolPanel::TZolPanel(wxWindow *parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL, "panel")
{
}

wxWindow *TZolPanel::FirstFocus()
{
    return FirstKeyControl(this);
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
    // A default button counts only while it shows: one on a page hidden
    // since (the sample form's, behind the method list) would be pressed by
    // Enter unseen.
    wxWindow *focus = FindFocus();
    if (focus && !page->IsDescendant(focus))
        focus = nullptr;
    auto *top = wxDynamicCast(wxGetTopLevelParent(this), wxTopLevelWindow);
    wxButton *defaultButton = top ? wxDynamicCast(top->GetDefaultItem(), wxButton) : nullptr;
    if (defaultButton && !(page->IsDescendant(defaultButton) && defaultButton->IsShownOnScreen()))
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
    else if (top && top->GetDefaultItem() && !top->GetDefaultItem()->IsShownOnScreen())
        ClearDefaultButton(top);
    // A page shown with no focus on it would leave the keys to nothing.
    if (!focus)
        focus = page->FirstFocus();
    GiveFocus(focus);
    return true;
}

void TChanger::EnablePages(bool on)
{
    PagesOn = on;
    if (Current)
        Current->Enable(on);
}
