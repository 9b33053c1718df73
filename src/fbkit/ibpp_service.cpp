// The server's service manager: version and user accounts.
#include "fbkit/ibpp_internal.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>
#include <vector>

namespace IBPP {
namespace detail {

namespace {

// Returns an uppercased copy. The cast to unsigned char keeps std::toupper defined for bytes above
// 127. GetUser uses it to compare user names without regard to case.
std::string Upper(std::string s)
{
    for (char &c : s)
        c = (char)std::toupper((unsigned char)c);
    return s;
}

// Holds the server name, the credentials and one service-manager handle. Connect must succeed
// before GetVersion or any user call, because each of them reaches Ready, which throws while the
// handle is 0. User actions go through Run, which starts an action and then drains its output.
// GetUsers and GetUser go through Display, which collects the list in pieces.
class ServiceImpl : public IService {
public:
    ServiceImpl(std::string server, std::string user, std::string password)
        : mServer(std::move(server)), mUser(std::move(user)), mPassword(std::move(password))
    {
    }
    // Detaches without checking the status, since a destructor must not throw. It then overwrites
    // the password bytes with zeros so they do not stay in freed memory.
    ~ServiceImpl() override
    {
        if (mHandle) {
            ISC_STATUS_ARRAY st;
            isc_service_detach(st, &mHandle);
            mHandle = 0;
        }
        std::fill(mPassword.begin(), mPassword.end(), '\0');
    }

    // Zero and negative values are both stored as 0, and Connect then sends no timeout item at
    // all.
    void SetConnectTimeout(int seconds) override { mConnectTimeout = seconds > 0 ? seconds : 0; }

    // Does nothing when already attached. The parameter buffer is built in a fixed order: the
    // version tags, the UTF-8 flag, then user, password and an optional timeout. The handle is
    // stored only after a successful attach, so a failure leaves the object disconnected.
    void Connect() override
    {
        const char *origin = "Service::Connect";
        if (mHandle)
            return;
        if (mUser.empty())
            ThrowLogic(origin, "Unspecified user name.");
        if (mPassword.empty())
            ThrowLogic(origin, "Unspecified user password.");
        ParamBuffer spb(isc_spb_version);
        spb.AddTag(isc_spb_current_version);
        // Every text of this layer is UTF-8, whatever the process locale says.
        spb.AddTag(isc_spb_utf8_filename);
        spb.AddTag(0);
        spb.AddString(origin, isc_spb_user_name, mUser);
        spb.AddString(origin, isc_spb_password, mPassword);
        if (mConnectTimeout > 0)
            spb.AddInt(isc_spb_connect_timeout, mConnectTimeout);
        // An empty server attaches to the local service manager. Otherwise the host is prefixed,
        // so "db1" becomes "db1:service_mgr".
        std::string name = mServer.empty() ? std::string("service_mgr") : mServer + ":service_mgr";
        ISC_STATUS_ARRAY st;
        // The attach writes into a local handle, so mHandle stays 0 if it fails.
        isc_svc_handle h = 0;
        if (isc_service_attach(st, 0, name.c_str(), &h, (unsigned short)spb.size(), spb.data()))
            ThrowStatus(origin, st);
        mHandle = h;
    }
    bool Connected() const override { return mHandle != 0; }
    // The handle is cleared before a failed detach is reported. The object therefore ends
    // disconnected either way, and a second Disconnect is a no-op.
    void Disconnect() override
    {
        if (!mHandle)
            return;
        ISC_STATUS_ARRAY st;
        ISC_STATUS rc = isc_service_detach(st, &mHandle);
        mHandle = 0;
        if (rc)
            ThrowStatus("Service::Disconnect", st);
    }

    // Asks for the single version item into a 1024-byte reply. If the reply does not start with
    // that item, ReadServicePiece clears the output, so version comes back empty rather than
    // keeping its old text.
    void GetVersion(std::string &version) override
    {
        const char *origin = "Service::GetVersion";
        Ready(origin);
        char items[] = {isc_info_svc_server_version};
        std::vector<char> buf(1024);
        Query(origin, items, sizeof items, buf);
        ReadServicePiece(origin, isc_info_svc_server_version, buf.data(), buf.size(), version);
    }

    // An empty name adds no username filter, so the service lists every account.
    void GetUsers(std::vector<User> &users) override { users = Display("Service::GetUsers", std::string()); }

    // Display already filters by name, but the result is matched again ignoring case: "sysdba"
    // finds "SYSDBA". The first match overwrites the whole caller's User. If none matches, the
    // method throws.
    void GetUser(User &user) override
    {
        const char *origin = "Service::GetUser";
        if (user.username.empty())
            ThrowLogic(origin, "Username required.");
        std::vector<User> found = Display(origin, user.username);
        std::string want = Upper(user.username);
        for (User &u : found) {
            if (Upper(u.username) == want) {
                user = u;
                return;
            }
        }
        ThrowLogic(origin, "User not found: " + user.username);
    }

    // Username and password are checked here. Every other field is sent as given, including empty
    // names and zero ids. Run only returns once the service has finished, so a refused add
    // surfaces from this call.
    void AddUser(const User &user) override
    {
        const char *origin = "Service::AddUser";
        if (user.username.empty())
            ThrowLogic(origin, "Username required.");
        if (user.password.empty())
            ThrowLogic(origin, "Password required.");
        ParamBuffer spb((char)isc_action_svc_add_user);
        spb.AddSvcString(isc_spb_sec_username, user.username);
        spb.AddSvcString(isc_spb_sec_password, user.password);
        spb.AddSvcString(isc_spb_sec_firstname, user.firstname);
        spb.AddSvcString(isc_spb_sec_middlename, user.middlename);
        spb.AddSvcString(isc_spb_sec_lastname, user.lastname);
        spb.AddSvcInt(isc_spb_sec_userid, user.userid);
        spb.AddSvcInt(isc_spb_sec_groupid, user.groupid);
        Run(origin, spb);
    }

    // Only the username is always sent. The other fields go out only when non-empty or non-zero,
    // so this method cannot clear a name to empty or set an id to 0; such fields are left as the
    // server has them.
    void ModifyUser(const User &user) override
    {
        const char *origin = "Service::ModifyUser";
        if (user.username.empty())
            ThrowLogic(origin, "Username required.");
        ParamBuffer spb((char)isc_action_svc_modify_user);
        spb.AddSvcString(isc_spb_sec_username, user.username);
        if (!user.password.empty())
            spb.AddSvcString(isc_spb_sec_password, user.password);
        if (!user.firstname.empty())
            spb.AddSvcString(isc_spb_sec_firstname, user.firstname);
        if (!user.middlename.empty())
            spb.AddSvcString(isc_spb_sec_middlename, user.middlename);
        if (!user.lastname.empty())
            spb.AddSvcString(isc_spb_sec_lastname, user.lastname);
        if (user.userid != 0)
            spb.AddSvcInt(isc_spb_sec_userid, user.userid);
        if (user.groupid != 0)
            spb.AddSvcInt(isc_spb_sec_groupid, user.groupid);
        Run(origin, spb);
    }

    // Run waits for the action to finish, so a refusal such as an unknown user is thrown here.
    void RemoveUser(const std::string &username) override
    {
        const char *origin = "Service::RemoveUser";
        if (username.empty())
            ThrowLogic(origin, "Username required.");
        ParamBuffer spb((char)isc_action_svc_delete_user);
        spb.AddSvcString(isc_spb_sec_username, username);
        Run(origin, spb);
    }

private:
    void Ready(const char *origin)
    {
        if (!mHandle)
            ThrowLogic(origin, "Service is not connected.");
    }

    // The reply length parameter is an unsigned short, so the buffer size is capped at 65535.
    // Display's 65535-byte buffer fits exactly.
    void Query(const char *origin, const char *items, int nitems, std::vector<char> &buf)
    {
        ISC_STATUS_ARRAY st;
        if (isc_service_query(st, &mHandle, nullptr, 0, nullptr, (unsigned short)nitems, items,
                              (unsigned short)std::min<size_t>(buf.size(), 65535), buf.data()))
            ThrowStatus(origin, st);
    }

    // Starts an action and waits until the service has finished it; the
    // service reports a refused action (e.g. an unknown user) only then.
    void Run(const char *origin, const ParamBuffer &spb)
    {
        Ready(origin);
        Start(origin, spb);
        Drain(origin);
    }

    // Reads the action's output to its end. The service reports a refused
    // action through a query's status; it is kept until the output has ended,
    // so that the next action finds the service idle.
    void Drain(const char *origin)
    {
        // The loop ends when the reply is not a line item, when a line has zero length (the end of
        // the output), or after the third failed query. Only the first failure's status is kept.
        // It is thrown after WaitIdle, so the caller sees the error only once the service is idle
        // again.
        char items[] = {isc_info_svc_line};
        std::vector<char> buf(4096);
        ISC_STATUS_ARRAY firstError;
        bool failed = false;
        int errors = 0;
        // The guard bounds the loop at 100000 queries if the service never reports an end.
        for (int guard = 0; guard < 100000; guard++) {
            ISC_STATUS_ARRAY st;
            if (isc_service_query(st, &mHandle, nullptr, 0, nullptr, sizeof items, items, (unsigned short)buf.size(),
                                  buf.data())) {
                if (!failed)
                    std::copy(st, st + ISC_STATUS_LENGTH, firstError);
                failed = true;
                if (++errors >= 3)
                    break;
                continue;
            }
            if (buf[0] != isc_info_svc_line)
                break;
            if (ReadLength(buf.data() + 1) == 0)
                break;
        }
        WaitIdle();
        if (failed)
            ThrowStatus(origin, firstError);
    }

    // The service finishes an action on its own thread after its output has
    // ended; the next action must not start before (it would be refused as busy).
    void WaitIdle()
    {
        // Polls every 10 ms, up to 500 times (about 5 seconds). It returns quietly on a query
        // error, on an unexpected reply, or once the running flag reads 0. It never throws, so
        // callers decide on errors themselves.
        char items[] = {isc_info_svc_running};
        char buf[64];
        for (int i = 0; i < 500; i++) {
            ISC_STATUS_ARRAY st;
            if (isc_service_query(st, &mHandle, nullptr, 0, nullptr, sizeof items, items, sizeof buf, buf))
                return;
            if (buf[0] != isc_info_svc_running)
                return;
            // The running flag is read as the four bytes that follow the item tag.
            if (ReadInt(buf + 1, 4) == 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Starts an action; a service still busy with the previous one is given a moment.
    void Start(const char *origin, const ParamBuffer &spb)
    {
        // Retries only when the first error code says the service is still in use. It waits 10 ms
        // between tries and allows 200 retries (about 2 seconds). Any other error, or a busy
        // service after the last retry, is thrown.
        for (int attempt = 0;; attempt++) {
            ISC_STATUS_ARRAY st;
            if (!isc_service_start(st, &mHandle, nullptr, (unsigned short)spb.size(), spb.data()))
                return;
            if (st[1] != isc_svc_in_use || attempt >= 200)
                ThrowStatus(origin, st);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Starts the display action, filtered by name when one is given. It then queries the user-list
    // item until ReadServicePiece returns false (another item or an empty piece), capped at 10000
    // queries. The pieces are concatenated because one record can span two replies. The service is
    // awaited idle before parsing.
    std::vector<User> Display(const char *origin, const std::string &name)
    {
        Ready(origin);
        ParamBuffer spb((char)isc_action_svc_display_user_adm);
        if (!name.empty())
            spb.AddSvcString(isc_spb_sec_username, name);
        Start(origin, spb);
        // The list arrives in pieces; collect until an empty piece.
        std::string data, piece;
        char items[] = {isc_info_svc_get_users};
        std::vector<char> buf(65535);
        for (int guard = 0; guard < 10000; guard++) {
            Query(origin, items, sizeof items, buf);
            if (!ReadServicePiece(origin, isc_info_svc_get_users, buf.data(), buf.size(), piece))
                break;
            data += piece;
        }
        WaitIdle();
        return ParseUserList(origin, data);
    }

    // mPassword is zeroed in the destructor.
    std::string mServer, mUser, mPassword;
    // 0 means not attached; Connected, Ready and Disconnect all test this value.
    isc_svc_handle mHandle = 0;
    int mConnectTimeout = 0;
};

} // namespace

// The reply is one item byte, a 2-byte length, then the data. It returns false with an empty piece
// when the reply is shorter than 3 bytes or starts with another item, and also for a zero length.
// It throws when the length overruns the buffer: with size 1024, a length of 1022 needs 1025
// bytes.
bool ReadServicePiece(const char *origin, char item, const char *reply, size_t size, std::string &piece)
{
    piece.clear();
    if (size < 3 || reply[0] != item)
        return false;
    size_t len = ReadLength(reply + 1);
    if (len + 3 > size)
        ThrowLogic(origin, "Malformed reply of the service manager.");
    piece.assign(reply + 3, len);
    return len > 0;
}

// Walks a tag/value stream. Strings are a 2-byte length plus bytes, and numbers are 4 bytes. A
// username tag begins a new User, and the tags after it fill that user. Values met before any
// username are read to advance the position and then dropped. An unknown tag throws, because its
// length could not be skipped.
std::vector<User> ParseUserList(const char *origin, const std::string &data)
{
    std::vector<User> users;
    const char *p = data.data(), *end = p + data.size();
    User *cur = nullptr;
    auto str = [&](std::string &out) {
        if (end - p < 2)
            ThrowLogic(origin, "Malformed user list.");
        size_t len = ReadLength(p);
        p += 2;
        if ((size_t)(end - p) < len)
            ThrowLogic(origin, "Malformed user list.");
        out.assign(p, len);
        p += len;
    };
    auto num = [&]() {
        if (end - p < 4)
            ThrowLogic(origin, "Malformed user list.");
        unsigned v = (unsigned)ReadInt(p, 4);
        p += 4;
        return v;
    };
    while (p < end) {
        char tag = *p++;
        std::string s;
        switch (tag) {
        case isc_spb_sec_username:
            users.emplace_back();
            // cur is re-taken right after each emplace_back, so a reallocation of users never
            // leaves it dangling.
            cur = &users.back();
            str(cur->username);
            break;
        case isc_spb_sec_firstname:
            str(s);
            if (cur)
                cur->firstname = s;
            break;
        case isc_spb_sec_middlename:
            str(s);
            if (cur)
                cur->middlename = s;
            break;
        case isc_spb_sec_lastname:
            str(s);
            if (cur)
                cur->lastname = s;
            break;
        // The group name is read only to move past it; User keeps no field for it.
        case isc_spb_sec_groupname: str(s); break;
        case isc_spb_sec_password:
            str(s);
            if (cur)
                cur->password = s;
            break;
        case isc_spb_sec_userid: {
            unsigned v = num();
            if (cur)
                cur->userid = v;
            break;
        }
        case isc_spb_sec_groupid: {
            unsigned v = num();
            if (cur)
                cur->groupid = v;
            break;
        }
        case isc_spb_sec_admin: {
            unsigned v = num();
            if (cur)
                cur->admin = v != 0;
            break;
        }
        case isc_info_end:
        // A truncated list is handled like the end: the users parsed so far are returned.
        case isc_info_truncated: p = end; break;
        default: ThrowLogic(origin, "Unknown item in the user list.");
        }
    }
    return users;
}

} // namespace detail

// Creates the object without attaching; the caller must call Connect first.
Service ServiceFactory(const std::string &server, const std::string &user, const std::string &password)
{
    return Service(std::make_shared<detail::ServiceImpl>(server, user, password));
}

} // namespace IBPP
