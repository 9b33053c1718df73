// Pieces shared by the implementation files of the client layer.
#pragma once

#include "fbkit/ibpp.h"

#include <ibase.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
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
// they are told when that ends so that they never touch a stale handle. The
// end may come from another thread than the one using them (a call the
// window stopped waiting for goes on alone): the owner only marks them, under
// its lock, and each forgets its handle itself at its next use (TakeEnded).
// The transactions of an attachment that goes are rolled back by it
// (TransactionImpl::EndWithAttachment).
class Dependent {
public:
    virtual ~Dependent() = default;
    // Called with the owner's lock held.
    void Detached() { mEnded.store(true); }

protected:
    // True, once, after the owner ended this object's registration.
    bool TakeEnded() { return mEnded.exchange(false); }
    bool EndPending() const { return mEnded.load(); }

private:
    friend class DatabaseImpl;
    friend class TransactionImpl;
    std::atomic<bool> mEnded{false};
};

// An engine handle handed to one client library call: a copy of the owner's
// field, which a disconnect on another thread may rewrite meanwhile. A call
// that changes the handle (an EXECUTE IMMEDIATE that ends the transaction)
// gives the new value back to the owner.
template <class Owner, class H>
class HandleArg {
public:
    HandleArg(Owner *owner, H h) : mOwner(owner), mOrig(h), mH(h) {}
    HandleArg(const HandleArg &) = delete;
    HandleArg &operator=(const HandleArg &) = delete;
    ~HandleArg()
    {
        if (mH != mOrig)
            mOwner->HandleChanged(mOrig, mH);
    }
    operator H *() { return &mH; }

private:
    Owner *mOwner;
    H mOrig, mH;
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
    bool Connected() const override { return mHandle.load() != 0 && !mLost && !mClosing; }
    void SetConnectTimeout(int seconds) override { mConnectTimeout = seconds > 0 ? seconds : 0; }
    void Ping() override;
    void Abort() override;
    void Disconnect() override;
    void Drop() override;
    std::string ServerVersion() override;
    int Dialect() override;
    unsigned long Answers() const override { return mAnswers.load(); }

    HandleArg<DatabaseImpl, isc_db_handle> Handle() { return {this, mHandle.load()}; }
    void HandleChanged(isc_db_handle from, isc_db_handle to);
    // Throws the failure of a call on this attachment; a code that means the
    // attachment is gone marks it so.
    [[noreturn]] void Fail(const char *origin, const ISC_STATUS *status);
    // Only inside a Call, when the attachment is there.
    void Attach(Dependent *d);
    void Detach(Dependent *d);

    // Every engine call on the attachment, its transactions, statements and
    // blobs runs inside a Call, except Abort's. The client library must have
    // no call under way on them while it rolls them back or detaches (it
    // crashes), so a disconnect lets no Call begin and waits for those
    // running (Abort makes them end at once).
    class Call {
    public:
        // Throws LogicException (origin) when the attachment is gone or going.
        Call(DatabaseImpl &db, const char *origin);
        // Never throws: check the object. waitForClose: a disconnect under
        // way ends first, so what it ends is found ended.
        Call(DatabaseImpl &db, bool waitForClose);
        ~Call();
        Call(const Call &) = delete;
        Call &operator=(const Call &) = delete;
        explicit operator bool() const { return mIn; }

    private:
        DatabaseImpl &mDb;
        bool mIn;
    };

private:
    std::string ConnectionString() const;
    bool EnterCall(bool waitForClose);
    void LeaveCall();
    // With mMutex held: tells the dependents and empties the set; the
    // transactions are left to roll back (without the lock, as that waits on
    // the server).
    void EndDependents(std::vector<TransactionImpl *> &open);
    // Disconnect or Drop: lets no call begin, waits for those under way, ends
    // the dependents, detaches or drops, and EndClose lets calls begin again.
    void Close(const char *origin, bool drop);
    // detached: the handle is gone (else the attachment stays as it was).
    void EndClose(bool detached);

    std::string mServer, mDatabase, mUser, mPassword, mRole, mCharSet, mCreateParams;
    // Written under mMutex; read without it by Connected and by Abort, which
    // may run on another thread while a call waits on this attachment.
    std::atomic<isc_db_handle> mHandle{0};
    std::atomic<bool> mLost{false};
    std::atomic<bool> mClosing{false};
    int mConnectTimeout = 0;
    std::atomic<unsigned long> mAnswers{0};
    std::mutex mMutex;
    std::condition_variable mCallsEnded, mClosed;
    int mCalls = 0;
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
    bool Started() const override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mHandle != 0;
    }
    void Commit() override;
    void Rollback() override;
    void CommitRetain() override;
    void RollbackRetain() override;
    Database DatabasePtr() const override { return Database(mDb); }
    // The attachment goes (no call is under way on it): roll back.
    void EndWithAttachment();

    HandleArg<TransactionImpl, isc_tr_handle> Handle()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return {this, mHandle};
    }
    void HandleChanged(isc_tr_handle from, isc_tr_handle to);
    DatabaseImpl *Db() const { return mDb.get(); }
    const std::shared_ptr<DatabaseImpl> &DbShared() const { return mDb; }
    // False (and nothing registered) when the transaction is not started.
    bool Attach(Dependent *d);
    void Detach(Dependent *d);

private:
    // With mMutex held.
    void Ended();
    std::shared_ptr<DatabaseImpl> mDb;
    TAM mAm;
    TIL mIl;
    TLR mLr;
    int mLockTimeout;
    // Guards mHandle and mDependents. Taken inside a database Call, never
    // before entering one nor before the database's lock.
    mutable std::mutex mMutex;
    isc_tr_handle mHandle = 0;
    std::set<Dependent *> mDependents;
};

std::shared_ptr<DatabaseImpl> DbOf(const Database &db, const char *origin);
std::shared_ptr<TransactionImpl> TrOf(const Transaction &tr, const char *origin);

} // namespace detail
} // namespace IBPP
