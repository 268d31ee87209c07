// parse.cpp - taking a result message apart: result code, matched DN,
// error text and referral URLs, read from a private copy of the message's
// decoder so that the message can be parsed again.
#include "client/session/session_internal.h"

#include <cstdlib>

using namespace dirclient;

extern "C" {

int ldap_parse_result(LDAP *ld, LDAPMessage *res, int *errcode, char **matched, char **errmsg,
                      char ***referrals, LDAPControl ***serverctrls, int freeit) {
  if (ldap_start_operation(ld) != 0)
    return LDAP_PARAM_ERROR;
  if (matched)
    *matched = nullptr;
  if (errmsg)
    *errmsg = nullptr;
  if (referrals)
    *referrals = nullptr;
  if (serverctrls)
    *serverctrls = nullptr;
  LDAPMessage *m = res;
  while (m && (m->lm_msgtype == LDAP_RES_SEARCH_ENTRY || m->lm_msgtype == LDAP_RES_SEARCH_REFERENCE))
    m = m->lm_next;
  int rc = 0;
  long code = 0;
  char *dn = nullptr, *text = nullptr;
  char **urls = nullptr;
  if (!m) {
    CL_DEBUG(kLevelError, "ldap_parse_result: NULLMSG passed\n");
    rc = 1;
  } else {
    BerElement *ber = privateCopy(m);
    ber_len_t len = 0;
    if (!ber) {
      rc = LDAP_NO_MEMORY;
    } else if (fber_scanf(ber, "{iaa", &code, &dn, &text) == LBER_DEFAULT) {
      rc = LDAP_DECODING_ERROR;
    } else if (fber_peek_tag(ber, &len) == 0xA3) {
      // The referral URLs of a referral result.
      if (referrals ? fber_scanf(ber, "{v}", &urls) == LBER_DEFAULT : fber_skip_element(ber) != 0)
        rc = LDAP_DECODING_ERROR;
    }
    // Response controls follow the operation (tag 0xA0 outside it); they
    // are read by the controls layer, which this build does not carry.
    fber_free(ber);
  }
  if (freeit) {
    for (LDAPMessage *x = res; x;) {
      LDAPMessage *next = x->lm_next;
      ldap_msgfree_direct(x);
      x = next;
    }
  }
  if (rc == 0) {
    if (errcode)
      *errcode = static_cast<int>(code);
    if (matched)
      *matched = dn;
    else
      std::free(dn);
    if (errmsg)
      *errmsg = text;
    else
      std::free(text);
    if (referrals)
      *referrals = urls;
    else
      ldap_value_free(urls);
  } else {
    std::free(dn);
    std::free(text);
    ldap_value_free(urls);
  }
  ldap_end_operation(ld);
  return rc;
}

} // extern "C"
