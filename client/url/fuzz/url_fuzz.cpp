// Fuzz target: the LDAP URL parser over arbitrary text, with and without
// defaults.
#include "client/include/ldap_url.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  LDAPURLDesc *d = nullptr;
  if (ldap_url_parse(text.c_str(), &d) == 0 && (d->lud_port < 0 || d->lud_port > 65535))
    __builtin_trap();
  ldap_free_urldesc(d);
  d = nullptr;
  ldap_url_parse_internal(text.c_str(), &d);
  ldap_free_urldesc(d);
  ldap_is_ldap_url(text.c_str());
  return 0;
}
