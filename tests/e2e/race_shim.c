/* Preloaded into the tool by faults.py: makes the live settings file, or
 * the calls on it, behave as RACE_ACTION says. "remove", "folder" and
 * "replace" change the file right after the tool's status query, so that
 * its read meets a file that was removed or replaced in between.
 * "interrupt-read" and "interrupt-write" fail the first read() or write()
 * on the file with EINTR, as a signal that arrives before any byte has
 * moved does. "fstat-fails" fails every fstat() of the open file with EIO,
 * as a network file system can, and leaves the buffer holding a huge size
 * (what a failed call leaves there is undefined).
 *
 * With CONSOLE_READS or CONSOLE_WRITES set, the reads of standard input or
 * the writes of standard output go as that list says, call after call,
 * starting over at its end: "eintr" fails the call with EINTR, having done
 * nothing, as when a signal comes first; a number n lets the call go ahead
 * with at most n bytes (0: none, so that a read meets the end of the input).
 * A call that goes ahead leaves errno as it was, as a system call that
 * succeeds does.
 *
 * Faults injected from outside; the tool itself is unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char kLive[] = "league_of_legends.live.product_settings.yaml";

static int isAction(const char *name) {
  const char *action = getenv("RACE_ACTION");
  return action != NULL && strcmp(action, name) == 0;
}

static void change(const char *path) {
  if (strstr(path, kLive) == NULL) {
    return;
  }
  if (isAction("remove")) {
    unlink(path);
  } else if (isAction("folder")) {
    unlink(path);
    mkdir(path, 0755);
  } else if (isAction("replace")) {
    char temporary[4096];
    snprintf(temporary, sizeof temporary, "%s.new", path);
    FILE *f = fopen(temporary, "wb");
    if (f != NULL) {
      fputs(getenv("RACE_CONTENT") ? getenv("RACE_CONTENT") : "", f);
      fclose(f);
      rename(temporary, path);
    }
  }
}

/* True when fd is open on the live file; errno is left as it was. */
static int isLive(int fd) {
  int saved = errno;
  char link[64];
  char target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  errno = saved;
  if (n < 0) {
    return 0;
  }
  target[n] = '\0';
  return strstr(target, kLive) != NULL;
}

int stat(const char *restrict path, struct stat *restrict info) {
  static int (*real)(const char *restrict, struct stat *restrict);
  if (real == NULL) {
    real = (int (*)(const char *restrict, struct stat *restrict))dlsym(
        RTLD_NEXT, "stat");
  }
  int result = real(path, info);
  change(path);
  return result;
}

int fstat(int fd, struct stat *info) {
  static int (*real)(int, struct stat *);
  if (real == NULL) {
    real = (int (*)(int, struct stat *))dlsym(RTLD_NEXT, "fstat");
  }
  if (isAction("fstat-fails") && isLive(fd)) {
    memset(info, 0x7f, sizeof *info);
    errno = EIO;
    return -1;
  }
  return real(fd, info);
}

/* The step of script for its call number n (from 0): -1 for "eintr", else
 * the most bytes that call may move. */
static long step(const char *script, unsigned long n) {
  unsigned long steps = 1;
  for (const char *p = script; *p != '\0'; ++p) {
    steps += *p == ',';
  }
  const char *p = script;
  for (unsigned long k = n % steps; k > 0; --k) {
    p = strchr(p, ',') + 1;
  }
  return strncmp(p, "eintr", 5) == 0 ? -1 : strtol(p, NULL, 10);
}

/* How many bytes of size the call numbered n of script may move, or -1
 * when it fails with EINTR; size itself without a script. */
static long scripted(const char *script, unsigned long n, size_t size) {
  if (script == NULL) {
    return (long)size;
  }
  long most = step(script, n);
  if (most < 0) {
    errno = EINTR;
    return -1;
  }
  return (size_t)most < size ? most : (long)size;
}

ssize_t read(int fd, void *buffer, size_t size) {
  static ssize_t (*real)(int, void *, size_t);
  static int interrupted;
  static unsigned long calls;
  if (real == NULL) {
    real = (ssize_t(*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
  }
  if (!interrupted && isAction("interrupt-read") && isLive(fd)) {
    interrupted = 1;
    errno = EINTR;
    return -1;
  }
  if (fd == STDIN_FILENO) {
    long most = scripted(getenv("CONSOLE_READS"), calls++, size);
    if (most < 0) {
      return -1;
    }
    size = (size_t)most;
  }
  return real(fd, buffer, size);
}

ssize_t write(int fd, const void *buffer, size_t size) {
  static ssize_t (*real)(int, const void *, size_t);
  static int interrupted;
  static unsigned long calls;
  if (real == NULL) {
    real = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
  }
  if (!interrupted && isAction("interrupt-write") && isLive(fd)) {
    interrupted = 1;
    errno = EINTR;
    return -1;
  }
  if (fd == STDOUT_FILENO) {
    long most = scripted(getenv("CONSOLE_WRITES"), calls++, size);
    if (most < 0) {
      return -1;
    }
    size = (size_t)most;
  }
  return real(fd, buffer, size);
}
