// Add: administrators only; the entry must be new, its parent present, no
// replication context, valid for the schema and the referral rule, and it
// must keep the administrative identities apart. Then its values go to the
// file in the local code page.
//
// The checks and the write run under configMutex with one handle, so they
// see one state of the file; a refused add never touches the file.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "configstore/confstore_internal.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_mods.h"
#include "platform/host/include/srvutil.h"
#include "platform/pwtools/include/pwtools.h"

namespace {

constexpr unsigned long kError = confstore::kLevelError;

int cleanup_attrs(attr** translated) {
  confstore::Scope<0x01020600> scope;
  if (!translated) return 0;
  for (attr* a = *translated; a;) {
    attr* next = a->a_next;
    for (berval** v = a->a_vals; v && *v; ++v) {
      free((*v)->bv_val);
      free(*v);
    }
    free(a->a_vals);
    free(a);  // the type name is the source's
    a = next;
  }
  *translated = nullptr;
  return 0;
}

// The attributes with every value in the local code page; the type names
// are shared with the source.
int xlate_attrs(const attr* list, attr** translated) {
  confstore::Scope<0x01020500> scope;
  *translated = nullptr;
  attr** tail = translated;
  for (const attr* a = list; a; a = a->a_next) {
    auto* t = static_cast<attr*>(calloc(1, sizeof(attr)));
    size_t n = 0;
    while (a->a_vals && a->a_vals[n]) ++n;
    auto** vals = t ? static_cast<berval**>(calloc(n + 1, sizeof(berval*))) : nullptr;
    if (!t || !vals) {
      free(t);
      cleanup_attrs(translated);
      return static_cast<int>(scope.rc = 90);
    }
    t->a_type = a->a_type;
    t->a_syntax = a->a_syntax;
    t->a_vals = vals;
    *tail = t;
    tail = &t->a_next;
    for (size_t i = 0; i < n; ++i) {
      auto* bv = static_cast<berval*>(calloc(1, sizeof(berval)));
      if (!bv) {
        cleanup_attrs(translated);
        return static_cast<int>(scope.rc = 90);
      }
      vals[i] = bv;
      char* local = nullptr;
      int len = 0;
      int rc = cfg_xlate_utf8_to_localcp(a->a_vals[i]->bv_val ? a->a_vals[i]->bv_val : const_cast<char*>(""),
                                         &local, &len);
      if (rc != 0) return static_cast<int>(scope.rc = rc);
      bv->bv_val = local;
      bv->bv_len = static_cast<ber_len_t>(len > 0 ? len - 1 : strlen(local));
    }
  }
  return static_cast<int>(scope.rc = 0);
}

int checkIfExists(const char* localNdn, Connection* conn) {
  confstore::Scope<0x01020300> scope;
  CFG* h = static_cast<CFG*>(conn->c_cfg_handle);
  char filter[] = "objectclass=*";
  CFGMessage* res = nullptr;
  int rc = cfg_search_s(h, localNdn, CFG_SCOPE_BASE, filter, nullptr, 0, &res);
  if (rc == 0)
    rc = cfg_count_entries(h, res) >= 1 ? 68 : 0;
  else if (rc == 32)
    rc = 0;
  cfg_msgfree(res);
  return static_cast<int>(scope.rc = rc);
}

// The parent is looked for by the DN as the client gave it: the file
// compares its DNs in the local code page, where the host's upper-cased
// normal form of a non-ASCII value need not match.
int checkForParent(const char* ndn, const char* dn, Connection* conn, _Backend* be) {
  confstore::Scope<0x01020200> scope;
  char* top = dn_parent_norm(be, ndn);
  if (!top) return static_cast<int>(scope.rc = 0);
  free(top);
  char* parent = nullptr;
  if (dn_get_parent(be, dn, &parent) != 0 || !parent) return static_cast<int>(scope.rc = 0);
  char* local = nullptr;
  int rc = cfg_xlate_utf8_to_localcp(parent, &local, nullptr);
  free(parent);
  if (rc != 0) return static_cast<int>(scope.rc = rc);
  CFG* h = static_cast<CFG*>(conn->c_cfg_handle);
  char filter[] = "objectclass=*";
  CFGMessage* res = nullptr;
  rc = cfg_search_s(h, local, CFG_SCOPE_BASE, filter, nullptr, 0, &res);
  if (rc == 0 && cfg_count_entries(h, res) < 1) rc = 32;
  cfg_msgfree(res);
  free(local);
  return static_cast<int>(scope.rc = rc);
}

// Code the server loads and the environment it runs in are the root
// administrator's to set.
int checkCodeEntry(const entry* e, const Operation* op) {
  if (config_requester_is_root(op)) return 0;
  for (const char* t : {"orv-slapdPlugin", "orv-slapdSetenv"})
    if (attr_find(e, t, 0, nullptr)) return 50;
  return 0;
}

}  // namespace

int confstore::checkForRep(const entry* e) {
  Scope<0x01020400> scope;
  attr* oc = e ? attr_find(e, "objectclass", 0, nullptr) : nullptr;
  return static_cast<int>(scope.rc = oc && value_find_short_list(oc, "orv-replicationContext", 22) == 0 ? 92 : 0);
}

extern "C" int config_back_add(slapi_pblock* pb) {
  constexpr unsigned long kId = 0x01020100;
  confstore::Scope<kId> scope;
  confstore::tracePb(kId, pb);
  _Backend* be = nullptr;
  Connection* conn = nullptr;
  Operation* op = nullptr;
  entry* e = nullptr;
  int rc = 0;
  if (slapi_pblock_get(pb, SLAPI_BACKEND, &be) != 0 || slapi_pblock_get(pb, SLAPI_CONNECTION, &conn) != 0 ||
      slapi_pblock_get(pb, SLAPI_OPERATION, &op) != 0 || slapi_pblock_get(pb, SLAPI_ADD_ENTRY, &e) != 0 ||
      !conn || !op || !e || !e->e_dn)
    rc = 1;
  int schemaRc = rc == 0 ? ldcf_api_schema_check(e, nullptr, 0) : 0;
  if (rc == 0) rc = check_add_authority(conn, op, e);
  if (rc != 0) {
    confstore::sendUpdateResult(conn, op, rc, "");
    return static_cast<int>(scope.rc = rc);
  }
  char* ndn = e->e_ndn ? strdup(e->e_ndn) : slapi_dn_normalize_v3(e->e_dn);
  configinfo* ci = confstore::infoOf(be);
  rc = ndn ? init_cfg_ld(conn, ci) : 34;
  const bool locked = ndn && rc != 80;
  char* localDn = nullptr;
  attr* translated = nullptr;
  // The file holds its DNs in the local code page: the existence test
  // looks for the entry by the DN as given in that form too, the one the
  // write uses.
  if (rc == 0) rc = cfg_xlate_utf8_to_localcp(e->e_dn, &localDn, nullptr);
  if (rc == 0) rc = checkIfExists(localDn, conn);
  if (rc == 0) rc = checkForParent(ndn, e->e_dn, conn, be);
  if (rc == 0) rc = schemaRc;
  if (rc == 0) rc = checkReferral(e);
  if (rc == 0) rc = confstore::checkForRep(e);
  if (rc == 0) rc = confstore::checkIfAdminGroupEntry(ndn, e, conn, op);
  if (rc == 0) rc = confstore::checkIfReplSupplierEntry(ndn, e, conn);
  if (rc == 0) rc = confstore::checkIfKerberosEntry(ndn, e, conn, op);
  if (rc == 0) rc = confstore::checkIfDigestEntry(ndn, e, conn, op);
  if (rc == 0 && pwdIsAdminPolicyOn()) rc = confstore::checkAdminPolicyEntry(ndn, e, conn, op);
  if (rc == 0) rc = checkCodeEntry(e, op);
  // An entry without attributes is no entry of the configuration.
  if (rc == 0 && !e->e_attrs) rc = 65;
  if (rc == 0) rc = xlate_attrs(e->e_attrs, &translated);
  if (rc == 0) {
    LDAPMod** mods = EntryToLDAPMod(translated);
    if (!mods) {
      CFS_DEBUG(kId, kError, "config_back_add: no modification list for %s\n", e->e_dn);
      rc = 80;
    } else {
      rc = cfg_add_s(static_cast<CFG*>(conn->c_cfg_handle), localDn, mods);
      if (rc != 0) config_handle_failed(ci);
      if (rc == 9) rc = 32;
      FreeMods(mods);
    }
  }
  cleanup_attrs(&translated);
  if (locked) {
    config_release_handle(conn);
    config_end(ci);
  }
  free(localDn);
  free(ndn);
  confstore::sendUpdateResult(conn, op, rc, "");
  return static_cast<int>(scope.rc = rc);
}
