// Records wxWidgets assertions instead of letting the toolkit stop the
// program (in the application they pop up a dialog).
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/debug.h>
#include <wx/string.h>

#include "log/valid_text.h"

namespace devtest {

class AssertRecorder {
public:
    AssertRecorder() { old = wxSetAssertHandler(&AssertRecorder::record); }
    ~AssertRecorder() { wxSetAssertHandler(old); }
    static std::vector<std::string> &fired()
    {
        static std::vector<std::string> list;
        return list;
    }

private:
    static void record(const wxString &, int, const wxString &func, const wxString &cond, const wxString &msg)
    {
        fired().push_back(std::string((func + ": " + cond + " " + msg).utf8_str()));
    }
    wxAssertHandler_t old;
};

// Text from an instrument as the program must hand it on: the bytes made
// valid UTF-8, every character a code point, and encoding it again fires no
// toolkit assertion.
inline ::testing::AssertionResult IsCleanInstrumentText(const wxString &text, const std::string &raw)
{
    AssertRecorder recorder;
    AssertRecorder::fired().clear();
    if (!IsValidWideText(text.wc_str(), text.length()))
        return ::testing::AssertionFailure() << "a character beyond U+10FFFF or a surrogate";
    std::string again(text.utf8_str());
    if (!AssertRecorder::fired().empty())
        return ::testing::AssertionFailure() << AssertRecorder::fired()[0];
    if (again != ToValidUtf8(raw))
        return ::testing::AssertionFailure() << "got '" << again << "'";
    return ::testing::AssertionSuccess();
}

} // namespace devtest
