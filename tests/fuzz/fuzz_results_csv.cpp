// Arbitrary bytes as an existing results file (the UTF-8 check before
// appending) and as a text field of the results file (quoting).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "results/results_export.h"

#include <wx/string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);

    // What the check admits converts to text and back unchanged.
    if (IsValidUtf8(text) && text.find('\0') == std::string::npos && !text.empty()) {
        wxString w = wxString::FromUTF8(text.data(), text.size());
        if (w.empty() || std::string(w.utf8_str()) != text)
            std::abort();
    }

    // What is not UTF-8 in a field is replaced, so the file stays one that
    // may be appended to.
    const std::string valid = ToValidUtf8(text);
    if (!IsValidUtf8(valid) || (IsValidUtf8(text) && valid != text))
        std::abort();

    // A quoted field holds no bare quote and reads back as the valid text.
    const std::string f = CsvField(text);
    if (f != valid) {
        if (f.size() < 2 || f.front() != '"' || f.back() != '"')
            std::abort();
        std::string back;
        for (size_t i = 1; i + 1 < f.size(); ++i) {
            back += f[i];
            if (f[i] == '"') {
                if (f[i + 1] != '"')
                    std::abort();
                ++i;
            }
        }
        if (back != valid)
            std::abort();
    } else if (valid.find_first_of("\";\r\n") != std::string::npos) {
        std::abort();
    }
    return 0;
}
