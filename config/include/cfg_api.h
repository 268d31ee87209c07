/*
 * cfg_api.h - the access interface of the configuration file: a handle
 * that binds to one configuration file, searches it, walks the result
 * chain, changes it and writes it back. Shaped like a synchronous LDAP
 * client interface; every working call returns an LDAP result code, and
 * the handle keeps the details of the last failure (cfg_get_exterror and
 * the detail accessors). Texts, arrays, cursors and chains returned here
 * are released with this interface's own free functions.
 *
 * Order of use: cfg_init; cfg_set_option with CFG_OPT_CONFIG_FILE,
 * optionally CFG_OPT_BACKUP_FILE and CFG_OPT_KEY_DATA; cfg_bind_s(h, NULL,
 * NULL, LDAP_AUTH_SIMPLE); searches, walks and updates; cfg_unbind.
 * A handle belongs to one thread at a time. The header compiles as C.
 */
#ifndef CONFIG_CFG_API_H
#define CONFIG_CFG_API_H

#include "client/include/ldap_records.h"
#include "config/include/cfg_errors.h"
#include "include/wev_export.h"

WEV_EXTERN_C_BEGIN

typedef struct _CFG CFG;
typedef struct _CFGMessage {
  int kind; /* 0 entry, 1 attribute, 2 value */
  char *text;
  struct _CFGMessage *child;
  struct _CFGMessage *next;
} CFGMessage;

#define CFG_OPT_HANDLE_FLAG1 1000
#define CFG_OPT_HANDLE_FLAG2 1001
#define CFG_OPT_SHOW_SOURCE 1002
#define CFG_OPT_SHOW_STACK 1003
#define CFG_OPT_DELETE_NON_LEAVES 1004
#define CFG_OPT_CONFIG_FILE 1005
#define CFG_OPT_BACKUP_FILE 1006
#define CFG_OPT_KEY_DATA 1007
/* Flag: searches return password values in their stored (encoded) form,
 * never decoded; for callers that pass values on to others. */
#define CFG_OPT_STORED_PASSWORDS 1008

#define CFG_SCOPE_BASE 0
#define CFG_SCOPE_ONELEVEL 1
#define CFG_SCOPE_SUBTREE 2

/* Handle, options, binding. Flag options take (void *)0 or (void *)1;
 * path options a text (copied) or NULL; CFG_OPT_KEY_DATA an aes_key_data
 * pointer the caller keeps alive. */
WEV_EXPORT CFG *cfg_init(void);
WEV_EXPORT int cfg_set_option(CFG *h, int option, const void *value);
WEV_EXPORT int cfg_get_option(CFG *h, int option, void *cell);
WEV_EXPORT int cfg_bind_s(CFG *h, const char *dn, const char *password, int method);
WEV_EXPORT int cfg_unbind(CFG *h);
WEV_EXPORT int cfg_reset(CFG *h);

/* Search and the result chain. */
WEV_EXPORT int cfg_search_s(CFG *h, const char *base, int scope, const char *filter,
                            char **attrs, int attrsonly, CFGMessage **result);
WEV_EXPORT CFGMessage *cfg_first_entry(CFG *h, CFGMessage *chain);
WEV_EXPORT CFGMessage *cfg_next_entry(CFG *h, CFGMessage *entry);
WEV_EXPORT int cfg_count_entries(CFG *h, CFGMessage *node);
WEV_EXPORT char *cfg_get_dn(CFG *h, CFGMessage *entry);
WEV_EXPORT char *cfg_first_attribute(CFG *h, CFGMessage *entry, void **cursor);
WEV_EXPORT char *cfg_next_attribute(CFG *h, CFGMessage *entry, void *cursor);
WEV_EXPORT int cfg_count_attributes(CFG *h, CFGMessage *entry);
WEV_EXPORT char **cfg_get_values(CFG *h, CFGMessage *entry, const char *name);
WEV_EXPORT int cfg_count_values(char **values);
WEV_EXPORT void cfg_value_free(char **values);
WEV_EXPORT int cfg_msgfree(CFGMessage *chain);
WEV_EXPORT void cfg_ber_free(void *cursor);
WEV_EXPORT void cfg_memfree(void *text);

/* Updates: each refreshes from the file, changes and saves it. */
WEV_EXPORT int cfg_add_s(CFG *h, const char *dn, LDAPMod **mods);
WEV_EXPORT int cfg_modify_s(CFG *h, const char *dn, LDAPMod **mods);
WEV_EXPORT int cfg_delete_s(CFG *h, const char *dn);
WEV_EXPORT int cfg_flush_s(CFG *h);

/* Diagnostics of the last resetting call; none of them resets. */
WEV_EXPORT int cfg_get_errno(CFG *h);
WEV_EXPORT int cfg_get_exterror(CFG *h);
WEV_EXPORT void cfg_perror(CFG *h, const char *text);
WEV_EXPORT const char *cfg_dump_exception(CFG *h);
WEV_EXPORT const char *cfg_tree_view(CFG *h, int useOem);
WEV_EXPORT const char *cfg_get_file_name(CFG *h);
WEV_EXPORT int cfg_get_file_line(CFG *h);
WEV_EXPORT const char *cfg_get_entry(CFG *h);
WEV_EXPORT const char *cfg_get_attribute(CFG *h);
WEV_EXPORT const char *cfg_get_value(CFG *h);
WEV_EXPORT const char *const *cfg_get_enum(CFG *h);
WEV_EXPORT unsigned cfg_get_bitmask(CFG *h);
WEV_EXPORT int cfg_get_minimum(CFG *h);
WEV_EXPORT int cfg_get_maximum(CFG *h);
WEV_EXPORT int cfg_get_is_single(CFG *h);

WEV_EXTERN_C_END

#endif
