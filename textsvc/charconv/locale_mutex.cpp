/*
 * locale_mutex.cpp - the process-wide locale mutex, created once, and the
 * code-set name of the process locale read under it.
 */
#include <cstdlib>

#include "textsvc/include/ldap_charconv.h"

pthread_mutex_t set_locale_mutex;

namespace {

pthread_once_t locale_once = PTHREAD_ONCE_INIT;

void initLocaleMutexOnce() { pthread_mutex_init(&set_locale_mutex, nullptr); }

} // namespace

int initLocaleMutex(void) { return pthread_once(&locale_once, initLocaleMutexOnce); }

char *ldap_nl_langinfo(void) {
  char *buffer = static_cast<char *>(std::calloc(1, 33));
  if (buffer == nullptr) return nullptr;
  initLocaleMutex();
  pthread_mutex_lock(&set_locale_mutex);
  const int rc = tis_os_cs_name(buffer, 32);
  pthread_mutex_unlock(&set_locale_mutex);
  if (rc != 0) {
    std::free(buffer);
    return nullptr;
  }
  return buffer;
}
