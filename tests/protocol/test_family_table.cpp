// Every generated wrapper of the operation table, family by family: the
// request bytes on the wire (with the time-out or unit number in the header
// parameter field), the decoding of a reply of the declared size, the status
// and parameter outputs, and a reply one byte too long leaving the caller's
// buffer untouched.
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "fam_fixture.h"
#include "protocol/m17_comm.h"
#include "protocol/m30_comm.h"
#include "protocol/mdd_comm.h"

using namespace famtest;

namespace {

using AnyFn = void (*)();

// TFN_PICK pastes the shape tag onto TFN_PICK_ so each shape chooses its own expansion. EX and SP
// rows give nullptr. Every other listed shape expands to TFN_GEN. A tag without a TFN_PICK_ entry
// here leaves an undefined call in the map initializer, so a new shape must be added to this list.
#define TFN_PICK(K, F, N) TFN_PICK_##K(F, N)
// Every generated shape maps to its function; hand-written rows to none.
#define TFN_PICK_EX(F, N) nullptr
#define TFN_PICK_SP(F, N) nullptr
// Takes the address of the wrapper named F_N and casts it to AnyFn, so wrappers of every signature
// fit in one map. call() casts each pointer back to the exact signature for its shape before
// calling it.
#define TFN_GEN(F, N)     (AnyFn) & F##_##N
#define TFN_PICK_NN       TFN_GEN
#define TFN_PICK_RN       TFN_GEN
#define TFN_PICK_NR       TFN_GEN
#define TFN_PICK_NRZ      TFN_GEN
#define TFN_PICK_RR       TFN_GEN
#define TFN_PICK_IO       TFN_GEN
#define TFN_PICK_IN       TFN_GEN
#define TFN_PICK_IR       TFN_GEN
#define TFN_PICK_IIN      TFN_GEN
#define TFN_PICK_IIR      TFN_GEN
#define TFN_PICK_HN       TFN_GEN
#define TFN_PICK_HR       TFN_GEN
#define TFN_PICK_BN       TFN_GEN
#define TFN_PICK_FN       TFN_GEN
#define TFN_PICK_IFN      TFN_GEN
#define TFN_PICK_NNS      TFN_GEN
#define TFN_PICK_RNS      TFN_GEN
#define TFN_PICK_NRS      TFN_GEN
#define TFN_PICK_RRS      TFN_GEN
#define TFN_PICK_RRP      TFN_GEN
#define TFN_PICK_CNT      TFN_GEN
#define TFN_PICK_E3R      TFN_GEN
#define TFN_PICK_ANN      TFN_GEN
#define TFN_PICK_ARN      TFN_GEN
#define TFN_PICK_ANR      TFN_GEN
#define TFN_PICK_ANRZ     TFN_GEN
#define TFN_PICK_AHR      TFN_GEN
#define TFN_PICK_AIIN     TFN_GEN
#define TFN_PICK_AIR      TFN_GEN

// Built once, on first use, by expanding every MXX_OP row of mfam_ops.def. Each key is the family
// and name stringised and joined by an underscore, so F=M30 and N=set_params gives
// "M30_set_params". The tests look rows up with at(), which throws if the table holds a name that
// this map lacks.
const std::map<std::string, AnyFn> &functions()
{
    static const std::map<std::string, AnyFn> m = {
#define MXX_OP(F, N, C, K, Q, R, T) {#F "_" #N, TFN_PICK(K, F, N)},
#include "protocol/mfam_ops.def"
#undef MXX_OP
    };
    return m;
}

// What one call sent and got back.
struct Outcome {
    // Starts at -999, a value no wrapper returns in these tests, so a call that never ran is told
    // apart from both success (0) and failure.
    int result = -999;
    Bytes reply;        // the caller's reply buffer after the call (capacity + guard)
    int status = -1;    // status output
    // Only the RRP shape writes this output.
    int parameter = -1; // header parameter output
    // Only the CNT shape writes these two outputs. The -1 starting values show whether the wrapper
    // wrote them at all.
    int count = -1, second = -1;
};

// The unit number for addressed shapes. The wrapper must put it in the header parameter field in
// place of the time-out.
const int kUnit = 7;
// Extra bytes past the declared reply size, filled with 0xEE, that show whether a wrapper wrote
// beyond the record.
const int kGuard = 16;
// Fixed argument values. expected_request() derives the payload each wrapper must send from these
// same constants.
const int kI1 = 0x12345678, kI2 = -2;
const int kH = 0xBEEF, kB = 0xA5;
const float kF = 3.5f;

// Builds a payload of d.request bytes, where byte i is 0x30 + 3i truncated to 8 bits. For example,
// bytes 0..2 are 0x30, 0x33, 0x36, and byte 75 gives 0x30 + 225 = 273, which wraps to 0x11. A
// request size of 0 gives an empty vector. Each call yields the same bytes, so the buffer passed
// to a wrapper and the expected payload match.
Bytes request_bytes(const MXX_op_def &d)
{
    Bytes q(size_t(d.request));
    for (size_t i = 0; i < q.size(); i++)
        q[i] = uint8_t(0x30 + i * 3);
    return q;
}

// The request payload the wrapper must send.
Bytes expected_request(const MXX_op_def &d)
{
    // Shapes with scalar arguments must serialise them: an int as 4 bytes, H as 2 bytes, B as 1
    // byte and a float as 4 bytes. All other shapes are expected to forward the request_bytes()
    // pattern unchanged.
    switch (d.shape) {
    case MXX_SHAPE_IN:
    case MXX_SHAPE_IR:
    case MXX_SHAPE_AIR: return le32(uint32_t(kI1));
    case MXX_SHAPE_IIN:
    case MXX_SHAPE_IIR:
    case MXX_SHAPE_AIIN: return cat({le32(uint32_t(kI1)), le32(uint32_t(kI2))});
    case MXX_SHAPE_HN:
    case MXX_SHAPE_HR:
    case MXX_SHAPE_AHR: return le16(uint16_t(kH));
    case MXX_SHAPE_BN: return {uint8_t(kB)};
    case MXX_SHAPE_FN: return f32(kF);
    case MXX_SHAPE_IFN: return cat({le32(uint32_t(kI1)), f32(kF)});
    // call() passes 1, 2, 3 for E3R, but the expected payload is 1, 3, 2, so the wrapper must send
    // its third argument before its second.
    case MXX_SHAPE_E3R: return cat({le32(1), le32(3), le32(2)});
    default: return request_bytes(d);
    }
}

// Relies on ANN..AIR being contiguous in the shape enum. Any shape inserted between those
// enumerators would count as addressed.
bool addressed(const MXX_op_def &d)
{
    return d.shape >= MXX_SHAPE_ANN && d.shape <= MXX_SHAPE_AIR;
}

// Prepares a reply buffer of d.reply + kGuard bytes filled with 0xEE. It then casts fn back to the
// signature that d.shape implies and calls it with conn first, the fixed constants or pointers
// into the Outcome, and a trailing 1. Status, parameter and count outputs land directly in the
// Outcome fields.
Outcome call(const MXX_op_def &d, AnyFn fn, int conn)
{
    Outcome o;
    Bytes q = request_bytes(d);
    o.reply.assign(size_t(d.reply) + kGuard, 0xEE);
    void *rep = o.reply.data();
    int w = 1;
    switch (d.shape) {
    case MXX_SHAPE_NN: o.result = ((int (*)(int, int))fn)(conn, w); break;
    case MXX_SHAPE_RN: o.result = ((int (*)(int, const void *, int))fn)(conn, q.data(), w); break;
    case MXX_SHAPE_NR:
    case MXX_SHAPE_NRZ: o.result = ((int (*)(int, void *, int))fn)(conn, rep, w); break;
    case MXX_SHAPE_RR: o.result = ((int (*)(int, const void *, void *, int))fn)(conn, q.data(), rep, w); break;
    // IO uses one buffer for both directions, so the request pattern is copied into the reply
    // buffer first. For the same reason, the oversized-reply check does not require the buffer to
    // stay 0xEE for IO.
    case MXX_SHAPE_IO:
        std::copy(q.begin(), q.end(), o.reply.begin());
        o.result = ((int (*)(int, void *, int))fn)(conn, rep, w);
        break;
    case MXX_SHAPE_IN:
    // IN and BN share one signature. The argument value is chosen by the shape.
    case MXX_SHAPE_BN: o.result = ((int (*)(int, int, int))fn)(conn, d.shape == MXX_SHAPE_BN ? kB : kI1, w); break;
    case MXX_SHAPE_HN: o.result = ((int (*)(int, int, int))fn)(conn, kH, w); break;
    case MXX_SHAPE_IR: o.result = ((int (*)(int, int, void *, int))fn)(conn, kI1, rep, w); break;
    case MXX_SHAPE_HR: o.result = ((int (*)(int, int, void *, int))fn)(conn, kH, rep, w); break;
    case MXX_SHAPE_IIN: o.result = ((int (*)(int, int, int, int))fn)(conn, kI1, kI2, w); break;
    case MXX_SHAPE_IIR: o.result = ((int (*)(int, int, int, void *, int))fn)(conn, kI1, kI2, rep, w); break;
    case MXX_SHAPE_FN: o.result = ((int (*)(int, float, int))fn)(conn, kF, w); break;
    case MXX_SHAPE_IFN: o.result = ((int (*)(int, int, float, int))fn)(conn, kI1, kF, w); break;
    case MXX_SHAPE_NNS: o.result = ((int (*)(int, int *, int))fn)(conn, &o.status, w); break;
    case MXX_SHAPE_RNS: o.result = ((int (*)(int, const void *, int *, int))fn)(conn, q.data(), &o.status, w); break;
    case MXX_SHAPE_NRS: o.result = ((int (*)(int, void *, int *, int))fn)(conn, rep, &o.status, w); break;
    case MXX_SHAPE_RRS:
        o.result = ((int (*)(int, const void *, void *, int *, int))fn)(conn, q.data(), rep, &o.status, w);
        break;
    case MXX_SHAPE_RRP:
        o.result = ((int (*)(int, const void *, void *, int *, int))fn)(conn, q.data(), rep, &o.parameter, w);
        break;
    case MXX_SHAPE_CNT: o.result = ((int (*)(int, int *, int *, int))fn)(conn, &o.count, &o.second, w); break;
    case MXX_SHAPE_E3R: o.result = ((int (*)(int, int, int, int, void *, int))fn)(conn, 1, 2, 3, rep, w); break;
    case MXX_SHAPE_ANN: o.result = ((int (*)(int, int, int))fn)(conn, kUnit, w); break;
    case MXX_SHAPE_ARN: o.result = ((int (*)(int, int, const void *, int))fn)(conn, kUnit, q.data(), w); break;
    case MXX_SHAPE_ANR:
    case MXX_SHAPE_ANRZ: o.result = ((int (*)(int, int, void *, int))fn)(conn, kUnit, rep, w); break;
    case MXX_SHAPE_AHR: o.result = ((int (*)(int, int, int, void *, int))fn)(conn, kUnit, kH, rep, w); break;
    case MXX_SHAPE_AIIN: o.result = ((int (*)(int, int, int, int, int))fn)(conn, kUnit, kI1, kI2, w); break;
    case MXX_SHAPE_AIR: o.result = ((int (*)(int, int, int, void *, int))fn)(conn, kUnit, kI1, rep, w); break;
    // An unlisted shape records a test failure and leaves result at -999, which then fails the
    // zero-result assertion.
    default: ADD_FAILURE() << "shape " << int(d.shape); break;
    }
    return o;
}

// Shapes whose wrapper receives the caller's reply pointer. Only these are checked against the
// simulator pattern and the guard bytes. CNT is excluded because its reply arrives through two int
// outputs.
bool has_reply_buffer(const MXX_op_def &d)
{
    switch (d.shape) {
    case MXX_SHAPE_NR:
    case MXX_SHAPE_NRZ:
    case MXX_SHAPE_RR:
    case MXX_SHAPE_IO:
    case MXX_SHAPE_IR:
    case MXX_SHAPE_HR:
    case MXX_SHAPE_IIR:
    case MXX_SHAPE_NRS:
    case MXX_SHAPE_RRS:
    case MXX_SHAPE_RRP:
    case MXX_SHAPE_E3R:
    case MXX_SHAPE_ANR:
    case MXX_SHAPE_ANRZ:
    case MXX_SHAPE_AHR:
    case MXX_SHAPE_AIR: return true;
    default: return false;
    }
}

// Shapes with an int* status output. Each is also run against an instrument error reply.
bool has_status(const MXX_op_def &d)
{
    return d.shape == MXX_SHAPE_NNS || d.shape == MXX_SHAPE_RNS || d.shape == MXX_SHAPE_NRS || d.shape == MXX_SHAPE_RRS;
}

// One family under test: the table's family string, the serial given to open(), the probe and test
// functions used to identify it, and the type that identification must log.
struct FamilyId {
    const char *family;
    const char *serial;
    MXX_probe_fn probe;
    MXX_test_fn test;
    int type;
};

// One parameterised instantiation per entry. M15 is opened with an empty serial.
const FamilyId kFamilies[] = {
    {"M15", "", M15_probe, M15_test_probe, M15_TYPE},         {"M17", "Z0000017", M17_probe, M17_test_probe, M17_TYPE},
    {"M18", "20000018", M18_probe, M18_test_probe, M18_TYPE}, {"M20", "50000020", M20_probe, M20_test_probe, M20_TYPE},
    {"M21", "A0000021", M21_probe, M21_test_probe, M21_TYPE}, {"M22", "60000022", M22_probe, M22_test_probe, M22_TYPE},
    {"M28", "B0000028", M28_probe, M28_test_probe, M28_TYPE}, {"M30", "C0000030", M30_probe, M30_test_probe, M30_TYPE},
    {"M32", "D0000032", M32_probe, M32_test_probe, M32_TYPE}, {"M34", "E0000034", M34_probe, M34_test_probe, M34_TYPE},
    {"M36", "F0000036", M36_probe, M36_test_probe, M36_TYPE}, {"M38", "M0000038", M38_probe, M38_test_probe, M38_TYPE},
    {"M40", "H0000040", M40_probe, M40_test_probe, M40_TYPE}, {"M50", "K0000050", M50_probe, M50_test_probe, M50_TYPE},
    {"M51", "K0000051", M51_probe, M51_test_probe, M51_TYPE}, {"M52", "L0000052", M52_probe, M52_test_probe, M52_TYPE},
    {"M56", "J0000056", M56_probe, M56_test_probe, M56_TYPE}, {"M58", "G0000058", M58_probe, M58_test_probe, M58_TYPE},
};

// gtest picks up this overload to print a parameter as its family name instead of raw struct
// bytes.
void PrintTo(const FamilyId &f, std::ostream *os)
{
    *os << f.family;
}

// The connection fixture, parameterised by family.
class FamilyTable : public FamilyConn, public ::testing::WithParamInterface<FamilyId> {};

} // namespace

TEST(FamilyTableRows, NamesAreUniqueAndEveryGeneratedRowHasItsFunction)
{
    int n = 0;
    const MXX_op_def *t = MXX_op_table(&n);
    // A lower bound on the row count, so a table that comes back short or empty fails here before
    // the per-row checks.
    ASSERT_GT(n, 700);
    std::map<std::string, int> seen;
    for (int i = 0; i < n; i++) {
        // operator[] starts a new name at 0, and the post-increment returns the previous count, so
        // any second occurrence of a name fails and prints that name.
        EXPECT_EQ(seen[t[i].name]++, 0) << t[i].name;
        // Names are unique, so the lookup must return the address of this very row.
        EXPECT_EQ(MXX_op_find(t[i].name), &t[i]);
        bool generated = t[i].shape != MXX_SHAPE_EX && t[i].shape != MXX_SHAPE_SP;
        // A row has a function exactly when its shape is generated (not EX or SP). at() throws if
        // the .def file and the table disagree on a name.
        EXPECT_EQ(functions().at(t[i].name) != nullptr, generated) << t[i].name;
        EXPECT_GT(t[i].timeout_ms, 0);
        EXPECT_LE(t[i].request, MXX_MAX_PAYLOAD);
    }
    EXPECT_EQ(MXX_op_find("M99_nothing"), nullptr);
    // Spot checks of rows whose numbers or sizes differ between the families.
    EXPECT_EQ(MXX_op_find("M58_tx_buff_info")->command, 8210);
    EXPECT_EQ(MXX_op_find("M34_reacquire_background")->command, 8210);
    EXPECT_EQ(MXX_op_find("M30_set_params")->timeout_ms, 8000);
    EXPECT_EQ(MXX_op_find("M28_set_params")->timeout_ms, 1000);
    EXPECT_EQ(MXX_op_find("M36_tx_buff_prepare")->timeout_ms, 80000);
    EXPECT_EQ(MXX_op_find("M30_tx_buff_prepare")->timeout_ms, 20000);
    EXPECT_EQ(MXX_op_find("M52_get_params")->reply, 2146);
    EXPECT_EQ(MXX_op_find("M56_get_calibration_methods")->reply, 1598);
    EXPECT_EQ(MXX_op_find("M51_ctrl_set_params_cond")->request, 144);
}

TEST_P(FamilyTable, EveryWrapper)
{
    const FamilyId &fam = GetParam();
    int n = 0;
    const MXX_op_def *t = MXX_op_table(&n);
    // Gives every command of the family its declared reply size in the simulator before opening.
    // Rows of different units may share a command number, so each row is declared again just
    // before its own call.
    for (int i = 0; i < n; i++)
        if (strcmp(t[i].family, fam.family) == 0)
            sim.declare(t[i].command, t[i].reply);
    // ASSERT aborts this family's run if identification fails, since every later call needs the
    // open connection.
    ASSERT_TRUE(open(fam.serial, fam.probe, fam.test));
    EXPECT_EQ(log.type, fam.type);
    sim.clear_reply(8007); // from now on a reply of the declared size
    int tested = 0;
    for (int i = 0; i < n; i++) {
        const MXX_op_def &d = t[i];
        // at() runs before the family filter, so a name missing from the map throws even for rows
        // of other families.
        AnyFn fn = functions().at(d.name);
        // Skips other families and hand-written rows, whose map entry is nullptr.
        if (strcmp(d.family, fam.family) != 0 || !fn)
            continue;
        SCOPED_TRACE(d.name);
        tested++;
        sim.declare(d.command, d.reply); // numbers that several units share
        // Cleared so that only this wrapper's frames are counted. Exactly one request is expected
        // per call.
        sim.clear_requests();
        Outcome o = call(d, fn, id);
        ASSERT_EQ(o.result, 0);
        auto reqs = sim.requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].command, d.command);
        EXPECT_EQ(reqs[0].payload, expected_request(d));
        // Addressed shapes carry kUnit (7). All others carry the low 16 bits of the time-out, so a
        // row with timeout_ms 80000 sends 80000 & 0xFFFF = 14464.
        int param = addressed(d) ? kUnit : (d.timeout_ms & 0xFFFF);
        EXPECT_EQ(reqs[0].parameter, param);
        if (has_reply_buffer(d)) {
            // The simulator's reply for this command at the declared size. The first d.reply bytes
            // of the buffer must equal it, and the kGuard bytes after it must still be 0xEE.
            Bytes want = zolsim::FamilySim::pattern(d.command, d.reply);
            EXPECT_TRUE(std::equal(want.begin(), want.end(), o.reply.begin()));
            EXPECT_EQ(Bytes(o.reply.begin() + d.reply, o.reply.end()), Bytes(kGuard, 0xEE));
        }
        if (has_status(d)) {
            EXPECT_EQ(o.status, 0);
        }
        if (d.shape == MXX_SHAPE_RRP) {
            // The parameter output must equal the value the request carried in its header.
            EXPECT_EQ(o.parameter, param);
        }
        if (d.shape == MXX_SHAPE_CNT) {
            // CNT: the first 8 bytes of the reply pattern are read as two little-endian 32-bit
            // words. p[3] is widened to uint32_t before the shift by 24 so the top byte never
            // shifts into the sign bit of int.
            Bytes p = zolsim::FamilySim::pattern(d.command, 8);
            EXPECT_EQ(uint32_t(o.count), uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24));
            EXPECT_EQ(uint32_t(o.second), uint32_t(p[4] | p[5] << 8 | p[6] << 16 | uint32_t(p[7]) << 24));
        }

        if (has_reply_buffer(d) || d.shape == MXX_SHAPE_CNT) {
            // One byte more than the record holds: nothing is copied.
            sim.set_reply(d.command, zolsim::FamilySim::pattern(uint16_t(d.command + 1), d.reply + 1));
            Outcome big = call(d, fn, id);
            EXPECT_NE(big.result, 0);
            // NRZ and ANRZ wrappers zero the record on a failed read, so only those d.reply bytes
            // are checked. For IO and CNT the buffer is not compared. Every other shape must leave
            // all d.reply + kGuard bytes at 0xEE.
            if (d.shape == MXX_SHAPE_NRZ || d.shape == MXX_SHAPE_ANRZ) {
                EXPECT_EQ(Bytes(big.reply.begin(), big.reply.begin() + d.reply), Bytes(size_t(d.reply), 0));
            } else if (d.shape != MXX_SHAPE_IO && d.shape != MXX_SHAPE_CNT) {
                EXPECT_EQ(big.reply, Bytes(size_t(d.reply) + kGuard, 0xEE));
            }
            if (d.shape == MXX_SHAPE_CNT) {
                // On an oversized reply, CNT wrappers set both outputs to 0.
                EXPECT_EQ(big.count, 0);
                EXPECT_EQ(big.second, 0);
            }
            // Restores declared-size replies so later rows sharing this command number are not
            // affected.
            sim.clear_reply(d.command);
        }
        if (has_status(d)) {
            // The instrument reports an error: result 1, its status byte handed out.
            sim.set_reply(d.command, {}, 5);
            Outcome bad = call(d, fn, id);
            EXPECT_EQ(bad.result, MXX_RES_INSTRUMENT_ERROR);
            EXPECT_EQ(bad.status, 5);
            sim.clear_reply(d.command);
        }
    }
    // Fails a family for which no generated wrapper was found, so a misspelt family string cannot
    // pass silently.
    EXPECT_GT(tested, 0);
}

// The lambda names each instantiation after its family, e.g.
// Families/FamilyTable.EveryWrapper/M30.
INSTANTIATE_TEST_SUITE_P(Families, FamilyTable, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<FamilyId> &i) { return std::string(i.param.family); });
