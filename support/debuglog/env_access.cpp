// env_access.cpp - environment access under the environment lock.
//
// The platform's getenv/putenv are not safe against concurrent writers, so
// every read and write of the environment in the suite comes through here
// and takes env_var_mutex. Reads are logged at the general level; values of
// secrets never are. Texts handed to the environment belong to it for the
// life of the process (putenv keeps the pointer, and another thread may
// still read a replaced value), so they are never freed; a private list
// keeps every one of them reachable, also after a later assignment has
// replaced it.
#include "support/include/debuglog.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "support/debuglog/debug_internal.h"

namespace {

const char *const kSecretMarks[] = {"PASS", "PWD", "SECRET", "KEY", "TOKEN", "CRED", "STASH"};
const char kHidden[] = "pw(***)";

// Every text handed to the environment; guarded by env_var_mutex.
char **keptTexts = nullptr;
size_t keptCount = 0, keptCapacity = 0;

// Records a text the environment now holds; the caller holds the lock.
void keepText(char *text) {
  for (size_t i = keptCount; i-- > 0;)
    if (keptTexts[i] == text)
      return; // a static buffer put again
  if (keptCount == keptCapacity) {
    size_t cap = keptCapacity ? keptCapacity * 2 : 16;
    auto *grown = static_cast<char **>(realloc(keptTexts, cap * sizeof(char *)));
    if (!grown)
      return; // the environment still holds it
    keptTexts = grown;
    keptCapacity = cap;
  }
  keptTexts[keptCount++] = text;
}

// Length of the NAME part of NAME=value, or 0 when the text is no
// assignment (no "=", or nothing before it).
size_t assignmentNameLength(const char *text) {
  if (!text)
    return 0;
  const char *eq = strchr(text, '=');
  return eq ? static_cast<size_t>(eq - text) : 0;
}

} // namespace

bool debuglog::isSecretName(const char *name, size_t len) {
  for (const char *mark : kSecretMarks) {
    size_t m = strlen(mark);
    for (size_t i = 0; i + m <= len; ++i)
      if (strncasecmp(name + i, mark, m) == 0)
        return true;
  }
  return false;
}

int ldap_chkenv(const char *name) {
  int set = 0;
  if (name && *name && lock_syscall_mutex() == 0) {
    set = getenv(name) != nullptr;
    unlock_syscall_mutex();
  }
  PrintDebug(LDAP_DEBUG_LEVEL_TRACE, "ldap_chkenv: environment variable %s %s\n",
             name ? name : "NULL", set ? "is set" : "is NOT set");
  return set;
}

char *ldap_getenv(const char *name) {
  char *copy = nullptr;
  if (name && *name) {
    if (lock_syscall_mutex() != 0)
      return nullptr;
    if (const char *value = getenv(name)) {
      copy = strdup(value);
      if (!copy)
        PrintDebug(LDAP_DEBUG_LEVEL_ERROR, "Error - ldap_getenv: strdup failed for %s value\n",
                   name);
    }
    unlock_syscall_mutex();
  }
  if (read_ldap_debug()) {
    const char *shown = !copy                                        ? "NULL"
                        : debuglog::isSecretName(name, strlen(name)) ? kHidden
                                                                     : copy;
    PrintDebug(LDAP_DEBUG_LEVEL_TRACE, "ldap_getenv: %s=%s\n", name ? name : "NULL", shown);
  }
  return copy;
}

int ldap_putenv(char *assignment) {
  size_t nameLen = assignmentNameLength(assignment);
  if (nameLen == 0) {
    PrintDebug(LDAP_DEBUG_LEVEL_ERROR, "Error - ldap_putenv: invalid input\n");
    return -1;
  }
  if (lock_syscall_mutex() != 0) {
    PrintDebug(LDAP_DEBUG_LEVEL_ERROR, "Error - ldap_putenv: lock failed\n");
    return -1;
  }
  int rc = putenv(assignment);
  int err = errno;
  if (rc == 0)
    keepText(assignment);
  if (read_ldap_debug()) {
    // A secret's value is replaced by the mask; its name still shows.
    bool secret = debuglog::isSecretName(assignment, nameLen);
    int shownLen = secret ? static_cast<int>(nameLen) : static_cast<int>(strlen(assignment));
    const char *tail = secret ? "=pw(***)" : "";
    if (rc == 0)
      PrintDebug(LDAP_DEBUG_LEVEL_TRACE, "ldap_putenv: %.*s%s\n", shownLen, assignment, tail);
    else
      PrintDebug(LDAP_DEBUG_LEVEL_ERROR,
                 "Error - ldap_putenv: putenv failed for %.*s%s, errno=%d\n", shownLen, assignment,
                 tail, err);
  }
  unlock_syscall_mutex();
  return rc == 0 ? 0 : -1;
}

int ldap_path_is_found(char separator, const char *list, const char *item) {
  if (!list || !item)
    return 0;
  char *l = strdup(list);
  char *it = strdup(item);
  if (!l || !it) {
    free(l);
    free(it);
    return LDAP_DEBUGLOG_NO_MEMORY;
  }
  ldap_normalize_path(l);
  ldap_normalize_path(it);
  size_t n = strlen(it);
  int found = 0;
  for (char *p = strstr(l, it); p && !found; p = *p ? strstr(p + 1, it) : nullptr) {
    char after = p[n];
    bool startsElement = p == l || p[-1] == separator;
    bool endsElement =
        after == separator || after == '\0' || isspace(static_cast<unsigned char>(after));
    found = startsElement && endsElement;
  }
  free(l);
  free(it);
  return found;
}

void ldap_normalize_path(char *text) {
  if (!text)
    return;
  for (; *text; ++text)
    *text = *text == '\\' ? '/' : static_cast<char>(toupper(static_cast<unsigned char>(*text)));
}

int ldap_change_env_var(int where, const char *name, char separator, const char *value) {
  PrintDebug(LDAP_DEBUG_LEVEL_TRACE, "ldap_change_env_var: env=%s\n", name ? name : "NULL");
  if (!name || !value)
    return LDAP_DEBUGLOG_PARAM_ERROR;

  char *current = ldap_getenv(name);
  if (current && *current) {
    int found = ldap_path_is_found(separator, current, value);
    if (found != 0) {
      free(current);
      return found == 1 ? 0 : LDAP_DEBUGLOG_NO_MEMORY;
    }
  }

  size_t curLen = current ? strlen(current) : 0;
  size_t size = curLen + strlen(value) + strlen(name) + 8;
  char *text = static_cast<char *>(calloc(1, size));
  if (!text) {
    free(current);
    return LDAP_DEBUGLOG_NO_MEMORY;
  }
  if (curLen == 0)
    snprintf(text, size, "%s=%s", name, value);
  else if (where == 1)
    snprintf(text, size, "%s=%s%c%s", name, current, separator, value);
  else
    snprintf(text, size, "%s=%s%c%s", name, value, separator, current);
  free(current);

  if (ldap_putenv(text) != 0) {
    free(text);
    return LDAP_DEBUGLOG_LOCAL_ERROR;
  }
  return 0;
}
