#include "database/db_errors.h"

#include "fbkit/ibpp.h"
#include "log/log.h"

#include <wx/intl.h>

#include <algorithm>
#include <string>
#include <vector>

const char *const kDbNoAnswerSentence = wxTRANSLATE("The database did not answer.");
const char *const kDbNotConnectedSentence = wxTRANSLATE("The database is not connected.");

namespace {

constexpr int kEngineBadDbHandle = 335544324;   // no active connection
constexpr int kEngineConnectReject = 335544421; // a connect that ran out of time
constexpr int kEngineUserException = 335544517; // a trigger's or procedure's EXCEPTION

bool Has(const std::vector<int> &codes, int code)
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The kit says so itself for a handle without an attachment (null, never
// connected, aborted or reported gone).
bool NotConnectedText(const std::string &message)
{
    return message == "Null handle used." || message.find("is not connected.") != std::string::npos;
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The server's message on one line: without the places in triggers and
// procedures, and for a user exception without its number and name.
std::string ServerMessage(const IBPP::SQLException &e)
{
    std::vector<std::string> lines = Lines(e.ErrorMessage());
    lines.erase(std::remove_if(lines.begin(), lines.end(), [](const std::string &l) { return l.rfind("At ", 0) == 0; }),
                lines.end());
    if (Has(DBEngineCodes(e), kEngineUserException) && lines.size() > 2 && lines[0].rfind("exception ", 0) == 0)
        lines.erase(lines.begin(), lines.begin() + 2);
    std::string out;
    for (const std::string &l : lines)
        out += (out.empty() ? "" : "; ") + l;
    return out;
}

} // namespace

std::vector<int> DBEngineCodes(const IBPP::SQLException &e)
{
    std::vector<int> codes = e.EngineCodes();
    codes.push_back(e.EngineCode());
    return codes;
}

TDbErrorKind DBErrorKind(const std::exception &e)
{
    if (auto *sql = dynamic_cast<const IBPP::SQLException *>(&e)) {
        const std::vector<int> codes = DBEngineCodes(*sql);
        if (Has(codes, kEngineBadDbHandle))
            return TDbErrorKind::NotConnected;
        for (int code : codes)
            if (IBPP::IsLostConnectionCode(code) || code == kEngineConnectReject)
                return TDbErrorKind::NoAnswer;
        return TDbErrorKind::Refused;
    }
    if (auto *kit = dynamic_cast<const IBPP::Exception *>(&e))
        if (NotConnectedText(kit->ErrorMessage()))
            return TDbErrorKind::NotConnected;
    return TDbErrorKind::Refused;
}

wxString DBErrorSentence(const std::exception &e)
{
    switch (DBErrorKind(e)) {
    case TDbErrorKind::NotConnected: return kDbNotConnectedSentence;
    case TDbErrorKind::NoAnswer: return kDbNoAnswerSentence;
    case TDbErrorKind::Refused: break;
    }
    std::string message;
    if (auto *sql = dynamic_cast<const IBPP::SQLException *>(&e))
        message = ServerMessage(*sql);
    else if (auto *kit = dynamic_cast<const IBPP::Exception *>(&e))
        message = kit->ErrorMessage();
    else
        message = e.what();
    wxString text = wxString::FromUTF8(message);
    text.Replace("\r", " ");
    text.Replace("\n", " ");
    text.Trim().Trim(false);
    // Text that is no UTF-8, or none at all: the kit's whole text is in the log.
    return text.empty() ? wxString(wxTRANSLATE("The database refused the request.")) : text;
}

wxString DBErrorSentenceLogged(const std::exception &e, const wxString &what)
{
    log_event("%s: %s", (const char *)what.utf8_str(), e.what());
    return DBErrorSentence(e);
}
