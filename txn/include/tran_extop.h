/*
 * tran_extop.h - libtxnext, the extended operations that start and end a
 * client transaction on the requesting connection.
 *
 * The host loads the plug-in with the arguments TRAN_START_OID and
 * TRAN_END_OID and calls tranExtOpInit, which registers tranOps for both
 * and the transaction control TRAN_CONTROL_OID for the four updates.
 * The values are raw bytes, not BER:
 *   start request   no value (not examined)
 *   start response  the transaction identifier (no terminating NUL)
 *   end request     one flag byte (non-zero commit, 0 roll back), then the
 *                   transaction identifier
 *   end response    the identifier bytes of the request
 * The plug-in records a started transaction in the connection and in the
 * transaction system; what the end does to the updates is the host's.
 * The header compiles as C and as C++.
 */
#ifndef WEV_TXN_TRAN_EXTOP_H
#define WEV_TXN_TRAN_EXTOP_H

#include "client/include/ber.h"
#include "include/wev_export.h"
#include "platform/host/include/slap_records.h"

WEV_EXTERN_C_BEGIN

#define TRAN_START_OID "1.3.6.1.4.1.32473.1.12.5"
#define TRAN_END_OID "1.3.6.1.4.1.32473.1.12.6"
#define TRAN_CONTROL_OID "1.3.6.1.4.1.32473.1.10.5"

/* 0 registered, -1 refused (nothing stored in slots 300 and 301). */
WEV_EXPORT int tranExtOpInit(slapi_pblock *pb);
/* What the operation returns; 1 when the request's OID cannot be read; -2
 * for an OID that is neither of the two. */
WEV_EXPORT int tranOps(slapi_pblock *pb);
/* 0 answered (162/163 set); -1 the result was sent; else the result code
 * for the host to send. */
WEV_EXPORT int StartTransaction(slapi_pblock *pb);
WEV_EXPORT int EndTransaction(slapi_pblock *pb);
/* A new heap identifier: time, client address and port, or null. */
WEV_EXPORT char *get_tranid(Connection *conn);
/* *value: a new berval of exactly the identifier's bytes. 0, or 90 (then
 * *value is null). */
WEV_EXPORT int createResultValue(const char *id, struct berval **value);
/* Decodes an end request value: 0; 90 no memory; 2 (protocol error) for a
 * missing or empty value, which carries no flag byte. */
WEV_EXPORT int parseRequestValue(const struct berval *value, int *commit, char **id);

WEV_EXTERN_C_END

#endif /* WEV_TXN_TRAN_EXTOP_H */
