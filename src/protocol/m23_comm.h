// Chunked transfer of files and data buffers (families M23 and M24) and the
// families built on it (M26 files, M32 files). Commands: 8402 buffer
// operation, 8403 write a chunk, 8404 read a chunk, 8405 status.
#pragma once

#include "protocol/mxx_comm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define M23_CMD_OP     8402
#define M23_CMD_WRITE  8403
#define M23_CMD_READ   8404
#define M23_CMD_STATUS 8405

#define M23_OP_BUFF_INFO 1
#define M23_OP_FILE_INFO 2
#define M23_OP_OPEN_READ 3
#define M23_OP_STORE     4

#define M23_OP_SIZE         44
#define M23_OP_REPLY_SIZE   28
#define M23_NAME_MAX        21
#define M23_CHUNK_HEAD      8
/* An operation exchange failed (no reply, time-out, transport failure). */
#define M23_RES_OP_FAILED   (-128)
/* Chunks are never longer than the 16-bit header fields and one frame allow. */
#define M23_MAX_WRITE_CHUNK (MXX_MAX_PAYLOAD - M23_CHUNK_HEAD)
#define M23_MAX_READ_CHUNK  MXX_MAX_PAYLOAD

/* Operation 1: W5 (buffer capacity) and W6; 0 or -1. */
int M23_data_buff_info(int conn, int *w5, int *w6);
/* Operation 2: the named file's size (W0); always waits; 0 or -1. */
int M23_file_info(int conn, const char *name, int *size, int unused);
/* Writes the data as the named file. Data longer than the instrument's
   transfer buffer is refused (-1) before any chunk is sent. Results: 0, the
   instrument's status byte, -128 (operation exchange failed), -1 (a chunk
   refused or failed, bad arguments). *value gets W2 of the closing reply. */
int M23_file_write(int conn, const char *name, const void *data, int length, int first, int second, int max_chunk,
                   int *value, int timeout_ms, int wait);
/* Reads the named file into the buffer (at most length bytes); *count gets
   the bytes read. Must be called with wait = 1. */
int M23_file_read(int conn, const char *name, void *buffer, int length, int first, int second, int max_chunk,
                  int *count, int timeout_ms, int wait);
int M23_get_status_info(int conn, void *buffer, int wait);

/* ---- M24: memory-oriented buffer with a fixed chunk ---- */
#define M24_CHUNK    15360
#define M24_OP_SIZE  28
#define M24_NAME_MAX 15

int M24_test(int conn, int a, int b, int c, int d, int e, int wait);
/* One operation record; *size gets the reply's header parameter. Result: the
   reply's status byte, or the result of the exchange when no reply came. */
int M24_data_buff_op(int conn, int operation, int first, int second, const char *name, int *size, int wait);
int M24_data_buff_write(int conn, int operation, int first, int second, const char *name, const void *data, int length,
                        int wait);
int M24_data_buff_read(int conn, int operation, int first, int second, const char *name, void *buffer, int length,
                       int wait);
int M24_read_status(int conn, void *buffer, int wait);          /* up to 1032 bytes */
int M24_read_params(int conn, void *buffer, int wait);          /* up to 1032 bytes */
int M24_write_params(int conn, const void *data, int wait);     /* 8 bytes */
int M24_read_mca_params(int conn, void *buffer, int wait);      /* up to 1030 bytes */
int M24_write_mca_params(int conn, const void *data, int wait); /* 6 bytes */
int M24_read_mem(int conn, int address, int length, void *buffer, int wait);
int M24_write_mem(int conn, int address, const void *data, int length, int wait);

/* ---- M26: M23 files with fixed names ---- */
#define M26_MAX_CHUNK 65535
int M26_read_status(int conn, void *buffer, int wait);          /* 88 bytes */
int M26_read_params(int conn, void *buffer, int wait);          /* 192 bytes */
int M26_write_params(int conn, const void *data, int wait);     /* 192 bytes */
int M26_read_mca_params(int conn, void *buffer, int wait);      /* 18 bytes */
int M26_write_mca_params(int conn, const void *data, int wait); /* 18 bytes */
/* first x second + 32 bytes of the named spectrum file. */
int M26_read_spect(int conn, const char *name, void *buffer, int first, int second, int wait);
int M26_set_stab(int conn, int value, int wait);
int M26_get_stab(int conn, int *value, int wait);
int M26_stab_log_clear(int conn, int wait);
int M26_stab_log_info(int conn, int *a, int *b, int *c, int *d, int wait);
int M26_stab_log_read(int conn, int first, int second, void *buffer, int wait); /* 2136 bytes */
/* Gain computation from two peaks: H, O, G in/out, R out (1: high voltage changed). */
int M26_energy_calib(float t1, float t2, float f1, float f2, float exponent, uint16_t *hv, int16_t *offset,
                     int16_t *gain, int *changed);

/* ---- M32 files (always waiting; the third argument is the first operation argument) ---- */
#define M32_MAX_CHUNK 1048575
int M32_Get_Head_Params(int conn, void *buffer, int arg); /* 396 bytes */
int M32_Set_Head_Params(int conn, const void *data, int arg);
int M32_Get_Conc_Lut(int conn, void *buffer, int arg); /* 116 bytes */
int M32_Set_Conc_Lut(int conn, const void *data, int arg);
int M32_Get_Ip_Windows(int conn, void *buffer, int arg, int length);
int M32_Set_Ip_Windows(int conn, const void *data, int arg, int length);
int M32_Get_Ip_Windows_Len(int conn, const char *name, int *size);
/* Always 0; *size stays 0 when the request fails. */
int M32_Get_SD_Raw_Sectors(int conn, int *size);
int M32_Get_SD_Raw_Data(int conn, void *buffer, int *bytes_read, int first_sector, int count);

#ifdef __cplusplus
}
#endif
