// Statements and blobs.
#include "fbkit/ibpp_internal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <strings.h>
#include <vector>

namespace IBPP {
namespace detail {

namespace {
// Largest blob segment, because segment lengths travel as an unsigned short.
constexpr int kMaxSegment = 65535;
// Subtype given to text bound to a parameter that is neither CHAR nor VARCHAR.
constexpr short kCharsetUtf8 = 4;

// Returns 10 to the power n, so Pow10(2) is 100. An n of zero or less gives 1, which lets callers
// pass -scale without checking the sign.
int64_t Pow10(int n)
{
    int64_t p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}
} // namespace

// ---------------------------------------------------------------------- blob

class BlobImpl : public IBlob, public Dependent {
public:
    // Shares ownership of the database and the transaction, so both outlive the blob.
    BlobImpl(std::shared_ptr<DatabaseImpl> db, std::shared_ptr<TransactionImpl> tr)
        : mDb(std::move(db)), mTr(std::move(tr))
    {
    }
    // Settle runs first, so a blob already ended with its transaction is not closed again. A blob
    // being written is cancelled and one being read is closed. When the Call guard tests false,
    // the library call is skipped, but the handle is still dropped and detached from the
    // transaction.
    ~BlobImpl() override
    {
        Settle();
        if (mHandle) {
            DatabaseImpl::Call call(*mDb, false);
            ISC_STATUS_ARRAY st;
            if (call && mWriting)
                isc_cancel_blob(st, &mHandle);
            else if (call)
                isc_close_blob(st, &mHandle);
            mHandle = 0;
            mTr->Detach(this);
        }
    }
    // Creates a new blob in the transaction in writing mode; its id is known at once. The blob
    // must register with the transaction through Attach. If the transaction ended meanwhile, the
    // new blob is cancelled so no handle is left behind. After Close the id stays, so the blob can
    // then be bound with Statement::Set.
    void Create() override
    {
        const char *origin = "Blob::Create";
        Settle();
        if (mHandle)
            ThrowLogic(origin, "Blob is already open.");
        Ready(origin);
        DatabaseImpl::Call call(*mDb, origin);
        ISC_STATUS_ARRAY st;
        isc_blob_handle h = 0;
        ISC_QUAD id;
        if (isc_create_blob2(st, mDb->Handle(), mTr->Handle(), &h, &id, 0, nullptr))
            mDb->Fail(origin, st);
        if (!mTr->Attach(this)) {
            // The transaction ended on another thread meanwhile.
            isc_cancel_blob(st, &h);
            ThrowLogic(origin, "Transaction is not started.");
        }
        mHandle = h;
        mId = id;
        mHasId = true;
        mWriting = true;
    }
    // Reopens for reading the blob whose id came from SetId or from an earlier Create. Ready
    // clears the end-of-data flag, so a blob can be read again from its start.
    void Open() override
    {
        const char *origin = "Blob::Open";
        Settle();
        if (mHandle)
            ThrowLogic(origin, "Blob is already open.");
        if (!mHasId)
            ThrowLogic(origin, "Blob has no id (not read from a column).");
        Ready(origin);
        DatabaseImpl::Call call(*mDb, origin);
        ISC_STATUS_ARRAY st;
        isc_blob_handle h = 0;
        if (isc_open_blob2(st, mDb->Handle(), mTr->Handle(), &h, &mId, 0, nullptr))
            mDb->Fail(origin, st);
        if (!mTr->Attach(this)) {
            isc_close_blob(st, &h);
            ThrowLogic(origin, "Transaction is not started.");
        }
        mHandle = h;
        mWriting = false;
    }
    // The handle is cleared and detached from the transaction before a failed close is reported.
    // The blob is therefore closed even when this call fails.
    void Close() override
    {
        Settle();
        if (!mHandle)
            ThrowLogic("Blob::Close", "Blob is not open.");
        DatabaseImpl::Call call(*mDb, "Blob::Close");
        ISC_STATUS_ARRAY st;
        ISC_STATUS rc = isc_close_blob(st, &mHandle);
        mHandle = 0;
        mTr->Detach(this);
        if (rc)
            mDb->Fail("Blob::Close", st);
    }
    // Unlike Close, it is silent when not open and ignores the status. Cancelling a blob being
    // written discards its data, so its id is dropped; a blob opened for reading keeps its id.
    void Cancel() override
    {
        Settle();
        if (!mHandle)
            return;
        DatabaseImpl::Call call(*mDb, false);
        ISC_STATUS_ARRAY st;
        if (call && mWriting)
            isc_cancel_blob(st, &mHandle);
        else if (call)
            isc_close_blob(st, &mHandle);
        mHandle = 0;
        mTr->Detach(this);
        if (mWriting)
            mHasId = false;
    }
    // Writes one segment of 1 to 65535 bytes; Save splits larger data.
    void Write(const void *buffer, int size) override
    {
        const char *origin = "Blob::Write";
        Settle();
        if (!mHandle || !mWriting)
            ThrowLogic(origin, "Blob is not created.");
        if (size < 1 || size > kMaxSegment)
            ThrowLogic(origin, "Invalid segment size (max 64Kb-1)");
        if (!buffer)
            ThrowLogic(origin, "No buffer given.");
        DatabaseImpl::Call call(*mDb, origin);
        ISC_STATUS_ARRAY st;
        if (isc_put_segment(st, &mHandle, (unsigned short)size, static_cast<const char *>(buffer)))
            mDb->Fail(origin, st);
    }
    // Fills the buffer with repeated segment reads until it is full or the data ends. For example,
    // a size of 100000 asks for 65535 and then 34465. An isc_segment result means only part of a
    // segment fit, and the bytes already got still count. Once the end is reached, mEof stays set
    // and later reads return 0 until Open or SetId.
    int Read(void *buffer, int size) override
    {
        const char *origin = "Blob::Read";
        Settle();
        if (!mHandle || mWriting)
            ThrowLogic(origin, "Blob is not open.");
        if (size < 1)
            ThrowLogic(origin, "Invalid buffer size.");
        if (!buffer)
            ThrowLogic(origin, "No buffer given.");
        DatabaseImpl::Call call(*mDb, origin);
        char *out = static_cast<char *>(buffer);
        int total = 0;
        while (total < size && !mEof) {
            unsigned short got = 0;
            unsigned short want = (unsigned short)std::min(size - total, kMaxSegment);
            ISC_STATUS_ARRAY st;
            ISC_STATUS rc = isc_get_segment(st, &mHandle, &got, want, out + total);
            if (rc == isc_segstr_eof) {
                mEof = true;
                break;
            }
            if (rc && rc != isc_segment)
                mDb->Fail(origin, st);
            total += got;
        }
        return total;
    }
    // Parses the reply as item, 2-byte length and value. An output whose item is absent is left
    // untouched, and a null output pointer is skipped.
    void Info(int *size, int *largest, int *segments) override
    {
        Settle();
        if (!mHandle)
            ThrowLogic("Blob::Info", "Blob is not open.");
        DatabaseImpl::Call call(*mDb, "Blob::Info");
        char items[] = {isc_info_blob_total_length, isc_info_blob_max_segment, isc_info_blob_num_segments};
        char buf[64];
        ISC_STATUS_ARRAY st;
        if (isc_blob_info(st, &mHandle, sizeof items, items, sizeof buf, buf))
            mDb->Fail("Blob::Info", st);
        const char *p = buf;
        // At least three bytes must remain for an item tag and its length.
        while (p < buf + sizeof buf - 3 && *p != isc_info_end) {
            char item = *p++;
            int len = (int)ReadLength(p);
            p += 2;
            if (p + len > buf + sizeof buf)
                break;
            int v = ReadInt(p, len);
            p += len;
            if (item == isc_info_blob_total_length && size)
                *size = v;
            if (item == isc_info_blob_max_segment && largest)
                *largest = v;
            if (item == isc_info_blob_num_segments && segments)
                *segments = v;
        }
    }
    // Creates, writes and closes in chunks of at most 65535 bytes: 140000 bytes go as 65535, 65535
    // and 8930. Empty data still creates an empty blob with an id.
    void Save(const std::string &data) override
    {
        Create();
        for (size_t off = 0; off < data.size(); off += kMaxSegment) {
            size_t n = std::min(data.size() - off, (size_t)kMaxSegment);
            Write(data.data() + off, (int)n);
        }
        Close();
    }
    // Reads until Read returns 0. Data is swapped in only at the end, so it stays unchanged if
    // Open, Read or Close throws.
    void Load(std::string &data) override
    {
        Open();
        std::string out;
        std::vector<char> buf(kMaxSegment);
        int n;
        while ((n = Read(buf.data(), (int)buf.size())) > 0)
            out.append(buf.data(), (size_t)n);
        Close();
        data.swap(out);
    }
    // Also false once the owning transaction has marked the blob ended, even though mHandle has
    // not yet been cleared.
    bool IsOpen() const override { return mHandle != 0 && !EndPending(); }
    Database DatabasePtr() const override { return Database(mDb); }
    Transaction TransactionPtr() const override { return Transaction(mTr); }
    // Copies the eight id bytes into an integer. SetId copies them back unchanged, so an id
    // round-trips through a column and Get.
    uint64_t Id() const override
    {
        if (!mHasId)
            ThrowLogic("Blob::Id", "Blob has no id.");
        uint64_t v;
        std::memcpy(&v, &mId, sizeof v);
        return v;
    }
    // Refuses while open. It resets the end flag so the next Open reads from the start.
    void SetId(uint64_t id) override
    {
        Settle();
        if (mHandle)
            ThrowLogic("Blob::SetId", "Blob is open.");
        std::memcpy(&mId, &id, sizeof id);
        mHasId = true;
        mEof = false;
    }

private:
    // The transaction ended (maybe on another thread) and took the blob with it.
    void Settle()
    {
        if (TakeEnded())
            mHandle = 0;
    }
    // Also clears the end flag, so every Create or Open starts unread.
    void Ready(const char *origin)
    {
        if (!mDb->Connected())
            ThrowLogic(origin, "Database is not connected.");
        if (!mTr->Started())
            ThrowLogic(origin, "Transaction is not started.");
        mEof = false;
    }
    std::shared_ptr<DatabaseImpl> mDb;
    std::shared_ptr<TransactionImpl> mTr;
    isc_blob_handle mHandle = 0;
    ISC_QUAD mId{};
    bool mHasId = false, mWriting = false, mEof = false;
};

// ----------------------------------------------------------------- statement

struct Var {
    // Storage that sqldata points to; it must live as long as the descriptor uses it.
    std::vector<char> buf;
    // Indicator that sqlind points to: -1 marks NULL, 0 a value.
    short ind = 0;
    // The parameter as described at prepare time. Set overwrites the XSQLVAR type and length, so
    // SetNull and later Set calls read the declared type from here.
    short origType = 0, origSubtype = 0, origLen = 0, origScale = 0;
    // Execute refuses to run while any parameter still has this false.
    bool set = false;
};

// Owns one malloc'd XSQLDA and is not copyable, so the descriptor is never freed twice.
class Sqlda {
public:
    Sqlda() { Resize(1); }
    ~Sqlda() { std::free(mDa); }
    Sqlda(const Sqlda &) = delete;
    Sqlda &operator=(const Sqlda &) = delete;
    // Replaces the descriptor with a zeroed one able to hold n variables; earlier contents are
    // lost. sqln is the capacity, and describe fills sqld.
    void Resize(int n)
    {
        std::free(mDa);
        mDa = static_cast<XSQLDA *>(std::calloc(1, XSQLDA_LENGTH(n)));
        if (!mDa)
            throw std::bad_alloc();
        mDa->version = SQLDA_VERSION1;
        mDa->sqln = (short)n;
    }
    XSQLDA *operator->() { return mDa; }
    XSQLDA *get() { return mDa; }

private:
    XSQLDA *mDa = nullptr;
};

// Usage order is Prepare, then Set for each parameter, Execute, and Fetch with Get per row. The
// statement registers with the database through Attach, so closing the attachment marks it ended.
// Settle then clears the handle and cursor state before any use.
class StatementImpl : public IStatement, public Dependent {
public:
    StatementImpl(std::shared_ptr<DatabaseImpl> db, std::shared_ptr<TransactionImpl> tr)
        : mDb(std::move(db)), mTr(std::move(tr))
    {
    }
    ~StatementImpl() override { Free(); }

    void Prepare(const std::string &sql) override;
    void Execute() override;
    void Execute(const std::string &sql) override
    {
        Prepare(sql);
        Execute();
    }
    // Runs the text directly in dialect 3 without parameters, leaving any prepared statement and
    // its cursor as they are.
    void ExecuteImmediate(const std::string &sql) override
    {
        const char *origin = "Statement::ExecuteImmediate";
        Ready(origin);
        DatabaseImpl::Call call(*mDb, origin);
        ISC_STATUS_ARRAY st;
        if (isc_dsql_execute_immediate(st, mDb->Handle(), mTr->Handle(), 0, sql.c_str(), 3, nullptr))
            mDb->Fail(origin, st);
    }
    bool Fetch() override;
    void Close() override { CloseCursor(); }
    STT Type() override { return mType; }
    int AffectedRows() override;
    std::string Sql() const override { return mSql; }
    std::string Plan() override;

    // Returns 0 rather than throwing when not prepared or already ended.
    int Parameters() override
    {
        Settle();
        return mHandle ? mIn->sqld : 0;
    }
    SDT ParameterType(int index) override
    {
        Var &v = Param("Statement::ParameterType", index);
        return ToSdt(v.origType, v.origSubtype);
    }
    // Keeps the declared type and scale with the nullable bit set. The buffer is zero-filled to at
    // least 10 bytes so the library still gets a data pointer. A parameter of SQL_NULL type gets
    // length 0.
    void SetNull(int index) override
    {
        Var &v = Param("Statement::SetNull", index);
        XSQLVAR &x = mIn->sqlvar[index - 1];
        v.buf.assign(std::max<int>(v.origLen, 8) + 2, 0);
        x.sqltype = (short)(v.origType | 1);
        x.sqlsubtype = v.origSubtype;
        x.sqllen = v.origLen;
        x.sqlscale = v.origScale;
        if (v.origType == SQL_NULL)
            x.sqllen = 0;
        Bind(v, x, -1);
    }
    // A BOOLEAN parameter gets one byte. Any other parameter type receives the value as a smallint
    // 1 or 0.
    void Set(int index, bool value) override
    {
        Var &v = Param("Statement::Set[bool]", index);
        if (v.origType == SQL_BOOLEAN)
            SetRaw(index, SQL_BOOLEAN, 0, &value, 1);
        else
            Set(index, (int16_t)(value ? 1 : 0));
    }
    // Each numeric overload binds the value with its own C type and scale 0, not with the
    // parameter's declared type.
    void Set(int index, int16_t value) override { SetRaw(index, SQL_SHORT, 0, &value, sizeof value); }
    void Set(int index, int32_t value) override { SetRaw(index, SQL_LONG, 0, &value, sizeof value); }
    void Set(int index, int64_t value) override { SetRaw(index, SQL_INT64, 0, &value, sizeof value); }
    void Set(int index, float value) override { SetRaw(index, SQL_FLOAT, 0, &value, sizeof value); }
    void Set(int index, double value) override { SetRaw(index, SQL_DOUBLE, 0, &value, sizeof value); }
    void Set(int index, const std::string &value) override { Set(index, value.data(), (int)value.size()); }
    // A null pointer binds SQL NULL instead of an empty string.
    void Set(int index, const char *value) override
    {
        if (!value)
            SetNull(index);
        else
            Set(index, value, (int)std::strlen(value));
    }
    void Set(int index, const void *bytes, int size) override;
    void Set(int index, const Date &value) override
    {
        if (!value.IsValid())
            ThrowLogic("Statement::Set[Date]", "Date is not set.");
        ISC_DATE d = value.GetDays();
        SetRaw(index, SQL_TYPE_DATE, 0, &d, sizeof d);
    }
    // No validity check is made here, unlike for Date and Timestamp.
    void Set(int index, const Time &value) override
    {
        ISC_TIME t = value.GetTicks();
        SetRaw(index, SQL_TYPE_TIME, 0, &t, sizeof t);
    }
    void Set(int index, const Timestamp &value) override
    {
        if (!value.IsValid())
            ThrowLogic("Statement::Set[Timestamp]", "Timestamp is not set.");
        ISC_TIMESTAMP ts;
        ts.timestamp_date = value.GetDays();
        ts.timestamp_time = value.GetTicks();
        SetRaw(index, SQL_TIMESTAMP, 0, &ts, sizeof ts);
    }
    // Binds the blob's 8-byte id. The declared subtype is kept when the parameter is a blob, and 0
    // is used otherwise. Id throws when the blob never got one.
    void Set(int index, const Blob &value) override
    {
        const char *origin = "Statement::Set[Blob]";
        if (!value)
            ThrowLogic(origin, "No blob given.");
        Var &v = Param(origin, index);
        uint64_t id = value->Id();
        SetRaw(index, SQL_BLOB, v.origType == SQL_BLOB ? v.origSubtype : 0, &id, sizeof id);
    }

    int Columns() override
    {
        Settle();
        return mHandle ? mOut->sqld : 0;
    }
    // Returns a 1-based index or 0. Aliases are tried first, then column names, each ignoring case
    // and requiring equal length. So "name" finds a column aliased NAME before any column whose
    // underlying name is NAME.
    int ColumnNum(const std::string &name) override
    {
        for (int i = 0; i < Columns(); i++) {
            const XSQLVAR &x = mOut->sqlvar[i];
            if (strncasecmp(name.c_str(), x.aliasname, (size_t)x.aliasname_length) == 0 &&
                name.size() == (size_t)x.aliasname_length)
                return i + 1;
        }
        for (int i = 0; i < Columns(); i++) {
            const XSQLVAR &x = mOut->sqlvar[i];
            if (strncasecmp(name.c_str(), x.sqlname, (size_t)x.sqlname_length) == 0 &&
                name.size() == (size_t)x.sqlname_length)
                return i + 1;
        }
        return 0;
    }
    // Name keeps three strings per column, so these pointers stay valid until the same query runs
    // again or the statement is re-prepared.
    const char *ColumnName(int index) override { return Name(index, 0); }
    const char *ColumnAlias(int index) override { return Name(index, 1); }
    const char *ColumnTable(int index) override { return Name(index, 2); }
    SDT ColumnType(int index) override
    {
        XSQLVAR &x = Col("Statement::ColumnType", index);
        return ToSdt((short)(x.sqltype & ~1), x.sqlsubtype);
    }
    int ColumnSubtype(int index) override { return Col("Statement::ColumnSubtype", index).sqlsubtype; }
    int ColumnSize(int index) override { return Col("Statement::ColumnSize", index).sqllen; }
    // Negated, so a column with two decimals reports 2.
    int ColumnScale(int index) override { return -Col("Statement::ColumnScale", index).sqlscale; }
    bool IsNull(int index) override
    {
        XSQLVAR &x = Col("Statement::IsNull", index);
        if (!mRow)
            ThrowLogic("Statement::IsNull", "No row fetched.");
        // Every column is made nullable in Prepare, so the indicator is always set after a fetch.
        return (x.sqltype & 1) && *x.sqlind < 0;
    }
    // Every Get returns true for NULL and leaves value untouched in that case. Integers, floats
    // and booleans all convert to bool.
    bool Get(int index, bool &value) override
    {
        int64_t v;
        if (GetInt("Statement::Get[bool]", index, v))
            return true;
        value = v != 0;
        return false;
    }
    // Throws when the value does not fit T, for example 40000 into int16.
    bool Get(int index, int16_t &value) override { return GetRanged("Statement::Get[int16]", index, value); }
    bool Get(int index, int32_t &value) override { return GetRanged("Statement::Get[int]", index, value); }
    bool Get(int index, int64_t &value) override { return GetInt("Statement::Get[int64]", index, value); }
    // Read as double, then narrowed to float.
    bool Get(int index, float &value) override
    {
        double d;
        if (GetDouble("Statement::Get[float]", index, d))
            return true;
        value = (float)d;
        return false;
    }
    bool Get(int index, double &value) override { return GetDouble("Statement::Get[double]", index, value); }
    bool Get(int index, std::string &value) override;
    // A TIMESTAMP column gives only its date part.
    bool Get(int index, Date &value) override
    {
        const char *origin = "Statement::Get[Date]";
        XSQLVAR *x = Value(origin, index);
        if (!x)
            return true;
        short t = (short)(x->sqltype & ~1);
        if (t == SQL_TYPE_DATE)
            value.SetDays(*reinterpret_cast<ISC_DATE *>(x->sqldata));
        else if (t == SQL_TIMESTAMP)
            value.SetDays(reinterpret_cast<ISC_TIMESTAMP *>(x->sqldata)->timestamp_date);
        else
            throw WrongType(origin, "Incompatible types.");
        return false;
    }
    bool Get(int index, Time &value) override
    {
        const char *origin = "Statement::Get[Time]";
        XSQLVAR *x = Value(origin, index);
        if (!x)
            return true;
        short t = (short)(x->sqltype & ~1);
        if (t == SQL_TYPE_TIME)
            value.SetTicks(*reinterpret_cast<ISC_TIME *>(x->sqldata));
        else if (t == SQL_TIMESTAMP)
            value.SetTicks(reinterpret_cast<ISC_TIMESTAMP *>(x->sqldata)->timestamp_time);
        else
            throw WrongType(origin, "Incompatible types.");
        return false;
    }
    // A DATE column gives midnight.
    bool Get(int index, Timestamp &value) override
    {
        const char *origin = "Statement::Get[Timestamp]";
        XSQLVAR *x = Value(origin, index);
        if (!x)
            return true;
        short t = (short)(x->sqltype & ~1);
        if (t == SQL_TIMESTAMP) {
            auto *ts = reinterpret_cast<ISC_TIMESTAMP *>(x->sqldata);
            value.SetDays(ts->timestamp_date);
            value.SetTicks(ts->timestamp_time);
        } else if (t == SQL_TYPE_DATE) {
            value.SetDays(*reinterpret_cast<ISC_DATE *>(x->sqldata));
            value.SetTicks(0);
        } else {
            throw WrongType(origin, "Incompatible types.");
        }
        return false;
    }
    // Makes a new blob when value is empty and reuses it otherwise. SetId throws if that blob is
    // still open.
    bool Get(int index, Blob &value) override
    {
        const char *origin = "Statement::Get[Blob]";
        XSQLVAR *x = Value(origin, index);
        if (!x)
            return true;
        if ((x->sqltype & ~1) != SQL_BLOB)
            throw WrongType(origin, "Incompatible types.");
        if (!value)
            value = BlobFactory(Database(mDb), Transaction(mTr));
        uint64_t id;
        std::memcpy(&id, x->sqldata, sizeof id);
        value->SetId(id);
        return false;
    }

    Database DatabasePtr() const override { return Database(mDb); }
    Transaction TransactionPtr() const override { return Transaction(mTr); }

private:
    // The attachment is gone (maybe ended on another thread) and took the
    // statement with it.
    void Settle()
    {
        if (TakeEnded()) {
            mHandle = 0;
            mCursor = false;
            mRow = false;
        }
    }
    void Ready(const char *origin)
    {
        if (!mDb->Connected())
            ThrowLogic(origin, "Database is not connected.");
        if (!mTr->Started())
            ThrowLogic(origin, "Transaction is not started.");
    }
    // Settle runs first, so a handle that ended with the attachment is not freed twice. It then
    // detaches from the database so the statement is no longer marked.
    void Free()
    {
        Settle();
        if (mHandle) {
            // Not while a disconnect is under way: the detach frees it.
            DatabaseImpl::Call call(*mDb, false);
            ISC_STATUS_ARRAY st;
            if (call)
                isc_dsql_free_statement(st, &mHandle, DSQL_drop);
            mHandle = 0;
            mDb->Detach(this);
        }
        mCursor = mRow = false;
    }
    // Clears the row flag as well, so Get throws until the next fetch.
    void CloseCursor()
    {
        Settle();
        if (mCursor && mHandle) {
            DatabaseImpl::Call call(*mDb, false);
            ISC_STATUS_ARRAY st;
            if (call)
                isc_dsql_free_statement(st, &mHandle, DSQL_close); // a cursor closed by a commit fails harmlessly
        }
        mCursor = mRow = false;
    }
    // Types not listed fall back to sdString.
    static SDT ToSdt(short type, short subtype)
    {
        switch (type) {
        case SQL_ARRAY: return sdArray;
        case SQL_BLOB: return sdBlob;
        case SQL_TYPE_DATE: return sdDate;
        case SQL_TYPE_TIME: return sdTime;
        case SQL_TIMESTAMP: return sdTimestamp;
        case SQL_TEXT:
        case SQL_VARYING: return sdString;
        case SQL_SHORT: return sdSmallint;
        case SQL_LONG: return sdInteger;
        case SQL_INT64: return sdLargeint;
        case SQL_FLOAT: return sdFloat;
        case SQL_DOUBLE:
        case SQL_D_FLOAT: return sdDouble;
        case SQL_BOOLEAN: return sdBoolean;
        default: return sdString;
        }
    }
    // Indexes are 1-based: index 1 is mParams[0].
    Var &Param(const char *origin, int index)
    {
        Settle();
        if (!mHandle)
            ThrowLogic(origin, "Statement is not prepared.");
        if (index < 1 || index > mIn->sqld)
            ThrowLogic(origin, "Parameter index out of range.");
        return mParams[(size_t)index - 1];
    }
    XSQLVAR &Col(const char *origin, int index)
    {
        Settle();
        if (!mHandle)
            ThrowLogic(origin, "Statement is not prepared.");
        if (index < 1 || index > mOut->sqld)
            ThrowLogic(origin, "Column index out of range.");
        return mOut->sqlvar[index - 1];
    }
    // The column of the current row, or null when it is NULL.
    XSQLVAR *Value(const char *origin, int index)
    {
        XSQLVAR &x = Col(origin, index);
        if (!mRow)
            ThrowLogic(origin, "No row fetched.");
        if ((x.sqltype & 1) && *x.sqlind < 0)
            return nullptr;
        return &x;
    }
    // Slot (index-1)*3+which holds the copy, so the alias of column 2 lives in slot 4.
    const char *Name(int index, int which)
    {
        XSQLVAR &x = Col("Statement::ColumnName", index);
        std::string &s = mNames[(size_t)(index - 1) * 3 + (size_t)which];
        if (which == 0)
            s.assign(x.sqlname, (size_t)x.sqlname_length);
        else if (which == 1)
            s.assign(x.aliasname, (size_t)x.aliasname_length);
        else
            s.assign(x.relname, (size_t)x.relname_length);
        return s.c_str();
    }
    // Points the descriptor at v's storage and indicator and marks the parameter set. v.buf must
    // not be resized afterwards.
    void Bind(Var &v, XSQLVAR &x, short ind)
    {
        v.ind = ind;
        x.sqldata = v.buf.data();
        x.sqlind = &v.ind;
        v.set = true;
    }
    // Copies the bytes and rebinds the descriptor with the given type, nullable, scale 0 and
    // indicator 0. len is stored as a short, which is why string parameters are capped at 32765
    // bytes.
    void SetRaw(int index, short type, short subtype, const void *data, int len)
    {
        Var &v = Param("Statement::Set", index);
        XSQLVAR &x = mIn->sqlvar[index - 1];
        v.buf.assign(static_cast<const char *>(data), static_cast<const char *>(data) + len);
        // An empty text still needs a data pointer: the client library
        // refuses a parameter whose sqldata is null.
        if (v.buf.empty())
            v.buf.reserve(1);
        x.sqltype = (short)(type | 1);
        x.sqlsubtype = subtype;
        x.sqlscale = 0;
        x.sqllen = (short)len;
        Bind(v, x, 0);
    }
    bool GetInt(const char *origin, int index, int64_t &value);
    bool GetDouble(const char *origin, int index, double &value);
    template <class T>
    bool GetRanged(const char *origin, int index, T &value)
    {
        int64_t v;
        if (GetInt(origin, index, v))
            return true;
        if (v < (int64_t)std::numeric_limits<T>::min() || v > (int64_t)std::numeric_limits<T>::max())
            throw WrongType(origin, "Value out of range.");
        value = (T)v;
        return false;
    }
    std::string Info(char item);

    // mDb and mTr are kept alive by these shared pointers.
    std::shared_ptr<DatabaseImpl> mDb;
    std::shared_ptr<TransactionImpl> mTr;
    isc_stmt_handle mHandle = 0;
    // mIn describes the parameters and mOut the columns. Their sqlvar entries point into mParams
    // and mCols.
    Sqlda mIn, mOut;
    std::vector<Var> mParams, mCols;
    // Three names per column: name, alias and table.
    std::vector<std::string> mNames;
    std::string mSql;
    STT mType = stUnknown;
    // mProcRowPending is true when Execute already filled the single procedure row that the next
    // Fetch must report.
    bool mCursor = false, mRow = false, mProcRowPending = false;
};

// Frees any earlier handle first, then allocates and registers the new one with the database. Both
// descriptors start with room for one variable. When describe reports more, they are resized and
// described again. Each column then gets its own buffer, and the statement type is read last.
void StatementImpl::Prepare(const std::string &sql)
{
    const char *origin = "Statement::Prepare";
    Ready(origin);
    if (sql.empty())
        ThrowLogic(origin, "SQL statement is empty.");
    if (sql.size() > 65535)
        ThrowLogic(origin, "SQL statement is too long.");
    Free();
    mSql = sql;
    DatabaseImpl::Call call(*mDb, origin);
    ISC_STATUS_ARRAY st;
    isc_stmt_handle h = 0;
    if (isc_dsql_allocate_statement(st, mDb->Handle(), &h))
        mDb->Fail(origin, st);
    mHandle = h;
    mDb->Attach(this);
    mOut.Resize(1);
    // A failed prepare frees the new handle so it is not left registered.
    if (isc_dsql_prepare(st, mTr->Handle(), &mHandle, (unsigned short)sql.size(), sql.c_str(), 3, mOut.get())) {
        Free();
        mDb->Fail(origin, st);
    }
    if (mOut->sqld > mOut->sqln) {
        mOut.Resize(mOut->sqld);
        if (isc_dsql_describe(st, &mHandle, 1, mOut.get()))
            mDb->Fail(origin, st);
    }
    mIn.Resize(1);
    if (isc_dsql_describe_bind(st, &mHandle, 1, mIn.get()))
        mDb->Fail(origin, st);
    if (mIn->sqld > mIn->sqln) {
        mIn.Resize(mIn->sqld);
        if (isc_dsql_describe_bind(st, &mHandle, 1, mIn.get()))
            mDb->Fail(origin, st);
    }
    mParams.assign((size_t)mIn->sqld, Var());
    for (int i = 0; i < mIn->sqld; i++) {
        XSQLVAR &x = mIn->sqlvar[i];
        Var &v = mParams[(size_t)i];
        v.origType = (short)(x.sqltype & ~1);
        v.origSubtype = x.sqlsubtype;
        v.origLen = x.sqllen;
        v.origScale = x.sqlscale;
    }
    mCols.assign((size_t)mOut->sqld, Var());
    mNames.assign((size_t)mOut->sqld * 3, std::string());
    for (int i = 0; i < mOut->sqld; i++) {
        XSQLVAR &x = mOut->sqlvar[i];
        Var &v = mCols[(size_t)i];
        short t = (short)(x.sqltype & ~1);
        // VARCHAR needs 2 extra bytes for its length prefix, and every buffer gets 8 spare bytes.
        // VARCHAR(10) gets 20 bytes and INTEGER gets 12.
        size_t size = t == SQL_VARYING ? (size_t)x.sqllen + 2 : (size_t)std::max<short>(x.sqllen, 1);
        v.buf.assign(size + 8, 0);
        // Forcing the nullable bit makes every fetch fill sqlind, which IsNull and Value read.
        x.sqltype = (short)(t | 1);
        x.sqldata = v.buf.data();
        x.sqlind = &v.ind;
    }
    std::string type = Info(isc_info_sql_stmt_type);
    // The reply is item, 2-byte length and value, so the code starts at offset 3. A reply of fewer
    // than 3 bytes gives code 0, which becomes stUnknown.
    int code = type.size() >= 3 ? ReadInt(type.data() + 3, (int)ReadLength(type.data() + 1)) : 0;
    switch (code) {
    case isc_info_sql_stmt_select: mType = stSelect; break;
    case isc_info_sql_stmt_insert: mType = stInsert; break;
    case isc_info_sql_stmt_update: mType = stUpdate; break;
    case isc_info_sql_stmt_delete: mType = stDelete; break;
    case isc_info_sql_stmt_ddl: mType = stDDL; break;
    case isc_info_sql_stmt_exec_procedure: mType = stExecProcedure; break;
    case isc_info_sql_stmt_select_for_upd: mType = stSelectUpdate; break;
    case isc_info_sql_stmt_set_generator: mType = stSetGenerator; break;
    case isc_info_sql_stmt_savepoint: mType = stSavePoint; break;
    case isc_info_sql_stmt_start_trans:
    case isc_info_sql_stmt_commit:
    case isc_info_sql_stmt_rollback: mType = stUnsupported; break;
    default: mType = stUnknown; break;
    }
    // A prepared COMMIT or similar is freed and refused, leaving the statement unprepared.
    if (mType == stUnsupported) {
        Free();
        ThrowLogic(origin, "Transaction control statements are not supported; use the Transaction object.");
    }
}

// Returns the item's bytes including its 3-byte header. It returns an empty string when the reply
// starts with another item or its length overruns the buffer. Only plans get the large buffer,
// whose size must fit the short length argument.
std::string StatementImpl::Info(char item)
{
    char items[] = {item, isc_info_end};
    std::vector<char> buf(item == isc_info_sql_get_plan ? 32767 : 256); // the length goes as a short
    DatabaseImpl::Call call(*mDb, "Statement::Info");
    ISC_STATUS_ARRAY st;
    if (isc_dsql_sql_info(st, &mHandle, sizeof items, items, (short)buf.size(), buf.data()))
        mDb->Fail("Statement::Info", st);
    if (buf[0] != item)
        return std::string();
    size_t len = ReadLength(buf.data() + 1);
    if (len + 3 > buf.size())
        return std::string();
    return std::string(buf.data(), len + 3);
}

// Every parameter must have been set. Any previous cursor is closed before running. A procedure
// with outputs returns its single row straight into mOut, and the first Fetch reports it.
// Otherwise a cursor is open only for SELECT kinds that have columns.
void StatementImpl::Execute()
{
    const char *origin = "Statement::Execute";
    Settle();
    if (!mHandle)
        ThrowLogic(origin, "Statement is not prepared.");
    Ready(origin);
    for (int i = 0; i < mIn->sqld; i++)
        if (!mParams[(size_t)i].set)
            ThrowLogic(origin, "Parameter " + std::to_string(i + 1) + " has not been set.");
    CloseCursor();
    mProcRowPending = false;
    DatabaseImpl::Call call(*mDb, origin);
    ISC_STATUS_ARRAY st;
    XSQLDA *in = mIn->sqld > 0 ? mIn.get() : nullptr;
    if (mType == stExecProcedure && mOut->sqld > 0) {
        if (isc_dsql_execute2(st, mTr->Handle(), &mHandle, 1, in, mOut.get()))
            mDb->Fail(origin, st);
        mRow = true;
        mProcRowPending = true;
        return;
    }
    if (isc_dsql_execute(st, mTr->Handle(), &mHandle, 1, in))
        mDb->Fail(origin, st);
    mCursor = mOut->sqld > 0 && (mType == stSelect || mType == stSelectUpdate);
}

// A procedure yields true once and then false. For a cursor, indicators are reset before each
// fetch. Code 100 means no more rows: the cursor is closed, so a further Fetch throws.
bool StatementImpl::Fetch()
{
    const char *origin = "Statement::Fetch";
    Settle();
    if (mProcRowPending) {
        mProcRowPending = false;
        return true;
    }
    if (!mCursor) {
        if (mType == stExecProcedure) {
            mRow = false;
            return false;
        }
        ThrowLogic(origin, "No open cursor: execute a SELECT first.");
    }
    for (Var &v : mCols)
        v.ind = 0;
    ISC_STATUS_ARRAY st;
    ISC_STATUS rc;
    {
        DatabaseImpl::Call call(*mDb, origin);
        rc = isc_dsql_fetch(st, &mHandle, 1, mOut.get());
    }
    if (rc == 100) {
        CloseCursor();
        return false;
    }
    if (rc) {
        mRow = false;
        mDb->Fail(origin, st);
    }
    mRow = true;
    return true;
}

// Skips the outer 3-byte header, then sums the insert, update and delete counts; other counts are
// ignored. An empty reply gives 0.
int StatementImpl::AffectedRows()
{
    Settle();
    if (!mHandle)
        ThrowLogic("Statement::AffectedRows", "Statement is not prepared.");
    std::string info = Info(isc_info_sql_records);
    if (info.size() < 3)
        return 0;
    int total = 0;
    const char *p = info.data() + 3, *end = info.data() + info.size();
    while (p + 3 <= end && *p != isc_info_end) {
        char item = *p++;
        int len = (int)ReadLength(p);
        p += 2;
        if (p + len > end)
            break;
        int v = ReadInt(p, len);
        p += len;
        if (item == isc_info_req_insert_count || item == isc_info_req_update_count || item == isc_info_req_delete_count)
            total += v;
    }
    return total;
}

// The plan text follows the 3-byte header. Leading newlines and spaces are removed.
std::string StatementImpl::Plan()
{
    Settle();
    if (!mHandle)
        ThrowLogic("Statement::Plan", "Statement is not prepared.");
    std::string info = Info(isc_info_sql_get_plan);
    if (info.size() <= 3)
        return std::string();
    std::string plan = info.substr(3);
    while (!plan.empty() && (plan.front() == '\n' || plan.front() == ' '))
        plan.erase(plan.begin());
    return plan;
}

// A size of 0 with a null pointer is allowed and binds an empty string. A blob parameter gets the
// text saved as a new blob in the same transaction, with no length limit. Other parameters keep
// the declared charset subtype of text columns and take at most 32765 bytes.
void StatementImpl::Set(int index, const void *bytes, int size)
{
    const char *origin = "Statement::Set[string]";
    Var &v = Param(origin, index);
    if (size < 0 || (size > 0 && !bytes))
        ThrowLogic(origin, "Invalid string.");
    if (v.origType == SQL_BLOB) {
        // A text into a blob parameter: store it as a new blob.
        Blob b = BlobFactory(Database(mDb), Transaction(mTr));
        b->Save(std::string(static_cast<const char *>(bytes), (size_t)size));
        Set(index, b);
        return;
    }
    if (size > 32765)
        ThrowLogic(origin, "String too long for a parameter (max 32765 bytes).");
    short subtype = (v.origType == SQL_TEXT || v.origType == SQL_VARYING) ? v.origSubtype : kCharsetUtf8;
    SetRaw(index, SQL_TEXT, subtype, size ? bytes : "", size);
}

// Scaled integers are divided by 10^-scale, rounding half away from zero. 12345 at scale -2 gives
// q 123 and r 45; 90 is below 100, so the result is 123. -250 at scale -2 gives q -2 and r -50;
// 100 reaches 100, so the result is -3. Floats round with llround within about ±9.2e18.
bool StatementImpl::GetInt(const char *origin, int index, int64_t &value)
{
    XSQLVAR *x = Value(origin, index);
    if (!x)
        return true;
    short t = (short)(x->sqltype & ~1);
    int64_t raw;
    switch (t) {
    case SQL_SHORT: raw = *reinterpret_cast<int16_t *>(x->sqldata); break;
    case SQL_LONG: raw = *reinterpret_cast<int32_t *>(x->sqldata); break;
    case SQL_INT64: raw = *reinterpret_cast<int64_t *>(x->sqldata); break;
    case SQL_BOOLEAN: raw = *reinterpret_cast<unsigned char *>(x->sqldata) ? 1 : 0; break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
        double d = t == SQL_FLOAT ? *reinterpret_cast<float *>(x->sqldata) : *reinterpret_cast<double *>(x->sqldata);
        if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18)
            throw WrongType(origin, "Value out of range.");
        value = std::llround(d);
        return false;
    }
    default: throw WrongType(origin, "Incompatible types.");
    }
    if (x->sqlscale < 0) {
        int64_t p = Pow10(-x->sqlscale);
        int64_t q = raw / p, r = raw % p;
        if (2 * (r < 0 ? -r : r) >= p)
            q += raw < 0 ? -1 : 1; // round half away from zero
        raw = q;
    }
    value = raw;
    return false;
}

// Integers are divided by 10^-scale, so 12345 at scale -2 gives 123.45. A scale of zero or above
// divides by 1.
bool StatementImpl::GetDouble(const char *origin, int index, double &value)
{
    XSQLVAR *x = Value(origin, index);
    if (!x)
        return true;
    short t = (short)(x->sqltype & ~1);
    switch (t) {
    case SQL_FLOAT: value = *reinterpret_cast<float *>(x->sqldata); return false;
    case SQL_DOUBLE:
    case SQL_D_FLOAT: value = *reinterpret_cast<double *>(x->sqldata); return false;
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
    case SQL_BOOLEAN: {
        int64_t raw;
        if (t == SQL_SHORT)
            raw = *reinterpret_cast<int16_t *>(x->sqldata);
        else if (t == SQL_LONG)
            raw = *reinterpret_cast<int32_t *>(x->sqldata);
        else if (t == SQL_INT64)
            raw = *reinterpret_cast<int64_t *>(x->sqldata);
        else
            raw = *reinterpret_cast<unsigned char *>(x->sqldata) ? 1 : 0;
        value = (double)raw / (double)Pow10(-x->sqlscale);
        return false;
    }
    default: throw WrongType(origin, "Incompatible types.");
    }
}

// CHAR loses trailing blanks, and VARCHAR uses its 2-byte length prefix. Scaled integers print
// exactly with a zero-padded fraction: -5 at scale -2 gives "-0.05". Floats use 9 and doubles 17
// significant digits so they read back unchanged. Dates print as year-month-day, and blobs are
// loaded whole.
bool StatementImpl::Get(int index, std::string &value)
{
    const char *origin = "Statement::Get[string]";
    XSQLVAR *x = Value(origin, index);
    if (!x)
        return true;
    short t = (short)(x->sqltype & ~1);
    char buf[64];
    switch (t) {
    case SQL_TEXT: {
        std::string s(x->sqldata, (size_t)x->sqllen);
        while (!s.empty() && s.back() == ' ')
            s.pop_back(); // CHAR pads with blanks
        value.swap(s);
        return false;
    }
    case SQL_VARYING: {
        int16_t len;
        std::memcpy(&len, x->sqldata, sizeof len);
        if (len < 0 || len > x->sqllen)
            ThrowLogic(origin, "Corrupt text value.");
        value.assign(x->sqldata + 2, (size_t)len);
        return false;
    }
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
        int64_t raw = t == SQL_SHORT  ? *reinterpret_cast<int16_t *>(x->sqldata)
                      : t == SQL_LONG ? *reinterpret_cast<int32_t *>(x->sqldata)
                                      : *reinterpret_cast<int64_t *>(x->sqldata);
        // Scales beyond -18 are printed unscaled, because Pow10 would exceed int64.
        if (x->sqlscale < 0 && x->sqlscale >= -18) {
            int64_t p = Pow10(-x->sqlscale);
            uint64_t a = raw < 0 ? (uint64_t)0 - (uint64_t)raw : (uint64_t)raw;
            std::snprintf(buf, sizeof buf, "%s%llu.%0*llu", raw < 0 ? "-" : "", (unsigned long long)(a / (uint64_t)p),
                          (int)(-x->sqlscale), (unsigned long long)(a % (uint64_t)p));
        } else {
            std::snprintf(buf, sizeof buf, "%lld", (long long)raw);
        }
        value = buf;
        return false;
    }
    case SQL_FLOAT:
        std::snprintf(buf, sizeof buf, "%.9g", *reinterpret_cast<float *>(x->sqldata));
        value = buf;
        return false;
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        std::snprintf(buf, sizeof buf, "%.17g", *reinterpret_cast<double *>(x->sqldata));
        value = buf;
        return false;
    case SQL_BOOLEAN: value = *reinterpret_cast<unsigned char *>(x->sqldata) ? "true" : "false"; return false;
    case SQL_TYPE_DATE:
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIME: {
        Timestamp ts;
        if (t == SQL_TYPE_TIME) {
            ts.SetTicks(*reinterpret_cast<ISC_TIME *>(x->sqldata));
            std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", ts.Hours(), ts.Minutes(), ts.Seconds());
        } else {
            // Get(Timestamp) accepts both DATE and TIMESTAMP, so one path fills the date for
            // either.
            Get(index, ts);
            int y, m, d;
            ts.GetDate(y, m, d);
            if (t == SQL_TYPE_DATE)
                std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
            else
                std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, ts.Hours(), ts.Minutes(),
                              ts.Seconds());
        }
        value = buf;
        return false;
    }
    case SQL_BLOB: {
        Blob b;
        // Get creates a blob in this statement's transaction; Load then opens, reads and closes
        // it.
        Get(index, b);
        b->Load(value);
        return false;
    }
    default: throw WrongType(origin, "Incompatible types.");
    }
}

} // namespace detail

// Same lookup as ColumnNum, but throws instead of returning 0.
int IStatement::ColumnIndex(const std::string &column)
{
    int i = ColumnNum(column);
    if (i == 0)
        throw LogicException("Statement::Get", "No column named " + column + ".");
    return i;
}

// The transaction must belong to the same database object. The statement is prepared only when sql
// is non-empty.
Statement StatementFactory(Database db, Transaction tr, const std::string &sql)
{
    auto d = detail::DbOf(db, "StatementFactory");
    auto t = detail::TrOf(tr, "StatementFactory");
    if (t->Db() != d.get())
        throw LogicException("StatementFactory", "Transaction belongs to another database.");
    auto s = std::make_shared<detail::StatementImpl>(d, t);
    if (!sql.empty())
        s->Prepare(sql);
    return Statement(s);
}

// Makes an unopened blob; Create or SetId and Open must follow.
Blob BlobFactory(Database db, Transaction tr)
{
    auto d = detail::DbOf(db, "BlobFactory");
    auto t = detail::TrOf(tr, "BlobFactory");
    if (t->Db() != d.get())
        throw LogicException("BlobFactory", "Transaction belongs to another database.");
    return Blob(std::make_shared<detail::BlobImpl>(d, t));
}

} // namespace IBPP
