/*
 * srv_misc.h - trace switches, the password-policy response control and
 * small host utilities.
 */
#ifndef WEV_HOST_SRV_MISC_H
#define WEV_HOST_SRV_MISC_H

#include "client/include/digest.h"
#include "config/include/cfg_api.h"
#include "platform/host/include/slap_records.h"

WEV_EXTERN_C_BEGIN

/* Trace switches over the debug output. */
WEV_EXPORT void traceInit(void);
/* On: the level set last (0xFFFF when none was); off: nothing written. */
WEV_EXPORT int traceEnable(int on);
WEV_EXPORT int traceEnabled(void);
WEV_EXPORT int traceSetLevel(unsigned int mask);
/* A decimal or 0x-hexadecimal mask ("-1" all). 1 set, 0 refused. */
WEV_EXPORT int traceSetLevelFromString(const char *text);
/* Sends the debug output to a file. 0 or non-zero. */
WEV_EXPORT int traceSetLog(const char *file);
/* Gives the debug file to a user (and the user's group). 0 or -1. */
WEV_EXPORT int traceSetFileOwner(const char *user);
WEV_EXPORT unsigned int traceMessageLevel(void);

#define PWD_POLICY_CONTROL_OID "1.3.6.1.4.1.42.2.27.8.5.1"
/* The control that carries an update's operational attributes. */
#define OP_ATTRIB_CONTROL_OID "1.3.6.1.4.1.32473.1.10.19"

/* A control from its LDIF text "oid [true|false][: value | :: base64]";
 * null for a malformed text (or a value given by URL) or out of memory. */
WEV_EXPORT LDAPControl *string2control(const char *text);
/* The text of a control list: one "control: oid true|false[:: base64]\n"
 * line per control ("" for none). *text new, *len its length. 0, 89, 90. */
WEV_EXPORT int control2stringarray(LDAPControl **ctrls, char **text, int *len);
/* Appends the controls of such a text to array (taken over, may be null)
 * and returns the grown array; null for a malformed text or out of memory
 * (array is then left as it was). */
WEV_EXPORT LDAPControl **string2controlarray(LDAPControl **array, const char *text);

/* The password-policy response value: code 1 time before expiration, 2
 * grace logins left (with value), 3-11 the error code-3, 0 neither.
 * *out a new element. 0, 89 bad code, 90. */
WEV_EXPORT int pwdCreatePolicyBer(BerElement **out, int code, int value);

/* The configured file of a log kind (1 server errors, 2 SQL client
 * errors, 4 audit, 8 bulk loader, 16 administration daemon, 32 its audit,
 * 128 lost and found, 256 tools), or null. Callers keep the text: it is
 * never freed, also when a later set replaces it. set: 0, 89, 90. */
WEV_EXPORT int slapi_setLogFile(int kind, const char *path);
WEV_EXPORT const char *slapi_getLogFile(int kind);
/* Empties an existing file. 0, 2 missing, 13 denied, 80 other. */
WEV_EXPORT int slapi_clear_file(const char *path);

/* A new host entry from an entry node of a configuration search result
 * (DN normalised, every value as text); null when out of memory. */
WEV_EXPORT entry *CFGMessage2Entry(CFG *h, CFGMessage *node);

/* Small utilities. */
WEV_EXPORT char *slapi_get_hostname(void);
WEV_EXPORT void cleanUpSortKeyList(_SortKey **keys);
WEV_EXPORT int InitRegex(void);
WEV_EXPORT int initIconvHandle(void);
WEV_EXPORT void wev_strerror_init(void);
/* The text of an errno value (thread-safe; static storage per thread). */
WEV_EXPORT const char *wev_strerror(int err);

/* Code-page conversion of configuration and request texts. Until
 * set_cfg_xlate_on is called texts stay as given (*out null). Otherwise
 * *out is a new converted text that replaces in, *len its length with the
 * terminator. 0 or the converter's code (89 for a null text). */
WEV_EXPORT void set_cfg_xlate_on(void);
WEV_EXPORT int xlate_localcp_to_utf8(char *in, char **out, int *len);

/* MD5 (RFC 1321) over the client library's digest, in pieces of any
 * length. */
typedef struct lutil_MD5Context {
  md5_context ctx;
  unsigned char buf[64];
  unsigned int used;
  int started;
} lutil_MD5_CTX;
WEV_EXPORT void lutil_MD5Init(lutil_MD5_CTX *ctx);
WEV_EXPORT void lutil_MD5Update(lutil_MD5_CTX *ctx, const unsigned char *data, unsigned int len);
/* Writes the 16 digest bytes and clears the context. */
WEV_EXPORT void lutil_MD5Final(unsigned char digest[16], lutil_MD5_CTX *ctx);

/* Prints catalog message number of catalog with the inserts, on standard
 * error and in the error log as the class allows. 0. */
WEV_EXPORT int slapi_printmessage(int catalog, int msgclass, int number, ...);

/* 1 when the len bytes at text are well-formed UTF-8 (RFC 3629: shortest
 * forms, no surrogates, nothing past U+10FFFF), else 0. */
WEV_EXPORT int slapi_utf8_valid(const char *text, size_t len);

/* The server's end on a fault it cannot serve through (a back end whose
 * database connections are all lost). The server program installs the
 * handler; slapi_end_server records the status and the cause and calls it
 * once: 1 when a handler took the request (the caller fails its operation
 * and returns), 0 when no server runs in the process. */
/* The exit status of a server ended because its database is lost
 * (EX_TEMPFAIL: started again, it serves once the database is back). */
#define SLAPI_END_DATABASE_LOST 75
WEV_EXPORT void slapi_set_server_end_handler(void (*handler)(int status, const char *cause));
WEV_EXPORT int slapi_end_server(int status, const char *cause);
/* The status and cause of a requested end (0 and null when none was). */
WEV_EXPORT int slapi_server_end_status(const char **cause);

WEV_EXTERN_C_END

#ifdef __cplusplus
/* The way back from UTF-8, as xlate_localcp_to_utf8. C++ linkage: the
 * message library's one-argument C function of this name is another. */
WEV_EXPORT int xlate_utf8_to_localcp(char *in, char **out, int *len);
/* Appends the password-policy control (value from *ber, empty for a null
 * one) to the operation's response controls; *ber is freed and nulled.
 * 0 or 90. */
WEV_EXPORT int pwdUpdateControlsInOp(Operation *op, BerElement **ber);
/* Puts the operation's operational-attribute values (creatorsName,
 * createTimestamp, modifiersName, modifyTimestamp, ReplicationBaseTimestamp,
 * those that are set) into its request controls as OP_ATTRIB_CONTROL_OID,
 * encoded as createBerFromMods does with operation mode (0 add, 2
 * replace); an earlier such control is replaced. 0, 89, 90. */
WEV_EXPORT int createOpAttribControl(Operation *op, int mode);
/* The value of the user-type extended response for the connection's
 * bound identity: SEQUENCE { type, role count, SEQUENCE OF role } with the
 * type "root_administrator", "admin_group_member",
 * "global_admin_group_member", "user" or "anonymous" (no roles); the
 * other types are their own one role. *resp new. 0, 89, 90. */
WEV_EXPORT int getUserType(Connection *conn, struct berval **resp, int unused);
/* Unlinks op from the list (not freed). 0, or -1 when absent. */
WEV_EXPORT int op_delete(Operation **list, Operation *op);
#endif

#endif /* WEV_HOST_SRV_MISC_H */
