/*
 * host_connection.h - the host's client-connection record.
 *
 * A Connection carries the bound identity, the operations in progress, the
 * senders of results and entries, and the per-connection state of the
 * store, the transactions and replication. The server makes one per client;
 * an offline loader makes one for its whole run; internal operations use one
 * whose senders collect results. One definition for all of them.
 */
#ifndef WEV_OFFLINE_HOST_CONNECTION_H
#define WEV_OFFLINE_HOST_CONNECTION_H

#include <pthread.h>
#include <time.h>

#include <cstdint>

#include "include/wev_export.h"
#include "platform/host/include/slap_records.h"
#include "platform/host/include/host_refcount.h"

#define CONN_EYECATCHER "LDAP_CON"

// c_user_type bits.
enum {
  CONN_USER_NEW = 0x3,
  CONN_USER_ADMIN = 0x4,
  CONN_USER_PRIMARY_ADMIN = 0xC,
  CONN_USER_ADMIN_GROUP = 0x14,
  CONN_USER_GLOBAL_ADMIN_GROUP = 0x24
};

// A node of the connection's owned lists (item and node are malloc'ed).
struct ConnListNode {
  void* item;
  ConnListNode* next;
};

struct ConnSockbuf {
  int sb_sd = -1;
};

typedef int (*ConnSendResult)(Connection*, Operation*, int rc, const char* matched,
                              const char* text, char** referrals);
typedef int (*ConnSendEntry)(_Backend*, Connection*, Operation*, entry*, char** attrs,
                             int attrsonly, char** denied, int passThrough, int opAttrFlags);
// In a ConnSendEntry's opAttrFlags: more entries of the same search follow
// at once, so the sender may keep this one and write it with them. The
// next entry without it (or the result) writes what was kept.
constexpr int kSendEntryMoreFollow = 0x10000;
typedef int (*ConnSendResultExt)(Connection*, Operation*, int rc, const char* oid,
                                 struct berval* value);
typedef int (*ConnSendSearchResult)(Connection*, Operation*, int rc, const char* matched,
                                    const char* text, int nentries);
typedef int (*ConnSendReference)(Connection*, Operation*, char** urls);
typedef int (*ConnSendSaslResult)(Connection*, Operation*, int rc, const char* text,
                                  struct berval* creds);

class WEV_EXPORT Connection : public Ldap::RefCounted {
 public:
  Connection();
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Fresh state: values as below, clock read, locks created.
  void initialize();
  // Releases what the connection owns and destroys its locks.
  void cleanUp();
  // Empties the group list under its lock and marks it stale, so the
  // groups of a new identity are gathered afresh.
  void forgetGroups();

  Ldap::RefPtr<Ldap::RefCounted> c_ref;  // a further host object
  int32_t c_state0 = 0;
  Ldap::AtomicValue c_opsActive;
  int32_t c_state1 = 0;
  char c_eyecatcher[8];
  int32_t c_connid = -1;
  ConnSockbuf c_sb;
  void* c_ssl = nullptr;
  int32_t c_ssl_port = 0;
  int32_t c_tls_pending = 0, c_tls_active = 0, c_tls_ended = 0;
  char* c_client_ip = nullptr;       // owned
  int32_t c_client_port = 0;
  int32_t c_version = 3;
  char* c_dn = nullptr;              // bound DN, normalised; owned
  char* c_original_dn = nullptr;     // owned
  char* c_dn_alt = nullptr;          // owned
  char* c_local_user = nullptr;      // owned
  int32_t c_user_type = CONN_USER_NEW;
  pthread_mutex_t c_user_mutex;
  time_t c_starttime = 0;
  time_t c_activitytime = 0;
  ConnListNode* c_str_list = nullptr;   // first owned list
  int32_t c_groupListStale = 1;
  pthread_mutex_t c_groupListLock;
  ConnListNode* c_groupList = nullptr;  // second owned list
  int32_t c_gsl_size = -1, c_gsl_time = -1, c_gsl_set = 0;
  Operation* c_ops = nullptr;        // linked by o_next
  pthread_mutex_t c_mutex;
  pthread_mutex_t c_op_mutex;        // recursive
  pthread_mutex_t c_io_mutex;        // cleanUp releases it when held
  bool c_io_mutex_held = false;
  int32_t c_ops_pending = 0, c_ops_completed = 0;
  pthread_cond_t c_opsCond;
  void* hdbc_entry = nullptr;        // the store's pooled connection; not owned
  void* c_paged = nullptr;           // paged-results record; not owned
  _SortKey** c_sort_keys = nullptr;
  int32_t c_acl_wr_locked = 0;
  int32_t c_in_txn = 0;
  char* c_txn_id = nullptr;          // owned
  void* c_txn_extra = nullptr;
  int32_t c_txn_result = 0;
  void* c_cfg_handle = nullptr;
  int32_t c_event_reg_count = 0;
  char* c_repl_origin = nullptr;     // owned; "local" for local changes
  void* c_repl_txn_data = nullptr;   // the replication change cache's
  int32_t c_encrypted_perm = 0;
  int32_t c_closing = 0;
  int32_t c_readwaiter = 0, c_writewaiter = 0;
  BerElement* c_ber = nullptr;       // owned
  void* c_sasl_bind_state = nullptr;

  ConnSendResult c_send_ldap_result = nullptr;
  ConnSendEntry c_send_search_entry = nullptr;
  ConnSendResultExt c_send_ldap_result_ext = nullptr;
  ConnSendSearchResult c_send_ldap_search_result = nullptr;
  ConnSendReference c_send_ldap_search_reference = nullptr;
  ConnSendSaslResult c_send_sasl_result = nullptr;
  void* c_sender_data = nullptr;     // for the senders' own use
  // Password policy: 1 once a bind found the password reset by someone
  // else; a change of the own password clears it.
  int32_t c_pwd_reset = 0;
  // 1 while the connection is bound as a configured master server: its
  // updates are replicated ones (Operation::o_repl).
  int32_t c_master_server = 0;

 private:
  bool locks_ = false;
};

#endif  // WEV_OFFLINE_HOST_CONNECTION_H
