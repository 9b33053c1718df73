// Pages: every work area is a TZolPanel, and a TChanger shows one registered
// page at a time, asking the pages for permission before it switches.
#pragma once

#include <wx/panel.h>

class wxBoxSizer;

class TZolPanel : public wxPanel {
public:
    explicit TZolPanel(wxWindow *parent);

    // Hooks called only by the switcher.
    virtual bool OnAllowActivate() { return true; }   // false: not shown
    virtual bool OnAllowDeactivate() { return true; } // false: stays shown
    virtual bool OnActivate() { return true; }        // after it is shown
    virtual bool OnDeactivate() { return true; }      // before it is hidden
    virtual bool OnInitialize() { return true; }      // once, on the first request

    // The control that takes the keyboard focus when the switcher shows the
    // page and the focus is not already on it; null for none. By default the
    // first control in the Tab order that is shown, enabled and takes keys,
    // passing over buttons (a page's buttons start, stop, store or replay)
    // unless they belong to a spectrum view; a sub-page shown inside gives
    // its own.
    virtual wxWindow *FirstFocus();
};

class TChanger : public wxPanel {
public:
    static constexpr int MaxPages = 64;

    TChanger(wxWindow *parent, int id);

    // Hides the page and appends it (the page is a child of this switcher,
    // which never deletes it itself). Registrations beyond MaxPages are
    // refused.
    void AddPanel(TZolPanel *page);
    // Shows the page; false when it is not registered or a page vetoed. The
    // window's default button stays only when it shows on the page; the
    // keyboard focus stays on the page or goes to its first focus.
    bool Set(TZolPanel *page);
    // Enables or disables the page area. Only the shown page is switched (a
    // page is set to the area's state when it is shown): switching every
    // page's controls one by one takes seconds under GTK.
    void EnablePages(bool on);
    bool PagesEnabled() const { return PagesOn; }

    TZolPanel *Pages[MaxPages];
    int Initialized[MaxPages];
    int Count;
    TZolPanel *Current;
    wxBoxSizer *Sizer;

private:
    bool PagesOn = true;
};
