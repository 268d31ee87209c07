// session_internal.h - the records behind a session and what the parts of
// the session code share inside the library: the handle, its connections,
// the message-id table of each connection with its rows and queue, and the
// message record.
//
// Lock order: ld_lock only briefly for counters, flags and options; a
// table's mt_lock is never held while the connection's read or write lock
// is taken or a request is written; mt_queue_lock is taken inside mt_lock;
// two tables' locks are never held together.
#ifndef WEV_CLIENT_SESSION_INTERNAL_H
#define WEV_CLIENT_SESSION_INTERNAL_H

#include "client/common/debug.h"
#include "client/include/ber.h"
#include "client/include/ldap_session.h"

#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <functional>

struct LDAPConn;
struct LDAPMsgTable;

typedef int (*LDAPRebindProc)(LDAP *ld, char **dn, char **passwd, int *method, int freeit);

// One message: a request while it is built and sent, or a response.
struct ldapmsg {
  int lm_msgid;
  int lm_msgtype;
  BerElement *lm_ber;
  LDAPConn *lm_conn;
  ldapmsg *lm_next;
  ldapmsg *lm_prev;
  // Set when the row that delivered the message was retired (abandoned):
  // the message no longer belongs to any row.
  int lm_detached;
};

struct RowParent {
  LDAPMsgTable *table;
  int id;
};
struct RowChild {
  LDAPMsgTable *table;
  int id;
  ldapmsg *trigger;
};

constexpr int kRowInUse = 0x01;
constexpr int kRowComplete = 0x02;
constexpr int kRowSettingsFixed = 0x04;
constexpr int kRowChase = 0x08;
constexpr int kRowAbandoned = 0x10;
constexpr int kRowReleaseWhenDone = 0x20;

struct MsgRow {
  pthread_t row_owner;
  int row_owned; // row_owner is meaningful
  ldapmsg *row_request;
  ldapmsg *row_head;
  ldapmsg *row_tail;
  ldapmsg *row_next_out;
  int row_flags;
  int row_hops;
  RowParent *row_parent;
  RowChild *row_child;
  char *row_err_text;
  int row_err_code;
  ldapmsg *row_held;
};

struct LDAPMsgTable {
  MsgRow *mt_rows;
  LDAPConn *mt_conn;
  pthread_mutex_t mt_lock;
  pthread_cond_t mt_free_cond;
  int mt_free;
  int mt_size;
  ldapmsg *mt_queue_head;
  ldapmsg *mt_queue_tail;
  pthread_mutex_t mt_queue_lock;
  int mt_last_id;
  int mt_last_any;
  // One waiting thread reads the socket at a time; the others sleep on
  // mt_arrival_cond until it has filed what it read.
  int mt_reading;
  pthread_cond_t mt_arrival_cond;
};

struct LDAPConn {
  char *lconn_host;
  char *lconn_canonical;
  int lconn_port;
  Sockbuf *lconn_sb;
  int lconn_connected;
  LDAPMsgTable *lconn_msgtable;
  pthread_mutex_t lconn_ctrl_lock;
  pthread_mutex_t lconn_read_lock;
  pthread_mutex_t lconn_write_lock;
  pthread_t lconn_reader;
  LDAPConn *lconn_next;
  LDAPControl **lconn_bind_ctrls;
  LDAP *lconn_ld;
  void *lconn_pblock;
  // Closed for good. The reader and the writers set and test it under
  // different locks, so every access after set-up is atomic.
  int lconn_closed;
  // The response being received: kept across waits, so that a wait that
  // runs out of time part-way through a message does not lose its bytes.
  BerElement *lconn_rx_ber;
  ber_len_t lconn_rx_state;
  // The host of the entry the socket connected to: the name a secure
  // connection's server certificate must carry.
  char *lconn_peer_host;
  // Why the last open failed where the session can say more than "server
  // down" (a TLS handshake's cause), or null: the failed write reports it.
  char *lconn_open_failure;
};

struct ErrorRecord {
  pthread_t thread;
  int code;
  int ext;
  char *matched;
  char *text;
  ErrorRecord *next;
};

struct ThreadConn {
  pthread_t thread;
  LDAPConn *conn;
  ThreadConn *next;
  ThreadConn *prev;
};

struct ldap {
  char ld_eyecatcher[9];
  char *ld_bind_mech;
  int ld_bind_method;
  struct berval *ld_bind_cred;
  int ld_version;
  int ld_timelimit;
  int ld_sizelimit;
  int ld_deref;
  unsigned ld_flags;
  unsigned ld_active_ops;
  int ld_refhoplimit;
  LDAPControl **ld_sctrls;
  LDAPControl **ld_cctrls;
  LDAPConn *ld_defconn;
  LDAPConn *ld_servers;
  pthread_mutex_t ld_lock;
  pthread_mutex_t ld_conn_lock;
  pthread_mutex_t ld_err_lock;
  pthread_cond_t ld_op_cond;
  int ld_xlate;
  LDAPRebindProc ld_rebind_proc;
  int ld_unbinding;
  char *ssl_cert_label;
  int ld_ssl;
  void *ld_ssl_env;
  char *ld_ssl_cipher;
  int ld_opt52;
  int ld_ssl_timeout;
  ErrorRecord *ld_errors;
  pthread_mutex_t ld_defconn_lock;
  ThreadConn *ld_thread_conns;
  int ld_opt54;
  int ld_opt55;
  char *ld_defhost;
  int ld_defport;
  int ld_locks_made; // which of the locks above exist (freeing a partial handle)
  // Tells this handle from an earlier one at the same address (the
  // per-thread cache of the error record).
  unsigned long long ld_serial;
};

constexpr unsigned kFlagReferrals = 0x2;
constexpr unsigned kFlagRestart = 0x4;

namespace dirclient {
using dirclient::kLevelConn;
using dirclient::kLevelError;
using dirclient::kLevelTrace;
constexpr unsigned kLevelConnDetail = 0xC8040000u;
constexpr unsigned kLevelParse = 0xC8130000u;

// Locks with the library's texts on failure: 0 or 129.
int lockMutex(pthread_mutex_t *m, const char *file, int line);
void unlockMutex(pthread_mutex_t *m, const char *file, int line);
#define CL_LOCK(m) ::dirclient::lockMutex((m), __FILE__, __LINE__)
#define CL_UNLOCK(m) ::dirclient::unlockMutex((m), __FILE__, __LINE__)
// Remaining time until a deadline in milliseconds for poll (-1: none).
int msUntil(const struct timespec *deadline);
void deadlineAfter(const struct timeval *tv, struct timespec *deadline);
} // namespace dirclient

extern "C" {
// Handle and connections.
LDAPConn *ldap_lc_init(const char *host, int port, int rows);
void ldap_lc_free(LDAPConn *list);
void ldap_ld_free(LDAP *ld);
void ldap_sockbuf_free(Sockbuf *sb);
void ldap_delete_error_msgs(ErrorRecord *list);
int ldap_start_operation(LDAP *ld);
void ldap_end_operation(LDAP *ld);
BerElement *alloc_ber_with_options(LDAP *ld);
int open_ldap_connection(LDAP *ld, LDAPConn *lc);
int open_connection(Sockbuf *sb, const char *host, int port, char **unused, int unused2);
int set_socket_nb(Sockbuf *sb);
void close_connection(Sockbuf *sb);
int wev_getaddrinfo(const char *host, int port, struct addrinfo **res);
LDAPConn *get_default_connection(LDAP *ld);
int set_default_connection(LDAP *ld, LDAPConn *lc);
int open_default_connection(LDAP *ld);
int compare_sockaddr(const struct sockaddr *a, const struct sockaddr *b, socklen_t len);
int compare_connection(LDAPConn *lc, const char *host, int port, struct addrinfo **cache,
                       int *filled);
LDAPConn *find_ldap_connection(LDAP *ld, const char *host, int port, int create, int *result,
                               int includeDefault);
void remove_connection_from_list(LDAP *ld, LDAPConn *lc);
char *host_connected_to(Sockbuf *sb);
WEV_EXPORT int get_remote_canonical_hostname(LDAP *ld, char **host);

// Options and errors.
int ldap_set_option_direct(LDAP *ld, int option, const void *value);
int ldap_get_option_direct(LDAP *ld, int option, void *out);
LDAP *ld_set_global_default(void);
int ldap_set_lderrno_direct(LDAP *ld, int code, const char *matched, const char *text);
int ldap_get_errno_direct(LDAP *ld);
// The matched DN and error text come back as new copies the caller frees.
int ldap_get_lderrno_direct(LDAP *ld, char **matched, char **text);
int ldap_set_exterror_direct(LDAP *ld, int number);
int ldap_get_exterror_direct(LDAP *ld);
int ldap_result2error_direct(LDAP *ld, LDAPMessage *result, int freeit);
int ldap_parse_extended_result_direct(LDAP *ld, LDAPMessage *res, char **oid, struct berval **value,
                                      int freeit);

// Message-id table.
LDAPMsgTable *ldap_msg_table_init(int rows);
void ldap_msg_table_free(LDAPMsgTable *table);
void ldap_free_table_row(MsgRow *row);
int ldap_msg_table_get_next_msgid(LDAPMsgTable *table);
void ldap_msg_table_release_msgid(LDAPMsgTable *table, int id);
void ldap_msg_table_release_msgid_direct(LDAPMsgTable *table, int id);
int ldap_msg_table_retire_msgid_direct(LDAPMsgTable *table, int id);
int ldap_msg_table_send_message(LDAPMsgTable *table, LDAP *ld, LDAPMessage *msg,
                                struct timeval *timeout);
int ldap_write_msg(LDAP *ld, LDAPMessage *msg, struct timeval *timeout);
int get_write_timeout(void);
int waitOnSocket(int fd, struct timeval *timeout);

// Messages.
LDAPMessage *ldap_msginit(LDAPConn *lc);
void free_msg(LDAPMessage *msg, int all);
void ldap_msgdestroy(LDAPMessage *msg);
int ldap_msgfree_direct(LDAPMessage *msg);
void free_chain_handed_out(LDAPMessage *msg);
int is_last_msg(LDAPMessage *msg);
LDAPMessage *ldap_first_message_direct(LDAP *ld, LDAPMessage *chain);
LDAPMessage *ldap_next_message_direct(LDAP *ld, LDAPMessage *msg);

// Queue and rows.
void put_msg_in_queue(LDAPMsgTable *table, LDAPMessage *msg);
void flush_queue(LDAPMsgTable *table);
int put_msg_in_table(LDAPMsgTable *table, LDAPMessage *msg);

// Reading and waiting.
int verify_msgid_n_acquire_row(LDAP *ld, LDAPMsgTable *table, int *msgid, int all);
int ldap_msg_table_get_message(LDAP *ld, LDAPMsgTable *table, int msgid, struct timeval *timeout,
                               LDAPMessage **out);
int get_msg_from_table(MsgRow *row, LDAPMessage **out);
int ldap_get_msg(LDAP *ld, LDAPConn *lc, const struct timespec *deadline);
int ldap_result_int(LDAP *ld, int msgid, int all, struct timeval *timeout, LDAPMessage **res);
int ldap_get_result(LDAP *ld, int msgid, int all, struct timeval *timeout, LDAPMessage **res,
                    LDAPMsgTable *table);
int get_return_error_msg(LDAPMessage *msg, int code, const char *text, LDAPMessage **out);

// Referral child rows.
int set_parent_child_pointers(LDAPMessage *trigger, LDAPMsgTable *child, int childId);
int store_msg_in_table(LDAPMessage **msgp, LDAPMsgTable *table, int id, int childDone);
void remove_msg_from_table(LDAPMessage *msg);
int delete_row_if_all_done(LDAPMsgTable *table, int id);
void set_flag(LDAP *ld, int id, int flag);
void cleanup_table_and_references(LDAP *ld, LDAPMsgTable *table, int id);

// Referral chasing.
int ldap_return_one_msg(LDAP *ld, int msgid, struct timeval *timeout, LDAPMessage **res,
                        LDAPMsgTable *t, int hops);
int look_for_referrals(LDAP *ld, LDAPMessage *msg, LDAPMessage **out, struct timeval *timeout,
                       int *err, int hops);
void drop_failed_child(LDAP *ld, LDAPMsgTable *t, int id, LDAPMsgTable *ct, int cid,
                       LDAPMessage *trigger);
LDAPMessage *take_final_error(LDAPMsgTable *t, int id, int *rc);

void ldap_controls_free(LDAPControl **controls);

// The SSL layer: securing a connected socket for `host`, closing the
// secure layer of a socket, and a session's release of its environment.
int open_ssl_connection(LDAP *ld, Sockbuf *sb, const char *host);
void ssl_close_direct(Sockbuf *sb);
void deleteVktEnvRef(void *ref);
int ldap_set_cipher_direct(LDAP *ld, const char *cipher);
// Options 56, 57, 64, 65 and 66 (new texts for the caller); 89 for others.
int ldap_ssl_get_option(LDAP *ld, int option, void *out);
}

namespace dirclient {
// The error look_for_referrals gives when it handed nothing out but the
// wait should simply go on (a followed reference's search ended).
constexpr int kChaseGoOn = -1;
// Sends one request on `lc`, or on the caller's default connection when
// it is null: takes an id, encodes the LDAPMessage envelope around what
// `body` writes (the protocol operation, tag `tag`), and writes it. 0 with
// *msgid set, or the LDAP code (also recorded). Used by the operation calls.
int sendRequest(LDAP *ld, ber_tag_t tag, const std::function<int(BerElement *)> &body,
                int *msgid, struct timeval *timeout = nullptr, LDAPConn *lc = nullptr);
// The worker: the same on a given connection of the session.
int sendRequestOn(LDAP *ld, LDAPConn *lc, ber_tag_t tag,
                  const std::function<int(BerElement *)> &body, int *msgid,
                  struct timeval *timeout = nullptr);
// A private reader over a message's decoder, so that the message keeps its
// own position and can be parsed again. Null when out of memory.
BerElement *privateCopy(const LDAPMessage *msg);
bool validHandle(const LDAP *ld);
// Calls the clean-up procedure of a connection's plug-in parameter block
// (left by a plug-in bind) and frees the block.
void dropPluginBlock(LDAPConn *lc);

// Runs a public call's body inside the operation frame; `refused` when
// the frame refuses the handle.
template <typename R, typename F> R framed(LDAP *ld, R refused, F body) {
  if (ldap_start_operation(ld) != 0)
    return refused;
  R r = body();
  ldap_end_operation(ld);
  return r;
}
} // namespace dirclient

#endif
