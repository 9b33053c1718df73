/*
 * Keeps a fixed table of named log categories, each with an optional file stream and a console
 * echo flag, plus one error stream, and writes timestamped or plain formatted lines to them under
 * one mutex. log_addlevel and log_seterror fill the table, log_write, log_append and log_error
 * look it up and write, and log_close and log_reinit close or reopen the files the table owns.
 * While closed is set, writers skip the files until a later registration clears it. Console copies
 * go through an optional redirect hook after the lock is released. A second part appends one-line
 * events to a size-capped file in a private per-user state folder, opened relative to a folder
 * descriptor so links are not followed.
 */
#include "log/log.h"
#include "log/valid_text.h"
#include "log/xdg_dir.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Registered categories in order; only the first levels_num entries are valid. Entries given the
// same file name share one FILE, and only the entry that opened it has owner set.
log_level_t levels[LOG_MAX_LEVELS];
int levels_num = 0;

// Stream for log_error and for copies of events; error_fname keeps its path so log_reinit can
// reopen it in append mode.
FILE *error_fd = nullptr;
char error_fname[LOG_FNAME_SIZE];
int error_display = 0;

// Atomic because console_copy reads it after log_mutex has been released.
std::atomic<log_redirect_t> redirect_output{nullptr};
// Guards the table and the streams: registration, closing and reopening may
// race with writers on reader threads, and a closed stream must never be used.
std::mutex log_mutex;
// Set by log_close and cleared by any later log_addlevel or log_seterror; while set, writers skip
// files but still echo to the console.
bool closed = false;

// strftime leaves the buffer undefined when the text does not fit, so it is emptied instead.
void time_stamp(char *buf, size_t size)
{
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    if (strftime(buf, size, "%d/%m/%Y %H:%M:%S", &tmv) == 0)
        buf[0] = '\0';
}

// Formats into the 10000-byte message buffer; longer texts are cut.
void format_msg(char *buf, const char *fmt, va_list ap)
{
    // A null format logs an empty message; on an encoding error vsnprintf returns a negative value
    // and the buffer is emptied. buf must hold LOG_MSG_SIZE bytes.
    int n = vsnprintf(buf, LOG_MSG_SIZE, fmt ? fmt : "", ap);
    if (n < 0)
        buf[0] = '\0';
}

void copy_field(char *dst, size_t size, const char *src)
{
    // Cuts src to size-1 bytes and terminates it; null becomes an empty string.
    snprintf(dst, size, "%s", src ? src : "");
}

// Appends the one-line form of p[0..n) (see log_escape_line), stopping
// before a character whose form would take out past limit bytes, so that a
// cut never splits a character or an escape.
void escape_line(const char *p, size_t n, std::string &out, size_t limit)
{
    static const char hex[] = "0123456789ABCDEF";
    const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n;) {
        const unsigned char c = u[i];
        size_t len = 1;
        // Keep copies the bytes, Space replaces the whole character with one space, Escape writes
        // each of its bytes as \xHH.
        enum { Keep, Space, Escape } what = Keep;
        if (c == '\n' || c == '\r') {
            what = Space;
        } else if (c < 0x20 || c == 0x7f) {
            what = Escape;
        } else if (c >= 0x80) {
            // The lead byte gives the sequence length. A sequence that runs past n, or that
            // IsValidUtf8 rejects, is escaped one byte at a time, so the next byte is examined
            // afresh.
            len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
            if (len > n - i || !IsValidUtf8(p + i, len)) {
                // A lone 0x9B is CSI to some terminals.
                len = 1;
                what = Escape;
            } else if (len == 2 && c == 0xc2 && u[i + 1] <= 0x9f) {
                what = u[i + 1] == 0x85 ? Space : Escape;
            } else if (len == 3 && c == 0xe2 && u[i + 1] == 0x80 && u[i + 2] >= 0xa8 && u[i + 2] <= 0xae) {
                what = u[i + 2] <= 0xa9 ? Space : Escape;
            } else if (len == 3 && c == 0xe2 && u[i + 1] == 0x81 && u[i + 2] >= 0xa6 && u[i + 2] <= 0xa9) {
                what = Escape;
            }
        }
        // Bytes this character adds: a tab grows out by 4 as \x09, and a 3-byte character to
        // escape grows it by 12.
        const size_t grows = what == Space ? 1 : what == Escape ? 4 * len : len;
        // Stops instead of skipping, so the output is always a prefix of the full form; with limit
        // npos nothing is cut.
        if (out.size() + grows > limit)
            return;
        if (what == Space) {
            out += ' ';
        } else if (what == Escape) {
            for (size_t k = 0; k < len; k++) {
                const char e[4] = {'\\', 'x', hex[u[i + k] >> 4], hex[u[i + k] & 15]};
                out.append(e, 4);
            }
        } else {
            out.append(p + i, len);
        }
        i += len;
    }
}

// The hook gets the category and text first; the text goes to the console stream only if no hook
// is set or the hook returns 0.
void console_copy(const char *category, const char *text, FILE *console)
{
    log_redirect_t hook = redirect_output.load();
    if (!hook || hook(category, 0, text) == 0) {
        fputs(text, console);
        fflush(console);
    }
}

// Shared by log_write (stamped) and log_append (plain). An unknown category writes nowhere, and a
// null category only echoes to stdout. Returns 0 in every case.
int write_common(const char *category, bool stamp, const char *fmt, va_list ap)
{
    char msg[LOG_MSG_SIZE];
    std::unique_lock<std::mutex> lock(log_mutex);
    int echo = 0;
    FILE *fd = nullptr;
    if (category) {
        // No break, so if a name is registered twice, the last entry wins.
        for (int i = 0; i < levels_num; i++) {
            if (strcmp(levels[i].name, category) == 0) {
                echo = levels[i].echo;
                fd = levels[i].fd;
            }
        }
    } else {
        echo = 1;
    }
    if (closed)
        fd = nullptr;
    // A silent category costs only the lookup: hot loops (the peak search)
    // log per candidate.
    if (!fd && !echo)
        return 0;
    char ts[32] = "";
    // The stamp goes only into the file; the console copy is unstamped.
    if (stamp && fd)
        time_stamp(ts, sizeof ts);
    format_msg(msg, fmt, ap);
    if (fd) {
        if (stamp)
            fprintf(fd, "%s %s", ts, msg);
        else
            fputs(msg, fd);
        fflush(fd);
    }
    // Released before the echo, because a hook that logs would take log_mutex again, and a slow
    // console would otherwise hold up other writers.
    lock.unlock();
    if (echo)
        console_copy(category, msg, stdout);
    return 0;
}

// errno is saved before log_error can change it. The report goes to the error stream, which may
// not be open yet.
int report_open_failure(const char *fname)
{
    int err = errno;
    log_error("Error opening logfile '%s': %s\n", fname, strerror(err));
    return -1;
}

} // namespace

// Plain copy of error_counter, updated on each log_error call.
volatile int log_num_errors = 0;
static std::atomic<int> error_counter{0};

extern "C" void utils_unbuff(void)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
}

// Rejects a null or over-long name or file name before locking, and fails once LOG_MAX_LEVELS
// entries exist. A file name already in the table reuses that stream: two categories given the
// same path write into one FILE, and only the first owns it. With open_file 0 and no shared
// stream, the category has no file and can only echo.
extern "C" int log_addlevel(const char *name, int open_file, int echo, int append, int reserved, const char *fname)
{
    (void)reserved;
    if (!name || strlen(name) >= LOG_NAME_SIZE || (fname && strlen(fname) >= LOG_FNAME_SIZE))
        return -1;
    std::unique_lock<std::mutex> lock(log_mutex);
    if (levels_num >= LOG_MAX_LEVELS)
        return -1;
    FILE *shared = nullptr;
    for (int i = 0; i < levels_num; i++) {
        if (fname && strcmp(levels[i].fname, fname) == 0)
            shared = levels[i].fd;
    }
    utils_unbuff();
    FILE *fd = shared;
    int owner = 0;
    if (!shared && open_file) {
        // "a" keeps the old content and adds a blank separator line; "w" truncates.
        fd = fopen(fname ? fname : "", append ? "a" : "w");
        if (!fd) {
            // Unlocked first because report_open_failure calls log_error, which takes log_mutex
            // itself.
            lock.unlock();
            return report_open_failure(fname ? fname : "");
        }
        if (append) {
            fputs("\n", fd);
            fflush(fd);
        }
        owner = 1;
    }
    log_level_t &l = levels[levels_num];
    copy_field(l.name, sizeof l.name, name);
    copy_field(l.fname, sizeof l.fname, fname);
    l.echo = echo;
    l.fd = fd;
    l.owner = owner;
    levels_num++;
    closed = false;
    return 0;
}

// Opens the new stream before locking, then swaps it in and closes the old one. With open_file 0,
// error entries get no file and only the display flag matters. The path is stored either way; a
// null fname stores an empty one.
extern "C" int log_seterror(int open_file, int display, int append, int reserved, const char *fname)
{
    (void)reserved;
    if (fname && strlen(fname) >= LOG_FNAME_SIZE)
        return -1;
    utils_unbuff();
    FILE *fd = nullptr;
    if (open_file) {
        fd = fopen(fname ? fname : "", append ? "a" : "w");
        if (!fd)
            return report_open_failure(fname ? fname : "");
    }
    std::lock_guard<std::mutex> lock(log_mutex);
    // Keeps the stream just installed from being closed.
    if (error_fd && error_fd != fd)
        fclose(error_fd);
    error_fd = fd;
    error_display = display;
    copy_field(error_fname, sizeof error_fname, fname);
    closed = false;
    return 0;
}

extern "C" int log_write(const char *category, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = write_common(category, true, fmt, ap);
    va_end(ap);
    return r;
}

extern "C" int log_append(const char *category, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = write_common(category, false, fmt, ap);
    va_end(ap);
    return r;
}

// Counts every call, even when nothing is written. The text is folded to one line with a limit of
// LOG_MSG_SIZE-2, leaving room for the final newline. For example, "a\nb\n" is written as "ts:a
// b\n".
extern "C" int log_error(const char *fmt, ...)
{
    log_num_errors = ++error_counter;
    char ts[32];
    time_stamp(ts, sizeof ts);
    char msg[LOG_MSG_SIZE];
    va_list ap;
    va_start(ap, fmt);
    format_msg(msg, fmt, ap);
    va_end(ap);
    // The caller's final line end stays one; everything before it is one line.
    size_t len = strlen(msg);
    const bool ends_line = len && msg[len - 1] == '\n';
    std::string text;
    escape_line(msg, ends_line ? len - 1 : len, text, LOG_MSG_SIZE - 2);
    if (ends_line)
        text += '\n';
    std::unique_lock<std::mutex> lock(log_mutex);
    int display = error_display;
    if (error_fd && !closed) {
        // One entry, one line, whether or not the caller's text ends the line.
        fprintf(error_fd, "%s:%s%s", ts, text.c_str(), ends_line ? "" : "\n");
        fflush(error_fd);
    }
    lock.unlock();
    if (display)
        console_copy("ERROR", text.c_str(), stderr);
    return 0;
}

// Changes only the first entry with that name; returns -1 for a null or unknown name.
extern "C" int log_setlevel(const char *name, int echo)
{
    if (!name)
        return -1;
    std::lock_guard<std::mutex> lock(log_mutex);
    for (int i = 0; i < levels_num; i++) {
        if (strcmp(levels[i].name, name) == 0) {
            levels[i].echo = echo;
            return 0;
        }
    }
    return -1;
}

extern "C" void log_redirect(log_redirect_t hook)
{
    redirect_output.store(hook);
}

// Only owner entries close their stream, so a FILE shared by name is closed once.
extern "C" int log_close(void)
{
    std::lock_guard<std::mutex> lock(log_mutex);
    for (int i = 0; i < levels_num; i++) {
        if (levels[i].owner && levels[i].fd)
            fclose(levels[i].fd);
    }
    if (error_fd)
        fclose(error_fd);
    // The entries keep their names, but no stream may be used any more.
    for (int i = 0; i < levels_num; i++)
        levels[i].fd = nullptr;
    error_fd = nullptr;
    closed = true;
    return 0;
}

// Reopens each owned file and the error file in append mode. Entries sharing the old FILE are
// pointed at the new one before the null check, so on failure none keeps the closed stream. The
// loop stops at the first failure, and entries after it keep their current streams.
extern "C" int log_reinit(void)
{
    std::unique_lock<std::mutex> lock(log_mutex);
    for (int i = 0; i < levels_num; i++) {
        if (!levels[i].owner || !levels[i].fd)
            continue;
        FILE *old = levels[i].fd;
        fclose(old);
        FILE *fd = fopen(levels[i].fname, "a");
        for (int j = 0; j < levels_num; j++) {
            if (levels[j].fd == old)
                levels[j].fd = fd;
        }
        if (!fd) {
            // The path is copied because the table may change once the lock is released.
            std::string path = levels[i].fname;
            lock.unlock();
            return report_open_failure(path.c_str());
        }
    }
    if (error_fd) {
        fclose(error_fd);
        error_fd = fopen(error_fname, "a");
        if (!error_fd) {
            std::string path = error_fname;
            lock.unlock();
            return report_open_failure(path.c_str());
        }
    }
    return 0;
}

// Registers each table category to append to its own file in dir with echo on, and points the
// error stream at dir/error.log. Returns how many registered, or 0 if dir is not an existing
// folder. Paths longer than LOG_FNAME_SIZE are cut by snprintf.
extern "C" int log_register_debug_categories(const char *dir)
{
    struct stat st;
    if (!dir || stat(dir, &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    static const struct {
        const char *name;
        const char *file;
    } table[] = {
        {"MAIN", "main.log"},     {"DEVICE", "device.log"}, {"SCALES", "scales.log"}, {"SCALES2", "scales2.log"},
        {"M16", "m16.log"},       {"M30", "m30.log"},       {"VKL", "vkl.log"},       {"VKLD", "vkld.log"},
        {"SERIAL", "serial.log"}, {"IDENT1", "ident.log"},  {"GAIN", "gain.log"},
    };
    int n = 0;
    char path[LOG_FNAME_SIZE];
    for (const auto &e : table) {
        snprintf(path, sizeof path, "%s/%s", dir, e.file);
        if (log_addlevel(e.name, 1, 1, 1, 0, path) == 0)
            n++;
    }
    snprintf(path, sizeof path, "%s/error.log", dir);
    log_seterror(1, 1, 1, 0, path);
    return n;
}

// log_close runs first, so every owned stream is closed before the table is wiped.
extern "C" void log_reset_for_tests(void)
{
    log_close();
    std::lock_guard<std::mutex> lock(log_mutex);
    levels_num = 0;
    memset(levels, 0, sizeof levels);
    error_display = 0;
    error_fname[0] = '\0';
    closed = false;
}

namespace {

// Size in bytes (1 MiB) above which the events file is trimmed after a write.
constexpr long kEventsLogLimit = 1024 * 1024;
std::mutex events_mutex;
// Per thread, so the pointer log_events_path returns stays valid until that thread calls it again.
thread_local std::string events_path_buf;

std::string events_dir()
{
    return XdgZolvexDir("XDG_STATE_HOME", ".local/state");
}

// mkdir -p with 0700 for the folders it makes; the last one is opened
// without following a link and made 0700. The descriptor, or -1.
int open_private_dir(std::string dir)
{
    // A trailing slash would make open() follow a link in the last place.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    if (dir.empty())
        return -1;
    // Creates every prefix that ends before a slash, and then the full path. For example, /a/b
    // makes /a and then /a/b, and a folder that already exists (EEXIST) is accepted.
    for (size_t pos = 1; pos <= dir.size(); pos++) {
        if (pos != dir.size() && dir[pos] != '/')
            continue;
        std::string part = dir.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return -1;
    }
    // O_NOFOLLOW fails if the last part is a link; fchmod then tightens a folder that already
    // existed.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (fchmod(fd, 0700) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

constexpr char kEventsName[] = "events.log";
constexpr char kEventsTmpName[] = "events.log.tmp";

// Keeps the newer half of an over-long log, from a line start on. Works in
// the opened folder, so a folder swapped for a link meanwhile is not used.
void trim_events_file(int dirfd)
{
    int infd = openat(dirfd, kEventsName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (infd < 0)
        return;
    struct stat st;
    FILE *in = nullptr;
    if (fstat(infd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= kEventsLogLimit ||
        (in = fdopen(infd, "rb")) == nullptr) {
        close(infd);
        return;
    }
    std::string rest;
    if (fseek(in, static_cast<long>(st.st_size / 2), SEEK_SET) == 0) {
        char buf[8192];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, in)) > 0)
            rest.append(buf, n);
    }
    fclose(in);
    size_t nl = rest.find('\n');
    // With no newline in the newer half, the whole log is emptied.
    rest = nl == std::string::npos ? std::string() : rest.substr(nl + 1);
    int fd = openat(dirfd, kEventsTmpName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    bool ok = write(fd, rest.data(), rest.size()) == static_cast<ssize_t>(rest.size());
    ok = fsync(fd) == 0 && ok;
    close(fd);
    if (!ok || renameat(dirfd, kEventsTmpName, dirfd, kEventsName) != 0)
        unlinkat(dirfd, kEventsTmpName, 0);
}

} // namespace

extern "C" int log_open_private_dir(const char *dir)
{
    return dir ? open_private_dir(dir) : -1;
}

extern "C" int log_make_private_dir(const char *dir)
{
    int fd = log_open_private_dir(dir);
    if (fd < 0)
        return -1;
    close(fd);
    return 0;
}

std::string log_escape_line(const std::string &text)
{
    std::string out;
    escape_line(text.data(), text.size(), out, std::string::npos);
    return out;
}

// Returns an empty string when no absolute base folder is known.
extern "C" const char *log_events_path(void)
{
    std::string dir = events_dir();
    events_path_buf = dir.empty() ? std::string() : dir + "/" + kEventsName;
    return events_path_buf.c_str();
}

// Writes each event to stderr, to the error stream if it is open, and to the events file, all
// under events_mutex so that lines from different threads do not interleave. Returns -1 if the
// events file cannot be opened or fully written, even though stderr already got the line.
extern "C" int log_event(const char *fmt, ...)
{
    char ts[32];
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    if (strftime(ts, sizeof ts, "%Y-%m-%d %H:%M:%S", &tmv) == 0)
        ts[0] = '\0';
    char msg[LOG_MSG_SIZE];
    va_list ap;
    va_start(ap, fmt);
    format_msg(msg, fmt, ap);
    va_end(ap);
    size_t len = strlen(msg);
    // Trailing line ends are dropped; any left inside the text are folded by escape_line.
    while (len && (msg[len - 1] == '\n' || msg[len - 1] == '\r'))
        msg[--len] = '\0';
    // One event, one line: embedded line ends would forge further entries,
    // and control sequences would rewrite what a terminal shows.
    std::string folded;
    escape_line(msg, len, folded, LOG_MSG_SIZE - 1);

    std::lock_guard<std::mutex> lock(events_mutex);
    fprintf(stderr, "%s %s\n", ts, folded.c_str());
    fflush(stderr);
    {
        // log_mutex is taken inside events_mutex, in that order.
        std::lock_guard<std::mutex> log_lock(log_mutex);
        if (error_fd && !closed) {
            fprintf(error_fd, "%s:EVENT %s\n", ts, folded.c_str());
            fflush(error_fd);
        }
    }
    std::string dir = events_dir();
    int dirfd = dir.empty() ? -1 : open_private_dir(dir);
    if (dirfd < 0)
        return -1;
    // A link put in its place is not followed (its target would be written
    // and made 0600).
    int fd = openat(dirfd, kEventsName, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        close(dirfd);
        return -1;
    }
    // Also tightens a file that already existed with wider permissions.
    fchmod(fd, 0600);
    std::string line = std::string(ts) + " " + folded + "\n";
    bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    // Trimmed after every write, so the file stays near the limit.
    trim_events_file(dirfd);
    close(dirfd);
    return ok ? 0 : -1;
}

// Uses the variable if it holds an absolute path, otherwise HOME plus the fallback; unset or
// relative values are ignored, and an empty result means no folder. For example, with the variable
// unset and HOME=/home/u, the result is /home/u/.local/state/zolvex.
std::string XdgZolvexDir(const char *variable, const char *homeFallback)
{
    const char *base = getenv(variable);
    if (base && *base == '/')
        return std::string(base) + "/zolvex";
    const char *home = getenv("HOME");
    if (home && *home == '/')
        return std::string(home) + "/" + homeFallback + "/zolvex";
    return std::string();
}
