// Search: the file's entries under the base as the requester may see them,
// each tested with the client's whole filter: the root administrator
// everything; an administration-group member (or the host's own internal
// request) neither the administrator's credentials in cn=configuration nor
// another member's password; a member not the server's own credentials and
// key check data either. Passwords leave in their stored form only.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "configstore/confstore_internal.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_mods.h"
#include "platform/host/include/srvutil.h"

namespace {

void sendResult(Connection* conn, Operation* op, int rc) {
  if (conn && conn->c_send_ldap_result) conn->c_send_ldap_result(conn, op, rc, nullptr, "", nullptr);
}

// 1 when some attribute of e is among the requested ones.
bool hasSelected(const entry* e, char** attrs) {
  for (const attr* a = e->e_attrs; a; a = a->a_next)
    if (slapi_dse_attr_selected(a->a_type, attrs)) return true;
  return false;
}

// The normalised administrator DN of a member entry, or null with *rc set.
char* memberOwner(Connection* conn, const entry* e, const char* ndn, int* rc) {
  attr* a = attr_find(e, "orv-slapdAdminDN", 0, nullptr);
  if (!a || !a->a_vals || !a->a_vals[0]) {
    char* dn = getAdminGroupMemberDn(conn, ndn);
    if (!dn) *rc = 80;
    return dn;
  }
  char* dn = strdup(a->a_vals[0]->bv_val ? a->a_vals[0]->bv_val : "");
  if (!dn) {
    *rc = 90;
    return nullptr;
  }
  if (int n = replace_DN(&dn, 1)) {
    free(dn);
    *rc = n;
    return nullptr;
  }
  return dn;
}

// Secrets only the root administrator reads: the credentials the server
// uses (encrypted or not, each opens a database, a replica or a key
// database), and the key data's check value and salt, which let a guess at
// the key stash's password be tried offline.
constexpr const char* kRootOnly[] = {"orv-slapdDbUserPW",   "orv-slapdLdapCrlPassword", "orv-slapdMasterPW",
                                     "orv-slapdPeerPW",     "orv-slapdSslKeyDatabasePW", "orv-slapdProxyPw",
                                     "orv-slapdCryptoSync", "orv-slapdCryptoSalt"};

// Removes the root-only secrets from e for a client (the host's own
// requests keep them); *emptied when that left nothing the client asked
// for. 0 or 16.
int dropSecrets(const Operation* op, entry* e, char** attrs, bool* emptied) {
  *emptied = false;
  if (op->o_internal == 1) return 0;
  bool asked = false, removed = false;
  for (const char* t : kRootOnly) {
    if (!attr_find(e, t, 0, nullptr)) continue;
    asked = asked || slapi_dse_attr_selected(t, attrs) != 0;
    if (attr_delete(e, t, 0) < 0) return 16;
    removed = true;
  }
  *emptied = removed && asked && !hasSelected(e, attrs);
  return 0;
}

// Applies the visibility rules to e; *send false when nothing the client
// asked for is left. 0 or the code that ends the walk.
int restrict(Connection* conn, Operation* op, entry* e, const char* ndn, char** attrs, bool* send) {
  using confstore::kAdminGroupDn;
  *send = true;
  bool emptied = false;
  if (int rc = dropSecrets(op, e, attrs, &emptied)) return rc;
  if (emptied) {
    *send = false;
    return 0;
  }
  if (strcmp(ndn, kAdminGroupDn) == 0) return 0;
  if (strstr(ndn, kAdminGroupDn)) {
    if (!attr_find(e, "orv-slapdAdminPW", 0, nullptr)) return 0;
    int rc = 0;
    char* owner = memberOwner(conn, e, ndn, &rc);
    if (!owner) return rc;
    bool own = op->o_dn && strcmp(owner, op->o_dn) == 0;
    free(owner);
    if (own) return 0;
    bool asked = slapi_dse_attr_selected("orv-slapdAdminPW", attrs) != 0;
    if (attr_delete(e, "orv-slapdAdminPW", 0) < 0) return 16;
    // An entry the removal emptied of everything asked for is not sent.
    if (asked && !hasSelected(e, attrs)) *send = false;
    return 0;
  }
  if (strcmp(ndn, confstore::kConfigurationDn) == 0) {
    for (const char* t : {"orv-slapdAdminDN", "orv-slapdAdminPW", "orv-slapdAdminGroupEnabled"})
      if (attr_delete(e, t, 0) < 0) return 16;
  }
  return 0;
}

}  // namespace

extern "C" entry* CFGMessage2EntryTrans(CFG* cfg, CFGMessage* node) {
  constexpr unsigned long kId = 0x01040300;
  confstore::Scope<kId> scope;
  entry* e = slapi_entry_alloc();
  if (!e) return nullptr;
  auto fail = [&]() -> entry* {
    entry_free(e);
    scope.rc = 90;
    return nullptr;
  };
  if (char* dn = cfg_get_dn(cfg, node)) {
    char* utf8 = nullptr;
    int len = 0;
    int rc = cfg_xlate_localcp_to_utf8(dn, &utf8, &len);
    cfg_memfree(dn);
    if (rc != 0) return fail();
    slapi_entry_set_dn(e, utf8);
    free(utf8);
    if (!e->e_dn) return fail();
  }
  void* cursor = nullptr;
  for (char* name = cfg_first_attribute(cfg, node, &cursor); name;
       name = cfg_next_attribute(cfg, node, cursor)) {
    char** values = cfg_get_values(cfg, node, name);
    if (!values && cfg_get_errno(cfg) != 0) {
      cfg_memfree(name);
      continue;
    }
    std::vector<berval> vals;
    std::vector<berval*> ptrs;
    bool ok = true;
    for (char** v = values; v && *v && ok; ++v) {
      char* utf8 = nullptr;
      int len = 0;
      ok = cfg_xlate_localcp_to_utf8(*v, &utf8, &len) == 0;
      if (ok) vals.push_back({static_cast<ber_len_t>(len > 0 ? len - 1 : 0), utf8});
    }
    for (berval& b : vals) ptrs.push_back(&b);
    ptrs.push_back(nullptr);
    if (ok) ok = attr_merge(e, name, ptrs.data(), 1, 1, nullptr) == 0;
    for (berval& b : vals) free(b.bv_val);
    cfg_value_free(values);
    cfg_memfree(name);
    if (!ok) {
      cfg_ber_free(cursor);
      return fail();
    }
  }
  cfg_ber_free(cursor);
  return e;
}

extern "C" int sendCFGSearchResults(CFG* cfg, CFGMessage* result, Connection* conn, Operation* op,
                                    _Backend* be, char** attrs, int attrsonly, const filter* f,
                                    int sizeLimit) {
  constexpr unsigned long kId = 0x01040200;
  confstore::Scope<kId> scope;
  int rc = 0, sent = 0;
  const bool root = config_requester_is_root(op) != 0;
  CFGMessage* node = cfg_first_entry(cfg, result);
  if (cfg_get_errno(cfg) != 0) node = nullptr;
  for (; node && rc == 0; node = cfg_next_entry(cfg, node)) {
    entry* e = CFGMessage2EntryTrans(cfg, node);
    if (!e) {
      rc = 90;
      break;
    }
    // A node without a DN that reads is no entry to send or count.
    if (!e->e_dn || !*e->e_dn) {
      entry_free(e);
      continue;
    }
    char* ndn = strdup(e->e_dn);
    if (!ndn) {
      rc = 90;
    } else if (int n = replace_DN(&ndn, 1)) {
      rc = n;
    }
    bool send = true;
    if (rc == 0 && !root) rc = restrict(conn, op, e, ndn, attrs, &send);
    // The filter sees the entry as the requester may: a hidden value
    // cannot be probed through it.
    if (rc == 0 && send && f && test_filter(e, f) != 0) send = false;
    if (rc == 0 && send && sizeLimit > 0 && sent >= sizeLimit) {
      rc = 4;  // one more entry than the client may have
      send = false;
    }
    if (rc == 0 && send) {
      rc = conn->c_send_search_entry(be, conn, op, e, attrs, attrsonly, nullptr, 0, 0);
      ++sent;
    }
    free(ndn);
    entry_free(e);
  }
  cfg_msgfree(result);
  if (conn->c_send_ldap_search_result) conn->c_send_ldap_search_result(conn, op, rc, nullptr, nullptr, sent);
  return static_cast<int>(scope.rc = rc);
}

extern "C" int config_back_search(slapi_pblock* pb) {
  constexpr unsigned long kId = 0x01040100;
  confstore::Scope<kId> scope;
  confstore::tracePb(kId, pb);
  _Backend* be = nullptr;
  Connection* conn = nullptr;
  Operation* op = nullptr;
  char* base = nullptr;
  char* strfilter = nullptr;
  filter* f = nullptr;
  char** attrs = nullptr;
  int scopeKind = 0, attrsonly = 0;
  slapi_pblock_get(pb, SLAPI_BACKEND, &be);
  slapi_pblock_get(pb, SLAPI_CONNECTION, &conn);
  slapi_pblock_get(pb, SLAPI_OPERATION, &op);
  slapi_pblock_get(pb, SLAPI_TARGET_DN, &base);
  slapi_pblock_get_int(pb, SLAPI_SEARCH_SCOPE, &scopeKind);
  slapi_pblock_get(pb, SLAPI_SEARCH_FILTER, &f);
  slapi_pblock_get(pb, SLAPI_SEARCH_STRFILTER, &strfilter);
  slapi_pblock_get(pb, SLAPI_SEARCH_ATTRS, &attrs);
  slapi_pblock_get_int(pb, SLAPI_SEARCH_ATTRSONLY, &attrsonly);
  int sizeLimit = 0;
  slapi_pblock_get_int(pb, SLAPI_SEARCH_SIZELIMIT, &sizeLimit);
  if (!conn || !op) {
    sendResult(conn, op, 1);
    return static_cast<int>(scope.rc = 1);
  }
  // Refused requesters never get near the file.
  if (int rc = has_search_authority(conn, op)) {
    sendResult(conn, op, rc);
    return static_cast<int>(scope.rc = rc);
  }
  // The file's own filter language is one presence or equality test; the
  // client's whole filter is applied here, on every entry of the scope.
  filter* own = nullptr;
  if (!f && strfilter && *strfilter) {
    own = slapi_str2filter_search(strfilter);
    if (!own) {
      sendResult(conn, op, 87);
      return static_cast<int>(scope.rc = 87);
    }
    f = own;
  }
  int rc = init_cfg_ld(conn, confstore::infoOf(be));
  const bool locked = rc != 80;
  char* localBase = nullptr;
  bool sentByWalk = false;
  // The file is searched by the base as the client gave it (see modify).
  ldap_escDN* esc = nullptr;
  slapi_pblock_get(pb, SLAPI_TARGET_ESCDN, &esc);
  char* given = esc && esc->dn && *esc->dn ? esc->dn : base;
  if (rc == 0) rc = cfg_xlate_utf8_to_localcp(given ? given : const_cast<char*>(""), &localBase, nullptr);
  if (rc == 0) {
    CFG* h = static_cast<CFG*>(conn->c_cfg_handle);
    CFGMessage* res = nullptr;
    char all[] = "objectclass=*";
    int sc = scopeKind == 1 ? CFG_SCOPE_ONELEVEL : scopeKind == 2 ? CFG_SCOPE_SUBTREE : CFG_SCOPE_BASE;
    rc = cfg_search_s(h, localBase, sc, all, nullptr, 0, &res);
    if (rc == 0) {
      rc = sendCFGSearchResults(h, res, conn, op, be, attrs, attrsonly, f, sizeLimit);
      sentByWalk = true;
    } else {
      cfg_msgfree(res);
    }
  }
  if (!sentByWalk) sendResult(conn, op, rc);
  if (locked) {
    config_release_handle(conn);
    config_end(confstore::infoOf(be));
  }
  free(localBase);
  if (own) filter_free(own);
  return static_cast<int>(scope.rc = rc);
}
