#include "settings/settings_errors.h"

#include <wx/intl.h>

#include <exception>

#include "database/zol_database.h"

namespace {

TSettingsFailure Failure(const wxString &what, int code, const wxString &kitText)
{
    TSettingsFailure f;
    f.Failed = true;
    f.Code = code;
    f.KitText = kitText;
    DB.ErrorOutput(what + ": " + kitText);
    return f;
}

} // namespace

TSettingsFailure SettingsRunLogged(const wxString &what, const std::function<void()> &work)
{
    try {
        work();
        return {};
    } catch (const IBPP::Exception &e) {
        return Failure(what, DBMapException(e), wxString::FromUTF8(e.what()));
    } catch (const std::exception &e) {
        return Failure(what, DB_ERR_CONNECT, wxString::FromUTF8(e.what()));
    }
}

TSettingsFailure SettingsRunInTransaction(IBPP::Database db, const wxString &what,
                                          const std::function<void(IBPP::Transaction &)> &work)
{
    IBPP::Transaction tr;
    TSettingsFailure f = SettingsRunLogged(what, [&] {
        if (!db)
            throw IBPP::LogicException("Settings", "No database connection.");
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
    return wxGetTranslation(DBGetErrorMessage(failure.Code == DB_OK ? DB_ERR_CONNECT : failure.Code));
}
