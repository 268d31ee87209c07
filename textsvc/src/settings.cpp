/*
 * settings.cpp - the table directory (TISDIR) and the catalog search path
 * (NLSPATH), kept in the environment.
 *
 * putenv keeps the string we give it, so each setter keeps its last string
 * and releases the one before only once the new one is in place.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "textsvc/include/tis_codeset.h"

char *nls_path = nullptr;
char *tisdir = nullptr;

namespace {

// Puts "<var>=<a><sep><b>" into the environment.
int put_setting(char **keep, const char *var, const char *a, const char *sep, const char *b) {
  const size_t n = std::strlen(var) + std::strlen(a) + std::strlen(sep) + std::strlen(b) + 2;
  char *s = static_cast<char *>(std::malloc(n));
  if (s == nullptr) return -1;
  std::snprintf(s, n, "%s=%s%s%s", var, a, sep, b);
  if (putenv(s) != 0) {
    std::free(s);
    return -1;
  }
  std::free(*keep);
  *keep = s;
  return 0;
}

const char *value_of(const char *var) {
  const char *v = std::getenv(var);
  return v ? v : "";
}

} // namespace

int tis_set_dir(const char *dir) {
  put_setting(&tisdir, "TISDIR", dir ? dir : "", "", "");
  return 0;
}

const char *tis_get_dir(void) { return value_of("TISDIR"); }

int tis_set_nlspath(const char *path) {
  put_setting(&nls_path, "NLSPATH", path ? path : "", "", "");
  return 0;
}

int tis_prepend_nlspath(const char *path) {
  char *current = strdup(value_of("NLSPATH"));
  if (current == nullptr) return -1;
  put_setting(&nls_path, "NLSPATH", path ? path : "", ":", current);
  std::free(current);
  return 0;
}

const char *tis_get_nlspath(void) { return value_of("NLSPATH"); }
