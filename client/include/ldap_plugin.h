/*
 * ldap_plugin.h - client plug-ins of the LDAP client library: the
 * parameter block through which the library and a plug-in pass arguments
 * and results, the process-wide registry of plug-ins loaded from the
 * client plug-in configuration file "orvldap_r.conf", and the small
 * loading and path services the plug-in loader and the SSL layer share.
 * Compiles as C.
 *
 * A plug-in is a shared library; its initialisation function (by default
 * "ldap_plugin_init") is called with a parameter block holding the plug-in
 * type under LDAP_PLUGIN_TYPE and stores its bind function under
 * LDAP_PLUGIN_SASL_BIND_S_FN. Values in a block are single words: an
 * integer travels as (void *)(intptr_t)n.
 */
#ifndef WEV_CLIENT_LDAP_PLUGIN_H
#define WEV_CLIENT_LDAP_PLUGIN_H

#include "include/wev_export.h"

#include <sys/time.h>

WEV_EXTERN_C_BEGIN

typedef struct ldap_plugin_pblock LDAPPluginPBlock;
typedef int (*LDAP_PLUGIN_FUNC)(LDAPPluginPBlock *pb);

/* Parameter-block keys. */
#define LDAP_PLUGIN_TYPE 101
#define LDAP_PLUGIN_ARGV 102
#define LDAP_PLUGIN_ARGC 103
#define LDAP_PLUGIN_LD 106
#define LDAP_PLUGIN_HOST 107
#define LDAP_PLUGIN_SASL_BIND_DN 201
#define LDAP_PLUGIN_SASL_CREDENTIALS 202
#define LDAP_PLUGIN_SASL_SERVER_CREDS 203
#define LDAP_PLUGIN_SASL_MECHANISM 204
#define LDAP_PLUGIN_CLIENT_CTRLS 205
#define LDAP_PLUGIN_SERVER_CTRLS 206
#define LDAP_PLUGIN_SASL_MODE 208
#define LDAP_PLUGIN_EXT_ERROR 210
#define LDAP_PLUGIN_SASL_BIND_S_FN 301
#define LDAP_PLUGIN_CLEANUP_FN 302
#define LDAP_PLUGIN_KRB_INIT_TKT_FN 303
#define LDAP_PLUGIN_KRB_CC_DESTROY_FN 304
#define LDAP_PLUGIN_KRB_CTX_DESTROY_FN 305
#define LDAP_PLUGIN_KRB_ARG1 306
#define LDAP_PLUGIN_KRB_ARG2 307
#define LDAP_PLUGIN_KRB_CCACHE 308
#define LDAP_PLUGIN_KRB_CONTEXT 309
#define LDAP_PLUGIN_SASL_STATE 310

/* Result codes of the plug-in registry. */
#define LDAP_PLUGIN_CONF_NOT_OPENED 192
#define LDAP_PLUGIN_NOT_LOADED 193
#define LDAP_PLUGIN_FUNC_NOT_RESOLVED 194
#define LDAP_PLUGIN_NOT_INITIALIZED 195

/* Parameter block: new (null when out of memory); set stores or replaces
 * (0, 90 out of memory, 82 no block); get gives 0 found, 1 not found; free
 * drops every pair and leaves the block empty but allocated; destroy
 * frees it altogether. */
WEV_EXPORT LDAPPluginPBlock *ldap_plugin_pblock_new(void);
WEV_EXPORT int ldap_plugin_pblock_set(LDAPPluginPBlock *pb, int key, void *value);
WEV_EXPORT int ldap_plugin_pblock_get(LDAPPluginPBlock *pb, int key, void **value);
WEV_EXPORT void ldap_plugin_pblock_free(LDAPPluginPBlock *pb);
WEV_EXPORT void ldap_plugin_pblock_destroy(LDAPPluginPBlock *pb);

/* A plug-in as registered or queried: type, mechanism, library path,
 * initialisation function name (null: "ldap_plugin_init"), parameters. */
typedef struct ldap_plugin_info {
  char *lpi_type;
  char *lpi_mechanism;
  char *lpi_path;
  char *lpi_init;
  char *lpi_params;
} LDAPPluginInfo;

/* Loads the library (its extension replaced by ".so"), calls its
 * initialisation function and registers it under (type, mechanism); a
 * key registered already keeps its first entry. 0, 90, 193, 194, 195, or
 * 1 when the plug-in stored no bind function. */
WEV_EXPORT int ldap_register_plugin(const LDAPPluginInfo *info);
/* A new null-terminated array of what is registered (null when nothing
 * is): 0, 89 for 64 or more plug-ins, 90. */
WEV_EXPORT int ldap_query_plugin(LDAPPluginInfo ***list);
/* Frees such an array and nulls the caller's pointer; 0. */
WEV_EXPORT int ldap_free_query_plugin(LDAPPluginInfo ***list);

/* Dynamic loading. A handle is a one-word record holding the loader's
 * handle; flags 0 means defFlags of the OS utilities. */
typedef struct ldap_lib_handle {
  void *llh_handle;
} LDAPLibHandle;
WEV_EXPORT LDAPLibHandle *ldapLoadLib(const char *file, int flags);
WEV_EXPORT int ldapUnloadLib(LDAPLibHandle *lib);
WEV_EXPORT void *ldapGetSymAddress(LDAPLibHandle *lib, const char *name);

/* Paths and words. Every text returned is new; the caller frees it. */
WEV_EXPORT char *ldap_strip_to_basename(char *path, char separator);
WEV_EXPORT char *ldap_change_extension(const char *name, char separator, const char *extension);
WEV_EXPORT int ldap_isspace(int c);
WEV_EXPORT char *ldap_construct_fullpath(const char *dir, char **subdirs, const char *file);
WEV_EXPORT int ldap_file_exists(const char *path);
/* Splits text into at most max words stored in argv (room for max + 1
 * entries, null-terminated). The words live in one copy that the caller
 * frees through argv[0]. 0, 1 for a null text, 90. */
WEV_EXPORT int ldap_convert_to_arg(const char *text, int max, int *argc, char **argv);
WEV_EXPORT int ldap_gettime(struct timeval *now);
/* "orvldap_r.conf" in the directory named by ORVLDAP_CONF, when it exists
 * (the variable is not honoured in a set-id process); null otherwise. */
WEV_EXPORT char *ldap_locate_config_file(void);

WEV_EXTERN_C_END

#endif
