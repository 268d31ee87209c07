// classify.cpp - what the result collection does with each message of a
// request that follows referrals: a search reference or a result with a
// referral is followed at once and something else is handed out in its
// place; a final result of a top-level request ends with what its
// referrals left (the error text of URLs that could not be followed, or a
// failed result of a followed reference's search).
#include "client/referral/referral_internal.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace dirclient;

namespace dirclient {

void dropMessage(LDAPMessage *msg) {
  remove_msg_from_table(msg);
  free_msg(msg, 0);
}

BerElement *requestReader(const LDAPMessage *request) {
  if (!request || !request->lm_ber)
    return nullptr;
  struct berval bv;
  bv.bv_val = request->lm_ber->buf;
  bv.bv_len = static_cast<ber_len_t>(request->lm_ber->ptr - request->lm_ber->buf);
  return fber_init2(&bv);
}

} // namespace dirclient

namespace {

// Replaces `old` by `m` in a row's chain. mt_lock held.
void replaceInChain(MsgRow &r, LDAPMessage *old, LDAPMessage *m) {
  m->lm_prev = old->lm_prev;
  m->lm_next = old->lm_next;
  if (old->lm_prev)
    old->lm_prev->lm_next = m;
  else
    r.row_head = m;
  if (old->lm_next)
    old->lm_next->lm_prev = m;
  else
    r.row_tail = m;
  if (r.row_next_out == old)
    r.row_next_out = m;
  old->lm_next = old->lm_prev = nullptr;
}

} // namespace

extern "C" {

int check_and_set_return_msg(LDAP *ld, LDAPMessage *msg, LDAPMessage **out) {
  *out = nullptr;
  LDAPMsgTable *t = msg->lm_conn->lconn_msgtable;
  if (CL_LOCK(&t->mt_lock) != 0) {
    ldap_set_lderrno_direct(ld, LDAP_LOCK_ERROR, nullptr, nullptr);
    return LDAP_LOCK_ERROR;
  }
  int rc = 0;
  LDAPMessage *m = nullptr;
  if (is_last_msg(msg))
    m = take_final_error(t, msg->lm_msgid, &rc);
  if (m) {
    // The request's own final result was never handed out: the one made
    // here takes its place.
    replaceInChain(t->mt_rows[msg->lm_msgid], msg, m);
    free_msg(msg, 0);
    msg = m;
  }
  CL_UNLOCK(&t->mt_lock);
  if (rc != 0)
    ldap_set_lderrno_direct(ld, rc, nullptr, nullptr);
  *out = msg;
  return rc;
}

LDAPMessage *chase_v2_referrals(LDAP *ld, LDAPMessage *msg, const char *text,
                                struct timeval *timeout, int *err, int hops) {
  *err = 0;
  const char *marker = nullptr;
  size_t n = std::strlen(LDAP_REF_STR_W);
  for (const char *p = text; p && *p && !marker; ++p)
    if (strncasecmp(p, LDAP_REF_STR_W, n) == 0)
      marker = p;
  if (!marker)
    return msg;
  LDAPMessage *delivered = nullptr;
  const char *p = marker + n;
  while (*p) {
    const char *nl = std::strchr(p, '\n');
    std::string url = nl ? std::string(p, nl) : std::string(p);
    p = nl ? nl + 1 : p + url.size();
    if (url.empty())
      continue;
    // Each URL is followed as a list of its own, which the chase frees.
    char **one = static_cast<char **>(std::calloc(2, sizeof(char *)));
    if (!one || !(one[0] = strdup(url.c_str()))) {
      std::free(one);
      *err = LDAP_NO_MEMORY;
      return nullptr;
    }
    delivered = chase_v3_referrals(ld, one, msg, timeout, err, hops);
    if (delivered || *err == 0 || *err == kChaseGoOn)
      break;
  }
  return delivered;
}

int look_for_referrals(LDAP *ld, LDAPMessage *msg, LDAPMessage **out, struct timeval *timeout,
                       int *err, int hops) {
  *out = msg;
  *err = 0;
  BerElement *ber = privateCopy(msg);
  if (!ber) {
    *err = LDAP_NO_MEMORY;
    *out = nullptr;
    return -1;
  }
  char **urls = nullptr;
  if (msg->lm_msgtype == LDAP_RES_SEARCH_REFERENCE) {
    if (fber_scanf(ber, "{v}", &urls) != LBER_DEFAULT) {
      *out = chase_v3_referrals(ld, urls, msg, timeout, err, hops - 1);
    } else {
      *err = LDAP_DECODING_ERROR;
      *out = nullptr;
    }
  } else {
    long code = 0;
    char *matched = nullptr, *text = nullptr;
    if (fber_scanf(ber, "{iaa", &code, &matched, &text) == LBER_DEFAULT) {
      // Not a result that can be read: handed out as it is.
      *err = check_and_set_return_msg(ld, msg, out);
    } else if (code == LDAP_REFERRAL) {
      ber_len_t len = 0;
      if (fber_peek_tag(ber, &len) == 0xA3 && fber_scanf(ber, "v", &urls) == LBER_DEFAULT)
        urls = nullptr;
      *out = chase_v3_referrals(ld, urls, msg, timeout, err, hops - 1);
    } else if (code == 0 || ld->ld_version != 2) {
      *err = check_and_set_return_msg(ld, msg, out);
    } else {
      *out = chase_v2_referrals(ld, msg, text, timeout, err, hops - 1);
      if (*out == msg)
        *err = check_and_set_return_msg(ld, msg, out); // no referral in the text
    }
    std::free(matched);
    std::free(text);
  }
  fber_free(ber);
  if (*out)
    return (*out)->lm_msgtype;
  // Nothing handed out. A message whose referral could not be followed
  // was the library's own and goes now; one whose child still runs (the
  // wait ran out of time) stays with it, and one whose child finished was
  // freed with it.
  if (*err != 0 && *err != kChaseGoOn)
    dropMessage(msg);
  return *err == 0 ? 0 : -1;
}

} // extern "C"
