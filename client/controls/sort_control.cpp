// sort_control.cpp - the server-side sorting controls (RFC 2891): the
// request value written on a request element of the session (its texts
// follow the session's code-page setting), and the response parser.
#include "client/include/ldap_pagesort.h"

#include "client/common/debug.h"
#include "client/controls/control_value.h"
#include "client/session/session_internal.h"

#include <cstdlib>
#include <cstring>

using dirclient::controls::newControl;
using dirclient::controls::readLength;

namespace {

// Through the format walk, so that the texts follow the session's
// code-page setting.
bool writeKeys(BerElement *ber, LDAPSortKey **keys) {
  // The outer sequence stays open across the separate fber_printf calls and is closed after the
  // loop. An empty key list therefore gives an empty sequence.
  if (fber_printf(ber, "{") == -1)
    return false;
  for (LDAPSortKey **k = keys; *k; ++k) {
    const LDAPSortKey *key = *k;
    if (fber_printf(ber, "{s", key->attributeType ? key->attributeType : "") == -1)
      return false;
    // The t format sets the tag of the next element: 0x80 marks the ordering rule and 0x81 the
    // reverse flag. Both are optional and are left out when not set, so a plain ascending key
    // carries its attribute text alone.
    if (key->orderingRule && fber_printf(ber, "ts", static_cast<ber_tag_t>(0x80), key->orderingRule) == -1)
      return false;
    if (key->reverseOrder == 1 && fber_printf(ber, "tb", static_cast<ber_tag_t>(0x81), 1) == -1)
      return false;
    if (fber_printf(ber, "}") == -1)
      return false;
  }
  return fber_printf(ber, "}") != -1;
}

// Returns 89 for missing arguments, 90 when memory runs out and 83 when encoding fails. Once the
// arguments are accepted *out is cleared, so a later failure leaves it null.
int createSort(LDAP *ld, LDAPSortKey **keys, char critical, LDAPControl **out) {
  if (!keys || !out)
    return 89;
  *out = nullptr;
  BerElement *ber = alloc_ber_with_options(ld);
  if (!ber)
    return 90;
  int rc = 0;
  struct berval *flat = nullptr;
  // Relies on || style ordering of the chain: the element is flattened only after all keys were
  // written, and the control is built only from a flattened value.
  if (!writeKeys(ber, keys)) {
    rc = 83;
  } else if (fber_flatten(ber, &flat) != 0) {
    CL_DEBUG(dirclient::kLevelError, "Error: ber_flatten failed for sortkey %s\n",
             keys[0] && keys[0]->attributeType ? keys[0]->attributeType : "");
    rc = 83;
  } else if (LDAPControl *c = newControl(LDAP_CONTROL_SORTREQUEST, critical == 'T' ? 1 : 0, flat->bv_val,
                                         flat->bv_len)) {
    *out = c;
  } else {
    rc = 90;
  }
  ber_bvfree(flat);
  fber_free(ber);
  return rc;
}

// Both outputs are cleared before the walk, and controls with other OIDs are skipped; 93 means
// that no sort response was in the list. With several of them the last one sets the return code.
int parseSort(LDAPControl **ctrls, unsigned int *result, char **attribute) {
  if (!ctrls || !result || !attribute)
    return 89;
  *result = 0;
  *attribute = nullptr;
  int rc = 93;
  for (LDAPControl **cp = ctrls; *cp; ++cp) {
    LDAPControl *c = *cp;
    if (!c->ldctl_oid || std::strcmp(c->ldctl_oid, LDAP_CONTROL_SORTRESPONSE) != 0)
      continue;
    rc = 84;
    auto *p = reinterpret_cast<unsigned char *>(c->ldctl_value.bv_val);
    const unsigned char *end = p ? p + c->ldctl_value.bv_len : nullptr;
    int seqLen = 0, codeLen = 0, attrLen = 0;
    if (!p || c->ldctl_value.bv_len == 0 || *p++ != 0x30 || !readLength(&p, end, &seqLen) || seqLen <= 0)
      continue;
    // From here the sequence bounds the reads. Its length is at least 1, so the tag test below has
    // a byte to look at.
    end = p + seqLen;
    // The result code may be tagged INTEGER (02) or ENUMERATED (0A).
    if (*p != 0x02 && *p != 0x0A)
      continue;
    ++p;
    if (!readLength(&p, end, &codeLen) || codeLen <= 0 || codeLen > 4)
      continue;
    *result = static_cast<unsigned>(decode_int(&p, codeLen));
    rc = 0;
    // The attribute is optional: 30 03 0A 01 00 ends here with result 0 and a null attribute.
    if (p >= end)
      continue;
    if (*p++ != 0x04 || !readLength(&p, end, &attrLen)) {
      rc = 84;
      continue;
    }
    if (attrLen >= 1) {
      // The text in the value has no terminator of its own, so the copy is bounded by attrLen. An
      // empty text is not copied and leaves *attribute as it was.
      char *text = strndup(reinterpret_cast<char *>(p), static_cast<size_t>(attrLen));
      if (!text) {
        rc = 90;
        continue;
      }
      // An earlier sort response in the same list may have stored a text already.
      std::free(*attribute);
      *attribute = text;
    }
  }
  return rc;
}

} // namespace

extern "C" {

// The outcome of createSort goes into the session's error state and not into the return value, so
// callers have to look there for a failure.
int ldap_create_sort_control(LDAP *ld, LDAPSortKey **keys, char critical, LDAPControl **out) {
  return dirclient::framed(ld, 89, [&] {
    ldap_set_lderrno_direct(ld, createSort(ld, keys, critical, out), nullptr, nullptr);
    return 0;
  });
}

int ldap_parse_sort_control(LDAP *ld, LDAPControl **ctrls, unsigned int *result, char **attribute) {
  return dirclient::framed(ld, 89, [&] {
    int rc = parseSort(ctrls, result, attribute);
    ldap_set_lderrno_direct(ld, rc, nullptr, nullptr);
    return rc;
  });
}

} // extern "C"
