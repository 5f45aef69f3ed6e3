/* Preloaded into the crash-round probe: once the probe arms it, every call
   that changes the file system (an open that may create or write, a write, a
   sync, a rename, a link, an unlink, a folder made, a mode or size set)
   is one step, and the step numbered DORNAVE_CRASH_STEP never happens: the
   process kills itself with SIGKILL right before it, as a power cut or the
   OOM killer would. With DORNAVE_CRASH_SIGNAL=TERM it sends itself SIGTERM
   there instead, as a logout does, and the step and the rest go on as the
   program's handler lets them. Without DORNAVE_CRASH_STEP it only counts,
   and the probe reports the count, so a test knows how many points a round
   has. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int armed = 0;
static long killAt = 0;
static int killWith = SIGKILL;
static long steps = 0;

void dornave_crash_arm(void) {
    const char* at = getenv("DORNAVE_CRASH_STEP");
    killAt = at != NULL ? strtol(at, NULL, 10) : 0;
    const char* with = getenv("DORNAVE_CRASH_SIGNAL");
    killWith = with != NULL && strcmp(with, "TERM") == 0 ? SIGTERM : SIGKILL;
    __atomic_store_n(&steps, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&armed, 1, __ATOMIC_SEQ_CST);
}

long dornave_crash_disarm(void) {
    __atomic_store_n(&armed, 0, __ATOMIC_SEQ_CST);
    return __atomic_load_n(&steps, __ATOMIC_SEQ_CST);
}

static void step(void) {
    if (!__atomic_load_n(&armed, __ATOMIC_SEQ_CST)) {
        return;
    }
    const long now = __atomic_add_fetch(&steps, 1, __ATOMIC_SEQ_CST);
    if (killAt > 0 && now == killAt) {
        raise(killWith);
    }
}

static void* next(const char* name) {
    return dlsym(RTLD_NEXT, name);
}

/* ISO C has no cast from an object pointer to a function pointer. */
#define NEXT(name)                                                                                 \
    __typeof__(&name) real = NULL;                                                                 \
    do {                                                                                           \
        void* found_ = next(#name);                                                                \
        memcpy(&real, &found_, sizeof real);                                                       \
    } while (0)

static int changes(int flags) {
    return (flags & (O_CREAT | O_WRONLY | O_RDWR | O_TRUNC)) != 0;
}

static mode_t modeOf(int flags, va_list arguments) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
               ? (mode_t)va_arg(arguments, int)
               : 0;
}

typedef int (*OpenAt)(int, const char*, int, ...);
typedef int (*Open)(const char*, int, ...);

int openat(int dirfd, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    if (changes(flags)) {
        step();
    }
    OpenAt real = NULL;
    {
        void* found = next("openat");
        memcpy(&real, &found, sizeof real);
    }
    return real(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    if (changes(flags)) {
        step();
    }
    OpenAt real = NULL;
    {
        void* found = next("openat64");
        memcpy(&real, &found, sizeof real);
    }
    return real(dirfd, path, flags, mode);
}

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    if (changes(flags)) {
        step();
    }
    Open real = NULL;
    {
        void* found = next("open");
        memcpy(&real, &found, sizeof real);
    }
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    if (changes(flags)) {
        step();
    }
    Open real = NULL;
    {
        void* found = next("open64");
        memcpy(&real, &found, sizeof real);
    }
    return real(path, flags, mode);
}

/* Only a write into a file changes the file system: the event loop's
   wake-ups (an eventfd written whenever another thread posts to it) and
   pipes come and go with the threads' timing, and counting them would make
   the rounds differ from run to run. */
static int intoFile(int fd) {
    struct stat status;
    return fd > STDERR_FILENO && fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

ssize_t write(int fd, const void* buffer, size_t size) {
    if (intoFile(fd)) {
        step();
    }
    NEXT(write);
    return real(fd, buffer, size);
}

int fsync(int fd) {
    step();
    NEXT(fsync);
    return real(fd);
}

int fdatasync(int fd) {
    step();
    NEXT(fdatasync);
    return real(fd);
}

int rename(const char* from, const char* to) {
    step();
    NEXT(rename);
    return real(from, to);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    step();
    NEXT(renameat);
    return real(fromFolder, from, toFolder, to);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
    step();
    NEXT(renameat2);
    return real(fromFolder, from, toFolder, to, flags);
}

int unlink(const char* path) {
    step();
    NEXT(unlink);
    return real(path);
}

int unlinkat(int folder, const char* path, int flags) {
    step();
    NEXT(unlinkat);
    return real(folder, path, flags);
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    step();
    NEXT(linkat);
    return real(fromFolder, from, toFolder, to, flags);
}

int mkdir(const char* path, mode_t mode) {
    step();
    NEXT(mkdir);
    return real(path, mode);
}

int mkdirat(int folder, const char* path, mode_t mode) {
    step();
    NEXT(mkdirat);
    return real(folder, path, mode);
}

int fchmod(int fd, mode_t mode) {
    step();
    NEXT(fchmod);
    return real(fd, mode);
}

int chmod(const char* path, mode_t mode) {
    step();
    NEXT(chmod);
    return real(path, mode);
}
