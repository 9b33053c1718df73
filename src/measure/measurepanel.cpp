#include "measure/measurepanel.h"

#include "app/globals.h"
#include "database/zol_database.h"
#include "log/log.h"

#include <vector>

namespace {

// Measuring times of the methods in id order; empty when the database cannot
// be read.
std::vector<int> MethodPeriods()
{
    std::vector<int> periods;
    if (!DB.IsConnected())
        return periods;
    try {
        IBPP::Transaction tr = IBPP::TransactionFactory(DB.Connection, IBPP::amRead);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(DB.Connection, tr);
        st->Execute("SELECT MEASURE_PERIOD FROM DB_METHODS ORDER BY ID");
        while (st->Fetch()) {
            int period = 0;
            if (st->IsNull(1))
                period = 0;
            else
                st->Get(1, period);
            periods.push_back(period);
        }
        tr->Commit();
    } catch (const IBPP::Exception &e) {
        log_error("Method list: %s\n", e.what());
        periods.clear();
    }
    return periods;
}

} // namespace

TMeasurePanel::TMeasurePanel(wxWindow *parent) : TZolPanel(parent) {}

bool TMeasurePanel::OnAllowDeactivate()
{
    if (Operation == 3) {
        Device->StopMeasure();
        Operation = 0;
    }
    return true;
}

void TMeasurePanel::OnSpectrum(TSpectrum *last, TSpectrum *)
{
    if (last && last->state == 1 && Operation == 3)
        Operation = 0;
}

int TMeasurePanel::IsMeasuring()
{
    return Operation == 3;
}

int TMeasurePanel::ForceMeas(int methodIndex, wxArrayString)
{
    std::vector<int> periods = MethodPeriods();
    if (methodIndex < 0 || methodIndex >= int(periods.size()))
        return -1;
    // A refused start stays silent: the remote side sees it through STATUS.
    if (Device->MeasurePrepare(false) && Device->StartMeasure(periods[methodIndex], true))
        Operation = 3;
    return 0;
}
