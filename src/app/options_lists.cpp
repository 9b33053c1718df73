// Column widths of registered list controls: the window halves.
#include "app/options.h"
#include "ui/list_columns.h"

#include <wx/listctrl.h>

void TZolOptions::AddListCtrl(wxString name, wxListCtrl *list)
{
    int found = FindList(name);
    if (found >= 0 && Lists[found].Ctrl) {
        FitColumnsToHeaders(list); // columns made anew show their headers
        return;                    // the control registered first keeps the entry while it lives
    }
    if (found < 0 && ListCount >= MaxLists)
        return;
    std::vector<int> widths = LoadColumnWidths(name, list->GetColumnCount());
    for (size_t i = 0; i < widths.size(); ++i)
        if (widths[i] >= 0)
            list->SetColumnWidth(int(i), widths[i]);
    // A width remembered from a narrower font, or given in pixels for
    // another one, still shows the headers.
    FitColumnsToHeaders(list);
    if (found >= 0)
        Lists[found].Ctrl = list;
    else
        AppendList(name, list);
    // A window that closes takes its lists along: forget them then, so that
    // saving never reads a destroyed control.
    std::weak_ptr<int> alive = ListsAlive;
    list->Bind(wxEVT_DESTROY, [this, list, alive](wxWindowDestroyEvent &ev) {
        if (!alive.expired() && ev.GetEventObject() == list)
            for (int n = 0; n < ListCount; ++n)
                if (Lists[n].Ctrl == list)
                    Lists[n].Ctrl = nullptr;
        ev.Skip();
    });
}

void TZolOptions::SaveFieldsDim()
{
    std::unique_ptr<TZolConfig> cfg = OpenConfig(true);
    for (int n = 0; n < ListCount; ++n) {
        wxListCtrl *list = Lists[n].Ctrl;
        if (!list)
            continue;
        for (int i = 0; i < list->GetColumnCount(); ++i)
            cfg->Write(ColumnKey(Lists[n].Name, i), list->GetColumnWidth(i));
    }
    cfg->Flush();
}
