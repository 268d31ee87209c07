// orv-allGroups on read, and the group-evaluation extended operation.
#include "store/update/include/group_eval.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "client/include/ber.h"
#include "platform/host/include/host_connection.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srvutil.h"
#include "store/access/include/acl_groups.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/search/include/dn_cache.h"
#include "store/search/include/entry_cache.h"
#include "store/update/include/group_compare.h"
#include "support/include/catmsg.h"

int add_group_dn_to_entry(_RDBMRequest* req, char* group_dn, int kind, void* arg) {
  if (!group_dn) return 0;
  if (!req) return RDBM_LDAP_OTHER;
  auto* e = static_cast<entry*>(arg);
  uint32_t eid = DN_CACHE_NO_EID;
  entry* g = nullptr;
  int rc = dn_cache_map_entry_locked(group_dn, &eid, &g, nullptr, req, &DnCacheOptions::Default());
  if (rc || !g) return rc ? rc : 32;
  if (kind == GRP_KIND_MEMBER || kind == GRP_KIND_UNIQUEMEMBER) {
    asyntaxinfo* info = ldcf_api_attr_get_info(kind == GRP_KIND_MEMBER ? "member" : "uniquemember", 0);
    rc = rdbm_access_allowed(req, g, info, GRP_ACCESS_READ, 1);
  }
  if (rc == 0 && g->e_dn) {
    berval bv{static_cast<ber_len_t>(strlen(g->e_dn)), g->e_dn};
    berval* vals[] = {&bv, nullptr};
    if (attr_merge(e, "orv-allgroups", vals, 1, 0, nullptr) != 0) rc = RDBM_LDAP_NO_MEMORY;
  }
  entry_cache_release_entry_lock(rdbm_info(req->be), eid, &g, 0);
  return rc;
}

int add_groups_to_entry(entry* e, _RDBMRequest* req) {
  return add_groups(e->e_ndn, e, req, add_group_dn_to_entry, e, true, nullptr);
}

int GetAndPopulateDynamicGroupAttrs(entry* e, const DynamicGroupAttributeInfo& info, _RDBMRequest* req) {
  int rc = 0;
  if (info.allMembersRequested() && (rc = add_all_members_to_entry(e, req)) != 0 && rc != 4) return rc;
  // Members cut short by a member URL's size limit still leave the groups
  // to fill; the 4 stands unless they fail.
  if (info.allGroupsRequested()) {
    const int grc = add_groups_to_entry(e, req);
    if (grc || rc != 4) rc = grc;
  }
  return rc;
}

int createEntryFromDNandAttrs(entry** out, const char* dn, char** attrs) {
  if (!out || !dn || !*dn) return RDBM_LDAP_OTHER;
  *out = nullptr;
  entry* e = static_cast<entry*>(calloc(1, sizeof(entry)));
  if (!e) return RDBM_LDAP_NO_MEMORY;
  e->e_id = static_cast<unsigned>(-1);  // never stored
  slapi_entry_set_dn(e, dn);
  int rc = e->e_dn && e->e_ndn ? 0 : RDBM_LDAP_NO_MEMORY;
  // Each value is merged as it stands: a string cannot add lines, encoded
  // values or file references to the entry.
  for (char** a = attrs; rc == 0 && a && *a && **a; ++a) {
    const char* eq = strchr(*a, '=');
    if (!eq || eq == *a) {
      rc = 21;
      break;
    }
    std::string type(*a, eq - *a);
    berval bv{static_cast<ber_len_t>(strlen(eq + 1)), const_cast<char*>(eq + 1)};
    berval* vals[] = {&bv, nullptr};
    if (attr_merge(e, type.c_str(), vals, 1, 0, nullptr) != 0) rc = RDBM_LDAP_NO_MEMORY;
  }
  if (rc) {
    entry_free(e);
    return rc;
  }
  *out = e;
  return 0;
}

int getGroupsFromEntry(entry* e, char*** groups) {
  attr* a = attr_find(e, "orv-allgroups", 0, nullptr);
  if (!a || !a->a_vals) return 0;
  size_t n = 0;
  while (a->a_vals[n]) ++n;
  auto** out = static_cast<char**>(calloc(n + 1, sizeof(char*)));
  if (!out) return RDBM_LDAP_NO_MEMORY;
  for (size_t i = 0; i < n; ++i) {
    ldap_escDN* d = dn_normalize_esc(a->a_vals[i]->bv_val);
    out[i] = strdup(d && d->errcode == 0 ? d->ndn : a->a_vals[i]->bv_val);
    free_ldap_escDN(&d);
    if (!out[i]) {
      for (size_t j = 0; j < i; ++j) free(out[j]);
      free(out);
      return RDBM_LDAP_NO_MEMORY;
    }
  }
  *groups = out;
  return 0;
}

int getGroupValues(Connection* conn, Operation* op, _Backend* be, char* dn, char** attrs, char*** groups) {
  entry* e = nullptr;
  if (int rc = createEntryFromDNandAttrs(&e, dn, attrs)) return rc;
  _RDBMRequest req{};
  if (!FillRDBMRequest(&req, be, conn, op)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - getGroupValues: could not fill RDBMRequest.\n");
    entry_free(e);
    return RDBM_LDAP_OTHER;
  }
  DynamicGroupAttributeInfo info;
  info.allGroups = 1;
  int rc = GetAndPopulateDynamicGroupAttrs(e, info, &req);
  if (req.hdbc_entry) give_connection_back_to_pool(rdbm_info(be), req.hdbc_entry, conn, &req, 0);
  if (rc == 0) rc = getGroupsFromEntry(e, groups);
  entry_free(e);
  return rc;
}

namespace {

void free_strings(char** v) {
  for (char** p = v; p && *p; ++p) free(*p);
  free(v);
}

}  // namespace

int doGroupEvalRequest(slapi_pblock* pb) {
  berval* value = nullptr;
  Connection* conn = nullptr;
  Operation* op = nullptr;
  if (slapi_pblock_get(pb, SLAPI_EXT_OP_REQ_VALUE, &value) || slapi_pblock_get(pb, SLAPI_CONNECTION, &conn) ||
      slapi_pblock_get(pb, SLAPI_OPERATION, &op)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR,
               "doGroupEvalRequest: slapi_pblock_get failed: EXT_OP_REQ_VALUE, CONNECTION, OPERATION or BACKEND.\n");
    return RDBM_LDAP_OTHER;
  }
  if (!value || !op) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "doGroupEvalRequest: NULL value: val, conn or op.\n");
    return RDBM_LDAP_OTHER;
  }
  _Backend* be = select_backend_opt("CN=LOCALHOST");
  if (!be) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "doGroupEvalRequest: No backend with localhost.\n");
    return RDBM_LDAP_OTHER;
  }
  slapi_set_thread_backend(be);
  BerElement* ber = ber_init2(value);
  if (!ber) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "doGroupEvalRequest: ber_init2 failed\n");
    return RDBM_LDAP_NO_MEMORY;
  }
  int status = 0, normrc = 0;
  char* dn = nullptr;
  char* ndn = nullptr;
  char** attrs = nullptr;
  ber_len_t len = 0;
  if (ber_scanf(ber, "{a", &dn) == LBER_ERROR) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "doGroupEvalRequest: ber_scanf failed.\n");
    status = 2;
  } else {
    ldap_escDN* n = dn_normalize_esc(dn);
    if (!n) normrc = RDBM_LDAP_NO_MEMORY;
    else if (n->errcode) normrc = n->errcode;
    else if (!(ndn = strdup(n->ndn))) normrc = RDBM_LDAP_NO_MEMORY;
    free_ldap_escDN(&n);
    // The attribute sequence must be there (it may be empty).
    if (ber_peek_tag(ber, &len) != LBER_SEQUENCE || ber_scanf(ber, "{v}", &attrs) == LBER_ERROR) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "doGroupEvalRequest: no attributes sent on request.\n");
      status = 2;
    } else if (ber_scanf(ber, "}") == LBER_ERROR) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "doGroupEvalRequest: no data or invalid data was sent through.\n");
      status = 2;
    }
  }
  ber_free(ber, 1);
  if (slapi_is_audit_extop_on() == 1 && dn) {
    char* text = nullptr;
    if (asprintf(&text, "Dn: %s\nsentAttrs: %s", dn, attrs && attrs[0] ? "true" : "false") >= 0)
      slapi_audit_extop(pb, text);
  }
  free(dn);
  char** groups = nullptr;
  if (status == 0 && normrc) status = normrc;
  if (status == 0) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "Request to get groups for dn : %s.\n", ndn);
    status = getGroupValues(conn, op, be, ndn, attrs, &groups);
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "Getting groups completed with rc : %i.\n", status);
  }
  free(ndn);
  free_strings(attrs);
  if (status) {
    free_strings(groups);
    return status;
  }
  if (!groups) return 94;
  BerElement* out = ber_alloc_t(1);
  if (!out) {
    free_strings(groups);
    return RDBM_LDAP_NO_MEMORY;
  }
  berval* flat = nullptr;
  int rc = ber_printf(out, "{e{v}}", 1, groups) == -1 || ber_flatten(out, &flat) != 0 ? RDBM_LDAP_OTHER : 0;
  free_strings(groups);
  ber_free(out, 1);
  if (rc) return rc;
  if (slapi_pblock_set(pb, SLAPI_EXT_OP_RET_VALUE, flat)) {
    // Without the value the client would get success and no groups.
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "slapi_pblock_set failed: SLAPI_EXT_OP_RET_VALUE\n");
    ber_bvfree(flat);
    return RDBM_LDAP_OTHER;
  }
  return 0;
}

int groupEvalFN(slapi_pblock* pb) {
  if (!pb) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "groupEvalFN: pb is null\n");
    return 89;
  }
  char* oid = nullptr;
  if (slapi_pblock_get(pb, SLAPI_EXT_OP_REQ_OID, &oid) || !oid) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "groupEvalFN: slapi_pblock_get failed: SLAPI_EXT_OP_REQ_OID\n");
    return RDBM_LDAP_OTHER;
  }
  if (strcmp(oid, GROUP_EVAL_REQUEST_OID) != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "groupEvalFN: unknown oid.\n");
    return RDBM_LDAP_OTHER;
  }
  char* ret = slapi_ch_strdup(GROUP_EVAL_RESPONSE_OID);
  if (!ret) return RDBM_LDAP_NO_MEMORY;
  if (slapi_pblock_set(pb, SLAPI_EXT_OP_RET_OID, ret)) {
    free(ret);
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "groupEvalFN: slapi_pblock_set failed: SLAPI_EXT_OP_RET_OID\n");
    return RDBM_LDAP_OTHER;
  }
  Operation* op = nullptr;
  if (slapi_pblock_get(pb, SLAPI_OPERATION, &op) || !op) return RDBM_LDAP_OTHER;
  // Only the directory administrator or an administration-group member.
  if (!(op->o_user_type & 4) && op->o_admin_group_mark != 1) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "groupEvalFN: Insufficient access.\n");
    return 50;
  }
  int rc = doGroupEvalRequest(pb);
  if (rc) RDBM_DEBUG(RDBM_LEVEL_TRACE, "groupEvalFN: doGroupEvalRequest failed rc:%i\n", rc);
  return rc;
}

int initGroupEval(slapi_pblock* pb) {
  auto** oids = static_cast<char**>(calloc(2, sizeof(char*)));
  if (oids) oids[0] = strdup(GROUP_EVAL_REQUEST_OID);
  if (!oids || !oids[0]) {
    PrintMessage(0, 8, 7);
    free(oids);
    return -1;
  }
  if (slapi_pblock_set(pb, SLAPI_PLUGIN_EXT_OP_OIDLIST, oids) ||
      slapi_pblock_set(pb, SLAPI_PLUGIN_EXT_OP_FN, reinterpret_cast<void*>(&groupEvalFN))) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "initGroupEval: Couldn't set values.\n");
    free(oids[0]);
    free(oids);
    return -1;
  }
  return 0;
}
