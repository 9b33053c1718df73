// The real executable as a laboratory would run it remotely: a database made
// by the administration's own code, options in a scratch configuration
// folder, the SN-80 simulator reached through the test-only connection
// override, and a whole measurement ordered over the TCP commands.
#include "acceptance_env.h"
#include "program_db.h"

#include "protocol/mxx_comm.h"
#include "sim/sim_instrument.h"

#include <sstream>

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

} // namespace

// Waits for the measurement run (measuring page, storing of the sample and
// the remote MEAS that starts it) and for the calibration pages, which store
// the calibration of the method's standards for the simulator's serial
// before the run; until then the program measures nothing it can store.
TEST(Acceptance, DISABLED_ExecutableRemoteMeasurement)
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
    // Cs-137 on the laboratory background, as a steel sample would show.
    std::vector<double> shape = zolsim::sim_nai_shape("Cs137_Unshielded", 2.0);
    std::vector<double> bg = zolsim::sim_nai_shape("background", 1.0);
    ASSERT_FALSE(shape.empty());
    ASSERT_FALSE(bg.empty());
    shape.resize(std::max(shape.size(), bg.size()), 0.0);
    for (size_t i = 0; i < bg.size(); ++i)
        shape[i] += bg[i];
    sim.set_spectrum_shape(shape);
    sim.set_spectrum_pace(std::chrono::milliseconds(2)); // the method's seconds pass quickly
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
        EXPECT_EQ(CountRows(pdb, "SELECT COUNT(*) FROM DB_SAMPLES WHERE SERIAL='" + serial + "'"), 1);
        std::string conf = apptest::ReadFile(run.ConfigFile());
        EXPECT_TRUE(Contains(conf, "\nUserName=" + pdb.env.user + "\n")) << conf;
        EXPECT_TRUE(Contains(conf, "\nPassword=\n")) << conf;
        EXPECT_FALSE(Contains(conf, pdb.env.password)) << "the password stays out of the options file";
        EXPECT_EQ(run.Dialogs(), "") << "no box on the remote road";
    }
}
