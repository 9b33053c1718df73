// DB_GAIN_SETUP: storing a successful gain setup and finding the newest one
// of an instrument. Both run in a transaction of their own on the given
// connection and let kit exceptions reach the caller.
#pragma once

#include "fbkit/ibpp.h"
#include "measure/prep_repo.h"

#include <wx/datetime.h>

struct TGainSetupRow {
    wxDateTime dateTime; // local time
    float temperature = 0.0f;
    TInstrumentIdentity identity;
    float oldHV = 0.0f, oldAdcGain = 0.0f, oldAdcOffset = 0.0f, oldFwhmCs137 = 0.0f;
    float newHV = 0.0f, newAdcGain = 0.0f, newAdcOffset = 0.0f, newFwhmCs137 = 0.0f;
};

void InsertGainSetup(IBPP::Database db, const TGainSetupRow &row);

// The newest row (greatest ID) with this identity: its date and time, and
// its temperature unless that is NULL (`temperatureNull` then set). False
// when the instrument has no row.
struct TGainSetupNewest {
    wxDateTime dateTime;
    float temperature = 0.0f;
    bool temperatureNull = false;
};
bool ReadNewestGainSetup(IBPP::Database db, const TInstrumentIdentity &identity, TGainSetupNewest *out);
