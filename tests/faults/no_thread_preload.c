/* Loaded into the updater by the fault tests: the first $FRESHEN_FAULT_THREADS threads start,
   and every later one is refused with EAGAIN, as on a system that has reached its limit of
   threads. Everything else is untouched. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

static int threads_started = 0;

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
  typedef int (*create_function)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  create_function real = (create_function)dlsym(RTLD_NEXT, "pthread_create");
  const char* allowed = getenv("FRESHEN_FAULT_THREADS");
  if (allowed && __atomic_fetch_add(&threads_started, 1, __ATOMIC_SEQ_CST) >= atoi(allowed)) {
    return EAGAIN;
  }
  return real(thread, attributes, start, argument);
}
