// Our Firebird client layer over the C API of libfbclient.
//
// Handles (Database, Transaction, Statement, Blob, Service) are reference
// counted: copies share one object and the object goes when the last handle
// is released. A database whose last handle goes is detached; a transaction
// released while started is rolled back; a blob created and not closed is
// cancelled. Every failure throws an IBPP::Exception: an SQLException when the
// server or the client library reported it (with the engine's error code), a
// LogicException for a misuse caught by this layer (wrong type, bad index...).
// All texts cross this layer as UTF-8 bytes. (The client library converts
// file names through the process locale, read once at its first use: names
// with non-ASCII characters need a program that sets a UTF-8 locale first.)
//
// Typical use:
//   IBPP::Transaction tr = IBPP::TransactionFactory(db);
//   tr->Start();
//   IBPP::Statement st = IBPP::StatementFactory(db, tr);
//   st->Prepare("SELECT ID, NAME FROM DB_NUCLIDES WHERE ID > ?");
//   st->Set(1, 10);
//   st->Execute();
//   while (st->Fetch()) { int id = 0; std::string name; st->Get(1, id); st->Get(2, name); }
//   tr->Commit();
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace IBPP {

// ---------------------------------------------------------------- exceptions

class Exception : public std::exception {
public:
    Exception(std::string origin, std::string message);
    const char *what() const noexcept override { return mWhat.c_str(); }
    // The operation that failed, e.g. "Database::Connect".
    const char *Origin() const noexcept { return mOrigin.c_str(); }
    // The message without the origin line.
    const char *ErrorMessage() const noexcept { return mMessage.c_str(); }

private:
    std::string mOrigin, mMessage, mWhat;
};

// Misuse detected by this layer (not by the server).
class LogicException : public Exception {
public:
    using Exception::Exception;
};

// A column or parameter cannot be converted to the requested type.
class WrongType : public LogicException {
public:
    using LogicException::LogicException;
};

// An error reported by the server or the client library.
class SQLException : public Exception {
public:
    SQLException(std::string origin, std::string message, int sqlCode, int engineCode);
    // engineCodes: the error codes of the status vector in their order.
    SQLException(std::string origin, std::string message, int sqlCode, std::vector<int> engineCodes);
    int SqlCode() const noexcept { return mSqlCode; }
    // The first Firebird status code (isc_... value, e.g. 335544472 for a bad login).
    int EngineCode() const noexcept { return mEngineCode; }
    // Every error code of the status vector, the first one first. The first
    // is often a generic one (a deadlock, an arithmetic exception) and the
    // precise one follows (the update conflict, the string truncation): a
    // caller that classifies an error looks at all of them.
    const std::vector<int> &EngineCodes() const noexcept { return mEngineCodes; }

private:
    int mSqlCode, mEngineCode;
    std::vector<int> mEngineCodes;
};

// ------------------------------------------------------------- date and time

// A calendar date (proleptic Gregorian, years 1..9999).
class Date {
public:
    Date() = default; // invalid until set
    Date(int year, int month, int day) { SetDate(year, month, day); }
    void SetDate(int year, int month, int day); // throws LogicException on an impossible date
    void GetDate(int &year, int &month, int &day) const;
    int Year() const;
    int Month() const;
    int Day() const;
    void Today();
    void Clear() { mDays = kInvalid; }
    bool IsValid() const { return mDays != kInvalid; }
    // Days since 17 November 1858, the engine's day count.
    int GetDays() const { return mDays; }
    void SetDays(int days) { mDays = days; }
    bool operator==(const Date &o) const { return mDays == o.mDays; }
    bool operator!=(const Date &o) const { return mDays != o.mDays; }
    bool operator<(const Date &o) const { return mDays < o.mDays; }

protected:
    static constexpr int kInvalid = -2147483647 - 1;
    int mDays = kInvalid;
};

// A time of day with 1/10000 s resolution.
class Time {
public:
    Time() = default; // midnight
    Time(int hours, int minutes, int seconds, int tenthousandths = 0)
    {
        SetTime(hours, minutes, seconds, tenthousandths);
    }
    void SetTime(int hours, int minutes, int seconds,
                 int tenthousandths = 0); // throws LogicException when out of range
    void GetTime(int &hours, int &minutes, int &seconds) const;
    void GetTime(int &hours, int &minutes, int &seconds, int &tenthousandths) const;
    int Hours() const { return mTime / 36000000; }
    int Minutes() const { return mTime / 600000 % 60; }
    int Seconds() const { return mTime / 10000 % 60; }
    int SubSeconds() const { return mTime % 10000; }
    void Now();
    void Clear() { mTime = 0; }
    // Ticks of 1/10000 s since midnight, the engine's time count.
    unsigned GetTicks() const { return mTime; }
    void SetTicks(unsigned ticks);
    bool operator==(const Time &o) const { return mTime == o.mTime; }
    bool operator!=(const Time &o) const { return mTime != o.mTime; }

protected:
    unsigned mTime = 0;
};

class Timestamp : public Date, public Time {
public:
    Timestamp() = default;
    Timestamp(int year, int month, int day, int hours = 0, int minutes = 0, int seconds = 0, int tenthousandths = 0)
        : Date(year, month, day), Time(hours, minutes, seconds, tenthousandths)
    {
    }
    Timestamp(const Date &d) : Date(d) {}
    void Now(); // local date and time
    void Today()
    {
        Date::Today();
        Time::Clear();
    }
    void Clear()
    {
        Date::Clear();
        Time::Clear();
    }
    bool operator==(const Timestamp &o) const { return Date::operator==(o) && Time::operator==(o); }
    bool operator!=(const Timestamp &o) const { return !(*this == o); }
};

// ---------------------------------------------------------- handle template

template <class T>
class Ptr {
public:
    Ptr() = default;
    Ptr(std::nullptr_t) {}
    explicit Ptr(std::shared_ptr<T> p) : mPtr(std::move(p)) {}
    T *operator->() const;
    T *intf() const { return mPtr.get(); }
    void clear() { mPtr.reset(); }
    explicit operator bool() const { return mPtr != nullptr; }
    bool operator==(std::nullptr_t) const { return mPtr == nullptr; }
    bool operator!=(std::nullptr_t) const { return mPtr != nullptr; }
    bool operator==(const Ptr &o) const { return mPtr == o.mPtr; }
    bool operator!=(const Ptr &o) const { return mPtr != o.mPtr; }
    Ptr &operator=(std::nullptr_t)
    {
        mPtr.reset();
        return *this;
    }
    const std::shared_ptr<T> &shared() const { return mPtr; }

private:
    std::shared_ptr<T> mPtr;
};

[[noreturn]] void ThrowNullHandle();

template <class T>
T *Ptr<T>::operator->() const
{
    if (!mPtr)
        ThrowNullHandle();
    return mPtr.get();
}

class IDatabase;
class ITransaction;
class IStatement;
class IBlob;
class IService;
using Database = Ptr<IDatabase>;
using Transaction = Ptr<ITransaction>;
using Statement = Ptr<IStatement>;
using Blob = Ptr<IBlob>;
using Service = Ptr<IService>;

// ------------------------------------------------------------------ database

class IDatabase {
public:
    virtual ~IDatabase() = default;
    virtual const std::string &ServerName() const = 0;
    virtual const std::string &DatabaseName() const = 0;
    virtual const std::string &Username() const = 0;
    virtual const std::string &CharSet() const = 0;
    virtual const std::string &Role() const = 0;
    // Creates the database file on the server with the given SQL dialect and
    // the creation parameters given to the factory; the handle is not
    // connected afterwards.
    virtual void Create(int dialect) = 0;
    virtual void Connect() = 0;
    // False before Connect, after Disconnect, after Abort, and once an engine
    // call on this attachment reported it gone (IsLostConnectionCode); such an
    // attachment is only released, never used again.
    virtual bool Connected() const = 0;
    // Seconds a later Connect waits for the server (0: the client library's
    // default, which is minutes): for the TCP connection and for each answer
    // of the handshake, so a server that takes the connection and never
    // answers ends the wait too (reported as a rejected connection,
    // isc_connect_reject).
    virtual void SetConnectTimeout(int seconds) = 0;
    // One round trip without a transaction; throws as any call does, and a
    // lost attachment then reads as not connected.
    virtual void Ping() = 0;
    // Closes the client side of the connection at once, from any thread,
    // also while another thread waits inside a call on this attachment: that
    // call returns with a network error. The attachment reads as not
    // connected from then on and is only released.
    virtual void Abort() = 0;
    // Rolls back transactions still started on this connection, then
    // detaches. Waits for calls in progress on it from other threads (abort
    // first to end them at once); calls made meanwhile fail as not connected.
    virtual void Disconnect() = 0;
    // Deletes the connected database (and detaches).
    virtual void Drop() = 0;
    // Engine calls of this object that have returned, the create, the attach
    // and the detach among them, whatever their outcome: it stands still
    // while a call waits on a server that does not answer. Any thread may ask.
    virtual unsigned long Answers() const = 0;
    // Server version text of the attachment (e.g. "LI-V3.0.11.33703 Firebird 3.0").
    virtual std::string ServerVersion() = 0;
    virtual int Dialect() = 0;
};

// True for the engine codes that mean the attachment is gone (network
// error, read or write error on the connection, connection lost or shut down,
// database shut down).
bool IsLostConnectionCode(int engineCode);
// How many errors with such a code this process has seen; an attachment that
// must know whether it is still there asks again when the number moved.
unsigned long LostConnectionSignals();
// True for the engine codes that mean "try again later": a lock conflict or
// time-out, a deadlock, an update or read conflict, a server short of
// resources (memory, temporary space, attachments, an operating system
// request, a failed write such as on a full disk) or busy (a service, an
// attachment handle or a file in use), and every code of
// IsLostConnectionCode. Not the generic I/O error alone: a missing database
// file reports it too.
bool IsMomentaryCode(int engineCode);
// True for the engine codes caused by the values sent: string truncation,
// arithmetic exception or numeric overflow, conversion error, a value out of
// the date or time range, a malformed or untranslatable string, a validation
// error (NOT NULL, domain or CHECK constraint), a unique, primary or foreign
// key violation.
bool IsValueCode(int engineCode);

// server: "" opens the file through the embedded engine; "host" or
// "host/port" reaches a server. createParams: only "DEFAULT CHARACTER SET x"
// and "PAGE_SIZE n" are understood (used by Create).
Database DatabaseFactory(const std::string &server, const std::string &database, const std::string &user,
                         const std::string &password, const std::string &role = "", const std::string &charset = "",
                         const std::string &createParams = "");

// --------------------------------------------------------------- transaction

enum TAM { amWrite, amRead };
enum TIL { ilConcurrency, ilReadDirty, ilReadCommitted, ilConsistency };
enum TLR { lrWait, lrNoWait };

class ITransaction {
public:
    virtual ~ITransaction() = default;
    virtual void Start() = 0;
    virtual bool Started() const = 0;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;
    virtual void CommitRetain() = 0;
    virtual void RollbackRetain() = 0;
    virtual Database DatabasePtr() const = 0;
};

// lockTimeoutSeconds: how long a statement of a waiting (lrWait)
// transaction waits for a record or another lock that another transaction
// holds. 0 waits without end; n in 1..32767 waits n seconds (whole seconds of
// the engine's clock: up to one less); -1 takes DefaultLockTimeout() as the
// transaction starts, for a writing transaction (a read-only one takes no
// record locks and waits without end). A wait for a record that times out
// fails as an update conflict (isc_deadlock, then isc_update_conflict or
// isc_read_conflict); one for a lock of the engine's own with
// isc_lock_timeout; IsMomentaryCode knows them all. A time-out with
// lrNoWait, or outside -1..32767, is refused (LogicException).
Transaction TransactionFactory(Database db, TAM am = amWrite, TIL il = ilConcurrency, TLR lr = lrWait,
                               int lockTimeoutSeconds = -1);

// The lock time-out of the transactions that take the default (0, the
// initial value: without end). Any thread may set it; 0..32767, else
// LogicException.
void SetDefaultLockTimeout(int seconds);
int DefaultLockTimeout();

// ----------------------------------------------------------------- statement

enum SDT {
    sdArray,
    sdBlob,
    sdDate,
    sdTime,
    sdTimestamp,
    sdString,
    sdSmallint,
    sdInteger,
    sdLargeint,
    sdFloat,
    sdDouble,
    sdBoolean
};
enum STT {
    stUnknown,
    stUnsupported,
    stSelect,
    stInsert,
    stUpdate,
    stDelete,
    stDDL,
    stExecProcedure,
    stSelectUpdate,
    stSetGenerator,
    stSavePoint
};

// Parameter and column indexes start at 1. Get() returns true when the value
// is NULL and then leaves the variable unchanged.
class IStatement {
public:
    virtual ~IStatement() = default;
    virtual void Prepare(const std::string &sql) = 0;
    virtual void Execute() = 0;
    virtual void Execute(const std::string &sql) = 0; // Prepare + Execute
    virtual void ExecuteImmediate(const std::string &sql) = 0;
    virtual bool Fetch() = 0; // true when a row was fetched
    virtual void Close() = 0; // closes the open cursor, keeps the prepared statement
    virtual STT Type() = 0;
    virtual int AffectedRows() = 0;
    virtual std::string Sql() const = 0;
    virtual std::string Plan() = 0;

    virtual int Parameters() = 0;
    virtual SDT ParameterType(int index) = 0;
    virtual void SetNull(int index) = 0;
    virtual void Set(int index, bool value) = 0;
    virtual void Set(int index, int16_t value) = 0;
    virtual void Set(int index, int32_t value) = 0;
    virtual void Set(int index, int64_t value) = 0;
    virtual void Set(int index, float value) = 0;
    virtual void Set(int index, double value) = 0;
    virtual void Set(int index, const std::string &value) = 0;
    virtual void Set(int index, const char *value) = 0;
    virtual void Set(int index, const void *bytes, int size) = 0; // binary text
    virtual void Set(int index, const Date &value) = 0;
    virtual void Set(int index, const Time &value) = 0;
    virtual void Set(int index, const Timestamp &value) = 0;
    virtual void Set(int index, const Blob &value) = 0;
#if defined(__LP64__)
    // int64_t is long here; literals and values of type long long go the same way.
    void Set(int index, long long value)
    {
        Set(index, (int64_t)value);
    }
#endif

    virtual int Columns() = 0;
    virtual int ColumnNum(const std::string &name) = 0; // by alias or name, case ignored; 0 when absent
    virtual const char *ColumnName(int index) = 0;
    virtual const char *ColumnAlias(int index) = 0;
    virtual const char *ColumnTable(int index) = 0;
    virtual SDT ColumnType(int index) = 0;
    virtual int ColumnSubtype(int index) = 0;
    virtual int ColumnSize(int index) = 0;
    virtual int ColumnScale(int index) = 0;
    virtual bool IsNull(int index) = 0;
    virtual bool Get(int index, bool &value) = 0;
    virtual bool Get(int index, int16_t &value) = 0;
    virtual bool Get(int index, int32_t &value) = 0;
    virtual bool Get(int index, int64_t &value) = 0;
    virtual bool Get(int index, float &value) = 0;
    virtual bool Get(int index, double &value) = 0;
    virtual bool Get(int index, std::string &value) = 0; // text, numbers formatted, text blobs read whole
    virtual bool Get(int index, Date &value) = 0;
    virtual bool Get(int index, Time &value) = 0;
    virtual bool Get(int index, Timestamp &value) = 0;
    virtual bool Get(int index, Blob &value) = 0; // binds the blob handle to the column's blob id
    bool Get(int index, int32_t *value)
    {
        return Get(index, *value);
    }
    bool Get(int index, int64_t *value)
    {
        return Get(index, *value);
    }
    bool Get(int index, float *value)
    {
        return Get(index, *value);
    }
    bool Get(int index, double *value)
    {
        return Get(index, *value);
    }
    bool Get(int index, std::string *value)
    {
        return Get(index, *value);
    }
    bool Get(const std::string &column, int32_t &value)
    {
        return Get(ColumnIndex(column), value);
    }
    bool Get(const std::string &column, double &value)
    {
        return Get(ColumnIndex(column), value);
    }
    bool Get(const std::string &column, std::string &value)
    {
        return Get(ColumnIndex(column), value);
    }

    virtual Database DatabasePtr() const = 0;
    virtual Transaction TransactionPtr() const = 0;

private:
    int ColumnIndex(const std::string &column);
};

Statement StatementFactory(Database db, Transaction tr, const std::string &sql = "");

// ---------------------------------------------------------------------- blob

// Created and written (Create, Write in pieces of 1..65535 bytes, Close) and
// its id stored through Statement::Set; or bound through Statement::Get and
// read (Open, Read until it answers 0, Close).
class IBlob {
public:
    virtual ~IBlob() = default;
    virtual void Create() = 0;
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual void Cancel() = 0;
    virtual void Write(const void *buffer, int size) = 0;
    virtual int Read(void *buffer, int size) = 0; // bytes read, 0 at the end
    virtual void Info(int *size, int *largest, int *segments) = 0;
    virtual void Save(const std::string &data) = 0; // Create, Write pieces, Close
    virtual void Load(std::string &data) = 0;       // Open, Read all, Close
    virtual bool IsOpen() const = 0;
    virtual Database DatabasePtr() const = 0;
    virtual Transaction TransactionPtr() const = 0;
    // Engine blob id (quad); used by Statement.
    virtual uint64_t Id() const = 0;
    virtual void SetId(uint64_t id) = 0;
};

Blob BlobFactory(Database db, Transaction tr);

// ------------------------------------------------------------------- service

struct User {
    std::string username;
    std::string password;
    std::string firstname;
    std::string middlename;
    std::string lastname;
    uint32_t userid = 0;
    uint32_t groupid = 0;
    bool admin = false; // the account holds the server's admin role (read only)
    void clear() { *this = User(); }
};

// The server's service manager.
class IService {
public:
    virtual ~IService() = default;
    // Seconds a later Connect waits for the server (0: the client library's
    // default, which is minutes), as Database::SetConnectTimeout.
    virtual void SetConnectTimeout(int seconds) = 0;
    virtual void Connect() = 0;
    virtual bool Connected() const = 0;
    virtual void Disconnect() = 0;
    virtual void GetVersion(std::string &version) = 0;
    virtual void GetUsers(std::vector<User> &users) = 0;
    // user.username selects the account; the other fields are filled.
    virtual void GetUser(User &user) = 0;
    virtual void AddUser(const User &user) = 0;
    // Sends only the texts that are not empty and the group id when it is not 0.
    virtual void ModifyUser(const User &user) = 0;
    virtual void RemoveUser(const std::string &username) = 0;
};

// server: "" is the embedded service manager; "host" or "host/port" a server.
Service ServiceFactory(const std::string &server, const std::string &user, const std::string &password);

} // namespace IBPP
