// Exceptions, date and time values, parameter buffers, database and transaction.
#include "fbkit/ibpp_internal.h"

#include <cctype>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

namespace IBPP {

// Builds the full text once, from the context and the message; both parts are also kept separately
// in mOrigin and mMessage.
Exception::Exception(std::string origin, std::string message) : mOrigin(std::move(origin)), mMessage(std::move(message))
{
    mWhat = "*** IBPP::Exception ***\nContext: " + mOrigin + "\nMessage: " + mMessage;
}

SQLException::SQLException(std::string origin, std::string message, int sqlCode, int engineCode)
    : Exception(std::move(origin), std::move(message)), mSqlCode(sqlCode), mEngineCode(engineCode)
{
    // An engine code of 0 means there is none, so the list stays empty instead of holding a 0.
    if (engineCode != 0)
        mEngineCodes.push_back(engineCode);
}

// The first code in the list is the primary engine code. An empty list gives 0.
SQLException::SQLException(std::string origin, std::string message, int sqlCode, std::vector<int> engineCodes)
    : Exception(std::move(origin), std::move(message)), mSqlCode(sqlCode),
      mEngineCode(engineCodes.empty() ? 0 : engineCodes.front()), mEngineCodes(std::move(engineCodes))
{
}

// Raised when Ptr's operator-> is used on a handle that holds nothing.
void ThrowNullHandle()
{
    throw LogicException("Ptr::operator->", "Null handle used.");
}

// ------------------------------------------------------------------ Date/Time

namespace {
// Days between 1970-01-01 and the civil date (proleptic Gregorian).
long DaysFromCivil(long y, unsigned m, unsigned d)
{
    // Counts January and February as the last months of the year before, so any leap day falls at
    // the end of the counted year.
    y -= m <= 2;
    // Floors the division for negative years, so each era starts on a multiple of 400.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = (unsigned)(y - era * 400);
    // Day of year counted from March 1. The month table folds into (153*mp+2)/5: March (mp 0)
    // gives 0, and January (mp 10) gives 1532/5 = 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Worked example for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 134685+92-3+306
    // = 135080. Then 4*146097+135080-719468 = 0.
    return era * 146097 + (long)doe - 719468;
}
// Inverse of DaysFromCivil: z = 0 gives back 1970, 1, 1.
void CivilFromDays(long z, int &y, int &m, int &d)
{
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = (unsigned)(z - era * 146097);
    // Takes the leap days inside the era away before dividing by 365, so the last day of a leap
    // year does not roll into the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long yy = (long)yoe + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = (int)(doy - (153 * mp + 2) / 5 + 1);
    // March-based months 10 and 11 map back to January and February. The year bump on the next
    // line undoes the shift DaysFromCivil applied.
    m = (int)(mp < 10 ? mp + 3 : mp - 9);
    y = (int)(yy + (m <= 2));
}
// So SetDate(1970, 1, 1) stores 0 + 40587 = 40587.
constexpr long kMjdOffset = 40587; // engine day 0 is 1858-11-17

bool IsLeap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
int DaysInMonth(int y, int m)
{
    // Indexed by m-1. Only valid for m from 1 to 12, which SetDate checks before calling.
    static const int dm[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : dm[m - 1];
}
// A single clock reading gives both the local broken-down time and the microsecond part, so the
// two always agree.
struct tm LocalNow(long *usec)
{
    auto now = std::chrono::system_clock::now();
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    time_t t = (time_t)(us / 1000000);
    struct tm tmv;
    localtime_r(&t, &tmv);
    if (usec)
        *usec = (long)(us % 1000000);
    return tmv;
}
} // namespace

void Date::SetDate(int year, int month, int day)
{
    // The || checks short-circuit, so DaysInMonth only ever sees a valid month. Example:
    // 2023-02-29 is rejected because DaysInMonth(2023, 2) is 28.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        throw LogicException("Date::SetDate", "Invalid date.");
    mDays = (int)(DaysFromCivil(year, (unsigned)month, (unsigned)day) + kMjdOffset);
}

void Date::GetDate(int &year, int &month, int &day) const
{
    if (!IsValid())
        throw LogicException("Date::GetDate", "Date is not set.");
    // Takes the engine offset back off to get days counted from 1970-01-01.
    CivilFromDays((long)mDays - kMjdOffset, year, month, day);
}
int Date::Year() const
{
    // Year, Month and Day each run a full conversion. Reading all three costs three conversions,
    // while GetDate gives them in one.
    int y, m, d;
    GetDate(y, m, d);
    return y;
}
int Date::Month() const
{
    int y, m, d;
    GetDate(y, m, d);
    return m;
}
int Date::Day() const
{
    int y, m, d;
    GetDate(y, m, d);
    return d;
}
void Date::Today()
{
    // tm_year counts from 1900 and tm_mon from 0, hence the corrections.
    struct tm t = LocalNow(nullptr);
    SetDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

void Time::SetTime(int hours, int minutes, int seconds, int tenthousandths)
{
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59 || tenthousandths < 0 ||
        tenthousandths > 9999)
        throw LogicException("Time::SetTime", "Invalid time.");
    // Ticks are ten-thousandths of a second since midnight. Example: 12:30:15.0001 gives
    // ((12*60+30)*60+15)*10000+1 = 450150001.
    mTime = (unsigned)(((hours * 60 + minutes) * 60 + seconds) * 10000 + tenthousandths);
}
void Time::SetTicks(unsigned ticks)
{
    // 864000000 is 86400 seconds times 10000, the first tick past 23:59:59.9999. SetTicks
    // therefore accepts the same range SetTime can produce.
    if (ticks >= 864000000u)
        throw LogicException("Time::SetTicks", "Invalid time.");
    mTime = ticks;
}
void Time::GetTime(int &hours, int &minutes, int &seconds) const
{
    hours = Hours();
    minutes = Minutes();
    seconds = Seconds();
}
void Time::GetTime(int &hours, int &minutes, int &seconds, int &tenthousandths) const
{
    GetTime(hours, minutes, seconds);
    tenthousandths = SubSeconds();
}
void Time::Now()
{
    long us = 0;
    struct tm t = LocalNow(&us);
    // A leap second (tm_sec 60) is clamped because SetTime rejects 60. Dividing microseconds (0 to
    // 999999) by 100 gives ten-thousandths from 0 to 9999.
    SetTime(t.tm_hour, t.tm_min, t.tm_sec > 59 ? 59 : t.tm_sec, (int)(us / 100));
}
void Timestamp::Now()
{
    long us = 0;
    struct tm t = LocalNow(&us);
    // Date and time come from the same clock reading, so they cannot straddle midnight.
    SetDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    SetTime(t.tm_hour, t.tm_min, t.tm_sec > 59 ? 59 : t.tm_sec, (int)(us / 100));
}

namespace {
// Counts the failures whose primary code means a lost connection. ThrowStatus increments it and
// LostConnectionSignals reads it.
std::atomic<unsigned long> gLostSignals{0};
} // namespace

// Used by ThrowStatus to count signals, by Fail to mark the attachment lost, and by Close to
// forget a handle the server has dropped.
bool IsLostConnectionCode(int engineCode)
{
    switch (engineCode) {
    case 335544721: // isc_network_error
    case 335544726: // isc_net_read_err
    case 335544727: // isc_net_write_err
    case 335544648: // isc_conn_lost
    case 335544741: // isc_lost_db_connection
    case 335544528: // isc_shutdown
    case 335544856: // isc_att_shutdown
        return true;
    default: return false;
    }
}

unsigned long LostConnectionSignals()
{
    // Only grows. A caller can compare two readings to see whether a connection loss was reported
    // in between.
    return gLostSignals.load();
}

// Lock, update and read conflicts, plus exhausted server resources. The default branch also counts
// every lost-connection code.
bool IsMomentaryCode(int engineCode)
{
    switch (engineCode) {
    case 335544336: // isc_deadlock
    case 335544345: // isc_lock_conflict
    case 335544451: // isc_update_conflict
    case 335544475: // isc_relation_lock
    case 335544476: // isc_record_lock
    case 335544510: // isc_lock_timeout
    case 335545096: // isc_read_conflict
    case 335544791: // isc_file_in_use
    case 335544373: // isc_sys_request
    case 335544389: // isc_bufexh
    case 335544430: // isc_virmemexh
    case 335544676: // isc_sort_mem_err
    case 335544691: // isc_cache_too_small
    case 335544716: // isc_svc_in_use
    case 335544744: // isc_max_att_exceeded
    case 335544761: // isc_too_many_handles
    case 335544918: // isc_att_handle_busy
    case 335544931: // isc_montabexh
    case 335544985: // isc_out_of_temp_space
    case 335544737: // isc_io_write_err (e.g. the server's disk is full)
        return true;
    default: return IsLostConnectionCode(engineCode);
    }
}

// Failures caused by a value or a constraint: arithmetic, truncation, conversion, range,
// validation, uniqueness and foreign keys.
bool IsValueCode(int engineCode)
{
    switch (engineCode) {
    case 335544321: // isc_arith_except
    case 335544914: // isc_string_truncation
    case 335544915: // isc_blob_truncation
    case 335545033: // isc_trunc_limits
    case 335544916: // isc_numeric_out_of_range
    case 335544772: // isc_exception_float_divide_by_zero
    case 335544775: // isc_exception_float_overflow
    case 335544778: // isc_exception_integer_divide_by_zero
    case 335544779: // isc_exception_integer_overflow
    case 335544334: // isc_convert_error
    case 335544810: // isc_date_range_exceeded
    case 335544912: // isc_time_range_exceeded
    case 335544913: // isc_datetime_range_exceeded
    case 335544849: // isc_malformed_string
    case 335544565: // isc_transliteration_failed
    case 335544347: // isc_not_valid
    case 335544879: // isc_not_valid_for_var
    case 335544880: // isc_not_valid_for
    case 335544558: // isc_check_constraint
    case 335544349: // isc_no_dup
    case 335544665: // isc_unique_key_violation
    case 335544466: // isc_foreign_key
    case 335544838: // isc_foreign_key_target_doesnt_exist
    case 335544839: // isc_foreign_key_references_present
        return true;
    default: return false;
    }
}

namespace detail {

// In seconds, where 0 means none. Start uses it only for write transactions whose own timeout is
// -1.
std::atomic<int> gDefaultLockTimeout{0};

// ------------------------------------------------------------------ helpers

void ThrowStatus(const char *origin, const ISC_STATUS *status)
{
    std::string msg;
    char buf[1024];
    const ISC_STATUS *pv = status;
    // Each fb_interpret call formats one message and moves pv past its clusters. The messages are
    // joined with newlines.
    while (fb_interpret(buf, sizeof buf, &pv) > 0) {
        if (!msg.empty())
            msg += "\n";
        msg += buf;
    }
    if (msg.empty())
        msg = "Unknown error.";
    int sqlcode = (int)isc_sqlcode(status);
    // The primary code is only taken when the first cluster is an engine code.
    int engine = status[0] == isc_arg_gds ? (int)status[1] : 0;
    // Counted here, before the throw, whether or not the caller catches the exception.
    if (IsLostConnectionCode(engine))
        gLostSignals.fetch_add(1);
    std::vector<int> codes;
    if (engine != 0) {
        // (type, value) pairs up to isc_arg_end; a counted string takes two values.
        for (int i = 0; i + 1 < ISC_STATUS_LENGTH && status[i] != isc_arg_end;) {
            // Only isc_arg_gds clusters are engine codes. Because engine is nonzero only when
            // status[0] is isc_arg_gds, the first code collected always equals engine.
            if (status[i] == isc_arg_gds)
                codes.push_back((int)status[i + 1]);
            i += status[i] == isc_arg_cstring ? 3 : 2;
        }
    }
    // SQLException takes the list's first entry as its primary engine code, which matches engine.
    throw SQLException(origin, msg, sqlcode, std::move(codes));
}

void ThrowLogic(const char *origin, const std::string &message)
{
    throw LogicException(origin, message);
}

// Layout is tag, one length byte, then the bytes; the single length byte sets the 255 limit.
// Example: "SYSDBA" gives tag, 6, then the six bytes.
void ParamBuffer::AddString(const char *origin, char tag, const std::string &value)
{
    if (value.size() > 255)
        ThrowLogic(origin, "Parameter too long (max 255 bytes).");
    mBuf.push_back(tag);
    mBuf.push_back((char)value.size());
    mBuf += value;
}
// Layout is tag, length 4, then the value lowest byte first. Example: 3 gives tag, 4, 3, 0, 0, 0.
// The cast to unsigned makes -1 come out as four 0xff bytes.
void ParamBuffer::AddInt(char tag, int value)
{
    mBuf.push_back(tag);
    mBuf.push_back(4);
    for (int i = 0; i < 4; i++)
        mBuf.push_back((char)(((unsigned)value >> (8 * i)) & 0xff));
}
// The length is two bytes, lowest first. Example: a 300-byte value gives tag, 0x2C, 0x01.
void ParamBuffer::AddSvcString(char tag, const std::string &value)
{
    if (value.size() > 65535)
        ThrowLogic("Service", "Parameter too long.");
    mBuf.push_back(tag);
    mBuf.push_back((char)(value.size() & 0xff));
    mBuf.push_back((char)(value.size() >> 8));
    mBuf += value;
}
// No length byte here: the four value bytes follow the tag directly.
void ParamBuffer::AddSvcInt(char tag, unsigned value)
{
    mBuf.push_back(tag);
    for (int i = 0; i < 4; i++)
        mBuf.push_back((char)((value >> (8 * i)) & 0xff));
}

int ReadInt(const char *p, int len)
{
    return (int)isc_vax_integer(p, (short)len);
}

unsigned ReadLength(const char *p)
{
    // Low byte first: the bytes 0x10, 0x02 give 0x0210 = 528.
    return (unsigned)(unsigned char)p[0] | (unsigned)(unsigned char)p[1] << 8;
}

// The cast gives null when the Database holds no DatabaseImpl, for instance when it is empty. That
// case is reported as a LogicException.
std::shared_ptr<DatabaseImpl> DbOf(const Database &db, const char *origin)
{
    auto p = std::dynamic_pointer_cast<DatabaseImpl>(db.shared());
    if (!p)
        ThrowLogic(origin, "No database given.");
    return p;
}
std::shared_ptr<TransactionImpl> TrOf(const Transaction &tr, const char *origin)
{
    auto p = std::dynamic_pointer_cast<TransactionImpl>(tr.shared());
    if (!p)
        ThrowLogic(origin, "No transaction given.");
    return p;
}

// ------------------------------------------------------------------ database

DatabaseImpl::DatabaseImpl(std::string server, std::string database, std::string user, std::string password,
                           std::string role, std::string charset, std::string createParams)
    : mServer(std::move(server)), mDatabase(std::move(database)), mUser(std::move(user)),
      mPassword(std::move(password)), mRole(std::move(role)), mCharSet(std::move(charset)),
      mCreateParams(std::move(createParams))
{
}

// Detaches only if still attached. The status is not checked, because a destructor cannot report
// it.
DatabaseImpl::~DatabaseImpl()
{
    // The last handle went: no dependent and no other thread is left.
    isc_db_handle h = mHandle.load();
    if (h) {
        ISC_STATUS_ARRAY st;
        isc_detach_database(st, &h);
        mHandle = 0;
    }
    // Secrets are not left in freed memory.
    std::fill(mPassword.begin(), mPassword.end(), '\0');
}

// Example: server "srv" and database "/data/x.fdb" give "srv:/data/x.fdb". An empty server gives a
// local path.
std::string DatabaseImpl::ConnectionString() const
{
    if (mServer.empty())
        return mDatabase;
    return mServer + ":" + mDatabase;
}

// Transactions are only collected here; Close rolls each one back through EndWithAttachment once
// mMutex is released.
void DatabaseImpl::EndDependents(std::vector<TransactionImpl *> &open)
{
    // Statements are only told, with the lock held: one going away on
    // another thread waits in Detach, so none is freed under the walk.
    for (Dependent *d : mDependents) {
        // Separates transactions from the other dependents.
        if (auto *tr = dynamic_cast<TransactionImpl *>(d))
            open.push_back(tr);
        else
            d->Detached();
    }
    // Emptied, so a dependent's later Detach finds nothing to remove.
    mDependents.clear();
}

void DatabaseImpl::Attach(Dependent *d)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mDependents.insert(d);
    // Clears any end mark left from an earlier registration, so TakeEnded does not report a stale
    // end.
    d->mEnded = false;
}

void DatabaseImpl::Detach(Dependent *d)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mDependents.erase(d);
}

// Refuses when no handle is held or a close is under way. With waitForClose set, it first waits
// for Close to finish and then checks the handle again, so it returns false after a detach.
bool DatabaseImpl::EnterCall(bool waitForClose)
{
    std::unique_lock<std::mutex> lock(mMutex);
    if (waitForClose)
        mClosed.wait(lock, [this] { return !mClosing; });
    if (!mHandle.load() || mClosing)
        return false;
    // Close waits until this count drops back to 0.
    mCalls++;
    return true;
}

void DatabaseImpl::LeaveCall()
{
    // Atomic, so it is counted before taking the lock.
    mAnswers++;
    std::lock_guard<std::mutex> lock(mMutex);
    // The last call to leave wakes a Close waiting in mCallsEnded.
    if (--mCalls == 0)
        mCallsEnded.notify_all();
}

DatabaseImpl::Call::Call(DatabaseImpl &db, const char *origin) : mDb(db), mIn(db.EnterCall(false))
{
    // The object is not fully built, so the destructor does not run. That is correct here because
    // EnterCall counted nothing.
    if (!mIn)
        ThrowLogic(origin, "Database is not connected.");
}

DatabaseImpl::Call::Call(DatabaseImpl &db, bool waitForClose) : mDb(db), mIn(db.EnterCall(waitForClose)) {}

// Only a call that entered leaves, which keeps mCalls balanced.
DatabaseImpl::Call::~Call()
{
    if (mIn)
        mDb.LeaveCall();
}

void DatabaseImpl::EndClose(bool detached)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // If the detach failed, the handle is kept and the attachment stays usable.
    if (detached) {
        mHandle = 0;
        mLost = false;
    }
    mClosing = false;
    // Wakes the EnterCall calls that were waiting with waitForClose.
    mClosed.notify_all();
}

void DatabaseImpl::HandleChanged(isc_db_handle from, isc_db_handle to)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Only replaces a handle that is still `from`. A handle a disconnect cleared to 0 in the
    // meantime is not brought back.
    if (mHandle.load() == from)
        mHandle = to;
}

namespace {
// Shared by Create and Connect. Both refuse an empty user name or password before contacting the
// server.
ParamBuffer LoginDpb(const char *origin, const std::string &user, const std::string &password, const std::string &role,
                     const std::string &charset)
{
    if (user.empty())
        ThrowLogic(origin, "Unspecified user name.");
    if (password.empty())
        ThrowLogic(origin, "Unspecified user password.");
    ParamBuffer dpb(isc_dpb_version1);
    // Every text of this layer (file name, user, password) is UTF-8,
    // whatever the process locale says.
    dpb.AddTag(isc_dpb_utf8_filename);
    // A length byte of 0: the flag carries no value.
    dpb.AddTag(0);
    dpb.AddString(origin, isc_dpb_user_name, user);
    dpb.AddString(origin, isc_dpb_password, password);
    // Role and connection character set are only sent when given.
    if (!role.empty())
        dpb.AddString(origin, isc_dpb_sql_role_name, role);
    if (!charset.empty())
        dpb.AddString(origin, isc_dpb_lc_ctype, charset);
    return dpb;
}

// Accepts 1 to 31 letters, digits or underscores. Example: "UTF8" passes and "WIN-1252" fails.
bool IsIdentifier(const std::string &s)
{
    if (s.empty() || s.size() > 31)
        return false;
    for (char c : s)
        if (!std::isalnum((unsigned char)c) && c != '_')
            return false;
    return true;
}

// The creation parameters understood: DEFAULT CHARACTER SET <name> and
// PAGE_SIZE [=] <n>; they go into the creation's parameter buffer, never into
// SQL text.
void ParseCreateParams(const std::string &params, std::string &charset, int &pageSize)
{
    std::vector<std::string> tok;
    std::string cur;
    for (char c : params) {
        // Both whitespace and '=' split tokens, so "PAGE_SIZE=8192" and "PAGE_SIZE 8192" tokenize
        // the same way.
        if (std::isspace((unsigned char)c) || c == '=') {
            if (!cur.empty())
                tok.push_back(cur), cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        tok.push_back(cur);
    // Keywords are compared without regard to case. Values keep their case because tok is read as
    // written.
    auto upper = [](std::string s) {
        for (char &c : s)
            c = (char)std::toupper((unsigned char)c);
        return s;
    };
    for (size_t i = 0; i < tok.size();) {
        std::string t = upper(tok[i]);
        // Example: `default character set "UTF8"` gives four tokens, and the quotes are stripped
        // to leave UTF8.
        if (t == "DEFAULT" && i + 3 < tok.size() && upper(tok[i + 1]) == "CHARACTER" && upper(tok[i + 2]) == "SET") {
            std::string cs = tok[i + 3];
            if (cs.size() >= 2 && cs.front() == '"' && cs.back() == '"')
                cs = cs.substr(1, cs.size() - 2);
            if (!IsIdentifier(cs))
                ThrowLogic("Database::Create", "Invalid character set name.");
            charset = cs;
            i += 4;
        } else if (t == "PAGE_SIZE" && i + 1 < tok.size()) {
            char *end = nullptr;
            long n = std::strtol(tok[i + 1].c_str(), &end, 10);
            // The whole token must be a number between 1024 and 32768. "8192" passes; "8k" fails
            // because end then points at 'k'.
            if (!end || *end || n < 1024 || n > 32768)
                ThrowLogic("Database::Create", "Invalid page size.");
            pageSize = (int)n;
            i += 2;
        } else {
            // Any other token throws, including a keyword whose value is missing, such as a
            // trailing PAGE_SIZE.
            ThrowLogic("Database::Create", "Unsupported database creation parameter: " + tok[i]);
        }
    }
}
} // namespace

// Creates the database and detaches straight away. mHandle is never set here, so the object stays
// unconnected until Connect is called.
void DatabaseImpl::Create(int dialect)
{
    const char *origin = "Database::Create";
    if (mHandle.load())
        ThrowLogic(origin, "Database is already connected.");
    if (mDatabase.empty())
        ThrowLogic(origin, "Unspecified database name.");
    if (dialect != 1 && dialect != 3)
        ThrowLogic(origin, "Only dialects 1 and 3 are supported.");
    std::string dbCharset;
    int pageSize = 0;
    // Parsed before any engine call, so bad parameters throw without contacting the server.
    ParseCreateParams(mCreateParams, dbCharset, pageSize);
    // The login carries the connection character set (mCharSet), while dbCharset becomes the new
    // database's default.
    ParamBuffer dpb = LoginDpb(origin, mUser, mPassword, mRole, mCharSet);
    dpb.AddInt(isc_dpb_sql_dialect, dialect);
    if (!dbCharset.empty())
        dpb.AddString(origin, isc_dpb_set_db_charset, dbCharset);
    if (pageSize)
        dpb.AddInt(isc_dpb_page_size, pageSize);
    std::string conn = ConnectionString();
    ISC_STATUS_ARRAY st;
    isc_db_handle h = 0;
    const ISC_STATUS created = isc_create_database(st, (short)0, conn.c_str(), &h, dpb.size(), dpb.data(), 0);
    // Counted whether the call succeeded or failed.
    mAnswers++;
    if (created)
        ThrowStatus(origin, st);
    const ISC_STATUS detached = isc_detach_database(st, &h);
    mAnswers++;
    if (detached)
        ThrowStatus(origin, st);
}

void DatabaseImpl::Connect()
{
    const char *origin = "Database::Connect";
    // Returns whenever a handle is held, even one marked lost. Disconnect forgets such a handle
    // first.
    if (mHandle.load())
        return;
    if (mDatabase.empty())
        ThrowLogic(origin, "Unspecified database name.");
    ParamBuffer dpb = LoginDpb(origin, mUser, mPassword, mRole, mCharSet);
    // Only added when positive; SetConnectTimeout stores negative values as 0.
    if (mConnectTimeout > 0)
        dpb.AddInt(isc_dpb_connect_timeout, mConnectTimeout);
    std::string conn = ConnectionString();
    ISC_STATUS_ARRAY st;
    isc_db_handle h = 0;
    const ISC_STATUS attached = isc_attach_database(st, (short)0, conn.c_str(), &h, dpb.size(), dpb.data());
    mAnswers++;
    if (attached)
        ThrowStatus(origin, st);
    // The handle and the lost mark change together under mMutex, as seen by EnterCall and Close.
    std::lock_guard<std::mutex> lock(mMutex);
    mHandle = h;
    mLost = false;
}

void DatabaseImpl::Ping()
{
    if (!mHandle.load() || mLost)
        ThrowLogic("Database::Ping", "Database is not connected.");
    // A single-item info request, used only for its round trip to the server.
    char items[] = {isc_info_ods_version, isc_info_end};
    char buf[32];
    ISC_STATUS_ARRAY st;
    // Enters only after the quick checks. The Call still throws if a close started in between.
    Call call(*this, "Database::Ping");
    if (isc_database_info(st, Handle(), sizeof items, items, sizeof buf, buf))
        Fail("Database::Ping", st);
}

void DatabaseImpl::Fail(const char *origin, const ISC_STATUS *status)
{
    // Marking the attachment lost makes Connected false and Ping throw before any further server
    // call.
    if (status[0] == isc_arg_gds && IsLostConnectionCode((int)status[1]))
        mLost = true;
    ThrowStatus(origin, status);
}

void DatabaseImpl::Abort()
{
    // Takes no lock: the call it ends may hold the thread that would wait.
    mLost = true;
    isc_db_handle h = mHandle.load();
    if (!h)
        return;
    ISC_STATUS_ARRAY st;
    // Cancels whatever runs on the attachment; the calls it ends fail and leave their Call.
    fb_cancel_operation(st, &h, fb_cancel_abort);
}

void DatabaseImpl::Close(const char *origin, bool drop)
{
    std::vector<TransactionImpl *> open;
    isc_db_handle h = 0;
    {
        std::unique_lock<std::mutex> lock(mMutex);
        h = mHandle.load();
        // Disconnect does nothing when there is no handle or another close is running. Drop throws
        // instead.
        if (!h || mClosing) {
            if (drop)
                ThrowLogic(origin, "Database is not connected.");
            return; // gone, or another thread ends it
        }
        // Set first, so EnterCall refuses new calls while this one waits.
        mClosing = true;
        // The wait releases mMutex, letting running calls take it in LeaveCall.
        mCallsEnded.wait(lock, [this] { return mCalls == 0; });
        EndDependents(open);
    }
    // Their destructors wait for EndClose: these are still there.
    for (TransactionImpl *tr : open)
        tr->EndWithAttachment();
    ISC_STATUS_ARRAY st;
    // h is a local copy. mHandle keeps its value until EndClose(true).
    const ISC_STATUS closed = drop ? isc_drop_database(st, &h) : isc_detach_database(st, &h);
    mAnswers++;
    if (closed) {
        // A connection lost on the server side cannot be detached any more:
        // forget the handle either way so that nothing touches it again.
        ISC_STATUS code = st[1];
        // A failed drop always throws and keeps the handle.
        if (!drop && (IsLostConnectionCode((int)code) || code == isc_bad_db_handle)) {
            EndClose(true);
            return;
        }
        // mClosing is cleared before throwing, so waiting calls can go on with the still-open
        // attachment.
        EndClose(false);
        ThrowStatus(origin, st);
    }
    EndClose(true);
}

void DatabaseImpl::Disconnect()
{
    Close("Database::Disconnect", false);
}

void DatabaseImpl::Drop()
{
    Close("Database::Drop", true);
}

std::string DatabaseImpl::ServerVersion()
{
    if (!mHandle.load())
        ThrowLogic("Database::ServerVersion", "Database is not connected.");
    char items[] = {isc_info_firebird_version, isc_info_end};
    char buf[512];
    ISC_STATUS_ARRAY st;
    Call call(*this, "Database::ServerVersion");
    if (isc_database_info(st, Handle(), sizeof items, items, sizeof buf, buf))
        Fail("Database::ServerVersion", st);
    if (buf[0] != isc_info_firebird_version)
        return std::string();
    int len = (int)ReadLength(buf + 1);
    // The item's length must fit inside buf after its tag and two length bytes.
    if (len < 2 || len > (int)sizeof buf - 3)
        return std::string();
    // count, then length-prefixed texts; the first is the server's version.
    const char *p = buf + 3;
    int n = (unsigned char)p[0];
    if (n < 1)
        return std::string();
    int l = (unsigned char)p[1];
    // The first text must fit inside the item after the count and length bytes.
    if (l > len - 2)
        return std::string();
    return std::string(p + 2, (size_t)l);
}

int DatabaseImpl::Dialect()
{
    if (!mHandle.load())
        ThrowLogic("Database::Dialect", "Database is not connected.");
    char items[] = {isc_info_db_sql_dialect, isc_info_end};
    char buf[64];
    ISC_STATUS_ARRAY st;
    Call call(*this, "Database::Dialect");
    if (isc_database_info(st, Handle(), sizeof items, items, sizeof buf, buf))
        Fail("Database::Dialect", st);
    if (buf[0] != isc_info_db_sql_dialect)
        return 3;
    unsigned len = ReadLength(buf + 1);
    if (len < 1 || len > 4)
        return 3;
    // Example: a reply of tag, 1, 0, 3 gives len 1 and returns 3.
    return ReadInt(buf + 3, (int)len);
}

// --------------------------------------------------------------- transaction

TransactionImpl::TransactionImpl(std::shared_ptr<DatabaseImpl> db, TAM am, TIL il, TLR lr, int lockTimeout)
    : mDb(std::move(db)), mAm(am), mIl(il), mLr(lr), mLockTimeout(lockTimeout)
{
}

TransactionImpl::~TransactionImpl()
{
    // A disconnect under way on another thread may still roll this
    // transaction back: it is waited for, not raced, and Detach comes inside
    // the Call so that no disconnect begins to end this transaction before.
    DatabaseImpl::Call call(*mDb, true);
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // The Call never throws. When the attachment is gone, call is false and the handle is only
        // forgotten, with no engine call.
        if (mHandle) {
            // Statements are marked before the rollback makes their handles stale.
            Ended();
            ISC_STATUS_ARRAY st;
            if (call)
                isc_rollback_transaction(st, &mHandle);
            mHandle = 0;
        }
    }
    mDb->Detach(this);
}

// Called with mMutex held by every path that clears mHandle. Each dependent is only marked and
// forgets its handle itself at its next use.
void TransactionImpl::Ended()
{
    std::vector<Dependent *> deps(mDependents.begin(), mDependents.end());
    mDependents.clear();
    for (Dependent *d : deps)
        d->Detached();
}

bool TransactionImpl::Attach(Dependent *d)
{
    std::lock_guard<std::mutex> lock(mMutex);
    // A dependent cannot register with a transaction that has not started or has already ended.
    if (!mHandle)
        return false;
    mDependents.insert(d);
    d->mEnded = false;
    return true;
}

void TransactionImpl::Detach(Dependent *d)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mDependents.erase(d);
}

void TransactionImpl::HandleChanged(isc_tr_handle from, isc_tr_handle to)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mHandle == from)
        mHandle = to;
}

// Example: amWrite, ilReadCommitted, lrWait, timeout 10 gives version3, write, read_committed,
// no_rec_version, wait, lock_timeout 10.
void TransactionImpl::Start()
{
    const char *origin = "Transaction::Start";
    if (Started())
        return;
    if (!mDb->Connected())
        ThrowLogic(origin, "Database is not connected.");
    ParamBuffer tpb(isc_tpb_version3);
    tpb.AddTag(mAm == amWrite ? isc_tpb_write : isc_tpb_read);
    switch (mIl) {
    case ilConcurrency: tpb.AddTag(isc_tpb_concurrency); break;
    case ilConsistency: tpb.AddTag(isc_tpb_consistency); break;
    case ilReadDirty:
        tpb.AddTag(isc_tpb_read_committed);
        tpb.AddTag(isc_tpb_rec_version);
        break;
    case ilReadCommitted:
        tpb.AddTag(isc_tpb_read_committed);
        tpb.AddTag(isc_tpb_no_rec_version);
        break;
    }
    tpb.AddTag(mLr == lrWait ? isc_tpb_wait : isc_tpb_nowait);
    int lockTimeout = mLockTimeout;
    // -1 means the process default, but only for write transactions; read-only ones get no
    // timeout.
    if (lockTimeout < 0)
        lockTimeout = mAm == amWrite ? gDefaultLockTimeout.load() : 0;
    // A nowait transaction never gets a timeout, including one coming from the process default.
    if (mLr == lrWait && lockTimeout > 0)
        tpb.AddInt(isc_tpb_lock_timeout, lockTimeout);
    DatabaseImpl::Call call(*mDb, origin);
    ISC_STATUS_ARRAY st;
    isc_tr_handle h = 0;
    if (isc_start_transaction(st, &h, 1, static_cast<isc_db_handle *>(mDb->Handle()), (unsigned short)tpb.size(),
                              tpb.data()))
        mDb->Fail(origin, st);
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Another Start on another thread won the race. This thread rolls back its own handle and
        // keeps the first one.
        if (mHandle) {
            // Another thread started this transaction meanwhile.
            isc_rollback_transaction(st, &h);
            return;
        }
        mHandle = h;
    }
    // Registered so that Close can roll it back. Attach requires being inside a Call, and call is
    // still alive here.
    mDb->Attach(this);
}

// The engine calls of a transaction run inside a database Call and under
// the transaction's lock, so that a disconnect on another thread finds it
// either still open (and rolls it back) or ended. The state is looked at
// first, so that a transaction ended by a disconnect reads as not started.
void TransactionImpl::Commit()
{
    const char *origin = "Transaction::Commit";
    // A quick check before entering a Call.
    if (!Started())
        ThrowLogic(origin, "Transaction is not started.");
    DatabaseImpl::Call call(*mDb, origin);
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Checked again under the lock, since a disconnect may have ended the transaction in
        // between.
        if (!mHandle)
            ThrowLogic(origin, "Transaction is not started.");
        ISC_STATUS_ARRAY st;
        isc_tr_handle h = mHandle;
        // On failure Fail throws before Ended, so the transaction stays started and can still be
        // rolled back.
        if (isc_commit_transaction(st, &h))
            mDb->Fail(origin, st);
        Ended();
        mHandle = 0;
    }
    // Called after the transaction's lock is released, because that lock is never held while the
    // database's lock is taken.
    mDb->Detach(this);
}

void TransactionImpl::Rollback()
{
    // Nothing to do when not started.
    if (!Started())
        return;
    // Ended already when a disconnect was under way.
    DatabaseImpl::Call call(*mDb, true);
    ISC_STATUS_ARRAY st;
    ISC_STATUS rc = 0;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mHandle)
            return;
        Ended();
        isc_tr_handle h = mHandle;
        // When the attachment is gone, the handle is dropped without any engine call.
        if (call)
            rc = isc_rollback_transaction(st, &h);
        // Cleared even if the rollback failed; the error is thrown only after cleanup.
        mHandle = 0;
    }
    mDb->Detach(this);
    if (rc)
        mDb->Fail("Transaction::Rollback", st);
}

// Keeps the same transaction open. Dependents are not ended and the registration with the database
// stays.
void TransactionImpl::CommitRetain()
{
    const char *origin = "Transaction::CommitRetain";
    if (!Started())
        ThrowLogic(origin, "Transaction is not started.");
    DatabaseImpl::Call call(*mDb, origin);
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mHandle)
        ThrowLogic(origin, "Transaction is not started.");
    ISC_STATUS_ARRAY st;
    // The engine writes through &mHandle under the lock.
    if (isc_commit_retaining(st, &mHandle))
        mDb->Fail(origin, st);
}

void TransactionImpl::RollbackRetain()
{
    const char *origin = "Transaction::RollbackRetain";
    if (!Started())
        ThrowLogic(origin, "Transaction is not started.");
    DatabaseImpl::Call call(*mDb, origin);
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mHandle)
        ThrowLogic(origin, "Transaction is not started.");
    ISC_STATUS_ARRAY st;
    // Same as CommitRetain, but the work is undone instead of written.
    if (isc_rollback_retaining(st, &mHandle))
        mDb->Fail(origin, st);
}

void TransactionImpl::EndWithAttachment()
{
    // No call is under way on the attachment and none may begin: the lock
    // need not wait on the server with the rollback.
    isc_tr_handle h;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        h = mHandle;
        // Already ended by its own Commit or Rollback.
        if (!h)
            return;
        Ended();
        mHandle = 0;
    }
    ISC_STATUS_ARRAY st;
    // Runs outside the lock. The status is ignored, as the attachment is being closed anyway.
    isc_rollback_transaction(st, &h);
}

} // namespace detail

// Contacts no server; Connect or Create does that later.
Database DatabaseFactory(const std::string &server, const std::string &database, const std::string &user,
                         const std::string &password, const std::string &role, const std::string &charset,
                         const std::string &createParams)
{
    return Database(
        std::make_shared<detail::DatabaseImpl>(server, database, user, password, role, charset, createParams));
}

Transaction TransactionFactory(Database db, TAM am, TIL il, TLR lr, int lockTimeoutSeconds)
{
    const char *origin = "TransactionFactory";
    auto impl = detail::DbOf(db, origin);
    // Accepts -1 (process default), 0 (none) or up to kMaxLockTimeout seconds.
    if (lockTimeoutSeconds < -1 || lockTimeoutSeconds > detail::kMaxLockTimeout)
        detail::ThrowLogic(origin, "Invalid lock time-out.");
    // A positive timeout is only accepted together with lrWait.
    if (lockTimeoutSeconds > 0 && lr != lrWait)
        detail::ThrowLogic(origin, "A lock time-out needs a waiting transaction.");
    return Transaction(std::make_shared<detail::TransactionImpl>(std::move(impl), am, il, lr, lockTimeoutSeconds));
}

void SetDefaultLockTimeout(int seconds)
{
    // -1 is not allowed here; 0 turns the default off.
    if (seconds < 0 || seconds > detail::kMaxLockTimeout)
        throw LogicException("SetDefaultLockTimeout", "Invalid lock time-out.");
    detail::gDefaultLockTimeout.store(seconds);
}

int DefaultLockTimeout()
{
    return detail::gDefaultLockTimeout.load();
}

} // namespace IBPP
