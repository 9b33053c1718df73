// Scratch folders and hand-made zip archives for the update tests. The
// archives are written byte by byte (stored entries) so that a test can name
// entries freely, also in ways a zip library would refuse or tidy up.
#pragma once

#include "main/update_files_core.h"
#include "testkit/zip_builder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

extern char **environ;

namespace updtest {

// A private scratch folder, removed at the end of the test.
class ScratchDir {
public:
    ScratchDir()
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/zolvex_test_XXXXXX";
        if (::mkdtemp(templ.data()))
            path_ = templ;
    }
    ~ScratchDir()
    {
        if (!path_.empty())
            zolupdate::RemoveTree(path_);
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

inline void WriteFile(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

inline std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Names below `dir`, recursively, as relative paths ("a", "a/b").
inline std::set<std::string> ListTree(const std::string &dir, const std::string &prefix = std::string())
{
    std::set<std::string> out;
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return out;
    while (dirent *e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string rel = prefix.empty() ? name : prefix + "/" + name;
        out.insert(rel);
        struct stat st;
        if (::lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            for (const std::string &sub : ListTree(dir + "/" + name, rel))
                out.insert(sub);
    }
    ::closedir(d);
    return out;
}

using testkit::Crc32;
using testkit::MakeZip;
using testkit::ZipItem;

// The archive of a good update: an updater script and the folder it installs from.
inline std::vector<ZipItem> GoodUpdate(const std::string &updaterScript)
{
    return {{"updater", updaterScript, ""},
            {"update/", "", ""},
            {"update/zolvex", "new program", ""},
            {"update/res/readme.txt", "notes", ""}};
}

constexpr const char *kPython = "/usr/bin/python3"; // Debian's, which has python3-pyftpdlib
// The FTP server of the update tests (pyftpdlib on 127.0.0.1, a free port).
class FtpServer {
public:
    // Starts the server on `root`; extra arguments as the script takes them.
    bool Start(const std::string &root, std::vector<std::string> extra = {})
    {
        std::vector<std::string> argv = {kPython, std::string(ZOL_SOURCE_DIR) + "/tests/main/ftp_update_server.py",
                                         root};
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::vector<char *> args;
        for (std::string &a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        int out[2];
        if (::pipe(out) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const int rc = ::posix_spawn(&pid_, kPython, &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            pid_ = 0;
            return false;
        }
        // The first line is the port; the deadline covers a slow start.
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char c[64];
            const ssize_t n = ::read(out[0], c, sizeof c);
            if (n <= 0)
                break;
            line.append(c, static_cast<size_t>(n));
        }
        ::close(out[0]);
        port = std::atoi(line.c_str());
        return port > 0;
    }
    ~FtpServer()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int port = 0;

private:
    pid_t pid_ = 0;
};

} // namespace updtest
