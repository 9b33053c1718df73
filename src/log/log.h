// Log layer: named categories, each optionally bound to a text file, and a
// separate error log. A text reaches a file only when its category was
// registered (the main window registers them only when "debug" exists).
#pragma once

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LOG_MAX_LEVELS 25
#define LOG_NAME_SIZE  20
#define LOG_FNAME_SIZE 256
#define LOG_MSG_SIZE   10000

typedef struct {
    char name[LOG_NAME_SIZE];
    char fname[LOG_FNAME_SIZE];
    int echo;
    FILE *fd;
    int owner;
} log_level_t;

typedef int (*log_redirect_t)(const char *category, int reserved, const char *text);

/* Raised on every log_error; exported for readers, never reset. */
extern volatile int log_num_errors;

int log_addlevel(const char *name, int open_file, int echo, int append, int reserved, const char *fname);
int log_seterror(int open_file, int display, int append, int reserved, const char *fname);
int log_write(const char *category, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
int log_append(const char *category, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
/* One entry of the error log, copied to standard error when displayed. The
   message is escaped as log_escape_line does, except that a final "\n" of
   the caller's stays the line end. */
int log_error(const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
int log_setlevel(const char *name, int echo);
void log_redirect(log_redirect_t hook);
int log_close(void);
int log_reinit(void);
void utils_unbuff(void);

/* Registers the program's categories into "<dir>/..." when the directory
   exists; returns the number of categories registered (0 when it does not). */
int log_register_debug_categories(const char *dir);

/* The events log: one line for each run that ended without a stored sample,
   each refused remote command and each loss or recovery of the database or
   the instrument. Always written, whatever the debug categories: to standard
   error, to "$XDG_STATE_HOME/zolvex/events.log" (or ~/.local/state/...; file
   0600, folder 0700; past 1 MB its older half is dropped) and to the error
   log when that is open. The time stamp and the line end are added here;
   the message is one line as log_escape_line makes it, cut at a character
   to fit LOG_MSG_SIZE. Returns 0, or -1 when the file could not be written. */
int log_event(const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

/* The events log's path as log_event would use it now ("" when neither
   XDG_STATE_HOME nor HOME is set). */
const char *log_events_path(void);

/* mkdir -p with 0700 for the folders it makes; the last one is then opened
   without following a link and made 0700 whatever it was. When the last
   component is a symbolic link or no folder, it fails and leaves the link's
   target as it was (a file later renamed into the path would land there).
   0, or -1 on failure. */
int log_make_private_dir(const char *dir);

/* The same, keeping the last folder open: a descriptor opened with
   O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC for openat() and renameat(), so that
   a folder swapped for a link after this call is never followed. The caller
   closes it. -1 on failure. */
int log_open_private_dir(const char *dir);

/* Forgets every category and the error log (closing owned streams first).
   Only for tests, which need a clean table between cases. */
void log_reset_for_tests(void);

#ifdef __cplusplus
}

#include <string>

/* The text as one line that a terminal or an editor shows as it is written,
   for whatever goes to standard error or a log line: CR, LF, NEL (U+0085),
   U+2028 and U+2029 become one space each (they would start a forged line);
   the other C0 controls (tab and NUL included), DEL, the C1 controls
   (U+0080-U+009F), the bidirectional overrides and isolates (U+202A-U+202E,
   U+2066-U+2069) and every byte that is not part of valid UTF-8 become
   "\xHH" for each of their bytes, in upper-case hex (U+202E gives
   "\xE2\x80\xAE", a lone 0x9B gives "\x9B"). Every other character, ASCII
   or not, stays as written; so does a backslash. log_event and log_error
   pass their messages through it. */
std::string log_escape_line(const std::string &text);
#endif
