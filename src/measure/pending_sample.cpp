#include "measure/pending_sample.h"

#include "log/log.h"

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
    void Bytes(const void *p, size_t n) { out.append(static_cast<const char *>(p), n); }
    void U32(uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            out.push_back(char((v >> (8 * i)) & 0xff));
    }
    void I32(int32_t v) { U32(uint32_t(v)); }
    void I64(int64_t v)
    {
        U32(uint32_t(uint64_t(v) & 0xffffffffu));
        U32(uint32_t(uint64_t(v) >> 32));
    }
    void F32(float v)
    {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        U32(u);
    }
    void U8(bool v) { out.push_back(v ? 1 : 0); }
    void Text(const wxString &s)
    {
        std::string b(s.utf8_str());
        if (b.size() > kMaxText)
            b.resize(kMaxText); // longer than any column; never reached by a real sample
        U32(uint32_t(b.size()));
        out += b;
    }
};

// Every read checks what is left first; the first failure sticks.
class Reader {
public:
    Reader(const std::string &bytes) : data(bytes) {}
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
    uint32_t U32()
    {
        unsigned char b[4] = {0, 0, 0, 0};
        Take(b, 4);
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    int32_t I32() { return int32_t(U32()); }
    int64_t I64()
    {
        uint64_t lo = U32();
        uint64_t hi = U32();
        return int64_t(lo | hi << 32);
    }
    float F32()
    {
        uint32_t u = U32();
        float v;
        std::memcpy(&v, &u, 4);
        return v;
    }
    bool U8()
    {
        unsigned char b = 0;
        Take(&b, 1);
        if (b > 1)
            Fail("A flag is neither 0 nor 1.");
        return b == 1;
    }
    wxString Text()
    {
        uint32_t n = U32();
        if (!ok)
            return wxString();
        if (n > kMaxText || data.size() - pos < n) {
            Fail("A text is longer than the file or than allowed.");
            return wxString();
        }
        std::string b = data.substr(pos, n);
        pos += n;
        if (b.find('\0') != std::string::npos) {
            Fail("A text holds a zero byte.");
            return wxString();
        }
        wxString s = wxString::FromUTF8(b.data(), b.size());
        // Only the one canonical spelling is taken.
        if (std::string(s.utf8_str()) != b)
            Fail("A text is not UTF-8.");
        return s;
    }
    uint32_t Count(uint32_t max)
    {
        uint32_t n = U32();
        if (ok && n > max)
            Fail("A list is longer than allowed.");
        return ok ? n : 0;
    }
    bool Literal(const char *text, size_t n)
    {
        std::string got(n, '\0');
        if (!Take(&got[0], n))
            return false;
        return got == std::string(text, n) || Fail("The file is not a waiting sample of this program.");
    }
    bool AtEnd() const { return pos == data.size(); }

private:
    const std::string &data;
    size_t pos = 0;
};

void Put(Writer &w, const IBPP::Timestamp &t)
{
    w.U8(t.IsValid());
    w.I32(t.IsValid() ? t.GetDays() : 0);
    w.U32(t.IsValid() ? t.GetTicks() : 0);
}

IBPP::Timestamp GetTimestamp(Reader &r)
{
    IBPP::Timestamp t;
    bool valid = r.U8();
    int32_t days = r.I32();
    uint32_t ticks = r.U32();
    if (!r.ok)
        return t;
    if (!valid) {
        if (days != 0 || ticks != 0)
            r.Fail("The time stamp is out of range.");
        return t;
    }
    static const int lo = IBPP::Date(1, 1, 1).GetDays(), hi = IBPP::Date(9999, 12, 31).GetDays();
    if (days < lo || days > hi || ticks >= 864000000u) {
        r.Fail("The time stamp is out of range.");
        return t;
    }
    t.SetDays(days);
    t.SetTicks(ticks);
    return t;
}

bool KnownKind(int kind)
{
    return kind == SAMPLE_KIND_TEXT || kind == SAMPLE_KIND_CHOICE || kind == SAMPLE_KIND_INT ||
           kind == SAMPLE_KIND_REAL;
}

std::vector<TPendingSample> gWaiting;

std::string DataDir()
{
    const char *data = getenv("XDG_DATA_HOME");
    if (data && *data == '/')
        return std::string(data) + "/zolvex";
    const char *home = getenv("HOME");
    if (home && *home == '/')
        return std::string(home) + "/.local/share/zolvex";
    return std::string();
}

// mkdir -p; the folders made here and the last one are 0700.
bool MakePrivateDir(const std::string &dir)
{
    for (size_t pos = 1; pos <= dir.size(); pos++) {
        if (pos != dir.size() && dir[pos] != '/')
            continue;
        std::string part = dir.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return chmod(dir.c_str(), 0700) == 0;
}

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
    const TMeasureSetup &su = s.setup ? *s.setup : noSetup;
    const TEvalResult &ev = s.eval ? *s.eval : noEval;
    Writer w;
    w.Bytes(kMagic, 8);
    w.Text(s.server);
    w.Text(s.database);
    w.Text(s.userName);
    w.Text(s.exportPath);
    w.I32(s.methodId);
    w.I32(s.deviceType);
    w.I32(s.elapsed);
    w.I32(s.totalCounts);
    w.F32(s.countRate);
    w.F32(s.deadTime);
    w.I32(s.ids.sampleId);
    w.I32(s.ids.spectId);
    w.I32(s.ids.backgroundId);
    Put(w, s.ids.when);

    w.I64(s.spectrum.live_time);
    w.I64(s.spectrum.real_time);
    w.I32(s.spectrum.total_counts);
    w.I32(s.spectrum.num_channels);
    for (uint32_t c : s.spectrum.counts)
        w.U32(c);

    w.Text(su.serial);
    w.F32(su.temperature);
    w.I32(su.lutChecksum);
    w.I32(su.numChannels);
    w.I32(su.deviceFlags);
    w.F32(su.energyOffset);
    w.F32(su.energySlope);
    w.F32(su.energyQuad);
    w.I32(su.energyCalc);
    w.F32(su.fwhmCs137);
    w.F32(su.peakPosCs137);
    w.I32(su.lsqMode);
    w.I32(su.identMode);
    for (float limit : su.sumActLimits)
        w.F32(limit);
    w.I64(su.background.bg_lt);
    w.I64(su.background.bg_ct);
    for (int32_t c : su.background.bg_spec)
        w.I32(c);
    int rois = std::max(0, std::min(su.rois.count, LSQ_MAX_ROIS));
    w.U32(uint32_t(rois));
    for (int i = 0; i < rois; i++) {
        w.I32(su.rois.roi[i].lo);
        w.I32(su.rois.roi[i].hi);
        w.I32(su.rois.roi[i].tag);
    }

    w.F32(ev.qualityOfFit);
    w.F32(ev.sumAct);
    w.F32(ev.sumActSd);
    w.F32(ev.sumNormAct);
    w.F32(ev.sumNormActSd);
    w.F32(ev.sum2NormAct);
    w.F32(ev.sum2NormActSd);
    w.F32(ev.gainCorr);
    w.I32(ev.overLimitBits);
    w.I32(ev.unknownNuclide);
    size_t nuclides = std::min<size_t>(ev.resultNuclides.size(), kMaxNuclides);
    w.U32(uint32_t(nuclides));
    for (size_t i = 0; i < nuclides; i++) {
        const TNuclide &n = ev.resultNuclides[i];
        w.Text(n.name);
        w.Text(n.units);
        w.I32(n.type);
        w.F32(n.activity);
        w.F32(n.activitySd);
        w.F32(n.detectionLimit);
        w.F32(n.alarmLimit);
        w.F32(n.alarmLimit2);
        w.F32(n.alarmLimit3);
        w.I32(n.prec);
        w.U8(n.belowDet);
        w.U8(n.overLimit);
        w.U8(n.suppressed);
    }

    size_t records = std::min<size_t>(s.records.size(), kMaxRecords);
    w.U32(uint32_t(records));
    for (size_t i = 0; i < records; i++) {
        const TSampleRecord &r = s.records[i];
        w.I32(r.kind);
        w.Text(r.label);
        w.Text(r.hint);
        w.Text(r.text);
        w.I32(r.intValue);
        w.F32(r.realValue);
        w.I32(r.id);
    }
    w.Bytes(kTrailer, 4);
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
    r.Literal(kMagic, 8);
    s.server = r.Text();
    s.database = r.Text();
    s.userName = r.Text();
    s.exportPath = r.Text();
    s.methodId = r.I32();
    s.deviceType = r.I32();
    s.elapsed = r.I32();
    s.totalCounts = r.I32();
    s.countRate = r.F32();
    s.deadTime = r.F32();
    s.ids.sampleId = r.I32();
    s.ids.spectId = r.I32();
    s.ids.backgroundId = r.I32();
    s.ids.when = GetTimestamp(r);

    s.spectrum.live_time = r.I64();
    s.spectrum.real_time = r.I64();
    s.spectrum.total_counts = r.I32();
    s.spectrum.num_channels = r.I32();
    for (uint32_t &c : s.spectrum.counts)
        c = r.U32();

    su->serial = r.Text();
    su->temperature = r.F32();
    su->lutChecksum = r.I32();
    su->numChannels = r.I32();
    su->deviceFlags = r.I32();
    su->energyOffset = r.F32();
    su->energySlope = r.F32();
    su->energyQuad = r.F32();
    su->energyCalc = r.I32();
    su->fwhmCs137 = r.F32();
    su->peakPosCs137 = r.F32();
    su->lsqMode = r.I32();
    su->identMode = r.I32();
    for (float &limit : su->sumActLimits)
        limit = r.F32();
    su->background.bg_lt = r.I64();
    su->background.bg_ct = r.I64();
    for (int32_t &c : su->background.bg_spec)
        c = r.I32();
    su->rois.count = int(r.Count(LSQ_MAX_ROIS));
    for (int i = 0; i < su->rois.count; i++) {
        su->rois.roi[i].lo = r.I32();
        su->rois.roi[i].hi = r.I32();
        su->rois.roi[i].tag = r.I32();
    }

    ev->qualityOfFit = r.F32();
    ev->sumAct = r.F32();
    ev->sumActSd = r.F32();
    ev->sumNormAct = r.F32();
    ev->sumNormActSd = r.F32();
    ev->sum2NormAct = r.F32();
    ev->sum2NormActSd = r.F32();
    ev->gainCorr = r.F32();
    ev->overLimitBits = r.I32();
    ev->unknownNuclide = r.I32();
    uint32_t nuclides = r.Count(kMaxNuclides);
    for (uint32_t i = 0; i < nuclides && r.ok; i++) {
        TNuclide n;
        n.name = r.Text();
        n.units = r.Text();
        n.type = r.I32();
        n.activity = r.F32();
        n.activitySd = r.F32();
        n.detectionLimit = r.F32();
        n.alarmLimit = r.F32();
        n.alarmLimit2 = r.F32();
        n.alarmLimit3 = r.F32();
        n.prec = r.I32();
        n.belowDet = r.U8();
        n.overLimit = r.U8();
        n.suppressed = r.U8();
        ev->resultNuclides.Add(n);
    }

    uint32_t records = r.Count(kMaxRecords);
    for (uint32_t i = 0; i < records && r.ok; i++) {
        TSampleRecord rec;
        rec.kind = r.I32();
        rec.label = r.Text();
        rec.hint = r.Text();
        rec.text = r.Text();
        rec.intValue = r.I32();
        rec.realValue = r.F32();
        rec.id = r.I32();
        if (r.ok && !KnownKind(rec.kind))
            r.Fail("A description field has an unknown kind.");
        s.records.push_back(rec);
    }
    r.Literal(kTrailer, 4);
    if (r.ok && !r.AtEnd())
        r.Fail("The file goes on after its end.");
    if (r.ok && (s.server.empty() && s.database.empty()))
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
    std::string dir = DataDir();
    return dir.empty() ? dir : dir + "/pending";
}

bool WritePendingFile(const TPendingSample &sample, std::string *path, wxString *error)
{
    static std::atomic<unsigned> counter{0};
    std::string dir = PendingDir();
    if (dir.empty() || !MakePrivateDir(dir)) {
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
