#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/timer.h>

#include "comm/comm.h"
#include "devices/scales_fixture.h"
#include "sim/sim_balance.h"
#include "ui/scalesdlg.h"

namespace {

const std::string drv = ZOL_SCALESDRV_DIR;

// Runs `what` on the GUI thread once the modal loop is up.
void later(int ms, std::function<void()> what)
{
    auto *t = new wxTimer();
    t->Bind(wxEVT_TIMER, [t, what](wxTimerEvent &) {
        what();
        t->Stop();
        wxTheApp->CallAfter([t] { delete t; });
    });
    t->StartOnce(ms);
}

class ScalesDialogTest : public ::testing::Test {
protected:
    wxFrame *frame = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(comm_init(), 0);
        frame = new wxFrame(nullptr, wxID_ANY, "host");
    }
    void TearDown() override
    {
        frame->Destroy();
        comm_shut();
    }
};

} // namespace

TEST_F(ScalesDialogTest, WeighingFillsTheValue)
{
    sim::PtyBalance::Knobs knobs;
    knobs.weight = "12.345"; // grams, as the shipped drivers deliver them
    sim::PtyBalance balance(sim::PtyBalance::SICS, knobs);
    TScalesDialog *dlg = new TScalesDialog(frame, drv + "/sics.scl", balance.slave_path());
    float w = -1;
    EXPECT_TRUE(dlg->Measure(&w));
    EXPECT_FLOAT_EQ(w, 12.345f);
    dlg->Destroy();
}

TEST_F(ScalesDialogTest, TareSucceeds)
{
    sim::PtyBalance balance(sim::PtyBalance::PRINT);
    TScalesDialog *dlg = new TScalesDialog(frame, drv + "/print.scl", balance.slave_path());
    EXPECT_TRUE(dlg->Tare());
    EXPECT_EQ(balance.commands().at(0), "T");
    dlg->Destroy();
}

TEST_F(ScalesDialogTest, CancelAndErrorsGiveNoWeight)
{
    {
        sim::PtyBalance::Knobs knobs;
        knobs.silent = true;
        sim::PtyBalance balance(sim::PtyBalance::SICS, knobs);
        TScalesDialog *dlg = new TScalesDialog(frame, drv + "/sics.scl", balance.slave_path());
        later(400, [dlg] {
            EXPECT_TRUE(dlg->IsModal());
            // The progress bar follows the conversation's idle ticks.
            EXPECT_GT(dlg->GetGauge()->GetValue(), 0);
            wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
            dlg->ProcessWindowEvent(click);
        });
        float w = -1;
        EXPECT_FALSE(dlg->Measure(&w));
        EXPECT_EQ(w, 0);
        dlg->Destroy();
    }
    {
        // A silent balance with a short time-out: the dialog closes by itself.
        std::string path = scales_test::write_file(
            "/tmp/zol_scalesdlg_" + std::to_string(getpid()) + ".scl",
            scales_test::without(scales_test::read_file(drv + "/sics.scl"), "Timeout") + "Timeout=500\n");
        sim::PtyBalance::Knobs knobs;
        knobs.silent = true;
        sim::PtyBalance balance(sim::PtyBalance::SICS, knobs);
        TScalesDialog *dlg = new TScalesDialog(frame, path, balance.slave_path());
        float w = -1;
        EXPECT_FALSE(dlg->Measure(&w));
        EXPECT_EQ(w, 0);
        dlg->Destroy();
        unlink(path.c_str());
    }
    {
        sim::PtyBalance::Knobs knobs;
        knobs.error = true;
        sim::PtyBalance balance(sim::PtyBalance::SICS, knobs);
        TScalesDialog *dlg = new TScalesDialog(frame, drv + "/sics.scl", balance.slave_path());
        float w = -1;
        EXPECT_FALSE(dlg->Measure(&w));
        EXPECT_EQ(w, 0);
        dlg->Destroy();
    }
}

TEST_F(ScalesDialogTest, ResultComesFromTheSuccessFlag)
{
    // Progress then a time-out event: the dialog closes without a weight.
    TScalesDialog *dlg = new TScalesDialog(frame, drv + "/sics.scl", "/dev/zolvex-no-such-port");
    float w = -1;
    EXPECT_FALSE(dlg->Measure(&w)); // the port cannot open: error event closes it
    EXPECT_EQ(w, 0);

    // Posted events drive the dialog exactly as a conversation does.
    wxCommandEvent p(wxEVT_MENU, 104);
    p.SetInt(30);
    dlg->GetEventHandler()->ProcessEvent(p);
    EXPECT_EQ(dlg->GetGauge()->GetValue(), 30);
    dlg->Destroy();

    // A directory as driver path: nothing is shown.
    dlg = new TScalesDialog(frame, drv, "/dev/null");
    EXPECT_FALSE(dlg->Measure(&w));
    EXPECT_FALSE(dlg->IsShown());
    dlg->Destroy();
}

// One weighing through the real dialog for every reply a balance can give:
// the dialog's outcome names what the driver could tell apart.
TEST_F(ScalesDialogTest, EveryReplyEndsWithItsOwnOutcome)
{
    struct {
        const char *title;
        sim::PtyBalance::Personality personality;
        const char *driver;
        const char *weight; // the balance's stable weight
        const char *reply;  // "": the usual answer
        bool silent;
        bool cancel; // the operator cancels while the balance is silent
        TWeighing outcome;
    } cases[] = {
        {"stable", sim::PtyBalance::SICS, "sics.scl", "12.345", "", false, false, TWeighing::Weighed},
        {"unstable", sim::PtyBalance::SICS, "sics.scl", "", "S D     23.456 g\r\n", false, false, TWeighing::Unstable},
        {"overload", sim::PtyBalance::SICS, "sics.scl", "", "S +\r\n", false, false, TWeighing::Overloaded},
        {"error reply", sim::PtyBalance::SICS, "sics.scl", "", "ES\r\n", false, false, TWeighing::ErrorReply},
        {"time-out", sim::PtyBalance::SICS, "sics.scl", "", "", true, false, TWeighing::NoAnswer},
        {"garbage", sim::PtyBalance::SICS, "sics.scl", "", "#?x7\r\n", false, false, TWeighing::Unreadable},
        {"zero", sim::PtyBalance::SICS, "sics.scl", "0.000", "", false, false, TWeighing::NotPositive},
        {"negative", sim::PtyBalance::SICS, "sics.scl", "-1.500", "", false, false, TWeighing::NotPositive},
        {"print unstable", sim::PtyBalance::PRINT, "print.scl", "", "US,+00012.345  g\r\n", false, false,
         TWeighing::Unstable},
        {"print overload", sim::PtyBalance::PRINT, "print.scl", "", "OL,+9999999 g\r\n", false, false,
         TWeighing::Overloaded},
        {"cancel", sim::PtyBalance::SICS, "sics.scl", "", "", true, true, TWeighing::Cancelled},
    };
    const std::string shortTimeout = "/tmp/zol_scalesdlg_t" + std::to_string(getpid()) + ".scl";
    scales_test::write_file(shortTimeout, scales_test::without(scales_test::read_file(drv + "/sics.scl"), "Timeout") +
                                              "Timeout=500\n");
    for (auto &c : cases) {
        SCOPED_TRACE(c.title);
        sim::PtyBalance::Knobs knobs;
        if (*c.weight)
            knobs.weight = c.weight;
        knobs.reply = c.reply;
        knobs.silent = c.silent;
        sim::PtyBalance balance(c.personality, knobs);
        // A time-out case waits for the driver's time-out: keep it short.
        bool waits = c.outcome == TWeighing::NoAnswer || c.outcome == TWeighing::Unreadable;
        std::string path = waits ? shortTimeout : drv + "/" + c.driver;
        TScalesDialog *dlg = new TScalesDialog(frame, path, balance.slave_path());
        if (c.cancel)
            later(300, [dlg] {
                wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
                dlg->ProcessWindowEvent(click);
            });
        float w = -1;
        bool ok = dlg->Measure(&w);
        EXPECT_EQ(dlg->GetOutcome(), c.outcome);
        EXPECT_EQ(ok, c.outcome == TWeighing::Weighed);
        EXPECT_FLOAT_EQ(w, ok ? 12.345f : 0.0f);
        dlg->Destroy();
    }
    unlink(shortTimeout.c_str());

    // A port that cannot be opened, and a driver that does not load.
    TScalesDialog *dlg = new TScalesDialog(frame, drv + "/sics.scl", "/dev/zolvex-no-such-port");
    float w = -1;
    EXPECT_FALSE(dlg->Measure(&w));
    EXPECT_EQ(dlg->GetOutcome(), TWeighing::PortFailed);
    dlg->Destroy();
    dlg = new TScalesDialog(frame, drv + "/no-such-driver.scl", "/dev/null");
    EXPECT_FALSE(dlg->Measure(&w));
    EXPECT_EQ(dlg->GetOutcome(), TWeighing::NoDriver);
    EXPECT_FALSE(dlg->IsShown());
    dlg->Destroy();
}

// Without the communication library no reader thread can start: the dialog
// reports that at once instead of waiting for events that never come.
TEST(ScalesDialogNoLibrary, ConnectionThatCannotStartIsAFailure)
{
    wxFrame *frame = new wxFrame(nullptr, wxID_ANY, "host");
    TScalesDialog *dlg = new TScalesDialog(frame, drv + "/sics.scl", "/dev/null");
    float w = -1;
    EXPECT_FALSE(dlg->Measure(&w));
    EXPECT_EQ(dlg->GetOutcome(), TWeighing::NotStarted);
    EXPECT_FALSE(dlg->IsShown());
    dlg->Destroy();
    frame->Destroy();
}
