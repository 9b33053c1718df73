/*
 * Assembles the instrument's frames byte by byte in the connection record, files each finished
 * reply with comm_fill_rsp_buff under the key its waiting command uses, and hands spectra to the
 * spectrum callback. VKL_receive feeds rx_byte, which hunts for "ZZZZ", takes the type letter,
 * collects as many payload bytes as expected asks for and then calls evaluate. evaluate dispatches
 * on the type letter and, for "J" replies, on the sub-letter at buffer[5]. A lowercase sub-letter
 * is turned uppercase in place and raises expected, so the next byte reruns evaluate on the longer
 * frame. Frame progress lives in state, expected and received, so a frame may span several calls.
 */
#include "protocol/VKL_frame.h"

#include <string.h>

#include "comm/comm.h"
#include "log/log.h"
#include "protocol/VKL_comm.h"
#include "protocol/VKL_internal.h"

namespace {

using namespace vkl_detail;

void file_reply(int id, int key, const unsigned char *data, int len)
{
    comm_fill_rsp_buff(id, key, data, len);
}

// The buffer is left as it is; the next frame overwrites it from index 0.
void reset_rx(VKL_conn *c)
{
    c->state = 0;
    c->expected = 0;
    c->received = 0;
}

void rx_byte(VKL_conn *c, int id, unsigned char b);

// Hunts again through the payload bytes of a dropped frame: the start of the
// next frame may already be among them.
void resync(VKL_conn *c, int id)
{
    // resync is only reached when exactly VKL_X_HEADER_BYTES payload bytes are in, so all of them
    // are replayed. They are copied out first because reset_rx and the replayed bytes reuse the
    // same buffer.
    int n = c->received;
    unsigned char tmp[VKL_X_HEADER_BYTES];
    if (n > (int)sizeof tmp)
        n = (int)sizeof tmp;
    memcpy(tmp, c->buffer + VKL_FRAME_HEADER, (size_t)n);
    reset_rx(c);
    for (int i = 0; i < n; i++)
        rx_byte(c, id, tmp[i]);
}

void evaluate_spectrum(VKL_conn *c, int id)
{
    int len = c->received;
    const unsigned char *payload = c->buffer + VKL_FRAME_HEADER;
    int words = len / 2;
    // The last payload word must equal the XOR of all words before it. For example, a 110-byte
    // payload has 55 words: words 0..53 are XORed and compared with word 54.
    if (VKL_xor_words(payload, words - 1) != rd_u16(payload + 2 * (words - 1))) {
        log_write("VKL", "%d:Spectrum frame XOR error, dropped (id=%d)\n", id, id);
        reset_rx(c);
        return;
    }
    VKL_spect_t s;
    if (VKL_decode_spectrum(payload, len, &s) != 0) {
        reset_rx(c);
        return;
    }
    // The counter is stored before the callback runs. With preset 10, the spectrum that arrives
    // while the counter is 9 gets state 1, and after the callback a stop is sent with wait 0.
    int counter = ld(&c->counter);
    int preset = ld(&c->preset);
    s.counter = counter;
    s.state = counter + 1 >= preset ? 1 : 0;
    st(&c->counter, counter + 1);
    if (c->on_spectrum)
        c->on_spectrum(id, &s, c->user);
    if (s.state == 1)
        VKL_Stop_Meas(id, 0);
    // The whole frame, header included, is filed only after the callback has seen the spectrum.
    file_reply(id, VKL_KEY_SPECTRUM, c->buffer, VKL_FRAME_HEADER + len);
    reset_rx(c);
}

void evaluate_j(VKL_conn *c, int id)
{
    unsigned char *b = c->buffer;
    switch (b[5]) {
    case 'M':
        file_reply(id, VKL_KEY_START, b, 6);
        reset_rx(c);
        return;
    // expected becomes 2, so the next byte gives received 2 and case 'S' files 7 bytes: header,
    // letter and status byte.
    case 's':
        b[5] = 'S';
        c->expected += 1;
        log_write("VKL", "%d:s: IN_>>>s [%d]=%d %c \n", id, 5, b[5], b[5]);
        return;
    case 'S':
        log_write("VKL", "%d:S: index=%d len=%d (id=%d)\n", id, c->state, c->received, id);
        if (c->received >= 2)
            log_write("VKL", "%d:S: data[6]=%d %02X (id=%d)\n", id, b[6], b[6], id);
        file_reply(id, VKL_KEY_START_STATUS, b, VKL_FRAME_HEADER + c->received);
        reset_rx(c);
        return;
    case 'r':
        b[5] = 'R';
        // The letter plus 304 record bytes makes expected 305, so the record starts at b + 6.
        c->expected += VKL_PARAM_SIZE;
        log_write("VKL", "%d:r: IN_>>>[%d]=%d %c \n", id, 5, b[5], b[5]);
        return;
    case 'R': {
        // An "R" without its record (sent directly) carries nothing to check.
        if (c->received < 1 + VKL_PARAM_SIZE) {
            log_write("VKL", "%d:R: no parameter record, dropped (id=%d)\n", id, id);
            reset_rx(c);
            return;
        }
        log_write("VKL", "%d:R: 304 bytes received\n", id);
        unsigned char *rec = b + 6;
        uint16_t computed = VKL_param_chsum(rec);
        uint16_t stored = rd_u16(rec + VKL_PARAM_CHSUM);
        log_write("VKL", "%d:chsum=0x%04X sint=0x%04X (id=%d)\n", id, computed, stored, id);
        if (computed != stored) {
            log_write("ERROR", "%d:chsum=0x%04X ERROR(id=%d)\n", id, computed, id);
            reset_rx(c);
            return;
        }
        // The record is moved to the buffer start so that the waiter receives the bare 304 bytes.
        memmove(b, rec, VKL_PARAM_SIZE);
        file_reply(id, VKL_KEY_GET_PARAM, b, VKL_PARAM_SIZE);
        reset_rx(c);
        return;
    }
    case 'w':
        // The 6-byte acknowledgement is filed at once. Six more bytes are then awaited, and case
        // 'W' files all 12 bytes under a second key.
        file_reply(id, VKL_KEY_SET_PARAM, b, 6);
        b[5] = 'W';
        c->expected += 6;
        log_write("VKL", "%d:w: IN_>>>[%d]=%d %c \n", id, 5, b[5], b[5]);
        log_write("VKL", "%d:W: string1=%.6s \n", id, (const char *)b);
        return;
    case 'W':
        // b[11] is payload byte 6, so it holds data only once 7 bytes have arrived.
        if (c->received >= 7)
            log_write("VKL", "%d:W: [9]=%c [10]=%c [11]=%c\n", id, b[9], b[10], b[11]);
        log_write("VKL", "%d:W: string2=%.*s \n", id, VKL_FRAME_HEADER + c->received, (const char *)b);
        file_reply(id, VKL_KEY_SET_PARAM_DATA, b, VKL_FRAME_HEADER + c->received);
        reset_rx(c);
        return;
    default: reset_rx(c); return;
    }
}

void evaluate(VKL_conn *c, int id)
{
    switch (c->buffer[4]) {
    case 'T':
        // expected is 1 for "T", so the menu reply is the header plus one byte.
        file_reply(id, VKL_KEY_MENU, c->buffer, VKL_FRAME_HEADER + c->received);
        reset_rx(c);
        return;
    case 'X':
        // "X" is read in two passes. The first 11 payload bytes carry a signed word count at
        // payload offset 4; p = 600 sets expected to 1200. No accepted length equals 11, so the
        // second pass always reaches evaluate_spectrum.
        if (c->expected == VKL_X_HEADER_BYTES) {
            int p = rd_i16(c->buffer + VKL_FRAME_HEADER + 4);
            int want = 2 * p;
            // A length from the line is never trusted beyond the buffer, nor
            // below the fixed header it must carry.
            if (want < VKL_X_MIN_PAYLOAD || want > VKL_X_MAX_PAYLOAD) {
                log_write("VKL", "%d:Spectrum frame length %d out of range, dropped (id=%d)\n", id, want, id);
                resync(c, id);
                return;
            }
            c->expected = want;
            return;
        }
        evaluate_spectrum(c, id);
        return;
    case 'J': evaluate_j(c, id); return;
    default: reset_rx(c); return;
    }
}

void rx_byte(VKL_conn *c, int id, unsigned char b)
{
    // A "*" outside a frame is the test reply. Only the first one fires on_connected, because
    // identified stays set.
    if (c->state == 0) {
        if (b == '*') {
            if (!ld(&c->identified)) {
                st(&c->identified, 1);
                if (c->on_connected)
                    c->on_connected(id, c->user);
            }
            file_reply(id, VKL_KEY_TEST_COM, &b, 1);
        } else if (b == 'Z') {
            c->buffer[0] = b;
            c->state = 1;
        }
        return;
    }
    // Any byte other than "Z" is ignored without a reset, so "ZZxZZ" still reaches state 4.
    if (c->state < 4) {
        if (b == 'Z')
            c->buffer[c->state++] = b;
        return;
    }
    if (c->state == 4) {
        // "Z" is no type letter: a stray "Z" before a frame only lengthens its preamble.
        if (b == 'Z')
            return;
        c->buffer[4] = b;
        c->state = 5;
        c->received = 0;
        if (b == '*') {
            log_write("VKL", "%d:RDY %.5s (id=%d)\n", id, (const char *)c->buffer, id);
            reset_rx(c);
            return;
        }
        // Each type other than "X" starts with one payload byte; its sub-letter may ask for more.
        c->expected = b == 'X' ? VKL_X_HEADER_BYTES : 1;
        return;
    }
    // Bytes beyond expected are never stored, and the payload never exceeds VKL_RX_BUFFER_SIZE - 5
    // = 2999 bytes.
    if (c->received < c->expected && VKL_FRAME_HEADER + c->received < VKL_RX_BUFFER_SIZE) {
        c->buffer[VKL_FRAME_HEADER + c->received] = b;
        c->received++;
        c->state++;
    }
    if (c->received >= c->expected)
        evaluate(c, id);
    else if (VKL_FRAME_HEADER + c->received >= VKL_RX_BUFFER_SIZE)
        reset_rx(c); // cannot happen with the bounds above; never write past the buffer
}

} // namespace

extern "C" {

uint16_t VKL_xor_words(const unsigned char *p, int words)
{
    uint16_t x = 0;
    for (int i = 0; i < words; i++)
        x ^= rd_u16(p + 2 * i);
    return x;
}

int VKL_decode_spectrum(const unsigned char *payload, int length, VKL_spect_t *out)
{
    if (!payload || !out || length < VKL_X_MIN_PAYLOAD)
        return -1;
    memset(out, 0, sizeof *out);
    out->live_time = rd_i32(payload + 56);
    out->real_time = rd_i16(payload + 30);
    out->total_counts = rd_i32(payload + 96);
    out->value104 = rd_i16(payload + 104);
    out->value34 = rd_i16(payload + 34);
    // Channel words follow the fixed header; the last word is the XOR.
    int carried = (length - 2 - 2 * VKL_X_HEADER_WORDS) / 2;
    if (carried > VKL_SPECT_CHANNELS)
        carried = VKL_SPECT_CHANNELS;
    // The channel count read at offset 28 is clamped to the words the frame carries: a 1136-byte
    // payload carries (1136 - 2 - 108) / 2 = 513 words, clamped to 512. A negative count becomes
    // 0.
    int n = rd_i16(payload + 28);
    if (n > carried)
        n = carried;
    if (n < 0)
        n = 0;
    out->channels = n;
    // Counts are unsigned 16-bit: a channel above 32767 must not turn negative.
    for (int i = 1; i < carried; i++)
        out->counts[i] = rd_u16(payload + 2 * VKL_X_HEADER_WORDS + 2 * i);
    return 0;
}

void VKL_receive(VKL_conn *conn, int id, const unsigned char *bytes, int count)
{
    // A count of zero or less feeds nothing.
    if (!conn || !bytes)
        return;
    for (int i = 0; i < count; i++)
        rx_byte(conn, id, bytes[i]);
}

} // extern "C"
