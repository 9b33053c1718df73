// Shared pieces of the application tests: scratch folders, environment
// variables set for one test, the files the options live in.
#pragma once

#include <gtest/gtest.h>

#include <wx/string.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/options.h"

namespace apptest {

// A fresh folder below the system's temporary folder, removed with its
// contents (links are removed, not followed) at the end of the test.
class ScratchDir {
public:
    ScratchDir()
    {
        const char *base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zolvex-test-XXXXXX";
        if (!::mkdtemp(&tmpl[0]))
            throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    wxString wx(const std::string &name = "") const
    {
        return wxString::FromUTF8(name.empty() ? path_ : path_ + "/" + name);
    }

private:
    std::string path_;
};

// Sets (or, with nullopt, removes) an environment variable for one scope.
class EnvVar {
public:
    EnvVar(const char *name, std::optional<std::string> value) : name_(name)
    {
        if (const char *old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvVar()
    {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

inline void WriteFile(const std::string &path, const std::string &text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The options of one test live in scratch files: <dir>/user.conf, written,
// and <dir>/machine.conf, only read.
class ScratchConfig {
public:
    ScratchConfig() { SetConfigFiles({dir.wx("user.conf"), dir.wx("machine.conf")}); }
    ~ScratchConfig() { SetConfigFiles({}); }
    std::string local() const { return dir / "user.conf"; }
    std::string global() const { return dir / "machine.conf"; }
    ScratchDir dir;
};

} // namespace apptest
