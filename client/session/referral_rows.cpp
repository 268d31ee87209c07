// referral_rows.cpp - rows of requests repeated to referred servers: the
// links between a request's row (the parent) and the row of its repeat on
// another connection (the child), moving the child's responses into the
// parent's chain, releasing finished children, and the results made for
// a parent whose referrals ran into errors.
//
// Each operation takes one table's lock at a time; two are never held
// together.
#include "client/session/session_internal.h"

#include <cstdlib>
#include <cstring>

using namespace dirclient;

namespace {

// The result code of a result message (read from a private copy), or -1.
int resultCode(LDAPMessage *msg) {
  BerElement *ber = privateCopy(msg);
  long code = -1;
  if (!ber || fber_scanf(ber, "{i", &code) == LBER_DEFAULT)
    code = -1;
  fber_free(ber);
  return static_cast<int>(code);
}

// Walks up from a row to its topmost row: the table and id found.
void topmost(LDAPMsgTable **t, int *id) {
  for (;;) {
    if (CL_LOCK(&(*t)->mt_lock) != 0)
      return;
    RowParent *p = (*t)->mt_rows[*id].row_parent;
    LDAPMsgTable *pt = p ? p->table : nullptr;
    int pid = p ? p->id : 0;
    CL_UNLOCK(&(*t)->mt_lock);
    if (!pt)
      return;
    *t = pt;
    *id = pid;
  }
}

// Links a message into a row's chain directly in front of `before` (at
// the end when `before` is null). mt_lock held.
void linkBefore(MsgRow &r, LDAPMessage *msg, LDAPMessage *before) {
  if (!before) {
    msg->lm_next = nullptr;
    msg->lm_prev = r.row_tail;
    if (r.row_tail)
      r.row_tail->lm_next = msg;
    else
      r.row_head = msg;
    r.row_tail = msg;
  } else {
    msg->lm_next = before;
    msg->lm_prev = before->lm_prev;
    if (before->lm_prev)
      before->lm_prev->lm_next = msg;
    else
      r.row_head = msg;
    before->lm_prev = msg;
  }
  // The message is handed out by the caller directly, never again through
  // row_next_out.
}

// Unlinks a message from a row's chain. mt_lock held.
void unlink(MsgRow &r, LDAPMessage *msg) {
  if (msg->lm_prev)
    msg->lm_prev->lm_next = msg->lm_next;
  if (msg->lm_next)
    msg->lm_next->lm_prev = msg->lm_prev;
  if (r.row_head == msg)
    r.row_head = msg->lm_next;
  if (r.row_tail == msg)
    r.row_tail = msg->lm_prev;
  if (r.row_next_out == msg)
    r.row_next_out = msg->lm_next;
  msg->lm_next = msg->lm_prev = nullptr;
}

// A result message with the given message's id, connection and type (a
// reference becomes a search result), code and text; not linked. Null
// when out of memory.
LDAPMessage *makeResult(LDAPMessage *like, int code, const char *text) {
  LDAPMessage *m = ldap_msginit(like->lm_conn);
  BerElement *ber = fber_alloc();
  int type = like->lm_msgtype == LDAP_RES_SEARCH_REFERENCE ? LDAP_RES_SEARCH_RESULT : like->lm_msgtype;
  if (!m || !ber || fber_printf(ber, "t{ess}", static_cast<ber_tag_t>(type), code, "", text ? text : "") == -1) {
    free_msg(m, 0);
    fber_free(ber);
    return nullptr;
  }
  fber_reset(ber, 1);
  m->lm_msgid = like->lm_msgid;
  m->lm_msgtype = type;
  m->lm_ber = ber;
  return m;
}

} // namespace

extern "C" {

int get_return_error_msg(LDAPMessage *msg, int code, const char *text, LDAPMessage **out) {
  *out = nullptr;
  LDAPMessage *m = makeResult(msg, code, text);
  if (!m)
    return LDAP_NO_MEMORY;
  // In front of the given message in its chain.
  m->lm_next = msg;
  m->lm_prev = msg->lm_prev;
  if (msg->lm_prev)
    msg->lm_prev->lm_next = m;
  msg->lm_prev = m;
  *out = m;
  return code;
}

int set_parent_child_pointers(LDAPMessage *trigger, LDAPMsgTable *child, int childId) {
  LDAPMsgTable *parent = trigger->lm_conn->lconn_msgtable;
  int pid = trigger->lm_msgid;
  auto *rc = static_cast<RowChild *>(std::calloc(1, sizeof(RowChild)));
  auto *rp = static_cast<RowParent *>(std::calloc(1, sizeof(RowParent)));
  if (!rc || !rp) {
    std::free(rc);
    std::free(rp);
    return LDAP_NO_MEMORY;
  }
  *rc = {child, childId, trigger};
  *rp = {parent, pid};
  if (CL_LOCK(&parent->mt_lock) != 0) {
    std::free(rc);
    std::free(rp);
    return LDAP_LOCK_ERROR;
  }
  std::free(parent->mt_rows[pid].row_child);
  parent->mt_rows[pid].row_child = rc;
  int hops = parent->mt_rows[pid].row_hops;
  CL_UNLOCK(&parent->mt_lock);
  if (CL_LOCK(&child->mt_lock) != 0) {
    std::free(rp);
    return LDAP_LOCK_ERROR;
  }
  MsgRow &c = child->mt_rows[childId];
  std::free(c.row_parent);
  c.row_parent = rp;
  c.row_hops = hops - 1;
  c.row_flags |= kRowSettingsFixed | kRowChase;
  CL_UNLOCK(&child->mt_lock);
  return 0;
}

void remove_msg_from_table(LDAPMessage *msg) {
  LDAPMsgTable *t = msg->lm_conn->lconn_msgtable;
  if (CL_LOCK(&t->mt_lock) != 0)
    return;
  unlink(t->mt_rows[msg->lm_msgid], msg);
  CL_UNLOCK(&t->mt_lock);
}

int delete_row_if_all_done(LDAPMsgTable *t, int id) {
  if (CL_LOCK(&t->mt_lock) != 0)
    return 0;
  MsgRow &r = t->mt_rows[id];
  int done = (r.row_flags & kRowComplete) && !r.row_head && !r.row_child;
  if (done)
    ldap_msg_table_release_msgid_direct(t, id);
  CL_UNLOCK(&t->mt_lock);
  return done;
}

// Keeps a child's failed search result as the topmost row's held result
// (the first one only), frees a successful one. *msgp becomes null.
static void set_err_msg(LDAPMsgTable *t, int id, LDAPMessage **msgp) {
  LDAPMessage *msg = *msgp;
  *msgp = nullptr;
  if (resultCode(msg) == 0) {
    free_msg(msg, 0);
    return;
  }
  topmost(&t, &id);
  if (CL_LOCK(&t->mt_lock) != 0) {
    free_msg(msg, 0);
    return;
  }
  MsgRow &top = t->mt_rows[id];
  if (!top.row_held) {
    msg->lm_next = msg->lm_prev = nullptr;
    msg->lm_msgid = id;
    msg->lm_conn = t->mt_conn;
    top.row_held = msg;
    msg = nullptr;
  }
  CL_UNLOCK(&t->mt_lock);
  free_msg(msg, 0);
}

int store_msg_in_table(LDAPMessage **msgp, LDAPMsgTable *t, int id, int childDone) {
  LDAPMessage *msg = *msgp;
  if (CL_LOCK(&t->mt_lock) != 0)
    return 0;
  MsgRow *r = &t->mt_rows[id];
  LDAPMessage *trig = r->row_child ? r->row_child->trigger : nullptr;
  msg->lm_msgid = id;
  msg->lm_conn = t->mt_conn;
  int filed = 1;
  if (msg->lm_msgtype == LDAP_RES_SEARCH_RESULT) {
    CL_UNLOCK(&t->mt_lock);
    set_err_msg(t, id, msgp);
    if (CL_LOCK(&t->mt_lock) != 0)
      return 0;
    r = &t->mt_rows[id];
    msg = nullptr;
    if (!trig || trig->lm_msgtype != LDAP_RES_SEARCH_RESULT) {
      filed = 0; // a reference's search: its result is not passed on
    } else {
      // The parent's own result carried the referral: its final result.
      if (!r->row_parent && r->row_err_text) {
        msg = makeResult(trig, r->row_err_code, r->row_err_text);
        free_msg(r->row_held, 0);
        r->row_held = nullptr;
        std::free(r->row_err_text);
        r->row_err_text = nullptr;
      } else if (!r->row_parent && r->row_held) {
        msg = r->row_held;
        r->row_held = nullptr;
      } else {
        msg = makeResult(trig, 0, nullptr);
      }
      filed = msg != nullptr;
    }
  }
  if (filed) {
    linkBefore(*r, msg, trig);
    if (is_last_msg(msg))
      r->row_flags |= kRowComplete;
  }
  if (childDone == 1 && trig) {
    unlink(*r, trig);
    free_msg(trig, 0);
    std::free(r->row_child);
    r->row_child = nullptr;
  }
  CL_UNLOCK(&t->mt_lock);
  *msgp = filed ? msg : nullptr;
  return filed;
}

void set_flag(LDAP *ld, int id, int flag) {
  LDAPConn *lc = get_default_connection(ld);
  LDAPMsgTable *t = lc ? lc->lconn_msgtable : nullptr;
  while (t) {
    if (CL_LOCK(&t->mt_lock) != 0) {
      if (ld)
        ldap_set_lderrno_direct(ld, LDAP_LOCK_ERROR, nullptr, nullptr);
      return;
    }
    t->mt_rows[id].row_flags |= flag;
    RowChild *c = t->mt_rows[id].row_child;
    LDAPMsgTable *next = c ? c->table : nullptr;
    int nid = c ? c->id : 0;
    CL_UNLOCK(&t->mt_lock);
    t = next;
    id = nid;
  }
}

void cleanup_table_and_references(LDAP *ld, LDAPMsgTable *t, int id) {
  if (CL_LOCK(&t->mt_lock) != 0) {
    ldap_set_lderrno_direct(ld, LDAP_LOCK_ERROR, nullptr, nullptr);
    return;
  }
  MsgRow &r = t->mt_rows[id];
  LDAPMsgTable *pt = nullptr;
  int pid = 0;
  if (r.row_owned && pthread_equal(r.row_owner, pthread_self()) && r.row_parent) {
    pt = r.row_parent->table;
    pid = r.row_parent->id;
    ldap_msg_table_release_msgid_direct(t, id);
  }
  CL_UNLOCK(&t->mt_lock);
  if (!pt)
    return;
  if (CL_LOCK(&pt->mt_lock) != 0) {
    ldap_set_lderrno_direct(ld, LDAP_LOCK_ERROR, nullptr, nullptr);
    return;
  }
  std::free(pt->mt_rows[pid].row_child);
  pt->mt_rows[pid].row_child = nullptr;
  CL_UNLOCK(&pt->mt_lock);
  ldap_set_lderrno_direct(ld, 0, nullptr, nullptr);
}

} // extern "C"
