// reader.cpp - claiming a row to wait on, reading responses from the
// socket, and the wait that alternates between the row and the socket.
//
// The library has no reader thread. Of the threads waiting on one
// connection, one at a time reads the socket (mt_reading), blocking in
// poll for at most its remaining time, and files what it read; the others
// sleep on mt_arrival_cond until it has done so. Nobody spins: an idle
// waiter uses no CPU. A message that has begun to arrive is kept in the
// connection, so a wait that runs out of time part-way loses nothing.
#include "client/session/session_internal.h"

#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

using namespace dirclient;

namespace {

int verify_acquire_row(LDAP *ld, MsgRow *row, int msgid, int all) {
  if (msgid == 0) {
    if (all == 1) {
      CL_DEBUG(kLevelError, "verify_acquire_row: LDAP_MSG_ALL asked for msgid=0 - Error\n");
      ldap_set_lderrno_direct(ld, LDAP_PARAM_ERROR, nullptr, nullptr);
      return -1;
    }
    return 0;
  }
  if (!row->row_request) {
    CL_DEBUG(kLevelTrace, "verify_acquire_row: no request msg present and msgid is non-zero - Error\n");
    ldap_set_lderrno_direct(ld, LDAP_PARAM_ERROR, nullptr, nullptr);
    return -1;
  }
  pthread_t self = pthread_self();
  if (row->row_owned && !pthread_equal(row->row_owner, self)) {
    ldap_set_lderrno_direct(ld, LDAP_LOCAL_ERROR, nullptr, nullptr);
    return -1;
  }
  row->row_owner = self;
  row->row_owned = 1;
  if ((row->row_flags & kRowComplete) && !row->row_next_out && !row->row_child) {
    ldap_set_lderrno_direct(ld, LDAP_LOCAL_ERROR, nullptr, nullptr);
    return -1;
  }
  return 0;
}

int ldap_get_msgid_any(LDAP *ld, LDAPMsgTable *t, int *msgid, int all) {
  CL_DEBUG(kLevelTrace, "ldap_get_msg_any: entered\n");
  *msgid = 0;
  pthread_t self = pthread_self();
  int candidate = 0;
  for (int i = 1; i < t->mt_size; ++i) {
    MsgRow &r = t->mt_rows[i];
    if (!(r.row_flags & kRowInUse))
      continue;
    if (r.row_owned && pthread_equal(r.row_owner, self) &&
        (!(r.row_flags & kRowComplete) || r.row_next_out)) {
      CL_DEBUG(kLevelTrace, "ldap_get_msg_any: found a pre-occupied row for this thread, row-id = %d\n", i);
      *msgid = i;
      return 0;
    }
    if (!candidate && r.row_request && !r.row_owned)
      candidate = i;
  }
  if (!candidate) {
    if (all == 1) {
      CL_DEBUG(kLevelTrace, "Error - ldap_get_msg_any: No free row available in table for msgid=LDAP_RES_ANY\n");
      ldap_set_lderrno_direct(ld, LDAP_PARAM_ERROR, nullptr, nullptr);
      return -1;
    }
    CL_DEBUG(kLevelTrace, "ldap_get_msg_any: returning msgid=0\n");
    return 0;
  }
  int chosen = candidate;
  if (t->mt_last_any != 0 && t->mt_last_any != t->mt_size - 1) {
    for (int i = t->mt_last_any + 1; i < t->mt_size; ++i) {
      MsgRow &r = t->mt_rows[i];
      if ((r.row_flags & kRowInUse) && r.row_request && !r.row_owned) {
        chosen = i;
        break;
      }
    }
  }
  CL_DEBUG(kLevelTrace, "ldap_get_msg_any: will take row-id = %d\n", chosen);
  t->mt_last_any = chosen;
  t->mt_rows[chosen].row_owner = self;
  t->mt_rows[chosen].row_owned = 1;
  *msgid = chosen;
  return 0;
}

// Reads on until one whole message is in the connection's decoder or the
// deadline passes: 1 complete, 0 not yet, -1 failure.
int wait_for_message(LDAPConn *lc, const struct timespec *deadline) {
  for (;;) {
    if (!lc->lconn_rx_ber) {
      lc->lconn_rx_ber = alloc_ber_with_options(lc->lconn_ld);
      if (!lc->lconn_rx_ber)
        return -1;
      lc->lconn_rx_state = 0;
    }
    ber_tag_t tag = fber_get_next_nb(lc->lconn_sb, lc->lconn_rx_ber, &lc->lconn_rx_state);
    if (tag == LBER_DEFAULT)
      return -1;
    if (tag != LBER_WOULD_BLOCK_READ)
      return 1;
    struct pollfd p = {lc->lconn_sb->sd, POLLIN, 0};
    int rc;
    do {
      rc = poll(&p, 1, msUntil(deadline));
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
      CL_DEBUG(kLevelConn, "wait_for_message: select failed with socket error: rc = %d, errno = %d\n",
               rc, errno);
      return -1;
    }
    if (rc == 0)
      return 0;
  }
}

} // namespace

extern "C" {

int verify_msgid_n_acquire_row(LDAP *ld, LDAPMsgTable *t, int *msgid, int all) {
  if (CL_LOCK(&t->mt_lock) != 0) {
    ldap_set_lderrno_direct(ld, LDAP_LOCK_ERROR, nullptr, nullptr);
    return LDAP_LOCK_ERROR;
  }
  CL_DEBUG(kLevelTrace, "verify_msgid_n_acquire_row: ld(%p) table(%p) msgid(%d)\n",
           static_cast<void *>(ld), static_cast<void *>(t), *msgid);
  int rc = 0;
  if (*msgid != -1 && *msgid >= t->mt_size) {
    CL_DEBUG(kLevelTrace, "verify_msgid_n_acquire_row: Bad msgid %d\n", *msgid);
    rc = LDAP_PARAM_ERROR;
    ldap_set_lderrno_direct(ld, rc, nullptr, nullptr);
  } else if (*msgid > 0 && (t->mt_rows[*msgid].row_flags & kRowAbandoned)) {
    // Checked first: an abandoned row has given its request back already.
    CL_DEBUG(kLevelTrace, "verify_msgid_n_acquire_row: Abandon initiated on this msgid\n");
    rc = LDAP_PARAM_ERROR;
    ldap_set_lderrno_direct(ld, rc, nullptr, nullptr);
  } else if (*msgid != -1) {
    if (verify_acquire_row(ld, &t->mt_rows[*msgid], *msgid, all) != 0) {
      CL_DEBUG(kLevelTrace, "verify_msgid_n_acquire_row: Unable to lock the row\n");
      rc = LDAP_LOCAL_ERROR;
      ldap_set_lderrno_direct(ld, rc, nullptr, nullptr);
    }
  } else if (ldap_get_msgid_any(ld, t, msgid, all) != 0) {
    CL_DEBUG(kLevelTrace, "verify_msgid_n_acquire_row: No free row available for this thread\n");
    rc = LDAP_PARAM_ERROR;
    ldap_set_lderrno_direct(ld, rc, nullptr, nullptr);
  }
  if (rc == 0 && *msgid > 0 && (t->mt_rows[*msgid].row_flags & kRowAbandoned)) {
    CL_DEBUG(kLevelTrace, "verify_msgid_n_acquire_row: Abandon initiated on this msgid\n");
    rc = LDAP_PARAM_ERROR;
    ldap_set_lderrno_direct(ld, rc, nullptr, nullptr);
  }
  if (rc == 0)
    CL_DEBUG(kLevelTrace, "verify_msgid_n_acquire_row: returning msgid=%d\n", *msgid);
  CL_UNLOCK(&t->mt_lock);
  return rc;
}

int get_msg_from_table(MsgRow *row, LDAPMessage **out) {
  if (!row->row_next_out)
    return 0;
  *out = row->row_next_out;
  row->row_next_out = row->row_next_out->lm_next;
  return 1;
}

// Reads one message into the table's queue: 1 read, 0 nothing in time,
// -1 or 81 failure (the connection is then closed for good).
int ldap_get_msg(LDAP *ld, LDAPConn *lc, const struct timespec *deadline) {
  if (__atomic_load_n(&lc->lconn_closed, __ATOMIC_ACQUIRE)) {
    CL_DEBUG(kLevelTrace, "ldap_get_msg: Socket connection was closed earlier\n");
    ldap_set_lderrno_direct(ld, LDAP_SERVER_DOWN, nullptr, nullptr);
    return LDAP_SERVER_DOWN;
  }
  if (!lc->lconn_connected) {
    CL_DEBUG(kLevelTrace, "ldap_get_msg: FATAL ERROR - Socket is not yet created\n");
    ldap_set_lderrno_direct(ld, LDAP_SERVER_DOWN, nullptr, nullptr);
    return LDAP_SERVER_DOWN;
  }
  if (CL_LOCK(&lc->lconn_read_lock) != 0) {
    ldap_set_lderrno_direct(ld, LDAP_LOCK_ERROR, nullptr, nullptr);
    return -1;
  }
  lc->lconn_reader = pthread_self();
  int rc = wait_for_message(lc, deadline);
  if (rc == 1) {
    BerElement *ber = lc->lconn_rx_ber;
    lc->lconn_rx_ber = nullptr;
    LDAPMessage *msg = ldap_msginit(lc);
    long id = 0;
    ber_len_t len = 0;
    if (!msg) {
      CL_DEBUG(kLevelTrace, "ldap_get_msg: Failed with memory error\n");
      fber_free(ber);
      ldap_set_lderrno_direct(ld, LDAP_NO_MEMORY, nullptr, nullptr);
      rc = -1;
    } else if (fber_get_int(ber, &id) == LBER_DEFAULT ||
               (msg->lm_msgtype = static_cast<int>(fber_peek_tag(ber, &len))) ==
                   static_cast<int>(LBER_DEFAULT)) {
      // A message that cannot be taken apart leaves the stream out of step.
      fber_free(ber);
      free_msg(msg, 0);
      rc = -1;
    } else {
      msg->lm_msgid = static_cast<int>(id);
      msg->lm_ber = ber;
      put_msg_in_queue(lc->lconn_msgtable, msg);
    }
  }
  if (rc == -1) {
    fber_free(lc->lconn_rx_ber);
    lc->lconn_rx_ber = nullptr;
    __atomic_store_n(&lc->lconn_closed, 1, __ATOMIC_RELEASE);
    ldap_set_lderrno_direct(ld, LDAP_SERVER_DOWN, nullptr, nullptr);
  }
  lc->lconn_reader = pthread_t();
  CL_UNLOCK(&lc->lconn_read_lock);
  return rc;
}

int ldap_msg_table_get_message(LDAP *ld, LDAPMsgTable *t, int msgid, struct timeval *timeout,
                               LDAPMessage **out) {
  CL_DEBUG(kLevelTrace, "ldap_msg_table_get_message entered: %p %lu %p\n", static_cast<void *>(t),
           static_cast<unsigned long>(msgid), static_cast<void *>(out));
  if (!t || !out || msgid < 0 || msgid >= t->mt_size) {
    ldap_set_lderrno_direct(ld, LDAP_PARAM_ERROR, nullptr, nullptr);
    return -1;
  }
  ldap_set_lderrno_direct(ld, 0, nullptr, nullptr);
  if (CL_LOCK(&t->mt_lock) != 0) {
    ldap_set_lderrno_direct(ld, LDAP_LOCK_ERROR, nullptr, nullptr);
    return -1;
  }
  int rc = -1;
  MsgRow *row = &t->mt_rows[msgid];
  if (msgid > 0 && (row->row_flags & kRowComplete) && !row->row_next_out) {
    // Everything was handed out already; the result made from referrals
    // that could not be followed, or a failed result kept while they were
    // followed, is handed out now, after what the caller holds.
    int made = 0;
    LDAPMessage *m = take_final_error(t, msgid, &made);
    if (m) {
      m->lm_prev = row->row_tail;
      if (row->row_tail)
        row->row_tail->lm_next = m;
      else
        row->row_head = m;
      row->row_tail = m;
      *out = m;
      rc = m->lm_msgtype;
    } else {
      ldap_set_lderrno_direct(ld, made ? made : LDAP_PARAM_ERROR, nullptr, nullptr);
    }
    CL_UNLOCK(&t->mt_lock);
    return rc;
  }
  struct timespec deadline;
  if (timeout)
    deadlineAfter(timeout, &deadline);
  LDAPConn *lc = t->mt_conn;
  for (;;) {
    row = &t->mt_rows[msgid]; // the array may have been replaced meanwhile
    if (msgid > 0 && (row->row_flags & kRowAbandoned)) {
      // Abandoned by another thread while this one waited.
      ldap_set_lderrno_direct(ld, LDAP_PARAM_ERROR, nullptr, nullptr);
      break;
    }
    flush_queue(t);
    if (get_msg_from_table(row, out)) {
      rc = (*out)->lm_msgtype;
      break;
    }
    if (timeout && msUntil(&deadline) == 0 && t->mt_reading) {
      rc = 0;
      break;
    }
    if (t->mt_reading) {
      // Another thread reads; it wakes us when it has filed something.
      if (timeout)
        pthread_cond_timedwait(&t->mt_arrival_cond, &t->mt_lock, &deadline);
      else
        pthread_cond_wait(&t->mt_arrival_cond, &t->mt_lock);
      continue;
    }
    t->mt_reading = 1;
    CL_UNLOCK(&t->mt_lock);
    int r = ldap_get_msg(ld, lc, timeout ? &deadline : nullptr);
    int lockrc = CL_LOCK(&t->mt_lock);
    if (lockrc != 0) {
      // Without the lock the table cannot be touched; the flag stays set
      // and the others wait out their limits.
      ldap_set_lderrno_direct(ld, LDAP_LOCK_ERROR, nullptr, nullptr);
      return -1;
    }
    t->mt_reading = 0;
    flush_queue(t);
    pthread_cond_broadcast(&t->mt_arrival_cond);
    if (r != 0 && r != 1) {
      rc = -1;
      break;
    }
    if (r == 0 && timeout && msUntil(&deadline) == 0) {
      row = &t->mt_rows[msgid];
      if (get_msg_from_table(row, out)) {
        rc = (*out)->lm_msgtype;
        break;
      }
      rc = 0;
      break;
    }
  }
  CL_UNLOCK(&t->mt_lock);
  CL_DEBUG(kLevelTrace, "ldap_msg_table_get_message: returning rc=%d\n", rc);
  return rc;
}

} // extern "C"
