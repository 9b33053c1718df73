/*
 * Keeps the attachments a step makes as weak pointers, so this tracker never keeps one alive, and
 * collects the step's error texts; one mutex guards all of it. Once GiveUp has run, Track throws,
 * and every attachment still alive is aborted.
 */
#include "database/db_work.h"

unsigned long TDbWork::Answers() const
{
    std::lock_guard<std::mutex> lk(mutex);
    unsigned long answers = 0;
    for (const std::weak_ptr<IBPP::IDatabase> &made : attachments)
        if (std::shared_ptr<IBPP::IDatabase> db = made.lock())
            answers += db->Answers();
    return answers;
}

void TDbWork::GiveUp()
{
    std::vector<std::weak_ptr<IBPP::IDatabase>> made;
    {
        std::lock_guard<std::mutex> lk(mutex);
        givenUp = true;
        // Copied so that Abort runs without the mutex held.
        made = attachments;
    }
    // An attach still under way finds nothing to abort: the step looks at
    // GivenUp once it has attached (TZolDatabase).
    for (const std::weak_ptr<IBPP::IDatabase> &one : made)
        if (std::shared_ptr<IBPP::IDatabase> db = one.lock())
            db->Abort();
}

std::vector<wxString> TDbWork::TakeErrors()
{
    std::lock_guard<std::mutex> lk(mutex);
    std::vector<wxString> taken;
    taken.swap(errors);
    return taken;
}

void TDbWork::Track(IBPP::Database db)
{
    std::lock_guard<std::mutex> lk(mutex);
    if (givenUp)
        throw IBPP::LogicException("TDbWork", "The step was given up.");
    attachments.push_back(db.shared());
}

void TDbWork::Report(const wxString &message)
{
    std::lock_guard<std::mutex> lk(mutex);
    errors.push_back(message);
}
