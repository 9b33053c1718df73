// A database step that runs on another thread than the window's, on an
// object of its own (TZolDatabase::ForWork), and what the window waiting
// for it needs: whether the server still answers, whether the step has begun
// to write, the kit's messages it would have reported, and the means to give
// it up. Shared by the window and the call; any thread may use it.
#pragma once

#include "fbkit/ibpp.h"

#include <wx/string.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class TDbWork {
public:
    TDbWork() = default;
    TDbWork(const TDbWork &) = delete;
    TDbWork &operator=(const TDbWork &) = delete;

    // Calls of the step's attachments (those it still holds) that have
    // returned: it stands still while the server does not answer.
    unsigned long Answers() const;
    // The step has begun to write (a creation, an upgrade, the default data).
    bool Writing() const { return writing; }
    // The window stopped waiting: the step's attachments are aborted (a call
    // in them returns at once), and it attaches no more.
    void GiveUp();
    bool GivenUp() const { return givenUp; }
    // The kit's messages the step reported, in their order.
    std::vector<wxString> TakeErrors();

    // For the step itself. Track throws when the step was given up.
    void Track(IBPP::Database db);
    void NoteWriting() { writing = true; }
    void Report(const wxString &message);

private:
    mutable std::mutex mutex;
    // Not held: the step's own last handle detaches an attachment, on the
    // step's thread.
    std::vector<std::weak_ptr<IBPP::IDatabase>> attachments;
    std::vector<wxString> errors;
    std::atomic<bool> writing{false};
    std::atomic<bool> givenUp{false};
};
