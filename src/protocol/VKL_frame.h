// Receiving side of the VK-740's legacy serial protocol: the byte receiver
// that assembles the instrument's "ZZZZ" + type-letter frames, files the
// replies the blocking commands wait for and hands on the spectra, and the
// spectrum decoder. The connection code in VKL_comm feeds the receiver from
// the reader thread.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Frames */
#define VKL_RX_BUFFER_SIZE 3004
#define VKL_FRAME_HEADER   5  /* "ZZZZ" and the type letter */
#define VKL_X_HEADER_BYTES 11 /* spectrum payload bytes read before its length is known */
#define VKL_X_HEADER_WORDS 54 /* fixed part of a spectrum payload */
#define VKL_SPECT_CHANNELS 512
/* Largest spectrum payload the receive buffer holds (even). */
#define VKL_X_MAX_PAYLOAD  (((VKL_RX_BUFFER_SIZE - VKL_FRAME_HEADER) / 2) * 2)
/* Smallest: the fixed header words and the XOR word. */
#define VKL_X_MIN_PAYLOAD  (2 * VKL_X_HEADER_WORDS + 2)

/* One spectrum as built from an "X" frame. */
typedef struct {
    int32_t live_time; /* ms */
    int32_t real_time; /* ms */
    int32_t total_counts;
    int32_t channels; /* bounded by VKL_SPECT_CHANNELS and the frame */
    int32_t value104;
    int32_t state; /* 1: this spectrum reached the preset */
    int32_t value34;
    int32_t counter; /* spectra received before this one since the start */
    int32_t counts[VKL_SPECT_CHANNELS];
} VKL_spect_t;

typedef void (*VKL_conn_cb)(int id, void *user);
typedef void (*VKL_spectrum_cb)(int id, VKL_spect_t *spectrum, void *user);

/* Per-connection record; the reader thread owns the receiver fields. */
typedef struct {
    int identified; /* atomic: set when the first "*" arrives */
    void *user;
    unsigned char buffer[VKL_RX_BUFFER_SIZE];
    int state;    /* 0 hunting, 1..4 "Z" seen, >= 5 bytes in the buffer */
    int expected; /* payload bytes expected */
    int received; /* payload bytes received */
    int preset;   /* atomic */
    int counter;  /* atomic */
    VKL_conn_cb on_connected;
    VKL_conn_cb on_conn_error;
    VKL_conn_cb on_disconnected;
    VKL_spectrum_cb on_spectrum;
    int id;    /* the connection the record belongs to */
    int ended; /* atomic: the reader thread delivered its last event */
} VKL_conn;

/* The receiver alone: feeds bytes to a record as if they came from the line
   of connection id (replies are filed, callbacks run). */
void VKL_receive(VKL_conn *conn, int id, const unsigned char *bytes, int count);
/* Builds a spectrum record from a complete "X" payload (2P bytes, XOR word
   included and already checked); -1 when it cannot hold a spectrum. */
int VKL_decode_spectrum(const unsigned char *payload, int length, VKL_spect_t *out);
/* XOR of the n little-endian 16-bit words at p. */
uint16_t VKL_xor_words(const unsigned char *p, int words);

#ifdef __cplusplus
}
#endif
