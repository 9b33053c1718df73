#include "measure/pending_sample.h"

#include "log/log.h"
#include "log/xdg_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <type_traits>

namespace {

const char kMagic[] = "ZOLPEND1";
const char kTrailer[] = "END1";
const char kSuffix[] = ".zpend";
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
    io.Literal(kMagic, 8);
    for (auto *text : {&s.server, &s.database, &s.userName, &s.exportPath})
        io.Field(*text);
    for (auto *value : {&s.methodId, &s.deviceType, &s.elapsed, &s.totalCounts})
        io.Field(*value);
    io.Field(s.countRate);
    io.Field(s.deadTime);
    for (auto *id : {&s.ids.sampleId, &s.ids.spectId, &s.ids.backgroundId})
        io.Field(*id);
    io.Field(s.ids.when);

    io.Field(s.spectrum.live_time);
    io.Field(s.spectrum.real_time);
    io.Field(s.spectrum.total_counts);
    io.Field(s.spectrum.num_channels);
    for (auto &c : s.spectrum.counts)
        io.Field(c);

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
    io.Items(ev.resultNuclides, kMaxNuclides, [&io](auto &n) {
        io.Field(n.name);
        io.Field(n.units);
        io.Field(n.type);
        for (auto *value : {&n.activity, &n.activitySd, &n.detectionLimit, &n.alarmLimit, &n.alarmLimit2,
                            &n.alarmLimit3})
            io.Field(*value);
        io.Field(n.prec);
        for (auto *flag : {&n.belowDet, &n.overLimit, &n.suppressed})
            io.Field(*flag);
    });
    io.Items(s.records, kMaxRecords, [&io](auto &r) {
        io.Field(r.kind);
        for (auto *text : {&r.label, &r.hint, &r.text})
            io.Field(*text);
        io.Field(r.intValue);
        io.Field(r.realValue);
        io.Field(r.id);
    });
    io.Literal(kTrailer, 4);
}

bool KnownKind(int kind)
{
    return kind == SAMPLE_KIND_TEXT || kind == SAMPLE_KIND_CHOICE || kind == SAMPLE_KIND_INT ||
           kind == SAMPLE_KIND_REAL;
}

std::vector<TPendingSample> gWaiting;

bool EndsWith(const std::string &s, const char *suffix)
{
    size_t n = std::strlen(suffix);
    return s.size() > n && s.compare(s.size() - n, n, suffix) == 0;
}

wxString Describe(const TPendingSample &s, int sampleId)
{
    wxString when = "?";
    if (s.ids.when.IsValid()) {
        int y, mo, d, h, mi, sec;
        s.ids.when.GetDate(y, mo, d);
        s.ids.when.GetTime(h, mi, sec);
        when = wxString::Format("%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, sec);
    }
    wxString id = sampleId > 0 ? wxString::Format("%d ", sampleId) : wxString();
    return wxString::Format("%s(method %d, finished %s by %s)", id, s.methodId, when, s.userName);
}

// Stores one; true when it is in the database now.
bool StoreOne(IBPP::Database db, TPendingSample &s, const char *from)
{
    TStoreInput in = s.Input();
    TStoreReport rep = StoreAndExport(db, in, s.exportPath);
    if (!rep.store.ok) {
        // The first attempt's ids stay; a later try repeats them.
        if (!s.ids.Complete() && rep.store.taken.Complete())
            s.ids = rep.store.taken;
        log_error("Storing the waiting sample: %s\n", (const char *)rep.store.error.utf8_str());
        return false;
    }
    log_event("Stored the waiting sample %s%s%s", (const char *)Describe(s, rep.store.sampleId).utf8_str(), from,
              rep.store.alreadyStored ? "; its row was there already" : "");
    if (!rep.exportError.empty())
        log_error("Exporting the waiting sample: %s\n", (const char *)rep.exportError.utf8_str());
    return true;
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
    in.totalCounts = totalCounts;
    in.countRate = countRate;
    in.deadTime = deadTime;
    in.repeat = ids;
    return in;
}

TPendingSample MakePendingSample(const TStoreInput &in, const TStoreIds &taken, const wxString &exportPath,
                                 const wxString &server, const wxString &database)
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
    s.ids = taken.Complete() ? taken : TStoreIds();
    if (!s.ids.when.IsValid())
        s.ids.when.Now(); // the rows keep the time the measurement ended
    s.exportPath = exportPath;
    s.server = server;
    s.database = database;
    return s;
}

std::string EncodePendingSample(const TPendingSample &s)
{
    static const TMeasureSetup noSetup;
    static const TEvalResult noEval;
    Writer w;
    Fields(w, s, s.setup ? *s.setup : noSetup, s.eval ? *s.eval : noEval);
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
    Fields(r, s, *su, *ev);
    if (r.ok && !r.AtEnd())
        r.Fail("The file goes on after its end.");
    for (const TSampleRecord &rec : s.records)
        if (r.ok && !KnownKind(rec.kind))
            r.Fail("A description field has an unknown kind.");
    if (r.ok && s.server.empty() && s.database.empty())
        r.Fail("The file names no database.");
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

bool WritePendingFile(const TPendingSample &sample, std::string *path, wxString *error)
{
    static std::atomic<unsigned> counter{0};
    std::string dir = PendingDir();
    if (dir.empty() || log_make_private_dir(dir.c_str()) != 0) {
        if (error)
            *error = "The folder of waiting samples cannot be made.";
        return false;
    }
    std::string bytes = EncodePendingSample(sample);
    char name[96];
    snprintf(name, sizeof name, "/sample-%lld-%ld-%u%s", (long long)time(nullptr), (long)getpid(), counter++,
             kSuffix);
    std::string target = dir + name;
    std::string tmp = target + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (error)
            *error = wxString::Format("%s cannot be written.", wxString::FromUTF8(tmp));
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    bool ok = done == bytes.size() && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), target.c_str()) != 0) {
        unlink(tmp.c_str());
        if (error)
            *error = wxString::Format("%s cannot be written.", wxString::FromUTF8(target));
        return false;
    }
    if (path)
        *path = target;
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
        if (name.compare(0, 7, "sample-") == 0 && EndsWith(name, kSuffix))
            files.push_back(dir + "/" + name);
    }
    closedir(d);
    std::sort(files.begin(), files.end());
    return files;
}

bool ReadPendingFile(const std::string &path, TPendingSample *sample, wxString *error)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) > kMaxFile) {
        if (fd >= 0)
            close(fd);
        if (error)
            *error = wxString::Format("%s is no readable waiting sample.", wxString::FromUTF8(path));
        return false;
    }
    std::string bytes;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 && bytes.size() <= kMaxFile)
        bytes.append(buf, size_t(n));
    close(fd);
    return DecodePendingSample(bytes, sample, error);
}

std::vector<TPendingSample> &WaitingSamples()
{
    return gWaiting;
}

size_t WaitingSampleCount()
{
    return gWaiting.size();
}

int StoreWaitingSamples(IBPP::Database db, const wxString &server, const wxString &database)
{
    int stored = 0;
    for (auto it = gWaiting.begin(); it != gWaiting.end();) {
        if (it->server != server || it->database != database || !StoreOne(db, *it, "")) {
            ++it;
            continue;
        }
        it = gWaiting.erase(it);
        stored++;
    }
    return stored;
}

int StorePendingFiles(IBPP::Database db, const wxString &server, const wxString &database)
{
    int stored = 0;
    for (const std::string &path : ListPendingFiles()) {
        TPendingSample s;
        wxString error;
        if (!ReadPendingFile(path, &s, &error)) {
            log_error("%s\n", (const char *)error.utf8_str());
            continue; // kept for a person to look at
        }
        if (s.server != server || s.database != database)
            continue;
        std::string from = " from " + path;
        if (!StoreOne(db, s, from.c_str()))
            continue;
        unlink(path.c_str());
        stored++;
    }
    return stored;
}

int SaveWaitingSamples()
{
    int failed = 0;
    for (auto it = gWaiting.begin(); it != gWaiting.end();) {
        std::string path;
        wxString error;
        if (!WritePendingFile(*it, &path, &error)) {
            log_event("The waiting sample %s could not be saved: %s",
                      (const char *)Describe(*it, it->ids.sampleId).utf8_str(), (const char *)error.utf8_str());
            failed++;
            ++it;
            continue;
        }
        log_event("The waiting sample %s was saved to %s", (const char *)Describe(*it, it->ids.sampleId).utf8_str(),
                  path.c_str());
        it = gWaiting.erase(it);
    }
    return failed;
}
