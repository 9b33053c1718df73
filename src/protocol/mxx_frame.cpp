/*
 * Builds and parses the frames of the instrument protocol: a 12-byte header (magic, command,
 * length, parameter, status, header XOR), then the payload and one XOR byte over it.
 * MXX_build_frame writes a whole frame at once. MXX_parse_bytes is a byte-wise state machine whose
 * progress lives in the caller's MXX_parser, so a frame split over several reads is put back
 * together. Each checked frame goes to the callback. The parser must be reset before its first
 * use.
 */
#include "protocol/mxx_frame.h"

#include <string.h>

// The callback casts the receive buffer to MXX_frame, so the packed struct must match the wire
// header byte for byte.
static_assert(sizeof(MXX_frame) == MXX_HEADER_SIZE, "frame header is 12 bytes");

extern "C" {

// Gives 0 for a length of 0, so an empty payload's checksum byte is 0.
uint8_t MXX_xor(const void *data, int length)
{
    const unsigned char *b = (const unsigned char *)data;
    uint8_t x = 0;
    for (int i = 0; i < length; i++)
        x ^= b[i];
    return x;
}

int MXX_build_frame(unsigned char *out, int capacity, int command, int parameter, int status, const void *payload,
                    int payload_length)
{
    if (!out || payload_length < 0 || payload_length > MXX_MAX_PAYLOAD)
        return -1;
    if (payload_length > 0 && !payload)
        return -1;
    // For example, a 4-byte payload gives 17 bytes in total, with a length field of 5.
    int total = payload_length + MXX_FRAME_OVERHEAD;
    if (capacity < total)
        return -1;
    memcpy(out, MXX_MAGIC, 4);
    MXX_put_u16(out + 4, (uint16_t)command);
    MXX_put_u16(out + 6, (uint16_t)(payload_length + 1));
    MXX_put_u16(out + 8, (uint16_t)parameter);
    out[10] = (unsigned char)status;
    // The header XOR covers bytes 0 to 10, so it has to come after every field is written.
    out[11] = MXX_xor(out, 11);
    if (payload_length > 0)
        memcpy(out + MXX_HEADER_SIZE, payload, (size_t)payload_length);
    // With no payload this writes 0 at offset 12.
    out[MXX_HEADER_SIZE + payload_length] = MXX_xor(out + MXX_HEADER_SIZE, payload_length);
    return total;
}

void MXX_parser_reset(MXX_parser *p)
{
    p->pos = 0;
    p->expected = 0;
    p->received = 0;
}

int MXX_parse_bytes(MXX_parser *p, const unsigned char *data, int length, MXX_frame_cb cb, void *user)
{
    int frames = 0;
    if (!p || !data || length <= 0)
        return 0;
    for (int i = 0; i < length; i++) {
        unsigned char c = data[i];
        // pos 0 hunts for the magic, 1 to 3 match the rest of it, 4 to 11 collect the header, and
        // anything beyond that is payload.
        if (p->pos == 0) {
            if (c == (unsigned char)MXX_MAGIC[0]) {
                p->frame[0] = c;
                p->pos = 1;
                p->expected = 0;
                p->received = 0;
            }
            continue;
        }
        if (p->pos < 4) {
            if (c == (unsigned char)MXX_MAGIC[p->pos]) {
                p->frame[p->pos++] = c;
            } else {
                // Test the mismatching byte as a new start, so garbage that
                // ends in the magic's first letter does not cost the frame.
                p->pos = 0;
                if (c == (unsigned char)MXX_MAGIC[0]) {
                    p->frame[0] = c;
                    p->pos = 1;
                }
            }
            continue;
        }
        if (p->pos < MXX_HEADER_SIZE) {
            p->frame[p->pos++] = c;
            if (p->pos < MXX_HEADER_SIZE)
                continue;
            if (MXX_xor(p->frame, 11) != p->frame[11]) {
                MXX_parser_reset(p);
                continue;
            }
            int len = MXX_get_u16(p->frame + 6);
            // A length of 0 would mean a payload of -1 bytes; a frame larger
            // than the buffer can not be held. Both are refused, never copied.
            if (len == 0 || len > MXX_FRAME_BUFFER_SIZE - MXX_HEADER_SIZE) {
                MXX_parser_reset(p);
                continue;
            }
            p->expected = len;
            p->received = 0;
            continue;
        }
        p->frame[p->pos++] = c;
        p->received++;
        if (p->received < p->expected)
            continue;
        // The length field counts the checksum byte, so the payload is one byte shorter and its
        // checksum sits at payload[n].
        int n = p->expected - 1;
        const unsigned char *payload = p->frame + MXX_HEADER_SIZE;
        int frame_length = p->pos;
        // Reset only clears the counters, so the frame bytes stay in p->frame for the callback
        // below.
        MXX_parser_reset(p);
        // A frame whose payload checksum fails is dropped without being counted.
        if (MXX_xor(payload, n) != payload[n])
            continue;
        frames++;
        if (cb)
            cb((const MXX_frame *)p->frame, frame_length, user);
    }
    return frames;
}

} // extern "C"
