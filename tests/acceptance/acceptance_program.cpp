// The real executable as a laboratory would run it remotely: a database made
// by the administration's own code, options in a scratch configuration
// folder, the SN-80 simulator reached through the test-only connection
// override, and a whole measurement ordered over the TCP commands.
#include "acceptance_env.h"
#include "program_db.h"

#include "measure/prep_seed.h"
#include "protocol/m16_comm.h"
#include "protocol/mxx_comm.h"
#include "sim/sim_instrument.h"

#include <cstring>

namespace {

using acceptance::Contains;
using acceptance::Peer;
using apptest::ProgramDatabase;
using apptest::ProgramRun;

const auto kLimit = std::chrono::seconds(120);

int CountRows(ProgramDatabase &pdb, const std::string &sql)
{
    std::vector<std::string> n = pdb.Texts(sql);
    return n.size() == 1 ? std::stoi(n[0]) : -1;
}

// Stored calibrations of the steel method (the first in the list: one
// nuclide, cobalt, and one standard) as the calibration pages leave them:
// the standard, its background and the method's local background, measured
// with the simulated instrument, whose identity is read from its parameter
// block.
void StoreSteelCalibration(ProgramDatabase &pdb, zolsim::InstrumentSim &sim, const std::string &serial,
                           const std::vector<double> &cobalt, const std::vector<double> &background)
{
    std::vector<uint8_t> block = sim.params();
    M16_params p{};
    ASSERT_GE(block.size(), sizeof p);
    std::memcpy(&p, block.data(), sizeof p);
    const TInstrumentIdentity who{wxString::FromUTF8(serial), p.lut_chsum,
                                  std::min<int>(p.num_channels, SPECT_CHANNELS), p.flags};
    std::vector<std::string> method = pdb.Texts("SELECT MIN(ID) FROM DB_METHODS");
    ASSERT_EQ(method.size(), 1u);
    std::vector<std::string> standards = pdb.Texts("SELECT ID FROM DB_ETALONS WHERE MET_ID=" + method[0]);
    ASSERT_EQ(standards.size(), 1u) << "the steel method has one standard";

    IBPP::Database db = scratch::attach(pdb.env, pdb.Path());
    {
        prepseed::Seeder seed(db);
        const double seconds = 1800; // a long calibration: its own statistics do not matter here
        const IBPP::Timestamp when(2026, 1, 31, 12, 0, 0);
        seed.calibration(seed.rateSpectrum(who, cobalt, seconds), std::stoi(standards[0]), CALIB_KIND_STANDARD, when);
        seed.calibration(seed.rateSpectrum(who, background, seconds), std::stoi(standards[0]), CALIB_KIND_STANDARD_BG,
                         when);
        seed.calibration(seed.rateSpectrum(who, background, seconds), std::stoi(method[0]), CALIB_KIND_METHOD_BG, when);
    }
    db->Disconnect();
}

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
        StoreSteelCalibration(pdb, sim, serial, cobalt, bg);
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
    int port = apptest::WaitForRemotePort(run, kLimit);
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
        // Every field the steel method's form asks for, the thickness among them.
        ASSERT_EQ(peer.Ask("MEAS@0@SAMPLE:ACC-1@WEIGHT:1.5@THICKNESS:10"), "OK\r\n") << run.Dialogs();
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
