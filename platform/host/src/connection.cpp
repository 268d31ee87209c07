// The client-connection record: fresh state, clean-up and destruction.
#include "platform/host/include/host_connection.h"

#include <stdlib.h>
#include <string.h>

#include "platform/host/include/host_operation.h"

namespace {

// Prepares a connection record for use, releases what it owns and lets it be used again. The
// constructor runs initialize, and the destructor runs cleanUp, which may already have been
// called. initialize overwrites pointers without freeing them and creates the locks, so a used
// record must go through cleanUp before it is initialized again. The locks_ flag ties the two
// together by telling whether the locks exist.
void free_list(ConnListNode*& head) {
  while (head) {
    ConnListNode* n = head->next;
    free(head->item);
    free(head);
    head = n;
  }
}

void free_text(char*& p) {
  free(p);
  p = nullptr;
}

}  // namespace

Connection::Connection() {
  initialize();
  // The eyecatcher and the id are set here and not in initialize, so starting the record afresh
  // leaves them as they are.
  memcpy(c_eyecatcher, CONN_EYECATCHER, 8);
  c_connid = -1;
}

void Connection::initialize() {
  c_ref.release();
  c_state0 = c_state1 = 0;
  c_opsActive.set(0);
  // -1 marks that there is no socket yet; 0 would be a valid descriptor.
  c_sb.sb_sd = -1;
  c_ssl = nullptr;
  c_ssl_port = c_tls_pending = c_tls_active = c_tls_ended = 0;
  c_client_ip = nullptr;
  c_client_port = 0;
  c_version = 3;
  c_dn = c_original_dn = c_dn_alt = c_local_user = nullptr;
  c_user_type = CONN_USER_NEW;
  c_starttime = time(nullptr);
  c_activitytime = c_starttime;
  c_str_list = c_groupList = nullptr;
  c_groupListStale = 1;
  c_gsl_size = c_gsl_time = -1;
  c_gsl_set = 0;
  c_ops = nullptr;
  c_ops_pending = c_ops_completed = 0;
  hdbc_entry = c_paged = nullptr;
  c_sort_keys = nullptr;
  c_acl_wr_locked = c_in_txn = 0;
  c_txn_id = nullptr;
  c_txn_extra = nullptr;
  c_txn_result = 0;
  c_cfg_handle = nullptr;
  c_event_reg_count = 0;
  c_repl_origin = nullptr;
  c_repl_txn_data = nullptr;
  c_encrypted_perm = c_closing = c_readwaiter = c_writewaiter = 0;
  c_ber = nullptr;
  c_sasl_bind_state = nullptr;
  c_master_server = 0;

  pthread_mutexattr_t rec;
  pthread_mutexattr_init(&rec);
  // The thread that holds c_op_mutex may lock it again without blocking itself; the other mutexes
  // get default attributes.
  pthread_mutexattr_settype(&rec, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&c_op_mutex, &rec);
  pthread_mutexattr_destroy(&rec);
  pthread_mutex_init(&c_io_mutex, nullptr);
  pthread_mutex_init(&c_mutex, nullptr);
  pthread_mutex_init(&c_user_mutex, nullptr);
  pthread_mutex_init(&c_groupListLock, nullptr);
  pthread_cond_init(&c_opsCond, nullptr);
  c_io_mutex_held = false;
  locks_ = true;
}

// Can run twice: freed pointers are set to null and the locks are destroyed only while locks_ is
// set. No other thread may still use the connection, since the lists are freed without their lock.
void Connection::cleanUp() {
  free_list(c_str_list);
  free_list(c_groupList);
  c_user_type = 0;
  free_text(c_client_ip);
  free_text(c_dn);
  free_text(c_original_dn);
  free_text(c_dn_alt);
  free_text(c_local_user);
  free_text(c_txn_id);
  free_text(c_repl_origin);
  // A SASL exchange left unfinished when the connection ends.
  free(c_sasl_bind_state);
  c_sasl_bind_state = nullptr;
  hdbc_entry = nullptr;
  c_state1 = 0;
  if (c_ber) {
    ber_free(c_ber, 1);
    c_ber = nullptr;
  }
  if (locks_) {
    pthread_mutex_destroy(&c_op_mutex);
    // Destroying a locked mutex is undefined, so a held c_io_mutex is unlocked first.
    if (c_io_mutex_held) {
      pthread_mutex_unlock(&c_io_mutex);
      c_io_mutex_held = false;
    }
    pthread_mutex_destroy(&c_io_mutex);
    pthread_mutex_destroy(&c_mutex);
    pthread_mutex_destroy(&c_user_mutex);
    pthread_mutex_destroy(&c_groupListLock);
    pthread_cond_destroy(&c_opsCond);
    locks_ = false;
  }
}

// The list is emptied and marked stale under one lock, so a thread that takes c_groupListLock sees
// both changes or neither.
void Connection::forgetGroups() {
  pthread_mutex_lock(&c_groupListLock);
  free_list(c_groupList);
  c_groupListStale = 1;
  pthread_mutex_unlock(&c_groupListLock);
}

Connection::~Connection() { cleanUp(); }
