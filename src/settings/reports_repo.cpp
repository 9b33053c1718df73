/*
 * Holds the database side of the Reports page, written with IBPP. It reads the methods with
 * per-flag template presence, reads one method's presence, stores, removes and reads single
 * template blobs, and reads and writes the four user messages. Each function wraps its work in
 * InTransaction, which commits when the work returns and rolls back and rethrows when it throws.
 * The two presence queries share kTemplateColumns, and template bytes move through blobs in
 * kTemplatePiece pieces.
 */
#include "settings/reports_repo.h"

#include "database/zol_database.h"

#include <wx/intl.h>

#include <algorithm>

namespace reportsettings {

namespace {

// The Part's list query: the blobs are only tested for NULL.
const char *const kTemplateColumns = "(SELECT TEMPLATE FROM DB_REPORT_TEMPLATES WHERE FLAG=1 AND MET_ID=M.ID),"
                                     "(SELECT TEMPLATE FROM DB_REPORT_TEMPLATES WHERE FLAG=2 AND MET_ID=M.ID),"
                                     "(SELECT TEMPLATE FROM DB_REPORT_TEMPLATES WHERE FLAG=3 AND MET_ID=M.ID),"
                                     "(SELECT TEMPLATE FROM DB_REPORT_TEMPLATES WHERE FLAG=4 AND MET_ID=M.ID)";

// Runs `work` in a started transaction: committed when it returns, rolled
// back when it throws.
template <class Work>
auto InTransaction(IBPP::Database db, Work work) -> decltype(work(std::declval<IBPP::Transaction &>()))
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    try {
        // The work must return a value to be held here, which is why lambdas with nothing to give,
        // as in StoreTemplate, return 0.
        auto result = work(tr);
        tr->Commit();
        return result;
    } catch (...) {
        try {
            if (tr->Started())
                tr->Rollback();
        } catch (...) {
            // the first failure is the one reported
        }
        // A bare throw rethrows the original exception, not one raised by the rollback.
        throw;
    }
}

} // namespace

std::vector<TMethodTemplates> ReadMethodTemplates(IBPP::Database db)
{
    return InTransaction(db, [&](IBPP::Transaction &tr) {
        std::vector<TMethodTemplates> out;
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        // Columns: 1 is ID, 2 is NAME, and 3 to 6 hold flags 1 to 4. Example: k = 0 reads column
        // 3, the FLAG=1 subquery, into Has[0].
        st->Execute(std::string("SELECT ID,NAME,") + kTemplateColumns + " FROM DB_METHODS M");
        while (st->Fetch()) {
            TMethodTemplates m;
            int32_t id = 0;
            st->Get(1, id);
            m.Id = id;
            std::string name;
            if (!st->IsNull(2))
                st->Get(2, name);
            m.Name = std2wx(name, nullptr);
            for (int k = 0; k < kTemplateFlags; ++k)
                m.Has[size_t(k)] = !st->IsNull(3 + k);
            out.push_back(m);
        }
        return out;
    });
}

bool ReadTemplateStates(IBPP::Database db, int methodId, std::array<bool, kTemplateFlags> *has)
{
    return InTransaction(db, [&](IBPP::Transaction &tr) {
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        // Here NAME is column 1, so the flag columns start at 2.
        st->Prepare(std::string("SELECT NAME,") + kTemplateColumns + " FROM DB_METHODS M WHERE ID=?");
        st->Set(1, int32_t(methodId));
        st->Execute();
        // No row means no such method, and has is left unwritten.
        if (!st->Fetch())
            return false;
        for (int k = 0; k < kTemplateFlags; ++k)
            (*has)[size_t(k)] = !st->IsNull(2 + k);
        return true;
    });
}

void StoreTemplate(IBPP::Database db, int methodId, int flag, const std::string &bytes, bool remove)
{
    InTransaction(db, [&](IBPP::Transaction &tr) {
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        // Deleting first keeps at most one row for each method and flag written here; with remove
        // set, the transaction commits right after the delete.
        st->Prepare("DELETE FROM DB_REPORT_TEMPLATES WHERE MET_ID=? AND FLAG=?");
        st->Set(1, int32_t(methodId));
        st->Set(2, int32_t(flag));
        st->Execute();
        if (remove)
            return 0;
        IBPP::Blob blob = IBPP::BlobFactory(db, tr);
        blob->Create();
        // Example: 70000 bytes are written as 32000, 32000 and 6000; empty bytes write nothing,
        // and an empty blob is inserted.
        for (size_t at = 0; at < bytes.size(); at += size_t(kTemplatePiece)) {
            const size_t n = std::min(bytes.size() - at, size_t(kTemplatePiece));
            blob->Write(bytes.data() + at, int(n));
        }
        blob->Close();
        // The same statement is prepared again for the insert; GEN_ID(REPORT_ID,1) takes the new
        // row ID from the server.
        st->Prepare("INSERT INTO DB_REPORT_TEMPLATES (ID,MET_ID,FLAG,TEMPLATE) VALUES(GEN_ID(REPORT_ID,1),?,?,?)");
        st->Set(1, int32_t(methodId));
        st->Set(2, int32_t(flag));
        st->Set(3, blob);
        st->Execute();
        return 0;
    });
}

bool ReadTemplate(IBPP::Database db, int methodId, int flag, std::string *bytes)
{
    return InTransaction(db, [&](IBPP::Transaction &tr) {
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Prepare("SELECT TEMPLATE FROM DB_REPORT_TEMPLATES WHERE MET_ID=? AND FLAG=?");
        st->Set(1, int32_t(methodId));
        st->Set(2, int32_t(flag));
        st->Execute();
        if (!st->Fetch())
            return false;
        // bytes is cleared only once a row exists, so a false return leaves the caller's buffer
        // untouched; a NULL blob gives true with empty bytes.
        bytes->clear();
        if (st->IsNull(1))
            return true;
        IBPP::Blob blob = IBPP::BlobFactory(db, tr);
        st->Get(1, blob);
        blob->Open();
        char piece[kTemplatePiece];
        for (;;) {
            const int n = blob->Read(piece, kTemplatePiece);
            if (n <= 0)
                break;
            bytes->append(piece, size_t(n));
        }
        blob->Close();
        return true;
    });
}

wxString TemplateStateText(bool has)
{
    return has ? _("Assigned") : _("Not assigned");
}

TTemplateButtons TemplateButtons(int selectedMethod, bool has)
{
    TTemplateButtons b;
    // No selected method (ID zero or below) disables all three. Otherwise Assign is offered only
    // for an empty flag, and Save and Remove only for an assigned one.
    if (selectedMethod <= 0)
        return b;
    b.Assign = !has;
    b.Save = has;
    b.Remove = has;
    return b;
}

std::array<wxString, kUserMessages> ReadUserMessages(IBPP::Database db)
{
    return InTransaction(db, [&](IBPP::Transaction &tr) {
        std::array<wxString, kUserMessages> texts;
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        // The statement is prepared once and run for each ID, with Close ending each fetch before
        // the next Set and Execute; a missing row or NULL text leaves that slot empty.
        st->Prepare("SELECT DESCRIPTION FROM DB_MESSAGES WHERE ID = ?");
        for (int id = 1; id <= kUserMessages; ++id) {
            st->Set(1, int32_t(id));
            st->Execute();
            if (st->Fetch() && !st->IsNull(1)) {
                std::string text;
                st->Get(1, text);
                texts[size_t(id - 1)] = std2wx(text, nullptr);
            }
            st->Close();
        }
        return texts;
    });
}

void WriteUserMessages(IBPP::Database db, const std::array<wxString, kUserMessages> &texts)
{
    InTransaction(db, [&](IBPP::Transaction &tr) {
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        // A row whose text is NULL still holds its ID: an INSERT would collide.
        st->Prepare("UPDATE OR INSERT INTO DB_MESSAGES (DESCRIPTION,ID) VALUES(?,?) MATCHING (ID)");
        for (int id = 1; id <= kUserMessages; ++id) {
            // Parameter 1 is DESCRIPTION and 2 is ID, as in the column list; a failure on any ID
            // rolls back all four.
            st->Set(1, wx2std(texts[size_t(id - 1)], nullptr));
            st->Set(2, int32_t(id));
            st->Execute();
        }
        return 0;
    });
}

} // namespace reportsettings
