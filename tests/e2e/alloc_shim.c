/* Preloaded into the tool by memory.py: counts the allocations of the whole
 * process (malloc and its kin, which operator new and LibYAML use) and
 * refuses every one from the ALLOC_REFUSE_FROM-th on (counted from 0), as
 * when memory has run out for good, or only the ALLOC_REFUSE_ONLY-th, as
 * when memory ran short for a moment. To the descriptor ALLOC_LOG_FD it
 * writes, in the order they happen, the steps it sees the tool take on a
 * settings file, the first refusal, and at the end the count:
 *   read <file>     the file opened for reading
 *   read-done       the descriptor of that read closed
 *   parsed          LibYAML's parser deleted: the reading is over
 *   save <file>     the file opened for writing (whether or not it opens)
 *   refused <n>     the n-th allocation refused, the first one
 *   allocations <n> at exit
 * where <file> is live or pbe. With ALLOC_FILE_SIZE_LIMIT set it also
 * limits the size of a file written (RLIMIT_FSIZE) before the tool starts:
 * memory.py needs no code of its own run between fork and exec, which would
 * cost it the fast way of starting a program. A fault injected from outside;
 * the tool itself is unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void *__libc_memalign(size_t alignment, size_t size);

static unsigned long count;
static unsigned long refuseFrom = (unsigned long)-1;
static int refuseOnlyOne;
static int refused;
static int logFd = -1;
static int readFd = -1;
static int (*realOpen)(const char *, int, ...);
static int (*realClose)(int);
static void (*realParserDelete)(void *);

static void note(const char *format, ...) {
  if (logFd < 0) {
    return;
  }
  char line[128];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (length > 0 && write(logFd, line, (size_t)length) < 0) {
    return;
  }
}

/* Whether this allocation goes ahead. */
static int granted(void) {
  unsigned long n = count++;
  if (n < refuseFrom || (refuseOnlyOne && n != refuseFrom)) {
    return 1;
  }
  if (!refused) {
    refused = 1;
    note("refused %lu\n", n);
  }
  errno = ENOMEM;
  return 0;
}

static void atEnd(void) { note("allocations %lu\n", count); }

__attribute__((constructor)) static void start(void) {
  realOpen = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
  realClose = (int (*)(int))dlsym(RTLD_NEXT, "close");
  realParserDelete = (void (*)(void *))dlsym(RTLD_NEXT, "yaml_parser_delete");
  const char *from = getenv("ALLOC_REFUSE_FROM");
  const char *only = getenv("ALLOC_REFUSE_ONLY");
  const char *fd = getenv("ALLOC_LOG_FD");
  const char *fileSize = getenv("ALLOC_FILE_SIZE_LIMIT");
  if (fd != NULL) {
    logFd = atoi(fd);
  }
  if (fileSize != NULL) {
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = strtoul(fileSize, NULL, 10);
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  atexit(atEnd);
  /* The count starts here, with the tool's own start. */
  count = 0;
  if (from != NULL) {
    refuseFrom = strtoul(from, NULL, 10);
  } else if (only != NULL) {
    refuseFrom = strtoul(only, NULL, 10);
    refuseOnlyOne = 1;
  }
}

void *malloc(size_t size) { return granted() ? __libc_malloc(size) : NULL; }

void *calloc(size_t count, size_t size) {
  return granted() ? __libc_calloc(count, size) : NULL;
}

void *realloc(void *block, size_t size) {
  return granted() ? __libc_realloc(block, size) : NULL;
}

void *memalign(size_t alignment, size_t size) {
  return granted() ? __libc_memalign(alignment, size) : NULL;
}

void *aligned_alloc(size_t alignment, size_t size) {
  return memalign(alignment, size);
}

int posix_memalign(void **block, size_t alignment, size_t size) {
  void *p = memalign(alignment, size);
  if (p == NULL) {
    return ENOMEM;
  }
  *block = p;
  return 0;
}

static const char *settingsFile(const char *path) {
  if (strstr(path, "league_of_legends.live.product_settings.yaml")) {
    return "live";
  }
  if (strstr(path, "league_of_legends.pbe.product_settings.yaml")) {
    return "pbe";
  }
  return NULL;
}

int open(const char *path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int mode = (flags & O_CREAT) ? va_arg(args, int) : 0;
  va_end(args);
  int fd = realOpen(path, flags, mode);
  const char *file = settingsFile(path);
  if (file != NULL) {
    if ((flags & O_ACCMODE) == O_RDONLY) {
      readFd = fd;
      note("read %s\n", file);
    } else {
      note("save %s\n", file);
    }
  }
  return fd;
}

int close(int fd) {
  if (fd == readFd) {
    readFd = -1;
    note("read-done\n");
  }
  return realClose(fd);
}

void yaml_parser_delete(void *parser) {
  realParserDelete(parser);
  note("parsed\n");
}
