// chase.cpp - following a version-3 referral: a connection to a server one
// of its URLs names, the request sent again there as a child of the
// request that carried the referral, and the child's first response moved
// into the parent and handed out in its name. URLs that cannot be followed
// are recorded on the topmost request.
#include "client/referral/referral_internal.h"

#include <cstdlib>

using namespace dirclient;

namespace {

// Records a failure on the topmost request unless its referrals recorded
// one already (a nested referral that failed has said which URL did).
void noteFailureOnce(LDAP *ld, LDAPMsgTable *t, int id, const char *url, int code) {
  LDAPMsgTable *top = t;
  int topId = id;
  if (get_topmost_parent(&top, &topId) != 0)
    return;
  bool noted = top->mt_rows[topId].row_err_text != nullptr;
  CL_UNLOCK(&top->mt_lock);
  if (!noted)
    set_referral_error_string(ld, t, id, url, code);
}

} // namespace

extern "C" {

LDAPConn *get_referral_connection(LDAP *ld, char **urls, int *pos, LDAPURLDesc **desc, int *err) {
  *desc = nullptr;
  for (; urls && urls[*pos]; ++*pos) {
    const char *url = urls[*pos];
    CL_DEBUG(kLevelTrace, "get_referral_connection: parsing %s\n", url);
    LDAPURLDesc *d = nullptr;
    int prc = ldap_url_parse_internal(url, &d);
    if (prc == LDAP_URL_ERR_MEM) {
      CL_DEBUG(kLevelError, "get_referral_connection: memory error\n");
      *err = LDAP_NO_MEMORY;
      return nullptr;
    }
    if (prc != 0) {
      CL_DEBUG(kLevelError, "chase_v3_referrals error parsing referral: %d - %s\n", prc, url);
      continue;
    }
    if (!d->lud_host || !*d->lud_host) {
      // A URL without a host names no other server to go to.
      CL_DEBUG(kLevelError, "chase_v3_referrals error parsing referral: %d - %s\n",
               LDAP_URL_ERR_SYNTAX, url);
      ldap_free_urldesc(d);
      continue;
    }
    int result = 0;
    LDAPConn *lc = find_ldap_connection(ld, d->lud_host, d->lud_port, 1, &result, 0);
    if (lc) {
      *desc = d;
      return lc;
    }
    ldap_free_urldesc(d);
    if (result == LDAP_NO_MEMORY) {
      CL_DEBUG(kLevelError, "get_referral_connection: memory error 2\n");
      *err = LDAP_NO_MEMORY;
      return nullptr;
    }
    if (result != 0 && result != LDAP_SERVER_DOWN) {
      CL_DEBUG(kLevelError, "get_referral_connection: unknown err %d\n", result);
      *err = LDAP_OTHER;
      return nullptr;
    }
    ldap_set_lderrno_direct(ld, 0, nullptr, nullptr);
  }
  CL_DEBUG(kLevelError, "get_referral_connection: No valid connection found\n");
  ldap_set_lderrno_direct(ld, LDAP_SERVER_DOWN, nullptr, nullptr);
  *err = LDAP_SERVER_DOWN;
  return nullptr;
}

void drop_failed_child(LDAP *ld, LDAPMsgTable *t, int id, LDAPMsgTable *ct, int cid,
                       LDAPMessage *trigger) {
  int code = ldap_get_errno_direct(ld);
  if (code == 0 || code == LDAP_PARAM_ERROR)
    code = LDAP_OTHER;
  if (CL_LOCK(&t->mt_lock) == 0) {
    MsgRow &r = t->mt_rows[id];
    if (r.row_child && r.row_child->table == ct && r.row_child->id == cid) {
      std::free(r.row_child);
      r.row_child = nullptr;
    }
    CL_UNLOCK(&t->mt_lock);
  }
  if (CL_LOCK(&ct->mt_lock) == 0) {
    MsgRow &c = ct->mt_rows[cid];
    if (c.row_parent && c.row_parent->table == t && c.row_parent->id == id)
      ldap_msg_table_release_msgid_direct(ct, cid);
    CL_UNLOCK(&ct->mt_lock);
  }
  if (!trigger)
    return;
  // The request ends with an error result.
  noteFailureOnce(ld, t, id, "", code);
  dropMessage(trigger);
}

LDAPMessage *chase_v3_referrals(LDAP *ld, char **urls, LDAPMessage *msg, struct timeval *timeout,
                                int *err, int hops) {
  *err = 0;
  LDAPMsgTable *pt = msg->lm_conn->lconn_msgtable;
  int pid = msg->lm_msgid;
  const char *first = urls && urls[0] ? urls[0] : "";
  if (hops < 0) {
    *err = kReferralLimitExceeded;
    ldap_set_lderrno_direct(ld, kReferralLimitExceeded, nullptr, nullptr);
    if (set_referral_error_string(ld, pt, pid, first, kReferralLimitExceeded) != 0)
      *err = LDAP_NO_MEMORY;
    ldap_value_free(urls);
    return nullptr;
  }
  LDAPMessage *delivered = nullptr;
  int pos = 0;
  LDAPURLDesc *desc = nullptr;
  LDAPConn *lc = get_referral_connection(ld, urls, &pos, &desc, err);
  while (lc) {
    LDAPMsgTable *ct = lc->lconn_msgtable;
    int cid = reencode_and_send(ld, ct, desc, msg, nullptr, err);
    ldap_free_urldesc(desc);
    desc = nullptr;
    if (cid == -2) {
      // The server could not be reached after all: try the next URLs.
      remove_connection_from_list(ld, lc);
      ++pos;
      lc = get_referral_connection(ld, urls, &pos, &desc, err);
      continue;
    }
    if (cid == -1) {
      set_referral_error_string(ld, pt, pid, urls[pos], *err);
      break;
    }
    int rc = set_parent_child_pointers(msg, ct, cid);
    if (rc != 0) {
      *err = rc;
      ldap_msg_table_release_msgid(ct, cid);
      break;
    }
    LDAPMessage *m = nullptr;
    int r = ldap_return_one_msg(ld, cid, timeout, &m, ct, hops);
    if (r == 0)
      break; // the time ran out; the child goes on at the next wait
    if (r < 0) {
      *err = ldap_get_errno_direct(ld);
      if (*err == 0)
        *err = LDAP_OTHER;
      drop_failed_child(ld, pt, pid, ct, cid, nullptr);
      noteFailureOnce(ld, pt, pid, urls[pos], *err);
      break;
    }
    remove_msg_from_table(m);
    int done = delete_row_if_all_done(ct, cid);
    if (store_msg_in_table(&m, pt, pid, done))
      delivered = m;
    else
      *err = kChaseGoOn; // a followed reference's search ended
    break;
  }
  if (!lc && *err != LDAP_NO_MEMORY && set_referral_error_string(ld, pt, pid, first, *err) != 0)
    *err = LDAP_NO_MEMORY;
  ldap_value_free(urls);
  return delivered;
}

} // extern "C"
