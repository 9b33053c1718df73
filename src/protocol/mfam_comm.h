// Command wrappers of the instrument families that only pass records
// through: one row per wrapper in mfam_ops.def, expanded here into the named
// C functions, plus the hand-written wrappers that build or convert their
// requests and replies. Every wrapper takes the connection id first and the
// wait flag last and returns the result of MXX_send_cmd unless noted.
//
// Shapes of the generated wrappers (arguments between conn and wait):
//   NN   -                          RN   request bytes from the caller
//   NR   reply buffer               NRZ  reply buffer, zeroed before sending
//   RR   request, reply             IO   one buffer: request, then the reply
//   IN   int -> int32               IR   int -> int32, reply buffer
//   IIN  two ints -> 2 x int32      IIR  two ints -> 2 x int32, reply buffer
//   HN   int -> uint16              HR   int -> uint16, reply buffer
//   BN   int -> uint8               FN   float -> float32
//   IFN  int, float -> int32, float32
//   NNS/RNS/NRS/RRS  as NN/RN/NR/RR with an int output for the reply's status
//                    byte (written only when a reply arrived)
//   RRP  request, reply, int output for the reply's header parameter
//   CNT  int count, int second word (outputs; 0 and 0 when the command fails)
//   E3R  int index, int second, int third, reply (sent as index, third, second)
//   A..  the same shapes of the addressed families (M50, M51): an int unit
//        number after conn, sent in the header parameter field
#pragma once

#include <stdint.h>

#include "protocol/mxx_comm.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
#define MXX_SHAPE(s) MXX_SHAPE_##s,
    MXX_SHAPE(NN) MXX_SHAPE(RN) MXX_SHAPE(NR) MXX_SHAPE(NRZ) MXX_SHAPE(RR) MXX_SHAPE(IO) MXX_SHAPE(IN) MXX_SHAPE(IR)
        MXX_SHAPE(IIN) MXX_SHAPE(IIR) MXX_SHAPE(HN) MXX_SHAPE(HR) MXX_SHAPE(BN) MXX_SHAPE(FN) MXX_SHAPE(IFN)
            MXX_SHAPE(NNS) MXX_SHAPE(RNS) MXX_SHAPE(NRS) MXX_SHAPE(RRS) MXX_SHAPE(RRP) MXX_SHAPE(CNT) MXX_SHAPE(E3R)
                MXX_SHAPE(ANN) MXX_SHAPE(ARN) MXX_SHAPE(ANR) MXX_SHAPE(ANRZ) MXX_SHAPE(AHR) MXX_SHAPE(AIIN)
                    MXX_SHAPE(AIR) MXX_SHAPE(EX) MXX_SHAPE(SP)
#undef MXX_SHAPE
                        MXX_SHAPE_COUNT
};

/* One row of the operation table. */
typedef struct {
    const char *family; /* "M20" */
    const char *name;   /* "M20_Get_Status" */
    uint16_t command;
    uint8_t shape; /* MXX_SHAPE_... */
    int request;   /* request payload bytes (nominal for hand-written rows) */
    int reply;     /* reply capacity */
    int timeout_ms;
} MXX_op_def;

const MXX_op_def *MXX_op_table(int *count);
/* The row of a wrapper by its name ("M34_set_leds"); none when unknown. */
const MXX_op_def *MXX_op_find(const char *name);

/* Declarations of the generated wrappers. */
#define MXX_DECL_NN(F, N)   int F##_##N(int conn, int wait);
#define MXX_DECL_RN(F, N)   int F##_##N(int conn, const void *request, int wait);
#define MXX_DECL_NR(F, N)   int F##_##N(int conn, void *reply, int wait);
#define MXX_DECL_NRZ(F, N)  MXX_DECL_NR(F, N)
#define MXX_DECL_RR(F, N)   int F##_##N(int conn, const void *request, void *reply, int wait);
#define MXX_DECL_IO(F, N)   int F##_##N(int conn, void *buffer, int wait);
#define MXX_DECL_IN(F, N)   int F##_##N(int conn, int value, int wait);
#define MXX_DECL_IR(F, N)   int F##_##N(int conn, int value, void *reply, int wait);
#define MXX_DECL_IIN(F, N)  int F##_##N(int conn, int first, int second, int wait);
#define MXX_DECL_IIR(F, N)  int F##_##N(int conn, int first, int second, void *reply, int wait);
#define MXX_DECL_HN(F, N)   MXX_DECL_IN(F, N)
#define MXX_DECL_HR(F, N)   MXX_DECL_IR(F, N)
#define MXX_DECL_BN(F, N)   MXX_DECL_IN(F, N)
#define MXX_DECL_FN(F, N)   int F##_##N(int conn, float value, int wait);
#define MXX_DECL_IFN(F, N)  int F##_##N(int conn, int first, float second, int wait);
#define MXX_DECL_NNS(F, N)  int F##_##N(int conn, int *status, int wait);
#define MXX_DECL_RNS(F, N)  int F##_##N(int conn, const void *request, int *status, int wait);
#define MXX_DECL_NRS(F, N)  int F##_##N(int conn, void *reply, int *status, int wait);
#define MXX_DECL_RRS(F, N)  int F##_##N(int conn, const void *request, void *reply, int *status, int wait);
#define MXX_DECL_RRP(F, N)  int F##_##N(int conn, const void *request, void *reply, int *parameter, int wait);
#define MXX_DECL_CNT(F, N)  int F##_##N(int conn, int *count, int *second, int wait);
#define MXX_DECL_E3R(F, N)  int F##_##N(int conn, int index, int second, int third, void *reply, int wait);
#define MXX_DECL_ANN(F, N)  int F##_##N(int conn, int unit, int wait);
#define MXX_DECL_ARN(F, N)  int F##_##N(int conn, int unit, const void *request, int wait);
#define MXX_DECL_ANR(F, N)  int F##_##N(int conn, int unit, void *reply, int wait);
#define MXX_DECL_ANRZ(F, N) MXX_DECL_ANR(F, N)
#define MXX_DECL_AHR(F, N)  int F##_##N(int conn, int unit, int value, void *reply, int wait);
#define MXX_DECL_AIIN(F, N) int F##_##N(int conn, int unit, int first, int second, int wait);
#define MXX_DECL_AIR(F, N)  int F##_##N(int conn, int unit, int value, void *reply, int wait);
#define MXX_DECL_EX(F, N)
#define MXX_DECL_SP(F, N)
#define MXX_DECL_(K, F, N)          MXX_DECL_##K(F, N)
#define MXX_OP(F, N, C, K, Q, R, T) MXX_DECL_(K, F, N)
#include "protocol/mfam_ops.def"
#undef MXX_OP

/* ---- Hand-written wrappers (rows of shape SP) ---- */

/* M15 */
int M15_Get_Temperature(int conn, float *degrees, int wait);
int M15_Start_Meas(int conn, int first, int second, int wait);
/* Sends length bytes of data; the reply lands in reply with capacity *capacity. */
int M15_Button_Test(int conn, const void *data, int length, void *reply, int capacity, int wait);
int M15_Get_4_Voltage(int conn, int16_t *v1, int16_t *v2, int16_t *v3, int16_t *v4, int wait);
/* High-voltage correction from the first peak: P in/out, R out. */
int M15_Energy_Calib(int conn, float n1, float n2, float f1, float f2, int unused, int *pot_hv, int *changed);

/* M17 */
int M17_erase_ext_flash(int conn, int *reply_parameter, int wait);
/* At most 65532 bytes of data (-22 beyond). */
int M17_write_ext_flash(int conn, int address, const void *data, int length, int wait);
int M17_restart(int conn);

/* M18 */
#define M18_IDENT_ENTRY_SHORT 1484
#define M18_IDENT_ENTRY_LONG  2100
/* third == 0: 1484 bytes into first_buffer, else 2100 bytes into second_buffer. */
int M18_Get_Ident_Log_Entry(int conn, int index, int second, int third, void *first_buffer, void *second_buffer,
                            int wait);
int M18_Get_Spect_Log_Num_Entries(int conn, int selector, int *count, int *second, int wait);
/* Request: int32 second, int32 first, int32 third. */
int M18_Get_Spect_Log_Entry(int conn, int first, int second, int third, void *reply, int wait);
/* used: first reply byte, sign-extended; buffer: length bytes from reply offset 4
   (at most what arrived; the rest zero). */
int M18_Memory_Usage(int conn, int *used, void *buffer, int length, int wait);
int M18_Read_Nuc_Lib(int conn, int first, int second, void *buffer, int length, int wait);
/* At most 64 bytes; -1 without sending beyond. */
int M18_Write_Nuc_Lib(int conn, int index, const void *data, int length, int wait);

/* M20 and M21 */
#define MXX_LP_CAPACITY    4000
#define MXX_FILE_NAME_SIZE 32
#define MXX_FILE_MAX_DATA  4056
/* used: first int32; buffer: length bytes of text from reply offset 4, zero-padded. */
int M20_Memory_Usage(int conn, int *used, char *buffer, int length, int wait);
int M21_Memory_Usage(int conn, int *used, char *buffer, int length, int wait);
/* Length-prefixed replies: at most min(announced, received - 4, capacity) data
   bytes go into buffer; *length (optional) gets that count. */
int M20_Get_Note(int conn, int note, int first, int second, void *buffer, int capacity, int *length, int wait);
int M20_Write_File(int conn, const char *name, int value, const void *data, int length, int wait);
int M21_Write_File(int conn, const char *name, int value, const void *data, int length, int wait);
int M20_Read_File(int conn, const char *name, int first, int second, void *buffer, int capacity, int *length, int wait);
int M21_Read_File(int conn, const char *name, int first, int second, void *buffer, int capacity, int *length, int wait);
int M21_File_Info(int conn, const char *name, int *size, int wait);

/* M22: text of at most 7 characters, sent zero-padded in 8 bytes. */
int M22_create_record(int conn, const char *text, int wait);

/* M38 */
#define M38_FLASH_PIECE  256
#define M38_COEFFS_SIZE  10736
#define M38_COEFFS_BLOCK 256
int M38_FPGA_flash_erase(int conn, int value, int wait);
/* At most 256 bytes; -2 without sending beyond. */
int M38_FPGA_flash_write(int conn, const void *data, int position, int length, int wait);
int M38_FPGA_flash_read(int conn, void *buffer, int position, int length, int wait);
/* The 10736-byte coefficient table in 42 blocks; -1 at the first failed block. */
int M38_coeffs_write(int conn, const void *data, int wait);
int M38_coeffs_read(int conn, void *buffer, int wait);
int M38_energy_calib(float target, float found, float exponent, float *hv, float *gain, int *changed);

/* M40 */
int M40_get_spect_log_entry(int conn, int number, void *reply, int *status, int wait);
int M40_reset_log(int conn, int first, int second, int wait);
int M40_loopback(int conn, int n, void *buffer, int wait);

/* M41: the caller's bytes for transmission. */
int M41_transmit_airframe(int conn, const void *data, int length, int wait);

/* M50, M51 */
int M50_write_ext_flash(int conn, int unit, int address, const void *data, int length, int wait);
int M51_write_ext_flash(int conn, int unit, int address, const void *data, int length, int wait);
/* serial: at least 9 bytes (zeroed first) or none. */
int M51_get_serial(int conn, int unit, char *serial, int wait);
int M51_restart(int conn, int unit);

#ifdef __cplusplus
}
#endif
