/*
 * Decides which DB_METHODS rows the method page offers, how their buttons read, and reads them
 * from the database. CountMethods and ReadMethodList let kit exceptions through; TryCountMethods
 * and LoadListedMethods catch them and return false with a logged sentence and empty results, so a
 * page can refuse without crashing.
 */
#include "measure/method_list.h"

#include "database/db_errors.h"
#include "database/zol_database.h"

bool IsMethodListed(bool hasStandards, int lsqAnalysis, bool sampleMode)
{
    // Example: without standards, LSQ_ANALYSIS 3 has the least-squares bit and is hidden; 2 is
    // listed in both workflows; 0 is listed only in sampleMode.
    if (hasStandards)
        return true;
    if (lsqAnalysis & LSQ_BIT_LEAST_SQUARES)
        return false;
    return sampleMode || (lsqAnalysis & LSQ_BIT_BUILTIN_LIBRARY);
}

wxString MethodButtonLabel(const wxString &name, const wxString &description)
{
    if (description.empty())
        return name;
    return name + " - " + description;
}

int CountMethods(IBPP::Database db, int *lastId)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    // Ids come in ascending order, so the id left after the loop is the highest one.
    st->Execute("SELECT DISTINCT ID FROM DB_METHODS ORDER BY ID");
    int count = 0, id = 0;
    while (st->Fetch()) {
        st->Get(1, id);
        count++;
    }
    tr->Commit();
    if (lastId)
        *lastId = count ? id : 0;
    return count;
}

bool TryCountMethods(IBPP::Database db, int *count, int *lastId, wxString *error)
{
    try {
        *count = CountMethods(db, lastId);
        return true;
    } catch (const IBPP::Exception &e) {
        *count = 0;
        // Outputs are zeroed so a caller never sees the values of a half-done count.
        if (lastId)
            *lastId = 0;
        if (error)
            *error = DBErrorSentenceLogged(e, "Method list");
        return false;
    }
}

std::vector<TMethodListRow> ReadMethodList(IBPP::Database db)
{
    std::vector<TMethodListRow> out;
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    // A second statement in the same transaction, prepared once and run for each method row; MAX
    // over no standards yields one row holding NULL, which IsNull turns into hasStandards false.
    IBPP::Statement std_ = IBPP::StatementFactory(db, tr);
    std_->Prepare("SELECT MAX(ID) FROM DB_ETALONS WHERE MET_ID=?");
    st->Execute("SELECT ID,NAME,DESCRIPTION,LSQ_ANALYSIS FROM DB_METHODS ORDER BY ID");
    while (st->Fetch()) {
        TMethodListRow row;
        std::string text;
        st->Get(1, row.id);
        // Get returns true for a NULL column, so a NULL name or description stays empty.
        if (!st->Get(2, text))
            row.name = std2wx(text, &wxConvUTF8);
        text.clear();
        if (!st->Get(3, text))
            row.description = std2wx(text, &wxConvUTF8);
        st->Get(4, row.lsqAnalysis);
        std_->Set(1, int32_t(row.id));
        std_->Execute();
        if (std_->Fetch())
            row.hasStandards = !std_->IsNull(1);
        // Closed before the next Execute so the prepared statement can run again for the next row.
        std_->Close();
        out.push_back(row);
    }
    tr->Commit();
    return out;
}

std::vector<TMethodListRow> ListedMethods(const std::vector<TMethodListRow> &all, bool sampleMode)
{
    std::vector<TMethodListRow> out;
    for (const TMethodListRow &r : all)
        if (IsMethodListed(r.hasStandards, r.lsqAnalysis, sampleMode))
            out.push_back(r);
    return out;
}

bool LoadListedMethods(IBPP::Database db, bool sampleMode, std::vector<TMethodListRow> *out, wxString *error)
{
    try {
        *out = ListedMethods(ReadMethodList(db), sampleMode);
        return true;
    } catch (const IBPP::Exception &e) {
        // Emptied so the page never shows part of a list whose read failed.
        out->clear();
        if (error)
            *error = DBErrorSentenceLogged(e, "Method list");
        return false;
    }
}
