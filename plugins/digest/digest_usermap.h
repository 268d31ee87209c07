/*
 * digest_usermap.h - the identity a DIGEST-MD5 user name stands for: the
 * back end's administrator, a member of the administrative group, or the
 * one entry of the searchable suffixes whose user attribute holds the
 * name; with the clear-text secrets the client's digest is checked with.
 *
 * Results are LDAP result codes: 0 success, 1 operations error, 32 no
 * administrator, 49 invalid credentials, 90 no memory.
 */
#ifndef PLUGINS_DIGEST_DIGEST_USERMAP_H
#define PLUGINS_DIGEST_DIGEST_USERMAP_H

#include "client/include/ber.h"
#include "platform/host/include/slap_backend.h"
#include "platform/host/include/slap_records.h"

/* The plug-in's configuration, set once by DigestInit. */
extern char *g_digest_realm;
extern char *g_digest_attr;
extern char *g_digest_admin_user;

/* The attribute of a DIGEST-MD5 user name when the configuration names none. */
extern const char default_attrname[];

/* 0 with the administrator's DN and a list of its one clear-text secret;
 * 32 when the name is no administrator (or one without a usable
 * password); 90 on no memory. */
int checkAdminUser(const char *user, _Backend *be, char **dn, struct berval ***secrets);

/* 0 with the DN of the entry the user name stands for (and, when secrets
 * is not NULL, its clear-text secrets): a name that is the DN of an entry
 * names it as it stands, any other the one entry whose user attribute
 * holds the name. 49 when none, more than one, or no usable secret; 1
 * when a search fails; 90 on no memory. */
int mapUsernameToDn(_Backend *beList, const char *user, char **dn, struct berval ***secrets);

/* 0 with the clear text of every usable "userPassword" value; 49 when the
 * entry has none; 90 on no memory. */
int get_entry_cleartext_creds(const entry *e, struct berval ***secrets);

/* The user name as an RFC 4515 assertion value: "*", "(", ")" and "\"
 * written as escapes. A new text, NULL on no memory. */
char *esc_for_filter(const char *text);

/* Wipes every value, then frees the values and the list; NULL allowed. */
void free_secrets(struct berval **secrets);

#endif
