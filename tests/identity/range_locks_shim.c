/* For tests only: preloaded into a station (LD_PRELOAD), it makes the byte-range lock calls
 * behave as on a network drive whose locks do not reach across PCs, so that one machine can
 * play a station started on another PC. TALVORIX_RANGE_LOCKS says how:
 *   unsupported  every lock call and query fails with ENOLCK (a drive without such locks);
 *   per_pc       every lock is granted and a query finds none held (locks kept on each PC).
 * Every other fcntl call goes to the C library unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

typedef int (*fcntl_fn)(int, int, ...);

static int is_lock_call(int cmd) {
  return cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW || cmd == F_OFD_GETLK || cmd == F_SETLK ||
         cmd == F_SETLKW || cmd == F_GETLK;
}

/* -2 to forward the call to the C library, otherwise the result to return. */
static int fake_lock_call(int cmd, void* arg) {
  const char* mode = getenv("TALVORIX_RANGE_LOCKS");
  if (mode == NULL || !is_lock_call(cmd)) return -2;
  if (strcmp(mode, "unsupported") == 0) {
    errno = ENOLCK;
    return -1;
  }
  if (strcmp(mode, "per_pc") == 0) {
    if (cmd == F_OFD_GETLK || cmd == F_GETLK) ((struct flock*)arg)->l_type = F_UNLCK;
    return 0;
  }
  return -2;
}

static int forward(const char* name, int fd, int cmd, void* arg) {
  fcntl_fn real = (fcntl_fn)dlsym(RTLD_NEXT, name);
  if (real == NULL) {
    errno = ENOSYS;
    return -1;
  }
  return real(fd, cmd, arg);
}

static int fake_or_forward(const char* name, int fd, int cmd, void* arg) {
  const int faked = fake_lock_call(cmd, arg);
  return faked != -2 ? faked : forward(name, fd, cmd, arg);
}

/* The argument is read as a pointer, as the C library itself does: an int passed in its place
 * travels in the same register. Both names are taken, since a build may call either. */
#define WRAP(name)                                    \
  int name(int fd, int cmd, ...) {                    \
    va_list ap;                                       \
    va_start(ap, cmd);                                \
    void* arg = va_arg(ap, void*);                    \
    va_end(ap);                                       \
    return fake_or_forward(#name, fd, cmd, arg);      \
  }

WRAP(fcntl)
WRAP(fcntl64)
