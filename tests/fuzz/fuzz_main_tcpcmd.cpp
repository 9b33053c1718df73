// Arbitrary bytes of one read of a remote-control connection through the
// decoder, the command table (against a stand-in window whose state comes
// from the first byte), the trace line, a connection's reads (the same bytes
// read again at times the first byte picks, with the rest of a password
// after a LOGIN without it) and the listening-setting parser.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "main/tcp_commands.h"

namespace {

class TFuzzTarget : public TCmdTarget {
public:
    explicit TFuzzTarget(uint8_t bits) : Bits(bits) {}
    uint8_t Bits;
    bool IsDatabaseConnected() override { return Bits & 1; }
    bool IsDeviceConnected() override { return Bits & 2; }
    bool IsMeasuring() override { return Bits & 4; }
    bool IsLoginPending() override { return Bits & 8; }
    bool TestPrec(int, int) override { return Bits & 16; }
    bool IsOperatorAsked(wxString *reason) override
    {
        *reason = "asked";
        return Bits & 64;
    }
    bool ShowMeasurePage(wxString *refusal) override
    {
        *refusal = "kept";
        return !(Bits & 128);
    }
    void ShowResultsPage() override {}
    int ForceMeas(int methodIndex, const wxArrayString &, wxString *, wxString *refusal) override
    {
        if (methodIndex >= 0 && methodIndex < 3)
            return 0;
        *refusal = "no such method";
        return -1;
    }
    bool ExternalLogin(const wxString &user, const wxString &password) override
    {
        if (user.empty() || password.empty())
            abort();
        return Bits & 32;
    }
    void CloseWithoutQuestion() override {}
};

bool IsLogin(const wxString &command)
{
    static const char kKeyword[] = "LOGIN";
    if (command.length() < 5)
        return false;
    for (size_t i = 0; i < 5; ++i) {
        wxUniChar c = command[i];
        if (c != kKeyword[i] && c != wxUniChar(kKeyword[i] - 'A' + 'a'))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // A refused MEAS writes an events-log line: into a scratch folder, not
    // the user's state folder.
    static const bool scratchState = [] {
        std::string dir = "/tmp/zol_fuzz_state_" + std::to_string(getpid());
        return setenv("XDG_STATE_HOME", dir.c_str(), 1) == 0;
    }();
    (void)scratchState;
    TFuzzTarget target(data[0]);
    const char *bytes = (const char *)data + 1;
    size_t n = size - 1;

    wxString command = CommandFromBytes(bytes, n);
    // What is taken goes on as UTF-8 (into the sample's fields, the log):
    // the toolkit asserts on what it cannot encode.
    (void)command.utf8_str();
    wxString reply = ProcessCmd(command, target);
    if (!reply.empty() && !reply.EndsWith("\r\n"))
        abort();

    std::string rx = RxTraceLine(bytes, n);
    std::string tx = TxTraceLine(reply);
    // Only what is no command shows as its length.
    if ((rx == RxLengthLine(n)) != (reply == "UNKNOWN\r\n"))
        abort();
    // A trace line is one line of printable text.
    for (const std::string *line : {&rx, &tx}) {
        if (line->empty() || line->back() != '\n')
            abort();
        for (size_t i = 0; i + 1 < line->size(); ++i)
            if ((unsigned char)(*line)[i] < 0x20 || (unsigned char)(*line)[i] >= 0x7f)
                abort();
    }
    // A LOGIN with a password shows nothing after its second separator.
    wxArrayString parts = SplitCommand(command);
    if (IsLogin(command) && parts.size() >= 3 && rx.compare(rx.size() - 5, 5, "@***\n") != 0)
        abort();

    // The same bytes as a connection's reads: the first one padded to the
    // whole buffer when the first byte says so, then twice more.
    std::string first(bytes, n);
    if ((data[0] & 0x40) && first.size() < kMaxCommandBytes)
        first.resize(kMaxCommandBytes, 'x');
    static const int kGapsMs[] = {0, 199, 200, 1999};
    TCommandStream stream;
    TCommandStream::Clock::time_point now{};
    TReadKind last = TReadKind::Command;
    size_t lastSize = 0;
    bool restOpen = false; // after a LOGIN without its password
    TCommandStream::Clock::time_point restFrom{};
    for (int i = 0; i < 3; ++i) {
        const std::string &read = i == 0 ? first : std::string(bytes, n);
        int gap = kGapsMs[(data[0] >> (2 * i)) & 3];
        now += std::chrono::milliseconds(gap);
        std::string trace;
        TReadKind kind = stream.Take(read.data(), read.size(), now, &trace);
        // A read that fills the buffer never runs; only the rest of a
        // refused read that follows it without a pause is dropped.
        if (kind == TReadKind::Command && read.size() >= kMaxCommandBytes)
            abort();
        bool tail = i > 0 && gap < 200 &&
                    (last == TReadKind::TooLong || last == TReadKind::Dropped ||
                     (last == TReadKind::PasswordRest && lastSize >= kMaxCommandBytes));
        if ((kind == TReadKind::Dropped) != tail)
            abort();
        // The read after a LOGIN without its password, within 2 s, is the
        // password's rest: never traced.
        bool rest = !tail && restOpen && now - restFrom < std::chrono::milliseconds(2000);
        if ((kind == TReadKind::PasswordRest) != rest)
            abort();
        if (kind == TReadKind::Dropped && trace != RxLengthLine(read.size()))
            abort();
        if (rest && !trace.empty())
            abort();
        if (!tail) {
            restOpen = !rest && IsLoginWithoutPassword(read.data(), read.size());
            if (restOpen)
                restFrom = now;
        }
        last = kind;
        lastSize = read.size();
    }

    std::string text(bytes, strnlen(bytes, n));
    TListenSetting setting;
    wxString error;
    ResolveListenSetting(wxString::FromUTF8(text.data(), text.size()), text.c_str(), &setting, &error);
    return 0;
}
