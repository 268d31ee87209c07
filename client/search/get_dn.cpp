// get_dn.cpp - the DN of a search entry, read from a private copy of the
// entry's decoder so that the entry keeps its position.
#include "client/include/ldap_search.h"

#include "client/session/session_internal.h"

using namespace dirclient;

extern "C" {

char *ldap_get_dn(LDAP *ld, LDAPMessage *entry) {
  CL_DEBUG(kLevelTrace, "ldap_get_dn\n");
  return framed<char *>(ld, nullptr, [&]() -> char * {
    if (!entry) {
      ldap_set_lderrno_direct(ld, LDAP_PARAM_ERROR, nullptr, nullptr);
      return nullptr;
    }
    BerElement *ber = privateCopy(entry);
    if (!ber) {
      ldap_set_lderrno_direct(ld, LDAP_NO_MEMORY, nullptr, nullptr);
      return nullptr;
    }
    char *dn = nullptr;
    if (fber_scanf(ber, "{a", &dn) == LBER_DEFAULT) {
      CL_DEBUG(kLevelTrace, "ldap_get_dn: fber_scanf failed\n");
      ldap_set_lderrno_direct(ld, LDAP_DECODING_ERROR, nullptr, nullptr);
      dn = nullptr;
    }
    fber_free(ber);
    return dn;
  });
}

} // extern "C"
