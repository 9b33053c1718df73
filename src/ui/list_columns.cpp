#include "ui/list_columns.h"

#include <wx/imaglist.h>
#include <wx/listctrl.h>

#include <algorithm>

namespace {

// The generic list draws a header text 5 pixels in from each border of its
// button and a cell's text 4 pixels in from each border of its column; a
// little more keeps the last letter clear of the border's line.
constexpr int kHeaderMargin = 2 * 5 + 4;
constexpr int kCellMargin = 2 * 4 + 4;
constexpr int kImageMargin = 5;

// The header's own window, whose font draws the header texts.
wxWindow *HeaderWindow(wxListCtrl *list)
{
    for (wxWindow *c : list->GetChildren())
        if (c->GetClassInfo() && wxString(c->GetClassInfo()->GetClassName()) == "wxListHeaderWindow")
            return c;
    return list;
}

int ImageWidth(wxListCtrl *list)
{
    int w = 0, h = 0;
    if (wxImageList *images = list->GetImageList(wxIMAGE_LIST_SMALL))
        images->GetSize(0, w, h);
    return w;
}

} // namespace

int HeaderTextWidth(wxListCtrl *list, int column)
{
    wxListItem item;
    item.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_IMAGE);
    if (!list->GetColumn(column, item) || item.GetText().empty())
        return 0;
    return HeaderWindow(list)->GetTextExtent(item.GetText()).x + kHeaderMargin +
           (item.GetImage() >= 0 ? ImageWidth(list) + 2 : 0);
}

void FitColumnsToHeaders(wxListCtrl *list)
{
    if (!list->InReportView())
        return;
    for (int col = 0; col < list->GetColumnCount(); ++col) {
        const int need = HeaderTextWidth(list, col);
        if (list->GetColumnWidth(col) < need)
            list->SetColumnWidth(col, need);
    }
}

void FitColumnsToTexts(wxListCtrl *list)
{
    if (!list->InReportView())
        return;
    const long rows = std::min(list->GetItemCount(), 500);
    for (int col = 0; col < list->GetColumnCount(); ++col) {
        int need = HeaderTextWidth(list, col);
        for (long row = 0; row < rows; ++row) {
            wxListItem cell;
            cell.SetId(row);
            cell.SetColumn(col);
            cell.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_IMAGE);
            if (!list->GetItem(cell) || cell.GetText().empty())
                continue;
            need = std::max(need, list->GetTextExtent(cell.GetText()).x + kCellMargin +
                                      (cell.GetImage() >= 0 ? ImageWidth(list) + kImageMargin : 0));
        }
        if (need > 0)
            list->SetColumnWidth(col, need);
    }
}
