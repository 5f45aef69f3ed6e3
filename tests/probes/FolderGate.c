/* Loaded into the real program with LD_PRELOAD by the window tests that must
   see a scan under way: opening a folder named DORNAVE_GATE_FOLDER waits until
   the file DORNAVE_GATE_OPEN exists, so the walk lasts exactly as long as the
   test needs, however fast the machine. Every other open passes straight on.
   The wait gives up after two minutes, so a test that fails early never
   leaves the program hanging. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef int (*OpenAt)(int, const char*, int, ...);

static void waitAtGate(const char* path) {
    const char* gate = getenv("DORNAVE_GATE_FOLDER");
    const char* released = getenv("DORNAVE_GATE_OPEN");
    if (gate == NULL || released == NULL || *gate == '\0' || path == NULL) {
        return;
    }
    const char* slash = strrchr(path, '/');
    if (strcmp(slash == NULL ? path : slash + 1, gate) != 0) {
        return;
    }
    const struct timespec step = {0, 20 * 1000 * 1000};
    for (int waited = 0; waited < 6000 && access(released, F_OK) != 0; ++waited) {
        nanosleep(&step, NULL);
    }
}

/* The C library's own openat does the work of all four. */
static int passOn(int dirfd, const char* path, int flags, mode_t mode) {
    OpenAt next = NULL;
    /* ISO C has no cast from an object pointer to a function pointer. */
    void* found = dlsym(RTLD_NEXT, "openat");
    memcpy(&next, &found, sizeof next);
    return next(dirfd, path, flags, mode);
}

static mode_t modeOf(int flags, va_list arguments) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
               ? (mode_t)va_arg(arguments, int)
               : 0;
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    waitAtGate(path);
    return passOn(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    waitAtGate(path);
    return passOn(dirfd, path, flags, mode);
}

/* What a fortified build calls instead. */
int __openat_2(int dirfd, const char* path, int flags) {
    waitAtGate(path);
    return passOn(dirfd, path, flags, 0);
}

int __openat64_2(int dirfd, const char* path, int flags) {
    waitAtGate(path);
    return passOn(dirfd, path, flags, 0);
}
