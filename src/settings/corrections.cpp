/*
 * Reads and changes the DB_GEOM_CORR correction of each measuring method and moves its lookup
 * table between files and the database. Each database function runs in a transaction of its own
 * through InTransaction, read-only for queries and writable for changes, so a failure leaves no
 * half-done change. A table file goes through ReadTableFile (one bounded read) and then the form
 * check in CheckTableFile before AssignCorrection stores its bytes as the FUNC blob.
 * WriteTableFile writes bytes back out through a temporary file and a rename.
 */
#include "settings/corrections.h"

#include "measure/lookup_table.h"

#include <wx/intl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Rollback errors are swallowed so that the exception that led here is the one rethrown.
void Abandon(IBPP::Transaction tr)
{
    try {
        if (tr->Started())
            tr->Rollback();
    } catch (const IBPP::Exception &) {
    }
}

// Runs `work` in a transaction of its own: committed when it returns,
// rolled back when it throws.
template <class F>
auto InTransaction(IBPP::Database db, IBPP::TAM am, F work) -> decltype(work(IBPP::Transaction()))
{
    // The return type follows work's, which is why the lambdas with nothing to return give 0.
    IBPP::Transaction tr = IBPP::TransactionFactory(db, am);
    tr->Start();
    try {
        auto r = work(tr);
        // Commit comes only after work has returned; if Commit itself throws, the catch below
        // still abandons the transaction.
        tr->Commit();
        return r;
    } catch (...) {
        Abandon(tr);
        throw;
    }
}

} // namespace

std::vector<wxString> CorrMetCells(const TCorrMetRow &row)
{
    std::vector<wxString> c(3);
    c[0] = wxString::FromUTF8(row.method);
    if (row.hasCorrection) {
        c[1] = wxString::FromUTF8(row.correction);
        c[2] = wxString::FromUTF8(row.parameter);
    } else {
        // The parameter cell stays empty.
        c[1] = _("Not assigned");
    }
    return c;
}

std::vector<TCorrMetRow> ReadCorrMetRows(IBPP::Database db)
{
    return InTransaction(db, IBPP::amRead, [&](IBPP::Transaction tr) {
        std::vector<TCorrMetRow> rows;
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        // The scalar subqueries give NULL when the method has no DB_GEOM_CORR row, and that NULL
        // in the third column is what hasCorrection tests.
        st->Execute("SELECT ID,NAME,(SELECT NAME FROM DB_GEOM_CORR WHERE MET_ID=M.ID),(SELECT NAME FROM "
                    "DB_SAMPLE_DESCRIPTION D WHERE ID=(SELECT VAR_ID FROM DB_GEOM_CORR WHERE MET_ID=M.ID)) FROM "
                    "DB_METHODS M");
        while (st->Fetch()) {
            TCorrMetRow r;
            int32_t id = 0;
            st->Get(1, id);
            r.methodId = id;
            st->Get(2, r.method);
            r.hasCorrection = !st->IsNull(3);
            if (r.hasCorrection) {
                st->Get(3, r.correction);
                st->Get(4, r.parameter);
            }
            rows.push_back(r);
        }
        return rows;
    });
}

bool MethodHasCorrection(IBPP::Database db, int methodId)
{
    return InTransaction(db, IBPP::amRead, [&](IBPP::Transaction tr) {
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Prepare("SELECT ID,(SELECT NAME FROM DB_GEOM_CORR WHERE MET_ID=M.ID) FROM DB_METHODS M WHERE ID=?");
        st->Set(1, int32_t(methodId));
        st->Execute();
        bool has = false;
        // With no row, because the method is gone, has stays false.
        if (st->Fetch())
            has = !st->IsNull(2);
        return has;
    });
}

std::vector<TOfferedField> ReadOfferedFields(IBPP::Database db, int methodId)
{
    return InTransaction(db, IBPP::amRead, [&](IBPP::Transaction tr) {
        std::vector<int> assigned;
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Prepare("SELECT SAMPLE_DESC_ID FROM DB_METHODS_SAMPLE_DESC WHERE MET_ID=?");
        st->Set(1, int32_t(methodId));
        st->Execute();
        while (st->Fetch()) {
            int32_t id = 0;
            st->Get(1, id);
            assigned.push_back(id);
        }
        std::vector<TOfferedField> offered;
        st->Prepare("SELECT ID,UPPER(NAME) FROM DB_SAMPLE_DESCRIPTION WHERE REC_TYPE=? OR REC_TYPE=? OR REC_TYPE=?");
        st->Set(1, int32_t(0));
        st->Set(2, int32_t(1));
        st->Set(3, int32_t(3));
        st->Execute();
        while (st->Fetch()) {
            TOfferedField f;
            int32_t id = 0;
            st->Get(1, id);
            f.id = id;
            st->Get(2, f.name);
            // Keeps only descriptions that are also assigned to the method, in the order of the
            // second query. Example: assigned {4, 9} and descriptions 2, 4, 7 give only 4.
            for (int a : assigned)
                if (a == f.id) {
                    offered.push_back(f);
                    break;
                }
        }
        return offered;
    });
}

bool ReadCorrection(IBPP::Database db, int methodId, TCorrection *c)
{
    return InTransaction(db, IBPP::amRead, [&](IBPP::Transaction tr) {
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Prepare("SELECT ID,VAR_ID,NAME FROM DB_GEOM_CORR WHERE MET_ID=?");
        st->Set(1, int32_t(methodId));
        st->Execute();
        // With no row, *c is left as it was.
        if (!st->Fetch())
            return false;
        int32_t v = 0;
        st->Get(1, v);
        c->id = v;
        v = 0;
        st->Get(2, v);
        c->varId = v;
        c->name.clear();
        st->Get(3, c->name);
        return true;
    });
}

void AssignCorrection(IBPP::Database db, int methodId, int varId, const std::string &name, const std::string &table)
{
    InTransaction(db, IBPP::amWrite, [&](IBPP::Transaction tr) {
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        // Every row of the method is deleted first, which keeps it at one correction. The blob is
        // saved in the same transaction, so a failed insert discards it too.
        st->Prepare("DELETE FROM DB_GEOM_CORR WHERE MET_ID=?");
        st->Set(1, int32_t(methodId));
        st->Execute();
        IBPP::Blob blob = IBPP::BlobFactory(db, tr);
        blob->Save(table);
        // The new ID comes from the REPORT_ID generator.
        st->Prepare("INSERT INTO DB_GEOM_CORR(ID,MET_ID,VAR_ID,NAME,FUNC) VALUES(GEN_ID(REPORT_ID,1),?,?,?,?)");
        st->Set(1, int32_t(methodId));
        st->Set(2, int32_t(varId));
        st->Set(3, name);
        st->Set(4, blob);
        st->Execute();
        return 0;
    });
}

bool EditCorrection(IBPP::Database db, int correctionId, int varId, const std::string &name)
{
    return InTransaction(db, IBPP::amWrite, [&](IBPP::Transaction tr) {
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Prepare("UPDATE DB_GEOM_CORR SET VAR_ID=?,NAME=? WHERE ID=?");
        st->Set(1, int32_t(varId));
        st->Set(2, name);
        st->Set(3, int32_t(correctionId));
        st->Execute();
        // Zero affected rows means no correction has that id.
        return st->AffectedRows() > 0;
    });
}

bool ReadCorrectionTable(IBPP::Database db, int methodId, std::string *table)
{
    return InTransaction(db, IBPP::amRead, [&](IBPP::Transaction tr) {
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Prepare("SELECT FUNC FROM DB_GEOM_CORR WHERE MET_ID=?");
        st->Set(1, int32_t(methodId));
        st->Execute();
        if (!st->Fetch())
            return false;
        table->clear();
        // A NULL FUNC gives an empty table and still returns true.
        if (!st->IsNull(1)) {
            IBPP::Blob blob = IBPP::BlobFactory(db, tr);
            st->Get(1, blob);
            blob->Load(*table);
        }
        return true;
    });
}

void RemoveCorrection(IBPP::Database db, int methodId)
{
    InTransaction(db, IBPP::amWrite, [&](IBPP::Transaction tr) {
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Prepare("DELETE FROM DB_GEOM_CORR WHERE MET_ID=?");
        st->Set(1, int32_t(methodId));
        st->Execute();
        return 0;
    });
}

int ReadTableFile(const std::string &path, std::string *bytes)
{
    struct stat sb;
    // stat comes first so that a missing path is told apart from one that exists but cannot be
    // opened.
    if (path.empty() || stat(path.c_str(), &sb) != 0)
        return TABLE_FILE_MISSING;
    // Directories, devices and pipes are refused.
    if (!S_ISREG(sb.st_mode))
        return TABLE_FILE_UNREADABLE;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return TABLE_FILE_UNREADABLE;
    std::string data;
    char buffer[32000];
    int result = TABLE_FILE_OK;
    for (;;) {
        size_t n = std::fread(buffer, 1, sizeof buffer, f);
        if (n > 0) {
            // The limit is checked before appending: a file of exactly LOOKUP_TABLE_MAX_BYTES is
            // accepted, and one byte more fails on the chunk that crosses the limit.
            if (data.size() + n > LOOKUP_TABLE_MAX_BYTES) {
                result = TABLE_FILE_TOO_LARGE;
                break;
            }
            data.append(buffer, n);
        }
        // A short read means end of file or an error, and ferror tells which.
        if (n < sizeof buffer) {
            if (std::ferror(f))
                result = TABLE_FILE_UNREADABLE;
            break;
        }
    }
    std::fclose(f);
    // bytes changes only on success; on any error the caller's string is left untouched.
    if (result == TABLE_FILE_OK)
        bytes->swap(data);
    return result;
}

wxString CheckTableFile(const std::string &path, std::string *bytes, char languageSeparator)
{
    std::string data;
    switch (ReadTableFile(path, &data)) {
    case TABLE_FILE_OK: break;
    case TABLE_FILE_MISSING: return _("File does not exist!");
    case TABLE_FILE_TOO_LARGE:
        return wxString::Format(_("Lookup table file is larger than %d bytes!"), (int)LOOKUP_TABLE_MAX_BYTES);
    default: return _("Could not open file!");
    }
    switch (CheckLookupTable(data, languageSeparator)) {
    case LUT_VALID: break;
    // A file that is not text is reported with the same message as one that cannot be opened.
    case LUT_NOT_TEXT: return _("Could not open file!");
    default: return _("Invalid Lookup table file!");
    }
    bytes->swap(data);
    return wxString();
}

std::string WriteTableFile(const std::string &path, const std::string &bytes)
{
    if (path.empty())
        return "no file name";
    // mkstemp replaces the six X's in place and creates the file exclusively. Placing it beside
    // the target keeps the rename within one directory.
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0)
        return std::strerror(errno);
    size_t done = 0;
    while (done < bytes.size()) {
        // write may write less than asked, so the loop continues from done, and it retries after
        // an interruption by a signal.
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::string why = std::strerror(errno);
            close(fd);
            unlink(temp.c_str());
            return why;
        }
        done += (size_t)n;
    }
    // Readable like any file the user creates (mkstemp makes it private).
    mode_t mask = umask(0);
    // umask can only be read by setting it, so it is set to 0 and put back at once. Example: a
    // umask of 022 gives mode 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    // fsync comes before the rename so that the data is on disk before it replaces the target. The
    // first error from fsync or close is the one reported.
    int failure = fsync(fd) != 0 ? errno : 0;
    if (close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure != 0) {
        unlink(temp.c_str());
        return std::strerror(failure);
    }
    // If the rename fails, the temporary file is removed and the target keeps its old contents.
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::string why = std::strerror(errno);
        unlink(temp.c_str());
        return why;
    }
    return std::string();
}
