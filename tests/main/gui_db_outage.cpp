// The database going away under the running program: a TCP relay between
// the program and the Firebird test server is stopped and started again, or
// silenced (the connections stay open and nothing moves, as with a hung
// server). The program notices, attaches again with the same login, and a
// sample measured meanwhile is stored once; its file, written the moment it
// starts waiting, outlives a quit or a kill and the next start stores it.
// Files that cannot be read are put aside without holding up the login. The
// remote port answers all along.
#include "program_remote.h"

#include "program_db.h"
#include "sim/sim_instrument.h"
#include "sim/sim_vk740.h"
#include "testkit/poll.h"
#include "testkit/tcp_peer.h"
#include "testkit/tcp_relay.h"

#include "database/spect_row.h"
#include "fbkit/ibpp.h"
#include "measure/pending_sample.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

namespace {

using apptest::Clock;
using apptest::ProgramDatabase;
using apptest::ProgramRun;
using Client = testkit::TcpPeer;
using testkit::Contains;

const auto kLimit = std::chrono::seconds(60);
// The product's cadence: a ping every 30 s, an attempt every 10 s.
const auto kRecovery = std::chrono::seconds(40);
// The cadence of the silence tests: a ping every 2 s, an attempt every 1 s;
// a ping without an answer for 10 s means lost.
const char *const kFastWatch = "2,1";
const auto kVerdict = std::chrono::seconds(2 + 10);

using apptest::AllAnswered;
using apptest::EventLogged;
using apptest::Occurrences;
using apptest::Poll;
using apptest::StatusAllAlong;
using apptest::StatusBecomes;

std::string EventsLog(ProgramRun &run)
{
    return run.EventsLog();
}

// The program on a VK-740 simulator, its database behind the relay,
// logged in by a level-2 account.
class Outage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pdb.Create());
        // No evaluation: the simulated instrument has no calibrations.
        pdb.Exec("UPDATE DB_METHODS SET LSQ_ANALYSIS=0");
        user = "ZOLOUT" + std::to_string(getpid());
        password = "Ou" + std::to_string(getpid() % 100000) + "x";
        ASSERT_TRUE(pdb.AddUser(user, password));
        relay = std::make_unique<testkit::TcpRelay>(testkit::FirebirdPort(pdb.env.host));
        ASSERT_GT(relay->Start(), 0);
        std::filesystem::create_directories(data);
    }

    // Starts the program and logs in (as `account`, else the fixture's
    // user); the instrument sends a frame per `pace`.
    void Start(ProgramRun &run, std::chrono::milliseconds pace, const std::pair<std::string, std::string> &account = {})
    {
        sim = std::make_unique<zolsim::VK740Sim>();
        sim->set_pace(pace);
        std::string link = run.dir / "vk740";
        ASSERT_EQ(::symlink(sim->start().c_str(), link.c_str()), 0);
        run.env["XDG_DATA_HOME"] = data;
        run.env["XDG_STATE_HOME"] = run.dir / "state";
        if (!watch.empty())
            run.env["ZOL_TEST_DB_WATCH"] = watch;
        apptest::WriteFile(run.ConfigFile(), "ServerName=127.0.0.1/" + std::to_string(relay->Port()) +
                                                 "\nDatabaseName=" + pdb.Path() +
                                                 "\nLocale=en\nDeviceType=2\nDevicePort=" + link + "\nFlowControl=0\n");
        run.Start({});
        int port = apptest::WaitForRemotePort(run, kLimit);
        ASSERT_GT(port, 0) << run.Stdout() << run.Dialogs();
        remotePort = port;
        client = std::make_unique<Client>(port);
        ASSERT_TRUE(client->connected);
        const std::string &name = account.first.empty() ? user : account.first;
        const std::string &secret = account.first.empty() ? password : account.second;
        EXPECT_EQ(client->Ask("LOGIN@" + name + "@" + secret), "READY\r\n");
        ASSERT_TRUE(StatusBecomes(run, *client, "READY\r\n", kLimit))
            << run.Dialogs() << run.Stdout() << run.EventsLog();
    }

    int Samples() { return int(pdb.Texts("SELECT ID FROM DB_SAMPLES").size()); }

    // The steel method with its least squares back on, its standard's cobalt
    // activity given, and its standard, standard background and local
    // background stored as the simulator measures the reference NaI shapes:
    // its samples are evaluated, and the end of a run reads the user message
    // of the result. The simulator then sends a sample under the limits.
    void CalibrateSteel()
    {
        const std::vector<double> bg = zolsim::sim_nai_shape("background");
        const std::vector<double> co = zolsim::sim_nai_shape("Co60_Unshielded");
        ASSERT_EQ(bg.size(), 1024u);
        ASSERT_EQ(co.size(), 1024u);
        std::vector<double> standard = bg, sample = bg;
        for (size_t i = 0; i < bg.size(); i++) {
            const double net = std::max(0.0, co[i] - bg[i]);
            standard[i] += net;
            sample[i] += 0.5 * net;
        }
        // The instrument's identity as the program reads it.
        const std::vector<uint8_t> params = sim->params();
        int lut = 0;
        for (size_t off = 182; off <= 192; off += 2)
            lut |= int(int16_t(params[off] | params[off + 1] << 8));
        const std::string steel = pdb.Texts("SELECT MIN(ID) FROM DB_METHODS").at(0);
        const std::string standardId = pdb.Texts("SELECT ID FROM DB_ETALONS WHERE MET_ID=" + steel).at(0);
        pdb.Exec("UPDATE DB_METHODS SET LSQ_ANALYSIS=1 WHERE ID=" + steel);
        pdb.Exec("INSERT INTO DB_ET_ACTIVITY (ID,ET_ID,MET_NUC_ID,ACTIVITY) SELECT GEN_ID(ET_ACT_ID,1)," + standardId +
                 ",ID,1.0 FROM DB_METHODS_NUC WHERE MET_ID=" + steel);

        IBPP::Database db =
            IBPP::DatabaseFactory(pdb.env.host, pdb.Path(), pdb.env.user, pdb.env.password, "", "UTF8", "");
        db->Connect();
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        const double seconds = 600;
        auto store = [&](const std::vector<double> &shape, int kind, const std::string &owner) {
            sim->set_shape(shape);
            std::vector<int32_t> counts(1024, 0);
            const std::vector<double> rates = sim->channel_rates();
            for (size_t i = 0; i < rates.size() && i < counts.size(); i++)
                counts[i] = int32_t(std::llround(rates[i] * seconds));
            IBPP::Blob blob = IBPP::BlobFactory(db, tr);
            blob->Save(SpectrumBlobBytes(counts.data()));
            st->Execute("SELECT GEN_ID(SPECT_ID,1) FROM RDB$DATABASE");
            int64_t id = 0;
            ASSERT_TRUE(st->Fetch());
            st->Get(1, id);
            st->Close();
            st->Prepare("INSERT INTO DB_SPECT (ID,DEVICE,DATE_TIME,SERIAL,LUT_CHSUM,LIVE_TIME,CLOCK_TIME,NCHANNELS,"
                        "FLAGS,ENERGY_OFFSET,ENERGY_SLOPE,ENERGY_QUAD,ENERGY_CALC,TOTAL_CNTS,SPECTRUM) VALUES "
                        "(?,2,CURRENT_TIMESTAMP,'1710',?,?,?,512,0,0,3,0,0,0,?)");
            st->Set(1, int32_t(id));
            st->Set(2, int32_t(lut));
            st->Set(3, seconds * 1e6);
            st->Set(4, seconds * 1e6);
            st->Set(5, blob);
            st->Execute();
            st->Prepare("INSERT INTO DB_CALIBRATIONS (ID,SPECT_ID,ET_ID,BG_FLAG,DATE_TIME,USERNAME) VALUES "
                        "(GEN_ID(CALIB_ID,1),?," +
                        owner + ",?,CURRENT_TIMESTAMP,'T')");
            st->Set(1, int32_t(id));
            st->Set(2, int32_t(kind));
            st->Execute();
        };
        store(standard, 0, standardId);
        store(bg, 1, standardId);
        store(bg, 2, steel);
        tr->Commit();
        db->Disconnect();
        sim->set_shape(sample);
    }

    std::string PendingFolder() const { return data + "/zolvex/pending"; }
    // The files waiting there (the folder of refused ones aside).
    std::vector<std::string> PendingFiles()
    {
        std::vector<std::string> files;
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(PendingFolder(), ec))
            if (e.path().filename() != "refused")
                files.push_back(e.path());
        return files;
    }
    // Polls until no file waits; false at the deadline.
    bool PendingFilesGone(ProgramRun &run, Clock::duration limit)
    {
        auto deadline = Clock::now() + limit;
        while (!PendingFiles().empty()) {
            if (Clock::now() >= deadline || run.Pid() <= 0)
                return false;
            Poll(run);
        }
        return true;
    }

    void Quit(ProgramRun &run)
    {
        client->Send("QUIT");
        ASSERT_TRUE(run.Wait(kLimit));
        ASSERT_TRUE(run.Exited());
        EXPECT_EQ(run.ExitCode(), 0);
    }

    ProgramDatabase pdb;
    std::string user, password;
    std::unique_ptr<testkit::TcpRelay> relay;
    std::unique_ptr<zolsim::VK740Sim> sim;
    std::unique_ptr<Client> client;
    apptest::ScratchDir scratch;
    std::string data = scratch / "data";
    std::string watch; // the watch's cadence override, if any
    int remotePort = 0;
};

TEST_F(Outage, WhileIdleTheProgramNoticesAttachesAgainAndMeasuresWithoutANewLogin)
{
    ProgramRun run;
    // The product's watch; a lock is waited for 2 s, and the waiting
    // samples are tried again every 2 s.
    watch = "30,10,2,60,2";
    Start(run, std::chrono::milliseconds(2));
    ASSERT_FALSE(HasFatalFailure());
    const int accepted = relay->Accepted();

    relay->Stop();
    // Noticed by the idle timer's own query: no command is sent meanwhile.
    ASSERT_TRUE(EventLogged(run, "Database connection lost", kRecovery)) << EventsLog(run);
    EXPECT_EQ(client->Ask("STATUS"), "NOT LOGGED IN\r\n");
    EXPECT_EQ(client->Ask("MEAS@0@SAMPLE:B-1@WEIGHT:12.5@THICKNESS:10"), "ERROR\r\n");

    ASSERT_GT(relay->Start(), 0) << strerror(relay->Error()) << " port " << relay->Port();
    auto restarted = Clock::now();
    ASSERT_TRUE(StatusBecomes(run, *client, "READY\r\n", kRecovery)) << EventsLog(run);
    EXPECT_LT(Clock::now() - restarted, kRecovery);
    EXPECT_GT(relay->Accepted(), accepted) << "attached again through the relay";
    EXPECT_TRUE(Contains(EventsLog(run), "Database connection restored")) << EventsLog(run);

    EXPECT_EQ(client->Ask("MEAS@0@SAMPLE:A-17@WEIGHT:12.5@THICKNESS:10"), "OK\r\n");
    ASSERT_TRUE(StatusBecomes(run, *client, "READY\r\n", kLimit));
    EXPECT_EQ(pdb.Texts("SELECT SAMPLE FROM DB_SAMPLES"), std::vector<std::string>{"A-17"});

    // Another attachment holds the row the next sample needs: the store
    // waits for the lock time-out, the run measures until then, and the
    // sample waits in its file; it is stored once, without a false line.
    IBPP::Database other = IBPP::DatabaseFactory(pdb.env.host, pdb.Path(), pdb.env.user, pdb.env.password);
    other->Connect();
    IBPP::Transaction holder = IBPP::TransactionFactory(other);
    holder->Start();
    IBPP::Statement held = IBPP::StatementFactory(other, holder);
    const std::string spect = pdb.Texts("SELECT MIN(ID) FROM DB_SPECT").at(0);
    held->Execute("INSERT INTO DB_SAMPLES (ID,MET_ID,SPECT_ID,SPECT_BG_ID,USERNAME) SELECT GEN_ID(SAMPLE_ID,0)+1,"
                  "MIN(ID)," +
                  spect + "," + spect + ",'holder' FROM DB_METHODS");
    EXPECT_EQ(client->Ask("MEAS@0@SAMPLE:A-18@WEIGHT:12.5@THICKNESS:10"), "OK\r\n");
    auto replies = StatusAllAlong(*client, kLimit, [&] { return Contains(EventsLog(run), "waits to be stored"); });
    EXPECT_TRUE(AllAnswered(replies)) << replies.size() << " replies";
    ASSERT_TRUE(Contains(EventsLog(run), "waits to be stored")) << EventsLog(run);
    for (size_t i = 0; i + 1 < replies.size(); i++)
        EXPECT_EQ(replies[i], "MEASURING\r\n") << "measuring until the store has ended: " << i;
    holder->Rollback();
    other->Disconnect();
    replies = StatusAllAlong(*client, kLimit, [&] { return PendingFiles().empty(); });
    for (const std::string &r : replies)
        EXPECT_NE(r, "") << "answered within a second";
    ASSERT_TRUE(EventLogged(run, "Stored the waiting sample", kLimit)) << EventsLog(run);
    EXPECT_EQ(pdb.Texts("SELECT SAMPLE FROM DB_SAMPLES ORDER BY ID"), (std::vector<std::string>{"A-17", "A-18"}));
    const std::string events = EventsLog(run);
    EXPECT_EQ(Occurrences(events, "Stored the waiting sample"), 1) << events;
    EXPECT_FALSE(Contains(events, "No sample stored")) << events;

    EXPECT_EQ(run.Dialogs(), "") << "no box for a remote command";
    EXPECT_EQ(Occurrences(run.Stdout(), "RX  --- LOGIN"), 1) << "logged in once";
    Quit(run);
    EXPECT_TRUE(PendingFiles().empty());
}

TEST_F(Outage, ASampleFinishedDuringTheOutageIsStoredOnceWhenTheDatabaseIsBack)
{
    ProgramRun run;
    // The steel method's 300 s at 30 ms a frame: about 9 s of measuring.
    Start(run, std::chrono::milliseconds(30));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(client->Ask("MEAS@0@SAMPLE:W-1@WEIGHT:12.5@THICKNESS:10"), "OK\r\n");
    relay->Stop();
    ASSERT_TRUE(EventLogged(run, "waits to be stored", kLimit)) << EventsLog(run);
    EXPECT_GE(sim->frames_sent(), 300);
    EXPECT_EQ(Samples(), 0);

    ASSERT_GT(relay->Start(), 0);
    ASSERT_TRUE(EventLogged(run, "Stored the waiting sample", kRecovery)) << EventsLog(run);
    ASSERT_TRUE(StatusBecomes(run, *client, "READY\r\n", kRecovery));
    EXPECT_EQ(pdb.Texts("SELECT SAMPLE FROM DB_SAMPLES"), std::vector<std::string>{"W-1"});
    EXPECT_EQ(pdb.Texts("SELECT COUNT(*) FROM DB_SPECT"), std::vector<std::string>{"2"}) << "sample and background";
    std::string events = EventsLog(run);
    EXPECT_EQ(Occurrences(events, "Stored the waiting sample"), 1) << events;
    EXPECT_TRUE(Contains(events, "Database connection lost")) << events;
    EXPECT_TRUE(Contains(events, "Database connection restored")) << events;
    EXPECT_EQ(run.Dialogs(), "");
    Quit(run);
    EXPECT_EQ(Samples(), 1) << "stored exactly once";
    EXPECT_TRUE(PendingFiles().empty());
}

TEST_F(Outage, ASampleWaitsInItsFileFromTheStartAndTheNextStartStoresIt)
{
    {
        ProgramRun run;
        Start(run, std::chrono::milliseconds(10));
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(client->Ask("MEAS@0@SAMPLE:F-9@WEIGHT:12.5@THICKNESS:10"), "OK\r\n");
        relay->Stop();
        ASSERT_TRUE(EventLogged(run, "waits to be stored", kLimit)) << EventsLog(run);
        EXPECT_EQ(PendingFiles().size(), 1u) << "written at once, not at the end";
        Quit(run);
    }
    std::vector<std::string> files = PendingFiles();
    ASSERT_EQ(files.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(PendingFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(Contains(apptest::ReadFile(files[0]), password)) << "no secret in the file";
    EXPECT_EQ(Samples(), 0);

    ASSERT_GT(relay->Start(), 0);
    ProgramRun next;
    Start(next, std::chrono::milliseconds(2));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(PendingFilesGone(next, kLimit)) << "stored, then deleted";
    EXPECT_EQ(pdb.Texts("SELECT SAMPLE FROM DB_SAMPLES"), std::vector<std::string>{"F-9"});
    EXPECT_TRUE(Contains(EventsLog(next), "Stored the waiting sample")) << EventsLog(next);
    Quit(next);
}

// The program ends while the end of a run waits on a silent server, before
// any verdict: killed while the end reads the user message, then hung up
// while the store waits. The sample's file was written before either, and
// the next start stores it exactly once. SIGTERM in the middle of a run ends
// it unstored.
TEST_F(Outage, AProgramEndedDuringTheStoreLosesNothing)
{
    // Ends a run whose store meets a silent server, then the program by `signal`.
    auto endDuringStore = [&](ProgramRun &run, const std::string &sample, int signal) {
        EXPECT_EQ(client->Ask("MEAS@0@SAMPLE:" + sample + "@WEIGHT:12.5@THICKNESS:10"), "OK\r\n");
        ASSERT_TRUE(testkit::PollUntil([&] { return sim->frames_sent() >= 298; }, kLimit));
        relay->SilenceAtNextRequest();
        ASSERT_TRUE(testkit::PollUntil([&] { return relay->Silent(); }, kLimit));
        ASSERT_TRUE(testkit::PollUntil([&] { return PendingFiles().size() == 1; }, kLimit))
            << "written before the store";
        EXPECT_FALSE(Contains(EventsLog(run), "waits to be stored")) << "the store has not given up yet";
        auto sent = Clock::now();
        ASSERT_EQ(::kill(run.Pid(), signal), 0);
        ASSERT_TRUE(run.Wait(std::chrono::seconds(10))) << "ended within 10 s";
        EXPECT_LT(Clock::now() - sent, std::chrono::seconds(10));
        relay->Resume();
        EXPECT_EQ(PendingFiles().size(), 1u);
    };
    // The next start stores what waits, once.
    auto storedOnce = [&](ProgramRun &run, const std::vector<std::string> &samples) {
        Start(run, std::chrono::milliseconds(10));
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(PendingFilesGone(run, kLimit));
        EXPECT_EQ(pdb.Texts("SELECT SAMPLE FROM DB_SAMPLES ORDER BY ID"), samples);
        EXPECT_EQ(Occurrences(EventsLog(run), "Stored the waiting sample"), 1) << EventsLog(run);
    };
    // An evaluated run whose end reads the user message for its result, the
    // database silent from 2 s before that end: the file is written before
    // the read waits, so a kill then loses nothing.
    {
        ProgramRun run;
        Start(run, std::chrono::milliseconds(10));
        ASSERT_FALSE(HasFatalFailure());
        CalibrateSteel();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(client->Ask("MEAS@0@SAMPLE:K-1@WEIGHT:12.5@THICKNESS:10"), "OK\r\n");
        ASSERT_TRUE(testkit::PollUntil([&] { return sim->frames_sent() >= 100; }, kLimit));
        relay->Silence();
        ASSERT_TRUE(testkit::PollUntil([&] { return sim->frames_sent() >= 300; }, kLimit));
        EXPECT_TRUE(testkit::PollUntil([&] { return PendingFiles().size() == 1; }, std::chrono::seconds(2)))
            << "written within 2 s of the end";
        EXPECT_EQ(client->Ask("STATUS"), "MEASURING\r\n") << "the end waits on the database";
        EXPECT_FALSE(Contains(EventsLog(run), "waits to be stored")) << EventsLog(run);
        ASSERT_EQ(::kill(run.Pid(), SIGKILL), 0);
        ASSERT_TRUE(run.Wait(std::chrono::seconds(10)));
        relay->Resume();
    }
    EXPECT_EQ(Samples(), 0);
    ASSERT_EQ(PendingFiles().size(), 1u);
    {
        ProgramRun run;
        storedOnce(run, {"K-1"});
        ASSERT_FALSE(HasFatalFailure());
        endDuringStore(run, "H-1", SIGHUP);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(run.Exited());
        EXPECT_EQ(run.ExitCode(), 0);
        EXPECT_EQ(run.Dialogs(), "");
    }
    // SIGTERM in the middle of a run: it ends unstored, the instrument told
    // to stop, and the events log names the sample and the signal.
    ProgramRun run;
    storedOnce(run, {"K-1", "H-1"});
    ASSERT_FALSE(HasFatalFailure());
    sim->set_pace(std::chrono::milliseconds(100)); // the run lasts 30 s
    EXPECT_EQ(client->Ask("MEAS@0@SAMPLE:T-1@WEIGHT:12.5@THICKNESS:10"), "OK\r\n");
    ASSERT_TRUE(testkit::PollUntil([&] { return sim->frames_sent() >= 5; }, kLimit));
    ASSERT_EQ(client->Ask("STATUS"), "MEASURING\r\n");
    auto sent = Clock::now();
    ASSERT_EQ(::kill(run.Pid(), SIGTERM), 0);
    ASSERT_TRUE(run.Wait(std::chrono::seconds(10))) << "ended within 10 s";
    EXPECT_LT(Clock::now() - sent, std::chrono::seconds(10));
    EXPECT_TRUE(run.Exited());
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_FALSE(sim->measuring()) << "the instrument was told to stop";
    EXPECT_EQ(pdb.Texts("SELECT SAMPLE FROM DB_SAMPLES ORDER BY ID"), (std::vector<std::string>{"K-1", "H-1"}))
        << "each stored exactly once, the interrupted one not at all";
    EXPECT_TRUE(PendingFiles().empty());
    const std::string events = EventsLog(run);
    EXPECT_EQ(Occurrences(events, "No sample stored"), 1) << events;
    EXPECT_TRUE(Contains(events, "SAMPLE=\"T-1\"")) << events;
    EXPECT_TRUE(Contains(events, "the program was ended by signal SIGTERM")) << events;
    EXPECT_EQ(run.Dialogs(), "");
}

// Files in the folder that cannot be read: the login goes on at once, each
// is put aside in the folder "refused" and named in the events log; the
// remote login shows no box.
TEST_F(Outage, UnreadableWaitingFilesArePutAsideWithoutHoldingUpTheLogin)
{
    namespace fs = std::filesystem;
    ASSERT_TRUE(fs::create_directories(PendingFolder()));
    fs::permissions(PendingFolder(), fs::perms::owner_all);
    // A sample of this database: taken, were the checks missing.
    TPendingSample sample;
    sample.setup = std::make_shared<TMeasureSetup>();
    sample.eval = std::make_shared<TEvalResult>();
    sample.methodId = 1;
    sample.userName = "X";
    sample.when.Now();
    sample.server = wxString::FromUTF8("127.0.0.1/" + std::to_string(relay->Port()));
    sample.database = wxString::FromUTF8(pdb.Path());
    const std::string good = EncodePendingSample(sample);
    auto put = [&](const std::string &name, const std::string &bytes, fs::perms mode) {
        std::ofstream(PendingFolder() + "/" + name, std::ios::binary) << bytes;
        fs::permissions(PendingFolder() + "/" + name, mode);
    };
    const std::string outside = scratch / "outside.zpend";
    std::ofstream(outside, std::ios::binary) << good;
    std::string flipped = good;
    flipped[good.size() / 2] ^= 0x20;
    struct Bad {
        std::string name, reason;
    } bad[] = {
        {"sample-1-fifo.zpend", "not a regular file"},
        {"sample-2-link.zpend", "symbolic link"},
        {"sample-3-open.zpend", "Group or others may write"},
        {"sample-4-cut.zpend", "checksum"},
        {"sample-5-flipped.zpend", "checksum"},
        {"sample-6-old.zpend", "older version"},
    };
    ASSERT_EQ(::mkfifo((PendingFolder() + "/" + bad[0].name).c_str(), 0600), 0);
    fs::create_symlink(outside, PendingFolder() + "/" + bad[1].name);
    put(bad[2].name, good, fs::perms(0666));
    put(bad[3].name, good.substr(0, good.size() / 2), fs::perms(0600));
    put(bad[4].name, flipped, fs::perms(0600));
    fs::copy_file(ZOL_SOURCE_DIR "/tests/fuzz/corpus/fuzz_measure_pending/sample-v1",
                  PendingFolder() + "/" + bad[5].name);
    fs::permissions(PendingFolder() + "/" + bad[5].name, fs::perms(0600));

    ProgramRun run;
    auto started = Clock::now();
    Start(run, std::chrono::milliseconds(2));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(30)) << "no file holds up the login";
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_TRUE(EventLogged(run, PendingFolder() + "/" + b.name + " cannot be read and was moved to", kLimit))
            << EventsLog(run);
        EXPECT_TRUE(Contains(EventsLog(run), b.reason)) << EventsLog(run);
        EXPECT_TRUE(fs::exists(fs::symlink_status(PendingFolder() + "/refused/" + b.name)));
    }
    EXPECT_TRUE(PendingFiles().empty());
    EXPECT_EQ(apptest::ReadFile(outside), good) << "a link's target stays as it was";
    EXPECT_EQ(Samples(), 0);
    EXPECT_EQ(run.Dialogs(), "") << "no box for a remote login";
    Quit(run);
}

// The store's commit held in the network (the connections open at that
// moment stop, new ones pass) while the program ends: by the remote QUIT
// while the window waits for the database, then by SIGKILL. The next start
// (under another ordinary account the first time) meets the keys of the old
// transaction, which is not committed: the sample keeps waiting, its file
// kept and the wait told. Then the held commit is delivered (the sample is
// found stored before) or the held connection is cut (the server rolls back:
// stored under the keys in its file). One row each, under those keys.
TEST_F(Outage, ACommitHeldWhileTheProgramEndsIsStoredOnce)
{
    // Waiting samples tried every 2 s; their keys' locks waited for 1 s.
    watch = "30,10,2,60,20,15,1";
    const std::string other = "ZOLOUB" + std::to_string(getpid()), otherPassword = "Ob" + password;
    ASSERT_TRUE(pdb.AddUser(other, otherPassword));
    const std::string pause = scratch / "pause";
    std::filesystem::create_directories(pause);
    // Runs a sample whose commit the relay holds; its file's keys.
    auto holdCommit = [&](ProgramRun &run, const std::string &sample) {
        TStoreIds keys;
        apptest::WriteFile(pause + "/pause", "");
        EXPECT_EQ(client->Ask("MEAS@0@SAMPLE:" + sample + "@WEIGHT:12.5@THICKNESS:10"), "OK\r\n");
        EXPECT_TRUE(run.WaitForFile(pause + "/paused", kLimit))
            << "the store reached its commit\n" << run.Stdout() << EventsLog(run);
        relay->HoldAtNextRequest();
        std::filesystem::remove(pause + "/paused");
        EXPECT_TRUE(testkit::PollUntil([&] { return relay->Holding(); }, kLimit));
        const std::vector<std::string> files = PendingFiles();
        EXPECT_EQ(files.size(), 1u);
        TPendingSample file;
        wxString error;
        if (files.size() == 1 && DecodePendingSample(apptest::ReadFile(files[0]), &file, &error))
            keys = file.ids;
        EXPECT_TRUE(keys.HasIds()) << error;
        return keys;
    };
    // The next start meets the held keys: the sample waits, told.
    auto waitsAtLogin = [&](ProgramRun &run, const TStoreIds &keys, const std::pair<std::string, std::string> &as) {
        Start(run, std::chrono::milliseconds(10), as);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(EventLogged(run, "hold its number " + std::to_string(keys.sampleId), kLimit)) << EventsLog(run);
        EXPECT_EQ(PendingFiles().size(), 1u);
    };
    const int before = Samples();
    TStoreIds first;
    {
        ProgramRun run;
        run.env["ZOL_TEST_COMMIT_PAUSE"] = pause;
        Start(run, std::chrono::milliseconds(10));
        ASSERT_FALSE(HasFatalFailure());
        first = holdCommit(run, "C-1");
        ASSERT_FALSE(HasFatalFailure());
        Quit(run);
    }
    EXPECT_EQ(Samples(), before);
    TStoreIds second;
    {
        ProgramRun run;
        run.env["ZOL_TEST_COMMIT_PAUSE"] = pause;
        waitsAtLogin(run, first, {other, otherPassword});
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(Samples(), before) << "no copy under other keys";
        relay->ReleaseHeld();
        EXPECT_TRUE(PendingFilesGone(run, kLimit)) << EventsLog(run);
        EXPECT_TRUE(Contains(EventsLog(run), "was stored before; it is not stored again")) << EventsLog(run);
        EXPECT_EQ(pdb.Texts("SELECT ID FROM DB_SAMPLES WHERE SAMPLE='C-1'"),
                  std::vector<std::string>{std::to_string(first.sampleId)});

        second = holdCommit(run, "C-2");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(::kill(run.Pid(), SIGKILL), 0);
        ASSERT_TRUE(run.Wait(std::chrono::seconds(10)));
    }
    {
        ProgramRun run;
        // A call the window waits on is given up after 3 s.
        watch = "30,10,2,3,20,15,1";
        run.env["ZOL_TEST_COMMIT_PAUSE"] = pause;
        waitsAtLogin(run, second, {});
        ASSERT_FALSE(HasFatalFailure());
        relay->CutHeld();
        EXPECT_TRUE(PendingFilesGone(run, kLimit)) << EventsLog(run);
        EXPECT_EQ(pdb.Texts("SELECT ID FROM DB_SAMPLES WHERE SAMPLE='C-2'"),
                  std::vector<std::string>{std::to_string(second.sampleId)})
            << "stored under the keys in its file";

        // The same program and account: the window gives the held store up at
        // its limit, attaches anew, ends its old attachment (whose transaction
        // the server rolls back) and stores the sample under its keys; the
        // commit delivered afterwards finds no attachment.
        const TStoreIds third = holdCommit(run, "C-3");
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(PendingFilesGone(run, kLimit)) << EventsLog(run);
        relay->ReleaseHeld();
        EXPECT_TRUE(StatusBecomes(run, *client, "READY\r\n", kLimit));
        EXPECT_EQ(pdb.Texts("SELECT ID FROM DB_SAMPLES WHERE SAMPLE='C-3'"),
                  std::vector<std::string>{std::to_string(third.sampleId)});
        EXPECT_EQ(run.Dialogs(), "");
        Quit(run);
    }
    EXPECT_EQ(Samples(), before + 3) << "each stored exactly once";
}

class Silence : public Outage {
protected:
    void SetUp() override
    {
        Outage::SetUp();
        watch = kFastWatch;
    }
};

} // namespace

TEST_F(Silence, WhileIdleTheLossIsSeenAndTheRemotePortAnswersAllAlong)
{
    ProgramRun run;
    Start(run, std::chrono::milliseconds(2));
    ASSERT_FALSE(HasFatalFailure());
    relay->Silence();
    auto silent = Clock::now();
    // A MEAS into the silence (from a connection of its own) waits for the
    // method list's read, which the verdict gives up.
    Client meas(remotePort);
    ASSERT_TRUE(meas.connected);
    meas.Send("MEAS@0@SAMPLE:S-0@WEIGHT:12.5@THICKNESS:10");
    auto replies = StatusAllAlong(*client, kVerdict + std::chrono::seconds(8),
                                  [&] { return Contains(EventsLog(run), "Database connection lost"); });
    EXPECT_TRUE(AllAnswered(replies)) << replies.size() << " replies";
    EXPECT_TRUE(Contains(EventsLog(run), "Database connection lost")) << EventsLog(run);
    EXPECT_LT(Clock::now() - silent, kVerdict + std::chrono::seconds(3));
    EXPECT_EQ(meas.Read(std::chrono::seconds(5)), "ERROR\r\n") << "answered at the verdict";
    EXPECT_EQ(client->Ask("STATUS"), "NOT LOGGED IN\r\n");
    // After the verdict the login stands: the same reason.
    EXPECT_EQ(client->Ask("MEAS@0@SAMPLE:S-2@WEIGHT:12.5@THICKNESS:10"), "ERROR\r\n");
    for (const char *sample : {"S-0", "S-2"})
        EXPECT_TRUE(Contains(EventsLog(run), std::string("MEAS refused: method 0, fields SAMPLE:") + sample +
                                                 "@WEIGHT:12.5@THICKNESS:10: the database did not answer"))
            << EventsLog(run);
    EXPECT_FALSE(Contains(EventsLog(run), "no method at this position")) << EventsLog(run);

    relay->Resume();
    ASSERT_TRUE(StatusBecomes(run, *client, "READY\r\n", kLimit)) << EventsLog(run);
    EXPECT_TRUE(Contains(EventsLog(run), "Database connection restored"));
    EXPECT_EQ(client->Ask("MEAS@0@SAMPLE:S-1@WEIGHT:12.5@THICKNESS:10"), "OK\r\n");
    ASSERT_TRUE(StatusBecomes(run, *client, "READY\r\n", kLimit));
    EXPECT_EQ(pdb.Texts("SELECT SAMPLE FROM DB_SAMPLES"), std::vector<std::string>{"S-1"});
    EXPECT_EQ(run.Dialogs(), "");
    Quit(run);
}

TEST_F(Silence, ARunThatEndsInTheSilenceWaitsAndIsStoredOnceAfterIt)
{
    ProgramRun run;
    // The steel method's 300 s at 10 ms a frame: about 3 s of measuring.
    Start(run, std::chrono::milliseconds(10));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(client->Ask("MEAS@0@SAMPLE:R-1@WEIGHT:12.5@THICKNESS:10"), "OK\r\n");
    relay->Silence();
    auto silent = Clock::now();
    auto replies = StatusAllAlong(*client, kVerdict + std::chrono::seconds(10),
                                  [&] { return Contains(EventsLog(run), "waits to be stored"); });
    EXPECT_TRUE(AllAnswered(replies)) << replies.size() << " replies";
    ASSERT_TRUE(Contains(EventsLog(run), "waits to be stored")) << EventsLog(run);
    EXPECT_LT(Clock::now() - silent, kVerdict + std::chrono::seconds(5));
    EXPECT_GE(sim->frames_sent(), 300);
    EXPECT_TRUE(Contains(EventsLog(run), "Database connection lost"));

    relay->Resume();
    ASSERT_TRUE(EventLogged(run, "Stored the waiting sample", kLimit)) << EventsLog(run);
    ASSERT_TRUE(StatusBecomes(run, *client, "READY\r\n", kLimit));
    EXPECT_EQ(pdb.Texts("SELECT SAMPLE FROM DB_SAMPLES"), std::vector<std::string>{"R-1"});
    EXPECT_EQ(run.Dialogs(), "");
    Quit(run);
    EXPECT_EQ(Samples(), 1) << "stored exactly once";
}

TEST_F(Silence, AStoreCaughtByTheSilenceHoldsNeitherThePortNorQuit)
{
    {
        ProgramRun run;
        // No ping of the cadence comes near the store: the watch asks because
        // the store waits long.
        watch = "60,1";
        Start(run, std::chrono::milliseconds(10));
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(client->Ask("MEAS@0@SAMPLE:Q-1@WEIGHT:12.5@THICKNESS:10"), "OK\r\n");
        // The silence begins with the store's first request.
        ASSERT_TRUE(testkit::PollUntil([&] { return sim->frames_sent() >= 298; }, kLimit));
        relay->SilenceAtNextRequest();
        ASSERT_TRUE(testkit::PollUntil([&] { return relay->Silent(); }, kLimit));
        // While the window waits on the store: answered, and refused.
        client->Send("STATUS");
        EXPECT_NE(client->Read(std::chrono::seconds(1)), "");
        EXPECT_EQ(client->Ask("STOP"), "ERROR\r\n");
        EXPECT_EQ(client->Ask("MEAS@0@SAMPLE:Q-2@WEIGHT:12.5@THICKNESS:10"), "ERROR\r\n");
        EXPECT_EQ(client->Ask("LOGIN@" + user + "@" + password), "ERROR\r\n");
        // QUIT (from another peer: what follows a refused LOGIN on its own
        // connection counts as the rest of a password) gives the store up at
        // once; the sample waits in its file for the next start.
        EXPECT_TRUE(Contains(EventsLog(run), "the program waits for the database")) << EventsLog(run);
        Client other(remotePort);
        ASSERT_TRUE(other.connected);
        auto quit = Clock::now();
        other.Send("QUIT");
        ASSERT_TRUE(run.Wait(std::chrono::seconds(10)));
        EXPECT_TRUE(run.Exited());
        EXPECT_EQ(run.ExitCode(), 0);
        EXPECT_LT(Clock::now() - quit, std::chrono::seconds(5)) << "without waiting for a verdict";
        EXPECT_TRUE(Contains(EventsLog(run), "waits to be stored")) << EventsLog(run);
        EXPECT_FALSE(Contains(EventsLog(run), "No sample stored")) << EventsLog(run);
    }
    relay->Resume();
    EXPECT_EQ(PendingFiles().size(), 1u);
    ProgramRun next;
    watch.clear();
    Start(next, std::chrono::milliseconds(2));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(testkit::PollUntil([&] { return PendingFiles().empty(); }, kLimit));
    EXPECT_EQ(pdb.Texts("SELECT SAMPLE FROM DB_SAMPLES"), std::vector<std::string>{"Q-1"});
    Quit(next);
    EXPECT_EQ(Samples(), 1) << "stored exactly once";
}
