// The default application services write database errors to the error log
// ("debug/error.log" below the working directory).
#include "database/db_services.h"
#include "log/log.h"

#include <gtest/gtest.h>
#include <wx/log.h>

#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A scratch working directory with a "debug" folder; the old working
// directory and a clean log table come back at the end.
class ScratchWorkDir {
public:
    ScratchWorkDir()
    {
        old_ = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "zol_errlog_XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            return;
        dir_ = pattern;
        fs::create_directory(dir_ / "debug");
        fs::current_path(dir_);
    }
    ~ScratchWorkDir()
    {
        log_reset_for_tests();
        std::error_code ec;
        fs::current_path(old_, ec);
        if (!dir_.empty())
            fs::remove_all(dir_, ec);
    }
    bool ok() const { return !dir_.empty(); }

private:
    fs::path old_, dir_;
};

std::vector<std::string> lines_of(const std::string &path)
{
    std::ifstream f(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);)
        lines.push_back(line);
    return lines;
}

bool ends_with(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(DbErrorLog, EachEntryIsOneLine)
{
    ScratchWorkDir work;
    ASSERT_TRUE(work.ok());
    ASSERT_GT(log_register_debug_categories("debug"), 0);
    {
        wxLogNull quiet; // the toolkit's own log is not the subject here
        TZolDbServices services;
        services.LogError("Connection lost");
        // The kit's messages span lines; an entry that ends in a line break gets no empty line.
        services.LogError("Dynamic SQL Error\nTable unknown\n");
    }
    log_close();
    std::vector<std::string> lines = lines_of("debug/error.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(ends_with(lines[0], ":Connection lost")) << lines[0];
    EXPECT_TRUE(ends_with(lines[1], ":Dynamic SQL Error / Table unknown")) << lines[1];
}

} // namespace
