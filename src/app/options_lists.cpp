// Column widths of registered list controls: the window halves.
#include "app/options.h"

#include <wx/listctrl.h>

void TZolOptions::AddListCtrl(wxString name, wxListCtrl *list)
{
    if (FindList(name) >= 0)
        return; // the control registered first keeps the entry
    if (ListCount >= MaxLists)
        return;
    std::vector<int> widths = LoadColumnWidths(name, list->GetColumnCount());
    for (size_t i = 0; i < widths.size(); ++i)
        if (widths[i] >= 0)
            list->SetColumnWidth(int(i), widths[i]);
    AppendList(name, list);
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
