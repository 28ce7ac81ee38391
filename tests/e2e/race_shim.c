/* Preloaded into the tool by faults.py: right after the status query of the
 * live settings file, changes that file the way RACE_ACTION says, so that
 * the tool's read meets a file that was removed or replaced in between.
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

static void change(const char *path) {
  const char *action = getenv("RACE_ACTION");
  if (action == NULL || strstr(path, kLive) == NULL) {
    return;
  }
  if (strcmp(action, "remove") == 0) {
    unlink(path);
  } else if (strcmp(action, "folder") == 0) {
    unlink(path);
    mkdir(path, 0755);
  } else if (strcmp(action, "replace") == 0) {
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
  static unsigned long calls;
  if (real == NULL) {
    real = (ssize_t(*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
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
  static unsigned long calls;
  if (real == NULL) {
    real = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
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
