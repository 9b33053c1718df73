// Helpers the road steps share: waiting on a state while the window
// system runs on, queries on the program's own connection, and the driving of
// the settings pages' lists as a user's click would.
#pragma once

#include "app/globals.h"
#include "main/mainframe.h"
#include "database/zol_database.h"
#include "settings/settingspanel.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/aui/auibook.h>
#include <wx/listctrl.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace acceptance {
namespace road {

// Runs the event loop until `done` holds; false when the deadline passed first.
inline bool WaitUntil(const std::function<bool()> &done, std::chrono::seconds limit = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return done();
    }
}

// Every row of a query on the program's connection, each column as text
// ("NULL" for a NULL), in a transaction of its own.
inline std::vector<std::vector<std::string>> Rows(const std::string &sql)
{
    std::vector<std::vector<std::string>> out;
    IBPP::Transaction tr = IBPP::TransactionFactory(DB.Connection);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(DB.Connection, tr);
    st->Execute(sql);
    while (st->Fetch()) {
        std::vector<std::string> row;
        for (int c = 1; c <= st->Columns(); ++c) {
            std::string v;
            row.push_back(st->IsNull(c) ? std::string("NULL") : (st->Get(c, v), v));
        }
        out.push_back(row);
    }
    tr->Commit();
    return out;
}

// The first column of the first row as a number, 0 when there is none.
inline int Int(const std::string &sql)
{
    auto rows = Rows(sql);
    return rows.empty() || rows[0].empty() || rows[0][0] == "NULL" ? 0 : std::stoi(rows[0][0]);
}

// Selects the first row for which `match` holds (alone, as a click on it
// would) and tells the list's handler; false when no row matches.
inline bool SelectRowWhere(wxListCtrl *list, const std::function<bool(long)> &match)
{
    for (long i = 0; i < list->GetItemCount(); ++i) {
        if (!match(i))
            continue;
        for (long j = 0; j < list->GetItemCount(); ++j)
            if (j != i)
                list->SetItemState(j, 0, wxLIST_STATE_SELECTED);
        list->SetItemState(i, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        wxListEvent ev(wxEVT_LIST_ITEM_SELECTED, list->GetId());
        ev.SetEventObject(list);
        ev.m_itemIndex = i;
        list->GetEventHandler()->ProcessEvent(ev);
        wxTheApp->ProcessPendingEvents();
        return true;
    }
    return false;
}

// Selects the row whose item data is `id`, as SelectRowWhere.
inline bool SelectRow(wxListCtrl *list, long id)
{
    return SelectRowWhere(list, [list, id](long i) { return long(list->GetItemData(i)) == id; });
}

// Brings a page of the settings notebook to the front (as its tab would) and fills it.
template <class Page>
Page *ShowSettingsPage(TMainFrame *frame, int index)
{
    TSettingsPanel *panel = frame->SettingsPage;
    if (!panel || !panel->IsInitialized())
        return nullptr;
    panel->GetNotebook()->SetSelection(size_t(index));
    auto *page = dynamic_cast<Page *>(panel->GetPage(index));
    if (page)
        page->RefreshPage();
    wxTheApp->ProcessPendingEvents();
    return page;
}

} // namespace road
} // namespace acceptance
