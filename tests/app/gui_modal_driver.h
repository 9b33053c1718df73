// Drives modal dialogs that a handler under test opens: each planned action
// runs on the next modal dialog found while its loop runs (polled by a timer).
// A modal dialog that nothing was planned for is cancelled and reported, so a
// test never hangs on it.
#pragma once

#include <gtest/gtest.h>

#include <wx/dialog.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <deque>
#include <functional>

class ModalDriver {
public:
    using Action = std::function<void(wxDialog *)>;

    ModalDriver()
    {
        timer_.Bind(wxEVT_TIMER, &ModalDriver::OnTick, this);
        timer_.Start(20);
    }
    ~ModalDriver() { timer_.Stop(); }
    ModalDriver(const ModalDriver &) = delete;
    ModalDriver &operator=(const ModalDriver &) = delete;

    void Then(Action action) { actions_.push_back(std::move(action)); }
    // Every planned action ran and no unplanned dialog came up.
    bool Done() const { return actions_.empty() && !stray_; }

    // A click on one of the dialog's buttons by id.
    static void Press(wxDialog *dialog, int id)
    {
        wxCommandEvent ev(wxEVT_BUTTON, id);
        ev.SetEventObject(dialog);
        dialog->GetEventHandler()->ProcessEvent(ev);
    }

    static wxDialog *FindModal()
    {
        for (wxWindow *w : wxTopLevelWindows)
            if (auto *d = dynamic_cast<wxDialog *>(w))
                if (d->IsModal())
                    return d;
        return nullptr;
    }

private:
    void OnTick(wxTimerEvent &)
    {
        if (busy_)
            return;
        wxDialog *modal = FindModal();
        if (!modal)
            return;
        if (actions_.empty()) {
            stray_ = true;
            ADD_FAILURE() << "unplanned modal dialog \"" << modal->GetTitle() << "\"";
            modal->EndModal(wxID_CANCEL);
            return;
        }
        Action action = std::move(actions_.front());
        actions_.pop_front();
        busy_ = true;
        action(modal);
        busy_ = false; // a dialog left open gets the next action
    }

    wxTimer timer_;
    std::deque<Action> actions_;
    bool busy_ = false, stray_ = false;
};
