// Messages, the one-entry search and the attribute walk of the readers.
#include "offline/hostrt/cfg_common.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "platform/host/include/srv_misc.h"

namespace hostrt {

void message(int catalog, int msgclass, int number, const char* a, const char* b) {
  HRT_TRACE("message %d/%d (class %d)%s%s%s%s\n", catalog, number, msgclass, a ? " " : "",
            a ? a : "", b ? " " : "", b ? b : "");
  if (b)
    slapi_printmessage(catalog, msgclass, number, a, b);
  else if (a)
    slapi_printmessage(catalog, msgclass, number, a);
  else
    slapi_printmessage(catalog, msgclass, number);
}

void messageInt(int catalog, int msgclass, int number, int value) {
  HRT_TRACE("message %d/%d (class %d) %d\n", catalog, number, msgclass, value);
  slapi_printmessage(catalog, msgclass, number, value);
}

int searchEntry(_CFG* h, const char* base, int scope, const char* filter, char** attrs,
                CFGMessage** result, CFGMessage** entry, char** dn) {
  *entry = nullptr;
  *dn = nullptr;
  int rc = cfg_search_s(h, base, scope, filter, attrs, 0, result);
  if (rc != 0) return rc;
  *entry = cfg_first_entry(h, *result);
  if (!*entry) return 32;
  *dn = cfg_get_dn(h, *entry);
  return *dn ? 0 : 90;
}

int walkAttributes(_CFG* h, CFGMessage* entry, const AttrFn& fn) {
  void* cursor = nullptr;
  int rc = 0;
  char* name = cfg_first_attribute(h, entry, &cursor);
  if (!name && cfg_get_errno(h) != 0) rc = 1;
  while (name && rc == 0) {
    char** values = cfg_get_values(h, entry, name);
    if (!values && cfg_get_errno(h) != 0)
      rc = 1;
    else
      rc = fn(name, values);
    cfg_value_free(values);
    cfg_memfree(name);
    if (rc != 0) break;
    name = cfg_next_attribute(h, entry, cursor);
    if (!name && cfg_get_errno(h) != 0) rc = 1;
  }
  cfg_ber_free(cursor);
  return rc;
}

int readOneEntry(_CFG* h, const char* base, const char* filter, const char* reportDn,
                 const AttrFn& fn) {
  CFGMessage* result = nullptr;
  CFGMessage* entry = nullptr;
  char* dn = nullptr;
  int rc = searchEntry(h, base, CFG_SCOPE_BASE, filter, nullptr, &result, &entry, &dn);
  if (rc == 32) {
    cfg_msgfree(result);
    return 0;
  }
  if (rc == 0) rc = walkAttributes(h, entry, fn);
  cfg_msgfree(result);
  cfg_memfree(dn);
  if (rc != 0) {
    message(0, 4, 101, reportDn);
    cfg_perror(h, reportDn);
  }
  return rc;
}

int forEachEntry(_CFG* h, const char* base, const EntryFn& fn) {
  CFGMessage* result = nullptr;
  int rc = cfg_search_s(h, base, CFG_SCOPE_SUBTREE, "objectclass=*", nullptr, 0, &result);
  int count = result ? cfg_count_entries(h, result) : 0;
  if (count <= 0) {
    rc = 32;
  } else if (rc == 0) {
    CFGMessage* entry = cfg_first_entry(h, result);
    for (int i = 0; i < count && rc == 0; ++i, entry = cfg_next_entry(h, entry)) {
      char* dn = entry ? cfg_get_dn(h, entry) : nullptr;
      if (!dn) {
        rc = 90;
        break;
      }
      rc = fn(entry, dn);
      cfg_memfree(dn);
    }
  }
  cfg_msgfree(result);
  return rc;
}

bool isAttr(const char* name, const char* wanted) { return strcasecmp(name, wanted) == 0; }

bool onlyObjectClasses(char** values, std::initializer_list<const char*> allowed,
                       const char* subtree) {
  for (char** v = values; v && *v; ++v) {
    bool known = false;
    for (const char* a : allowed) known = known || strcasecmp(*v, a) == 0;
    if (!known) {
      HRT_ERROR("Error: Tried to add entry with a objectclass under the %s subtree that is not "
                "allowed. \n",
                subtree);
      return false;
    }
  }
  return true;
}

void freeSecret(char* secret) {
  if (!secret) return;
  explicit_bzero(secret, strlen(secret));
  free(secret);
}

bool isTrue(const char* value) { return value && strcasecmp(value, "TRUE") == 0; }

}  // namespace hostrt
