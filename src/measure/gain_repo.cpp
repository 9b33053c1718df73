/*
 * Moves gain setup rows between wx types and DB_GAIN_SETUP through IBPP. Two helpers convert
 * wxDateTime to and from IBPP::Timestamp; InsertGainSetup writes one row and commits, while
 * ReadNewestGainSetup reads the newest matching row's date and temperature and rolls back. Each
 * function runs in its own transaction on the given connection.
 */
#include "measure/gain_repo.h"

#include "database/zol_database.h"

namespace {

IBPP::Timestamp ToTimestamp(const wxDateTime &t)
{
    // wxDateTime months start at 0 and IBPP's at 1: March is 2 in wx and 3 here.
    return IBPP::Timestamp(t.GetYear(), (int)t.GetMonth() + 1, t.GetDay(), t.GetHour(), t.GetMinute(), t.GetSecond());
}

wxDateTime FromTimestamp(const IBPP::Timestamp &ts)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    ts.GetDate(y, mo, d);
    ts.GetTime(h, mi, s);
    // Month converted back with -1; milliseconds are set to 0.
    return wxDateTime((wxDateTime::wxDateTime_t)d, (wxDateTime::Month)(mo - 1), y, (wxDateTime::wxDateTime_t)h,
                      (wxDateTime::wxDateTime_t)mi, (wxDateTime::wxDateTime_t)s, 0);
}

} // namespace

void InsertGainSetup(IBPP::Database db, const TGainSetupRow &row)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    // The generator supplies the ID and SPECT_ID is always 0; the 14 placeholders are numbered
    // from 1 in the order of the remaining columns.
    st->Prepare("INSERT INTO DB_GAIN_SETUP (ID,SPECT_ID,DATE_TIME,TEMPERATURE,SERIAL,LUT_CHSUM,NCHANNELS,FLAGS,OLD_HV,"
                "OLD_ADC_GAIN,OLD_ADC_OFFSET,OLD_FWHM_CS137,NEW_HV,NEW_ADC_GAIN,NEW_ADC_OFFSET,NEW_FWHM_CS137) "
                "VALUES(GEN_ID(GAIN_SETUP_ID,1),0,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    st->Set(1, ToTimestamp(row.dateTime));
    st->Set(2, row.temperature);
    st->Set(3, wx2std(row.identity.serial, &wxConvUTF8));
    // Bound as 32-bit integers, with the same casts as the lookup in ReadNewestGainSetup, so that
    // lookup's WHERE finds this row.
    st->Set(4, int32_t(row.identity.lutChecksum));
    st->Set(5, int32_t(row.identity.numChannels));
    st->Set(6, int32_t(row.identity.flags));
    st->Set(7, row.oldHV);
    st->Set(8, row.oldAdcGain);
    st->Set(9, row.oldAdcOffset);
    st->Set(10, row.oldFwhmCs137);
    st->Set(11, row.newHV);
    st->Set(12, row.newAdcGain);
    st->Set(13, row.newAdcOffset);
    st->Set(14, row.newFwhmCs137);
    st->Execute();
    tr->Commit();
}

bool ReadNewestGainSetup(IBPP::Database db, const TInstrumentIdentity &identity, TGainSetupNewest *out)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    // Newest means the highest generated ID, not the latest DATE_TIME; with no matching row MAX
    // gives NULL, no row is selected and Fetch fails.
    st->Prepare("SELECT DATE_TIME,TEMPERATURE FROM DB_GAIN_SETUP WHERE ID=(SELECT MAX(ID) FROM DB_GAIN_SETUP "
                "WHERE SERIAL=? AND LUT_CHSUM=? AND NCHANNELS=? AND FLAGS=?)");
    st->Set(1, wx2std(identity.serial, &wxConvUTF8));
    st->Set(2, int32_t(identity.lutChecksum));
    st->Set(3, int32_t(identity.numChannels));
    st->Set(4, int32_t(identity.flags));
    st->Execute();
    // A row without a date cannot be timed: as good as none.
    bool found = st->Fetch() && !st->IsNull(1);
    if (found) {
        IBPP::Timestamp ts;
        st->Get(1, ts);
        out->dateTime = FromTimestamp(ts);
        // On a NULL temperature, out->temperature keeps whatever the caller put there.
        out->temperatureNull = st->IsNull(2);
        if (!out->temperatureNull)
            st->Get(2, out->temperature);
    }
    // Read-only work, so it is rolled back; out is left untouched when nothing is found.
    tr->Rollback();
    return found;
}
