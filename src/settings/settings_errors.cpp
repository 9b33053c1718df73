/*
 * Runs settings work under a catch for the client kit's exceptions and for standard exceptions. A
 * failure becomes a TSettingsFailure holding a database error code and the kit's text, and one
 * line goes to the error log. SettingsRunInTransaction wraps SettingsRunLogged with its own
 * transaction: it starts it, commits it, and rolls it back after a failure. SettingsFailureMessage
 * turns the stored code into the box text.
 */
#include "settings/settings_errors.h"

#include <wx/intl.h>

#include <exception>

#include "database/db_errors.h"
#include "database/zol_database.h"

namespace {

TSettingsFailure Failure(const wxString &what, int code, const std::exception &e)
{
    TSettingsFailure f;
    f.Failed = true;
    f.Code = code;
    f.KitText = wxString::FromUTF8(e.what());
    // The error log is shown to the operator: the kit's whole text goes to
    // the events log only.
    DB.ErrorOutput(what + ": " + wxGetTranslation(DBErrorSentenceLogged(e, what)));
    return f;
}

} // namespace

TSettingsFailure SettingsRunLogged(const wxString &what, const std::function<void()> &work)
{
    try {
        work();
        return {};
    } catch (const IBPP::Exception &e) {
        return Failure(what, DBMapException(e), e);
    } catch (const std::exception &e) {
        // An exception outside the kit gets the connection-error code.
        return Failure(what, DB_ERR_CONNECT, e);
    }
}

TSettingsFailure SettingsRunInTransaction(IBPP::Database db, const wxString &what,
                                          const std::function<void(IBPP::Transaction &)> &work)
{
    IBPP::Transaction tr;
    // tr is captured by reference, so the rollback below sees a transaction that was started
    // before work threw.
    TSettingsFailure f = SettingsRunLogged(what, [&] {
        if (!db)
            throw IBPP::LogicException("Settings", "Database is not connected.");
        tr = IBPP::TransactionFactory(db);
        tr->Start();
        work(tr);
        tr->Commit();
    });
    if (f.Failed && tr) {
        try {
            if (tr->Started())
                tr->Rollback();
        } catch (const IBPP::Exception &) {
            // The connection is gone; the server drops the transaction itself.
        }
    }
    return f;
}

wxString SettingsFailureMessage(const TSettingsFailure &failure)
{
    // DB_OK is replaced by the connection-error code, so the box always names an error.
    return wxGetTranslation(DBGetErrorMessage(failure.Code == DB_OK ? DB_ERR_CONNECT : failure.Code));
}
