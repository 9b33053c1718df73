// The generated pass-through wrappers and the operation table.
#include "protocol/mfam_comm.h"

#include <string.h>

namespace {

// Unit number (addressed families) or 0, which makes the frame carry the time-out.
inline int op_send(int conn, int unit, int command, const void *request, int request_length, void *reply,
                   int reply_capacity, int *status, int *parameter, int timeout_ms, int wait)
{
    // A null reply is sent with capacity 0, whatever capacity the caller gives. The eighth
    // argument is always null. The status and parameter pointers are forwarded as given, so
    // callers that pass null get neither.
    return MXX_send_cmd(conn, command, unit, request, request_length, reply, reply ? reply_capacity : 0, nullptr,
                        parameter, status, timeout_ms, wait);
}

inline void put_i32(unsigned char *p, int v)
{
    // The int's bit pattern goes out as an unsigned 32-bit value, so -1 is sent as 0xFFFFFFFF; the
    // byte order is whatever MXX_put_u32 writes.
    MXX_put_u32(p, (uint32_t)v);
}

inline void put_f32(unsigned char *p, float f)
{
    // Copying the float's bits through memcpy avoids reading it through an integer pointer; on
    // IEEE-754 platforms 1.0f goes out as 0x3F800000.
    uint32_t x;
    memcpy(&x, &f, 4);
    MXX_put_u32(p, x);
}

// Reads a fixed 8-byte reply as two unsigned 32-bit values for count-style commands; the first
// goes to count and the second to second.
int count_reply(int conn, int command, int *count, int *second, int timeout_ms, int wait)
{
    // Zero-initialised so that any reply bytes the send does not fill read as 0 rather than stack
    // garbage.
    unsigned char rsp[8] = {0};
    int r = op_send(conn, 0, command, nullptr, 0, rsp, 8, nullptr, nullptr, timeout_ms, wait);
    // Both outputs are forced to 0 whenever the send returns non-zero, so a failed call never
    // reports a stale count; the send's result is still returned unchanged.
    if (count)
        *count = r == 0 ? (int)MXX_get_u32(rsp) : 0;
    if (second)
        *second = r == 0 ? (int)MXX_get_u32(rsp + 4) : 0;
    return r;
}

} // namespace

extern "C" {

// The wrapper shapes follow. Each macro takes family F, name N, command C, request size Q, reply
// size R and time-out T, defines F_N, and sends with unit 0. This shape sends no request and reads
// no reply, so Q and R are unused.
#define MXX_DEF_NN(F, N, C, Q, R, T)                                                                                   \
    int F##_##N(int conn, int wait)                                                                                    \
    {                                                                                                                  \
        return op_send(conn, 0, C, nullptr, 0, nullptr, 0, nullptr, nullptr, T, wait);                                 \
    }
// Sends Q bytes from the caller's request, so request must point to at least Q readable bytes.
#define MXX_DEF_RN(F, N, C, Q, R, T)                                                                                   \
    int F##_##N(int conn, const void *request, int wait)                                                               \
    {                                                                                                                  \
        return op_send(conn, 0, C, request, Q, nullptr, 0, nullptr, nullptr, T, wait);                                 \
    }
// Reads up to R bytes into reply; a null reply makes op_send pass capacity 0.
#define MXX_DEF_NR(F, N, C, Q, R, T)                                                                                   \
    int F##_##N(int conn, void *reply, int wait)                                                                       \
    {                                                                                                                  \
        return op_send(conn, 0, C, nullptr, 0, reply, R, nullptr, nullptr, T, wait);                                   \
    }
// Clears the reply's R bytes before sending, so fields the device leaves unwritten, or the whole
// buffer after a failed call, read as zero.
#define MXX_DEF_NRZ(F, N, C, Q, R, T)                                                                                  \
    int F##_##N(int conn, void *reply, int wait)                                                                       \
    {                                                                                                                  \
        if (reply)                                                                                                     \
            memset(reply, 0, R);                                                                                       \
        return op_send(conn, 0, C, nullptr, 0, reply, R, nullptr, nullptr, T, wait);                                   \
    }
#define MXX_DEF_RR(F, N, C, Q, R, T)                                                                                   \
    int F##_##N(int conn, const void *request, void *reply, int wait)                                                  \
    {                                                                                                                  \
        return op_send(conn, 0, C, request, Q, reply, R, nullptr, nullptr, T, wait);                                   \
    }
// One buffer serves both ways: Q bytes are sent from it and up to R reply bytes overwrite it, so
// it must hold the larger of Q and R.
#define MXX_DEF_IO(F, N, C, Q, R, T)                                                                                   \
    int F##_##N(int conn, void *buffer, int wait)                                                                      \
    {                                                                                                                  \
        return op_send(conn, 0, C, buffer, Q, buffer, R, nullptr, nullptr, T, wait);                                   \
    }
// Packs one int into a 4-byte request; the table's Q is ignored here and 4 is always sent.
#define MXX_DEF_IN(F, N, C, Q, R, T)                                                                                   \
    int F##_##N(int conn, int value, int wait)                                                                         \
    {                                                                                                                  \
        unsigned char q[4];                                                                                            \
        put_i32(q, value);                                                                                             \
        return op_send(conn, 0, C, q, 4, nullptr, 0, nullptr, nullptr, T, wait);                                       \
    }
#define MXX_DEF_IR(F, N, C, Q, R, T)                                                                                   \
    int F##_##N(int conn, int value, void *reply, int wait)                                                            \
    {                                                                                                                  \
        unsigned char q[4];                                                                                            \
        put_i32(q, value);                                                                                             \
        return op_send(conn, 0, C, q, 4, reply, R, nullptr, nullptr, T, wait);                                         \
    }
// Packs first at offset 0 and second at offset 4 of an 8-byte request.
#define MXX_DEF_IIN(F, N, C, Q, R, T)                                                                                  \
    int F##_##N(int conn, int first, int second, int wait)                                                             \
    {                                                                                                                  \
        unsigned char q[8];                                                                                            \
        put_i32(q, first);                                                                                             \
        put_i32(q + 4, second);                                                                                        \
        return op_send(conn, 0, C, q, 8, nullptr, 0, nullptr, nullptr, T, wait);                                       \
    }
#define MXX_DEF_IIR(F, N, C, Q, R, T)                                                                                  \
    int F##_##N(int conn, int first, int second, void *reply, int wait)                                                \
    {                                                                                                                  \
        unsigned char q[8];                                                                                            \
        put_i32(q, first);                                                                                             \
        put_i32(q + 4, second);                                                                                        \
        return op_send(conn, 0, C, q, 8, reply, R, nullptr, nullptr, T, wait);                                         \
    }
// Only the low 16 bits of value are sent, so 70000 goes out as 4464.
#define MXX_DEF_HN(F, N, C, Q, R, T)                                                                                   \
    int F##_##N(int conn, int value, int wait)                                                                         \
    {                                                                                                                  \
        unsigned char q[2];                                                                                            \
        MXX_put_u16(q, (uint16_t)value);                                                                               \
        return op_send(conn, 0, C, q, 2, nullptr, 0, nullptr, nullptr, T, wait);                                       \
    }
#define MXX_DEF_HR(F, N, C, Q, R, T)                                                                                   \
    int F##_##N(int conn, int value, void *reply, int wait)                                                            \
    {                                                                                                                  \
        unsigned char q[2];                                                                                            \
        MXX_put_u16(q, (uint16_t)value);                                                                               \
        return op_send(conn, 0, C, q, 2, reply, R, nullptr, nullptr, T, wait);                                         \
    }
// Only the low 8 bits are sent, so 300 goes out as 44.
#define MXX_DEF_BN(F, N, C, Q, R, T)                                                                                   \
    int F##_##N(int conn, int value, int wait)                                                                         \
    {                                                                                                                  \
        unsigned char q[1] = {(unsigned char)value};                                                                   \
        return op_send(conn, 0, C, q, 1, nullptr, 0, nullptr, nullptr, T, wait);                                       \
    }
#define MXX_DEF_FN(F, N, C, Q, R, T)                                                                                   \
    int F##_##N(int conn, float value, int wait)                                                                       \
    {                                                                                                                  \
        unsigned char q[4];                                                                                            \
        put_f32(q, value);                                                                                             \
        return op_send(conn, 0, C, q, 4, nullptr, 0, nullptr, nullptr, T, wait);                                       \
    }
// The int is at offset 0 and the float's bits at offset 4.
#define MXX_DEF_IFN(F, N, C, Q, R, T)                                                                                  \
    int F##_##N(int conn, int first, float second, int wait)                                                           \
    {                                                                                                                  \
        unsigned char q[8];                                                                                            \
        put_i32(q, first);                                                                                             \
        put_f32(q + 4, second);                                                                                        \
        return op_send(conn, 0, C, q, 8, nullptr, 0, nullptr, nullptr, T, wait);                                       \
    }
// The status-returning shapes forward the caller's status pointer to op_send and otherwise match
// the shapes without S.
#define MXX_DEF_NNS(F, N, C, Q, R, T)                                                                                  \
    int F##_##N(int conn, int *status, int wait)                                                                       \
    {                                                                                                                  \
        return op_send(conn, 0, C, nullptr, 0, nullptr, 0, status, nullptr, T, wait);                                  \
    }
#define MXX_DEF_RNS(F, N, C, Q, R, T)                                                                                  \
    int F##_##N(int conn, const void *request, int *status, int wait)                                                  \
    {                                                                                                                  \
        return op_send(conn, 0, C, request, Q, nullptr, 0, status, nullptr, T, wait);                                  \
    }
#define MXX_DEF_NRS(F, N, C, Q, R, T)                                                                                  \
    int F##_##N(int conn, void *reply, int *status, int wait)                                                          \
    {                                                                                                                  \
        return op_send(conn, 0, C, nullptr, 0, reply, R, status, nullptr, T, wait);                                    \
    }
#define MXX_DEF_RRS(F, N, C, Q, R, T)                                                                                  \
    int F##_##N(int conn, const void *request, void *reply, int *status, int wait)                                     \
    {                                                                                                                  \
        return op_send(conn, 0, C, request, Q, reply, R, status, nullptr, T, wait);                                    \
    }
// Forwards a parameter out-pointer instead of status.
#define MXX_DEF_RRP(F, N, C, Q, R, T)                                                                                  \
    int F##_##N(int conn, const void *request, void *reply, int *parameter, int wait)                                  \
    {                                                                                                                  \
        return op_send(conn, 0, C, request, Q, reply, R, nullptr, parameter, T, wait);                                 \
    }
// Delegates to count_reply, so Q and R from the table are ignored and the reply is always 8 bytes.
#define MXX_DEF_CNT(F, N, C, Q, R, T)                                                                                  \
    int F##_##N(int conn, int *count, int *second, int wait)                                                           \
    {                                                                                                                  \
        return count_reply(conn, C, count, second, T, wait);                                                           \
    }
// The wire order differs from the argument order: index, then third at offset 4, then second at
// offset 8, so a call with 5, 6, 7 sends 5, 7, 6.
#define MXX_DEF_E3R(F, N, C, Q, R, T)                                                                                  \
    int F##_##N(int conn, int index, int second, int third, void *reply, int wait)                                     \
    {                                                                                                                  \
        unsigned char q[12];                                                                                           \
        put_i32(q, index);                                                                                             \
        put_i32(q + 4, third);                                                                                         \
        put_i32(q + 8, second);                                                                                        \
        return op_send(conn, 0, C, q, 12, reply, R, nullptr, nullptr, T, wait);                                        \
    }
// The A shapes put the caller's unit in the header field instead of 0 and are otherwise the same
// as their unaddressed forms.
#define MXX_DEF_ANN(F, N, C, Q, R, T)                                                                                  \
    int F##_##N(int conn, int unit, int wait)                                                                          \
    {                                                                                                                  \
        return op_send(conn, unit, C, nullptr, 0, nullptr, 0, nullptr, nullptr, T, wait);                              \
    }
#define MXX_DEF_ARN(F, N, C, Q, R, T)                                                                                  \
    int F##_##N(int conn, int unit, const void *request, int wait)                                                     \
    {                                                                                                                  \
        return op_send(conn, unit, C, request, Q, nullptr, 0, nullptr, nullptr, T, wait);                              \
    }
#define MXX_DEF_ANR(F, N, C, Q, R, T)                                                                                  \
    int F##_##N(int conn, int unit, void *reply, int wait)                                                             \
    {                                                                                                                  \
        return op_send(conn, unit, C, nullptr, 0, reply, R, nullptr, nullptr, T, wait);                                \
    }
// Clears R reply bytes before the addressed send, as the NRZ shape does.
#define MXX_DEF_ANRZ(F, N, C, Q, R, T)                                                                                 \
    int F##_##N(int conn, int unit, void *reply, int wait)                                                             \
    {                                                                                                                  \
        if (reply)                                                                                                     \
            memset(reply, 0, R);                                                                                       \
        return op_send(conn, unit, C, nullptr, 0, reply, R, nullptr, nullptr, T, wait);                                \
    }
// Sends a 16-bit value, truncated as in HR, to the given unit.
#define MXX_DEF_AHR(F, N, C, Q, R, T)                                                                                  \
    int F##_##N(int conn, int unit, int value, void *reply, int wait)                                                  \
    {                                                                                                                  \
        unsigned char q[2];                                                                                            \
        MXX_put_u16(q, (uint16_t)value);                                                                               \
        return op_send(conn, unit, C, q, 2, reply, R, nullptr, nullptr, T, wait);                                      \
    }
#define MXX_DEF_AIIN(F, N, C, Q, R, T)                                                                                 \
    int F##_##N(int conn, int unit, int first, int second, int wait)                                                   \
    {                                                                                                                  \
        unsigned char q[8];                                                                                            \
        put_i32(q, first);                                                                                             \
        put_i32(q + 4, second);                                                                                        \
        return op_send(conn, unit, C, q, 8, nullptr, 0, nullptr, nullptr, T, wait);                                    \
    }
// Sends one 32-bit int to the given unit and reads up to R bytes back.
#define MXX_DEF_AIR(F, N, C, Q, R, T)                                                                                  \
    int F##_##N(int conn, int unit, int value, void *reply, int wait)                                                  \
    {                                                                                                                  \
        unsigned char q[4];                                                                                            \
        put_i32(q, value);                                                                                             \
        return op_send(conn, unit, C, q, 4, reply, R, nullptr, nullptr, T, wait);                                      \
    }
// The EX and SP shapes expand to nothing, so operations of those kinds get no wrapper here but
// still get a table entry below.
#define MXX_DEF_EX(F, N, C, Q, R, T)
#define MXX_DEF_SP(F, N, C, Q, R, T)
// Passing K through MXX_OP into this macro lets K be macro-expanded before it is pasted into the
// MXX_DEF_ name.
#define MXX_DEF_(K, F, N, C, Q, R, T) MXX_DEF_##K(F, N, C, Q, R, T)
// The .def file lists each operation as F, N, C, K, Q, R, T. It is included twice under different
// MXX_OP definitions, first to define the wrappers and then to fill the table, so both always
// cover the same operations in the same order.
#define MXX_OP(F, N, C, K, Q, R, T)   MXX_DEF_(K, F, N, C, Q, R, T)
#include "protocol/mfam_ops.def"
#undef MXX_OP

// Each entry keeps the family string, the joined F_N string, the command cast to 16 bits, the
// shape constant MXX_SHAPE_K, and the request size, reply size and time-out. Entries follow the
// order of the .def file.
static const MXX_op_def g_ops[] = {
#define MXX_OP(F, N, C, K, Q, R, T) {#F, #F "_" #N, (uint16_t)(C), MXX_SHAPE_##K, Q, R, T},
#include "protocol/mfam_ops.def"
#undef MXX_OP
};

// The count is written only when the pointer is non-null; the returned array is static and lives
// for the whole program.
const MXX_op_def *MXX_op_table(int *count)
{
    if (count)
        *count = (int)(sizeof g_ops / sizeof g_ops[0]);
    return g_ops;
}

// A null name returns null; otherwise this is a linear, case-sensitive strcmp scan that returns
// the first entry whose name field matches, or null when none does.
const MXX_op_def *MXX_op_find(const char *name)
{
    if (!name)
        return nullptr;
    for (const MXX_op_def &d : g_ops)
        if (strcmp(d.name, name) == 0)
            return &d;
    return nullptr;
}

} // extern "C"
