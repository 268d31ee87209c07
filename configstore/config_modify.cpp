// Modify: the changes are tried on a copy of the entry first (schema,
// referral, replication-context and listening-address checks), then the
// policy rules on administrative identities, code and the audit log, and
// only then written to the file, gathered per attribute and operation in
// the local code page.
//
// Administrators (and the host's own requests) may change any entry the
// rules allow; a master server, and no one else, may add suffixes to the
// relational back end's entry. Everyone else gets 50 before the file is
// read. One pass runs under configMutex with one handle.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "client/include/ldap_update.h"
#include "configstore/confstore_internal.h"
#include "ossupport/include/osipaddr.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_mods.h"
#include "platform/host/include/srvutil.h"
#include "platform/pwtools/include/pwtools.h"
#include "support/include/strfmt.h"

namespace {

constexpr unsigned long kError = confstore::kLevelError;
constexpr unsigned long kInfo = confstore::kLevelInfo;
constexpr unsigned long kModifyId = 0x01030100;

int opOf(const LDAPMod* m) { return m->mod_op & ~LDAP_MOD_BVALUES; }

char* gen_checkIPaddrs_err(int code, const berval* addr) {
  if (code != 19 || !addr) return nullptr;
  char* value = static_cast<char*>(malloc(addr->bv_len + 1));
  if (!value) return nullptr;
  memcpy(value, addr->bv_val ? addr->bv_val : "", addr->bv_val ? addr->bv_len : 0);
  value[addr->bv_val ? addr->bv_len : 0] = '\0';
  char* text = nullptr;
  if (wev_asprintf(&text, "IP address %s is not defined for this system.", value) < 0) {
    CFS_DEBUG(kModifyId, kError, "wev_asprintf failedin gen_checkIPaddrs_err in file %s at line %d",
              "config_modify", __LINE__);
    text = nullptr;
  }
  free(value);
  return text;
}

// Only the addresses the request sets are checked: an address the entry
// already holds (the server may listen on a loopback address no interface
// carries) does not make every other change of the entry fail.
bool setsAddress(LDAPMod** list, const char* value) {
  for (LDAPMod* m = *list; m; m = m->mod_next) {
    if (opOf(m) != LDAP_MOD_ADD && opOf(m) != LDAP_MOD_REPLACE) continue;
    if (!m->mod_type || strcasecmp(m->mod_type, "orv-slapdIpAddress") != 0) continue;
    for (int i = 0; confstore::modValue(m, i); ++i)
      if (strcasecmp(confstore::modValue(m, i), value) == 0) return true;
  }
  return false;
}

int checkIPaddrs(const entry* e, LDAPMod** list, char** errtext) {
  attr* oc = attr_find(e, "objectclass", 0, nullptr);
  if (!oc) {
    CFS_DEBUG(kModifyId, kInfo, "checkIPaddrs: entry has no ocs.\n");
    return 0;
  }
  if (confstore::cfg_value_find(oc, "orv-slapdTop") != 0) return 0;
  CFS_DEBUG(kModifyId, kInfo, "checkIPaddrs: entry is orv-slapdTop.\n");
  attr* ip = attr_find(e, "orv-slapdIpAddress", 0, nullptr);
  if (!ip || !ip->a_vals || !ip->a_vals[0]) {
    CFS_DEBUG(kModifyId, kInfo, "checkIPaddrs: server is configured to use all addrs.\n");
    return 0;
  }
  for (berval** v = ip->a_vals; *v; ++v) {
    const char* text = (*v)->bv_val ? (*v)->bv_val : "";
    if (setsAddress(list, text) && !isValidIPAddressOnSystem(text)) {
      CFS_DEBUG(kModifyId, kError, "checkIPaddrs: says the following IP address is not valid %s\n", text);
      *errtext = gen_checkIPaddrs_err(19, *v);
      return 19;
    }
  }
  return 0;
}

int mod_entry(entry* e, LDAPMod** list) {
  confstore::Scope<0x01030400> scope;
  for (LDAPMod* m = *list; m; m = m->mod_next) {
    const bool hasValues = m->mod_bvalues && m->mod_bvalues[0];
    int rc = 0;
    // The trial entry holds berval values; string values are counted here.
    berval** vals = nullptr;
    berval* store = nullptr;
    if (hasValues && !(m->mod_op & LDAP_MOD_BVALUES)) {
      size_t n = 0;
      while (m->mod_values[n]) ++n;
      store = static_cast<berval*>(calloc(n, sizeof(berval)));
      vals = static_cast<berval**>(calloc(n + 1, sizeof(berval*)));
      if (!store || !vals) {
        free(store);
        free(vals);
        return static_cast<int>(scope.rc = 90);
      }
      for (size_t i = 0; i < n; ++i) {
        store[i] = {static_cast<ber_len_t>(strlen(m->mod_values[i])), m->mod_values[i]};
        vals[i] = &store[i];
      }
    } else if (hasValues) {
      vals = m->mod_bvalues;
    }
    switch (opOf(m)) {
      case LDAP_MOD_ADD:
        if (vals && attr_merge(e, m->mod_type, vals, 1, 1, nullptr) == -1) rc = 1;
        break;
      case LDAP_MOD_DELETE: {
        LDAPMod copy = *m;
        copy.mod_op = LDAP_MOD_DELETE | LDAP_MOD_BVALUES;
        copy.mod_bvalues = vals;
        copy.mod_next = nullptr;
        rc = delete_values_from_entry(e, &copy);
        break;
      }
      case LDAP_MOD_REPLACE: {
        int d = attr_delete(e, m->mod_type, 0);
        if (d == -1)
          rc = 1;
        else if (d != 0 && d != 1)
          rc = d;
        else if (vals && attr_merge(e, m->mod_type, vals, 1, 1, nullptr) == -1)
          rc = 1;
        break;
      }
      default:
        rc = 80;
    }
    if (vals != m->mod_bvalues) free(vals);
    free(store);
    if (rc != 0) return static_cast<int>(scope.rc = rc);
  }
  return static_cast<int>(scope.rc = 0);
}

int mod_schema_check(Connection* conn, const char* localDn, LDAPMod** list, char** errtext) {
  confstore::Scope<0x01030300> scope;
  *errtext = nullptr;
  CFG* h = static_cast<CFG*>(conn->c_cfg_handle);
  char filter[] = "objectclass=*";
  CFGMessage* res = nullptr;
  int searchRc = cfg_search_s(h, localDn, CFG_SCOPE_BASE, filter, nullptr, 0, &res);
  if (cfg_count_entries(h, res) < 1) {
    cfg_msgfree(res);
    return static_cast<int>(scope.rc = 32);
  }
  CFGMessage* node = cfg_first_entry(h, res);
  if (!node || cfg_get_errno(h) != 0) {
    cfg_perror(h, "cfg_first_entry");
    cfg_msgfree(res);
    return static_cast<int>(scope.rc = 80);
  }
  // The trial copy in UTF-8, as the client's values are.
  entry* e = CFGMessage2EntryTrans(h, node);
  if (!e) {
    cfg_msgfree(res);
    return static_cast<int>(scope.rc = 90);
  }
  int rc = searchRc;
  char* text = nullptr;
  if (rc == 0) rc = mod_entry(e, list);
  if (rc == 0) rc = ldcf_api_schema_check(e, nullptr, 0);
  if (rc == 0) rc = checkReferral(e);
  if (rc == 0) rc = confstore::checkForRep(e);
  if (rc == 0) rc = checkIPaddrs(e, list, &text);
  entry_free(e);
  cfg_msgfree(res);
  *errtext = text;
  return static_cast<int>(scope.rc = rc);
}

// Adds one value of a client's modification to the converted list. The
// values of one modification go into one record (continues: a value after
// the first); each modification gets its own record, in request order, so
// that "replace A, add B, replace C" leaves C (RFC 4511 4.6).
int addmodifyop(LDAPMod*** mods, int op, const char* type, const char* value, bool continues) {
  constexpr unsigned long kId = 0x01030200;
  confstore::Scope<kId> scope;
  size_t n = 0;
  LDAPMod* m = nullptr;
  for (LDAPMod** p = *mods; p && *p; ++p, ++n) m = *p;
  if (m && !(continues && m->mod_op == op && strcasecmp(m->mod_type, type) == 0)) m = nullptr;
  if (!m) {
    auto** grown = static_cast<LDAPMod**>(realloc(*mods, (n + 2) * sizeof(LDAPMod*)));
    if (!grown) {
      CFS_DEBUG(kId, kError, "addmodifyop: safe_realloc returns NULL \n");
      return static_cast<int>(scope.rc = 90);
    }
    *mods = grown;
    grown[n] = grown[n + 1] = nullptr;
    m = static_cast<LDAPMod*>(calloc(1, sizeof(LDAPMod)));
    if (!m) {
      CFS_DEBUG(kId, kError, "addmodifyop: calloc returns NULL \n");
      return static_cast<int>(scope.rc = 90);
    }
    m->mod_op = op;
    m->mod_type = strdup(type);
    if (!m->mod_type) {
      free(m);
      CFS_DEBUG(kId, kError, "addmodifyop: strdup returns NULL \n");
      return static_cast<int>(scope.rc = 90);
    }
    grown[n] = m;
  }
  if (!value) return static_cast<int>(scope.rc = 0);
  size_t k = 0;
  while (m->mod_values && m->mod_values[k]) ++k;
  auto** vals = static_cast<char**>(realloc(m->mod_values, (k + 2) * sizeof(char*)));
  if (!vals) {
    CFS_DEBUG(kId, kError, "addmodifyop: safe_realloc returns NULL \n");
    return static_cast<int>(scope.rc = 90);
  }
  m->mod_values = vals;
  vals[k] = vals[k + 1] = nullptr;
  char* local = nullptr;
  if (int rc = cfg_xlate_utf8_to_localcp(const_cast<char*>(value), &local, nullptr))
    return static_cast<int>(scope.rc = rc);
  vals[k] = local;
  return static_cast<int>(scope.rc = 0);
}

// The master server's one right: adding suffixes to the relational back
// end's entry. 0 or 50.
int masterServerMayModify(const char* ndn, LDAPMod* list, int schemaRc) {
  if (strcasecmp(ndn, confstore::kRdbmDn) != 0) return 50;
  if (!list || schemaRc != 0) return 0;
  for (LDAPMod* m = list; m; m = m->mod_next)
    if (opOf(m) != LDAP_MOD_ADD || !m->mod_type || strcasecmp(m->mod_type, "orv-slapdSuffix") != 0) return 50;
  return 0;
}

}  // namespace

extern "C" int config_back_modify(slapi_pblock* pb) {
  confstore::Scope<kModifyId> scope;
  confstore::tracePb(kModifyId, pb);
  _Backend* be = nullptr;
  Connection* conn = nullptr;
  Operation* op = nullptr;
  char* target = nullptr;
  LDAPMod* list = nullptr;
  int rc = 0;
  if (slapi_pblock_get(pb, SLAPI_BACKEND, &be) != 0 || slapi_pblock_get(pb, SLAPI_CONNECTION, &conn) != 0 ||
      slapi_pblock_get(pb, SLAPI_OPERATION, &op) != 0 || slapi_pblock_get(pb, SLAPI_TARGET_DN, &target) != 0 ||
      slapi_pblock_get(pb, SLAPI_MODIFY_MODS, &list) != 0 || !conn || !op || !target)
    rc = 1;
  // Who asks decides first: a requester who is neither administrator nor
  // master server never has the file read.
  const bool admin = rc == 0 && config_requester_allowed(op);
  if (rc == 0 && !admin) {
    op->o_repl_state.master_server = op->o_dn ? checkMasterSrvDn(nullptr, op->o_dn) : 0;
    if (!op->o_repl_state.master_server) rc = 50;
  }
  char* ndn = rc == 0 ? slapi_dn_normalize_v3(target) : nullptr;
  if (rc == 0 && !ndn) rc = 34;
  configinfo* ci = confstore::infoOf(be);
  bool locked = false;
  char* errtext = nullptr;
  char* localDn = nullptr;
  LDAPMod** converted = nullptr;
  if (rc == 0) {
    rc = init_cfg_ld(conn, ci);
    locked = rc != 80;
  }
  // The file is searched and written by the DN as the client gave it, in
  // the local code page (the normal form upper-cases non-ASCII letters the
  // file's own comparison may not fold).
  ldap_escDN* esc = nullptr;
  slapi_pblock_get(pb, SLAPI_TARGET_ESCDN, &esc);
  const char* given = esc && esc->dn && *esc->dn ? esc->dn : target;
  if (rc == 0) rc = cfg_xlate_utf8_to_localcp(const_cast<char*>(given), &localDn, nullptr);
  if (rc == 0) {
    CFG* h = static_cast<CFG*>(conn->c_cfg_handle);
    int schemaRc = mod_schema_check(conn, localDn, &list, &errtext);
    rc = admin ? schemaRc : masterServerMayModify(ndn, list, schemaRc);
    if (rc == 0) rc = schemaRc;
    for (LDAPMod* m = list; rc == 0 && m; m = m->mod_next) {
      if (!m->mod_type) {
        rc = 80;
      } else if (!m->mod_values) {
        rc = addmodifyop(&converted, opOf(m), m->mod_type, nullptr, false);
      } else {
        for (int i = 0; rc == 0 && confstore::modValue(m, i); ++i)
          rc = addmodifyop(&converted, opOf(m), m->mod_type, confstore::modValue(m, i), i > 0);
      }
    }
    if (rc == 0 && !converted) rc = 80;  // nothing to write
    if (rc == 0)
      rc = config_requester_is_root(op) ? confstore::checkRootAdminModify(h, ndn, list)
                                        : confstore::checkIfAdminGroupCanModify(conn, ndn, op->o_dn, list);
    if (rc == 0) rc = confstore::checkReplSupplierModify(h, ndn, list);
    if (rc == 0) rc = confstore::checkKerberosModify(op, h, ndn, list);
    if (rc == 0) rc = confstore::checkAuditLog(h, ndn, list);
    if (rc == 0) rc = confstore::checkDigestModify(op, h, ndn, list);
    if (rc == 0 && pwdIsAdminPolicyOn()) rc = confstore::checkAdminPolicyModify(op, h, ndn, list);
    if (rc == 0) {
      rc = cfg_modify_s(h, localDn, converted);
      if (rc != 0) config_handle_failed(ci);
    }
  }
  if (rc == 9) rc = 32;
  ldap_mods_free(converted, 1);
  if (locked) {
    config_release_handle(conn);
    config_end(ci);
  }
  confstore::sendUpdateResult(conn, op, rc, errtext ? errtext : "");
  free(errtext);
  free(localDn);
  free(ndn);
  if (list) {
    free_ldmll(list);
    slapi_pblock_set(pb, SLAPI_MODIFY_MODS, nullptr);
  }
  return static_cast<int>(scope.rc = rc);
}
