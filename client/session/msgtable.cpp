// msgtable.cpp - the message-id table of a connection and the writing of
// requests.
//
// The message id of a request is the index of its row, so a response is
// filed by direct indexing. Ids go round the table (1 to 65535; row 0
// takes unsolicited responses) and are reused only once their row was
// released. The table grows by 256 rows at a time; a thread that finds it
// full at 65536 rows waits until a row is released.
#include "client/session/session_internal.h"

#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

using namespace dirclient;

namespace {

constexpr int kGrowStep = 256;
constexpr int kMaxRows = 65536;

int g_write_timeout = -2; // -2: not read yet
pthread_once_t g_write_timeout_once = PTHREAD_ONCE_INIT;

void readWriteTimeout() {
  int value = -1;
  if (char *v = envCopy("LDAP_LIB_WRITE_TIMEOUT")) {
    char *end = nullptr;
    long n = std::strtol(v, &end, 10);
    if (end != v && *end == '\0' && n >= 1 && n <= 86400 * 365)
      value = static_cast<int>(n);
    std::free(v);
  }
  g_write_timeout = value;
}

// Marks the connection closed for good after a failed write.
int failWrite(LDAP *ld, LDAPConn *lc) {
  __atomic_store_n(&lc->lconn_closed, 1, __ATOMIC_RELEASE);
  ldap_set_lderrno_direct(ld, LDAP_SERVER_DOWN, nullptr, nullptr);
  return LDAP_SERVER_DOWN;
}

} // namespace

extern "C" {

LDAPMsgTable *ldap_msg_table_init(int rows) {
  if (rows < 2)
    rows = 2;
  auto *t = static_cast<LDAPMsgTable *>(std::calloc(1, sizeof(LDAPMsgTable)));
  if (!t)
    return nullptr;
  t->mt_rows = static_cast<MsgRow *>(std::calloc(static_cast<size_t>(rows), sizeof(MsgRow)));
  if (!t->mt_rows) {
    std::free(t);
    return nullptr;
  }
  t->mt_free = t->mt_size = rows;
  int rc;
  if ((rc = pthread_mutex_init(&t->mt_lock, nullptr)) != 0) {
    CL_DEBUG(kLevelError, "ldap_msg_table_init: pthread_mutex_init failed for table lock, errno %d\n", rc);
  } else if ((rc = pthread_mutex_init(&t->mt_queue_lock, nullptr)) != 0) {
    CL_DEBUG(kLevelError, "ldap_msg_table_init: pthread_mutex_init failed for queue lock, errno %d\n", rc);
    pthread_mutex_destroy(&t->mt_lock);
  } else if ((rc = pthread_cond_init(&t->mt_free_cond, nullptr)) != 0 ||
             (rc = pthread_cond_init(&t->mt_arrival_cond, nullptr)) != 0) {
    CL_DEBUG(kLevelError, "ldap_msg_table_init: pthread_cond_init failed, errno %d\n", rc);
    pthread_mutex_destroy(&t->mt_lock);
    pthread_mutex_destroy(&t->mt_queue_lock);
  } else {
    return t;
  }
  std::free(t->mt_rows);
  std::free(t);
  return nullptr;
}

void ldap_free_table_row(MsgRow *row) {
  free_msg(row->row_request, 0);
  free_msg(row->row_head, 1);
  free_msg(row->row_held, 0);
  if (row->row_child)
    std::free(row->row_child);
  std::free(row->row_parent);
  std::free(row->row_err_text);
  std::memset(row, 0, sizeof *row);
}

void ldap_msg_table_free(LDAPMsgTable *t) {
  if (!t)
    return;
  for (int i = 0; i < t->mt_size; ++i)
    if (t->mt_rows[i].row_flags || t->mt_rows[i].row_head)
      ldap_free_table_row(&t->mt_rows[i]);
  std::free(t->mt_rows);
  free_msg(t->mt_queue_head, 1);
  int rc;
  if ((rc = pthread_mutex_destroy(&t->mt_lock)) != 0)
    CL_DEBUG(kLevelError, "ldap_msg_table_free: pthread_mutex_destroy failed for table lock, errno %d\n", rc);
  if ((rc = pthread_mutex_destroy(&t->mt_queue_lock)) != 0)
    CL_DEBUG(kLevelError, "ldap_msg_table_free: pthread_mutex_destroy failed for queue lock, errno %d\n", rc);
  if ((rc = pthread_cond_destroy(&t->mt_free_cond)) != 0)
    CL_DEBUG(kLevelError, "ldap_msg_table_free: pthread_cond_destroy failed, errno %d\n", rc);
  pthread_cond_destroy(&t->mt_arrival_cond);
  std::free(t);
}

int ldap_msg_table_get_next_msgid(LDAPMsgTable *t) {
  CL_DEBUG(kLevelTrace, "ldap_msg_table_get_next_msgid entered %p\n", static_cast<void *>(t));
  if (!t)
    return -1;
  int rc = CL_LOCK(&t->mt_lock);
  if (rc != 0) {
    CL_DEBUG(kLevelError, "ldap_msg_table_get_next_msgid: failed to lock table, rc=%d\n", rc);
    return -1;
  }
  while (t->mt_free < 2) {
    int size = t->mt_size + kGrowStep;
    MsgRow *rows = size <= kMaxRows
                       ? static_cast<MsgRow *>(std::calloc(static_cast<size_t>(size), sizeof(MsgRow)))
                       : nullptr;
    if (rows) {
      std::memcpy(rows, t->mt_rows, static_cast<size_t>(t->mt_size) * sizeof(MsgRow));
      std::free(t->mt_rows);
      t->mt_rows = rows;
      t->mt_size = size;
      t->mt_free += kGrowStep;
      CL_DEBUG(kLevelTrace, "ldap_msg_table_get_next_msgid: table size increased to %d\n", size);
      break;
    }
    CL_DEBUG(kLevelTrace,
             "ldap_msg_table_get_next_msgid: waiting to get any free msg. No msgid available\n");
    int w = pthread_cond_wait(&t->mt_free_cond, &t->mt_lock);
    if (w != 0)
      CL_DEBUG(kLevelError, "ldap_msg_table_get_next_msgid: pthread_cond_wait failed, errno %d\n", w);
  }
  int found = -1;
  for (int pass = 0; pass < 2 && found < 0; ++pass) {
    int from = pass == 0 ? t->mt_last_id + 1 : 1;
    int to = pass == 0 ? t->mt_size : t->mt_last_id + 1;
    for (int i = from; i < to; ++i) {
      MsgRow &r = t->mt_rows[i];
      if (r.row_flags & kRowInUse)
        continue;
      // A retired (abandoned) row keeps refusing late responses until its
      // id comes round again; only then is it cleared for reuse.
      if (r.row_flags)
        ldap_free_table_row(&r);
      found = i;
      break;
    }
  }
  if (found < 0) {
    t->mt_last_id = 0;
  } else {
    MsgRow &r = t->mt_rows[found];
    r.row_flags = kRowInUse;
    r.row_hops = -1;
    --t->mt_free;
    t->mt_last_id = found;
  }
  CL_UNLOCK(&t->mt_lock);
  CL_DEBUG(kLevelTrace, "ldap_msg_table_get_next_msgid returning %d\n", found);
  return found;
}

void ldap_msg_table_release_msgid_direct(LDAPMsgTable *t, int id) {
  CL_DEBUG(kLevelTrace, "ldap_msg_table_release_msgid_direct: entered\n");
  if (!t || id <= 0 || id >= t->mt_size)
    return;
  MsgRow &r = t->mt_rows[id];
  if (!(r.row_flags & kRowInUse))
    return; // never counted twice
  ldap_free_table_row(&r);
  ++t->mt_free;
  pthread_cond_broadcast(&t->mt_free_cond);
}

void ldap_msg_table_release_msgid(LDAPMsgTable *t, int id) {
  CL_DEBUG(kLevelTrace, "ldap_msg_table_release_msgid entered (table=%p), msgid=%d\n",
           static_cast<void *>(t), id);
  if (!t || CL_LOCK(&t->mt_lock) != 0)
    return;
  ldap_msg_table_release_msgid_direct(t, id);
  CL_UNLOCK(&t->mt_lock);
}

// An abandoned row gives its id back at once: the request and the
// responses not yet handed out are freed, the responses already handed
// out stay with the caller (detached from the row), and the row keeps its
// abandoned mark so that late responses for the old id are still thrown
// away until the id is handed out again. Called with mt_lock held.
int ldap_msg_table_retire_msgid_direct(LDAPMsgTable *t, int id) {
  if (!t || id <= 0 || id >= t->mt_size)
    return LDAP_PARAM_ERROR;
  MsgRow &r = t->mt_rows[id];
  if (!(r.row_flags & kRowInUse))
    return LDAP_PARAM_ERROR;
  ldapmsg *out = r.row_head;
  ldapmsg *stop = r.row_next_out;
  for (ldapmsg *m = out; m && m != stop; m = m->lm_next)
    m->lm_detached = 1;
  if (stop) { // cut the chain in front of what was not handed out
    if (stop->lm_prev)
      stop->lm_prev->lm_next = nullptr;
    if (stop == r.row_head)
      r.row_head = nullptr;
    stop->lm_prev = nullptr;
    free_msg(stop, 1);
  }
  r.row_head = r.row_tail = r.row_next_out = nullptr;
  ldap_free_table_row(&r);
  r.row_flags = kRowAbandoned;
  ++t->mt_free;
  pthread_cond_broadcast(&t->mt_free_cond);
  return 0;
}

int get_write_timeout(void) {
  pthread_once(&g_write_timeout_once, readWriteTimeout);
  return g_write_timeout;
}

int waitOnSocket(int fd, struct timeval *timeout) {
  CL_DEBUG(kLevelConnDetail, "waitOnSocket entered for fd=%d\n", fd);
  int ms = -1;
  int wt = get_write_timeout();
  if (wt != -1) {
    CL_DEBUG(kLevelConnDetail, "waitOnSocket: using timeout sec=%d\n", wt);
    ms = wt * 1000;
  } else if (timeout) {
    CL_DEBUG(kLevelConnDetail, "waitOnSocket: using timeout sec=%d\n", static_cast<int>(timeout->tv_sec));
    ms = static_cast<int>(timeout->tv_sec * 1000 + timeout->tv_usec / 1000);
    if (ms < 0)
      ms = 0;
  } else {
    CL_DEBUG(kLevelConnDetail, "waitOnSocket: using NULL timeout.\n");
  }
  struct pollfd p = {fd, POLLOUT, 0};
  int rc;
  do {
    rc = poll(&p, 1, ms);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0)
    CL_DEBUG(kLevelError, "Error - waitOnSocket: select failed errno %d\n", errno);
  else if (rc == 0)
    CL_DEBUG(kLevelConnDetail, "waitOnSocket: select timed out\n");
  else
    CL_DEBUG(kLevelConnDetail, "waitOnSocket: select rc=%d\n", rc);
  if (rc > 0 && (p.revents & (POLLERR | POLLNVAL)))
    rc = -1;
  CL_DEBUG(kLevelConnDetail, "waitOnSocket returning %d\n", rc);
  return rc;
}

int ldap_write_msg(LDAP *ld, LDAPMessage *msg, struct timeval *timeout) {
  CL_DEBUG(kLevelTrace, "ldap_write_msg entered: ld=%p, lm=%p\n", static_cast<void *>(ld),
           static_cast<void *>(msg));
  if (!msg || !msg->lm_conn)
    return LDAP_PARAM_ERROR;
  LDAPConn *lc = msg->lm_conn;
  if (__atomic_load_n(&lc->lconn_closed, __ATOMIC_ACQUIRE)) {
    CL_DEBUG(kLevelTrace, "ldap_write_msg: Socket connection was closed earlier\n");
    ldap_set_lderrno_direct(ld, LDAP_SERVER_DOWN, nullptr, nullptr);
    return LDAP_SERVER_DOWN;
  }
  if (CL_LOCK(&lc->lconn_write_lock) != 0) {
    ldap_set_lderrno_direct(ld, LDAP_LOCK_ERROR, nullptr, nullptr);
    return LDAP_LOCK_ERROR;
  }
  int rc = 0;
  if (!lc->lconn_connected) {
    int orc = open_ldap_connection(ld, lc);
    if (orc != 0) {
      CL_DEBUG(kLevelTrace, "ldap_write_msg: open_ldap_connection returned error!\n");
      __atomic_store_n(&lc->lconn_closed, 1, __ATOMIC_RELEASE);
      std::free(lc->lconn_canonical);
      lc->lconn_canonical = nullptr;
      CL_UNLOCK(&lc->lconn_write_lock);
      rc = orc == LDAP_CONNECT_ERROR ? LDAP_CONNECT_ERROR : LDAP_SERVER_DOWN;
      ldap_set_lderrno_direct(ld, rc, nullptr, lc->lconn_open_failure);
      return rc;
    }
    lc->lconn_connected = 1;
    CL_DEBUG(kLevelTrace, "ldap_write_msg: connected to host\n");
  }
  // The socket is tried first and waited on only when it would block: a
  // writable socket costs no wait, a full one the same wait as before.
  int fd = lc->lconn_sb->sd;
  for (;;) {
    int f = fber_flush_nb(lc->lconn_sb, msg->lm_ber);
    if (f == 0)
      break;
    if (f == LBER_WOULD_BLOCK_WRITE && waitOnSocket(fd, timeout) > 0)
      continue;
    rc = failWrite(ld, lc);
    break;
  }
  CL_UNLOCK(&lc->lconn_write_lock);
  CL_DEBUG(kLevelTrace, "ldap_write_msg: returning %d\n", rc);
  return rc;
}

int ldap_msg_table_send_message(LDAPMsgTable *t, LDAP *ld, LDAPMessage *msg,
                                struct timeval *timeout) {
  CL_DEBUG(kLevelTrace, "ldap_msg_table_send_message entered: table=%p msg=%p msgid=%d\n",
           static_cast<void *>(t), static_cast<void *>(msg), msg ? msg->lm_msgid : -1);
  if (!t || !msg) {
    ldap_set_lderrno_direct(ld, LDAP_PARAM_ERROR, nullptr, nullptr);
    return LDAP_PARAM_ERROR;
  }
  ldap_set_lderrno_direct(ld, 0, nullptr, nullptr);
  if (CL_LOCK(&t->mt_lock) != 0)
    return LDAP_LOCK_ERROR;
  t->mt_rows[msg->lm_msgid].row_request = msg;
  CL_UNLOCK(&t->mt_lock);
  int rc = ldap_write_msg(ld, msg, timeout);
  if (rc == 0) {
    CL_DEBUG(kLevelTrace, "ldap_msg_table_send_message: returning rc=%d\n", rc);
    return 0;
  }
  CL_DEBUG(kLevelTrace,
           "ldap_msg_table_send_message: failed to send request message, rc=%d, removing request "
           "msg from table\n",
           rc);
  return rc;
}

} // extern "C"
