// The real executable as a laboratory would run it remotely: a database made
// by the administration's own code, options in a scratch configuration
// folder, the SN-80 simulator reached through the test-only connection
// override, and a whole measurement ordered over the TCP commands.
#include "acceptance_env.h"
#include "program_db.h"

#include "database/spect_row.h"
#include "measure/prep_repo.h"
#include "protocol/m16_comm.h"
#include "protocol/mxx_comm.h"
#include "sim/sim_instrument.h"

#include <cmath>
#include <cstring>
#include <functional>

namespace {

using acceptance::Contains;
using acceptance::Peer;
using apptest::ProgramDatabase;
using apptest::ProgramRun;

const auto kLimit = std::chrono::seconds(120);

int CountRows(const ProgramDatabase &pdb, const std::string &sql)
{
    IBPP::Database db = IBPP::DatabaseFactory(pdb.env.host, std::string(pdb.db.DatabaseName.utf8_str()), pdb.env.user,
                                              pdb.env.password, "", "UTF8", "");
    db->Connect();
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Execute(sql);
    int32_t n = -1;
    if (st->Fetch())
        st->Get(1, n);
    tr->Commit();
    db->Disconnect();
    return n;
}

// Stored calibrations of the steel method (the first in the list: one
// nuclide, cobalt, and one standard) as the calibration pages leave them:
// the standard, its background and the method's local background, measured
// with the simulated instrument, whose identity is read from its parameter
// block.
class SteelCalibration {
public:
    SteelCalibration(ProgramDatabase &pdb, zolsim::InstrumentSim &sim, const std::string &serial) : pdb_(pdb)
    {
        std::vector<uint8_t> block = sim.params();
        M16_params p{};
        if (block.size() >= sizeof p)
            std::memcpy(&p, block.data(), sizeof p);
        who_.serial = wxString::FromUTF8(serial);
        who_.lutChecksum = p.lut_chsum;
        who_.numChannels = std::min<int>(p.num_channels, SPECT_CHANNELS);
        who_.flags = p.flags;
    }

    void Store(const std::vector<double> &cobalt, const std::vector<double> &background)
    {
        std::vector<std::string> method = pdb_.Texts("SELECT MIN(ID) FROM DB_METHODS");
        ASSERT_EQ(method.size(), 1u);
        std::vector<std::string> standards = pdb_.Texts("SELECT ID FROM DB_ETALONS WHERE MET_ID=" + method[0]);
        ASSERT_EQ(standards.size(), 1u) << "the steel method has one standard";
        const double seconds = 1800; // a long calibration: its own statistics do not matter here
        Calibrate(Spectrum(cobalt, seconds), std::stoi(standards[0]), CALIB_KIND_STANDARD);
        Calibrate(Spectrum(background, seconds), std::stoi(standards[0]), CALIB_KIND_STANDARD_BG);
        Calibrate(Spectrum(background, seconds), std::stoi(method[0]), CALIB_KIND_METHOD_BG);
    }

private:
    void Run(const std::string &sql,
             const std::function<void(IBPP::Statement &, IBPP::Database &, IBPP::Transaction &)> &bind)
    {
        IBPP::Database c = IBPP::DatabaseFactory(pdb_.env.host, std::string(pdb_.db.DatabaseName.utf8_str()),
                                                 pdb_.env.user, pdb_.env.password, "", "UTF8", "");
        c->Connect();
        IBPP::Transaction tr = IBPP::TransactionFactory(c);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(c, tr);
        st->Prepare(sql);
        bind(st, c, tr);
        st->Execute();
        tr->Commit();
        c->Disconnect();
    }

    int Spectrum(const std::vector<double> &rate, double seconds)
    {
        int id = nextId_++;
        std::vector<int32_t> counts(SPECT_CHANNELS, 0);
        for (size_t i = 0; i < counts.size() && i < rate.size(); i++)
            counts[i] = int32_t(std::llround(rate[i] * seconds));
        Run("INSERT INTO DB_SPECT (ID,DEVICE,DATE_TIME,TEMPERATURE,SERIAL,LUT_CHSUM,LIVE_TIME,CLOCK_TIME,NCHANNELS,"
            "FLAGS,ENERGY_OFFSET,ENERGY_SLOPE,ENERGY_QUAD,ENERGY_CALC,TOTAL_CNTS,SPECTRUM,FWHM_CS137,PEAKPOS_CS137) "
            "VALUES (?,1,?,20,?,?,?,?,?,?,0,3,0,0,0,?,7,220)",
            [&](IBPP::Statement &st, IBPP::Database &c, IBPP::Transaction &tr) {
                IBPP::Blob b = IBPP::BlobFactory(c, tr);
                b->Save(SpectrumBlobBytes(counts.data()));
                st->Set(1, int32_t(id));
                st->Set(2, IBPP::Timestamp(2026, 1, 31, 10, 0, 0));
                st->Set(3, std::string(who_.serial.utf8_str()));
                st->Set(4, int32_t(who_.lutChecksum));
                st->Set(5, seconds * 1e6);
                st->Set(6, seconds * 1e6);
                st->Set(7, int32_t(who_.numChannels));
                st->Set(8, int32_t(who_.flags));
                st->Set(9, b);
            });
        return id;
    }

    void Calibrate(int spect, int owner, int kind)
    {
        Run("INSERT INTO DB_CALIBRATIONS (ID,SPECT_ID,ET_ID,BG_FLAG,DATE_TIME,USERNAME) VALUES (?,?,?,?,?,'T')",
            [&](IBPP::Statement &st, IBPP::Database &, IBPP::Transaction &) {
                st->Set(1, int32_t(nextId_++));
                st->Set(2, int32_t(spect));
                st->Set(3, int32_t(owner));
                st->Set(4, int32_t(kind));
                st->Set(5, IBPP::Timestamp(2026, 1, 31, 12, 0, 0));
            });
    }

    ProgramDatabase &pdb_;
    TInstrumentIdentity who_;
    int nextId_ = 900000;
};

} // namespace

// The steel method with its stored calibration, measured by the SN-80
// simulator, which the program reaches through the test-only connection
// override; the whole measurement is ordered over the TCP commands.
TEST(Acceptance, ExecutableRemoteMeasurement)
{
    const std::string serial = "20005501";
    ProgramDatabase pdb;
    {
        SCOPED_TRACE("step: database created by the administration's code");
        ASSERT_TRUE(pdb.Create());
    }
    const int samplesBefore = CountRows(pdb, "SELECT COUNT(*) FROM DB_SAMPLES");

    zolsim::InstrumentSim sim(zolsim::InstrumentFamily::SN80);
    sim.set_serial(serial);
    std::vector<double> cobalt = zolsim::sim_nai_shape("Co60_Unshielded");
    std::vector<double> bg = zolsim::sim_nai_shape("background");
    ASSERT_FALSE(cobalt.empty());
    ASSERT_FALSE(bg.empty());
    cobalt.resize(SPECT_CHANNELS, 0.0);
    bg.resize(SPECT_CHANNELS, 0.0);
    // The sample: the laboratory background and half the standard's net rate.
    std::vector<double> shape(SPECT_CHANNELS);
    for (size_t i = 0; i < shape.size(); ++i)
        shape[i] = bg[i] + 0.5 * std::max(0.0, cobalt[i] - bg[i]);
    sim.set_spectrum_shape(shape);
    // The steel method's 300 s pass in about 6 s: quick, yet long enough for
    // STATUS to see the run.
    sim.set_spectrum_pace(std::chrono::milliseconds(20));
    {
        SCOPED_TRACE("step: calibration of the steel method for the simulator");
        SteelCalibration calibration(pdb, sim, serial);
        calibration.Store(cobalt, bg);
        ASSERT_FALSE(HasFatalFailure());
    }
    const int simPort = sim.start_tcp();
    ASSERT_GT(simPort, 0);
    char cs[128] = {0};
    MXX_make_net_conn_string(cs, "127.0.0.1", simPort);

    ProgramRun run;
    run.env["ZOL_TEST_DEVICE_CONN"] = std::string(cs);
    apptest::WriteFile(run.ConfigFile(), pdb.Config(1) + "M16Serial=" + serial + "\n");
    run.Start({});
    int port = acceptance::WaitForPort(run, kLimit);
    ASSERT_GT(port, 0) << "step: program start\n" << run.Stdout() << run.Dialogs();
    Peer peer(port);
    ASSERT_TRUE(peer.connected) << "step: TCP connection";

    {
        SCOPED_TRACE("step: LOGIN");
        EXPECT_EQ(peer.Ask("LOGIN@" + pdb.env.user + "@" + pdb.env.password), "READY\r\n");
    }
    {
        SCOPED_TRACE("step: STATUS until the instrument is connected");
        EXPECT_EQ(acceptance::StatusPast(run, peer, {"NOT LOGGED IN\r\n", "NO DEVICE\r\n"}, kLimit), "READY\r\n")
            << run.Dialogs();
    }
    {
        SCOPED_TRACE("step: MEAS");
        ASSERT_EQ(peer.Ask("MEAS@0@SAMPLE:ACC-1@WEIGHT:1.5"), "OK\r\n") << run.Dialogs();
        EXPECT_EQ(peer.Ask("STATUS"), "MEASURING\r\n");
    }
    {
        SCOPED_TRACE("step: STATUS until READY");
        EXPECT_EQ(acceptance::StatusPast(run, peer, {"MEASURING\r\n"}, kLimit), "READY\r\n") << run.Dialogs();
        EXPECT_GT(sim.spectra_sent(), 0);
    }
    {
        SCOPED_TRACE("step: QUIT");
        peer.Send("QUIT");
        ASSERT_TRUE(run.Wait(kLimit));
        ASSERT_TRUE(run.Exited());
        EXPECT_EQ(run.ExitCode(), 0);
    }
    {
        SCOPED_TRACE("step: checks");
        EXPECT_EQ(CountRows(pdb, "SELECT COUNT(*) FROM DB_SAMPLES"), samplesBefore + 1);
        EXPECT_EQ(CountRows(pdb, "SELECT COUNT(*) FROM DB_SAMPLES WHERE SERIAL='" + serial + "' AND SAMPLE='ACC-1'"),
                  1);
        EXPECT_EQ(CountRows(pdb, "SELECT COUNT(*) FROM DB_RESULTS r JOIN DB_SAMPLES s ON r.SMP_ID=s.ID "
                                 "WHERE s.SAMPLE='ACC-1'"),
                  1);
        EXPECT_EQ(CountRows(pdb, "SELECT COUNT(*) FROM DB_RESULTS_NUC n JOIN DB_SAMPLES s ON n.SMP_ID=s.ID "
                                 "WHERE s.SAMPLE='ACC-1' AND n.NUCLIDE='Cobalt' AND n.ACTIVITY>0"),
                  1)
            << "the method's nuclide was found with the stored calibration";
        std::string conf = apptest::ReadFile(run.ConfigFile());
        EXPECT_TRUE(Contains(conf, "\nUserName=" + pdb.env.user + "\n")) << conf;
        EXPECT_TRUE(Contains(conf, "\nPassword=\n")) << conf;
        EXPECT_FALSE(Contains(conf, pdb.env.password)) << "the password stays out of the options file";
        EXPECT_EQ(run.Dialogs(), "") << "no box on the remote road";
    }
}
