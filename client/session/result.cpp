// result.cpp - collecting responses: one at a time or a request's whole
// exchange, with or without a time limit, for one message id or any.
#include "client/session/session_internal.h"

#include <cstdlib>
#include <ctime>

using namespace dirclient;

// One message of the row: its type, 0 when the time ran out, -1 on error.
// While a referral of the request is followed on another connection (a
// child row), the wait is on the child, and what the child receives is
// moved into this row and handed out in its name. With chasing on for the
// row, every other message but entries and bind results goes through the
// referral logic first, which may follow it and hand out something else.
extern "C" int ldap_return_one_msg(LDAP *ld, int msgid, struct timeval *timeout,
                                   LDAPMessage **res, LDAPMsgTable *t, int hops) {
  *res = nullptr;
  CL_DEBUG(kLevelTrace, "ldap_return_one_msg: entered\n");
  for (;;) {
    if (CL_LOCK(&t->mt_lock) != 0) {
      ldap_set_lderrno_direct(ld, LDAP_LOCK_ERROR, nullptr, nullptr);
      return -1;
    }
    RowChild *c = t->mt_rows[msgid].row_child;
    LDAPMsgTable *ct = c ? c->table : nullptr;
    int cid = c ? c->id : 0;
    LDAPMessage *trigger = c ? c->trigger : nullptr;
    bool chase = msgid > 0 && (t->mt_rows[msgid].row_flags & kRowChase);
    CL_UNLOCK(&t->mt_lock);
    int rc;
    if (!ct) {
      rc = ldap_get_result(ld, msgid, 0, timeout, res, t);
      if (rc == -1 && ldap_get_errno_direct(ld) == LDAP_PARAM_ERROR)
        cleanup_table_and_references(ld, t, msgid);
      if (rc > 0 && chase && rc != LDAP_RES_SEARCH_ENTRY && rc != LDAP_RES_BIND) {
        LDAPMessage *given = *res;
        int err = 0;
        rc = look_for_referrals(ld, given, res, timeout, &err, hops);
        if (rc == -1) {
          if (err != kChaseGoOn)
            CL_DEBUG(kLevelTrace, "ldap_return_one_msg: error at referral chasing. Continue with "
                                  "next referral (if any)\n");
          continue;
        }
      }
      CL_DEBUG(kLevelTrace, "ldap_return_one_msg: rc=%d\n", rc);
      return rc;
    }
    LDAPMessage *m = nullptr;
    rc = ldap_return_one_msg(ld, cid, timeout, &m, ct, hops - 1);
    if (rc == 0) {
      CL_DEBUG(kLevelTrace, "ldap_return_one_msg: rc=%d\n", rc);
      return 0;
    }
    if (rc < 0) {
      // The child failed: this row goes on with its own responses.
      drop_failed_child(ld, t, msgid, ct, cid, trigger);
      continue;
    }
    remove_msg_from_table(m);
    int done = delete_row_if_all_done(ct, cid);
    if (store_msg_in_table(&m, t, msgid, done)) {
      *res = m;
      CL_DEBUG(kLevelTrace, "ldap_return_one_msg: rc=%d\n", m->lm_msgtype);
      return m->lm_msgtype;
    }
  }
}

namespace {

long long nowUs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000LL + ts.tv_nsec / 1000;
}

int ldap_return_all_msgs(LDAP *ld, int msgid, struct timeval *timeout, LDAPMessage **res,
                         LDAPMsgTable *t, int hops) {
  CL_DEBUG(kLevelTrace, "ldap_return_all_msgs: entered\n");
  LDAPMessage *first = nullptr;
  struct timeval left = {0, 0};
  if (timeout)
    left = *timeout;
  long long last = nowUs();
  for (;;) {
    LDAPMessage *m = nullptr;
    int rc = ldap_return_one_msg(ld, msgid, timeout ? &left : nullptr, &m, t, hops);
    if (rc < 0 && ldap_get_errno_direct(ld) == LDAP_SERVER_DOWN) {
      // The connection failed: what arrived is partial and goes with the
      // row, whose id is free again.
      CL_DEBUG(kLevelTrace, first ? "ldap_get_result: partial results received due to socket "
                                    "error. Discarding with error.\n"
                                  : "ldap_get_result: error at first msg\n");
      ldap_msg_table_release_msgid(t, msgid);
      *res = nullptr;
      return -1;
    }
    if (rc <= 0) {
      if (rc == 0 && first && CL_LOCK(&t->mt_lock) == 0) {
        // Put back what was taken, so that a later call delivers it again.
        t->mt_rows[msgid].row_next_out = first;
        CL_UNLOCK(&t->mt_lock);
      }
      *res = nullptr;
      return rc;
    }
    if (!first)
      first = m;
    if (is_last_msg(m))
      break;
    if (timeout) {
      long long now = nowUs();
      long long spent = now - last;
      last = now;
      long long remain = static_cast<long long>(left.tv_sec) * 1000000LL + left.tv_usec - spent;
      if (remain <= 0) {
        if (CL_LOCK(&t->mt_lock) == 0) {
          t->mt_rows[msgid].row_next_out = first;
          CL_UNLOCK(&t->mt_lock);
        }
        *res = nullptr;
        return 0;
      }
      left.tv_sec = static_cast<time_t>(remain / 1000000LL);
      left.tv_usec = static_cast<suseconds_t>(remain % 1000000LL);
    }
  }
  if (CL_LOCK(&t->mt_lock) != 0) {
    ldap_set_lderrno_direct(ld, LDAP_LOCK_ERROR, nullptr, nullptr);
    return -1;
  }
  MsgRow &r = t->mt_rows[msgid];
  *res = r.row_head;
  int type = r.row_tail ? r.row_tail->lm_msgtype : -1;
  CL_UNLOCK(&t->mt_lock);
  CL_DEBUG(kLevelTrace, "ldap_return_all_msgs: rc=%d\n", type);
  return type;
}

} // namespace

extern "C" {

int ldap_get_result(LDAP *ld, int msgid, int all, struct timeval *timeout, LDAPMessage **res,
                    LDAPMsgTable *t) {
  CL_DEBUG(kLevelTrace, "ldap_get_result: entered with msgid(%d), all(%d)\n", msgid, all);
  if (all == 0)
    return ldap_msg_table_get_message(ld, t, msgid, timeout, res);
  if (all != 1) {
    CL_DEBUG(kLevelTrace, "ldap_get_result: Error - all should be LDAP_MSG_ANY or LDAP_MSG_ALL\n");
    ldap_set_lderrno_direct(ld, LDAP_PARAM_ERROR, nullptr, nullptr);
    return -1;
  }
  return ldap_return_all_msgs(ld, msgid, timeout, res, t, 0);
}

int ldap_result_int(LDAP *ld, int msgid, int all, struct timeval *timeout, LDAPMessage **res) {
  CL_DEBUG(kLevelTrace, "ldap_result_int\n");
  if (!ld || !res || msgid < -1 || !ld->ld_servers) {
    CL_DEBUG(kLevelTrace,
             "ldap_result: Invalid parameter - msgid(%d), ld(%p), result(%p), ld->ld_servers(%p)\n",
             msgid, static_cast<void *>(ld), static_cast<void *>(res),
             ld ? static_cast<void *>(ld->ld_servers) : nullptr);
    if (ld)
      ldap_set_lderrno_direct(ld, LDAP_PARAM_ERROR, nullptr, nullptr);
    return -1;
  }
  ldap_set_lderrno_direct(ld, LDAP_PARAM_ERROR, nullptr, nullptr);
  *res = nullptr;
  LDAPConn *lc = get_default_connection(ld);
  if (!lc)
    return -1;
  LDAPMsgTable *t = lc->lconn_msgtable;
  if (verify_msgid_n_acquire_row(ld, t, &msgid, all) != 0)
    return -1;
  ldap_set_lderrno_direct(ld, 0, nullptr, nullptr);
  if (CL_LOCK(&ld->ld_lock) != 0) {
    ldap_set_lderrno_direct(ld, LDAP_LOCK_ERROR, nullptr, nullptr);
    return -1;
  }
  bool chase = (ld->ld_flags & kFlagReferrals) != 0;
  int hops = ld->ld_refhoplimit;
  CL_UNLOCK(&ld->ld_lock);
  if (CL_LOCK(&t->mt_lock) != 0) {
    ldap_set_lderrno_direct(ld, LDAP_LOCK_ERROR, nullptr, nullptr);
    return -1;
  }
  MsgRow &r = t->mt_rows[msgid];
  if (msgid > 0 && !(r.row_flags & kRowSettingsFixed)) {
    if (chase) {
      r.row_flags |= kRowChase;
      r.row_hops = hops;
    } else {
      r.row_flags &= ~kRowChase;
    }
    r.row_flags |= kRowSettingsFixed;
  }
  hops = r.row_hops;
  CL_UNLOCK(&t->mt_lock);
  if (all == 0)
    return ldap_return_one_msg(ld, msgid, timeout, res, t, hops);
  return ldap_return_all_msgs(ld, msgid, timeout, res, t, hops);
}

int ldap_result(LDAP *ld, int msgid, int all, struct timeval *timeout, LDAPMessage **res) {
  if (debugOn(kLevelTrace)) {
    if (timeout)
      debugLine(kLevelTrace,
                "ldap_result entered ld(%p), msgid(%d), all (%d), timeout(tv_sec=%d, tv_usec=%d), "
                "result(%p)\n",
                static_cast<void *>(ld), msgid, all, static_cast<int>(timeout->tv_sec),
                static_cast<int>(timeout->tv_usec), static_cast<void *>(res));
    else
      debugLine(kLevelTrace, "ldap_result entered ld(%p), msgid(%d), all(%d), timeout(NULL), result(%p)\n",
                static_cast<void *>(ld), msgid, all, static_cast<void *>(res));
  }
  if (ldap_start_operation(ld) != 0)
    return -1;
  int rc = ldap_result_int(ld, msgid, all, timeout, res);
  if (rc == 0)
    ldap_set_lderrno_direct(ld, LDAP_TIMEOUT, nullptr, nullptr);
  ldap_end_operation(ld);
  CL_DEBUG(kLevelTrace, "ldap_result returning %d\n", rc);
  return rc;
}

} // extern "C"
