// Pieces shared by the implementation files of the client layer.
#pragma once

#include "fbkit/ibpp.h"

#include <ibase.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

namespace IBPP {
namespace detail {

// Throws SQLException built from a failed status vector.
[[noreturn]] void ThrowStatus(const char *origin, const ISC_STATUS *status);
inline void Check(const char *origin, const ISC_STATUS *status)
{
    if (status[0] == 1 && status[1] != 0)
        ThrowStatus(origin, status);
}
[[noreturn]] void ThrowLogic(const char *origin, const std::string &message);

// Parameter buffer (DPB, SPB, TPB) with 1-byte lengths.
class ParamBuffer {
public:
    explicit ParamBuffer(char version) { mBuf.push_back(version); }
    void AddTag(char tag) { mBuf.push_back(tag); }
    void AddString(const char *origin, char tag, const std::string &value);
    void AddInt(char tag, int value);
    // Service-action strings and ints (2-byte length, 4-byte value).
    void AddSvcString(char tag, const std::string &value);
    void AddSvcInt(char tag, unsigned value);
    const char *data() const { return mBuf.data(); }
    short size() const { return (short)mBuf.size(); }

private:
    std::string mBuf;
};

int ReadInt(const char *p, int len); // little endian, as the engine sends it
// A two-byte length of an info or service reply: unsigned, up to 65535.
unsigned ReadLength(const char *p);

// The piece of one item in a service-manager reply: the item's tag, a
// two-byte length and the bytes. False (and an empty piece) when the reply
// starts with another tag or the piece is empty, i.e. the output has ended;
// a length beyond the `size` bytes of the reply throws.
bool ReadServicePiece(const char *origin, char item, const char *reply, size_t size, std::string &piece);
// The accounts in the collected pieces of a user-list reply.
std::vector<User> ParseUserList(const char *origin, const std::string &data);

class DatabaseImpl;
class TransactionImpl;

// Objects that hold engine handles living inside an attachment or a transaction;
// they are told when that ends so that they never touch a stale handle.
class Dependent {
public:
    virtual ~Dependent() = default;
    virtual void Detached() = 0; // the attachment or transaction is gone
};

class DatabaseImpl : public IDatabase {
public:
    DatabaseImpl(std::string server, std::string database, std::string user, std::string password, std::string role,
                 std::string charset, std::string createParams);
    ~DatabaseImpl() override;

    const std::string &ServerName() const override { return mServer; }
    const std::string &DatabaseName() const override { return mDatabase; }
    const std::string &Username() const override { return mUser; }
    const std::string &CharSet() const override { return mCharSet; }
    const std::string &Role() const override { return mRole; }
    void Create(int dialect) override;
    void Connect() override;
    bool Connected() const override { return mHandle != 0 && !mLost; }
    void SetConnectTimeout(int seconds) override { mConnectTimeout = seconds > 0 ? seconds : 0; }
    void Ping() override;
    void Abort() override;
    void Disconnect() override;
    void Drop() override;
    std::string ServerVersion() override;
    int Dialect() override;

    isc_db_handle *Handle() { return &mHandle; }
    // Throws the failure of a call on this attachment; a code that means the
    // attachment is gone marks it so.
    [[noreturn]] void Fail(const char *origin, const ISC_STATUS *status);
    void Attach(Dependent *d) { mDependents.insert(d); }
    void Detach(Dependent *d) { mDependents.erase(d); }

private:
    std::string ConnectionString() const;
    void EndDependents();

    std::string mServer, mDatabase, mUser, mPassword, mRole, mCharSet, mCreateParams;
    isc_db_handle mHandle = 0;
    // Copies for Abort, which may run on another thread.
    std::atomic<isc_db_handle> mAbortHandle{0};
    std::atomic<bool> mLost{false};
    int mConnectTimeout = 0;
    std::set<Dependent *> mDependents;
};

// The engine's bound for isc_tpb_lock_timeout (seconds).
constexpr int kMaxLockTimeout = 32767;
extern std::atomic<int> gDefaultLockTimeout;

class TransactionImpl : public ITransaction, public Dependent {
public:
    // lockTimeout: -1 the process default at Start, 0 none, else seconds.
    TransactionImpl(std::shared_ptr<DatabaseImpl> db, TAM am, TIL il, TLR lr, int lockTimeout);
    ~TransactionImpl() override;
    void Start() override;
    bool Started() const override { return mHandle != 0; }
    void Commit() override;
    void Rollback() override;
    void CommitRetain() override;
    void RollbackRetain() override;
    Database DatabasePtr() const override { return Database(mDb); }
    void Detached() override; // the database goes: roll back

    isc_tr_handle *Handle() { return &mHandle; }
    DatabaseImpl *Db() const { return mDb.get(); }
    const std::shared_ptr<DatabaseImpl> &DbShared() const { return mDb; }
    void Attach(Dependent *d) { mDependents.insert(d); }
    void Detach(Dependent *d) { mDependents.erase(d); }

private:
    void Ended();
    std::shared_ptr<DatabaseImpl> mDb;
    TAM mAm;
    TIL mIl;
    TLR mLr;
    int mLockTimeout;
    isc_tr_handle mHandle = 0;
    std::set<Dependent *> mDependents;
};

std::shared_ptr<DatabaseImpl> DbOf(const Database &db, const char *origin);
std::shared_ptr<TransactionImpl> TrOf(const Transaction &tr, const char *origin);

} // namespace detail
} // namespace IBPP
