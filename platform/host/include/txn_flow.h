/*
 * txn_flow.h - the host's side of client transactions (libplugapi, C++).
 *
 * A client starts a transaction with the start extended operation (the
 * transaction plug-in sets c_in_txn and c_txn_id and registers it with the
 * transaction system). From then on every update of that connection
 * (add, delete, modify, modify-DN) reaches txn_flow_update through
 * slapi_call_backend's transaction hook: it is kept, with its block,
 * answered with success and not applied. A transaction control on the
 * update must name the connection's transaction.
 *
 * Limits (tran_api_system_maxop, tran_api_system_tlimit; 0 or less is no
 * limit): an update past the operation count, or an update or end after the time limit, rolls the
 * whole transaction back; that request is answered 11 (operation count) or
 * 3 (time). txn_flow_expire rolls back transactions past their time limit
 * for the idle; their client is told at its next update or end.
 *
 * After the plug-in has answered an end request, txn_flow_extended settles
 * it before the host sends that answer. Commit: the kept updates are
 * applied in order through slapi_call_backend, then each back end's slot
 * -107 runs with post 0 for every update, then the commit hook (-105) of
 * each back end involved, once. An update or hook that fails rolls the
 * rest back (-106) and the client gets the failure, not the success.
 * Roll back: nothing is applied and the rollback hook (-106) runs. Either
 * way the transaction's entry is removed (tran_api_delete_transaction) and
 * the connection's transaction fields are cleared. A connection that
 * closes with a transaction open rolls it back (txn_flow_connection_closed).
 *
 * What the front end must keep to: operations are held through
 * Ldap::RefPtr (the flow takes its own reference on a kept one); the block
 * of a kept operation, with its request values, stays alive with the
 * operation (o_pb with o_own_pb 1); its senders keep the one-result rule
 * (slapi_claim_final_result), so that the result an applied update sends
 * at commit is not a second one for the client; txn_flow_connection_closed
 * runs once no operation of the connection is running.
 */
#ifndef WEV_HOST_TXN_FLOW_H
#define WEV_HOST_TXN_FLOW_H

#include <time.h>

#include "include/wev_export.h"
#include "platform/host/include/slap_records.h"

WEV_EXTERN_C_BEGIN

/* Start-up: the transaction system's locks, and the hook in
 * slapi_call_backend. 0, or 1 when a lock could not be made. */
WEV_EXPORT int txn_flow_init(void);

/* The transaction hook (SlapiTxnHook): 1 kept (and answered); 0 run it now
 * (the update being applied at commit); otherwise the result code already
 * sent to the client. */
WEV_EXPORT int txn_flow_update(_Backend *be, Connection *conn, Operation *op, slapi_pblock *pb,
                               int slot);

/* Called with the result rc of the extended-operation function for the
 * request in pb, before the host acts on it. An answered start (rc 0)
 * starts the transaction's clock (without this call it starts at the first
 * update). For an answered end request (rc 0) it commits or rolls back; the result is what the host goes on
 * with: 0 send the response in 162/163, -1 already sent (166 holds the
 * code). Any other request's rc comes back unchanged. */
WEV_EXPORT int txn_flow_extended(Connection *conn, Operation *op, slapi_pblock *pb, int rc);

/* Rolls back what the connection has open; the connection's transaction
 * fields are cleared. */
WEV_EXPORT void txn_flow_connection_closed(Connection *conn);

/* Rolls back every transaction older than the time limit at now; the
 * number rolled back. */
WEV_EXPORT int txn_flow_expire(time_t now);

/* Shutdown: rolls back every open transaction (its client is told with 80
 * at its next request). The number rolled back. */
WEV_EXPORT int txn_flow_shutdown(void);

/* Open transactions the flow knows of (tests, monitoring). */
WEV_EXPORT int txn_flow_count(void);

/* The clock of the time limit (null: time()); for tests. */
WEV_EXPORT void txn_flow_set_clock(time_t (*clock)(void));

WEV_EXTERN_C_END

#endif /* WEV_HOST_TXN_FLOW_H */
