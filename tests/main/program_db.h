// A scratch database for runs of the program and window tests, on the
// Firebird test server.
#pragma once

#include "database/scratch_db.h"
#include "database/zol_database.h"

#include <filesystem>
#include <string>
#include <vector>

namespace apptest {

// A scratch database made the way the administration makes one: the schema
// and the steel and dust-and-slag templates; dropped at the end.
class ProgramDatabase {
public:
    bool Create()
    {
        env = scratch::server_env();
        if (!env.ok) {
            ADD_FAILURE() << scratch::missing_env_message();
            return false;
        }
        dir = scratch::make_scratch_dir();
        db.ServerName = wxString::FromUTF8(env.host);
        db.DatabaseName = wxString::FromUTF8(dir + "/" + scratch::unique_name("remote"));
        db.UserName = wxString::FromUTF8(env.user);
        db.Password = wxString::FromUTF8(env.password);
        if (db.CreateDatabase() != 0) {
            ADD_FAILURE() << "cannot create the scratch database";
            return false;
        }
        created = true;
        db.CreateTemplates(true, true, false);
        return true;
    }
    ~ProgramDatabase()
    {
        for (const wxString &user : users)
            db.DeleteUser(user);
        if (created) {
            EXPECT_EQ(db.DropDatabase(), 0);
        }
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }
    // A level-2 account made with the program's own user code.
    bool AddUser(const std::string &name, const std::string &password)
    {
        if (!db.AddUser(name, "Remote", "Operator", password, 2))
            return false;
        users.push_back(name);
        return true;
    }
    // Logs the program's shared database object in here with the server's
    // account, as the login loop does after a successful attempt; its code.
    int LogInShared() const
    {
        DB.ServerName = db.ServerName;
        DB.DatabaseName = db.DatabaseName;
        DB.UserName = db.UserName;
        DB.Password = db.Password;
        return DB.ConnectDatabase();
    }
    // Runs one statement in a transaction of its own on a connection of its own.
    void Exec(const std::string &sql) { scratch::execute(env, Path(), sql); }
    // The first column of every row of a query, as text ("" for NULL).
    std::vector<std::string> Texts(const std::string &sql) { return scratch::column_texts(env, Path(), sql); }
    std::string Path() const { return std::string(db.DatabaseName.utf8_str()); }
    std::string Config(int deviceType) const
    {
        return "ServerName=" + env.host + "\nDatabaseName=" + std::string(db.DatabaseName.utf8_str()) +
               "\nLocale=en\nDeviceType=" + std::to_string(deviceType) + "\n";
    }

    scratch::ServerEnv env;
    std::string dir;
    TZolDatabase db;
    bool created = false;
    std::vector<wxString> users;
};

} // namespace apptest
