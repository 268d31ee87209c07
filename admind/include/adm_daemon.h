// adm_daemon.h - the daemon's start-up, configuration and request
// handlers on top of the engine: the globals the configuration fills, the
// configuration readers, the root DSE search, StartTLS, the binds and the
// extended operations.
#ifndef WEV_ADMIND_ADM_DAEMON_H
#define WEV_ADMIND_ADM_DAEMON_H

#include <pthread.h>

#include "config/include/cfg_api.h"
#include "include/wev_export.h"
#include "support/include/cfghelpers.h"

class Connection;
class Operation;
struct slapi_pblock;
struct entry;

WEV_EXTERN_C_BEGIN

WEV_EXPORT extern char *g_srvInstanceName;
WEV_EXPORT extern char *adminDn;
WEV_EXPORT extern char *adminPw;  // clear text; never traced
WEV_EXPORT extern int g_admin_group_enabled;
WEV_EXPORT extern char *g_webAdminVersion;
WEV_EXPORT extern int g_port;
WEV_EXPORT extern pthread_mutex_t cfgMutex;

// The configuration readers: an LDAP-style result (0, 1, 32, 50, 80, 90).
WEV_EXPORT int read_admin_config(void);
WEV_EXPORT int getConfigurationInfo(CFG *h);
WEV_EXPORT int getAdminConfigurationInfo(CFG *h);
WEV_EXPORT int getAdministrationGroup(CFG *h);
WEV_EXPORT int getAdminSysLogLevel(CFG *h);
WEV_EXPORT int getAdminLogPath(CFG *h);
WEV_EXPORT int getAdminAuditConfigurationInfo(CFG *h);
WEV_EXPORT int getPwdPolicyAdminInfo(CFG *h);
WEV_EXPORT int getAdminSSLConfigurationInfo(CFG *h);
WEV_EXPORT int getSSLCRLConfigurationInfo(CFG *h);
WEV_EXPORT int checkVariableDependencies(int rc);
WEV_EXPORT void set_ssl_cipher_string(int mask);
// The suites the SSL kit may be offered: the codes of the cipher string
// without the export, RC4, single-DES and triple-DES ones.
WEV_EXPORT void adm_safe_cipher_string(const char *in, char *out, size_t outSize);
// The instance owner's account may create the files the daemon writes.
WEV_EXPORT int adm_create_file(const char *path);
// The audit and the error log file: set, then found or created for the
// owner. 0, 50 (neither) or 90.
WEV_EXPORT int processAuditLogPath(const char *path);
WEV_EXPORT int processErrorLogPath(const char *path);
// *out an upper-cased copy of text: 0 or 90.
WEV_EXPORT int dupAndUpperCase(char **out, const char *text);
// Puts an upper-cased copy of NAME=VALUE into the environment: 0, 80 (no
// assignment, refused) or 90.
WEV_EXPORT int setEnvVariable(const char *text);

// Naming contexts: no context is kept together with one below it. The list
// takes over dn. 0, 89 (null argument) or 90.
WEV_EXPORT int add_to_namecontext_list(nameContext_list **list, char *dn);
WEV_EXPORT void free_name_context_list(nameContext_list *list);
WEV_EXPORT void configGPBlock(void);

// Users and groups by name: the id, or -99 for an unknown name; set_uid and
// set_gid give setuid's and setgid's result.
WEV_EXPORT int get_uid(const char *user);
WEV_EXPORT int get_gid(const char *group);
WEV_EXPORT int set_uid(const char *user);
WEV_EXPORT int set_gid(const char *group);

WEV_EXTERN_C_END

#ifdef __cplusplus
#include <string>
// The first value of an attribute of one entry of the configuration file,
// read afresh (under cfgMutex); "" when there is none.
WEV_EXPORT std::string getCfgValue(const char *attribute, const char *dn);
#endif

// Request handlers.
WEV_EXPORT int adm_do_bind(Connection *conn, Operation *op, slapi_pblock *pb);
WEV_EXPORT void adm_do_unbind(Connection *conn, Operation *op, slapi_pblock *pb);
WEV_EXPORT int adm_do_abandon(Connection *conn, Operation *op, slapi_pblock *pb);
WEV_EXPORT int adm_do_search(Connection *conn, Operation *op, slapi_pblock *pb);
WEV_EXPORT int adm_do_extendedOp(Connection *conn, Operation *op, slapi_pblock *pb);
WEV_EXPORT int serverCtrlOp(int option, char *arguments, struct berval **response);
// Trace control: 0 the tool ran (its status in the response), 1 it could
// not be run or the request is refused, 90 out of memory.
WEV_EXPORT int tracectlExtendedOp(int option, char *arguments, struct berval **response);
// The server's state: 0 answers a bind, 1 its process runs, 2 stopped.
WEV_EXPORT int serverStatusOp(void);
// The start options after clean-up: 0 and *options the words for the
// script runner, or 53 (message 51).
WEV_EXPORT int prepareAndCheckArgs(std::string *options);
// The value { INTEGER code, OCTET STRING text }, or null.
WEV_EXPORT struct berval *createRequest(int code, const char *text);
// The extended operation's part of its audit text (heap), null without an OID.
WEV_EXPORT char *createAuditString(const char *oid, const int option, const char *arguments);
WEV_EXPORT int startTls(Connection *conn, struct berval **response);
WEV_EXPORT int attr_selected(const char *type, char **attrs);
WEV_EXPORT int attr_explicitly_selected(const char *type, char **attrs);
// The audit control's text of a request (heap), null when there is none or
// auditing is off. Read before the request is decoded: the controls stand
// behind the request's element. who names the caller in the debug line.
WEV_EXPORT char *adm_request_control_text(const Connection *conn, const Operation *op, const char *who);
// Installs the daemon's handler set into the engine.
WEV_EXPORT void adm_install_handlers(void);

#endif  // WEV_ADMIND_ADM_DAEMON_H
