// The assay log of the SN-80 (family M18).
#pragma once

#include <stdint.h>

#include "protocol/mxx_comm.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
/* One stored measurement; bytes without a name are not interpreted. */
typedef struct {
    uint32_t number;
    uint16_t year;
    uint8_t month;
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t reserved11[25];
    uint32_t live_time;
    uint32_t real_time;
    uint8_t reserved44[48];
    float calib_a0;
    float calib_a1; /* 0: no calibration */
    float calib_a2;
    uint8_t reserved104[148];
    uint16_t counts[1024];
} M18_assay_log_entry;
#pragma pack(pop)

#define M18_ENTRY_SIZE 2300

int M18_Get_Assay_Log_Num_Entries(int conn, int *count, uint32_t *word, int wait);
int M18_Get_Assay_Log_Entry(int conn, int index, int second, int third, M18_assay_log_entry *entry, int wait);
int M18_Clear_Logs(int conn, int selector, int wait);

#ifdef __cplusplus
}
#endif
