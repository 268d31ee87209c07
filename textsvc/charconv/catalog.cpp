/*
 * catalog.cpp - the message-catalog wrappers: a record per open, the
 * look-up under the locale mutex.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "textsvc/include/ldap_charconv.h"
#include "textsvc/include/tis_print.h"

// Each open yields one heap record that holds a copy of the name and the catalog descriptor. A
// catalog that fails to open still gives a record, with a null descriptor, so look-ups return the
// default text and the close returns -1. Look-ups run under the locale mutex.
ldap_catd_t ldap_catopen(const char *name, int flags) {
  auto *cd = static_cast<ldap_catd_t>(std::calloc(1, sizeof(struct ldap_catd_s)));
  if (cd == nullptr) return nullptr;
  cd->path = name ? strdup(name) : nullptr;
  if (name != nullptr && cd->path == nullptr) {
    std::free(cd);
    return nullptr;
  }
  cd->catalog = tis_catopen(name, flags, nullptr);
  if (cd->catalog == nullptr) {
    tis_printf(nullptr, 0, "Error opening %s\n", name ? name : "");
    std::fflush(stdout);
  }
  return cd;
}

const char *ldap_catgets(ldap_catd_t cd, int set, int number, const char *deftext) {
  if (cd == nullptr) return nullptr;
  initLocaleMutex();
  pthread_mutex_lock(&set_locale_mutex);
  const char *text = tis_catgets(cd->catalog, set, number, deftext, nullptr);
  pthread_mutex_unlock(&set_locale_mutex);
  return text;
}

int ldap_catclose(ldap_catd_t cd) {
  if (cd == nullptr) return -1;
  // The result is kept so the record is freed even when a null descriptor makes it -1.
  const int rc = tis_catclose(cd->catalog);
  std::free(cd->path);
  std::free(cd);
  return rc;
}
