// Report-list columns that show their header texts whole: a column may be
// narrower than its cells' texts (the user widens it by its border), never
// than its header's.
#pragma once

class wxListCtrl;

// The width that shows the header text of `column` whole.
int HeaderTextWidth(wxListCtrl *list, int column);

// Widens each column of a report list narrower than its header text.
void FitColumnsToHeaders(wxListCtrl *list);

// Sizes each column of a report list to its widest text, header or cell.
void FitColumnsToTexts(wxListCtrl *list);
