// Frames of the instrument packet protocol: building and byte-wise parsing.
// Pure functions over caller-owned records; the connection code in mxx_comm
// feeds the parser from the reader thread.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MXX_MAGIC             "ZEMT"
#define MXX_HEADER_SIZE       12
/* header + payload checksum */
#define MXX_FRAME_OVERHEAD    13
/* The receive buffer; a frame that would not fit is refused. */
#define MXX_FRAME_BUFFER_SIZE 65536
#define MXX_MAX_PAYLOAD       (MXX_FRAME_BUFFER_SIZE - MXX_FRAME_OVERHEAD)

#define MXX_REPLY_OFFSET          1000
#define MXX_CMD_BUSY              12289 /* 0x3001 */
#define MXX_CMD_ERROR             12290 /* 0x3002 */
#define MXX_CMD_BROADCAST_ANSWER  8600
#define MXX_CMD_BROADCAST_REQUEST 8601
#define MCH_CMD_MESSAGE           48878
#define MVD_CMD_PROBE             47788
#define MVD_CMD_PROBE_ANSWER      48788

#pragma pack(push, 1)
typedef struct {
    char magic[4];
    uint16_t command;
    uint16_t length; /* payload length + 1 */
    uint16_t parameter;
    uint8_t status;
    uint8_t hchsum; /* XOR of the 11 bytes before it */
} MXX_frame;
#pragma pack(pop)

uint8_t MXX_xor(const void *data, int length);

/* Writes one frame into out. Returns its total length (payload + 13), or -1
   when the payload is negative or too long, or out is too small. */
int MXX_build_frame(unsigned char *out, int capacity, int command, int parameter, int status, const void *payload,
                    int payload_length);

/* Payload of a complete frame and its length (length field - 1). */
static inline const unsigned char *MXX_frame_payload(const MXX_frame *f)
{
    return (const unsigned char *)f + MXX_HEADER_SIZE;
}
static inline int MXX_frame_payload_length(const MXX_frame *f)
{
    return (int)f->length - 1;
}

typedef struct {
    unsigned char frame[MXX_FRAME_BUFFER_SIZE];
    int pos;      /* bytes of the current frame so far; 0 = hunting for the magic */
    int expected; /* length field of the current frame */
    int received; /* payload bytes (checksum included) received so far */
} MXX_parser;

/* Called for every complete, checked frame; frame_length = 12 + length field. */
typedef void (*MXX_frame_cb)(const MXX_frame *frame, int frame_length, void *user);

void MXX_parser_reset(MXX_parser *p);
/* Feeds bytes; returns the number of frames handed to cb. */
int MXX_parse_bytes(MXX_parser *p, const unsigned char *data, int length, MXX_frame_cb cb, void *user);

/* Little-endian readers and writers for payload fields. */
static inline uint16_t MXX_get_u16(const void *p)
{
    const unsigned char *b = (const unsigned char *)p;
    return (uint16_t)(b[0] | (b[1] << 8));
}
static inline uint32_t MXX_get_u32(const void *p)
{
    const unsigned char *b = (const unsigned char *)p;
    return (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
}
static inline void MXX_put_u16(void *p, uint16_t v)
{
    unsigned char *b = (unsigned char *)p;
    b[0] = (unsigned char)v;
    b[1] = (unsigned char)(v >> 8);
}
static inline void MXX_put_u32(void *p, uint32_t v)
{
    unsigned char *b = (unsigned char *)p;
    b[0] = (unsigned char)v;
    b[1] = (unsigned char)(v >> 8);
    b[2] = (unsigned char)(v >> 16);
    b[3] = (unsigned char)(v >> 24);
}

#ifdef __cplusplus
}
#endif
