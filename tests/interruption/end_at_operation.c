// Preloaded into a process to end it at its N-th file-changing call, as a user
// ending the process or a crash would: creating or opening for writing, write,
// flush, rename, link, unlink, mkdir. The process exits with status 137 before
// the call takes effect, except a write of more than one byte, which writes its
// first half (an interruption in the middle of a write).
//   ZTRX_END_AT_OPERATION=N        end at the N-th changing call (unset: never)
//   ZTRX_OPERATION_COUNT_FILE=PATH at a normal exit, write the count of changing
//                                  calls made to PATH
// Writes to the standard streams (descriptors 0-2) are not counted.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kEndedStatus = 137 };

static long operations_done;

// The real function behind `name` (the next definition after this library).
#define REAL(name, type) ((type)dlsym(RTLD_NEXT, name))

static long EndAt(void) {
  static long end_at = -1;
  if (end_at == -1) {
    const char* text = getenv("ZTRX_END_AT_OPERATION");
    end_at = text != NULL ? atol(text) : 0;
  }
  return end_at;
}

// Counts one changing call; true when the process must end at it.
static int EndsHere(void) {
  ++operations_done;
  return EndAt() > 0 && operations_done == EndAt();
}

static void EndIfDue(void) {
  if (EndsHere()) _exit(kEndedStatus);
}

static int Changes(int flags) { return (flags & (O_CREAT | O_WRONLY | O_RDWR | O_TRUNC)) != 0; }

#define OPEN_WRAPPER(name, ...)                                               \
  int name(__VA_ARGS__, int flags, ...) {                                     \
    mode_t mode = 0;                                                          \
    if (flags & (O_CREAT | __O_TMPFILE)) {                                    \
      va_list rest;                                                           \
      va_start(rest, flags);                                                  \
      mode = va_arg(rest, mode_t);                                            \
      va_end(rest);                                                           \
    }                                                                         \
    if (Changes(flags)) EndIfDue();                                           \
    return OPEN_CALL_##name;                                                  \
  }

#define OPEN_CALL_open REAL("open", int (*)(const char*, int, ...))(path, flags, mode)
#define OPEN_CALL_open64 REAL("open64", int (*)(const char*, int, ...))(path, flags, mode)
#define OPEN_CALL_openat REAL("openat", int (*)(int, const char*, int, ...))(dir, path, flags, mode)
#define OPEN_CALL_openat64 REAL("openat64", int (*)(int, const char*, int, ...))(dir, path, flags, mode)
OPEN_WRAPPER(open, const char* path)
OPEN_WRAPPER(open64, const char* path)
OPEN_WRAPPER(openat, int dir, const char* path)
OPEN_WRAPPER(openat64, int dir, const char* path)

ssize_t write(int fd, const void* data, size_t size) {
  ssize_t (*real_write)(int, const void*, size_t) = REAL("write", ssize_t (*)(int, const void*, size_t));
  if (fd > 2 && EndsHere()) {
    if (size > 1) real_write(fd, data, size / 2);
    _exit(kEndedStatus);
  }
  return real_write(fd, data, size);
}

int fsync(int fd) {
  EndIfDue();
  return REAL("fsync", int (*)(int))(fd);
}

int fdatasync(int fd) {
  EndIfDue();
  return REAL("fdatasync", int (*)(int))(fd);
}

int syncfs(int fd) {
  EndIfDue();
  return REAL("syncfs", int (*)(int))(fd);
}

int rename(const char* from, const char* to) {
  EndIfDue();
  return REAL("rename", int (*)(const char*, const char*))(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  EndIfDue();
  return REAL("renameat", int (*)(int, const char*, int, const char*))(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  EndIfDue();
  return REAL("renameat2", int (*)(int, const char*, int, const char*, unsigned))(from_dir, from, to_dir, to, flags);
}

int link(const char* from, const char* to) {
  EndIfDue();
  return REAL("link", int (*)(const char*, const char*))(from, to);
}

int unlink(const char* path) {
  EndIfDue();
  return REAL("unlink", int (*)(const char*))(path);
}

int mkdir(const char* path, mode_t mode) {
  EndIfDue();
  return REAL("mkdir", int (*)(const char*, mode_t))(path, mode);
}

// Reports the count at a normal exit, through the real calls (not counted).
__attribute__((destructor)) static void ReportCount(void) {
  const char* path = getenv("ZTRX_OPERATION_COUNT_FILE");
  if (path == NULL) return;
  FILE* out = fopen(path, "w");
  if (out == NULL) return;
  fprintf(out, "%ld\n", operations_done);
  fclose(out);
}
