// Fuzz target: DN normalisation of arbitrary text.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "platform/host/include/srvutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string s(reinterpret_cast<const char*>(data), size);
  ldap_escDN* d = dn_normalize_esc(s.c_str());
  if (d && d->errcode == 0) {
    // The normal form is a fixed point.
    ldap_escDN* again = dn_normalize_esc(d->ndn);
    if (!again || again->errcode != 0 || std::string(again->ndn) != d->ndn) abort();
    free_ldap_escDN(&again);
    char* p = dn_parent_norm(nullptr, d->ndn);
    free(p);
  }
  free_ldap_escDN(&d);
  charray_free(expand_rdn_esc(s.c_str()));
  // The RDN chain: every element equals itself and its own reparse.
  ldap_escDN* p = parse_escDN(s.c_str(), 0x62, 0);
  if (p) {
    int n = 0;
    for (ldapDN_elem33* e = p->elems; e; e = e->next, ++n) {
      if (!compare_ldapDN_elem33(e, e)) abort();
      ldapDN_elem33* again = parse_escRDN(e->nrdn);
      if (!again || !compare_ldapDN_elem33(e, again)) abort();
      free_ldapDN_elem33(again);
    }
    if (p->errcode == 0 && n != p->rdn_count) abort();
    free_ldap_escDN(&p);
  }
  free_ldapDN_elem33(parse_escRDN(s.c_str()));
  return 0;
}
