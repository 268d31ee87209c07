// url_search.cpp - a search given as an LDAP URL: server, base, scope,
// filter and attributes from the URL.
//
// A URL naming the default connection's server is sent there. Any other
// server gets its own connection of the session (found or opened, bound
// with the rebind procedure); the request is then filed as the child of a
// placeholder row on the default connection, so that the caller collects
// the results under a message id of the default connection, as for a
// followed referral.
#include "client/include/ldap_search.h"

#include "client/include/ldap_url.h"
#include "client/referral/referral_internal.h"
#include "client/search/search_internal.h"
#include "client/session/session_internal.h"

#include <cstdlib>

using namespace dirclient;

namespace {

int fail(LDAP *ld, int code) {
  ldap_set_lderrno_direct(ld, code, nullptr, nullptr);
  return -1;
}

// The request for the URL under message id `id`: 0 or the code.
int encodeUrl(LDAP *ld, BerElement *ber, int id, const LDAPURLDesc *desc, int attrsonly) {
  int deref = 0, timelimit = 0, sizelimit = 0;
  int rc = ldap_get_option(ld, LDAP_OPT_DEREF, &deref);
  if (rc == 0)
    rc = ldap_get_option(ld, LDAP_OPT_TIMELIMIT, &timelimit);
  if (rc == 0)
    rc = ldap_get_option(ld, LDAP_OPT_SIZELIMIT, &sizelimit);
  if (rc != 0)
    return rc;
  return search::encodeRequest(ber, id, {desc->lud_dn, desc->lud_scope, deref, sizelimit, timelimit, attrsonly,
                                         desc->lud_filter, desc->lud_attrs, nullptr});
}

// A request record of `lc` under a new id holding the URL's request: 0,
// or the code (nothing left behind).
int makeRequest(LDAP *ld, LDAPConn *lc, const LDAPURLDesc *desc, int attrsonly, int encodeId, bool takeId,
                LDAPMessage **out) {
  *out = nullptr;
  LDAPMessage *msg = ldap_msginit(lc);
  if (!msg)
    return LDAP_NO_MEMORY;
  if (takeId) {
    msg->lm_msgid = ldap_msg_table_get_next_msgid(lc->lconn_msgtable);
    if (msg->lm_msgid < 0) {
      msg->lm_msgid = 0;
      free_msg(msg, 0);
      return LDAP_LOCAL_ERROR;
    }
  }
  msg->lm_ber = alloc_ber_with_options(ld);
  int rc = msg->lm_ber ? 0 : LDAP_NO_MEMORY;
  if (rc == 0)
    rc = encodeUrl(ld, msg->lm_ber, encodeId >= 0 ? encodeId : msg->lm_msgid, desc, attrsonly);
  if (rc != 0) {
    ldap_msgdestroy(msg);
    return rc;
  }
  msg->lm_msgtype = 0x63;
  *out = msg;
  return 0;
}

// Fills the placeholder row P of the default table and the row C of the
// target table, one table lock after the other: 0, 90 or 129.
int linkRows(LDAP *ld, LDAPMessage *parentReq, LDAPMessage *childReq, bool *parentStored) {
  LDAPMsgTable *pt = parentReq->lm_conn->lconn_msgtable;
  LDAPMsgTable *ct = childReq->lm_conn->lconn_msgtable;
  int p = parentReq->lm_msgid, c = childReq->lm_msgid;
  int chase = 0, hops = 0;
  if (ldap_get_option(ld, LDAP_OPT_REFERRALS, &chase) != 0 ||
      ldap_get_option(ld, LDAP_OPT_REFERRAL_HOP_LIMIT, &hops) != 0)
    return ldap_get_errno_direct(ld);
  auto *child = static_cast<RowChild *>(std::calloc(1, sizeof(RowChild)));
  auto *parent = static_cast<RowParent *>(std::calloc(1, sizeof(RowParent)));
  LDAPMessage *anchor = ldap_msginit(parentReq->lm_conn);
  if (!child || !parent || !anchor) {
    std::free(child);
    std::free(parent);
    free_msg(anchor, 0);
    return LDAP_NO_MEMORY;
  }
  // The anchor stands for the request's own result: results built for
  // the request are put in front of it.
  anchor->lm_msgid = p;
  anchor->lm_msgtype = LDAP_RES_SEARCH_RESULT;
  *child = {ct, c, anchor};
  *parent = {pt, p};
  int flags = kRowSettingsFixed | (chase == 1 ? kRowChase : 0);
  if (CL_LOCK(&pt->mt_lock) != 0) {
    std::free(child);
    std::free(parent);
    free_msg(anchor, 0);
    return LDAP_LOCK_ERROR;
  }
  MsgRow &pr = pt->mt_rows[p];
  pr.row_request = parentReq;
  pr.row_head = pr.row_tail = anchor;
  pr.row_child = child;
  pr.row_flags = (pr.row_flags & ~kRowChase) | flags;
  pr.row_hops = hops + 1;
  *parentStored = true;
  CL_UNLOCK(&pt->mt_lock);
  if (CL_LOCK(&ct->mt_lock) != 0) {
    std::free(parent);
    return LDAP_LOCK_ERROR;
  }
  MsgRow &cr = ct->mt_rows[c];
  cr.row_parent = parent;
  cr.row_flags = (cr.row_flags & ~kRowChase) | flags;
  cr.row_hops = hops;
  CL_UNLOCK(&ct->mt_lock);
  return 0;
}

// Sends the URL's request on another server's connection `lc`: the
// parent's message id, or -1 with the session error set.
int sendElsewhere(LDAP *ld, LDAPConn *def, LDAPConn *lc, const LDAPURLDesc *desc, int attrsonly) {
  CL_DEBUG(kLevelTrace, "ldap_url_search_direct: URL pointing to non-default server\n");
  // Bound as a referred server is: through the rebind procedure only.
  int brc = send_referral_bind_request(ld, lc->lconn_msgtable);
  if (brc == LDAP_SERVER_DOWN || brc == LDAP_NO_MEMORY)
    return fail(ld, brc);
  if (brc != 0)
    CL_DEBUG(kLevelTrace, "ldap_url_search_direct: Bind failed with error = %d. Ignoring.\n", brc);
  LDAPMessage *childReq = nullptr, *parentReq = nullptr;
  int rc = makeRequest(ld, lc, desc, attrsonly, -1, true, &childReq);
  if (rc == 0) {
    // The parent holds a copy of the request as it went out.
    rc = makeRequest(ld, def, desc, attrsonly, childReq->lm_msgid, false, &parentReq);
    if (rc == 0) {
      parentReq->lm_msgid = ldap_msg_table_get_next_msgid(def->lconn_msgtable);
      if (parentReq->lm_msgid < 0) {
        parentReq->lm_msgid = 0;
        rc = LDAP_LOCAL_ERROR;
      }
    }
  }
  bool parentStored = false;
  if (rc == 0)
    rc = linkRows(ld, parentReq, childReq, &parentStored);
  if (rc == 0)
    rc = ldap_msg_table_send_message(lc->lconn_msgtable, ld, childReq, nullptr);
  if (rc != 0) {
    // Each request record goes with its row when it is in one.
    ldap_msgdestroy(childReq);
    if (parentReq) {
      int p = parentReq->lm_msgid;
      if (!parentStored)
        free_msg(parentReq, 0);
      if (p > 0)
        ldap_msg_table_release_msgid(def->lconn_msgtable, p);
    }
    return fail(ld, rc);
  }
  return parentReq->lm_msgid;
}

} // namespace

extern "C" {

int ldap_url_search_direct(LDAP *ld, const char *url, int attrsonly) {
  LDAPURLDesc *desc = nullptr;
  if (!url || ldap_url_parse(url, &desc) != 0)
    return fail(ld, LDAP_PARAM_ERROR);
  LDAPConn *def = get_default_connection(ld);
  if (!def || !def->lconn_msgtable) {
    CL_DEBUG(kLevelTrace, "ldap_url_search_direct: NULL default server or table \n");
    ldap_free_urldesc(desc);
    return fail(ld, LDAP_PARAM_ERROR);
  }
  int result = 0;
  LDAPConn *lc = find_ldap_connection(ld, desc->lud_host, desc->lud_port, 1, &result, 1);
  int id = -1;
  if (!lc || !lc->lconn_msgtable) {
    CL_DEBUG(kLevelTrace, "ldap_url_search_direct: NULL server or table\n ");
    if (result != 0)
      ldap_set_lderrno_direct(ld, result, nullptr, nullptr);
  } else if (lc == def || lc == ld->ld_defconn) {
    LDAPMessage *req = nullptr;
    int rc = makeRequest(ld, lc, desc, attrsonly, -1, true, &req);
    if (rc == 0 && (rc = ldap_msg_table_send_message(lc->lconn_msgtable, ld, req, nullptr)) != 0)
      ldap_msgdestroy(req);
    if (rc == 0)
      id = req->lm_msgid;
    else
      fail(ld, rc);
  } else {
    id = sendElsewhere(ld, def, lc, desc, attrsonly);
  }
  ldap_free_urldesc(desc);
  return id;
}

int ldap_url_search(LDAP *ld, const char *url, int attrsonly) {
  return framed(ld, -1, [&] { return ldap_url_search_direct(ld, url, attrsonly); });
}

int ldap_url_search_st(LDAP *ld, const char *url, int attrsonly, struct timeval *timeout, LDAPMessage **res) {
  return framed(ld, static_cast<int>(LDAP_PARAM_ERROR), [&] {
    if (!url || !res) {
      ldap_set_lderrno_direct(ld, LDAP_PARAM_ERROR, nullptr, nullptr);
      return static_cast<int>(LDAP_PARAM_ERROR);
    }
    *res = nullptr;
    int id = ldap_url_search_direct(ld, url, attrsonly);
    if (id == -1)
      return ldap_get_errno_direct(ld);
    int type = ldap_result_int(ld, id, LDAP_MSG_ALL, timeout, res);
    if (type == 0) {
      // Late results are thrown away when they come.
      ldap_set_lderrno_direct(ld, LDAP_TIMEOUT, nullptr, nullptr);
      set_flag(ld, id, kRowReleaseWhenDone);
      *res = nullptr;
      return static_cast<int>(LDAP_TIMEOUT);
    }
    if (type == -1)
      return ldap_get_errno_direct(ld);
    return 0;
  });
}

int ldap_url_search_s(LDAP *ld, const char *url, int attrsonly, LDAPMessage **res) {
  return ldap_url_search_st(ld, url, attrsonly, nullptr, res);
}

} // extern "C"
