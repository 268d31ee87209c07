/*
 * repl_consumer.h - the supplier's side of the wire towards one consumer:
 * a connection of an agreement opened (plain or SSL), bound, its root DSE
 * read for the consumer's capabilities and server ID, the key data
 * compared, one change sent and its result read, an entry re-added for a
 * conflict the consumer reports; and a connection brought up and bound by
 * the agreement's rules (get_connected).
 *
 * conn is a connection index 0..REPL_MAX_CONNECTIONS-1. On one index only
 * the sender (sendUpdate) and the receiver (getLdapResult) work at once.
 */
#ifndef WEV_REPLICATION_REPL_CONSUMER_H
#define WEV_REPLICATION_REPL_CONSUMER_H

#include "include/wev_export.h"
#include "replication/include/replica.h"

// The consumer's response control asking for the supplier's entry.
extern WEV_EXPORT const char* const REPL_CONFLICT_CONTROL_OID;  // 1.3.6.1.4.1.32473.1.10.24
// Bind controls: the gateway's server ID, and the matched key data.
extern WEV_EXPORT const char* const REPL_GATEWAY_BIND_OID;  // 1.3.6.1.4.1.32473.1.10.18
extern WEV_EXPORT const char* const REPL_AES_BIND_OID;      // 1.3.6.1.4.1.32473.1.10.28

// getRootDSE's answer for a consumer that announced another server ID
// than the agreement's: it gets nothing on that session.
enum { REPL_RC_WRONG_CONSUMER = 80 };

extern "C" {
// 0; 1 plain connection not made; 7 no agreement or host; 8 SSL set-up or
// connection not made; 90.
WEV_EXPORT int connectToReplica(replAgmt* ra, int conn);
// 0; 81 consumer down; 4 simple refused; 6 EXTERNAL refused; 5 Kerberos
// (no bind made); 3 unknown method; 7 no agreement, DN or password, or
// simple credentials on an unencrypted connection without
// ORVSLAPD_REPL_ALLOW_PLAINTEXT.
WEV_EXPORT int bindToReplica(replAgmt* ra, LDAPControl** serverControls, int conn);
WEV_EXPORT int unbindFromReplica(replAgmt* ra, int conn);
// The search's result (REPL_RC_WRONG_CONSUMER for a server-ID mismatch);
// 0 when the connection is closed.
WEV_EXPORT int getRootDSE(replAgmt* ra, int conn);
WEV_EXPORT int compare_aes_crypto_entry(replAgmt* ra, int on_connection);
// 0 sent or nothing to send; 81 refused by the client library; 1 bad type.
WEV_EXPORT int sendUpdate(replAgmt* ra, replOperation* ro, int conn);
WEV_EXPORT int getLdapResult(replAgmt* ra, replOperation* ro, int conn);
WEV_EXPORT int reAddEntryToResolveConflict(replAgmt* ra, replOperation* ro, int conn);
WEV_EXPORT int sendSubtreeDelete(replAgmt* ra, replOperation* ro);
// Returns when connection n is open and bound, the server leaves its
// running state or the agreement is deleted.
WEV_EXPORT void get_connected(replAgmt* ra, int connection);
}

// The connection's last error into the agreement's status; the new
// lastResult.
WEV_EXPORT int set_status_from_ld(replAgmt* ra, LDAP* ld);

// Waits up to seconds on the agreement (activateReplica wakes it).
WEV_EXPORT void wait_to_retry(int seconds, replAgmt* ra, const char* why);

// The longest wait between tries on a consumer, in seconds (60, or
// ORVSLAPD_REPL_RETRY_SECONDS read when the agents start; tests shorten it).
WEV_EXPORT extern int g_repl_retry_seconds;

// The wait before the next try on the agreement's consumer: one second
// after the first failure, doubled at each further one up to
// g_repl_retry_seconds.
WEV_EXPORT int replRetryDelay(replAgmt* ra);
// A try succeeded: the next failure waits one second again.
WEV_EXPORT void replRetrySucceeded(replAgmt* ra);
// Waits replRetryDelay(ra) seconds on the agreement.
WEV_EXPORT void wait_to_retry_backoff(replAgmt* ra, const char* why);
// The same wait after the consumer could not be reached, ended early
// once the consumer's port, having refused a connection during the wait,
// takes one again (a restarted consumer is tried within a second of
// serving).
WEV_EXPORT void wait_to_reconnect(replAgmt* ra, const char* why);

// The clear text of stored credentials (their reversible {AES256} or
// masked form decoded with the server's key data), to be wiped and freed;
// null when the value is not in such a form or cannot be decoded.
WEV_EXPORT char* replClearCredentials(const char* stored);

#endif
