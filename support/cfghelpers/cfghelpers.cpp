// The configuration value helpers shared by the administration daemon and
// the server's configuration reader (see support/include/cfghelpers.h).
#include "support/include/cfghelpers.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "support/include/debuglog.h"

namespace cfghelpers {

int upperCaseCopy(char **out, const char *text) {
  *out = text ? strdup(text) : nullptr;
  if (!*out) return 90;
  for (char *p = *out; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return 0;
}

int putUpperCaseEnv(const char *assignment) {
  char *copy = nullptr;
  if (upperCaseCopy(&copy, assignment) != 0) return 90;
  // Only the name: the putenv's own line shows the value, a secret's masked.
  const char *eq = std::strchr(copy, '=');
  PrintDebug(LDAP_DEBUG_TRACE, "setEnvVariable: setting environment variable %.*s\n",
             eq ? static_cast<int>(eq - copy) : static_cast<int>(std::strlen(copy)), copy);
  if (ldap_putenv(copy) != 0) {
    std::free(copy);
    return 80;
  }
  return 0;  // the environment keeps the copy
}

namespace {

// Whether dn lies below ancestor (ends with "," and the ancestor, compared
// with case).
bool below(const char *dn, const char *ancestor) {
  const size_t n = std::strlen(dn), m = std::strlen(ancestor);
  return n > m + 1 && dn[n - m - 1] == ',' && std::strcmp(dn + n - m, ancestor) == 0;
}

}  // namespace

int addNamingContext(nameContext_list **list, char *dn) {
  if (!list || !dn) {
    std::free(dn);
    return 89;
  }
  for (nameContext_list *n = *list; n; n = n->next) {
    if (below(n->dn, dn)) {
      std::free(n->dn);
      n->dn = dn;
      // Further contexts below the new one are part of it now too: the list
      // never holds a context together with one of its ancestors.
      for (nameContext_list **p = &n->next; *p;) {
        if (below((*p)->dn, dn)) {
          nameContext_list *gone = *p;
          *p = gone->next;
          std::free(gone->dn);
          std::free(gone);
        } else {
          p = &(*p)->next;
        }
      }
      return 0;
    }
    if (n->dn == dn) return 0;  // the very text again: already listed
    if (std::strcmp(n->dn, dn) == 0 || below(dn, n->dn)) {
      std::free(dn);
      return 0;
    }
  }
  auto *node = static_cast<nameContext_list *>(std::malloc(sizeof(nameContext_list)));
  if (!node) {
    std::free(dn);
    return 90;
  }
  node->dn = dn;
  node->next = *list;
  *list = node;
  return 0;
}

void freeNamingContextNodes(nameContext_list *list) {
  while (list) {
    nameContext_list *next = list->next;
    std::free(list);
    list = next;
  }
}

void freeNamingContexts(nameContext_list *list) {
  for (nameContext_list *e = list; e; e = e->next) std::free(e->dn);
  freeNamingContextNodes(list);
}

}  // namespace cfghelpers
