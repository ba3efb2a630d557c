/* Loaded into the updater by the fault tests: every write to a temporary file whose name
   contains $FRESHEN_FAULT_NO_SPACE_FOR fails as on a full disk. Everything else is untouched. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int doomed_fd = -1;

int mkostemp(char* name_template, int flags) {
  int (*real)(char*, int) = (int (*)(char*, int))dlsym(RTLD_NEXT, "mkostemp");
  int fd = real(name_template, flags);
  const char* pattern = getenv("FRESHEN_FAULT_NO_SPACE_FOR");
  if (fd >= 0 && pattern && strstr(name_template, pattern))
    __atomic_store_n(&doomed_fd, fd, __ATOMIC_SEQ_CST);
  return fd;
}

ssize_t write(int fd, const void* data, size_t size) {
  ssize_t (*real)(int, const void*, size_t) =
      (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  if (fd >= 0 && fd == __atomic_load_n(&doomed_fd, __ATOMIC_SEQ_CST)) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, data, size);
}

int close(int fd) {
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "close");
  int expected = fd;
  __atomic_compare_exchange_n(&doomed_fd, &expected, -1, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return real(fd);
}
