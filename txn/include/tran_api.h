/*
 * tran_api.h - the process-wide transaction system (libtxn).
 *
 * One table per process holds the open client transactions, one entry per
 * host connection, keyed by the connection's identifier, under three limits:
 * the number of open transactions (the only one enforced here), the number of
 * operations in one transaction and its time limit in seconds (stored for the
 * host, which runs the transactions). Beside them: the text of the last
 * failure, process-wide, and two counters.
 *
 * Calling order: tran_api_system_init once at start-up before the lock,
 * create and delete calls; the limit setters whenever the configuration is
 * read; tran_api_create_transaction when a transaction starts and
 * tran_api_delete_transaction with the connection's identifier when it ends.
 * The system lock is not recursive: a caller holding it through
 * tran_api_system_lock must release it before create or delete.
 *
 * Every call is thread-safe. The header compiles as C and as C++.
 */
#ifndef WEV_TXN_TRAN_API_H
#define WEV_TXN_TRAN_API_H

#include "include/wev_export.h"

WEV_EXTERN_C_BEGIN

#ifdef __cplusplus
class Connection;
#else
typedef struct Connection Connection;
#endif

/* A node of a connection list; the caller owns the nodes, never the
 * connections. */
typedef struct tran_conn_node {
  Connection *connection;
  struct tran_conn_node *next;
} tran_conn_node;

/* 0, or 1 when a mutex could not be created. */
WEV_EXPORT int tran_api_system_init(void);
/* 0; 4 the table is full; 68 the connection already has an entry; 80 an
 * internal failure. The error text tells why. */
WEV_EXPORT int tran_api_create_transaction(Connection *conn);
/* 0 (also when there is no entry), or 80 after an internal failure. */
WEV_EXPORT int tran_api_delete_transaction(int connid);

WEV_EXPORT void tran_api_set_maxop(int maxop);
WEV_EXPORT void tran_api_set_maxnum(int maxnum); /* 0: no limit */
WEV_EXPORT void tran_api_set_tlimit(long seconds);
WEV_EXPORT int tran_api_system_maxop(void);
WEV_EXPORT int tran_api_system_maxnum(void);
WEV_EXPORT long tran_api_system_tlimit(void);

WEV_EXPORT void tran_api_system_lock(void);
WEV_EXPORT void tran_api_system_unlock(void);

/* Replaces the error text by a copy of text (null: the empty text). */
WEV_EXPORT void tran_api_set_err(const char *text);
/* The current error text, "" before the first failure. The pointer stays
 * valid in the calling thread until its next call of this function; copy
 * the text at once. */
WEV_EXPORT const char *tran_api_system_err(void);
/* The last error text that the calling thread itself recorded (through any
 * call above) since its last tran_api_thread_err_clear, "" when none; valid
 * in the calling thread until it records another. A request reports this
 * text, so that it never tells a client another client's failure. */
WEV_EXPORT const char *tran_api_thread_err(void);
WEV_EXPORT void tran_api_thread_err_clear(void);

/* Serialises the changes of one connection's transaction fields (c_in_txn,
 * c_txn_id, c_txn_result), which several requests of the same client may
 * reach at once. Not recursive; taken before the transaction system's own
 * lock, never while tran_api_system_lock is held. */
WEV_EXPORT void tran_api_conn_lock(Connection *conn);
WEV_EXPORT void tran_api_conn_unlock(Connection *conn);

WEV_EXPORT int tran_api_get_requested(void);
WEV_EXPORT int tran_api_get_completed(void);
WEV_EXPORT int tran_api_inc_requested(void); /* the new value */
WEV_EXPORT int tran_api_inc_completed(void); /* the new value */

/* A new node holding conn (next null), or null when memory runs out. */
WEV_EXPORT tran_conn_node *tran_api_conn_list_new(Connection *conn);
/* Frees every node of the list, first to last; null does nothing. */
WEV_EXPORT void tran_api_conn_list_delete(tran_conn_node *head);
/* Puts node at the front of *head: 0, or -1 when either pointer is null. */
WEV_EXPORT int tran_api_conn_list_insert(tran_conn_node **head, tran_conn_node *node);

WEV_EXTERN_C_END

#endif /* WEV_TXN_TRAN_API_H */
