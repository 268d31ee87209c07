// plugin_internal.h - what the plug-in code shares inside the library: the
// small doubly linked list under the configuration, the registry and the
// parameter block; the configuration records; the registry entries; and
// the privileged-process test of the environment look-ups.
#ifndef WEV_CLIENT_PLUGIN_INTERNAL_H
#define WEV_CLIENT_PLUGIN_INTERNAL_H

#include "client/include/ldap_plugin.h"

#include <cstdio>

// A node carries its next and previous node and a data pointer; what a
// node holds of its own follows it in the record that embeds it.
struct LinkNode {
  LinkNode *next;
  LinkNode *prev;
  void *data;
};
struct LinkList {
  LinkNode *last;
  LinkNode *first;
};
typedef int (*LinkCompare)(const LinkNode *node, const void *key);

// One accepted line of the configuration file: fields 1-6 (kind, type,
// mechanism, library, initialisation function, parameters) cut out of the
// line buffer in place; absent fields are null.
constexpr int kConfLineMax = 512;
struct ConfRecord {
  LinkNode node;
  char *fields[6];
  char line[kConfLineMax];
};
struct ConfKey {
  const char *kind;
  const char *type;
  const char *mechanism;
};

// A registered plug-in. Its functions were resolved in its own library.
struct GptEntry {
  LinkNode node;
  char *type;
  char *mechanism;
  char *path;
  char *init_name;
  char *params;
  LDAP_PLUGIN_FUNC bind;
  LDAP_PLUGIN_FUNC init;
  LDAPLibHandle *lib;
};
struct GptKey {
  const char *type;
  const char *mechanism;
};

extern "C" {
void ldap_link_attach(LinkList *list, LinkNode *node);
int ldap_link_get(LinkCompare compare, const LinkList *list, const void *key, LinkNode **out);
int ldap_link_replace(LinkCompare compare, LinkList *list, int freeOld, const void *key,
                      LinkNode *node);
int ldap_link_count(const LinkList *list);
LinkList *ldap_link_list_free(LinkList *list);

// Configuration file.
char *ldap_get_default_config_path(char separator);
char *ldap_locate_conf_file(void);
FILE *ldap_open_conf_file(void);
int ldap_read_conf_file(LinkList *list);
int ldap_process_conf_data(FILE *file, LinkList *list);
int ldap_process_conf_linedata(ConfRecord *record, char *line);
ConfRecord *ldap_conf_entry_get(const LinkList *list, const ConfKey *key);
int ldap_conf_eval(const LinkNode *node, const void *key);
extern LinkList conf_file;

// Registry.
int ldap_register_plugin_direct(const LDAPPluginInfo *info, int isPublic);
int ldap_load_plugin(const char *path, LDAPLibHandle **lib);
int ldap_is_plugin_registered(const GptKey *key);
GptEntry *ldap_gpt_get(const GptKey *key);
int ldap_gpt_set(GptEntry *entry);
int ldap_gpt_eval(const LinkNode *node, const void *key);
int ldap_plugin_eval(const LinkNode *node, const void *key);
}

namespace dirclient {
// The configuration entry for kind "plugin", this type and mechanism as
// registration information (fields 2-6), or false when there is none.
bool confEntryInfo(const char *type, const char *mechanism, LDAPPluginInfo *info);
// Makes sure a plug-in of type and mechanism is registered, registering
// it from its configuration entry when it is not: 0, 12 when the file has
// no entry for it, or the registration's code.
int ensurePluginRegistered(const char *type, const char *mechanism);
// Whether environment settings that choose code or files to load must be
// ignored: the process runs set-user-id or set-group-id (or the kernel says
// its start was secure).
bool privilegedProcess();
// The environment variable, unless the process is privileged; a new copy
// or null.
char *trustedEnv(const char *name);
} // namespace dirclient

#endif
