// control_ber.cpp - controls on the wire: the [0] list a request carries
// after its operation, and the list read back from behind a response's
// operation or a search entry.
//
// Control values are BER of their own: they are written and read as the
// bytes they are, never through the session's code-page translation; only
// the OID text follows it.
#include "client/include/ldap_controls.h"

#include "client/common/debug.h"

#include <cstdlib>
#include <cstring>

using dirclient::kLevelBer;
using dirclient::kLevelError;
using dirclient::kLevelTrace;

namespace {

// 0xA0 is 0x80 (context class) plus 0x20 (constructed) plus tag number 0. The writer opens the
// list with it and the reader looks for it, so both must use the same value.
constexpr ber_tag_t kControlsTag = 0xA0;

// Reads one control whose sequence starts at the reader's position and
// must end by `limit`: 0, 84 or 90.
int readControl(BerElement *ber, const char *limit, LDAPControl *c) {
  ber_len_t len = 0;
  if (fber_skip_tag(ber, &len) == LBER_DEFAULT || len > static_cast<ber_len_t>(limit - ber->ptr))
    return LDAP_DECODING_ERROR;
  // From here on this control's own end is the bound, not the end of the whole list, so a field
  // cannot quietly borrow bytes from the control behind it.
  const char *end = ber->ptr + len;
  // The OID is mandatory, so an empty sequence is refused before any read. The last test catches
  // an OID that runs past its sequence. Text already allocated hangs on c, and get_ctrls_from_ber
  // frees it with the list.
  if (ber->ptr >= end || fber_get_stringa(ber, &c->ldctl_oid) == LBER_DEFAULT || ber->ptr > end) {
    CL_DEBUG(kLevelError, "get_ctrls_from_ber: Error decoding a control OID\n");
    return LDAP_DECODING_ERROR;
  }
  // The flags fix the order: at most one criticality, ahead of at most one value, and anything
  // else is a decoding error. A field that is absent keeps the zero from calloc, meaning not
  // critical or no value.
  bool sawCritical = false, sawValue = false;
  while (ber->ptr < end) {
    ber_tag_t tag = fber_peek_tag(ber, &len);
    if (tag == LBER_DEFAULT || len > static_cast<ber_len_t>(end - ber->ptr))
      return LDAP_DECODING_ERROR;
    if (tag == LBER_BOOLEAN && !sawCritical && !sawValue) {
      long v = 0;
      if (fber_get_int(ber, &v) == LBER_DEFAULT)
        return LDAP_DECODING_ERROR;
      c->ldctl_iscritical = static_cast<int>(v);
      sawCritical = true;
    } else if (tag == LBER_OCTETSTRING && !sawValue) {
      struct berval *bv = nullptr;
      if (fber_get_stringal_w(ber, &bv) == LBER_DEFAULT)
        return LDAP_DECODING_ERROR;
      // Copying the struct hands the value's buffer over to the control, so only the berval shell
      // is freed here.
      c->ldctl_value = *bv;
      std::free(bv);
      sawValue = true;
    } else {
      return LDAP_DECODING_ERROR;
    }
  }
  // The loop also stops when an element overran the sequence; demanding the exact end turns that
  // into a decoding error.
  return ber->ptr == end ? 0 : LDAP_DECODING_ERROR;
}

// The value dump is tested against the BER category by debugDump itself, so the bytes appear only
// when both that and the trace category are on.
void traceControl(const LDAPControl *c) {
  if (!dirclient::debugOn(kLevelTrace))
    return;
  dirclient::debugLine(kLevelTrace, "get_ctrls_from_ber: Control OID = %s, critical = %s, value follows\n",
                       c->ldctl_oid, c->ldctl_iscritical ? "Yes" : "No");
  if (c->ldctl_value.bv_val)
    dirclient::debugDump(kLevelBer, c->ldctl_value.bv_val, c->ldctl_value.bv_len,
                         "get_ctrls_from_ber: control value:");
  else
    dirclient::debugLine(kLevelTrace, "get_ctrls_from_ber: control value is NULL. \n");
}

} // namespace

extern "C" {

// A null or empty list writes nothing and returns 0, even without an encoder, so the message then
// carries no controls element. After a failure the encoder still holds what was written up to that
// point.
int put_ctrls_into_ber(BerElement *ber, LDAPControl **list) {
  CL_DEBUG(kLevelTrace, "put_ctrls_into_ber: ctrls=%p\n", static_cast<void *>(list));
  int rc = 0;
  if (list && list[0]) {
    if (!ber || fber_start_seqorset(ber, kControlsTag, kControlsTag) == -1)
      rc = LDAP_ENCODING_ERROR;
    for (LDAPControl **cp = list; rc == 0 && *cp; ++cp) {
      const LDAPControl *c = *cp;
      // Criticality is reduced to 0 or 1 and is written even when false. The value is left out
      // only when bv_val is null; a non-null pointer with length 0 still produces an empty octet
      // string, which keeps "empty" distinct from "absent".
      if (fber_printf(ber, "{sb", c->ldctl_oid, c->ldctl_iscritical != 0) == -1 ||
          (c->ldctl_value.bv_val &&
           fber_put_ostring_w(ber, c->ldctl_value.bv_val, c->ldctl_value.bv_len, LBER_OCTETSTRING) == -1) ||
          fber_printf(ber, "}") == -1)
        rc = LDAP_ENCODING_ERROR;
    }
    if (rc == 0 && fber_printf(ber, "}") == -1)
      rc = LDAP_ENCODING_ERROR;
  }
  CL_DEBUG(kLevelTrace, "put_ctrls_into_ber: return(rc=%d)\n", rc);
  return rc;
}

int get_ctrls_from_ber(BerElement *ber, LDAPControl ***out) {
  CL_DEBUG(kLevelTrace, "get_ctrls_from_ber: ctrls_p=%p\n", static_cast<void *>(out));
  if (!out)
    return 0;
  *out = nullptr;
  ber_len_t len = 0;
  // Peeking first leaves a foreign element unread. A missing or empty list is not an error: the
  // result is 0 with a null list.
  if (!ber || ber->ptr >= ber->end || fber_peek_tag(ber, &len) != kControlsTag ||
      fber_skip_tag(ber, &len) == LBER_DEFAULT || len == 0 ||
      len > static_cast<ber_len_t>(ber->end - ber->ptr)) {
    CL_DEBUG(kLevelTrace, "get_ctrls_from_ber: return(%d), ctrls=%p, %d controls returned\n", 0,
             static_cast<void *>(nullptr), 0);
    return 0;
  }
  const char *end = ber->ptr + len;
  LDAPControl **list = nullptr;
  int n = 0;
  int rc = 0;
  while (rc == 0 && ber->ptr < end) {
    // Room for the new control and the terminator: 2 pointers when n is 0, 3 when n is 1. If
    // realloc fails, the old list is still valid and terminated, and the cleanup below frees it.
    auto **grown = static_cast<LDAPControl **>(std::realloc(list, (static_cast<size_t>(n) + 2) * sizeof(LDAPControl *)));
    if (!grown) {
      CL_DEBUG(kLevelError, "get_ctrls_from_ber: No memory to (re)allocate controls array\n");
      rc = LDAP_NO_MEMORY;
      break;
    }
    list = grown;
    list[n] = static_cast<LDAPControl *>(std::calloc(1, sizeof(LDAPControl)));
    list[n + 1] = nullptr;
    if (!list[n]) {
      CL_DEBUG(kLevelError, "get_ctrls_from_ber: No memory for LDAPControl structure\n");
      rc = LDAP_NO_MEMORY;
      break;
    }
    // The control is already in the list while it is being read, so a half-filled one is released
    // along with the others on failure.
    rc = readControl(ber, end, list[n]);
    if (rc == 0)
      traceControl(list[n]);
    ++n;
  }
  if (rc != 0) {
    ldap_controls_free(list);
    list = nullptr;
    n = 0;
  }
  *out = list;
  CL_DEBUG(kLevelTrace, "get_ctrls_from_ber: return(%d), ctrls=%p, %d controls returned\n", rc,
           static_cast<void *>(list), n);
  return rc;
}

} // extern "C"
