// Shared by the balance tests: an event sink that records what a
// conversation posts, and driver files written on the fly.
#pragma once

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <wx/event.h>

namespace scales_test {

// Records the menu events a conversation queues (from the reader thread).
class EventSink : public wxEvtHandler {
public:
    void QueueEvent(wxEvent *event) override
    {
        std::lock_guard<std::mutex> l(mu);
        auto *ce = static_cast<wxCommandEvent *>(event);
        events.emplace_back(ce->GetId(), ce->GetInt());
        delete event;
        cv.notify_all();
    }

    // Waits for the first event with an id other than progress (104).
    std::pair<int, int> wait_final(int timeout_ms = 5000)
    {
        std::unique_lock<std::mutex> l(mu);
        std::pair<int, int> found{0, 0};
        cv.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] {
            for (auto &e : events)
                if (e.first != 104) {
                    found = e;
                    return true;
                }
            return false;
        });
        return found;
    }

    std::vector<std::pair<int, int>> all()
    {
        std::lock_guard<std::mutex> l(mu);
        return events;
    }

private:
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<int, int>> events;
};

inline std::string write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
    return path;
}

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The driver text without the line of `key`.
inline std::string without(const std::string &text, const std::string &key)
{
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) != 0)
            out += line + "\n";
    return out;
}

} // namespace scales_test
