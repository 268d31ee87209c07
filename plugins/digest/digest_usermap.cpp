// digest_usermap.cpp - DIGEST-MD5 user names to directory identities and
// their clear-text secrets.
#include "plugins/digest/digest_usermap.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_registries.h"
#include "platform/host/include/srvutil.h"
#include "client/sasl/digest_trace.h"
#include "plugins/digest/sasl_secrets.h"
#include "support/include/catmsg.h"

char *g_digest_realm = nullptr;
char *g_digest_attr = nullptr;
char *g_digest_admin_user = nullptr;
const char default_attrname[] = "uid";

namespace {

using digest::Scope;

const char *const kSkippedTypes[] = {"sysprj", "config", "ldcf"};
const char *const kSkippedSuffixes[] = {"CN=SCHEMA", "CN=AUDIT,CN=LOG MANAGEMENT,CN=CONFIGURATION"};

// A list of one secret: the clear text of a stored password. NULL when
// the value gives none (*noMemory tells why).
struct berval **oneSecret(const char *stored, bool *noMemory) {
  *noMemory = false;
  char *clear = sasl_usable_secret(stored, strlen(stored));
  if (!clear) return nullptr;
  auto **list = static_cast<struct berval **>(calloc(2, sizeof(struct berval *)));
  auto *bv = static_cast<struct berval *>(malloc(sizeof(struct berval)));
  if (!list || !bv) {
    sasl_wipe_free(clear);
    free(list);
    free(bv);
    *noMemory = true;
    return nullptr;
  }
  bv->bv_len = strlen(clear);
  bv->bv_val = clear;
  list[0] = bv;
  return list;
}

bool skippedSuffix(const char *sfx, char **changelogs) {
  for (const char *s : kSkippedSuffixes)
    if (strcmp(sfx, s) == 0) return true;
  for (char **c = changelogs; c && *c; ++c)
    if (strcasecmp(sfx, *c) == 0) return true;
  return false;
}

bool skippedType(const char *type) {
  for (const char *t : kSkippedTypes)
    if (type && strcmp(type, t) == 0) return true;
  return false;
}

void freeResult(slapi_pblock *res) {
  slapi_free_search_results_internal(res);
  slapi_pblock_destroy(res);
}

// The entry's normalised DN, computed and kept in the entry when it has
// none yet; a new copy, NULL on failure.
char *normalisedDnOf(entry *e) {
  if (!e->e_ndn) {
    ldap_escDN *rec = e->e_dn ? dn_normalize_esc(e->e_dn) : nullptr;
    if (!rec || rec->errcode != 0 || !rec->ndn) {
      if (rec) free_ldap_escDN(&rec);
      return nullptr;
    }
    e->e_ndn = strdup(rec->ndn);
    free_ldap_escDN(&rec);
    if (!e->e_ndn) return nullptr;
  }
  return strdup(e->e_ndn);
}

}  // namespace

void free_secrets(struct berval **secrets) {
  if (!secrets) return;
  for (struct berval **s = secrets; *s; ++s) {
    if ((*s)->bv_val) explicit_bzero((*s)->bv_val, (*s)->bv_len);
    ber_bvfree(*s);
  }
  free(secrets);
}

char *esc_for_filter(const char *text) {
  if (!text) return nullptr;
  size_t len = 0;
  for (const char *p = text; *p; ++p) len += strchr("*()\\", *p) ? 3 : 1;
  char *out = static_cast<char *>(malloc(len + 1));
  if (!out) return nullptr;
  char *q = out;
  for (const char *p = text; *p; ++p) {
    if (strchr("*()\\", *p)) q += sprintf(q, "\\%02x", static_cast<unsigned char>(*p));
    else *q++ = *p;
  }
  *q = '\0';
  return out;
}

int checkAdminUser(const char *user, _Backend *be, char **dn, struct berval ***secrets) {
  Scope<0x4E0D1300> scope;
  *dn = nullptr;
  *secrets = nullptr;
  const char *adminDn = nullptr, *adminPw = nullptr;
  if (g_digest_admin_user && user && strcmp(g_digest_admin_user, user) == 0) {
    if (be) {
      adminDn = be->be_root_dn;
      adminPw = be->be_root_pw;
    }
  } else if (_Admin_group_member *m = find_digest_admin_group_member(user)) {
    adminDn = m->dn;
    adminPw = m->pw;
  }
  // A record without a password is no administrator: nothing could
  // verify the client's digest against it.
  if (!adminDn || !adminPw || !*adminPw) {
    DIGEST_DEBUG(scope, "checkAdminUser: %s is not an administrator.", user ? user : "");
    return scope.rc = 32;
  }
  bool noMemory = false;
  struct berval **list = oneSecret(adminPw, &noMemory);
  if (!list) return scope.rc = noMemory ? 90 : 32;
  *dn = strdup(adminDn);
  if (!*dn) {
    free_secrets(list);
    return scope.rc = 90;
  }
  *secrets = list;
  return scope.rc = 0;
}

int get_entry_cleartext_creds(const entry *e, struct berval ***secrets) {
  Scope<0x4E0D1400> scope;
  *secrets = nullptr;
  attr *a = nullptr;
  struct berval **vals = nullptr;
  if (slapi_entry_attr_find(e, "userPassword", &a) != 0 || !a || slapi_attr_get_values(a, &vals) != 0 || !vals ||
      !vals[0])
    return scope.rc = 49;
  size_t n = 0;
  while (vals[n]) ++n;
  auto **list = static_cast<struct berval **>(calloc(n + 1, sizeof(struct berval *)));
  if (!list) return scope.rc = 90;
  // Reversible forms are decoded with the directory's key data; a value
  // kept as a one-way hash is no secret and is left out.
  size_t used = 0;
  for (size_t i = 0; i < n; ++i) {
    char *clear = sasl_usable_secret(vals[i]->bv_val, vals[i]->bv_len);
    if (!clear) continue;
    auto *bv = static_cast<struct berval *>(malloc(sizeof(struct berval)));
    if (!bv) {
      sasl_wipe_free(clear);
      *secrets = list;
      return scope.rc = 90;
    }
    bv->bv_len = strlen(clear);
    bv->bv_val = clear;
    list[used++] = bv;
  }
  if (used == 0) {
    free(list);
    DIGEST_DEBUG(scope, "get_entry_cleartext_creds: no userPassword value is usable in clear text.");
    return scope.rc = 49;
  }
  *secrets = list;
  return scope.rc = 0;
}

namespace {

// A name that reads as a DN (it holds "=" and normalises) and names an
// entry: 0 with the entry's normalised DN (and its secrets when wanted);
// 32 when the name is no DN or no entry has it; else the mapping's codes.
int entryOfDnName(const char *user, char **dn, struct berval ***secrets) {
  if (!user || !strchr(user, '=')) return 32;
  char *ndn = slapi_dn_normalize_v3(user);
  if (!ndn || !*ndn) {
    free(ndn);
    return 32;
  }
  char pwAttr[] = "userPassword", noAttr[] = "1.1";
  char *attrs[] = {secrets ? pwAttr : noAttr, nullptr};
  char oid[] = "2.16.840.1.113730.3.4.2";
  LDAPControl manageDsaIt = {oid, {0, nullptr}, 0};
  LDAPControl *ctrls[] = {&manageDsaIt, nullptr};
  slapi_pblock *res = slapi_search_internal(ndn, 0, "(objectclass=*)", ctrls, attrs, 0);
  int rc = 32, code = 0, count = 0;
  entry **es = nullptr;
  if (res && slapi_pblock_get(res, SLAPI_PLUGIN_INTOP_RESULT, &code) == 0 && code == 0 &&
      slapi_pblock_get(res, SLAPI_NENTRIES, &count) == 0 && count == 1 &&
      slapi_pblock_get(res, SLAPI_PLUGIN_INTOP_SEARCH_ENTRIES, &es) == 0 && es && es[0]) {
    rc = secrets ? get_entry_cleartext_creds(es[0], secrets) : 0;
    if (rc == 0 && !(*dn = normalisedDnOf(es[0]))) {
      free_secrets(secrets ? *secrets : nullptr);
      if (secrets) *secrets = nullptr;
      rc = 90;
    }
  }
  if (res) freeResult(res);
  free(ndn);
  return rc;
}

}  // namespace

int mapUsernameToDn(_Backend *beList, const char *user, char **dn, struct berval ***secrets) {
  Scope<0x4E0D1500> scope;
  *dn = nullptr;
  if (secrets) *secrets = nullptr;
  // A DN names its entry as it stands; any other name is looked up by the
  // user attribute.
  int drc = entryOfDnName(user, dn, secrets);
  if (drc != 32) {
    if (drc == 49) PrintMessage(0, 2, 67, user);
    return scope.rc = drc == 0 || drc == 49 || drc == 90 ? drc : 1;
  }
  *dn = nullptr;
  if (secrets) *secrets = nullptr;
  char *escaped = esc_for_filter(user);
  if (!escaped) return scope.rc = 90;
  const char *attrName = g_digest_attr ? g_digest_attr : default_attrname;
  char *filter = nullptr;
  int n = asprintf(&filter, "(%s=%s)", attrName, escaped);
  free(escaped);
  if (n < 0) return scope.rc = 90;
  char pwAttr[] = "userPassword", noAttr[] = "1.1";
  char *attrs[] = {secrets ? pwAttr : noAttr, nullptr};
  char oid[] = "2.16.840.1.113730.3.4.2";
  LDAPControl manageDsaIt = {oid, {0, nullptr}, 0};
  LDAPControl *ctrls[] = {&manageDsaIt, nullptr};
  char **changelogs = slapi_get_changelog_suffixes();

  char *found = nullptr;
  struct berval **foundSecrets = nullptr;
  int rc = 0;
  for (_Backend *be = beList; be && rc == 0; be = be->be_next) {
    if (skippedType(be->be_type) || !be->be_suffix) continue;
    for (char **sfx = be->be_suffix; *sfx && rc == 0; ++sfx) {
      if (skippedSuffix(*sfx, changelogs)) continue;
      slapi_pblock *res = slapi_search_internal(*sfx, 2, filter, ctrls, attrs, 0);
      if (!res) continue;
      int code = 0, count = 0;
      slapi_pblock_get(res, SLAPI_PLUGIN_INTOP_RESULT, &code);
      if (code == 32) code = 0;
      if (code != 0) {
        DIGEST_DEBUG(scope, "mapUsernameToDn: search of %s failed with %d.", *sfx, code);
        rc = code;
      } else if (slapi_pblock_get(res, SLAPI_NENTRIES, &count) == 0 && count > 0) {
        entry **es = nullptr;
        if (found || count > 1) {
          PrintMessage(0, 2, 68, user);
          rc = 49;
        } else if (slapi_pblock_get(res, SLAPI_PLUGIN_INTOP_SEARCH_ENTRIES, &es) != 0 || !es || !es[0]) {
          rc = 1;
        } else if (!(found = normalisedDnOf(es[0]))) {
          rc = 1;
        } else if (secrets) {
          int crc = get_entry_cleartext_creds(es[0], &foundSecrets);
          if (crc != 0) {
            PrintMessage(0, 2, 67, user);
            rc = crc;
          }
        }
      }
      freeResult(res);
    }
  }
  free(filter);
  charray_free(changelogs);
  if (rc == 0 && !found) {
    PrintMessage(0, 2, 67, user);
    rc = 49;
  }
  if (rc != 0) {
    free(found);
    free_secrets(foundSecrets);
    return scope.rc = rc == 49 ? 49 : rc == 90 ? 90 : 1;
  }
  *dn = found;
  if (secrets) *secrets = foundSecrets;
  return scope.rc = 0;
}
