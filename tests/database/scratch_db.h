// A scratch database on the test server for one test: created under a fresh
// directory in /tmp (writable by the server's own user) and dropped at the end.
// Tests read the server from ZOL_FB_HOST, ZOL_FB_USER and ZOL_FB_PASSWORD
// (eval "$(scripts/firebird_test_server.sh)" sets them).
#pragma once

#include "fbkit/ibpp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace scratch {

struct ServerEnv {
    std::string host, user, password;
    bool ok = false;
};

inline ServerEnv server_env()
{
    ServerEnv e;
    const char *h = std::getenv("ZOL_FB_HOST");
    const char *u = std::getenv("ZOL_FB_USER");
    const char *p = std::getenv("ZOL_FB_PASSWORD");
    if (h && *h && u && *u && p && *p) {
        e.host = h;
        e.user = u;
        e.password = p;
        e.ok = true;
    }
    return e;
}

// An attachment of its own to the database at `path` on the test server.
inline IBPP::Database attach(const ServerEnv &env, const std::string &path)
{
    IBPP::Database db = IBPP::DatabaseFactory(env.host, path, env.user, env.password, "", "UTF8", "");
    db->Connect();
    return db;
}

// The first column of every row of `sql` as text ("" for NULL), read on an
// attachment and in a transaction of their own; kit exceptions pass.
inline std::vector<std::string> column_texts(const ServerEnv &env, const std::string &path, const std::string &sql)
{
    IBPP::Database db = attach(env, path);
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Execute(sql);
    std::vector<std::string> out;
    while (st->Fetch()) {
        std::string v;
        st->Get(1, v);
        out.push_back(v);
    }
    tr->Commit();
    db->Disconnect();
    return out;
}

// Runs one statement on an attachment and in a transaction of their own.
inline void execute(const ServerEnv &env, const std::string &path, const std::string &sql)
{
    IBPP::Database db = attach(env, path);
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Execute(sql);
    tr->Commit();
    db->Disconnect();
}

inline const char *missing_env_message()
{
    return "The database tests need the Firebird test server: ZOL_FB_HOST, ZOL_FB_USER and ZOL_FB_PASSWORD are not "
           "set. Run: eval \"$(bash scripts/firebird_test_server.sh)\"";
}

// A fresh directory under /tmp that the server's own user may write to.
inline std::string make_scratch_dir()
{
    std::string tmpl = "/tmp/zol_scratch_XXXXXX";
    if (!mkdtemp(tmpl.data()))
        return std::string();
    chmod(tmpl.c_str(), 0777);
    return tmpl;
}

inline std::string unique_name(const std::string &stem)
{
    static std::atomic<int> counter{0};
    return stem + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + ".fdb";
}

// Owns a directory and a database file in it. create() makes the database on
// the server with the UTF8 default character set; the destructor drops it.
class ScratchDb {
public:
    ScratchDb() = default;
    ScratchDb(const ScratchDb &) = delete;
    ScratchDb &operator=(const ScratchDb &) = delete;
    ~ScratchDb() { cleanup(); }

    // Sets everything up; false (with a gtest failure recorded) when it cannot.
    bool create(const ServerEnv &env)
    {
        env_ = env;
        dir_ = make_scratch_dir();
        if (dir_.empty()) {
            ADD_FAILURE() << "cannot create a scratch directory under /tmp";
            return false;
        }
        path_ = dir_ + "/" + unique_name("scratch");
        try {
            IBPP::Database db = IBPP::DatabaseFactory(env.host, path_, env.user, env.password, "", "UTF8",
                                                      "DEFAULT CHARACTER SET \"UTF8\"");
            db->Create(3);
            created_ = true;
        } catch (const IBPP::Exception &e) {
            ADD_FAILURE() << "cannot create the scratch database " << path_ << ": " << e.what();
            return false;
        }
        return true;
    }

    // A new, unconnected handle on the scratch database.
    IBPP::Database handle(const std::string &charset = "UTF8") const
    {
        return IBPP::DatabaseFactory(env_.host, path_, env_.user, env_.password, "", charset, "");
    }
    IBPP::Database connect(const std::string &charset = "UTF8") const
    {
        IBPP::Database db = handle(charset);
        db->Connect();
        return db;
    }

    const std::string &path() const { return path_; }
    const std::string &dir() const { return dir_; }
    const ServerEnv &env() const { return env_; }

    void cleanup()
    {
        if (created_) {
            try {
                IBPP::Database db = handle("");
                db->Connect();
                db->Drop();
            } catch (const IBPP::Exception &e) {
                ADD_FAILURE() << "cannot drop the scratch database " << path_ << ": " << e.what();
            }
            created_ = false;
        }
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
            dir_.clear();
        }
    }
    // For tests that drop the database themselves.
    void forget_database() { created_ = false; }

private:
    ServerEnv env_;
    std::string dir_, path_;
    bool created_ = false;
};

// Base fixture: the server environment (fails clearly when absent) and one
// scratch database.
class ScratchDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env_ = server_env();
        if (!env_.ok)
            FAIL() << missing_env_message();
        ASSERT_TRUE(db_.create(env_));
    }
    void TearDown() override { db_.cleanup(); }

    ServerEnv env_;
    ScratchDb db_;
};

} // namespace scratch
