// Commands of the M30 family (the PF-60) that the program uses.
#pragma once

#include <stdint.h>

#include "protocol/mxx_comm.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
/* The PF-60 parameter block, kept whole and written back whole. */
typedef struct {
    uint8_t reserved0[296];
    float hv_volts;
    float gain;
    float fwhm_cs137; /* per cent */
    uint8_t reserved308[8];
    float hv_exponent; /* gain versus high voltage */
    uint8_t reserved320[4];
    float hv_fallback;
    uint8_t reserved328[1070];
} M30_params;

typedef struct {
    uint32_t mask;   /* 4: spectrum events */
    uint32_t second; /* sent as 0 */
} M30_event_filter;
#pragma pack(pop)

#define M30_PARAMS_SIZE      1398
#define M30_VERSIONS_SIZE    415
#define M30_TYPE             12
#define M30_SPECTRUM_COMMAND 10002 /* asynchronous spectrum event */

int M30_get_versions(int conn, void *buffer, int wait);
int M30_set_event_filter(int conn, const M30_event_filter *filter, int wait);
int M30_get_params(int conn, M30_params *params, int wait);
int M30_set_params(int conn, const M30_params *params, int wait);
int M30_set_bg_stab(int conn, const void *four_bytes, int wait);
int M30_probe(int conn, int probe_counter, unsigned char *bytes, int length);
int M30_test_probe(int conn, MXX_frame *frame, int *type, int probe_counter);

#ifdef __cplusplus
}
#endif
