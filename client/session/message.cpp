// message.cpp - the message record: creating and freeing messages, the
// walks along a row's chain, and the test for final responses.
//
// A response handed to the caller stays linked in its row's chain until the
// caller frees it; freeing the last message of a complete row releases the
// row and its id.
#include "client/session/session_internal.h"

#include <cstdlib>

using namespace dirclient;

extern "C" {

// Creates and frees message records and walks the chain a caller holds. A record begins zeroed and
// tied to a connection, then serves as a request held by its row or a response linked in the row's
// chain. Requests leave through ldap_msgdestroy, responses through ldap_msgfree_direct; both take
// the table's mt_lock themselves, so callers must not hold it. ldap_msgfree and the walks do their
// work between ldap_start_operation and ldap_end_operation.
LDAPMessage *ldap_msginit(LDAPConn *lc) {
  auto *m = static_cast<LDAPMessage *>(std::calloc(1, sizeof(LDAPMessage)));
  if (!m)
    return nullptr;
  m->lm_msgtype = 0x30;
  m->lm_conn = lc;
  return m;
}

// Only all == 1 follows lm_next; with another value just msg goes. Nothing is unlinked here, so
// neighbours and row pointers must be put right beforehand.
void free_msg(LDAPMessage *msg, int all) {
  while (msg) {
    CL_DEBUG(kLevelTrace, "free_msg: msg(%p), all(%d)\n", static_cast<void *>(msg), all);
    LDAPMessage *next = msg->lm_next;
    fber_free(msg->lm_ber);
    std::free(msg);
    if (all != 1)
      break;
    msg = next;
  }
}

void ldap_msgdestroy(LDAPMessage *msg) {
  if (!msg)
    return;
  LDAPMsgTable *t = msg->lm_conn ? msg->lm_conn->lconn_msgtable : nullptr;
  bool stored = false;
  if (t && msg->lm_msgid > 0 && CL_LOCK(&t->mt_lock) == 0) {
    if (msg->lm_msgid < t->mt_size) {
      // Read before the release, which frees row_request and zeroes the row: a stored msg is gone
      // afterwards and must not reach free_msg again.
      stored = t->mt_rows[msg->lm_msgid].row_request == msg;
      ldap_msg_table_release_msgid_direct(t, msg->lm_msgid);
    }
    CL_UNLOCK(&t->mt_lock);
  }
  if (!stored)
    free_msg(msg, 0);
}

// Search entries and references fall to the default, as more responses follow them; a null msg
// counts as type 0 and gives 0 too.
int is_last_msg(LDAPMessage *msg) {
  int last = 0;
  switch (msg ? msg->lm_msgtype : 0) {
  case LDAP_RES_BIND: case LDAP_RES_SEARCH_RESULT: case LDAP_RES_MODIFY: case LDAP_RES_ADD:
  case LDAP_RES_DELETE: case LDAP_RES_MODRDN: case LDAP_RES_COMPARE: case LDAP_RES_EXTENDED:
    last = 1;
    break;
  default:
    break;
  }
  if (debugOn(kLevelTrace))
    debugLine(kLevelTrace, last ? "is_last_msg: returning TRUE, msgid=%d\n"
                                : "is_last_msg: returning FALSE, msgid=%d\n",
              msg ? msg->lm_msgid : -1);
  return last;
}

int ldap_msgfree_direct(LDAPMessage *msg) {
  if (!msg)
    return 0;
  LDAPMsgTable *t = msg->lm_conn ? msg->lm_conn->lconn_msgtable : nullptr;
  if (!t) {
    free_msg(msg, 0);
    return 0;
  }
  if (CL_LOCK(&t->mt_lock) != 0)
    return LDAP_LOCK_ERROR;
  // Done for detached messages as well, since they stay linked among themselves.
  if (msg->lm_prev)
    msg->lm_prev->lm_next = msg->lm_next;
  if (msg->lm_next)
    msg->lm_next->lm_prev = msg->lm_prev;
  int id = msg->lm_msgid;
  // A detached message's id may already belong to a new request, so that row is left alone.
  if (!msg->lm_detached && id >= 0 && id < t->mt_size) {
    MsgRow &r = t->mt_rows[id];
    if (r.row_head == msg) {
      CL_DEBUG(kLevelTrace, "ldap_msgfree_direct: removing head message\n");
      r.row_head = msg->lm_next;
    }
    if (r.row_tail == msg)
      r.row_tail = msg->lm_prev;
    // The hand-out position moves on too, or the row would keep a pointer to freed memory.
    if (r.row_next_out == msg)
      r.row_next_out = msg->lm_next;
    // In a complete row holding A and B, freeing A makes B the head and the row stays; freeing B
    // empties it and gives the id back.
    if (id > 0 && (r.row_flags & kRowComplete) && !r.row_head)
      ldap_msg_table_release_msgid_direct(t, id);
  }
  msg->lm_next = msg->lm_prev = nullptr;
  CL_UNLOCK(&t->mt_lock);
  free_msg(msg, 0);
  return 0;
}

// Frees a chain the caller holds, message by message: from msg to the
// end of what its row has handed out. Responses that arrived after it and
// were not handed out yet stay for the next wait.
void free_chain_handed_out(LDAPMessage *msg) {
  LDAPMessage *stop = nullptr;
  LDAPMsgTable *t = msg && msg->lm_conn ? msg->lm_conn->lconn_msgtable : nullptr;
  // With A, B, C chained and row_next_out at C, the loop frees A and B. A detached chain was
  // already cut at that point, so stop stays null and the walk runs to its end.
  if (t && !msg->lm_detached && CL_LOCK(&t->mt_lock) == 0) {
    if (msg->lm_msgid >= 0 && msg->lm_msgid < t->mt_size)
      stop = t->mt_rows[msg->lm_msgid].row_next_out;
    // Unlocked before the loop because ldap_msgfree_direct takes the same lock for each message.
    CL_UNLOCK(&t->mt_lock);
  }
  while (msg && msg != stop) {
    LDAPMessage *next = msg->lm_next;
    ldap_msgfree_direct(msg);
    msg = next;
  }
}

// A return of 0 does not prove that msg was freed: a message without connection or handle, or an
// operation that cannot start, gives 0 as well.
int ldap_msgfree(LDAPMessage *msg) {
  CL_DEBUG(kLevelTrace, "ldap_msgfree entered, msg=%p\n", static_cast<void *>(msg));
  if (!msg)
    return 0;
  if (!msg->lm_conn) {
    CL_DEBUG(kLevelError, "ldap_msgfree: server pointer NULL\n");
    return 0;
  }
  LDAP *ld = msg->lm_conn->lconn_ld;
  if (!ld) {
    CL_DEBUG(kLevelError, "ldap_msgfree: ld pointer NULL\n");
    return 0;
  }
  if (ldap_start_operation(ld) != 0)
    return 0;
  int rc = ldap_msgfree_direct(msg);
  ldap_end_operation(ld);
  return rc;
}

int ldap_msgid(LDAPMessage *msg) {
  CL_DEBUG(kLevelTrace, "ldap_msgid: msg(%p)\n", static_cast<void *>(msg));
  return msg ? msg->lm_msgid : -1;
}

int ldap_msgtype(LDAPMessage *msg) { return msg ? msg->lm_msgtype : 0; }

LDAPMessage *ldap_first_message_direct(LDAP *ld, LDAPMessage *chain) {
  ldap_set_lderrno_direct(ld, 0, nullptr, nullptr);
  return chain;
}

LDAPMessage *ldap_next_message_direct(LDAP *ld, LDAPMessage *msg) {
  ldap_set_lderrno_direct(ld, 0, nullptr, nullptr);
  return msg ? msg->lm_next : nullptr;
}

LDAPMessage *ldap_first_message(LDAP *ld, LDAPMessage *chain) {
  CL_DEBUG(kLevelTrace, "ldap_first_message: ld(%p) res(%p)\n", static_cast<void *>(ld),
           static_cast<void *>(chain));
  if (ldap_start_operation(ld) != 0)
    return nullptr;
  LDAPMessage *m = ldap_first_message_direct(ld, chain);
  ldap_end_operation(ld);
  CL_DEBUG(kLevelTrace, "ldap_first_message: returning (%p)\n", static_cast<void *>(m));
  return m;
}

LDAPMessage *ldap_next_message(LDAP *ld, LDAPMessage *msg) {
  CL_DEBUG(kLevelTrace, "ldap_next_message: ld(%p) msg(%p)\n", static_cast<void *>(ld),
           static_cast<void *>(msg));
  if (ldap_start_operation(ld) != 0)
    return nullptr;
  LDAPMessage *m = ldap_next_message_direct(ld, msg);
  ldap_end_operation(ld);
  CL_DEBUG(kLevelTrace, "ldap_next_message: returning (%p)\n", static_cast<void *>(m));
  return m;
}

// Counts from chain onwards whatever the type: two entries and their result give 3. An empty chain
// gives 0, a refused operation -1.
int ldap_count_messages(LDAP *ld, LDAPMessage *chain) {
  CL_DEBUG(kLevelTrace, "ldap_count_messages: ld(%p) res(%p)\n", static_cast<void *>(ld),
           static_cast<void *>(chain));
  if (ldap_start_operation(ld) != 0)
    return -1;
  ldap_set_lderrno_direct(ld, 0, nullptr, nullptr);
  int n = 0;
  for (LDAPMessage *m = chain; m; m = m->lm_next)
    ++n;
  ldap_end_operation(ld);
  CL_DEBUG(kLevelTrace, "ldap_count_messages: returning (%d)\n", n);
  return n;
}

} // extern "C"
