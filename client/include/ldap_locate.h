/*
 * ldap_locate.h - finding LDAP servers without knowing their names: from
 * the server-information cache file and from DNS (SRV records, locator TXT
 * records or CNAME records under service.protocol.domain, then each host's
 * own TXT description), filtered by a DN, ordered by priority and spread by
 * weight. Compiles as C.
 *
 * Located servers come from the network and are not authenticated by the
 * look-up: a caller that needs to trust the server uses TLS with a name
 * check on the connection it opens.
 */
#ifndef WEV_CLIENT_LDAP_LOCATE_H
#define WEV_CLIENT_LDAP_LOCATE_H

#include "include/wev_export.h"

WEV_EXTERN_C_BEGIN

/* Result codes of the location calls (beside 0, 82, 89, 90 and 91). */
#define LDAP_DNS_NO_SERVERS 133
#define LDAP_DNS_TRUNCATED 134
#define LDAP_DNS_INVALID_DATA 135
#define LDAP_DNS_RESOLV_ERROR 136
#define LDAP_DNS_CONF_FILE_ERROR 137

/* LDAPLocateRequest.source */
#define LDAP_LOCATE_DEFAULT 0 /* the cache file first, then DNS */
#define LDAP_LOCATE_CONF_FILE 1
#define LDAP_LOCATE_DNS 2

/* LDAPLocateRequest.transport */
#define LDAP_LOCATE_UDP_THEN_TCP 0
#define LDAP_LOCATE_UDP_ONLY 1
#define LDAP_LOCATE_TCP_ONLY 2

/* The default cache file. */
#define LDAP_SERVER_CONF_FILE "/etc/ldap_server_info.conf"

/* What to look for; every pointer is borrowed for the call. */
typedef struct LDAPLocateRequest {
  int source;                  /* LDAP_LOCATE_* */
  const char *config_path;     /* cache file, null: LDAP_SERVER_CONF_FILE */
  int reserved;
  const char *service_key;     /* null: "ldap", then "_ldap" */
  const char *enetwork_domain; /* null: from the user-information file; "": none */
  const char **nameserver_list; /* null-terminated; null: /etc/resolv.conf */
  const char **domain_list;     /* null-terminated; null: discovered */
  int transport;               /* LDAP_LOCATE_UDP_THEN_TCP, _UDP_ONLY, _TCP_ONLY */
  int timeout;                 /* seconds per name-server wait; <= 0: none */
  const char *dn_filter;       /* keep servers whose suffix is at or under it */
  const char *protocol;        /* null: "tcp", then "_tcp" */
  int reserved2;
} LDAPLocateRequest;

/* One located server; every text is owned by the entry. */
typedef struct LDAPServerEntry {
  char *host;
  unsigned short port; /* 389 unless the records say otherwise */
  char *suffix;
  char *service;
  char *domain;
  int replica;  /* 0 unknown, 1 master, 2 replica */
  int sec_flag; /* 0 unknown, 1 plain LDAP, 2 LDAP over SSL */
  unsigned short priority;
  unsigned short weight;
  char *vendor;
  char *info;
  struct LDAPServerEntry *prev;
  struct LDAPServerEntry *next;
} LDAPServerEntry;

/* 0 with the list; 134 also hands out the list (some UDP answer was
 * truncated); else 89, 90, 82, 91, 133, 135, 136 or 137 and no list. */
WEV_EXPORT int ldap_server_locate(LDAPLocateRequest *request, LDAPServerEntry **list);
WEV_EXPORT void ldap_server_free_list(LDAPServerEntry *list);
WEV_EXPORT void ldap_server_free_list_internal(LDAPServerEntry **list);

/* The located servers as one blank-separated text of host or host:port
 * entries (SSL servers only when ssl is non-zero, plain ones otherwise;
 * servers of unknown kind always); null on failure. Free with free(). */
WEV_EXPORT char *auto_server_locate(LDAPLocateRequest *request, int ssl);

/* Saves the list into the cache file (null: the default file), to expire
 * lifetime seconds from now (0: never). 0; 82 when the file cannot be
 * written (the old file is then left as it was); 89 for an entry the file
 * cannot hold (blanks in a word field, a line end in a text). */
WEV_EXPORT int ldap_server_conf_save(const char *path, unsigned long lifetime,
                                     LDAPServerEntry *list);

WEV_EXTERN_C_END

#endif
