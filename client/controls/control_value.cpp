// control_value.cpp - the shared helpers of the control builders and
// parsers.
#include "client/controls/control_value.h"

#include "client/include/ldap_pagesort.h"

#include <cstdlib>
#include <cstring>

namespace dirclient::controls {

LDAPControl *newControl(const char *oid, int critical) {
  auto *c = static_cast<LDAPControl *>(std::calloc(1, sizeof(LDAPControl)));
  if (!c)
    return nullptr;
  c->ldctl_oid = strdup(oid);
  if (!c->ldctl_oid) {
    std::free(c);
    return nullptr;
  }
  c->ldctl_iscritical = critical;
  return c;
}

void freeControl(LDAPControl *c) {
  if (!c)
    return;
  std::free(c->ldctl_oid);
  std::free(c->ldctl_value.bv_val);
  std::free(c);
}

bool readLength(unsigned char **p, const unsigned char *end, int *len) {
  if (*p >= end)
    return false;
  int extra = (**p & 0x80) ? (**p & 0x7F) : 0;
  if (extra > 4 || end - *p < 1 + extra)
    return false;
  *len = decode_len(p);
  return *len >= 0 && end - *p >= *len;
}

} // namespace dirclient::controls
