// reencode.cpp - the referred request sent again to the server a URL names:
// the bind there, a new message id of that connection's table, and the
// request re-encoded from its own bytes with the URL's DN, scope and
// filter; its controls travel along, except paged results, whose cookie
// belongs to the first server.
#include "client/referral/referral_internal.h"

#include <cstdlib>
#include <cstring>

using namespace dirclient;

namespace {

// The delete tag 0x4A is primitive, its content being the DN itself, while the other request tags
// here are constructed and wrap a sequence. That difference decides how many braces are opened and
// closed below.
constexpr ber_tag_t kBindReq = 0x60, kSearchReq = 0x63, kModifyReq = 0x66, kAddReq = 0x68,
                    kDeleteReq = 0x4A, kModDnReq = 0x6C, kCompareReq = 0x6E, kNewSuperior = 0x80,
                    kControls = 0xA0;
const char kPagedResults[] = "1.2.840.113556.1.4.319";
constexpr int kFilterError = 87;

const char *scopeName(int scope) {
  switch (scope) {
  case -1:
    return "NONE";
  case 0:
    return "BASE";
  case 1:
    return "ONE";
  case 2:
    return "SUB";
  default:
    return "invalid scope";
  }
}

// Copies the next element of `in` into `out` as it stands.
int copyElement(BerElement *in, BerElement *out) {
  // The length is how far the skip moves the read position: an element with a 2-byte header and 5
  // content bytes is written as 7 bytes, header included.
  char *from = in->ptr;
  if (fber_skip_element(in) == -1)
    return -1;
  return fber_write(out, from, static_cast<ber_len_t>(in->ptr - from)) < 0 ? -1 : 0;
}

// The protocol operation after its DN, re-encoded into `out`: 0, or the
// LDAP code.
int reencodeOperation(BerElement *in, BerElement *out, ber_tag_t tag, LDAPURLDesc *desc) {
  switch (tag) {
  // The DN was the whole operation, and no inner sequence was opened for it, so there is nothing
  // to copy or close.
  case kDeleteReq:
    return 0;
  case kModifyReq:
  case kAddReq:
  case kCompareReq:
    // What follows the DN is one element, copied undecoded; the brace then closes the operation
    // that re_encode_request opened.
    return copyElement(in, out) == 0 && fber_printf(out, "}") != -1 ? 0 : LDAP_ENCODING_ERROR;
  case kModDnReq: {
    char *newrdn = nullptr;
    long deleteold = 0;
    if (fber_scanf(in, "ai", &newrdn, &deleteold) == LBER_DEFAULT)
      return LDAP_DECODING_ERROR;
    int rc =
        fber_printf(out, "sb", newrdn, static_cast<int>(deleteold)) == -1 ? LDAP_ENCODING_ERROR : 0;
    std::free(newrdn);
    ber_len_t len = 0;
    // The new superior is optional, and bytes left over may instead be the message's controls
    // (0xA0), so the tag is checked before anything is consumed.
    if (rc == 0 && in->ptr < in->end && fber_peek_tag(in, &len) == kNewSuperior) {
      ber_tag_t t = 0;
      char *sup = nullptr;
      if (fber_scanf(in, "ta", &t, &sup) == LBER_DEFAULT)
        return LDAP_DECODING_ERROR;
      if (fber_printf(out, "ts", t, sup) == -1)
        rc = LDAP_ENCODING_ERROR;
      std::free(sup);
    }
    return rc == 0 && fber_printf(out, "}") == -1 ? LDAP_ENCODING_ERROR : rc;
  }
  case kSearchReq: {
    long scope = 0, deref = 0, size = 0, time = 0, typesOnly = 0;
    if (fber_scanf(in, "eiiii", &scope, &deref, &size, &time, &typesOnly) == LBER_DEFAULT)
      return LDAP_DECODING_ERROR;
    // A URL scope of -1 keeps the request's own: a request with scope 2 stays 2, but becomes 0 if
    // the URL says 0.
    if (desc->lud_scope != -1)
      scope = desc->lud_scope;
    if (fber_printf(out, "eeiib", static_cast<int>(scope), static_cast<int>(deref),
                    static_cast<int>(size), static_cast<int>(time),
                    static_cast<int>(typesOnly)) == -1)
      return LDAP_ENCODING_ERROR;
    if (desc->lud_filter) {
      // The old filter still has to be stepped over, or the attribute list would be read from the
      // wrong position.
      if (fber_skip_element(in) == -1)
        return LDAP_DECODING_ERROR;
      if (put_filter(out, desc->lud_filter, 0) == -1)
        return kFilterError;
    } else if (copyElement(in, out) != 0) {
      return LDAP_ENCODING_ERROR;
    }
    char **attrs = nullptr;
    if (fber_scanf(in, "{v}", &attrs) == LBER_DEFAULT)
      return LDAP_DECODING_ERROR;
    // The first closing brace ends the attribute list, the second the search operation.
    int rc = fber_printf(out, "{v}}", attrs) == -1 ? LDAP_ENCODING_ERROR : 0;
    ldap_value_free(attrs);
    return rc;
  }
  default:
    CL_DEBUG(kLevelError, "re_encode_request: Uknown request to encode, tag = %d\n",
             static_cast<int>(tag));
    return LDAP_OTHER;
  }
}

} // namespace

extern "C" {

// Controls are optional: with none left to read, nothing is written and the result is 0. A failure
// to read, remove or write them is reported as LDAP_ENCODING_ERROR.
int ber_copy_controls(BerElement *out, BerElement *in) {
  ber_len_t len = 0;
  if (in->ptr >= in->end || fber_peek_tag(in, &len) != kControls)
    return 0;
  LDAPControl **list = nullptr;
  int rc = get_ctrls_from_ber(in, &list);
  if (rc != 0)
    return LDAP_ENCODING_ERROR;
  // The index advances only past a control that is kept; after a removal the same slot is examined
  // again, since the next control is expected there.
  for (int i = 0; rc == 0 && list && list[i];)
    if (list[i]->ldctl_oid && std::strcmp(list[i]->ldctl_oid, kPagedResults) == 0)
      rc = ldap_remove_control(list[i], &list, 1);
    else
      ++i;
  if (rc == 0 && put_ctrls_into_ber(out, list) != 0)
    rc = LDAP_ENCODING_ERROR;
  ldap_controls_free(list);
  return rc == 0 ? 0 : LDAP_ENCODING_ERROR;
}

// Returns a new element the caller owns, or null with the reason stored in the session. The order
// matters: the reader moves through id, DN, operation and controls exactly as the writer emits
// them.
BerElement *re_encode_request(LDAP *ld, LDAPMessage *request, int msgid, LDAPURLDesc *desc) {
  BerElement *in = requestReader(request);
  BerElement *out = in ? alloc_ber_with_options(ld) : nullptr;
  if (!out) {
    fber_free(in);
    ldap_set_lderrno_direct(ld, LDAP_NO_MEMORY, nullptr, nullptr);
    return nullptr;
  }
  long oldId = 0, version = 0;
  ber_tag_t tag = 0;
  char *dn = nullptr;
  int rc = 0;
  if (fber_scanf(in, "{it", &oldId, &tag) == LBER_DEFAULT)
    rc = LDAP_DECODING_ERROR;
  else if (tag == kBindReq)
    rc = fber_scanf(in, "{ia", &version, &dn) == LBER_DEFAULT ? LDAP_DECODING_ERROR : 0;
  else if (tag == kDeleteReq)
    rc = fber_scanf(in, "a", &dn) == LBER_DEFAULT ? LDAP_DECODING_ERROR : 0;
  else
    rc = fber_scanf(in, "{a", &dn) == LBER_DEFAULT ? LDAP_DECODING_ERROR : 0;
  // An empty URL DN counts as absent. The result may point into the decoded DN, which therefore
  // must outlive both the encoding and the trace output.
  const char *newdn = desc->lud_dn && *desc->lud_dn ? desc->lud_dn : dn;
  if (rc == 0 && tag != kBindReq) {
    // Delete opens only the message; the others also open the operation, which reencodeOperation
    // closes. The message itself is closed after the controls.
    const char *fmt = tag == kDeleteReq ? "{its" : "{it{s";
    if (fber_printf(out, fmt, msgid, tag, newdn) == -1)
      rc = LDAP_ENCODING_ERROR;
  }
  if (rc == 0)
    rc = reencodeOperation(in, out, tag, desc);
  if (rc == 0)
    rc = ber_copy_controls(out, in);
  if (rc == 0 && fber_printf(out, "}") == -1)
    rc = LDAP_ENCODING_ERROR;
  if (debugOn(kLevelTrace))
    debugLine(kLevelTrace,
              "re_encode_request: new msgid %d, new dn <%s>, new scope <%s>, new filter <%s>\n",
              msgid, newdn ? newdn : "NONE", scopeName(desc->lud_scope),
              desc->lud_filter ? desc->lud_filter : "NONE");
  std::free(dn);
  fber_free(in);
  // A partly written element is discarded, never returned.
  if (rc != 0) {
    fber_free(out);
    ldap_set_lderrno_direct(ld, rc, nullptr, nullptr);
    return nullptr;
  }
  return out;
}

// Returns the new message id, -1 with the code in err, or -2 when the bind finds the server down,
// in which case err is left unset.
int reencode_and_send(LDAP *ld, LDAPMsgTable *target, LDAPURLDesc *desc, LDAPMessage *msg, void *,
                      int *err) {
  int rc = send_referral_bind_request(ld, target);
  if (rc == LDAP_SERVER_DOWN)
    return -2;
  if (rc != 0) {
    *err = rc;
    return -1;
  }
  int id = ldap_msg_table_get_next_msgid(target);
  if (id < 0) {
    *err = LDAP_LOCAL_ERROR;
    return -1;
  }
  LDAPMessage *m = ldap_msginit(target->mt_conn);
  if (!m) {
    // The id is not yet attached to a message, so it is given back to the table directly.
    ldap_msg_table_release_msgid(target, id);
    *err = LDAP_NO_MEMORY;
    return -1;
  }
  m->lm_msgid = id;
  // The referred request is the row's own, read under its table's lock.
  LDAPMsgTable *pt = msg->lm_conn->lconn_msgtable;
  if (CL_LOCK(&pt->mt_lock) != 0) {
    ldap_msgdestroy(m);
    *err = LDAP_LOCK_ERROR;
    return -1;
  }
  LDAPMessage *request = pt->mt_rows[msg->lm_msgid].row_request;
  // A row without a request leaves the message without bytes, which is reported below as
  // LDAP_OTHER.
  if (request) {
    m->lm_msgtype = request->lm_msgtype;
    m->lm_ber = re_encode_request(ld, request, id, desc);
  }
  // The lock is held until re-encoding ends, because the request's bytes are read throughout it.
  CL_UNLOCK(&pt->mt_lock);
  if (!m->lm_ber) {
    *err = request ? ldap_get_errno_direct(ld) : LDAP_OTHER;
    ldap_msgdestroy(m);
    return -1;
  }
  rc = ldap_msg_table_send_message(target, ld, m, nullptr);
  // Only a failed send leaves the message to be destroyed here.
  if (rc != 0) {
    *err = rc;
    ldap_msgdestroy(m);
    return -1;
  }
  return id;
}

} // extern "C"
