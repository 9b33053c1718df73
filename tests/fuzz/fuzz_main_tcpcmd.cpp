// Arbitrary bytes of one read of a remote-control connection through the
// decoder, the command table (against a stand-in window whose state comes
// from the first byte), the trace line, a connection's reads (the same bytes
// read again at times the first byte picks) and the listening-setting parser.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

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
    void ShowMeasurePage() override {}
    void ShowResultsPage() override {}
    int ForceMeas(int methodIndex, const wxArrayString &) override
    {
        return methodIndex >= 0 && methodIndex < 3 ? 0 : -1;
    }
    void ExternalLogin(const wxString &user, const wxString &password) override
    {
        if (user.empty() || password.empty())
            abort();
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
    static const int kGapsMs[] = {0, 199, 200, 1000};
    TCommandStream stream;
    TCommandStream::Clock::time_point now{};
    TReadKind last = TReadKind::Command;
    bool bareLogin = false;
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
        bool tail = i > 0 && last != TReadKind::Command && gap < 200;
        if ((kind == TReadKind::Dropped) != tail)
            abort();
        // Text only for a read that begins with a keyword and does not
        // follow a LOGIN without its password.
        if ((kind == TReadKind::Dropped || bareLogin) && trace != RxLengthLine(read.size()))
            abort();
        if (kind != TReadKind::Dropped)
            bareLogin = IsLoginWithoutPassword(read.data(), read.size());
        last = kind;
    }

    std::string text(bytes, strnlen(bytes, n));
    TListenSetting setting;
    wxString error;
    ResolveListenSetting(wxString::FromUTF8(text.data(), text.size()), text.c_str(), &setting, &error);
    return 0;
}
