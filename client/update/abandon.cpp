// abandon.cpp - abandoning a request: the server is told to stop, the row
// of the request gives its id back at once (responses not yet handed out
// are freed, later ones thrown away, waits refused), and a request being
// followed on a referred server's connection is abandoned there too.
//
// The table lock is held only for the checks and the flag; it is released
// while the abandon request takes its own id and is written, and before a
// child row in another table is abandoned, so two table locks are never
// held together.
#include "client/update/update_internal.h"

using namespace dirclient;

namespace {

constexpr ber_tag_t kAbandonRequest = 0x50;

// Gives the row's id back (mt_lock held) and wakes waiters on the table,
// so that a thread already waiting on the row sees it gone.
void retire(LDAPMsgTable *t, int msgid) {
  ldap_msg_table_retire_msgid_direct(t, msgid);
  pthread_cond_broadcast(&t->mt_arrival_cond);
}

} // namespace

extern "C" {

int send_abandon_request(LDAP *ld, LDAPMsgTable *t, int msgid, LDAPControl **sctrls) {
  int id = -1;
  int rc = sendOperation(
      ld, t->mt_conn, nullptr, kAbandonRequest, sctrls,
      [&](BerElement *ber) { return fber_printf(ber, "i", msgid) == -1; }, &id);
  // No response comes for an abandon: its own id is free again at once.
  if (rc == 0)
    ldap_msg_table_release_msgid(t, id);
  return rc;
}

int abandon_table_row(LDAP *ld, LDAPMsgTable *t, int msgid, LDAPControl **sctrls) {
  if (CL_LOCK(&t->mt_lock) != 0) {
    ldap_set_lderrno_direct(ld, LDAP_LOCK_ERROR, nullptr, nullptr);
    return LDAP_LOCK_ERROR;
  }
  int rc = 0;
  const char *refusal = nullptr;
  MsgRow *row = msgid < t->mt_size ? &t->mt_rows[msgid] : nullptr;
  if (!row) {
    CL_DEBUG(kLevelTrace, "abandon_table_row: bad msgid\n");
    rc = LDAP_PARAM_ERROR;
  } else if (row->row_flags & kRowAbandoned) {
    refusal = "abandon_table_row: msgid=%d is already abandoned\n";
  } else if (!(row->row_flags & kRowInUse)) {
    refusal = "abandon_table_row: No outstanding request for given msgid=%d\n";
  }
  if (refusal) {
    CL_DEBUG(kLevelError, refusal, msgid);
    rc = LDAP_PARAM_ERROR;
  }
  if (rc != 0) {
    CL_UNLOCK(&t->mt_lock);
    ldap_set_lderrno_direct(ld, rc, nullptr, nullptr);
    return rc;
  }
  RowChild child = {};
  if (row->row_child)
    child = *row->row_child;
  bool complete = (row->row_flags & kRowComplete) != 0;
  if (complete && !child.table) {
    // The final response is here: only what was not handed out goes.
    if (row->row_next_out) {
      retire(t, msgid);
    } else {
      CL_DEBUG(kLevelError, "abandon_table_row: All msgs are already returned for this msgid=%d\n",
               msgid);
      rc = LDAP_PARAM_ERROR;
    }
    CL_UNLOCK(&t->mt_lock);
    ldap_set_lderrno_direct(ld, rc, nullptr, nullptr);
    return rc;
  }
  row->row_flags |= kRowAbandoned;
  CL_UNLOCK(&t->mt_lock);

  // A row whose own final response came (it carried a referral) has
  // nothing left on this server to stop.
  if (!complete)
    rc = send_abandon_request(ld, t, msgid, sctrls);
  // The response that led to the child was the library's own, never
  // handed out: it goes with the row.
  if (child.trigger) {
    remove_msg_from_table(child.trigger);
    free_msg(child.trigger, 0);
  }
  if (CL_LOCK(&t->mt_lock) == 0) {
    retire(t, msgid);
    CL_UNLOCK(&t->mt_lock);
  }
  if (child.table)
    abandon_table_row(ld, child.table, child.id, sctrls);
  ldap_set_lderrno_direct(ld, rc, nullptr, nullptr);
  return rc;
}

int ldap_abandon_ext_direct(LDAP *ld, int msgid, LDAPControl **sctrls) {
  CL_DEBUG(kLevelTrace, "ldap_abandon_ext_direct\n");
  ldap_set_lderrno_direct(ld, 0, nullptr, nullptr);
  LDAPConn *lc = get_default_connection(ld);
  if (!lc || !lc->lconn_msgtable) {
    ldap_set_lderrno_direct(ld, LDAP_PARAM_ERROR, nullptr, nullptr);
    return LDAP_PARAM_ERROR;
  }
  return abandon_table_row(ld, lc->lconn_msgtable, msgid, sctrls);
}

int ldap_abandon_ext(LDAP *ld, int msgid, LDAPControl **sctrls, LDAPControl **cctrls) {
  CL_DEBUG(kLevelTrace, "ldap_abandon_ext ld(%p) msgid(%d) serverctrls(%p) clientctrls(%p)\n",
           static_cast<void *>(ld), msgid, static_cast<void *>(sctrls),
           static_cast<void *>(cctrls));
  if (ldap_start_operation(ld) != 0)
    return LDAP_PARAM_ERROR;
  int rc;
  if (msgid < 1) {
    CL_DEBUG(kLevelTrace, "Bad msgid (%d)\n", msgid);
    rc = missingArgument(ld);
  } else {
    int freeit = 0;
    rc = verify_and_set_controls(ld, &sctrls, &cctrls, &freeit);
    if (rc == 0)
      rc = ldap_abandon_ext_direct(ld, msgid, sctrls);
    if (freeit)
      ldap_controls_free(sctrls);
  }
  ldap_end_operation(ld);
  CL_DEBUG(kLevelTrace, "ldap_abandon_ext: returning rc=%d\n", rc);
  return rc;
}

int ldap_abandon(LDAP *ld, int msgid) {
  CL_DEBUG(kLevelTrace, "ldap_abandon: ld(%p) msgid=%d\n", static_cast<void *>(ld), msgid);
  if (ldap_start_operation(ld) != 0)
    return -1;
  int rc;
  if (msgid < 1) {
    CL_DEBUG(kLevelTrace, "ldap_abandon: bad msgid\n");
    missingArgument(ld);
    rc = -1;
  } else {
    rc = ldap_abandon_ext_direct(ld, msgid, nullptr) == 0 ? 0 : -1;
  }
  ldap_end_operation(ld);
  CL_DEBUG(kLevelTrace, "ldap_abandon: rc=%d\n", rc);
  return rc;
}

} // extern "C"
