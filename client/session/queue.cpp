// queue.cpp - placing received messages: the table's queue of responses
// read from the socket, and filing them into the rows of their requests.
#include "client/session/session_internal.h"

using namespace dirclient;

extern "C" {

// Moves received messages in two stages, so that the socket reader can store one without holding
// mt_lock. put_msg_in_queue appends under mt_queue_lock alone; flush_queue later detaches the
// whole list and offers each message to put_msg_in_table, which links it into the row indexed by
// its message id. Messages that cannot be stored are freed.
void put_msg_in_queue(LDAPMsgTable *t, LDAPMessage *msg) {
  if (!t || !msg)
    return;
  int rc = CL_LOCK(&t->mt_queue_lock);
  if (rc != 0) {
    CL_DEBUG(kLevelError, "put_msg_in_queue: failed to lock queue, rc=%d\n", rc);
    free_msg(msg, 0);
    return;
  }
  CL_DEBUG(kLevelTrace, "put_msg_in_queue: storing msgid=%d in queue\n", msg->lm_msgid);
  msg->lm_next = nullptr;
  if (t->mt_queue_tail)
    t->mt_queue_tail->lm_next = msg;
  else
    t->mt_queue_head = msg;
  t->mt_queue_tail = msg;
  CL_UNLOCK(&t->mt_queue_lock);
}

// Called with mt_lock held.
int put_msg_in_table(LDAPMsgTable *t, LDAPMessage *msg) {
  if (!t || !msg)
    return LDAP_PARAM_ERROR;
  CL_DEBUG(kLevelTrace, "put_msg_in_table: storing msgtype=0x%x, msgid=%d in table\n",
           msg->lm_msgtype, msg->lm_msgid);
  int id = msg->lm_msgid;
  if (id < 0 || id >= t->mt_size) {
    CL_DEBUG(kLevelTrace, "put_msg_in_table: BAD Msg (%d), throw it.\n", id);
    return LDAP_OTHER;
  }
  MsgRow &r = t->mt_rows[id];
  if (r.row_flags & kRowAbandoned) {
    CL_DEBUG(kLevelTrace, "put_msg_in_table: Cant store msg since abandon issued for msgid %d\n", id);
    return LDAP_OTHER;
  }
  // Id 0 carries messages that answer no request, so only other ids need one.
  if (!r.row_request && id != 0) {
    CL_DEBUG(kLevelTrace, "put_msg_in_table: No corresponding request msg found.\n");
    return LDAP_OTHER;
  }
  msg->lm_next = nullptr;
  if (!r.row_head) {
    msg->lm_prev = nullptr;
    r.row_head = r.row_tail = r.row_next_out = msg;
  } else {
    msg->lm_prev = r.row_tail;
    r.row_tail->lm_next = msg;
    r.row_tail = msg;
    // A null row_next_out here means all earlier messages were handed out, so the new one is next.
    if (!r.row_next_out)
      r.row_next_out = msg;
  }
  if (id != 0 && is_last_msg(msg)) {
    r.row_flags |= kRowComplete;
    // Comes last because releasing the row may take the message with it; neither is used
    // afterwards.
    if (r.row_flags & kRowReleaseWhenDone)
      ldap_msg_table_release_msgid_direct(t, id);
  }
  return 0;
}

// Called with mt_lock held.
void flush_queue(LDAPMsgTable *t) {
  if (CL_LOCK(&t->mt_queue_lock) != 0) {
    CL_DEBUG(kLevelError, "flush_queue: failed to lock queue!\n");
    return;
  }
  // Detaching the list in one step keeps mt_queue_lock from being held during filing.
  LDAPMessage *m = t->mt_queue_head;
  t->mt_queue_head = t->mt_queue_tail = nullptr;
  CL_UNLOCK(&t->mt_queue_lock);
  while (m) {
    // Read beforehand, since filing clears lm_next and may release the message.
    LDAPMessage *next = m->lm_next;
    m->lm_next = nullptr;
    if (put_msg_in_table(t, m) != 0)
      free_msg(m, 0);
    m = next;
  }
}

} // extern "C"
