/* Preloaded into the tool by faults.py: right after the status query of the
 * live settings file, changes that file the way RACE_ACTION says, so that
 * the tool's read meets a file that was removed or replaced in between.
 * A fault injected from outside; the tool itself is unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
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
