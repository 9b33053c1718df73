// A finished sample's store answered Busy (another call is waited for, so
// nothing ran) fails for the moment like any given-up store: the sample
// waits in its file, named in the events log.
#include "database/db_call.h"
#include "measure/meas_store.h"
#include "measure/pending_sample.h"

#include "testkit/gate.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace {

using testkit::Gate;

// The window serving an outer call; its first round runs `inside`.
class Host : public TDbCallHost {
public:
    // Moves the callback out and clears `inside` before running it, so any later Serve round,
    // including one reached while the callback runs, returns at once and the callback runs at most
    // once.
    void Serve() override
    {
        if (!inside)
            return;
        std::function<void()> once = std::move(inside);
        inside = nullptr;
        once();
    }
    // The other host hooks report no losses and ignore overdue and ended waits; the test needs
    // only the serving round.
    unsigned long Losses() override { return 0; }
    void Overdue() override {}
    void WaitEnded() override {}
    std::function<void()> inside;
};

// Private data and state folders (the waiting files, the events log).
class Folders {
public:
    // mkdtemp fills in the XXXXXX of the writable array in place; on failure `dir` stays empty,
    // which the test asserts against before going on.
    Folders()
    {
        char tmpl[] = "/tmp/zol_busy_XXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "";
        for (const char *v : {"XDG_DATA_HOME", "XDG_STATE_HOME"}) {
            const char *old = getenv(v);
            // A missing variable is saved as nullopt, so the destructor unsets it again instead of
            // leaving it set to an empty value.
            saved.push_back({v, old ? std::optional<std::string>(old) : std::nullopt});
        }
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
    }
    // Restores the saved variables first, then removes the folder with the error_code overload of
    // remove_all, so a failed removal does not throw from the destructor.
    ~Folders()
    {
        for (const auto &v : saved) {
            if (v.second)
                setenv(v.first.c_str(), v.second->c_str(), 1);
            else
                unsetenv(v.first.c_str());
        }
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
        WaitingSampleCount(); // forgets the file gone with the folder
    }
    std::string Events() const
    {
        // A missing log leaves the stream failed and the iterator range empty, so Events then
        // returns an empty string.
        std::ifstream f(dir + "/state/zolvex/events.log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    std::string dir;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

} // namespace

// RunDbCall's body waits on the gate, and the host's serving round runs the whole store inside
// that wait. The inner database call therefore meets a running call and answers Busy. Opening the
// gate afterwards lets the outer call end as Done.
TEST(BusyStore, AFinishedSampleWhoseStoreIsAnsweredBusyWaitsInItsFile)
{
    Folders folders;
    ASSERT_FALSE(folders.dir.empty());
    TMeasureSetup setup;
    TEvalResult eval;
    TSpectrum spectrum{};
    TStoreInput in;
    in.methodId = 1;
    in.userName = "Operator";
    in.setup = &setup;
    in.eval = &eval;
    in.spectrum = &spectrum;
    const TPendingSample sample = MakePendingSample(in, wxString(), "server", "/data/lab.fdb");

    Host host;
    TFinishedStore fin;
    TDbCallResult inner = TDbCallResult::Done;
    // The gate is shared and copied into the outer body, so it lives as long as that body.
    auto outer = std::make_shared<Gate>();
    host.inside = [&] {
        fin = StoreFinishedSample(sample, in, [&inner](const TStoreInput &input) {
            return StoreAndExportWaited(IBPP::Database(), input, wxString(), &inner);
        });
        outer->Open();
    };
    // The host is set only for this one call and reset right after it.
    SetDbCallHost(&host);
    EXPECT_EQ(RunDbCall([outer] { outer->Wait(); }), TDbCallResult::Done);
    SetDbCallHost(nullptr);

    // `inner` starts as Done, so reading Busy here shows the inner call reported its answer.
    EXPECT_EQ(inner, TDbCallResult::Busy);
    EXPECT_FALSE(fin.report.store.ok);
    EXPECT_EQ(fin.report.store.failure, TStoreFailure::Moment);
    EXPECT_TRUE(fin.waiting);
    EXPECT_FALSE(fin.refused);
    ASSERT_FALSE(fin.path.empty());
    EXPECT_EQ(ListPendingFiles(), std::vector<std::string>{fin.path});
    // The log names the waiting file and gives the Busy reason.
    EXPECT_NE(folders.Events().find("waits to be stored in " + fin.path + ": Another database call was running."),
              std::string::npos)
        << folders.Events();
    // Even though the store failed, the sample was kept in its file and not reported as lost.
    EXPECT_EQ(folders.Events().find("No sample stored"), std::string::npos);
}
