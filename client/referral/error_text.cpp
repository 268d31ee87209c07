// error_text.cpp - what a chain of referrals keeps on its topmost request:
// the text of the URLs that could not be followed with the code of the
// first failure, and the failed result of a followed reference's search;
// and the result made from them when the request ends.
#include "client/referral/referral_internal.h"

#include <cstdlib>
#include <cstring>
#include <string>

using namespace dirclient;

extern "C" {

int get_topmost_parent(LDAPMsgTable **t, int *id) {
  for (;;) {
    if (CL_LOCK(&(*t)->mt_lock) != 0)
      return LDAP_LOCK_ERROR; // the lock text was written; the walk stops here
    RowParent *p = (*t)->mt_rows[*id].row_parent;
    if (!p)
      return 0; // its lock held
    LDAPMsgTable *next = p->table;
    int nid = p->id;
    CL_UNLOCK(&(*t)->mt_lock);
    *t = next;
    *id = nid;
  }
}

int append_referral(char **text, const char *url) {
  std::string s = *text ? *text : LDAP_REF_STR_W;
  if (url && *url)
    s.append(url).append("\n");
  else
    s.append(" ");
  char *n = strdup(s.c_str());
  if (!n)
    return LDAP_NO_MEMORY;
  std::free(*text);
  *text = n;
  return 0;
}

int set_referral_error_string(LDAP *ld, LDAPMsgTable *t, int id, const char *url, int code) {
  if (get_topmost_parent(&t, &id) != 0)
    return LDAP_LOCK_ERROR;
  MsgRow &r = t->mt_rows[id];
  bool created = !r.row_err_text;
  int rc = append_referral(&r.row_err_text, url);
  if (rc == 0 && created)
    r.row_err_code = code;
  CL_UNLOCK(&t->mt_lock);
  if (rc != 0)
    ldap_set_lderrno_direct(ld, rc, nullptr, nullptr);
  return rc;
}

int get_res_msgtype(int tag) {
  switch (tag) {
  case 0x4A:
    return LDAP_RES_DELETE;
  case 0x66:
    return LDAP_RES_MODIFY;
  case 0x68:
    return LDAP_RES_ADD;
  case 0x6C:
    return LDAP_RES_MODRDN;
  case 0x6E:
    return LDAP_RES_COMPARE;
  default:
    return LDAP_RES_SEARCH_RESULT;
  }
}

BerElement *get_response_ber(int code, const char *matched, const char *text, int msgid,
                             int msgtype) {
  BerElement *ber = fber_alloc();
  if (!ber)
    return nullptr;
  long id = 0;
  ber_len_t len = 0;
  if (fber_printf(ber, "{it{ess}}", msgid, static_cast<ber_tag_t>(msgtype), code,
                  matched ? matched : "", text ? text : "") == -1) {
    fber_free(ber);
    return nullptr;
  }
  // Turned round and read up to the protocol operation, as a received
  // message is.
  fber_reset(ber, 1);
  if (fber_scanf(ber, "{i", &id) == LBER_DEFAULT || fber_peek_tag(ber, &len) == LBER_DEFAULT) {
    fber_free(ber);
    return nullptr;
  }
  return ber;
}

// mt_lock held. The final result a top-level request ends with when its
// referrals left something: a result made from the error text (the held
// result is then dropped), or the held result. Null when there is none,
// or (with *rc 90) when memory ran out; text and held result are
// consumed either way.
LDAPMessage *take_final_error(LDAPMsgTable *t, int id, int *rc) {
  *rc = 0;
  MsgRow &r = t->mt_rows[id];
  if (r.row_parent)
    return nullptr;
  LDAPMessage *m = nullptr;
  if (r.row_err_text) {
    int type = get_res_msgtype(r.row_request ? r.row_request->lm_msgtype : 0);
    m = ldap_msginit(t->mt_conn);
    BerElement *ber = m ? get_response_ber(r.row_err_code, "", r.row_err_text, id, type) : nullptr;
    if (!ber) {
      free_msg(m, 0);
      m = nullptr;
      *rc = LDAP_NO_MEMORY;
    } else {
      m->lm_msgid = id;
      m->lm_msgtype = type;
      m->lm_ber = ber;
    }
    free_msg(r.row_held, 0);
    r.row_held = nullptr;
    std::free(r.row_err_text);
    r.row_err_text = nullptr;
    r.row_err_code = 0;
  } else if (r.row_held) {
    m = r.row_held;
    r.row_held = nullptr;
    m->lm_msgid = id;
    m->lm_conn = t->mt_conn;
  }
  if (m)
    m->lm_next = m->lm_prev = nullptr;
  return m;
}

} // extern "C"
