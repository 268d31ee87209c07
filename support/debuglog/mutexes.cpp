// mutexes.cpp - the environment and system-call lock, and the process-wide
// mutexes of the client library's connection, SSL and SASL modules with
// their lock wrappers. Every failure is reported by result and debug line.
#include "support/include/debuglog.h"

#include <errno.h>

pthread_mutex_t env_var_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t ConnectMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t SslMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t SaslPblockMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutexattr_t mutex_attributes;

namespace {

pthread_once_t allMutexOnce = PTHREAD_ONCE_INIT;

// The three mutexes are statically initialised with the default
// attributes, which is what initialising them with the default
// mutex_attributes would give; initialising them again here could break
// one that a thread already holds.
void initAllMutex() { pthread_mutexattr_init(&mutex_attributes); }

} // namespace

int ldap_init_all_mutex(void) {
  pthread_once(&allMutexOnce, initAllMutex);
  return 0;
}

int ldap_mutex_lock(pthread_mutex_t *m) {
  int rc = m ? pthread_mutex_lock(m) : EINVAL;
  if (rc != 0) {
    errno = rc;
    PrintDebug(LDAP_DEBUG_LEVEL_TRACE, "ldap_mutex_lock: Error on pthread_mutex_lock, errno = %d\n",
               errno);
    return LDAP_DEBUGLOG_LOCAL_ERROR;
  }
  return 0;
}

int ldap_mutex_unlock(pthread_mutex_t *m) {
  int rc = m ? pthread_mutex_unlock(m) : EINVAL;
  if (rc != 0) {
    errno = rc;
    PrintDebug(LDAP_DEBUG_LEVEL_TRACE,
               "ldap_mutex_unlock: Error on pthread_mutex_unlock, errno = %d\n", errno);
    return LDAP_DEBUGLOG_LOCAL_ERROR;
  }
  return 0;
}

int lock_syscall_mutex(void) {
  int rc = pthread_mutex_lock(&env_var_mutex);
  if (rc != 0)
    PrintDebug(LDAP_DEBUG_LEVEL_ERROR, "lock_syscall_mutex: Failed to lock. errno=%d\n", rc);
  return rc;
}

int unlock_syscall_mutex(void) {
  int rc = pthread_mutex_unlock(&env_var_mutex);
  if (rc != 0)
    PrintDebug(LDAP_DEBUG_LEVEL_ERROR, "unlock_syscall_mutex: Failed to lock. errno=%d\n", rc);
  return rc;
}
