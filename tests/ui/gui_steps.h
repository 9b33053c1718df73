// Drives a modal window from inside its own event loop: each step waits,
// polling against a deadline, until its condition holds, then acts. Start it
// before ShowModal/Execute; the first condition is usually "the dialog is
// modal".
#pragma once

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class TGuiSteps {
public:
    using Cond = std::function<bool()>;
    using Act = std::function<void()>;

    TGuiSteps() { Timer.Bind(wxEVT_TIMER, &TGuiSteps::OnTick, this); }
    ~TGuiSteps() { Timer.Stop(); }

    TGuiSteps &When(Cond cond, Act act, const std::string &what = std::string())
    {
        Steps.push_back({std::move(cond), std::move(act), what});
        return *this;
    }
    TGuiSteps &Then(Act act, const std::string &what = std::string())
    {
        return When([] { return true; }, std::move(act), what);
    }
    // Runs the steps inside `dlg`'s modal loop. A step that misses its
    // deadline, or a dialog still open that long after the last step, fails
    // the test and ends the loop, so a broken dialog cannot hang the run.
    void Start(wxDialog *dlg, int timeout_ms = 10000)
    {
        Dialog = dlg;
        Timeout = std::chrono::milliseconds(timeout_ms);
        Next = 0;
        StepStart = std::chrono::steady_clock::now();
        // Ticks come only from a running event loop, the one ShowModal runs.
        Timer.Start(5);
    }
    bool Done() const { return Next == Steps.size(); }

private:
    struct Step {
        Cond cond;
        Act act;
        std::string what;
    };

    void OnTick(wxTimerEvent &)
    {
        while (Next < Steps.size()) {
            Step &s = Steps[Next];
            if (!s.cond()) {
                if (Late())
                    Fail("step " + std::to_string(Next) + " (" + s.what + ") never became ready");
                return;
            }
            Next++;
            StepStart = std::chrono::steady_clock::now();
            s.act();
        }
        if (!Dialog->IsModal())
            Timer.Stop();
        else if (Late())
            Fail("the dialog is still open after the last step");
    }
    bool Late() const { return std::chrono::steady_clock::now() - StepStart > Timeout; }
    void Fail(const std::string &why)
    {
        Timer.Stop();
        ADD_FAILURE() << why;
        Next = Steps.size() + 1;
        if (Dialog->IsModal())
            Dialog->EndModal(0);
    }

    wxTimer Timer;
    std::vector<Step> Steps;
    size_t Next = 0;
    std::chrono::steady_clock::time_point StepStart;
    std::chrono::milliseconds Timeout{10000};
    wxDialog *Dialog = nullptr;
};

// A click as the button itself would send it.
inline void ClickButton(wxWindow *button)
{
    ASSERT_NE(button, nullptr);
    wxCommandEvent ev(wxEVT_BUTTON, button->GetId());
    ev.SetEventObject(button);
    button->ProcessWindowEvent(ev);
}

// The Escape key as the dialog's key hook sees it.
inline void PressEscape(wxDialog *dlg)
{
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = WXK_ESCAPE;
    key.SetEventObject(dlg);
    dlg->ProcessWindowEvent(key);
}
