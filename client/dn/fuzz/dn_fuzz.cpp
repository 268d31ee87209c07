// Fuzz target: the DN parser and the calls built on it over arbitrary
// text, in both pair orders.
#include "client/include/ldap_dn.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void drop(char **a) {
  if (!a)
    return;
  for (char **p = a; *p; ++p)
    std::free(*p);
  std::free(a);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  const char *dn = text.c_str();
  for (int mode : {LDAP_DN_KEEP_ORDER, LDAP_DN_SORT_PAIRS}) {
    int rc = 0;
    ldap_escDN *parsed = parseDN_esc(dn, mode, nullptr, &rc);
    std::string canonical = parsed && parsed->dn_canonical ? parsed->dn_canonical : "";
    bool plainValues = rc == 0 && parsed->dn_count > 0 && canonical.find_first_of("\t\n") == std::string::npos;
    for (ldapDN_elem *r = plainValues ? parsed->dn_first : nullptr; r; r = r->next)
      for (ldapRDN_elem *n = r->rdn_first; n; n = n->next)
        plainValues = plainValues && n->pair->value[0] != '\0';
    if (plainValues) {
      // The canonical text parses again to itself. Empty values (from an
      // empty hex string) and tabs or line feeds at a value's ends have no
      // plain form, so those are left out.
      int again = 0;
      ldap_escDN *second = parseDN_esc(parsed->dn_canonical, LDAP_DN_KEEP_ORDER, nullptr, &again);
      if (mode == LDAP_DN_KEEP_ORDER && (again != 0 || std::string(second->dn_canonical) != parsed->dn_canonical))
        std::abort();
      free_ldapDN_esc(&second);
    }
    free_ldapDN_esc(&parsed);
  }
  drop(ldap_explode_dn(dn, 0));
  drop(ldap_explode_dn(dn, 1));
  drop(ldap_explode_rdn(dn, 0));
  std::free(ldap_dn2ufn(dn));
  return 0;
}
