// control_value.cpp - the shared helpers of the control builders and
// parsers.
#include "client/controls/control_value.h"

#include "client/include/ldap_controls.h"
#include "client/include/ldap_pagesort.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace dirclient::controls {

LDAPControl *newControl(const char *oid, int critical, const char *bytes, size_t len) {
  LDAPControl *c = nullptr;
  // ldap_create_control takes the length as an int, so a larger size is refused before the cast
  // could change it.
  if (len > INT_MAX || ldap_create_control(&c, oid, static_cast<int>(len), bytes, critical) != 0)
    return nullptr;
  // ldap_create_control leaves bv_val null for length 0. A one-byte buffer marks the value as
  // present but empty, and put_ctrls_into_ber then writes it.
  if (bytes && len == 0 && !(c->ldctl_value.bv_val = static_cast<char *>(std::calloc(1, 1)))) {
    ldap_control_free(c);
    return nullptr;
  }
  return c;
}

bool readLength(unsigned char **p, const unsigned char *end, int *len) {
  if (*p >= end)
    return false;
  // With the top bit set, the low seven bits count the length bytes that follow: 82 01 00 gives
  // extra 2 and length 256, while 05 gives extra 0 and length 5. The bytes are checked first
  // because decode_len is given no end.
  int extra = (**p & 0x80) ? (**p & 0x7F) : 0;
  if (extra > 4 || end - *p < 1 + extra)
    return false;
  *len = decode_len(p);
  return *len >= 0 && end - *p >= *len;
}

} // namespace dirclient::controls
