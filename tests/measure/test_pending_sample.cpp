// The file of a waiting sample: everything the store needs survives the
// round trip, and bytes that are not exactly one whole sample of this
// version are refused with a reason, as are files that are no private
// regular file.
#include "measure/pending_sample.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

// Fills every part of a waiting sample with distinct, non-default values, so that the round trip
// can check each one; the setup and the evaluation are shared objects created here before they are
// filled below.
TPendingSample Sample()
{
    TPendingSample s;
    s.methodId = 7;
    s.userName = wxString::FromUTF8("Jana N\xc3\xa9mcov\xc3\xa1");
    s.deviceType = 3;
    s.setup = std::make_shared<TMeasureSetup>();
    s.eval = std::make_shared<TEvalResult>();
    s.spectrum.live_time = 590000000;
    s.spectrum.real_time = 600000000;
    s.spectrum.total_counts = 123456;
    s.spectrum.num_channels = 1024;
    // Channel i holds 7i + 1, so every channel differs and a swapped or shifted channel shows.
    for (int i = 0; i < 1024; i++)
        s.spectrum.counts[i] = uint32_t(i * 7 + 1);
    TMeasureSetup &su = *s.setup;
    su.methodName = "Steel";
    su.serial = "C0042";
    su.temperature = 21.5f;
    su.lutChecksum = 77;
    su.numChannels = 1024;
    su.deviceFlags = 3;
    su.energyOffset = -1.5f;
    su.energySlope = 3.0f;
    su.energyQuad = 1e-6f;
    su.energyCalc = 1;
    su.fwhmCs137 = 7.5f;
    su.peakPosCs137 = 220.0f;
    su.lsqMode = 1;
    su.identMode = 2;
    su.massActivity = true;
    // Only the first and third sum limits are set; the second keeps its default.
    su.sumActLimits[0] = 1.0f;
    su.sumActLimits[2] = 3.0f;
    su.background.bg_lt = 3600000000LL;
    su.background.bg_ct = 3610000000LL;
    // Every background channel is filled, with values repeating every 13 channels.
    for (int i = 0; i < LSQ_MAX_CHANNELS; i++)
        su.background.bg_spec[i] = i % 13;
    su.rois.count = 2;
    su.rois.roi[0] = {10, 20, 3};
    su.rois.roi[1] = {200, 230, 5};
    TEvalResult &ev = *s.eval;
    ev.qualityOfFit = 1.25f;
    ev.sumAct = 10.0f;
    ev.sumActSd = 1.0f;
    ev.sumNormAct = 0.5f;
    ev.sumNormActSd = 0.05f;
    ev.sum2NormAct = 0.25f;
    ev.sum2NormActSd = 0.025f;
    ev.gainCorr = 1.001f;
    ev.overLimitBits = 0x20;
    ev.unknownNuclide = 1;
    ev.fitFailed = true;
    ev.fitError = "the sample weight 0 is not above 0";
    TNuclide n;
    n.name = "Cs-137";
    n.units = "Bq/kg";
    n.type = 3;
    n.activity = 12.5f;
    n.activitySd = 0.5f;
    n.detectionLimit = 0.1f;
    n.alarmLimit = 100.0f;
    n.alarmLimit2 = 200.0f;
    n.alarmLimit3 = 300.0f;
    n.prec = 2;
    n.overLimit = true;
    // Two copies of the same nuclide; the second is then renamed and suppressed, so the two can be
    // told apart after decoding.
    ev.resultNuclides.Add(n, 2);
    ev.resultNuclides[1].name = "K-40";
    ev.resultNuclides[1].suppressed = true;
    TSampleRecord text, real;
    text.kind = SAMPLE_KIND_TEXT;
    text.label = "Sample:";
    text.hint = "SAMPLE";
    text.text = wxString::FromUTF8("A-17 \xc3\xa4");
    real.kind = SAMPLE_KIND_REAL;
    real.hint = "WEIGHT";
    real.realValue = 12.5f;
    real.weight = true;
    // One text field and one real field; only the real one carries the weight mark.
    s.records = {text, real};
    s.elapsed = 600;
    s.totalCounts = 123456;
    s.countRate = 209.2f;
    s.deadTime = 1.7f;
    s.when = IBPP::Timestamp(2026, 12, 14, 3, 4, 5, 678);
    s.ids.sampleId = 31;
    s.ids.spectId = 61;
    s.ids.backgroundId = 62;
    s.measuredAt = IBPP::Timestamp(2026, 11, 2, 8, 9, 10);
    s.exportPath = "/home/lab/export.csv";
    s.server = "lab-server/3051";
    s.database = "/data/lab.fdb";
    return s;
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadBytes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The checksum made right again, so that the fields' own checks are reached.
std::string Stamped(std::string bytes)
{
    // The checksum covers every byte but the last four, and is written into those four lowest byte
    // first.
    uint32_t crc = PendingChecksum(bytes.data(), bytes.size() - 4);
    for (int i = 0; i < 4; i++)
        bytes[bytes.size() - 4 + size_t(i)] = char((crc >> (8 * i)) & 0xff);
    return bytes;
}

// One little-endian 32-bit value at `pos` replaced.
std::string Patched(std::string bytes, size_t pos, uint32_t v)
{
    // Writes v lowest byte first over bytes pos to pos + 3; pos + 4 must stay within the string.
    for (int i = 0; i < 4; i++)
        bytes[pos + size_t(i)] = char((v >> (8 * i)) & 0xff);
    return bytes;
}

} // namespace

TEST(PendingSample, EverythingTheStoreNeedsSurvivesTheRoundTrip)
{
    TPendingSample in = Sample();
    TPendingSample out;
    wxString error;
    // Failure comes back through the return value and the reason through error, which the stream
    // shows if the decode fails.
    ASSERT_TRUE(DecodePendingSample(EncodePendingSample(in), &out, &error)) << error;
    EXPECT_EQ(out.methodId, 7);
    EXPECT_EQ(out.userName, in.userName);
    EXPECT_EQ(out.deviceType, 3);
    // The spectrum is compared byte for byte, so every channel, time and count must match exactly.
    EXPECT_EQ(std::memcmp(&out.spectrum, &in.spectrum, sizeof in.spectrum), 0);
    EXPECT_EQ(out.setup->serial, "C0042");
    EXPECT_EQ(out.setup->temperature, 21.5f);
    EXPECT_EQ(out.setup->energyQuad, 1e-6f);
    EXPECT_EQ(out.setup->identMode, 2);
    EXPECT_EQ(out.setup->sumActLimits[2], 3.0f);
    // The background is compared byte for byte as well, all of its channels and both times.
    EXPECT_EQ(std::memcmp(&out.setup->background, &in.setup->background, sizeof in.setup->background), 0);
    ASSERT_EQ(out.setup->rois.count, 2);
    EXPECT_EQ(out.setup->rois.roi[1].hi, 230);
    EXPECT_EQ(out.setup->rois.roi[1].tag, 5);
    EXPECT_EQ(out.eval->sum2NormActSd, 0.025f);
    EXPECT_EQ(out.eval->overLimitBits, 0x20);
    EXPECT_TRUE(out.eval->fitFailed);
    EXPECT_EQ(out.eval->fitError, in.eval->fitError);
    EXPECT_EQ(out.setup->methodName, "Steel");
    ASSERT_EQ(out.eval->resultNuclides.size(), 2u);
    EXPECT_EQ(out.eval->resultNuclides[0].units, "Bq/kg");
    EXPECT_TRUE(out.eval->resultNuclides[0].overLimit);
    EXPECT_TRUE(out.eval->resultNuclides[1].suppressed);
    EXPECT_EQ(out.eval->resultNuclides[1].alarmLimit3, 300.0f);
    ASSERT_EQ(out.records.size(), 2u);
    EXPECT_EQ(out.records[0].text, in.records[0].text);
    EXPECT_EQ(out.records[1].kind, SAMPLE_KIND_REAL);
    EXPECT_EQ(out.records[1].realValue, 12.5f);
    EXPECT_TRUE(out.records[1].weight);
    EXPECT_FALSE(out.records[0].weight);
    EXPECT_TRUE(out.setup->massActivity);
    EXPECT_EQ(out.countRate, 209.2f);
    EXPECT_TRUE(out.when == in.when);
    ASSERT_TRUE(out.measuredAt.has_value());
    EXPECT_TRUE(*out.measuredAt == *in.measuredAt);
    EXPECT_EQ(out.exportPath, in.exportPath);
    EXPECT_EQ(out.server, "lab-server/3051");
    EXPECT_EQ(out.database, "/data/lab.fdb");
    EXPECT_EQ(out.ids.sampleId, 31);
    EXPECT_EQ(out.ids.spectId, 61);
    EXPECT_EQ(out.ids.backgroundId, 62);
    // The store's arguments are built from the decoded sample, and the setup is handed over as the
    // same object, not a copy.
    TStoreInput store = out.Input();
    EXPECT_EQ(store.setup, out.setup.get());
    EXPECT_TRUE(store.ids.Complete()) << "the keys of its first store";
    EXPECT_EQ(store.ids.sampleId, 31);
    EXPECT_TRUE(store.ids.when == in.when) << "the time fixed when it started waiting";
    // The store is asked to skip a sample that is already stored.
    EXPECT_TRUE(store.skipIfStored);
    ASSERT_TRUE(store.measuredAt.has_value());
    EXPECT_EQ(store.elapsed, 600);

    // The time a finished sample keeps, fixed before its store: the one
    // given, else its record date, else now.
    TStoreInput attempt = store;
    const IBPP::Timestamp given(2026, 12, 14, 3, 4, 6, 1);
    attempt.ids.when = given;
    EXPECT_TRUE(MakePendingSample(attempt, "", "s", "d").when == given);
    attempt.ids.when.Clear();
    EXPECT_TRUE(MakePendingSample(attempt, "", "s", "d").when == *attempt.measuredAt);
    attempt.measuredAt.reset();
    // With neither a given time nor a record date, the current time is taken, so only its validity
    // can be checked.
    EXPECT_TRUE(MakePendingSample(attempt, "", "s", "d").when.IsValid());

    // A live measurement has no record date, and none has keys before its
    // first store.
    in.measuredAt.reset();
    in.eval->fitFailed = false;
    in.ids = TStoreIds();
    // The second round trip shows that an absent record date and absent keys are written and read
    // back as absent, not as zero values.
    ASSERT_TRUE(DecodePendingSample(EncodePendingSample(in), &out, &error)) << error;
    EXPECT_FALSE(out.measuredAt.has_value());
    EXPECT_FALSE(out.eval->fitFailed);
    EXPECT_FALSE(out.Input().ids.HasIds());
}

TEST(PendingSample, EveryShortenedFileIsRefused)
{
    std::string bytes = EncodePendingSample(Sample());
    TPendingSample out;
    // Every prefix, from no bytes up to one byte short of the whole file, must fail with a
    // non-empty reason; ASSERT stops at the first prefix that decodes.
    for (size_t n = 0; n < bytes.size(); n++) {
        wxString error;
        ASSERT_FALSE(DecodePendingSample(bytes.substr(0, n), &out, &error)) << n;
        ASSERT_FALSE(error.empty());
    }
}

TEST(PendingSample, BadBytesAreRefusedWithAReason)
{
    const std::string good = EncodePendingSample(Sample());
    // Offsets: the magic (8), then the server text's length.
    std::string badUtf8 = good;
    // Byte 12 is the first byte of the server text, after the 8-byte magic and the 4-byte length;
    // the byte 0xff never occurs in UTF-8.
    badUtf8[12] = char(0xff);
    std::string withZero = good;
    withZero[12] = '\0';
    std::string noDatabase;
    {
        TPendingSample s = Sample();
        // With server and database cleared, the file is well formed but names no database.
        s.server.clear();
        s.database.clear();
        noDatabase = EncodePendingSample(s);
    }
    std::string unknownKind;
    {
        TPendingSample s = Sample();
        // 99 is no known field kind.
        s.records[0].kind = 99;
        unknownKind = EncodePendingSample(s);
    }
    std::string badTime;
    {
        TPendingSample s = Sample();
        // The day count lies beyond the last year a timestamp may hold.
        s.when.SetDays(4000000); // after the year 9999
        badTime = EncodePendingSample(s);
    }
    // Builds a file with the three keys replaced, to test how they are checked together.
    auto keys = [](int sample, int spect, int background) {
        TPendingSample s = Sample();
        s.ids.sampleId = sample;
        s.ids.spectId = spect;
        s.ids.backgroundId = background;
        return EncodePendingSample(s);
    };
    // Each case holds a label for the trace, the bytes to decode and a piece of text the reason
    // must contain. Cases that change bytes inside the body are restamped, so the checksum passes
    // and the field checks behind it refuse; the flipped and broken cases keep the stale checksum
    // on purpose. For the trailing byte, "x0000" replaces the checksum and Stamped overwrites its
    // last four bytes, leaving one extra 'x' before a valid checksum.
    struct Case {
        const char *what;
        std::string bytes;
        const char *reason;
    } cases[] = {
        {"empty", "", "ends too early"},
        {"another file", "ZOLPENDX" + good.substr(8), "not a waiting sample"},
        {"the older version", "ZOLPEND1" + good.substr(8), "older version"},
        {"a flipped byte", good.substr(0, 3000) + char(good[3000] ^ 0x10) + good.substr(3001), "checksum"},
        {"a broken checksum", good.substr(0, good.size() - 1) + char(good.back() ^ 1), "checksum"},
        {"a trailing byte", Stamped(good.substr(0, good.size() - 4) + "x0000"), "goes on after its end"},
        {"a huge text length", Stamped(Patched(good, 8, 0xfffffff0u)), "longer than"},
        {"a text beyond the end", Stamped(Patched(good, 8, uint32_t(good.size()))), "longer than"},
        {"not UTF-8", Stamped(badUtf8), "not UTF-8"},
        {"a zero byte in a text", Stamped(withZero), "zero byte"},
        {"no database", noDatabase, "names no database"},
        {"an unknown field kind", unknownKind, "unknown kind"},
        {"a time out of range", badTime, "out of range"},
        {"a key missing", keys(31, 0, 62), "numbers in the file are incomplete"},
        {"a negative key", keys(-31, 61, 62), "numbers in the file are incomplete"},
        {"one key for both spectra", keys(31, 61, 61), "or repeated"},
        {"a broken trailer", Stamped(Patched(good, good.size() - 8, 0x30444e45u)), "not a waiting sample"},
        {"a shortened file", good.substr(0, good.size() / 2), "checksum"},
    };
    // Every case must fail, and its reason must contain the expected text; SCOPED_TRACE names the
    // case in any failure message.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TPendingSample out;
        wxString error;
        EXPECT_FALSE(DecodePendingSample(c.bytes, &out, &error));
        EXPECT_NE(error.Find(c.reason), wxNOT_FOUND) << error;
    }
}

TEST(PendingSample, FilesArePrivateAndOnlyRegularOnesAreRead)
{
    namespace fs = std::filesystem;
    // mkdtemp replaces the six X's with a unique name, creates the folder and returns null on
    // failure.
    char tmpl[] = "/tmp/zol_pending_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string root = tmpl;
    // Points the data folder at the new temporary root; the 1 overwrites any value already set.
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    EXPECT_EQ(PendingDir(), root + "/zolvex/pending");

    std::string path;
    wxString error;
    // Writing twice must give two distinct files; the path output may be null.
    ASSERT_TRUE(WritePendingFile(Sample(), &path, &error)) << error;
    ASSERT_TRUE(WritePendingFile(Sample(), nullptr, &error)) << error;
    // Masking with all drops the special bits; the file must be readable and writable by its owner
    // only, and both folders open to their owner only.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(root + "/zolvex").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(PendingDir()).permissions() & fs::perms::all, fs::perms::owner_all);
    std::vector<std::string> files = ListPendingFiles();
    // Only the two written files exist yet.
    ASSERT_EQ(files.size(), 2u);
    TPendingSample out;
    EXPECT_TRUE(ReadPendingFile(files[0], &out, &error)) << error;

    // Another name is not listed; a link and a folder with a pending file's
    // name are listed, and reading refuses them.
    std::ofstream(PendingDir() + "/notes.txt") << "x";
    // The link points at a valid pending file, so its refusal is about the link itself.
    fs::create_symlink(files[0], PendingDir() + "/sample-link.zpend");
    fs::create_directory(PendingDir() + "/sample-dir.zpend");
    EXPECT_EQ(ListPendingFiles().size(), 4u) << "listed by name; reading decides";
    EXPECT_FALSE(ReadPendingFile(PendingDir() + "/sample-link.zpend", &out, &error));
    EXPECT_FALSE(ReadPendingFile(PendingDir() + "/sample-dir.zpend", &out, &error));
    // A file that does not exist is refused too.
    EXPECT_FALSE(ReadPendingFile(PendingDir() + "/missing.zpend", &out, &error));

    // What reading refuses, with its reason; a FIFO does not block.
    const std::string good = ReadBytes(files[0]);
    // Writes a file with the given bytes into the pending folder, then sets its mode explicitly,
    // since the stream's mode depends on the umask.
    auto put = [&](const std::string &name, const std::string &bytes, mode_t mode) {
        std::string p = PendingDir() + "/" + name;
        std::ofstream(p, std::ios::binary) << bytes;
        chmod(p.c_str(), mode);
        return p;
    };
    // A FIFO with the pending suffix; reading must refuse it without waiting for a writer.
    ASSERT_EQ(mkfifo((PendingDir() + "/sample-fifo.zpend").c_str(), 0600), 0);
    // Each entry holds a path and a piece of the expected reason; mode 0620 shows that group write
    // alone is refused. The old-version file is copied in after this table is built and before the
    // loop reads it.
    struct {
        std::string path;
        const char *reason;
    } bad[] = {
        {PendingDir() + "/sample-fifo.zpend", "not a regular file"},
        {PendingDir() + "/sample-link.zpend", "symbolic link"},
        {put("sample-open.zpend", good, 0666), "Group or others may write"},
        {put("sample-group.zpend", good, 0620), "Group or others may write"},
        {put("sample-cut.zpend", good.substr(0, good.size() / 2), 0600), "checksum"},
        {put("sample-empty.zpend", "", 0600), "ends too early"},
        {put("sample-flip.zpend", good.substr(0, 3000) + char(good[3000] ^ 4) + good.substr(3001), 0600), "checksum"},
        {PendingDir() + "/sample-old.zpend", "older version"},
    };
    fs::copy_file(ZOL_SOURCE_DIR "/tests/fuzz/corpus/fuzz_measure_pending/sample-v1",
                  PendingDir() + "/sample-old.zpend");
    // Mode 0600 lets the read get past the permission check, so the version check is the one that
    // refuses.
    chmod((PendingDir() + "/sample-old.zpend").c_str(), 0600);
    for (const auto &b : bad) {
        SCOPED_TRACE(b.path);
        EXPECT_FALSE(ReadPendingFile(b.path, &out, &error));
        EXPECT_NE(error.Find(b.reason), wxNOT_FOUND) << error;
    }

    // Without XDG_DATA_HOME the folder is below HOME.
    unsetenv("XDG_DATA_HOME");
    const char *home = getenv("HOME");
    // HOME is saved here so it can be restored at the end.
    std::string saved = home ? home : "";
    setenv("HOME", "/home/lab", 1);
    EXPECT_EQ(PendingDir(), "/home/lab/.local/share/zolvex/pending");
    setenv("XDG_DATA_HOME", "relative", 1);
    EXPECT_EQ(PendingDir(), "/home/lab/.local/share/zolvex/pending") << "a relative path is ignored";
    unsetenv("XDG_DATA_HOME");
    if (home)
        setenv("HOME", saved.c_str(), 1);
    // Removes the temporary root and everything written below it.
    fs::remove_all(root);
}

// The fuzz seeds: a file of this version reads and writes back the same,
// with the sample's keys, the weight mark and the mass-activity switch;
// those of the versions before are still read (waiting since before an
// update), without them, and written in the new layout once they have
// keys; the first version's are refused, never read with defaults.
TEST(PendingSample, TheSeedFilesOfEveryVersion)
{
    const std::string dir = ZOL_SOURCE_DIR "/tests/fuzz/corpus/fuzz_measure_pending/";
    TPendingSample out;
    wxString error;
    const std::string current = ReadBytes(dir + "sample");
    ASSERT_TRUE(DecodePendingSample(current, &out, &error)) << error;
    EXPECT_EQ(out.formatVersion, PENDING_FORMAT_VERSION);
    // Re-encoding the decoded current seed must give back identical bytes, so no field is lost or
    // reordered.
    EXPECT_EQ(EncodePendingSample(out), current);
    ASSERT_EQ(out.records.size(), 2u);
    EXPECT_TRUE(out.records[1].weight);
    EXPECT_FALSE(out.records[0].weight);
    EXPECT_TRUE(out.setup->massActivity);
    EXPECT_EQ(out.ids.sampleId, 4711);
    EXPECT_EQ(out.ids.spectId, 9001);
    EXPECT_EQ(out.ids.backgroundId, 9002);

    const std::string keyless = ReadBytes(dir + "sample-v3");
    TPendingSample v3;
    // A version-3 seed has no keys, and re-encoding it keeps version 3 and its bytes.
    ASSERT_TRUE(DecodePendingSample(keyless, &v3, &error)) << error;
    EXPECT_EQ(v3.formatVersion, 3);
    EXPECT_FALSE(v3.ids.HasIds());
    EXPECT_EQ(EncodePendingSample(v3), keyless);
    // With the current seed's keys added, it encodes exactly as the current seed.
    v3.ids = out.ids;
    EXPECT_EQ(EncodePendingSample(v3), current) << "with its keys, in the new layout";

    const std::string before = ReadBytes(dir + "sample-v2");
    TPendingSample v2;
    ASSERT_TRUE(DecodePendingSample(before, &v2, &error)) << error;
    // Version 2 also lacks the weight mark and the mass-activity switch, which read as false.
    EXPECT_EQ(v2.formatVersion, 2);
    EXPECT_EQ(EncodePendingSample(v2), before);
    EXPECT_FALSE(v2.records[1].weight);
    EXPECT_FALSE(v2.setup->massActivity);
    // Values present in both versions match.
    EXPECT_EQ(v2.records[1].realValue, out.records[1].realValue);
    EXPECT_EQ(v2.spectrum.counts[100], out.spectrum.counts[100]);
    // Both the whole and the cut version-1 seeds are refused for their version, so the version is
    // checked before the length of the body.
    for (const char *old : {"sample-v1", "sample-v1-cut"}) {
        SCOPED_TRACE(old);
        EXPECT_FALSE(DecodePendingSample(ReadBytes(dir + old), &out, &error));
        EXPECT_NE(error.Find("older version"), wxNOT_FOUND) << error;
    }
}
