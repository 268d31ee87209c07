/*
 * ldap_session.h - sessions of the client library: creating a session and
 * ending it, its options and per-thread error state, waiting for results,
 * walking the messages, entries and references received, and parsing
 * results. Compiles as C.
 *
 * The session handle, its connections and the messages are opaque: callers
 * use them only through these calls. Every call that takes a handle is safe
 * to make from several threads at once; a thread sees only the error of its
 * own last call.
 */
#ifndef WEV_CLIENT_LDAP_SESSION_H
#define WEV_CLIENT_LDAP_SESSION_H

#include "client/include/ber.h"
#include "client/include/ldap_records.h"
#include "include/wev_export.h"

#include <sys/time.h>

WEV_EXTERN_C_BEGIN

typedef struct ldap LDAP;
typedef struct ldapmsg LDAPMessage;

typedef struct ldapversion {
  int sdk_version;
  int protocol_version;
  int SSL_version;
  int security_level;
  char ssl_cipher[64];
  int reserved1;
  int reserved2;
  const char *sdk_build_level;
  char reserved[64];
} LDAPVersion;

typedef struct ldapapiinfo {
  int ldapai_info_version;
  int ldapai_api_version;
  int ldapai_protocol_version;
  char **ldapai_extensions;
  char *ldapai_vendor_name;
  int ldapai_vendor_version;
} LDAPAPIInfo;

typedef struct ldap_apifeature_info {
  int ldapaif_info_version;
  char *ldapaif_name;
  int ldapaif_version;
} LDAPAPIFeatureInfo;

#define LDAP_PORT 389
#define LDAPS_PORT 636

/* Result codes of the library itself. */
#define LDAP_SUCCESS 0x00
#define LDAP_REFERRAL 0x0A
#define LDAP_OTHER 0x50
#define LDAP_SERVER_DOWN 0x51
#define LDAP_LOCAL_ERROR 0x52
#define LDAP_ENCODING_ERROR 0x53
#define LDAP_DECODING_ERROR 0x54
#define LDAP_TIMEOUT 0x55
#define LDAP_PARAM_ERROR 0x59
#define LDAP_NO_MEMORY 0x5A
#define LDAP_CONNECT_ERROR 0x5B
#define LDAP_LOCK_ERROR 0x81

/* Message types. */
#define LDAP_RES_BIND 0x61
#define LDAP_RES_SEARCH_ENTRY 0x64
#define LDAP_RES_SEARCH_RESULT 0x65
#define LDAP_RES_MODIFY 0x67
#define LDAP_RES_ADD 0x69
#define LDAP_RES_DELETE 0x6B
#define LDAP_RES_MODRDN 0x6D
#define LDAP_RES_COMPARE 0x6F
#define LDAP_RES_SEARCH_REFERENCE 0x73
#define LDAP_RES_EXTENDED 0x78
#define LDAP_RES_ANY (-1)
#define LDAP_MSG_ONE 0
#define LDAP_MSG_ALL 1

/* Options. */
#define LDAP_OPT_SIZELIMIT 0
#define LDAP_OPT_TIMELIMIT 1
#define LDAP_OPT_REFERRALS 2
#define LDAP_OPT_DEREF 3
#define LDAP_OPT_RESTART 4
#define LDAP_OPT_REFERRAL_HOP_LIMIT 5
#define LDAP_OPT_DEBUG 6
#define LDAP_OPT_SSL_CIPHER 7
#define LDAP_OPT_SSL_TIMEOUT 8
#define LDAP_OPT_REBIND_PROC 9
#define LDAP_OPT_SSL_ACTIVE 10
#define LDAP_OPT_TLS_ACTIVE 11
#define LDAP_OPT_PROTOCOL_VERSION 17
#define LDAP_OPT_SERVER_CONTROLS 18
#define LDAP_OPT_CLIENT_CONTROLS 19
#define LDAP_OPT_API_INFO 20
#define LDAP_OPT_API_FEATURE_INFO 21
#define LDAP_OPT_HOST_NAME 48
#define LDAP_OPT_ERROR_NUMBER 49
#define LDAP_OPT_ERROR_STRING 50
#define LDAP_OPT_EXT_ERROR 51
#define LDAP_OPT_USER_FLAG 52
#define LDAP_OPT_HOP_LIMIT 53
#define LDAP_OPT_SASL_MODE 54
#define LDAP_OPT_SASL_STATE 55
#define LDAP_OPT_SSL_CERT_ALT_NAME 56
#define LDAP_OPT_SSL_CERT_COMMON_NAME 57
#define LDAP_OPT_SSL_ENV_CIPHER 64
#define LDAP_OPT_SSL_KEYDB 65
#define LDAP_OPT_SSL_CLIENT_LABEL 66
#define LDAP_OPT_SECURE_CONNECTION 69
#define LDAP_OPT_UTF8_PASSTHROUGH 224
#define LDAP_OPT_ON ((void *)1)
#define LDAP_OPT_OFF ((void *)0)

/* Session life. */
WEV_EXPORT LDAP *ldap_init(const char *host, int port);
WEV_EXPORT LDAP *ldap_open(const char *host, int port);
WEV_EXPORT int ldap_unbind(LDAP *ld);
WEV_EXPORT int ldap_unbind_s(LDAP *ld);
WEV_EXPORT int ldap_unbind_ext(LDAP *ld, LDAPControl **serverctrls, LDAPControl **clientctrls);
WEV_EXPORT int ldap_version(LDAPVersion *version);
WEV_EXPORT int is_reentrant_client(void);
WEV_EXPORT void ldap_memfree(void *p);
WEV_EXPORT void ldap_ber_free(void *p);
WEV_EXPORT void ldap_free_thread_local_memory(void *p);

/* Options and error state. */
WEV_EXPORT int ldap_set_option(LDAP *ld, int option, const void *value);
WEV_EXPORT int ldap_get_option(LDAP *ld, int option, void *out);
WEV_EXPORT int ldap_get_errno(LDAP *ld);
/* The calling thread's last result code on the handle. Each out pointer
 * given (either may be null) is set to null, then to a new copy of the
 * matched DN or the error text when there is one: the copies belong to the
 * caller, who frees them with ldap_memfree. */
WEV_EXPORT int ldap_get_lderrno(LDAP *ld, char **matched, char **text);
/* Stores copies of matched and text; the caller keeps its own. */
WEV_EXPORT int ldap_set_lderrno(LDAP *ld, int code, const char *matched, const char *text);
WEV_EXPORT int ldap_get_exterror(LDAP *ld);

/* One row of a message table: a code and its constant text. */
typedef struct ldap_error_text {
  int code;
  const char *text;
} LDAPErrorText;
/* The texts of the result codes and of the password-policy errors, each
 * table ended by the row {-1, NULL}; the two lookups below read them. */
WEV_EXPORT extern const LDAPErrorText ldap_errlist[];
WEV_EXPORT extern const LDAPErrorText ldap_ctrlerr[];
/* Constant texts, never null; "Unknown error" for a code not listed. */
WEV_EXPORT const char *ldap_err2string(int code);
WEV_EXPORT const char *ldap_pwdpolicy_err2string(int code);
WEV_EXPORT int ldap_result2error(LDAP *ld, LDAPMessage *result, int freeit);
WEV_EXPORT void ldap_perror(LDAP *ld, const char *prefix);

/* Results. */
WEV_EXPORT int ldap_result(LDAP *ld, int msgid, int all, struct timeval *timeout,
                           LDAPMessage **result);
WEV_EXPORT int ldap_parse_result(LDAP *ld, LDAPMessage *res, int *errcode, char **matched,
                                 char **errmsg, char ***referrals, LDAPControl ***serverctrls,
                                 int freeit);
WEV_EXPORT int ldap_parse_sasl_bind_result(LDAP *ld, LDAPMessage *res,
                                           struct berval **servercred, int freeit);
WEV_EXPORT int ldap_parse_extended_result(LDAP *ld, LDAPMessage *res, char **oid,
                                          struct berval **value, int freeit);
/* Password-policy response control: -1 on a decoding failure. */
WEV_EXPORT int ldap_parse_pwdpolicy_response(LDAPControl **ctrls, int *error, int *warning,
                                             int *value);

/* Messages. */
WEV_EXPORT int ldap_msgfree(LDAPMessage *msg);
WEV_EXPORT int ldap_msgid(LDAPMessage *msg);
WEV_EXPORT int ldap_msgtype(LDAPMessage *msg);
WEV_EXPORT LDAPMessage *ldap_first_message(LDAP *ld, LDAPMessage *chain);
WEV_EXPORT LDAPMessage *ldap_next_message(LDAP *ld, LDAPMessage *msg);
WEV_EXPORT int ldap_count_messages(LDAP *ld, LDAPMessage *chain);

/* Entries, references, attributes, values. */
WEV_EXPORT LDAPMessage *ldap_first_entry(LDAP *ld, LDAPMessage *chain);
WEV_EXPORT LDAPMessage *ldap_next_entry(LDAP *ld, LDAPMessage *msg);
WEV_EXPORT int ldap_count_entries(LDAP *ld, LDAPMessage *chain);
WEV_EXPORT LDAPMessage *ldap_first_reference(LDAP *ld, LDAPMessage *chain);
WEV_EXPORT LDAPMessage *ldap_next_reference(LDAP *ld, LDAPMessage *msg);
WEV_EXPORT int ldap_count_references(LDAP *ld, LDAPMessage *chain);
WEV_EXPORT int ldap_parse_reference(LDAP *ld, LDAPMessage *ref, char ***referrals,
                                    LDAPControl ***serverctrls, int freeit);
/* The same call under the name some callers use. */
WEV_EXPORT int ldap_parse_reference_np(LDAP *ld, LDAPMessage *ref, char ***referrals,
                                       LDAPControl ***serverctrls, int freeit);
WEV_EXPORT char *ldap_first_attribute(LDAP *ld, LDAPMessage *entry, BerElement **iterator);
WEV_EXPORT char *ldap_next_attribute(LDAP *ld, LDAPMessage *entry, BerElement *iterator);
WEV_EXPORT int ldap_count_attributes(LDAP *ld, LDAPMessage *entry);
WEV_EXPORT char **ldap_get_values(LDAP *ld, LDAPMessage *entry, const char *type);
WEV_EXPORT struct berval **ldap_get_values_len(LDAP *ld, LDAPMessage *entry, const char *type);
WEV_EXPORT int ldap_count_values(char **values);
WEV_EXPORT int ldap_count_values_len(struct berval **values);
WEV_EXPORT void ldap_value_free(char **values);
WEV_EXPORT void ldap_value_free_len(struct berval **values);
WEV_EXPORT void ldap_controls_free(LDAPControl **controls);

WEV_EXTERN_C_END

#endif
