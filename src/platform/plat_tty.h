// Serial-line calls of the serial transport over termios: exclusive open,
// raw mode with the line settings, queue counts and discards.
#pragma once

#include <termios.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens an existing terminal device for reading and writing, non-blocking,
   not as controlling terminal, and exclusively (TIOCEXCL and an advisory
   lock, so that a second opener fails even with privileges). fd or -1. */
int plat_tty_open(const char *path);
void plat_tty_close(int fd);

/* The termios speed constant of a baud rate, or 0 when it has none. */
speed_t plat_tty_speed(int baud);
int plat_tty_baud(speed_t speed);

/* Bytes waiting in the input queue, or -1. */
int plat_tty_in_waiting(int fd);
/* Bytes not yet sent from the output queue, or -1. */
int plat_tty_out_waiting(int fd);
/* Discards both queues. */
int plat_tty_flush(int fd);
/* Raises DTR (ignored by devices without modem lines). */
int plat_tty_set_dtr(int fd);

/* Lists the serial devices the system knows (/sys/class/tty entries with a
   device behind them) as "/dev/<name>", up to max entries of size bytes.
   Returns the count. */
int plat_tty_list(char *out, int size, int max);

#ifdef __cplusplus
}
#endif
