// global_locks.cpp - the four process-wide locks of the client library,
// created together exactly once through a run-once control however many
// threads ask first. The locks are plain (non-recursive) mutexes and live
// until the process ends.
#include "client/include/ldap_locks.h"

#include "client/common/debug.h"

#include <pthread.h>

#include <cerrno>

namespace {

pthread_once_t once_control = PTHREAD_ONCE_INIT;
int init_result = 0;
volatile int mutex_initialized = 0;

pthread_mutex_t sasl_pb_mutex;
pthread_mutex_t def_ld_mutex;
pthread_mutex_t ssl_mutex;
pthread_mutex_t xlate_mutex;

void ldap_init_all_mutex_once() {
  pthread_mutex_t *const all[] = {&sasl_pb_mutex, &def_ld_mutex, &ssl_mutex, &xlate_mutex};
  for (pthread_mutex_t *m : all) {
    int rc = pthread_mutex_init(m, nullptr);
    if (rc != 0) {
      CL_DEBUG(dirclient::kLevelError,
               "ldap_init_all_mutex_once: pthread_mutex_init failed at File %s, Line %d, errno %d\n",
               __FILE__, __LINE__, rc);
      init_result = rc;
      return;
    }
  }
  __atomic_store_n(&mutex_initialized, 1, __ATOMIC_RELEASE);
}

int lockOne(pthread_mutex_t *m, const char *file, int line) {
  if (!__atomic_load_n(&mutex_initialized, __ATOMIC_ACQUIRE)) {
    int rc = ldap_init_all_global_mutex();
    if (rc != 0)
      return rc;
  }
  int rc = pthread_mutex_lock(m);
  if (rc != 0)
    CL_DEBUG(dirclient::kLevelError, "Error in pthread_mutex_lock at File %s, Line %d, errno %d\n",
             file, line, rc);
  return rc;
}

int unlockOne(pthread_mutex_t *m, const char *file, int line) {
  int rc = pthread_mutex_unlock(m);
  if (rc != 0)
    CL_DEBUG(dirclient::kLevelError, "Error in pthread_mutex_unlock at File %s, Line %d, errno %d\n",
             file, line, rc);
  return rc;
}

} // namespace

extern "C" {

int ldap_init_all_global_mutex(void) {
  int rc = pthread_once(&once_control, ldap_init_all_mutex_once);
  if (rc != 0)
    return rc;
  // A creation that failed leaves the flag clear; report it to every caller
  // rather than lock an uninitialised mutex.
  return mutex_initialized ? 0 : (init_result ? init_result : EAGAIN);
}

int ldap_lock_sasl_pb_mutex(void) { return lockOne(&sasl_pb_mutex, __FILE__, __LINE__); }
int ldap_unlock_sasl_pb_mutex(void) { return unlockOne(&sasl_pb_mutex, __FILE__, __LINE__); }
int ldap_lock_def_ld_mutex(void) { return lockOne(&def_ld_mutex, __FILE__, __LINE__); }
int ldap_unlock_def_ld_mutex(void) { return unlockOne(&def_ld_mutex, __FILE__, __LINE__); }
int ldap_lock_ssl_mutex(void) { return lockOne(&ssl_mutex, __FILE__, __LINE__); }
int ldap_unlock_ssl_mutex(void) { return unlockOne(&ssl_mutex, __FILE__, __LINE__); }
int ldap_lock_xlate_mutex(void) { return lockOne(&xlate_mutex, __FILE__, __LINE__); }
int ldap_unlock_xlate_mutex(void) { return unlockOne(&xlate_mutex, __FILE__, __LINE__); }

} // extern "C"
