/*
 * Opens serial ports for exclusive use, maps baud rates to termios speed constants, reports queue
 * depths and lists the ports found under sysfs. An open port is held by both an flock and
 * TIOCEXCL, and plat_tty_close releases both before closing. One speed table serves lookups in
 * both directions, and a rate that is not listed gives 0.
 */
#include "platform/plat_tty.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {

int plat_tty_open(const char *path)
{
    if (!path || !*path)
        return -1;
    // O_NONBLOCK keeps open from waiting on carrier detect. O_NOCTTY keeps the port from becoming
    // the controlling terminal.
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // flock with LOCK_NB fails at once when another process holds the port, and TIOCEXCL then
    // refuses later opens. errno is saved across close, and ENOTTY is used when none was set.
    if (!isatty(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
        int e = errno;
        close(fd);
        errno = e ? e : ENOTTY;
        return -1;
    }
    return fd;
}

void plat_tty_close(int fd)
{
    if (fd < 0)
        return;
    ioctl(fd, TIOCNXCL);
    flock(fd, LOCK_UN);
    close(fd);
}

namespace {
struct speed_map {
    int baud;
    speed_t speed;
};
const speed_map kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};
} // namespace

// Example: 115200 gives B115200, while 14400 is not in the table and gives 0.
speed_t plat_tty_speed(int baud)
{
    for (const auto &m : kSpeeds)
        if (m.baud == baud)
            return m.speed;
    return 0;
}

// The reverse lookup: an unknown constant gives 0.
int plat_tty_baud(speed_t speed)
{
    for (const auto &m : kSpeeds)
        if (m.speed == speed)
            return m.baud;
    return 0;
}

// Bytes received and not yet read, or -1 when the ioctl fails.
int plat_tty_in_waiting(int fd)
{
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// Bytes written and not yet sent by the driver, or -1.
int plat_tty_out_waiting(int fd)
{
    int n = 0;
    return ioctl(fd, TIOCOUTQ, &n) == 0 ? n : -1;
}

// Drops both the queued input and the unsent output.
int plat_tty_flush(int fd)
{
    return tcflush(fd, TCIOFLUSH);
}

int plat_tty_set_dtr(int fd)
{
    int bits = TIOCM_DTR;
    return ioctl(fd, TIOCMBIS, &bits);
}

// Writes up to max names into fixed slots of size bytes each, slot n at out + n*size. For example,
// with size 32 the third port lands at out+64. Returns 0 when the sysfs directory cannot be
// opened.
int plat_tty_list(char *out, int size, int max)
{
    DIR *d = opendir("/sys/class/tty");
    if (!d)
        return 0;
    int n = 0;
    struct dirent *e;
    while ((e = readdir(d)) != nullptr && n < max) {
        if (e->d_name[0] == '.')
            continue;
        // Virtual consoles and ptys have no "device" link; real ports do.
        char link[512];
        snprintf(link, sizeof link, "/sys/class/tty/%s/device", e->d_name);
        struct stat st;
        if (stat(link, &st) != 0)
            continue;
        // Serial-core ports report their UART type; 0 means no UART behind
        // the port (the legacy ttyS entries the driver always registers).
        char type_path[512];
        snprintf(type_path, sizeof type_path, "/sys/class/tty/%s/type", e->d_name);
        FILE *tf = fopen(type_path, "r");
        if (tf) {
            int type = -1;
            int got = fscanf(tf, "%d", &type);
            fclose(tf);
            // Only a type that reads as 0 excludes the port; a missing or unreadable type file
            // keeps it.
            if (got == 1 && type == 0)
                continue;
        }
        // A name longer than size-1 is cut to fit its slot.
        snprintf(out + (size_t)n * (size_t)size, (size_t)size, "/dev/%s", e->d_name);
        n++;
    }
    closedir(d);
    return n;
}

} // extern "C"
