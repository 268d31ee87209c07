/*
 * admind.h - the C entry points of the administration daemon's engine:
 * the daemon loop, its statistics, the senders every connection carries,
 * the socket writer and waiter, the process-state reset and the thread
 * slot records. The server utility library and start-up bind to these by
 * name.
 */
#ifndef WEV_ADMIND_ADMIND_H
#define WEV_ADMIND_ADMIND_H

#include <pthread.h>

#include "include/wev_export.h"
#include "platform/host/include/slap_records.h"

#ifdef __cplusplus
class Connection;
class Operation;
#endif

WEV_EXTERN_C_BEGIN

/* Runs the engine on the listening sockets of list (ended by sd -2) until
 * g_server_state is 2, then waits for its threads (at most
 * g_adm_shutdown_grace_ms). 0 after a requested shutdown, 1 after one the
 * engine itself asked for (out of memory, a failed monitor entry). */
WEV_EXPORT int Daemon(_portList *list);
/* The engine's threads still running when Daemon returned: those whose
 * request outlasted the shutdown grace period. While any is, the caller
 * frees nothing they may read (list included) and ends the process with
 * _exit, which runs no static destructors under them. */
WEV_EXPORT int adm_threads_left(void);
WEV_EXPORT void DaemonEnd(void);
WEV_EXPORT int getNumActiveConns(void);
WEV_EXPORT int getNumWritewaiters(void);
WEV_EXPORT int getNumReadwaiters(void);
WEV_EXPORT void connection_monitor_info(Connection *conn, Operation *op);
WEV_EXPORT void connection_monitor_info_nosend(void);

/* The server state 2 (shutdown requested); signal is only traced. */
WEV_EXPORT void set_shutdown(int signal);

/* The senders (see the connection's c_send_* entry points). 0 success; 1
 * not encoded or not written; 90 no BER element; 80 a reference without
 * URL; 83 the extended-result or reference encoder failed. */
WEV_EXPORT int _send_ldap_result_v3(Connection *conn, Operation *op, int err, const char *matched,
                                    const char *text, char **referrals);
WEV_EXPORT int _send_ldap_search_result(Connection *conn, Operation *op, int err,
                                        const char *matched, const char *text, int nentries);
WEV_EXPORT int _send_ldap_result_ext(Connection *conn, Operation *op, int err, const char *oid,
                                     struct berval *value);
WEV_EXPORT int _send_search_entry(_Backend *be, Connection *conn, Operation *op, entry *e,
                                  char **attrs, int attrsonly, char **excluded, int selection,
                                  int opAttrs);
WEV_EXPORT int _send_ldap_search_reference(Connection *conn, Operation *op, char **referrals);

/* Writes one encoded message to the client: 0 written, -1 failed (the
 * connection is then marked closing, and takes nothing more). A client
 * that has not taken the message within g_adm_write_timeout_ms (all the
 * answers of a request the engine runs, together) is cut off the same
 * way. */
WEV_EXPORT int WriteToSocket(Connection *conn, BerElement *ber, Operation *op);
/* Waits until sd is readable and/or writable: 0 ready, -1 failed or no
 * readiness within g_adm_write_timeout_ms. */
WEV_EXPORT int WaitForSocket(int sd, int wantRead, int wantWrite);
/* The unbind of conn for callers outside the dispatch. */
WEV_EXPORT void close_slap_connection(Connection *conn, Operation *op);

/* A thread slot record: "LDAPTH  ", 0, arg, all-ones thread id, a
 * condition, 0, 0. Null when it could not be made. */
typedef struct AdmThreadSlot {
  char eyecatcher[8];
  int state;
  int arg;
  pthread_t tid;
  pthread_cond_t cond;
  int reserved1;
  int reserved2;
} AdmThreadSlot;
WEV_EXPORT AdmThreadSlot *NewThread(int arg);
WEV_EXPORT void AvailThread(AdmThreadSlot *slot);

/* Process-wide counters of the engine. */
WEV_EXPORT extern int g_totalConns;
WEV_EXPORT extern int g_ops_requested;
WEV_EXPORT extern int g_ops_completed;
WEV_EXPORT extern int g_srch_requested;
WEV_EXPORT extern int g_srch_completed;
WEV_EXPORT extern int g_connections;
WEV_EXPORT extern int g_maxConnections;
WEV_EXPORT extern int g_num_bytes_sent;
WEV_EXPORT extern int g_num_entries_sent;
WEV_EXPORT extern pthread_mutex_t num_sent_mutex;
WEV_EXPORT extern pthread_mutex_t g_connMutex;
WEV_EXPORT extern ThreadControl adm_g_threadControl;
WEV_EXPORT extern pthread_t g_null_tid;

/* Bounds of the engine: the largest request (1 MiB), requests decoded and
 * waiting per connection before it is no longer read (32), how long one
 * message may take to reach a client (30 s), and how long shutdown waits
 * for the threads to leave their loops (10 s). */
WEV_EXPORT extern unsigned long g_adm_max_request_bytes;
WEV_EXPORT extern int g_adm_max_queued_requests;
WEV_EXPORT extern int g_adm_write_timeout_ms;
WEV_EXPORT extern int g_adm_shutdown_grace_ms;

WEV_EXTERN_C_END

#ifdef __cplusplus
/* The process-state reset of start-up. */
WEV_EXPORT void admin_init();
/* Parses a text result block ("RESULT", then "code:", "matched:",
 * "info:" lines, up to an empty line) in place: 0, or -1 when a line was
 * unknown or the block does not begin with RESULT. */
WEV_EXPORT int str2result(char *text, int *code, char **matched, char **info);
#endif

#endif /* WEV_ADMIND_ADMIND_H */
