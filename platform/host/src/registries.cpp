// The registries the store relies on: administration groups, proxy
// groups, group search limits and unique attributes.
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <string>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/slap_backend.h"
#include "platform/host/include/srv_registries.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/include/host_operation.h"
#include "support/include/debuglog.h"

namespace {

// Normalised form of a DN, or the text itself when it does not parse (so
// that a stored value can still be found and removed).
std::string norm(const char* dn) {
  char* n = slapi_dn_normalize_v3(dn ? dn : "");
  std::string out = n ? n : (dn ? dn : "");
  free(n);
  return out;
}

bool sameDn(const char* a, const std::string& nb) { return a && strcasecmp(a, nb.c_str()) == 0; }

char* dupOrNull(const char* s) { return s ? strdup(s) : nullptr; }

pthread_mutex_t g_adminMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t g_proxyMutex = PTHREAD_MUTEX_INITIALIZER;
ProxyGroupMember* g_proxy[3] = {nullptr, nullptr, nullptr};  // kinds 1 and 2
GSLInfoCB* g_gsl = nullptr;
UAInfoCB* g_ua = nullptr;

bool validKind(int kind) { return kind == 1 || kind == 2; }

void freeProxyList(ProxyGroupMember*& head) {
  while (head) {
    ProxyGroupMember* n = head->next;
    free(head->dn);
    free(head);
    head = n;
  }
}

bool isProxyMember(const std::string& ndn) {
  for (int k = 1; k <= 2; ++k)
    for (ProxyGroupMember* m = g_proxy[k]; m; m = m->next)
      if (sameDn(m->dn, ndn)) return true;
  return false;
}

int addProxyLocked(const std::string& ndn, int kind) {
  for (ProxyGroupMember* m = g_proxy[kind]; m; m = m->next)
    if (sameDn(m->dn, ndn)) return 0;
  auto* m = static_cast<ProxyGroupMember*>(calloc(1, sizeof(ProxyGroupMember)));
  if (!m || !(m->dn = strdup(ndn.c_str()))) {
    free(m);
    return SRV_LDAP_NO_MEMORY;
  }
  m->next = g_proxy[kind];
  g_proxy[kind] = m;
  return 0;
}

int deleteProxyLocked(const std::string& ndn, int kind) {
  for (ProxyGroupMember** p = &g_proxy[kind]; *p; p = &(*p)->next) {
    if (sameDn((*p)->dn, ndn)) {
      ProxyGroupMember* gone = *p;
      *p = gone->next;
      free(gone->dn);
      free(gone);
      return 0;
    }
  }
  return SRV_NOT_A_MEMBER;
}

int firstInt(const entry* e, const char* type) {
  attr* a = attr_find(e, type, 0, nullptr);
  if (!a || !a->a_vals || !a->a_vals[0]) return -1;
  std::string v(a->a_vals[0]->bv_val, a->a_vals[0]->bv_len);
  if (int_str_check(v.c_str()) != 0) return -2;
  long n = strtol(v.c_str(), nullptr, 10);
  return n < 0 || n > 0x7fffffff ? -2 : static_cast<int>(n);
}

GSLEntry** gslList(const std::string& ndn) {
  if (!g_gsl) return nullptr;
  if (dn_issuffix_norm(ndn.c_str(), "CN=LOCALHOST")) return &g_gsl->localhost;
  if (dn_issuffix_norm(ndn.c_str(), "CN=ORVPOLICIES")) return &g_gsl->policies;
  return nullptr;
}

// Larger of two limits where 0 means unlimited and -1 none.
int widerLimit(int have, int add) {
  if (add < 0) return have;
  if (have < 0) return add;
  if (have == 0 || add == 0) return 0;
  return have > add ? have : add;
}

}  // namespace

extern "C" {

_Global_admin_group_member* g_GlobalAdminGroupMembers = nullptr;
pthread_mutex_t g_GlobalAdminGroupMembersMutex = PTHREAD_MUTEX_INITIALIZER;
_Admin_group_member* g_AdminGroupMembers = nullptr;

_Global_admin_group_member* find_global_admin_group_member(const char* dn) {
  if (!dn) return nullptr;
  std::string ndn = norm(dn);
  pthread_mutex_lock(&g_GlobalAdminGroupMembersMutex);
  _Global_admin_group_member* found = nullptr;
  for (_Global_admin_group_member* m = g_GlobalAdminGroupMembers; m && !found; m = m->next)
    if (m->dn && (sameDn(m->dn, ndn) || norm(m->dn) == ndn)) found = m;
  pthread_mutex_unlock(&g_GlobalAdminGroupMembersMutex);
  return found;
}

int add_admin_group_member(const char* dn, const char* pw, const char* krbId,
                           const char* digestUser, const char* primaryDn, int, int) {
  if (!dn) return SRV_LDAP_INVALID_DN_SYNTAX;
  std::string ndn = norm(dn);
  pthread_mutex_lock(&g_adminMutex);
  for (_Admin_group_member* m = g_AdminGroupMembers; m; m = m->next) {
    if (sameDn(m->dn, ndn)) {
      pthread_mutex_unlock(&g_adminMutex);
      return 68;
    }
  }
  auto* m = static_cast<_Admin_group_member*>(calloc(1, sizeof(_Admin_group_member)));
  if (!m) {
    pthread_mutex_unlock(&g_adminMutex);
    return SRV_LDAP_NO_MEMORY;
  }
  m->dn = strdup(ndn.c_str());
  m->pw = dupOrNull(pw);
  m->krbId = dupOrNull(krbId);
  m->digestUser = dupOrNull(digestUser);
  m->primaryDn = dupOrNull(primaryDn);
  _Admin_group_member** tail = &g_AdminGroupMembers;
  while (*tail) tail = &(*tail)->next;
  *tail = m;
  pthread_mutex_unlock(&g_adminMutex);
  return 0;
}

_Admin_group_member* find_admin_group_member(const char* dn) {
  if (!dn) return nullptr;
  std::string ndn = norm(dn);
  pthread_mutex_lock(&g_adminMutex);
  _Admin_group_member* found = nullptr;
  for (_Admin_group_member* m = g_AdminGroupMembers; m && !found; m = m->next)
    if (sameDn(m->dn, ndn)) found = m;
  pthread_mutex_unlock(&g_adminMutex);
  return found;
}

_Admin_group_member* find_digest_admin_group_member(const char* user) {
  if (!user) return nullptr;
  pthread_mutex_lock(&g_adminMutex);
  _Admin_group_member* found = nullptr;
  for (_Admin_group_member* m = g_AdminGroupMembers; m && !found; m = m->next)
    if (m->digestUser && strcmp(m->digestUser, user) == 0) found = m;
  pthread_mutex_unlock(&g_adminMutex);
  return found;
}

void destroy_admin_group_members(void) {
  pthread_mutex_lock(&g_adminMutex);
  while (_Admin_group_member* m = g_AdminGroupMembers) {
    g_AdminGroupMembers = m->next;
    free(m->dn);
    if (m->pw) memset(m->pw, 0, strlen(m->pw));  // do not leave secrets in freed memory
    free(m->pw);
    free(m->krbId);
    free(m->digestUser);
    free(m->primaryDn);
    free(m);
  }
  pthread_mutex_unlock(&g_adminMutex);
}

void destroy_admin_group_member(void) { destroy_admin_group_members(); }

int initProxyGroup(void) {
  pthread_mutex_lock(&g_proxyMutex);
  freeProxyList(g_proxy[1]);
  freeProxyList(g_proxy[2]);
  pthread_mutex_unlock(&g_proxyMutex);
  return 0;
}

int proxy_set_list_from_values(int kind, char** values) {
  if (!validKind(kind)) return SRV_LDAP_INVALID_SYNTAX;
  pthread_mutex_lock(&g_proxyMutex);
  freeProxyList(g_proxy[kind]);
  int rc = 0;
  for (char** v = values; v && *v && rc == 0; ++v) rc = addProxyLocked(norm(*v), kind);
  pthread_mutex_unlock(&g_proxyMutex);
  return rc;
}

int AddProxyList(const entry* e, int kind) {
  if (!e || !validKind(kind)) return SRV_LDAP_INVALID_SYNTAX;
  attr* a = attr_find(e, "member", 0, nullptr);
  pthread_mutex_lock(&g_proxyMutex);
  int rc = 0;
  if (a && a->a_vals)
    for (struct berval** v = a->a_vals; *v && rc == 0; ++v)
      rc = addProxyLocked(norm(std::string((*v)->bv_val, (*v)->bv_len).c_str()), kind);
  pthread_mutex_unlock(&g_proxyMutex);
  return rc;
}

int updateProxyGroup(LDAPMod** mods, int kind) {
  if (!validKind(kind)) return SRV_LDAP_INVALID_SYNTAX;
  pthread_mutex_lock(&g_proxyMutex);
  int rc = 0;
  for (LDAPMod** m = mods; m && *m && rc == 0; ++m) {
    if (!(*m)->mod_type || strcasecmp((*m)->mod_type, "member") != 0) continue;
    int op = (*m)->mod_op & ~LDAP_MOD_BVALUES;
    bool binary = ((*m)->mod_op & LDAP_MOD_BVALUES) != 0;
    if (op == LDAP_MOD_REPLACE || (op == LDAP_MOD_DELETE && !(*m)->mod_values))
      freeProxyList(g_proxy[kind]);
    for (int i = 0; (*m)->mod_values &&
                    (binary ? (*m)->mod_bvalues[i] != nullptr : (*m)->mod_values[i] != nullptr);
         ++i) {
      std::string v = binary ? std::string((*m)->mod_bvalues[i]->bv_val, (*m)->mod_bvalues[i]->bv_len)
                             : std::string((*m)->mod_values[i]);
      if (op == LDAP_MOD_DELETE)
        deleteProxyLocked(norm(v.c_str()), kind);
      else
        rc = addProxyLocked(norm(v.c_str()), kind);
    }
  }
  pthread_mutex_unlock(&g_proxyMutex);
  return rc;
}

int add_proxy_group_member(const char* dn, int kind) {
  if (!dn || !validKind(kind)) return SRV_LDAP_INVALID_SYNTAX;
  pthread_mutex_lock(&g_proxyMutex);
  int rc = addProxyLocked(norm(dn), kind);
  pthread_mutex_unlock(&g_proxyMutex);
  return rc;
}

int delete_proxy_group_member(const char* dn, int kind) {
  if (!dn || !validKind(kind)) return SRV_NOT_A_MEMBER;
  pthread_mutex_lock(&g_proxyMutex);
  int rc = deleteProxyLocked(norm(dn), kind);
  pthread_mutex_unlock(&g_proxyMutex);
  return rc;
}

int delete_proxy_group_by_type(int kind) {
  if (!validKind(kind)) return SRV_LDAP_INVALID_SYNTAX;
  pthread_mutex_lock(&g_proxyMutex);
  freeProxyList(g_proxy[kind]);
  pthread_mutex_unlock(&g_proxyMutex);
  return 0;
}

int validate_proxy_right(const char* dn) {
  if (!dn) return 50;
  std::string ndn = norm(dn);
  pthread_mutex_lock(&g_proxyMutex);
  bool member = isProxyMember(ndn);
  pthread_mutex_unlock(&g_proxyMutex);
  return member ? 0 : 50;
}

int proxyCanProxyAs(const char* authzDn, _Backend* be, int requester, int) {
  char* n = authzDn ? slapi_dn_normalize_v3(authzDn) : nullptr;
  if (!n) return 49;
  std::string ndn = n;
  free(n);
  if (be && be->be_root_dn && norm(be->be_root_dn) == ndn) return 50;
  if (find_admin_group_member(ndn.c_str()) || find_global_admin_group_member(ndn.c_str()))
    return 50;
  if (requester != 12) {
    pthread_mutex_lock(&g_proxyMutex);
    bool member = isProxyMember(ndn);
    pthread_mutex_unlock(&g_proxyMutex);
    if (member) return 50;  // a user may not take over another proxy's right
  }
  return 0;
}

GSLInfoCB* createGSLInfoCB(void) {
  if (!g_gsl) {
    g_gsl = static_cast<GSLInfoCB*>(calloc(1, sizeof(GSLInfoCB)));
    if (g_gsl) pthread_mutex_init(&g_gsl->mutex, nullptr);
  }
  return g_gsl;
}

GSLInfoCB* getGSLInfoCB(void) { return g_gsl; }

GSLEntry* createGSLEntry(const entry* e, int* rc) {
  int dummy;
  if (!rc) rc = &dummy;
  *rc = 53;
  if (!e || !e->e_ndn) return nullptr;
  std::string ndn = e->e_ndn;
  if (!dn_issuffix_norm(ndn.c_str(), "CN=LOCALHOST") &&
      !dn_issuffix_norm(ndn.c_str(), "CN=ORVPOLICIES"))
    return nullptr;
  int time = firstInt(e, "orv-searchTimeLimit");
  int size = firstInt(e, "orv-searchSizeLimit");
  if (time == -2 || size == -2 || (time < 0 && size < 0)) return nullptr;
  auto* g = static_cast<GSLEntry*>(calloc(1, sizeof(GSLEntry)));
  if (!g || !(g->groupDn = strdup(ndn.c_str()))) {
    free(g);
    *rc = SRV_LDAP_NO_MEMORY;
    return nullptr;
  }
  g->timeLimit = time;
  g->sizeLimit = size;
  *rc = 0;
  return g;
}

int insertGSLEntry(GSLEntry* g) {
  if (!g || !g->groupDn) return 53;
  GSLEntry** list = gslList(g->groupDn);
  if (!list) return 53;
  deleteGSLEntry(g->groupDn);
  g->next = *list;
  *list = g;
  return 0;
}

int deleteGSLEntry(const char* ndn) {
  if (!ndn || !g_gsl) return 1;
  for (GSLEntry** list : {&g_gsl->localhost, &g_gsl->policies})
    for (GSLEntry** p = list; *p; p = &(*p)->next)
      if (strcasecmp((*p)->groupDn, ndn) == 0) {
        GSLEntry* gone = *p;
        *p = gone->next;
        freeGSLEntry(gone);
        return 0;
      }
  return 1;
}

void dumpGSLEntry(void) {
  if (!g_gsl) return;
  for (GSLEntry* list : {g_gsl->localhost, g_gsl->policies})
    for (GSLEntry* g = list; g; g = g->next)
      PrintDebug(LDAP_DEBUG_LEVEL_TRACE, "GSL entry %s: size %d, time %d\n", g->groupDn,
                 g->sizeLimit, g->timeLimit);
}

void freeGSLEntry(GSLEntry* g) {
  if (!g) return;
  free(g->groupDn);
  free(g);
}

void freeGSLEntryList(GSLEntry* list) {
  while (list) {
    GSLEntry* n = list->next;
    freeGSLEntry(list);
    list = n;
  }
}

int getMaxGSLEntryLimits(char** groups, int which, int* size, int* time) {
  if (size) *size = -1;
  if (time) *time = -1;
  if (!g_gsl || !groups || (which != 1 && which != 2)) return 0;
  GSLEntry* list = which == 1 ? g_gsl->localhost : g_gsl->policies;
  for (GSLEntry* g = list; g; g = g->next) {
    if (!charray_inlist(groups, g->groupDn)) continue;
    if (size) *size = widerLimit(*size, g->sizeLimit);
    if (time) *time = widerLimit(*time, g->timeLimit);
  }
  return 0;
}

int determine_tlimit_slimit(_Backend* be, Operation* op, int* tlimit, int* slimit, time_t* stop) {
  bool admin = op && (op->o_user_type & 0x4);
  int maxTime = be ? be->be_time_limit : SLAPD_DEFAULT_TIMELIMIT;
  int maxSize = be ? be->be_size_limit : SLAPD_DEFAULT_SIZELIMIT;
  if (tlimit && !admin && maxTime > 0 && (*tlimit <= 0 || *tlimit > maxTime)) *tlimit = maxTime;
  if (slimit && !admin && maxSize > 0 && (*slimit <= 0 || *slimit > maxSize)) *slimit = maxSize;
  if (stop) *stop = tlimit && *tlimit > 0 ? time(nullptr) + *tlimit : 0;
  return 0;
}

UAInfoCB* createUAInfoCB(void) {
  if (!g_ua) {
    g_ua = static_cast<UAInfoCB*>(calloc(1, sizeof(UAInfoCB)));
    if (g_ua) pthread_mutex_init(&g_ua->mutex, nullptr);
  }
  return g_ua;
}

UAInfoCB* getUAInfoCB(void) { return g_ua; }

UAList* createUAList(const char* attrType) {
  if (!attrType) return nullptr;
  auto* n = static_cast<UAList*>(calloc(1, sizeof(UAList)));
  if (n && !(n->attrType = strdup(attrType))) {
    free(n);
    return nullptr;
  }
  return n;
}

int insertUAList(int which, UAList* node) {
  if (!g_ua || !node || (which != 0 && which != 1)) return SRV_LDAP_INVALID_SYNTAX;
  for (UAList* u = g_ua->lists[which]; u; u = u->next)
    if (strcasecmp(u->attrType, node->attrType) == 0) return 68;
  node->next = g_ua->lists[which];
  g_ua->lists[which] = node;
  return 0;
}

int addToUAList(int which, const char* attrType) {
  UAList* n = createUAList(attrType);
  if (!n) return SRV_LDAP_NO_MEMORY;
  int rc = insertUAList(which, n);
  if (rc != 0) freeUAList(n);
  return rc;
}

int deleteUAList(int which, const char* attrType) {
  if (!g_ua || !attrType || (which != 0 && which != 1)) return 1;
  for (UAList** p = &g_ua->lists[which]; *p; p = &(*p)->next)
    if (strcasecmp((*p)->attrType, attrType) == 0) {
      UAList* gone = *p;
      *p = gone->next;
      gone->next = nullptr;
      freeUAList(gone);
      return 0;
    }
  return 1;
}

int setUAFailedList(const char* attrType) {
  if (!g_ua) return SRV_LDAP_INVALID_SYNTAX;
  UAList* n = createUAList(attrType);
  if (!n) return SRV_LDAP_NO_MEMORY;
  n->next = g_ua->failed;
  g_ua->failed = n;
  return 0;
}

// Whether the type's values can be kept unique by its value table: a
// character type with a table of its own. It does not ask the lists (the
// store asks while it changes them, with their mutex held).
int ldcf_api_is_unique_attr(const char* attrType) {
  const asyntaxinfo* info = attrType ? ldcf_api_attr_get_info(attrType, 0) : nullptr;
  if (!info || !info->asi_table_name || !info->asi_value_column || !info->asi_value_column->col_name) return 0;
  if (info->asi_wellknown == ATTR_WK_OBJECTCLASS || info->asi_access_class == ACCESS_RESTRICTED ||
      info->asi_access_class == ACCESS_SYSTEM)
    return 0;
  return (info->asi_syntax & SYNTAX_BIN) == 0 && (info->asi_syntax & SYNTAX_CHARS) != 0 ? 1 : 0;
}

void dumpUAList(int which) {
  if (!g_ua || (which != 0 && which != 1)) return;
  for (UAList* u = g_ua->lists[which]; u; u = u->next)
    PrintDebug(LDAP_DEBUG_LEVEL_TRACE, "unique attribute (%d): %s\n", which, u->attrType);
}

void freeUAList(UAList* list) {
  while (list) {
    UAList* n = list->next;
    free(list->attrType);
    free(list);
    list = n;
  }
}

void freeUALists(void) {
  if (!g_ua) return;
  pthread_mutex_lock(&g_ua->mutex);
  freeUAList(g_ua->lists[0]);
  freeUAList(g_ua->lists[1]);
  freeUAList(g_ua->failed);
  g_ua->lists[0] = g_ua->lists[1] = g_ua->failed = nullptr;
  pthread_mutex_unlock(&g_ua->mutex);
}

}  // extern "C"
