// control_session.cpp - controls as a session sees them: the check every
// request makes on its server and client controls (with the session's
// default server controls standing in for none), the controls of a search
// entry, and the response controls of the last bind on the connection.
#include "client/include/ldap_controls.h"

#include "client/controls/control_value.h"
#include "client/session/session_internal.h"

using namespace dirclient;

namespace dirclient::controls {

int messageControls(const LDAPMessage *msg, LDAPControl ***out) {
  *out = nullptr;
  // Reading moves a decoder's position, so the work is done on a copy and the message can be read
  // again later.
  BerElement *ber = privateCopy(msg);
  if (!ber)
    return LDAP_NO_MEMORY;
  // The controls stand behind the operation, so that whole element has to be stepped over before
  // get_ctrls_from_ber can find their tag.
  int rc = fber_skip_element(ber) == 0 ? get_ctrls_from_ber(ber, out) : LDAP_DECODING_ERROR;
  fber_free(ber);
  return rc;
}

} // namespace dirclient::controls

extern "C" {

// On return *freeit is 1 only when the session's defaults were put into *serverctrls, and the
// caller must then free that list. A list the caller passed in leaves it at 0.
int verify_and_set_controls(LDAP *ld, LDAPControl ***serverctrls, LDAPControl ***clientctrls, int *freeit) {
  if (freeit)
    *freeit = 0;
  if (clientctrls && any_are_critical(*clientctrls)) {
    // Client controls are never sent: a critical one cannot be honoured.
    CL_DEBUG(kLevelTrace, "Critical client controls not supported\n");
    ldap_set_lderrno_direct(ld, LDAP_UNAVAILABLE_CRITICAL_EXTENSION, nullptr, nullptr);
    return LDAP_UNAVAILABLE_CRITICAL_EXTENSION;
  }
  // Only a null list takes the defaults. A non-null list holding nothing but its terminator counts
  // as given, which lets a request go out without them.
  if (!serverctrls || *serverctrls)
    return 0;
  LDAPControl **defaults = nullptr;
  int rc = ldap_get_option(ld, LDAP_OPT_SERVER_CONTROLS, &defaults);
  if (rc == 0) {
    *serverctrls = defaults;
    if (freeit)
      *freeit = 1;
  }
  return rc;
}

int ldap_get_entry_controls_direct(LDAP *ld, LDAPMessage *entry, LDAPControl ***out) {
  CL_DEBUG(kLevelTrace, "ldap_get_entry_controls:\n ");
  int rc = 0;
  LDAPControl **list = nullptr;
  // Only search entries are accepted; any other message type is a parameter error.
  if (!out || !entry || entry->lm_msgtype != LDAP_RES_SEARCH_ENTRY) {
    rc = LDAP_PARAM_ERROR;
  } else {
    rc = controls::messageControls(entry, &list);
  }
  if (out)
    *out = rc == 0 ? list : nullptr;
  if (rc != 0)
    ldap_controls_free(list);
  // The result is stored in the session on success too, so 0 replaces an earlier error.
  ldap_set_lderrno_direct(ld, rc, nullptr, nullptr);
  CL_DEBUG(kLevelTrace, "ldap_get_entry_controls: return( %d )\n", rc);
  return rc;
}

int ldap_get_entry_controls_np(LDAP *ld, LDAPMessage *entry, LDAPControl ***out) {
  CL_DEBUG(kLevelTrace, "ldap_get_entry_controls_np: ld(%p) entry(%p) serverctrlsp(%p)\n",
           static_cast<void *>(ld), static_cast<void *>(entry), static_cast<void *>(out));
  return framed(ld, LDAP_PARAM_ERROR, [&] { return ldap_get_entry_controls_direct(ld, entry, out); });
}

int ldap_get_entry_controls(LDAP *ld, LDAPMessage *entry, LDAPControl ***out) {
  return ldap_get_entry_controls_np(ld, entry, out);
}

// Does the same work as ldap_get_entry_controls_np, but gives framed -1 instead of
// LDAP_PARAM_ERROR.
int ldap_get_entry_controlst(LDAP *ld, LDAPMessage *entry, LDAPControl ***out) {
  return framed(ld, -1, [&] { return ldap_get_entry_controls_direct(ld, entry, out); });
}

// out must not be null here; ldap_get_bind_controls checks it first. The caller gets a deep copy
// and frees it with ldap_controls_free.
int ldap_get_bind_controls_direct(LDAP *ld, LDAPControl ***out) {
  *out = nullptr;
  LDAPConn *lc = get_default_connection(ld);
  // A session without a default connection is reported as a lock error as well. The lock is held
  // across the copy because ldap_set_bind_controls_direct frees the stored list under the same
  // lock.
  if (!lc || CL_LOCK(&lc->lconn_ctrl_lock) != 0) {
    ldap_set_lderrno_direct(ld, LDAP_LOCK_ERROR, nullptr, nullptr);
    return LDAP_LOCK_ERROR;
  }
  LDAPControl **copy = nullptr;
  int rc = ldap_copy_controls(&copy, lc->lconn_bind_ctrls);
  CL_UNLOCK(&lc->lconn_ctrl_lock);
  if (rc == 0)
    *out = copy;
  return rc;
}

int ldap_get_bind_controls(LDAP *ld, LDAPControl ***out) {
  CL_DEBUG(kLevelTrace, "ldap_get_bind_controls\n");
  int rc = framed(ld, LDAP_PARAM_ERROR, [&] {
    // Tested inside the framed call so that the error can also be recorded in the session.
    if (!out) {
      ldap_set_lderrno_direct(ld, LDAP_PARAM_ERROR, nullptr, nullptr);
      return LDAP_PARAM_ERROR;
    }
    return ldap_get_bind_controls_direct(ld, out);
  });
  CL_DEBUG(kLevelTrace, "ldap_get_bind_controls: returning rc=%d\n", rc);
  return rc;
}

// The connection stores its own copy and the caller keeps list. A null or empty list just clears
// what was stored.
int ldap_set_bind_controls_direct(LDAP *ld, LDAPControl **list) {
  LDAPConn *lc = get_default_connection(ld);
  if (!lc || CL_LOCK(&lc->lconn_ctrl_lock) != 0) {
    ldap_set_lderrno_direct(ld, LDAP_LOCK_ERROR, nullptr, nullptr);
    return LDAP_LOCK_ERROR;
  }
  // The old list goes before the copy is made, so a failed copy leaves no controls rather than
  // those of an earlier bind. For the same reason list must never be the connection's own stored
  // list.
  ldap_controls_free(lc->lconn_bind_ctrls);
  lc->lconn_bind_ctrls = nullptr;
  LDAPControl **copy = nullptr;
  int rc = ldap_copy_controls(&copy, list);
  if (rc == 0)
    lc->lconn_bind_ctrls = copy;
  CL_UNLOCK(&lc->lconn_ctrl_lock);
  return rc;
}

} // extern "C"
