// Preloaded into the real program: each setenv of one of the program's own variables (and of
// the web engine's that it sets) is appended to the file named by PROBE_SETENV_LOG as
// "NAME=VALUE new-threads=N", N being the number of threads the process has started since main
// was entered (threads that libraries start while they are loaded exist before that and are not
// counted).
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int at_main = -1;

static int thread_count(void) {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  int n = 0;
  for (struct dirent* e; (e = readdir(dir));)
    if (e->d_name[0] != '.') ++n;
  closedir(dir);
  return n;
}

typedef int (*main_fn)(int, char**, char**);
typedef int (*start_fn)(main_fn, int, char**, void (*)(void), void (*)(void), void (*)(void),
                        void*);

int __libc_start_main(main_fn main, int argc, char** argv, void (*init)(void), void (*fini)(void),
                      void (*rtld_fini)(void), void* stack_end) {
  at_main = thread_count();
  start_fn real = (start_fn)dlsym(RTLD_NEXT, "__libc_start_main");
  return real(main, argc, argv, init, fini, rtld_fini, stack_end);
}

int setenv(const char* name, const char* value, int overwrite) {
  static int (*real)(const char*, const char*, int);
  if (!real) real = (int (*)(const char*, const char*, int))dlsym(RTLD_NEXT, "setenv");
  const char* log = getenv("PROBE_SETENV_LOG");
  if (log && (strncmp(name, "DROVANEL_", 9) == 0 || strncmp(name, "WEBVIEW2_", 9) == 0 ||
              strncmp(name, "JSC_", 4) == 0 || strncmp(name, "WEBKIT_", 7) == 0)) {
    FILE* f = fopen(log, "a");
    if (f) {
      fprintf(f, "%s=%s new-threads=%d\n", name, value, thread_count() - at_main);
      fclose(f);
    }
  }
  return real(name, value, overwrite);
}
