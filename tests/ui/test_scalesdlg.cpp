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
