// parse.cpp - taking a result message apart: result code, matched DN,
// error text and referral URLs, read from a private copy of the message's
// decoder so that the message can be parsed again.
#include "client/controls/control_value.h"
#include "client/session/session_internal.h"

#include <cstdlib>
#include <cstring>

using namespace dirclient;

extern "C" {

// Decodes three kinds of LDAP response, the general result, the SASL bind result and the extended
// result, and separately picks the password policy answer out of a list of controls. The SASL and
// extended parsers share readResult, which reads the common opening fields and passes the decoder
// on, and freeAndRecord, which releases the message on request and records the outcome on the
// handle. ldap_parse_result does its own reading and delivers the server's code through errcode,
// while the other two return that code as their own result.
int ldap_parse_result(LDAP *ld, LDAPMessage *res, int *errcode, char **matched, char **errmsg,
                      char ***referrals, LDAPControl ***serverctrls, int freeit) {
  if (ldap_start_operation(ld) != 0)
    return LDAP_PARAM_ERROR;
  // Cleared before anything is decoded, so a later failure leaves null here rather than stale
  // pointers. errcode is different: it is written only when parsing succeeds.
  if (matched)
    *matched = nullptr;
  if (errmsg)
    *errmsg = nullptr;
  if (referrals)
    *referrals = nullptr;
  if (serverctrls)
    *serverctrls = nullptr;
  LDAPMessage *m = res;
  // A search chain can hold entries and references ahead of its result, so the first message of
  // another type is taken. A null res, or a chain of nothing but entries and references, leaves m
  // null and the call returns 1.
  while (m && (m->lm_msgtype == LDAP_RES_SEARCH_ENTRY || m->lm_msgtype == LDAP_RES_SEARCH_REFERENCE))
    m = m->lm_next;
  int rc = 0;
  long code = 0;
  char *dn = nullptr, *text = nullptr;
  char **urls = nullptr;
  LDAPControl **ctrls = nullptr;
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
    // messageControls starts from m itself, so this copy is no longer needed.
    fber_free(ber);
    // Response controls follow the operation (tag 0xA0 outside it).
    if (rc == 0 && serverctrls)
      rc = controls::messageControls(m, &ctrls);
  }
  // Has to follow the reading of the controls, because m is part of the chain being released. It
  // runs after a decoding failure too.
  if (freeit)
    free_chain_handed_out(res);
  // Each decoded value is either handed to the caller, who then owns it, or freed here because no
  // place was given for it.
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
    if (serverctrls)
      *serverctrls = ctrls;
  } else {
    // The strings may already be allocated when a later step fails, for example on a malformed
    // referral list, so they are dropped here.
    std::free(dn);
    std::free(text);
    ldap_value_free(urls);
  }
  ldap_end_operation(ld);
  return rc;
}

} // extern "C"

namespace {

// Only a freeit of exactly 1 releases the message. Parsers that reject their argument pass null
// and 0, so a message of the wrong type still belongs to the caller.
int freeAndRecord(LDAP *ld, LDAPMessage *res, int freeit, int rc) {
  if (freeit == 1)
    ldap_msgfree_direct(res);
  ldap_set_lderrno_direct(ld, rc, nullptr, nullptr);
  return rc;
}

// Reads the result code (with the matched DN and text, which these callers
// drop) from a private copy of the message's decoder, so that parsing twice
// gives the same answer instead of failing the second time, and hands the
// decoder after them to `rest`, whose answer is the call's.
template <class Rest> int readResult(LDAPMessage *res, Rest rest) {
  BerElement *ber = privateCopy(res);
  long code = 0;
  char *dn = nullptr, *text = nullptr;
  int rc;
  // Both failures share this branch and ber tells them apart: null means the copy could not be
  // made, otherwise the fields did not decode. rest is not run in either case.
  if (!ber || fber_scanf(ber, "{iaa", &code, &dn, &text) == LBER_DEFAULT)
    rc = ber ? LDAP_DECODING_ERROR : LDAP_NO_MEMORY;
  else
    rc = rest(ber, code);
  fber_free(ber);
  std::free(dn);
  std::free(text);
  return rc;
}

} // namespace

extern "C" {

int ldap_parse_sasl_bind_result(LDAP *ld, LDAPMessage *res, struct berval **servercred,
                                int freeit) {
  CL_DEBUG(kLevelTrace, "ldap_parse_sasl_bind_result: ld(%p) res(%p)servercredp(%p) freeit(%d)\n",
           static_cast<void *>(ld), static_cast<void *>(res), static_cast<void *>(servercred), freeit);
  return framed(ld, LDAP_PARAM_ERROR, [&] {
    CL_DEBUG(kLevelParse, "ldap_parse_sasl_bind_result_direct \n");
    if (servercred)
      *servercred = nullptr;
    if (!res || res->lm_msgtype != LDAP_RES_BIND)
      return freeAndRecord(ld, nullptr, 0, LDAP_PARAM_ERROR);
    int rc = readResult(res, [&](BerElement *ber, long code) {
      ber_len_t len = 0;
      // An optional referral list comes before the credentials. Unless it is stepped over, the
      // next peek sees 0xA3 and the credentials are missed.
      if (fber_peek_tag(ber, &len) == 0xA3)
        fber_skip_element(ber);
      if (servercred && fber_peek_tag(ber, &len) == 0x87) {
        // Credentials that do not decode are reported as null, and the server's code is still the
        // answer.
        if (fber_scanf(ber, "O}", servercred) == LBER_DEFAULT) {
          *servercred = nullptr;
          CL_DEBUG(kLevelTrace, "ldap_parse_sasl_bind_result_direct: No credentials were returned "
                                "from the server for the sasl_bind\n");
        }
      }
      // A code of 14, SASL bind in progress, is returned as 14 with the credentials already filled
      // in, so a nonzero return does not mean servercred is empty.
      int msgrc = static_cast<int>(code);
      if (msgrc != 0)
        CL_DEBUG(kLevelTrace,
                 "ldap_parse_sasl_bind_result_direct: msgrc in ldap_sasl_bind returned non-zero "
                 "value of 0x%x \n", msgrc);
      return msgrc;
    });
    CL_DEBUG(kLevelTrace, "ldap_parse_sasl_bind_result_direct: rc=%d\n", rc);
    return freeAndRecord(ld, res, freeit, rc);
  });
}

int ldap_parse_extended_result_direct(LDAP *ld, LDAPMessage *res, char **oid, struct berval **value,
                                      int freeit) {
  if (oid)
    *oid = nullptr;
  if (value)
    *value = nullptr;
  if (!res || res->lm_msgtype != LDAP_RES_EXTENDED)
    return freeAndRecord(ld, nullptr, 0, LDAP_PARAM_ERROR);
  int rc = readResult(res, [&](BerElement *ber, long code) {
    // A refused operation stops here, leaving oid and value null from the start of the call.
    if (code != 0)
      return static_cast<int>(code);
    ber_len_t len = 0;
    if (oid && fber_peek_tag(ber, &len) == 0x8A && fber_scanf(ber, "a", oid) == LBER_DEFAULT) {
      *oid = nullptr;
      CL_DEBUG(kLevelTrace, "ldap_parse_extended_result_direct: No optional oid returned\n");
    }
    // The response value is bytes of the operation's own encoding: not
    // translated into the local code page.
    if (value && fber_peek_tag(ber, &len) == 0x8B && fber_get_stringal_w(ber, value) == LBER_DEFAULT) {
      *value = nullptr;
      CL_DEBUG(kLevelTrace, "ldap_parse_extended_result_direct: No optional data returned\n");
    }
    return 0;
  });
  return freeAndRecord(ld, res, freeit, rc);
}

int ldap_parse_extended_result(LDAP *ld, LDAPMessage *res, char **oid, struct berval **value,
                               int freeit) {
  CL_DEBUG(kLevelTrace,
           "ldap_parse_extended_result: ld(%p), res(%p), resultoidp(%p), resultdata(%p), freeit(%d)\n",
           static_cast<void *>(ld), static_cast<void *>(res), static_cast<void *>(oid),
           static_cast<void *>(value), freeit);
  return framed(ld, LDAP_PARAM_ERROR,
                [&] { return ldap_parse_extended_result_direct(ld, res, oid, value, freeit); });
}

int ldap_parse_pwdpolicy_response(LDAPControl **ctrls, int *error, int *warning, int *value) {
  CL_DEBUG(kLevelTrace,
           "ldap_parse_pwdpolicy_response: serverControls(%p) controlerr(%p), controlwarn(%p), "
           "controlres(%p)\n",
           static_cast<void *>(ctrls), static_cast<void *>(error), static_cast<void *>(warning),
           static_cast<void *>(value));
  int e = 0, w = 0, v = 0;
  int rc = 0;
  // A null list skips the loop and gives three zeros with a return of 0.
  for (int i = 0; ctrls && ctrls[i]; ++i) {
    LDAPControl *c = ctrls[i];
    if (!c->ldctl_oid || std::strcmp(c->ldctl_oid, "1.3.6.1.4.1.42.2.27.8.5.1") != 0 ||
        !c->ldctl_value.bv_val)
      continue;
    BerElement *ber = fber_init2(&c->ldctl_value);
    ber_len_t len = 0;
    ber_tag_t tag = ber ? fber_skip_tag(ber, &len) : LBER_DEFAULT;
    // An empty sequence, bytes 30 00, has nothing left to peek at. tag then stays 0x30, matches
    // neither branch below, and the control counts as valid with nothing to report.
    if (tag != LBER_DEFAULT && ber->ptr < ber->end)
      tag = fber_peek_tag(ber, &len);
    bool bad = tag == LBER_DEFAULT;
    // The warning is a constructed choice (0xA0); the primitive form 0x80
    // is read the same way.
    if (!bad && (tag == 0xA0 || tag == 0x80)) {
      // Stepping over the outer tag exposes the inner choice. For 30 05 A0 03 80 01 05 the inner
      // tag is 0x80, so v becomes 5 and w becomes 1; w stays 0 when there is no warning.
      fber_skip_tag(ber, &len);
      ber_tag_t inner = fber_peek_tag(ber, &len);
      long n = 0;
      if (inner == LBER_DEFAULT || fber_get_int(ber, &n) == LBER_DEFAULT) {
        bad = true;
      } else {
        v = static_cast<int>(n);
        w = inner == 0x80 ? 1 : 2;
      }
    } else if (!bad && tag == 0x81) {
      // Adding 3 keeps 0 free to mean no error: a server value of 0 is reported as 3, and 2 as 5.
      long n = 0;
      if (fber_get_int(ber, &n) == LBER_DEFAULT)
        bad = true;
      else
        e = static_cast<int>(n) + 3;
    }
    fber_free(ber);
    // One malformed control fails the whole call and discards what earlier controls in the list
    // gave.
    if (bad) {
      if (error) *error = 0;
      if (warning) *warning = 0;
      if (value) *value = 0;
      return -1;
    }
  }
  if (error) *error = e;
  if (warning) *warning = w;
  if (value) *value = v;
  return rc;
}

} // extern "C"
