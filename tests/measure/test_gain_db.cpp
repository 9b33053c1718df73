// DB_GAIN_SETUP rows and the validity check over them on the Firebird test
// server.
#include "database/zol_database.h"
#include "devices/zol_device.h"
#include "measure/gain_logic.h"
#include "measure/gain_repo.h"
#include "measure/gainsetupinfo.h"
#include "prep_seed.h"

#include <gtest/gtest.h>

namespace {

class GainSetupDbTest : public prepseed::DefaultDataDbTest {
protected:
    static TInstrumentIdentity Identity(const char *serial, int lut = 4660, int channels = 1024, int flags = 0)
    {
        TInstrumentIdentity id;
        id.serial = serial;
        id.lutChecksum = lut;
        id.numChannels = channels;
        id.flags = flags;
        return id;
    }

    TGainSetupRow Row(const TInstrumentIdentity &id, const wxDateTime &when, float temperature)
    {
        TGainSetupRow r;
        r.dateTime = when;
        r.temperature = temperature;
        r.identity = id;
        r.oldHV = 700.5f;
        r.oldAdcGain = 1.0125f;
        r.oldAdcOffset = -1.5f;
        r.oldFwhmCs137 = 7.25f;
        r.newHV = 690.25f;
        r.newAdcGain = 0.995f;
        r.newAdcOffset = 0.5f;
        r.newFwhmCs137 = 7.0f;
        return r;
    }

    TGainSetupInfo::TParts Parts(const TInstrumentIdentity &id, float temperature = 21.0f)
    {
        TGainSetupInfo::TParts p;
        p.db = db;
        p.identity = id;
        p.readTemperature = [this, temperature] {
            temperatureReads++;
            return temperature;
        };
        return p;
    }

    int temperatureReads = 0;
    const wxDateTime now{wxDateTime(13, wxDateTime::Dec, 2026, 20, 0, 0)};
};

TEST_F(GainSetupDbTest, InsertStoresEveryColumn)
{
    InsertGainSetup(db, Row(Identity("SN-0815", 4660, 1024, 2), now, 21.5f));
    IBPP::Transaction tr = IBPP::TransactionFactory(db, IBPP::amRead);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Execute("SELECT ID,SPECT_ID,DATE_TIME,TEMPERATURE,SERIAL,LUT_CHSUM,NCHANNELS,FLAGS,OLD_HV,OLD_ADC_GAIN,"
                "OLD_ADC_OFFSET,OLD_FWHM_CS137,NEW_HV,NEW_ADC_GAIN,NEW_ADC_OFFSET,NEW_FWHM_CS137 FROM DB_GAIN_SETUP");
    ASSERT_TRUE(st->Fetch());
    int32_t id = 0, spect = -1, lut = 0, nch = 0, flags = 0;
    IBPP::Timestamp ts;
    std::string serial;
    float f[9] = {};
    st->Get(1, id);
    st->Get(2, spect);
    st->Get(3, ts);
    st->Get(4, f[0]);
    st->Get(5, serial);
    st->Get(6, lut);
    st->Get(7, nch);
    st->Get(8, flags);
    float cols[8];
    for (int i = 0; i < 8; i++)
        st->Get(9 + i, cols[i]);
    EXPECT_GT(id, 0);
    EXPECT_EQ(spect, 0);
    EXPECT_EQ(ts, IBPP::Timestamp(2026, 12, 13, 20, 0, 0));
    EXPECT_FLOAT_EQ(f[0], 21.5f);
    EXPECT_EQ(serial, "SN-0815");
    EXPECT_EQ(lut, 4660);
    EXPECT_EQ(nch, 1024);
    EXPECT_EQ(flags, 2);
    const float expected[8] = {700.5f, 1.0125f, -1.5f, 7.25f, 690.25f, 0.995f, 0.5f, 7.0f};
    for (int i = 0; i < 8; i++)
        EXPECT_FLOAT_EQ(cols[i], expected[i]) << i;
    EXPECT_FALSE(st->Fetch());
}

TEST_F(GainSetupDbTest, NewestRowIsTheGreatestIdOfThatIdentity)
{
    const TInstrumentIdentity a = Identity("A1"), b = Identity("B2");
    TGainSetupNewest n;
    EXPECT_FALSE(ReadNewestGainSetup(db, a, &n));

    InsertGainSetup(db, Row(a, now - wxTimeSpan(2, 0), 20.0f));
    // A later id with an earlier date is still the newest.
    InsertGainSetup(db, Row(a, now - wxTimeSpan(5, 0), 22.0f));
    InsertGainSetup(db, Row(b, now, 30.0f));

    ASSERT_TRUE(ReadNewestGainSetup(db, a, &n));
    EXPECT_EQ(n.dateTime, now - wxTimeSpan(5, 0));
    EXPECT_FLOAT_EQ(n.temperature, 22.0f);
    EXPECT_FALSE(n.temperatureNull);
    ASSERT_TRUE(ReadNewestGainSetup(db, b, &n));
    EXPECT_FLOAT_EQ(n.temperature, 30.0f);

    // Each part of the identity tells instruments apart.
    for (const TInstrumentIdentity &other :
         {Identity("A1", 4661), Identity("A1", 4660, 512), Identity("A1", 4660, 1024, 2), Identity("a1")})
        EXPECT_FALSE(ReadNewestGainSetup(db, other, &n)) << other.serial << other.lutChecksum;

    // A quote in a serial is a value like any other.
    EXPECT_FALSE(ReadNewestGainSetup(db, Identity("x' OR '1'='1"), &n));

    prepseed::Seeder(db).exec("UPDATE DB_GAIN_SETUP SET TEMPERATURE=NULL WHERE TEMPERATURE=30");
    ASSERT_TRUE(ReadNewestGainSetup(db, b, &n));
    EXPECT_TRUE(n.temperatureNull);
}

TEST_F(GainSetupDbTest, CheckFollowsTheConnectedInstrument)
{
    const TInstrumentIdentity a = Identity("A1"), b = Identity("B2");
    TGainSetupInfo info;
    info.Clock = [this] { return now; };

    // Nothing stored: false, and the temperature is read since none was.
    EXPECT_FALSE(info.Check(true, false, Parts(a)));
    EXPECT_EQ(temperatureReads, 1);
    EXPECT_FALSE(info.Check(false, false, Parts(a)));
    EXPECT_EQ(temperatureReads, 1);

    InsertGainSetup(db, Row(a, now - wxTimeSpan(1, 0), 20.0f));
    // Not loaded until asked to.
    EXPECT_FALSE(info.Check(false, false, Parts(a)));
    EXPECT_TRUE(info.Check(true, false, Parts(a)));

    // Another instrument: its own (missing) setup counts, not A's.
    EXPECT_FALSE(info.Check(false, false, Parts(b)));
    // Back to A: looked up again without being asked.
    EXPECT_TRUE(info.Check(false, false, Parts(a)));

    // Emptying the table after a load changes nothing for the same instrument.
    prepseed::Seeder(db).exec("DELETE FROM DB_GAIN_SETUP");
    EXPECT_TRUE(info.Check(true, false, Parts(a)));

    // The temperature: read again on request; 3 degrees off is too far.
    temperatureReads = 0;
    EXPECT_FALSE(info.Check(false, true, Parts(a, 23.0f)));
    EXPECT_EQ(temperatureReads, 1);
    EXPECT_TRUE(info.Check(false, true, Parts(a, 22.9f)));
    // Below 0 counts as not read: every check reads it again.
    EXPECT_FALSE(info.Check(false, true, Parts(a, -5.0f)));
    EXPECT_FALSE(info.Check(false, false, Parts(a, -5.0f)));
    EXPECT_EQ(temperatureReads, 4);
}

TEST_F(GainSetupDbTest, DatabaseErrorKeepsTheLoadedSetup)
{
    const TInstrumentIdentity a = Identity("A1");
    InsertGainSetup(db, Row(a, now - wxTimeSpan(1, 0), 20.0f));
    TGainSetupInfo info;
    info.Clock = [this] { return now; };
    ASSERT_TRUE(info.Check(true, true, Parts(a, 20.0f)));

    prepseed::Seeder(db).exec("ALTER TABLE DB_GAIN_SETUP DROP TEMPERATURE");
    db->Disconnect();
    db->Connect();
    EXPECT_NO_THROW(EXPECT_TRUE(info.Check(true, false, Parts(a, 20.0f))));
    EXPECT_EQ(info.lastSetupTime, now - wxTimeSpan(1, 0));
    // A newly connected instrument gets no loan of A's setup when its lookup fails.
    EXPECT_NO_THROW(EXPECT_FALSE(info.Check(false, false, Parts(Identity("B2"), 20.0f))));

    // Inserting fails with the kit's exception for the caller to report.
    EXPECT_THROW(InsertGainSetup(db, Row(a, now, 20.0f)), IBPP::Exception);
}

// Without a database or without an instrument the answer is false at once,
// whatever was loaded before.
TEST_F(GainSetupDbTest, NoDatabaseOrNoInstrument)
{
    TGainSetupInfo info;
    info.Clock = [this] { return now; };
    InsertGainSetup(db, Row(Identity(""), now, 20.0f));
    ASSERT_TRUE(info.Check(true, true, Parts(Identity(""), 20.0f)));
    TZolDevice *saved = Device;
    Device = &DeviceNone;
    DB.Connection.clear();
    EXPECT_FALSE(info.CheckGainSetup(true, true));
    DB.Connection = db;
    EXPECT_FALSE(info.CheckGainSetup(true, true));
    DB.Connection.clear();
    Device = saved;
    EXPECT_EQ(temperatureReads, 1);
}

} // namespace
