// The program itself, started under the test's display with scratch home,
// configuration, runtime and temporary folders, its boxes going to a log and
// its standard output to a file.
#pragma once

#include "app_test_env.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testkit/x_input.h"

#include <chrono>
#include <regex>
#include <map>

extern char **environ;

namespace apptest {

using Clock = std::chrono::steady_clock;

class ProgramRun {
public:
    ProgramRun()
    {
        for (const char *d : {"home", "config", "run", "tmp", "work", "noapp"})
            std::filesystem::create_directories(dir / d);
        std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
        env["HOME"] = dir / "home";
        env["XDG_CONFIG_HOME"] = dir / "config";
        env["XDG_RUNTIME_DIR"] = dir / "run";
        env["XDG_STATE_HOME"] = dir / "state"; // the events log
        env["TMPDIR"] = dir / "tmp";
        env["ZOL_DIALOG_LOG"] = dir / "dialogs.log";
        env["ZOL_DIALOG_ANSWERS"] = dir / "answers";
        env["AppDir"] = ZOL_APP_DIR;
        env["ZOL_REMOTE_PORT"] = "0"; // parallel runs never share a port
        apptest::WriteFile(dir / "answers", "");
    }
    ~ProgramRun()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait(std::chrono::seconds(30));
        }
    }

    void Start(const std::vector<std::string> &args)
    {
        std::vector<std::string> envStrings;
        for (char **e = environ; *e; ++e) {
            std::string kv = *e;
            std::string key = kv.substr(0, kv.find('='));
            if (!env.count(key))
                envStrings.push_back(kv);
        }
        for (const auto &kv : env)
            if (kv.second)
                envStrings.push_back(kv.first + "=" + *kv.second);
        std::vector<char *> envp, argv;
        for (std::string &s : envStrings)
            envp.push_back(&s[0]);
        envp.push_back(nullptr);
        std::vector<std::string> words = wrapper;
        words.push_back(program);
        words.insert(words.end(), args.begin(), args.end());
        for (std::string &s : words)
            argv.push_back(&s[0]);
        argv.push_back(nullptr);
        std::string cwd = dir / "work";
        std::string stdoutPath = dir / "stdout.log";

        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            int out = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out >= 0)
                ::dup2(out, 1);
            if (::chdir(cwd.c_str()) == 0)
                ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        pidfd_ = int(::syscall(SYS_pidfd_open, pid_, 0));
        ASSERT_GE(pidfd_, 0);
    }

    // Waits for the program to end; false when it is still running at the
    // deadline.
    bool Wait(Clock::duration limit)
    {
        auto deadline = Clock::now() + limit;
        while (pid_ > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            struct pollfd p {
                pidfd_, POLLIN, 0
            };
            if (::poll(&p, 1, int(left)) > 0 || ::waitpid(pid_, &status_, WNOHANG) == pid_) {
                ::waitpid(pid_, &status_, 0);
                ::close(pidfd_);
                pid_ = -1;
            }
        }
        return true;
    }

    // Waits until the file exists or the program ends.
    bool WaitForFile(const std::string &path, Clock::duration limit)
    {
        auto deadline = Clock::now() + limit;
        while (!std::filesystem::exists(path)) {
            if (pid_ <= 0 || Clock::now() >= deadline)
                return false;
            struct pollfd p {
                pidfd_, POLLIN, 0
            };
            ::poll(&p, 1, 20); // wakes at once when the program ends
            if (p.revents)
                Wait(std::chrono::seconds(5));
        }
        return true;
    }

    // Waits for a top-level window of the program with this title and asks
    // it to close as the title bar's close box does; false when none shows
    // up before the deadline or the program ends first.
    bool CloseWindow(const std::string &title, Clock::duration limit)
    {
        Display *display = ::XOpenDisplay(nullptr);
        if (!display)
            return false;
        const Window found = AwaitWindow(display, title, limit);
        if (found)
            testkit::CloseWindow(display, found);
        ::XCloseDisplay(display);
        return found != 0;
    }

    // Waits for a top-level window of the program with this title to show;
    // false when none does before the deadline or the program ends first.
    bool WaitForWindow(const std::string &title, Clock::duration limit)
    {
        Display *display = ::XOpenDisplay(nullptr);
        if (!display)
            return false;
        const bool found = AwaitWindow(display, title, limit) != 0;
        ::XCloseDisplay(display);
        return found;
    }

    // Types into the program's window with this title as a person would
    // (testkit::TypeKeys), once it shows; the window is given the input focus
    // first. False when the window does not show before the deadline, the
    // program ends first, or the extension is not there.
    bool Type(const std::string &title, const std::vector<std::string> &keys, Clock::duration limit)
    {
        Display *display = ::XOpenDisplay(nullptr);
        if (!display)
            return false;
        const Window found = AwaitWindow(display, title, limit);
        const bool typed = found && testkit::TypeKeys(display, found, keys);
        ::XCloseDisplay(display);
        return typed;
    }

    // Clicks into the program's window with this title once it shows, at a
    // point given from the window's top left corner, as a person would
    // (testkit::ClickAt). False as for Type.
    bool Click(const std::string &title, int x, int y, Clock::duration limit)
    {
        Display *display = ::XOpenDisplay(nullptr);
        if (!display)
            return false;
        const Window found = AwaitWindow(display, title, limit);
        const bool clicked = found && testkit::ClickAt(display, found, x, y);
        ::XCloseDisplay(display);
        return clicked;
    }

    pid_t Pid() const { return pid_; }
    std::string Stdout() const { return apptest::ReadFile(dir / "stdout.log"); }
    bool Exited() const { return pid_ < 0 && WIFEXITED(status_); }
    int ExitCode() const { return WEXITSTATUS(status_); }
    std::string Dialogs() const { return apptest::ReadFile(dir / "dialogs.log"); }
    std::string EventsLog() const { return apptest::ReadFile(dir / "state/zolvex/events.log"); }
    std::string ConfigFile() const { return dir / "config/zolvex/zolvex.conf"; }
    bool TempLeftovers() const { return !std::filesystem::is_empty(dir / "tmp"); }

    apptest::ScratchDir dir;
    std::map<std::string, std::optional<std::string>> env;
    // The executable, and a command that runs it (a profiler) when not empty.
    std::string program = ZOL_PROGRAM;
    std::vector<std::string> wrapper;

private:
    Window AwaitWindow(Display *display, const std::string &title, Clock::duration limit)
    {
        auto deadline = Clock::now() + limit;
        while (pid_ > 0 && Clock::now() < deadline) {
            if (Window found = testkit::FindOwnedWindow(display, title, long(pid_)))
                return found;
            struct pollfd p {
                pidfd_, POLLIN, 0
            };
            ::poll(&p, 1, 20);
        }
        return 0;
    }

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int status_ = 0;
};

// The remote-control port the program printed ("Remote control port: N"),
// or 0 when it ended or never printed one before the deadline.
inline int WaitForRemotePort(ProgramRun &run, Clock::duration limit)
{
    static const std::regex line("Remote control port: ([0-9]+)\n");
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        std::smatch m;
        std::string out = run.Stdout();
        if (std::regex_search(out, m, line))
            return std::stoi(m[1]);
        // WaitForFile on a file that never comes is the poll interval; it
        // returns at once when the program ends.
        if (!run.WaitForFile(run.dir / "never", std::chrono::milliseconds(50)) && run.Pid() < 0)
            return 0;
    }
    return 0;
}

} // namespace apptest
