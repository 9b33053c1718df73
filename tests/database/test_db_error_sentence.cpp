// The operator's sentence for each kind of the client kit's errors, and the
// kit's whole text in the events log (no server needed).
#include "database/db_errors.h"

#include "fbkit/ibpp.h"
#include "log/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Kind = TDbErrorKind;

// One row of the table: a label for the failure trace, a callable that must throw, the kind
// DBErrorKind must report and the exact sentence DBErrorSentence must give for that exception.
struct Case {
    const char *name;
    std::function<void()> raise;
    Kind kind;
    const char *sentence;
};

template <class E, class... Args>
std::function<void()> Throws(Args... args)
{
    // The lambda captures the arguments by value, so the exception is built and thrown only when
    // the row is run, and a fresh one each time; E must be constructible from Args.
    return [=] { throw E(args...); };
}

TEST(DbErrorSentence, EachKindOfKitErrorHasItsSentence)
{
    using IBPP::LogicException;
    using IBPP::SQLException;
    using Codes = std::vector<int>;
    // Shared by several rows and checked against the library's constants at the end, so a change
    // to either text fails this test.
    const char *notConnected = "The database is not connected.";
    const char *noAnswer = "The database did not answer.";
    // Multi-line kit messages are expected joined by "; ". A trailing line break or "\r\n" adds no
    // empty part. A trigger's exception keeps only its message line, without the name or the "At
    // trigger" line. A message that is not UTF-8 falls back to a general refusal. An exception
    // from outside the kit passes its own text through.
    const Case cases[] = {
        {"an aborted or closed attachment", Throws<LogicException>("Transaction::Start", "Database is not connected."),
         Kind::NotConnected, notConnected},
        {"no attachment at all", Throws<LogicException>("Ptr::operator->", "Null handle used."), Kind::NotConnected,
         notConnected},
        {"the server's bad handle",
         Throws<SQLException>("Statement::Execute", "invalid database handle (no active connection)", -901, 335544324),
         Kind::NotConnected, notConnected},
        {"a connection broken while reading",
         Throws<SQLException>("Transaction::Start", "Error reading data from the connection.", -902, 335544726),
         Kind::NoAnswer, noAnswer},
        {"a network error before the precise one",
         Throws<SQLException>("Statement::Fetch", "Unable to complete network request to host \"x\".\nError writing",
                              -902, Codes{335544721, 335544727}),
         Kind::NoAnswer, noAnswer},
        {"a connect that ran out of time",
         Throws<SQLException>("Database::Connect", "connection rejected by remote interface", -923, 335544421),
         Kind::NoAnswer, noAnswer},
        {"a database shut down", Throws<SQLException>("Statement::Execute", "database shutdown", -902, 335544528),
         Kind::NoAnswer, noAnswer},
        {"a trigger's refusal",
         Throws<SQLException>(
             "Statement::Execute",
             "exception 1\nZOL_REFUSED\nrefused by the test\nAt trigger 'ZOL_NO_SPECT' line: 1, col: 46", -836,
             Codes{335544517, 335544848}),
         Kind::Refused, "refused by the test"},
        {"a value too long",
         Throws<SQLException>("Statement::Execute",
                              "arithmetic exception, numeric overflow, or string truncation\nstring right "
                              "truncation\nexpected length 30, actual 45\n",
                              -802, Codes{335544321, 335544914, 335545033}),
         Kind::Refused,
         "arithmetic exception, numeric overflow, or string truncation; string right truncation; expected length 30, "
         "actual 45"},
        {"a key taken",
         Throws<SQLException>("Statement::Execute",
                              "violation of PRIMARY or UNIQUE KEY constraint \"INTEG_5\" on table \"T\"\r\n"
                              "Problematic key value is (\"ID\" = 1)",
                              -803, Codes{335544665, 335545072}),
         Kind::Refused,
         "violation of PRIMARY or UNIQUE KEY constraint \"INTEG_5\" on table \"T\"; Problematic key value is (\"ID\" = "
         "1)"},
        {"a lock held by another program",
         Throws<SQLException>("Statement::Execute", "lock conflict on no wait transaction\ndeadlock", -913,
                              Codes{335544345, 335544336}),
         Kind::Refused, "lock conflict on no wait transaction; deadlock"},
        {"the kit's own refusal", Throws<LogicException>("Statement::Get", "No column named X."), Kind::Refused,
         "No column named X."},
        {"a server message that is no UTF-8", Throws<SQLException>("Statement::Execute", "\xff\xfe", -1, 335544569),
         Kind::Refused, "The database refused the request."},
        {"not the kit's", Throws<std::runtime_error>("out of luck"), Kind::Refused, "out of luck"},
    };
    // Every row is caught through std::exception, so the kit's logic and SQL exceptions and
    // std::runtime_error all reach DBErrorKind and DBErrorSentence the same way.
    for (const Case &c : cases) {
        // Adds the row's name to any failure reported in this iteration.
        SCOPED_TRACE(c.name);
        try {
            c.raise();
            // Reached only when raise returned instead of throwing.
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::exception &e) {
            EXPECT_EQ(DBErrorKind(e), c.kind);
            const wxString sentence = DBErrorSentence(e);
            // Compared as UTF-8 bytes, so the row's expected text must be written in UTF-8.
            EXPECT_EQ(std::string(sentence.utf8_str()), c.sentence);
            // Whatever the input, the sentence must not name the kit and must stay on one line.
            EXPECT_EQ(sentence.Find("IBPP"), wxNOT_FOUND);
            EXPECT_EQ(sentence.Find("\n"), wxNOT_FOUND);
        }
    }
    EXPECT_STREQ(kDbNoAnswerSentence, noAnswer);
    EXPECT_STREQ(kDbNotConnectedSentence, notConnected);
}

// DBErrorSentenceLogged returns the short sentence while writing the kit's whole text, prefixed
// with the given context, to events.log below $XDG_STATE_HOME/zolvex.
TEST(DbErrorSentence, TheKitsWholeTextGoesToTheEventsLog)
{
    // The process id keeps concurrent runs from sharing one state folder.
    const std::string state = std::string(::testing::TempDir()) + "sentence-events-" + std::to_string(getpid());
    // Whether the variable was set is kept apart from its value, so an unset variable is unset
    // again rather than left empty.
    const char *old = getenv("XDG_STATE_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    const IBPP::SQLException e("Transaction::Start", "Error reading data from the connection.", -902, 335544726);
    EXPECT_EQ(DBErrorSentenceLogged(e, "Results"), "The database did not answer.");
    // Read into memory before the variable is restored and the folder removed.
    std::ifstream file(state + "/zolvex/events.log");
    const std::string events((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The environment and folder are restored before the check, so they are put back whether or
    // not the expected text was found.
    if (old)
        setenv("XDG_STATE_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
    std::filesystem::remove_all(state);
    // The log line carries the context, then the kit's marker, context and message, ending in one
    // line break.
    EXPECT_NE(events.find("Results: *** IBPP::Exception *** Context: Transaction::Start Message: Error reading data "
                          "from the connection.\n"),
              std::string::npos)
        << events;
}

} // namespace
