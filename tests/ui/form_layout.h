// What keeps a record-driven dialog from being read and used on its display:
// the dialog off the work area, a button cut or below the rows' area out of
// sight, a row wider than the dialog shows, or a control (a label among
// them) smaller than its best size. Each fault names the control.
#pragma once

#include <wx/display.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>

#include <string>
#include <vector>

#include "ui/gendlg.h"

namespace formtest {

inline std::string Describe(wxWindow *w)
{
    std::string what = w->GetClassInfo() ? std::string(wxString(w->GetClassInfo()->GetClassName()).utf8_str()) : "";
    const wxString label = w->GetLabel();
    if (!label.empty())
        what += " \"" + std::string(label.utf8_str()) + "\"";
    return what;
}

inline std::string Show(const wxRect &r)
{
    return "(" + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height) + ")";
}

inline std::vector<std::string> FormLayoutFaults(TGenericDialog *dlg)
{
    std::vector<std::string> faults;
    auto fault = [&](wxWindow *w, const std::string &what, const wxRect &r) {
        faults.push_back(Describe(w) + ": " + what + " " + Show(r));
    };
    const wxRect area = wxDisplay(dlg).GetClientArea();
    if (!area.Contains(dlg->GetScreenRect()))
        fault(dlg, "outside the work area " + Show(area) + " at", dlg->GetScreenRect());

    const wxRect client(dlg->GetClientSize());
    wxScrolledWindow *rows = dlg->RowArea;
    const wxRect rowsRect = rows->GetRect();
    if (!client.Contains(rowsRect))
        fault(rows, "rows' area outside the dialog", rowsRect);
    for (int id : {wxID_OK, wxID_CANCEL}) {
        wxWindow *b = dlg->FindWindow(id);
        if (!b || !b->IsShown()) {
            faults.push_back("button " + std::to_string(id) + " not shown");
            continue;
        }
        const wxRect r = b->GetRect();
        if (!client.Contains(r))
            fault(b, "outside the dialog", r);
        if (r.y <= rowsRect.GetBottom())
            fault(b, "not below the rows", r);
        if (r.height < b->GetBestSize().y || r.width < b->GetBestSize().x)
            fault(b, "below its best size", r);
    }

    // The rows scroll up and down, but the whole width shows.
    TGenericPanel *panel = dlg->Panel;
    const wxRect panelRect(rows->CalcUnscrolledPosition(panel->GetPosition()), panel->GetSize());
    if (panelRect.x < 0 || panelRect.GetRight() >= rows->GetClientSize().x)
        fault(panel, "wider than the rows' area shows", panelRect);
    if (panelRect.y < 0 || panelRect.GetBottom() >= rows->GetVirtualSize().y)
        fault(panel, "beyond the scrolled area", panelRect);
    const wxRect inside(panel->GetClientSize());
    for (wxWindow *w : panel->GetChildren()) {
        if (!w->IsShown())
            continue;
        const wxRect r = w->GetRect();
        if (!inside.Contains(r))
            fault(w, "outside the form", r);
        const wxSize best = w->GetBestSize();
        if (r.width < best.x || r.height < best.y)
            fault(w, "below its best size " + std::to_string(best.x) + "x" + std::to_string(best.y), r);
    }
    return faults;
}

} // namespace formtest
