/*
 * Reads and writes the nuclide catalogue and each nuclide's regions of interest through the IBPP
 * client kit. Every public function wraps its statements in InTransaction, which starts a
 * transaction, hands a new statement to the work and commits only after the work returns, so an
 * exception from the kit skips the commit. The ForEach functions pass each fetched row to a
 * callback while the transaction is still open, and the Read* list functions collect rows through
 * that same callback. ReadNuclideColumns and ReadRoiColumns decode columns for both the list
 * queries, which start at column 2 after ID, and the single-row queries, which start at column 1.
 */
#include "settings/nuclide_repo.h"

#include "database/zol_database.h"

namespace {

// Text parameters go to the database as UTF-8, matching the UTF-8 decoding used when NAME is read
// back.
std::string Utf8(const wxString &text)
{
    return wx2std(text, &wxConvUTF8);
}

// Runs `work` on a new statement in a started transaction and commits.
template <class Work>
void InTransaction(IBPP::Database db, Work work)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    // The transaction is passed in as well, so the work can open more statements inside it, as
    // ReadRoiLoad does.
    work(st, tr);
    tr->Commit();
}

// Reads three consecutive columns starting at `first`. A NULL column leaves the row's current
// value: for a fresh row, a NULL name gives an empty string and NULL numbers stay 0.
void ReadNuclideColumns(IBPP::Statement st, int first, TNuclideRow *row)
{
    std::string name;
    if (!st->IsNull(first))
        st->Get(first, name);
    row->name = std2wx(name, &wxConvUTF8);
    if (!st->IsNull(first + 1))
        st->Get(first + 1, row->halfLife);
    if (!st->IsNull(first + 2))
        st->Get(first + 2, row->unit);
}

void ReadRoiColumns(IBPP::Statement st, int first, TNucRoiRow *row)
{
    if (!st->IsNull(first))
        st->Get(first, row->lo);
    if (!st->IsNull(first + 1))
        st->Get(first + 1, row->hi);
    if (!st->IsNull(first + 2))
        st->Get(first + 2, row->color);
}

} // namespace

void ForEachNuclide(IBPP::Database db, const std::function<void(const TNuclideRow &)> &row)
{
    // The callback runs inside the open transaction, once per fetched row. Rows delivered before
    // an exception have already reached the caller.
    InTransaction(db, [&](IBPP::Statement st, IBPP::Transaction) {
        st->Execute("SELECT ID,NAME,HALF_LIFE,UNIT FROM DB_NUCLIDES ORDER BY NAME");
        while (st->Fetch()) {
            TNuclideRow r;
            st->Get(1, r.id);
            ReadNuclideColumns(st, 2, &r);
            row(r);
        }
    });
}

std::vector<TNuclideRow> ReadNuclides(IBPP::Database db)
{
    std::vector<TNuclideRow> out;
    ForEachNuclide(db, [&](const TNuclideRow &r) { out.push_back(r); });
    return out;
}

bool ReadNuclide(IBPP::Database db, int id, TNuclideRow *row)
{
    *row = TNuclideRow();
    // The row was reset just above, so a missing id leaves id 0, an empty name, and a half-life
    // and unit of 0.
    bool found = false;
    InTransaction(db, [&](IBPP::Statement st, IBPP::Transaction) {
        st->Prepare("SELECT NAME, HALF_LIFE, UNIT FROM DB_NUCLIDES WHERE ID = ?");
        st->Set(1, int32_t(id));
        st->Execute();
        if (st->Fetch()) {
            found = true;
            row->id = id;
            ReadNuclideColumns(st, 1, row);
        }
    });
    return found;
}

void InsertNuclide(IBPP::Database db, const wxString &name, float halfLife, int unit)
{
    InTransaction(db, [&](IBPP::Statement st, IBPP::Transaction) {
        // The GEN_ID call increments the NUCLIDE_ID generator by one within the insert, so the
        // caller never supplies an id.
        st->Prepare("INSERT INTO DB_NUCLIDES (ID,NAME,HALF_LIFE,UNIT) VALUES(GEN_ID(NUCLIDE_ID,1),?,?,?)");
        st->Set(1, Utf8(name));
        st->Set(2, halfLife);
        st->Set(3, int32_t(unit));
        st->Execute();
    });
}

void UpdateNuclide(IBPP::Database db, int id, const wxString &name, float halfLife, int unit)
{
    InTransaction(db, [&](IBPP::Statement st, IBPP::Transaction) {
        st->Prepare("UPDATE DB_NUCLIDES SET NAME=?,HALF_LIFE=?,UNIT=? WHERE ID=?");
        st->Set(1, Utf8(name));
        st->Set(2, halfLife);
        st->Set(3, int32_t(unit));
        st->Set(4, int32_t(id));
        st->Execute();
    });
}

void DeleteNuclide(IBPP::Database db, int id)
{
    InTransaction(db, [&](IBPP::Statement st, IBPP::Transaction) {
        st->Prepare("DELETE FROM DB_NUCLIDES WHERE ID = ?");
        st->Set(1, int32_t(id));
        st->Execute();
    });
}

bool NuclideNameExists(IBPP::Database db, const wxString &name)
{
    bool found = false;
    InTransaction(db, [&](IBPP::Statement st, IBPP::Transaction) {
        st->Prepare("SELECT NAME FROM DB_NUCLIDES WHERE NAME = ?");
        st->Set(1, Utf8(name));
        st->Execute();
        // The answer is true as soon as one row comes back; the row's value is never read.
        found = st->Fetch();
    });
    return found;
}

void ForEachRoi(IBPP::Database db, int nucId, const std::function<void(const TNucRoiRow &)> &row)
{
    InTransaction(db, [&](IBPP::Statement st, IBPP::Transaction) {
        // There is no ORDER BY, so regions arrive in whatever order the database returns them.
        st->Prepare("SELECT ID,LO,HI,COLOR FROM DB_ROIS WHERE NUC_ID=?");
        st->Set(1, int32_t(nucId));
        st->Execute();
        while (st->Fetch()) {
            TNucRoiRow r;
            st->Get(1, r.id);
            ReadRoiColumns(st, 2, &r);
            row(r);
        }
    });
}

std::vector<TNucRoiRow> ReadRois(IBPP::Database db, int nucId)
{
    std::vector<TNucRoiRow> out;
    ForEachRoi(db, nucId, [&](const TNucRoiRow &r) { out.push_back(r); });
    return out;
}

bool ReadRoi(IBPP::Database db, int id, TNucRoiRow *row)
{
    *row = TNucRoiRow();
    bool found = false;
    InTransaction(db, [&](IBPP::Statement st, IBPP::Transaction) {
        st->Prepare("SELECT LO,HI,COLOR FROM DB_ROIS WHERE ID = ?");
        st->Set(1, int32_t(id));
        st->Execute();
        if (st->Fetch()) {
            found = true;
            row->id = id;
            ReadRoiColumns(st, 1, row);
        }
    });
    return found;
}

void InsertRoi(IBPP::Database db, int nucId, float lo, float hi, int color)
{
    InTransaction(db, [&](IBPP::Statement st, IBPP::Transaction) {
        st->Prepare("INSERT INTO DB_ROIS (ID,NUC_ID,LO,HI,COLOR) VALUES(GEN_ID(ROI_ID,1),?,?,?,?)");
        st->Set(1, int32_t(nucId));
        st->Set(2, lo);
        st->Set(3, hi);
        st->Set(4, int32_t(color));
        st->Execute();
    });
}

void UpdateRoi(IBPP::Database db, int id, float lo, float hi, int color)
{
    InTransaction(db, [&](IBPP::Statement st, IBPP::Transaction) {
        st->Prepare("UPDATE DB_ROIS SET LO=?,HI=?,COLOR=? WHERE ID=?");
        st->Set(1, lo);
        st->Set(2, hi);
        st->Set(3, int32_t(color));
        st->Set(4, int32_t(id));
        st->Execute();
    });
}

void DeleteRoi(IBPP::Database db, int id)
{
    InTransaction(db, [&](IBPP::Statement st, IBPP::Transaction) {
        st->Prepare("DELETE FROM DB_ROIS WHERE ID = ?");
        st->Set(1, int32_t(id));
        st->Execute();
    });
}

TRoiLoad ReadRoiLoad(IBPP::Database db, int nucId)
{
    TRoiLoad load;
    InTransaction(db, [&](IBPP::Statement st, IBPP::Transaction tr) {
        // The count is cast to INTEGER so that it can be read into the int field.
        st->Prepare("SELECT CAST(COUNT(*) AS INTEGER) FROM DB_ROIS WHERE NUC_ID=?");
        st->Set(1, int32_t(nucId));
        st->Execute();
        if (st->Fetch())
            st->Get(1, load.nuclideRois);
        // A second statement is opened in the same transaction because `st` still holds its own
        // result.
        IBPP::Statement m = IBPP::StatementFactory(db, tr);
        // Each method holding the nuclide at least once yields its id, its name, its regions
        // summed over all its nuclide rows, and how many of its rows name this nuclide. For
        // example, a method holding A twice (3 regions) and B once (2 regions) gives rois 3+3+2 =
        // 8 and nuclideUses 2 for A.
        m->Prepare("SELECT M.ID, M.NAME,"
                   " (SELECT CAST(COUNT(*) AS INTEGER) FROM DB_METHODS_NUC MN JOIN DB_ROIS R ON R.NUC_ID = MN.NUC_ID"
                   "  WHERE MN.MET_ID = M.ID),"
                   " (SELECT CAST(COUNT(*) AS INTEGER) FROM DB_METHODS_NUC MN WHERE MN.MET_ID = M.ID AND MN.NUC_ID = ?)"
                   " FROM DB_METHODS M"
                   " WHERE EXISTS (SELECT 1 FROM DB_METHODS_NUC MN WHERE MN.MET_ID = M.ID AND MN.NUC_ID = ?)"
                   " ORDER BY M.ID");
        // Both placeholders take the same nuclide id: the first feeds the counting subquery, the
        // second the EXISTS filter.
        m->Set(1, int32_t(nucId));
        m->Set(2, int32_t(nucId));
        m->Execute();
        while (m->Fetch()) {
            TMethodRoiLoad r;
            std::string name;
            m->Get(1, r.methodId);
            // Only NAME is tested for NULL; the id and both counts are read directly.
            if (!m->IsNull(2))
                m->Get(2, name);
            r.methodName = std2wx(name, &wxConvUTF8);
            m->Get(3, r.rois);
            m->Get(4, r.nuclideUses);
            load.methods.push_back(r);
        }
    });
    return load;
}
