#include "measure/pending_sample.h"

#include "log/log.h"
#include "log/xdg_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <type_traits>

#include <wx/intl.h>

namespace {

// Version 3 lacks the sample's keys; version 2 also the mass-activity
// switch and the weight mark; version 1 also the fit outcome, the record
// date and the checksum.
const char kMagic2[] = "ZOLPEND2";
const char kMagic3[] = "ZOLPEND3";
const char kMagic4[] = "ZOLPEND4";
const char kOldMagic[] = "ZOLPEND1";
const char kTrailer2[] = "END2";
const char kTrailer3[] = "END3";
const char kTrailer4[] = "END4";
const char kSuffix[] = ".zpend";
const char kTmpSuffix[] = ".zpend.tmp";
// A file written with the sample's keys, to be renamed over the claimed one;
// never listed, so a leftover of a store that died before the rename is
// only removed (by the next claim of its file).
const char kRewriteSuffix[] = ".new";
constexpr size_t kMaxText = 65535;
constexpr uint32_t kMaxRecords = 1024;
constexpr uint32_t kMaxNuclides = 4096;
constexpr size_t kMaxFile = 16u << 20;

class Writer {
public:
    std::string out;
    void Literal(const char *text, size_t n) { out.append(text, n); }
    void Field(uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            out.push_back(char((v >> (8 * i)) & 0xff));
    }
    void Field(int32_t v) { Field(uint32_t(v)); }
    void Field(int64_t v)
    {
        Field(uint32_t(uint64_t(v) & 0xffffffffu));
        Field(uint32_t(uint64_t(v) >> 32));
    }
    void Field(float v)
    {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        Field(u);
    }
    void Field(bool v) { out.push_back(v ? 1 : 0); }
    void Field(const wxString &s)
    {
        std::string b(s.utf8_str());
        if (b.size() > kMaxText)
            b.resize(kMaxText); // longer than any column; never reached by a real sample
        Field(uint32_t(b.size()));
        out += b;
    }
    void Field(const IBPP::Timestamp &t)
    {
        Field(t.IsValid());
        Field(int32_t(t.IsValid() ? t.GetDays() : 0));
        Field(uint32_t(t.IsValid() ? t.GetTicks() : 0));
    }
    void Field(const std::optional<IBPP::Timestamp> &t) { Field(t ? *t : IBPP::Timestamp()); }
    void Count(int n, int max) { Field(uint32_t(std::max(0, std::min(n, max)))); }
    template <class List, class Each>
    void Items(const List &items, size_t max, Each each)
    {
        size_t n = std::min<size_t>(items.size(), max);
        Field(uint32_t(n));
        for (size_t i = 0; i < n; i++)
            each(items[i]);
    }
};

// Every read checks what is left first; the first failure sticks.
class Reader {
public:
    explicit Reader(const std::string &bytes) : data(bytes) {}
    bool ok = true;
    wxString error;

    bool Fail(const char *what)
    {
        if (ok) {
            ok = false;
            error = wxString::FromUTF8(what);
        }
        return false;
    }
    bool Take(void *p, size_t n)
    {
        if (!ok || data.size() - pos < n)
            return Fail("The file ends too early.");
        std::memcpy(p, data.data() + pos, n);
        pos += n;
        return true;
    }
    void Literal(const char *text, size_t n)
    {
        std::string got(n, '\0');
        if (Take(&got[0], n) && got != std::string(text, n))
            Fail("The file is not a waiting sample of this program.");
    }
    void Field(uint32_t &v)
    {
        unsigned char b[4] = {0, 0, 0, 0};
        Take(b, 4);
        v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    void Field(int32_t &v)
    {
        uint32_t u = 0;
        Field(u);
        v = int32_t(u);
    }
    void Field(int64_t &v)
    {
        uint32_t lo = 0, hi = 0;
        Field(lo);
        Field(hi);
        v = int64_t(uint64_t(lo) | uint64_t(hi) << 32);
    }
    void Field(float &v)
    {
        uint32_t u = 0;
        Field(u);
        std::memcpy(&v, &u, 4);
    }
    void Field(bool &v)
    {
        unsigned char b = 0;
        Take(&b, 1);
        if (b > 1)
            Fail("A flag is neither 0 nor 1.");
        v = b == 1;
    }
    void Field(wxString &s)
    {
        uint32_t n = 0;
        Field(n);
        if (!ok)
            return;
        if (n > kMaxText || data.size() - pos < n) {
            Fail("A text is longer than the file or than allowed.");
            return;
        }
        std::string b = data.substr(pos, n);
        pos += n;
        if (b.find('\0') != std::string::npos) {
            Fail("A text holds a zero byte.");
            return;
        }
        s = wxString::FromUTF8(b.data(), b.size());
        // Only the one canonical spelling is taken.
        if (std::string(s.utf8_str()) != b)
            Fail("A text is not UTF-8.");
    }
    void Field(IBPP::Timestamp &t)
    {
        bool valid = false;
        int32_t days = 0;
        uint32_t ticks = 0;
        Field(valid);
        Field(days);
        Field(ticks);
        t.Clear();
        if (!ok)
            return;
        static const int lo = IBPP::Date(1, 1, 1).GetDays(), hi = IBPP::Date(9999, 12, 31).GetDays();
        if (valid ? (days < lo || days > hi || ticks >= 864000000u) : (days != 0 || ticks != 0)) {
            Fail("The time stamp is out of range.");
            return;
        }
        if (valid) {
            t.SetDays(days);
            t.SetTicks(ticks);
        }
    }
    void Field(std::optional<IBPP::Timestamp> &t)
    {
        IBPP::Timestamp v;
        Field(v);
        t.reset();
        if (v.IsValid())
            t = v;
    }
    void Count(int &n, int max)
    {
        uint32_t v = 0;
        Field(v);
        if (ok && v > uint32_t(max))
            Fail("A list is longer than allowed.");
        n = ok ? int(v) : 0;
    }
    template <class List, class Each>
    void Items(List &items, size_t max, Each each)
    {
        int n = 0;
        Count(n, int(max));
        for (int i = 0; i < n && ok; i++) {
            typename std::decay<decltype(items[0])>::type item;
            each(item);
            Append(items, item);
        }
    }
    bool AtEnd() const { return pos == data.size(); }

private:
    static void Append(TNuclides &list, const TNuclide &n) { list.Add(n); }
    static void Append(std::vector<TSampleRecord> &list, const TSampleRecord &r) { list.push_back(r); }
    const std::string &data;
    size_t pos = 0;
};

// The file's fields in their order, for writing (const sample) and reading.
template <class Io, class Sample, class Setup, class Eval>
void Fields(Io &io, Sample &s, Setup &su, Eval &ev)
{
    const bool v3 = s.formatVersion >= 3, v4 = s.formatVersion >= 4;
    io.Literal(v4 ? kMagic4 : v3 ? kMagic3 : kMagic2, 8);
    for (auto *text : {&s.server, &s.database, &s.userName, &s.exportPath})
        io.Field(*text);
    for (auto *value : {&s.methodId, &s.deviceType, &s.elapsed, &s.totalCounts})
        io.Field(*value);
    io.Field(s.countRate);
    io.Field(s.deadTime);
    io.Field(s.when);
    io.Field(s.measuredAt);
    if (v4)
        for (auto *id : {&s.ids.sampleId, &s.ids.spectId, &s.ids.backgroundId})
            io.Field(*id);

    io.Field(s.spectrum.live_time);
    io.Field(s.spectrum.real_time);
    io.Field(s.spectrum.total_counts);
    io.Field(s.spectrum.num_channels);
    for (auto &c : s.spectrum.counts)
        io.Field(c);

    io.Field(su.methodName);
    io.Field(su.serial);
    io.Field(su.temperature);
    for (auto *value : {&su.lutChecksum, &su.numChannels, &su.deviceFlags})
        io.Field(*value);
    for (auto *value : {&su.energyOffset, &su.energySlope, &su.energyQuad})
        io.Field(*value);
    io.Field(su.energyCalc);
    io.Field(su.fwhmCs137);
    io.Field(su.peakPosCs137);
    io.Field(su.lsqMode);
    io.Field(su.identMode);
    if (v3)
        io.Field(su.massActivity);
    for (auto &limit : su.sumActLimits)
        io.Field(limit);
    io.Field(su.background.bg_lt);
    io.Field(su.background.bg_ct);
    for (auto &c : su.background.bg_spec)
        io.Field(c);
    io.Count(su.rois.count, LSQ_MAX_ROIS);
    for (int i = 0; i < su.rois.count && i < LSQ_MAX_ROIS; i++)
        for (auto *value : {&su.rois.roi[i].lo, &su.rois.roi[i].hi, &su.rois.roi[i].tag})
            io.Field(*value);

    for (auto *value : {&ev.qualityOfFit, &ev.sumAct, &ev.sumActSd, &ev.sumNormAct, &ev.sumNormActSd, &ev.sum2NormAct,
                        &ev.sum2NormActSd, &ev.gainCorr})
        io.Field(*value);
    io.Field(ev.overLimitBits);
    io.Field(ev.unknownNuclide);
    io.Field(ev.fitFailed);
    io.Field(ev.fitError);
    io.Items(ev.resultNuclides, kMaxNuclides, [&io](auto &n) {
        io.Field(n.name);
        io.Field(n.units);
        io.Field(n.type);
        for (auto *value :
             {&n.activity, &n.activitySd, &n.detectionLimit, &n.alarmLimit, &n.alarmLimit2, &n.alarmLimit3})
            io.Field(*value);
        io.Field(n.prec);
        for (auto *flag : {&n.belowDet, &n.overLimit, &n.suppressed})
            io.Field(*flag);
    });
    io.Items(s.records, kMaxRecords, [&io, v3](auto &r) {
        io.Field(r.kind);
        for (auto *text : {&r.label, &r.hint, &r.text})
            io.Field(*text);
        io.Field(r.intValue);
        io.Field(r.realValue);
        io.Field(r.id);
        if (v3)
            io.Field(r.weight);
    });
    io.Literal(v4 ? kTrailer4 : v3 ? kTrailer3 : kTrailer2, 4);
}

bool KnownKind(int kind)
{
    return kind == SAMPLE_KIND_TEXT || kind == SAMPLE_KIND_CHOICE || kind == SAMPLE_KIND_INT ||
           kind == SAMPLE_KIND_REAL;
}

} // namespace

uint32_t PendingChecksum(const char *data, size_t n)
{
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < n; i++)
        c = table[(c ^ uint8_t(data[i])) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

namespace {

// What waits of this run: files by name, and samples whose file could not
// be written. A held sample stays in the list while a store takes it (marked
// as being stored), until that store has committed or refused it: a store
// given up at a quit leaves it there for SaveWaitingSamples. Its keys are
// written into its entry here; none are given to it while it is being saved
// to a file, nor once it has gone there.
struct THeld {
    uint64_t id;
    bool storing;
    TPendingSample sample;
    bool saving = false;
};
std::mutex gWaitingMutex;
std::vector<std::string> gWaitingFiles;
std::vector<THeld> gHeld;
uint64_t gNextHeld = 1;

void Hold(const TPendingSample &sample)
{
    std::lock_guard<std::mutex> lock(gWaitingMutex);
    gHeld.push_back(THeld{gNextHeld++, false, sample, false});
}

// After a store from memory: gone (stored, refused or in a file now), or
// back to waiting.
void SettleHeld(uint64_t id, bool gone)
{
    std::lock_guard<std::mutex> lock(gWaitingMutex);
    for (auto it = gHeld.begin(); it != gHeld.end(); ++it)
        if (it->id == id) {
            if (gone)
                gHeld.erase(it);
            else
                it->storing = false;
            return;
        }
}

bool EndsWith(const std::string &s, const char *suffix)
{
    size_t n = std::strlen(suffix);
    return s.size() > n && s.compare(s.size() - n, n, suffix) == 0;
}

// The name a file had while it was being written.
bool IsTmpName(const std::string &path)
{
    return EndsWith(path, kTmpSuffix);
}

std::string BaseName(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A rename or removal lasts only once the folder is on the disk too.
void SyncDir(const std::string &dir)
{
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

// A new file with `bytes`, locked from its creation and synced; its open
// descriptor, or -1 (nothing left behind).
int WriteLocked(const std::string &name, const std::string &bytes)
{
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    // Locked from the start: a store of waiting samples leaves a file whose
    // writer lives, complete or not, and no store takes it while its first
    // store runs. A new file's lock is free, so this never waits.
    bool ok = flock(fd, LOCK_EX | LOCK_NB) == 0;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    if (!ok || done != bytes.size() || fsync(fd) != 0) {
        unlink(name.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

// The sample, now with its keys, over its claimed file at `path`: written
// beside it, locked, synced and renamed over it while the old file's lock
// is still held, so that no other store takes either meanwhile. The new
// file's descriptor, holding its lock, in `fd`; the old one stays the
// caller's to close.
bool RewritePendingFile(const TPendingSample &sample, const std::string &path, int *fd, wxString *error)
{
    const std::string next = path + kRewriteSuffix;
    unlink(next.c_str()); // a leftover of a store that died before its rename
    int nfd = WriteLocked(next, EncodePendingSample(sample));
    if (nfd >= 0 && rename(next.c_str(), path.c_str()) == 0) {
        SyncDir(PendingDir());
        *fd = nfd;
        return true;
    }
    if (nfd >= 0) {
        unlink(next.c_str());
        close(nfd);
    }
    if (error)
        *error = wxString::Format("The sample's numbers could not be written to %s.", wxString::FromUTF8(path));
    return false;
}

// The sample's keys, once taken; a file written from it from now on has
// the layout that holds them.
void SetKeys(TPendingSample *s, const TStoreIds &ids)
{
    s->ids.sampleId = ids.sampleId;
    s->ids.spectId = ids.spectId;
    s->ids.backgroundId = ids.backgroundId;
    s->formatVersion = PENDING_FORMAT_VERSION;
}

// The claimed file of `*s` at `path` rewritten with the new keys; the claim
// (`*fd`) moves to the new file and `*s` takes the keys. Nothing changes
// when the file cannot be written.
bool RewriteWithKeys(TPendingSample *s, const std::string &path, int *fd, const TStoreIds &ids, wxString *error)
{
    TPendingSample next = *s;
    SetKeys(&next, ids);
    int nfd = -1;
    if (!RewritePendingFile(next, path, &nfd, error))
        return false;
    close(*fd);
    *fd = nfd;
    *s = std::move(next);
    return true;
}

// A store from memory took keys for the held sample `id`: kept in its entry
// before anything is inserted under them.
bool FixHeldKeys(uint64_t id, const TStoreIds &ids, wxString *error)
{
    std::lock_guard<std::mutex> lock(gWaitingMutex);
    for (THeld &h : gHeld)
        if (h.id == id && !h.saving) {
            SetKeys(&h.sample, ids);
            return true;
        }
    *error = "The sample is being saved to its file; it is stored from there.";
    return false;
}

wxString Describe(const TPendingSample &s, int sampleId)
{
    wxString when = "?";
    if (s.when.IsValid()) {
        int y, mo, d, h, mi, sec;
        s.when.GetDate(y, mo, d);
        s.when.GetTime(h, mi, sec);
        when = wxString::Format("%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, sec);
    }
    wxString id = sampleId > 0 ? wxString::Format("%d ", sampleId) : wxString();
    return wxString::Format("%s(method %d, finished %s by %s)", id, s.methodId, when, s.userName);
}

// What became of one store from the waiting samples.
enum class TOneStore { InDatabase, Kept, Refused };

// Another sample was found under the keys the sample had: it was given new
// ones (a database restored from an older backup hands out numbers again).
void LogReplacedKeys(const TPendingSample &s, const TStoreOutcome &o)
{
    if (!o.replaced.HasIds())
        return;
    log_event("The finished sample %s found another sample under its number %d (the database may have been restored "
              "from an older backup); it was given the number %d",
              (const char *)Describe(s, 0).utf8_str(), o.replaced.sampleId, o.taken.sampleId);
}

// Stores one, new keys made durable through `fixIds`; its outcome with the
// reason of a failure.
TOneStore StoreOne(IBPP::Database db, const TPendingSample &s, const std::string &from, const TWaitingStoreHooks *hooks,
                   std::function<bool(const TStoreIds &, wxString *)> fixIds, TWaitingStoreReport *report,
                   wxString *reason)
{
    TStoreInput in = s.Input();
    in.fixIds = std::move(fixIds);
    if (hooks)
        in.beforeStatement = hooks->beforeStatement;
    TStoreReport rep = StoreAndExport(db, in, s.exportPath);
    std::string where = from.empty() ? std::string() : " from " + from;
    LogReplacedKeys(s, rep.store);
    if (!rep.store.ok) {
        *reason = rep.store.error;
        if (rep.store.failure == TStoreFailure::Values)
            return TOneStore::Refused;
        report->failed++;
        log_event("The waiting sample %s%s stays waiting, to be stored later: %s",
                  (const char *)Describe(s, 0).utf8_str(), where.c_str(), (const char *)reason->utf8_str());
        return TOneStore::Kept;
    }
    if (rep.store.alreadyStored) {
        report->alreadyStored++;
        // The attempt whose commit landed may have ended before its export.
        const std::string exported = s.exportPath.empty()
                                         ? std::string()
                                         : "; its line may be missing from the export file " +
                                               std::string(s.exportPath.utf8_str()) +
                                               " (the attempt whose rows were committed did not write it)";
        log_event("The waiting sample %s%s was stored before%s; it is not stored again%s",
                  (const char *)Describe(s, rep.store.sampleId).utf8_str(), where.c_str(),
                  rep.store.deletedSince ? " and has been deleted since" : "", exported.c_str());
        return TOneStore::InDatabase;
    }
    report->stored++;
    log_event("Stored the waiting sample %s%s", (const char *)Describe(s, rep.store.sampleId).utf8_str(),
              where.c_str());
    if (s.eval && s.eval->fitFailed && s.setup && s.setup->lsqMode != 0)
        LogMeasurementEvent(wxString::Format(_("Sample %d stored without results"), rep.store.sampleId),
                            s.setup->methodName, s.records, _("the evaluation failed: ") + s.eval->fitError);
    if (!rep.exportError.empty())
        log_error("Exporting the waiting sample: %s\n", (const char *)rep.exportError.utf8_str());
    return TOneStore::InDatabase;
}

// Moves a file that cannot be stored out of the way, kept for a person: a
// regular file only while its caller holds its lock, anything else (a link,
// a FIFO, a folder) as the entry itself, never its target. The folder of
// refused files is opened without following a link, and the move goes
// into that open folder.
void Refuse(const std::string &path, const wxString &reason, TWaitingStoreReport *report, bool values = false)
{
    const char *what = values ? "stored" : "read";
    TRefusedFile r;
    r.path = path;
    r.reason = reason;
    r.values = values;
    std::string dir = RefusedDir();
    int dirfd = dir.empty() ? -1 : log_open_private_dir(dir.c_str());
    if (dirfd >= 0) {
        std::string name = BaseName(path);
        struct stat there;
        for (int n = 1; fstatat(dirfd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT; n++) {
            if (n > 1000) {
                name.clear();
                break;
            }
            name = BaseName(path) + "." + std::to_string(n);
        }
        if (!name.empty() && renameat(AT_FDCWD, path.c_str(), dirfd, name.c_str()) == 0) {
            r.movedTo = dir + "/" + name;
            fsync(dirfd);
            SyncDir(PendingDir());
        } else if (!name.empty() && errno == ENOENT) {
            close(dirfd);
            return; // another program moved it aside just now
        }
        close(dirfd);
    }
    if (!r.movedTo.empty())
        log_event("The waiting-sample file %s cannot be %s and was moved to %s: %s", path.c_str(), what,
                  r.movedTo.c_str(), (const char *)reason.utf8_str());
    else
        log_event("The waiting-sample file %s cannot be %s and could not be moved aside: %s", path.c_str(), what,
                  (const char *)reason.utf8_str());
    report->refused.push_back(r);
}

// Errors of the moment on opening or reading a file: it is kept for the next try.
bool MomentaryErrno(int e)
{
    return e == EMFILE || e == ENFILE || e == ENOMEM || e == EIO || e == EAGAIN || e == EINTR || e == ENOBUFS;
}

// How an open went: a file to read, one gone, one to keep for a later try,
// an entry to move aside as it is (a link, no regular file, one that cannot
// be opened), a regular file that fails a check (moved aside under its lock).
enum class TOpened { File, Gone, Later, Aside, BadFile };

// Opens a pending file for reading: no link followed, no wait on a FIFO,
// only this user's regular file that nobody else may write. The reason
// with every outcome but File and Gone; `fd` open with File and BadFile.
TOpened OpenPendingFile(const std::string &path, int *fd, struct stat *st, wxString *reason)
{
    *fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (*fd < 0) {
        const int e = errno;
        if (e == ENOENT)
            return TOpened::Gone;
        if (e == ELOOP) {
            *reason = "The file is a symbolic link.";
            return TOpened::Aside;
        }
        *reason = wxString::Format("The file cannot be opened: %s.", strerror(e));
        return MomentaryErrno(e) ? TOpened::Later : TOpened::Aside;
    }
    const char *bad = nullptr;
    TOpened kind = TOpened::BadFile;
    if (fstat(*fd, st) != 0) {
        *reason = wxString::Format("The file cannot be examined: %s.", strerror(errno));
        close(*fd);
        *fd = -1;
        return TOpened::Later;
    }
    if (!S_ISREG(st->st_mode)) {
        bad = "The file is not a regular file.";
        kind = TOpened::Aside;
    } else if (st->st_uid != geteuid())
        bad = "The file belongs to another user.";
    else if (st->st_mode & (S_IWGRP | S_IWOTH))
        bad = "Group or others may write the file.";
    else if (size_t(st->st_size) > kMaxFile)
        bad = "The file is too large.";
    if (!bad)
        return TOpened::File;
    *reason = bad;
    if (kind == TOpened::Aside) {
        close(*fd);
        *fd = -1;
    }
    return kind;
}

// False with errno set on a read error, or with EFBIG past the limit.
bool ReadAll(int fd, std::string *bytes)
{
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes->append(buf, size_t(n));
        if (bytes->size() > kMaxFile) {
            errno = EFBIG;
            return false;
        }
    }
}

// The whole sample behind `fd`, decoded; false with the reason, and
// `later` set when the read failed for the moment.
bool ReadSample(int fd, TPendingSample *sample, wxString *reason, bool *later = nullptr)
{
    std::string bytes;
    if (!ReadAll(fd, &bytes)) {
        const int e = errno;
        if (later)
            *later = MomentaryErrno(e);
        *reason = wxString::Format("The file cannot be read whole: %s.", strerror(e));
        return false;
    }
    return DecodePendingSample(bytes, sample, reason);
}

// Claims, stores and removes one pending file.
void StoreFile(IBPP::Database db, const std::string &path, const wxString &server, const wxString &database,
               const TWaitingStoreHooks *hooks, TWaitingStoreReport *report)
{
    struct stat st;
    wxString reason;
    auto later = [&] {
        report->failed++;
        log_event("The waiting-sample file %s stays waiting, to be read later: %s", path.c_str(),
                  (const char *)reason.utf8_str());
    };
    int fd = -1;
    switch (OpenPendingFile(path, &fd, &st, &reason)) {
    case TOpened::Gone: return; // another program stored it
    case TOpened::Later: later(); return;
    case TOpened::Aside: Refuse(path, reason, report); return;
    case TOpened::File:
    case TOpened::BadFile: break;
    }
    // A file still under its temporary name: its writer died before the
    // rename, or is writing it now. Creating and locking it are two calls,
    // so a young one is left to its writer even when its lock is free.
    if (IsTmpName(path)) {
        const time_t age = time(nullptr) - st.st_mtime;
        if (age >= 0 && age < kPendingTmpAgeSeconds) {
            close(fd);
            return;
        }
    }
    // The claim: held for the whole store, dropped by the kernel when this
    // program dies. Another program storing the file now keeps it, and so
    // does this program's own store at the end of a run.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return;
    }
    // Stored and removed by another program between the open and the claim?
    struct stat now;
    if (lstat(path.c_str(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
        close(fd);
        return;
    }
    // Whoever wrote this beside it held this claim and died before the rename.
    unlink((path + kRewriteSuffix).c_str());
    TPendingSample s;
    bool forNow = false;
    if (!reason.empty() || !ReadSample(fd, &s, &reason, &forNow)) {
        if (forNow)
            later();
        else
            Refuse(path, reason, report);
        close(fd);
        return;
    }
    if (s.server != server || s.database != database) {
        close(fd);
        return;
    }
    // New keys go into the file before anything is inserted under them; the
    // claim moves to the new file with them.
    auto fixIds = [&s, &fd, &path](const TStoreIds &ids, wxString *error) {
        return RewriteWithKeys(&s, path, &fd, ids, error);
    };
    switch (StoreOne(db, s, path, hooks, fixIds, report, &reason)) {
    case TOneStore::Kept: break;
    case TOneStore::Refused: Refuse(path, reason, report, true); break;
    case TOneStore::InDatabase:
        if (hooks && hooks->afterCommit)
            hooks->afterCommit(path);
        unlink(path.c_str());
        SyncDir(PendingDir());
        break;
    }
    close(fd);
}

} // namespace

TStoreInput TPendingSample::Input() const
{
    TStoreInput in;
    in.methodId = methodId;
    in.userName = userName;
    in.deviceType = deviceType;
    in.setup = setup.get();
    in.eval = eval.get();
    in.spectrum = &spectrum;
    in.records = records;
    in.elapsed = elapsed;
    in.measuredAt = measuredAt;
    in.totalCounts = totalCounts;
    in.countRate = countRate;
    in.deadTime = deadTime;
    in.ids = ids;
    in.ids.when = when;
    in.skipIfStored = true;
    return in;
}

TPendingSample MakePendingSample(const TStoreInput &in, const wxString &exportPath, const wxString &server,
                                 const wxString &database)
{
    TPendingSample s;
    s.methodId = in.methodId;
    s.userName = in.userName;
    s.deviceType = in.deviceType;
    s.setup = std::make_shared<TMeasureSetup>(in.setup ? *in.setup : TMeasureSetup());
    s.eval = std::make_shared<TEvalResult>(in.eval ? *in.eval : TEvalResult());
    if (in.spectrum)
        s.spectrum = *in.spectrum;
    s.records = in.records;
    s.elapsed = in.elapsed;
    s.totalCounts = in.totalCounts;
    s.countRate = in.countRate;
    s.deadTime = in.deadTime;
    s.measuredAt = in.measuredAt;
    s.when = FinishedSampleTime(in);
    SetKeys(&s, in.ids);
    s.ids.when = IBPP::Timestamp();
    s.exportPath = exportPath;
    s.server = server;
    s.database = database;
    return s;
}

std::string EncodePendingSample(const TPendingSample &sample)
{
    static const TMeasureSetup noSetup;
    static const TEvalResult noEval;
    TPendingSample s = sample;
    // An older layout only for a sample without keys (tests make seed files).
    if ((s.formatVersion != 2 && s.formatVersion != 3) || s.ids.HasIds())
        s.formatVersion = PENDING_FORMAT_VERSION;
    Writer w;
    Fields(w, s, s.setup ? *s.setup : noSetup, s.eval ? *s.eval : noEval);
    w.Field(PendingChecksum(w.out.data(), w.out.size()));
    return w.out;
}

bool DecodePendingSample(const std::string &bytes, TPendingSample *out, wxString *error)
{
    Reader r(bytes);
    TPendingSample s;
    auto su = std::make_shared<TMeasureSetup>();
    auto ev = std::make_shared<TEvalResult>();
    if (bytes.size() > kMaxFile)
        r.Fail("The file is too large.");
    if (bytes.compare(0, 8, kOldMagic) == 0)
        r.Fail("The file is of an older version of this program; it is not read.");
    // Damage anywhere shows here first; the fields are read only then.
    const size_t body = bytes.size() - std::min<size_t>(bytes.size(), 4);
    if (bytes.size() < 12)
        r.Fail("The file ends too early.");
    else if (bytes.compare(0, 8, kMagic4) == 0)
        s.formatVersion = 4;
    else if (bytes.compare(0, 8, kMagic3) == 0)
        s.formatVersion = 3;
    else if (bytes.compare(0, 8, kMagic2) == 0)
        s.formatVersion = 2;
    else
        r.Fail("The file is not a waiting sample of this program.");
    uint32_t stated = 0;
    for (int i = 0; i < 4 && r.ok; i++)
        stated |= uint32_t(uint8_t(bytes[body + size_t(i)])) << (8 * i);
    if (r.ok && stated != PendingChecksum(bytes.data(), body))
        r.Fail("The file's checksum does not match its content.");
    Fields(r, s, *su, *ev);
    uint32_t crc = 0;
    r.Field(crc);
    if (r.ok && !r.AtEnd())
        r.Fail("The file goes on after its end.");
    for (const TSampleRecord &rec : s.records)
        if (r.ok && !KnownKind(rec.kind))
            r.Fail("A description field has an unknown kind.");
    if (r.ok && s.server.empty() && s.database.empty())
        r.Fail("The file names no database.");
    if (r.ok && !s.when.IsValid())
        r.Fail("The file has no time stamp.");
    const TStoreIds &k = s.ids;
    const bool none = k.sampleId == 0 && k.spectId == 0 && k.backgroundId == 0;
    if (r.ok && !none && !(k.HasIds() && k.spectId != k.backgroundId))
        r.Fail("The sample's numbers in the file are incomplete or repeated.");
    if (!r.ok) {
        if (error)
            *error = r.error;
        return false;
    }
    s.setup = su;
    s.eval = ev;
    *out = std::move(s);
    return true;
}

std::string PendingDir()
{
    std::string dir = XdgZolvexDir("XDG_DATA_HOME", ".local/share");
    return dir.empty() ? dir : dir + "/pending";
}

std::string RefusedDir()
{
    std::string dir = PendingDir();
    return dir.empty() ? dir : dir + "/refused";
}

bool WritePendingFile(const TPendingSample &sample, std::string *path, wxString *error, int *claim)
{
    static std::atomic<unsigned> counter{0};
    std::string dir = PendingDir();
    if (dir.empty() || log_make_private_dir(dir.c_str()) != 0) {
        if (error)
            *error = "The folder of waiting samples cannot be made.";
        return false;
    }
    char name[96];
    snprintf(name, sizeof name, "/sample-%lld-%ld-%u%s", (long long)time(nullptr), (long)getpid(), counter++, kSuffix);
    std::string target = dir + name;
    std::string tmp = target + ".tmp";
    int fd = WriteLocked(tmp, EncodePendingSample(sample));
    if (fd < 0 || rename(tmp.c_str(), target.c_str()) != 0) {
        if (fd >= 0) {
            unlink(tmp.c_str());
            close(fd);
        }
        if (error)
            *error = wxString::Format("%s cannot be written.", wxString::FromUTF8(fd < 0 ? tmp : target));
        return false;
    }
    SyncDir(dir);
    if (path)
        *path = target;
    // Without a claim the lock goes once the file has its name.
    if (claim)
        *claim = fd;
    else
        close(fd);
    return true;
}

std::vector<std::string> ListPendingFiles()
{
    std::vector<std::string> files;
    std::string dir = PendingDir();
    DIR *d = dir.empty() ? nullptr : opendir(dir.c_str());
    if (!d)
        return files;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name.compare(0, 7, "sample-") == 0 && (EndsWith(name, kSuffix) || EndsWith(name, kTmpSuffix)))
            files.push_back(dir + "/" + name);
    }
    closedir(d);
    std::sort(files.begin(), files.end());
    return files;
}

bool ReadPendingFile(const std::string &path, TPendingSample *sample, wxString *error)
{
    struct stat st;
    wxString reason;
    int fd = -1;
    if (OpenPendingFile(path, &fd, &st, &reason) != TOpened::File) {
        if (fd >= 0)
            close(fd);
        if (error)
            *error = reason.empty() ? wxString("The file is gone.") : reason;
        return false;
    }
    bool read = ReadSample(fd, sample, error ? error : &reason);
    close(fd);
    return read;
}

std::string KeepWaitingSample(const TPendingSample &sample, const wxString &why)
{
    std::string path;
    wxString error;
    if (WritePendingFile(sample, &path, &error)) {
        std::lock_guard<std::mutex> lock(gWaitingMutex);
        gWaitingFiles.push_back(path);
        log_event("The finished sample %s waits to be stored in %s: %s", (const char *)Describe(sample, 0).utf8_str(),
                  path.c_str(), (const char *)why.utf8_str());
        return path;
    }
    Hold(sample);
    log_event("The finished sample %s waits to be stored, in memory only (%s): %s",
              (const char *)Describe(sample, 0).utf8_str(), (const char *)error.utf8_str(),
              (const char *)why.utf8_str());
    return std::string();
}

struct TSampleClaim::TState {
    std::mutex m;
    bool open = true; // the claim stands: its store may still fix the keys
    TPendingSample sample;
    std::string path;
    int fd = -1;
};

namespace {

// The claim ends: from now on no store fixes keys through it. What it held.
struct TEnded {
    TPendingSample sample;
    std::string path;
    int fd = -1;
};
TEnded EndClaim(TSampleClaim::TState &c)
{
    std::lock_guard<std::mutex> lock(c.m);
    c.open = false;
    TEnded e{c.sample, c.path, c.fd};
    c.fd = -1;
    return e;
}

// New keys of the claimed sample go into its file (the claim moving to the
// new one), or into the copy that is held when the file could not be
// written, before anything is inserted under them. Refused once the claim
// has ended: a store given up that goes on alone inserts nothing then.
bool FixClaimedKeys(TSampleClaim::TState &c, const TStoreIds &ids, wxString *error)
{
    std::lock_guard<std::mutex> lock(c.m);
    if (!c.open) {
        *error = "The store was given up before the sample's numbers were kept.";
        return false;
    }
    if (c.fd >= 0)
        return RewriteWithKeys(&c.sample, c.path, &c.fd, ids, error);
    SetKeys(&c.sample, ids);
    return true;
}

} // namespace

TSampleClaim::~TSampleClaim()
{
    if (settled || !state)
        return;
    // Its store never ran (the page went, the program ends): the sample
    // waits, where it is.
    TEnded e = EndClaim(*state);
    if (e.fd >= 0) {
        {
            std::lock_guard<std::mutex> lock(gWaitingMutex);
            gWaitingFiles.push_back(e.path);
        }
        log_event("The finished sample %s waits to be stored in %s: its store did not run",
                  (const char *)Describe(e.sample, 0).utf8_str(), e.path.c_str());
        close(e.fd);
        return;
    }
    Hold(e.sample);
    log_event("The finished sample %s waits to be stored, in memory only (%s): its store did not run",
              (const char *)Describe(e.sample, 0).utf8_str(), (const char *)error.utf8_str());
}

std::unique_ptr<TSampleClaim> ClaimFinishedSample(const TPendingSample &sample)
{
    auto claim = std::make_unique<TSampleClaim>();
    claim->state = std::make_shared<TSampleClaim::TState>();
    TSampleClaim::TState &c = *claim->state;
    c.sample = sample;
    if (!WritePendingFile(sample, &c.path, &claim->error, &c.fd)) {
        c.path.clear();
        c.fd = -1;
        log_error("The finished sample's file: %s\n", (const char *)claim->error.utf8_str());
    }
    return claim;
}

TFinishedStore StoreClaimedSample(std::unique_ptr<TSampleClaim> claim, const TStoreInput &input,
                                  const TStoreRunner &store)
{
    TFinishedStore out;
    std::shared_ptr<TSampleClaim::TState> state = claim->state;
    TStoreInput in = input;
    {
        std::lock_guard<std::mutex> lock(state->m);
        in.ids = state->sample.ids;
        in.ids.when = state->sample.when;
    }
    in.fixIds = [state](const TStoreIds &ids, wxString *error) { return FixClaimedKeys(*state, ids, error); };
    out.report = store(in);
    claim->settled = true;
    const TEnded e = EndClaim(*state);
    const TPendingSample &sample = e.sample;
    const bool filed = e.fd >= 0;
    const std::string &path = e.path;
    const TStoreOutcome &o = out.report.store;
    LogReplacedKeys(sample, o);
    if (o.ok) {
        if (filed) {
            unlink(path.c_str());
            SyncDir(PendingDir());
            close(e.fd);
        }
        return out;
    }
    if (o.failure == TStoreFailure::Values) {
        out.refused = true;
        if (filed) {
            TWaitingStoreReport moved;
            Refuse(path, o.error, &moved, true);
            close(e.fd);
            out.path = moved.refused.empty() ? path : moved.refused.front().movedTo;
        }
        return out;
    }
    out.waiting = true;
    if (!filed) {
        out.path = KeepWaitingSample(sample, o.error);
        return out;
    }
    {
        std::lock_guard<std::mutex> lock(gWaitingMutex);
        gWaitingFiles.push_back(path);
    }
    close(e.fd); // a later store may take it from now on
    log_event("The finished sample %s waits to be stored in %s: %s", (const char *)Describe(sample, 0).utf8_str(),
              path.c_str(), (const char *)o.error.utf8_str());
    out.path = path;
    return out;
}

TFinishedStore StoreFinishedSample(const TPendingSample &sample, const TStoreInput &input, const TStoreRunner &store)
{
    return StoreClaimedSample(ClaimFinishedSample(sample), input, store);
}

size_t WaitingSampleCount()
{
    std::lock_guard<std::mutex> lock(gWaitingMutex);
    gWaitingFiles.erase(std::remove_if(gWaitingFiles.begin(), gWaitingFiles.end(),
                                       [](const std::string &p) { return access(p.c_str(), F_OK) != 0; }),
                        gWaitingFiles.end());
    return gWaitingFiles.size() + gHeld.size();
}

namespace {

// The samples held in memory: their file now, or else stored from memory.
// Each stays in the list, marked, until its store has ended.
void StoreHeld(IBPP::Database db, const wxString &server, const wxString &database, const TWaitingStoreHooks *hooks,
               TWaitingStoreReport *report)
{
    std::vector<std::pair<uint64_t, TPendingSample>> mine;
    {
        std::lock_guard<std::mutex> lock(gWaitingMutex);
        for (THeld &h : gHeld)
            if (!h.storing && h.sample.server == server && h.sample.database == database) {
                h.storing = true;
                mine.emplace_back(h.id, h.sample);
            }
    }
    for (const auto &one : mine) {
        const TPendingSample &s = one.second;
        std::string path;
        if (WritePendingFile(s, &path, nullptr)) {
            {
                std::lock_guard<std::mutex> lock(gWaitingMutex);
                gWaitingFiles.push_back(path);
            }
            SettleHeld(one.first, true);
            continue;
        }
        wxString reason;
        const uint64_t id = one.first;
        auto fixIds = [id](const TStoreIds &ids, wxString *error) { return FixHeldKeys(id, ids, error); };
        switch (StoreOne(db, s, std::string(), hooks, fixIds, report, &reason)) {
        case TOneStore::InDatabase: SettleHeld(one.first, true); break;
        case TOneStore::Kept: SettleHeld(one.first, false); break;
        case TOneStore::Refused:
            // No file to put aside: the line keeps what the sample was.
            log_event("No sample stored: the waiting sample %s, held in memory, was refused for its values: %s",
                      (const char *)Describe(s, 0).utf8_str(), (const char *)reason.utf8_str());
            TRefusedFile r;
            r.reason = reason;
            r.values = true;
            r.sample = Describe(s, 0);
            report->refused.push_back(r);
            SettleHeld(one.first, true);
            break;
        }
    }
}

} // namespace

TWaitingStoreReport StoreWaitingSamples(IBPP::Database db, const wxString &server, const wxString &database,
                                        const TWaitingStoreHooks *hooks)
{
    TWaitingStoreReport report;
    StoreHeld(db, server, database, hooks, &report);
    for (const std::string &path : ListPendingFiles())
        StoreFile(db, path, server, database, hooks, &report);
    return report;
}

int SaveWaitingSamples()
{
    // Every one, also those a store is taking now: the exit does not wait
    // for it. Such a store gives no keys to a sample being saved, so the
    // file has the keys of any row that store may still commit.
    std::vector<std::pair<uint64_t, TPendingSample>> held;
    {
        std::lock_guard<std::mutex> lock(gWaitingMutex);
        for (THeld &h : gHeld) {
            h.saving = true;
            held.emplace_back(h.id, h.sample);
        }
    }
    int failed = 0;
    for (const auto &one : held) {
        const TPendingSample &s = one.second;
        std::string path;
        wxString error;
        if (WritePendingFile(s, &path, &error)) {
            log_event("The waiting sample %s was saved to %s", (const char *)Describe(s, 0).utf8_str(), path.c_str());
            SettleHeld(one.first, true);
            continue;
        }
        log_event("The waiting sample %s could not be saved: %s", (const char *)Describe(s, 0).utf8_str(),
                  (const char *)error.utf8_str());
        {
            std::lock_guard<std::mutex> lock(gWaitingMutex);
            for (THeld &h : gHeld)
                if (h.id == one.first)
                    h.saving = false;
        }
        failed++;
    }
    return failed;
}

wxString RefusedFilesNotice(const TWaitingStoreReport &report)
{
    if (report.refused.empty())
        return wxString();
    const TRefusedFile &first = report.refused.front();
    wxString what;
    if (!first.path.empty())
        what =
            wxString::Format(_("the file %s"), wxString::FromUTF8(first.movedTo.empty() ? first.path : first.movedTo));
    else
        what = wxString::Format(_("the sample %s, held in memory"), first.sample);
    const wxString why = first.values ? wxString::Format(_("refused for its values: %s"), first.reason)
                                      : wxString::Format(_("cannot be read: %s"), first.reason);
    if (report.refused.size() == 1)
        return wxString::Format(_("A waiting sample was put aside, %s: %s"), what, why);
    return wxString::Format(_("%d waiting samples were put aside, e.g. %s: %s"), int(report.refused.size()), what, why);
}

void StoreHeldSamples(IBPP::Database db, const wxString &server, const wxString &database, TWaitingStoreReport *report)
{
    StoreHeld(db, server, database, nullptr, report);
}

void StoreWaitingFile(IBPP::Database db, const std::string &path, const wxString &server, const wxString &database,
                      TWaitingStoreReport *report)
{
    StoreFile(db, path, server, database, nullptr, report);
}

void AddWaitingReport(TWaitingStoreReport *into, const TWaitingStoreReport &more)
{
    into->stored += more.stored;
    into->alreadyStored += more.alreadyStored;
    into->failed += more.failed;
    into->refused.insert(into->refused.end(), more.refused.begin(), more.refused.end());
}
