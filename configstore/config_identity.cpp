// The administrative identities of the file and the rules that keep them
// apart: the root administrator's bind DN, Kerberos identity and DIGEST-MD5
// user name, the same three of every administration-group member, and the
// supplier bind DNs. No DN serves two of them, no Kerberos identity or
// DIGEST-MD5 name belongs to two administrators; the identity an entry
// holds itself is no clash for that entry. Also the entry checks of an add
// (group, member, supplier, Kerberos, Digest and audit entries, policy).
//
// Everything here runs inside an operation that holds configMutex and the
// connection's handle; nothing keeps state between calls.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "configstore/confstore_internal.h"
#include "platform/host/include/srvutil.h"
#include "platform/pwtools/include/pwtools.h"

namespace {

using confstore::kAdminGroupDn;
using confstore::kConfigurationDn;
using confstore::kDigestDn;
using confstore::kKerberosDn;

constexpr unsigned long kInfo = confstore::kLevelStartup;
constexpr unsigned long kError = confstore::kLevelError;

enum class Kind { Dn, Kerberos, Digest };

// The text after the first "=" (the whole text without one).
const char* afterEquals(const char* v) {
  const char* eq = strchr(v, '=');
  return eq ? eq + 1 : v;
}

bool same(Kind k, const char* a, const char* b) {
  if (!a || !b) return false;
  if (k == Kind::Kerberos) return strcasecmp(afterEquals(a), afterEquals(b)) == 0;
  return strcmp(a, b) == 0;
}

// The value of the file in UTF-8 and in the form its kind compares in:
// 0 with *out new, or a code.
int comparable(Kind k, const char* local, char** out) {
  *out = nullptr;
  char* utf8 = nullptr;
  int len = 0;
  if (int rc = cfg_xlate_localcp_to_utf8(const_cast<char*>(local), &utf8, &len)) return rc;
  if (k == Kind::Dn) {
    if (int rc = replace_DN(&utf8, 1)) {
      free(utf8);
      return rc;
    }
  } else if (k == Kind::Kerberos) {
    ldap_escDN* esc = dn_normalize_light_esc(utf8);
    if (!esc) {
      free(utf8);
      return 90;
    }
    int rc = esc->errcode;
    if (rc == 0) {
      free(utf8);
      utf8 = strdup(esc->ndn ? esc->ndn : "");
      if (!utf8) rc = 90;
    }
    free_ldap_escDN(&esc);
    if (rc != 0) {
      free(utf8);
      return rc;
    }
  }
  *out = utf8;
  return 0;
}

// The candidate in the form its kind compares in (new text, or null).
int candidateForm(Kind k, const char* in, char** out) {
  *out = strdup(in);
  if (!*out) return 90;
  if (k == Kind::Dn) {
    if (int rc = replace_DN(out, 1)) {
      free(*out);
      *out = nullptr;
      return rc;
    }
  }
  return 0;
}

// Reads the attributes of one entry node (debug lines without password
// values) and takes the first value of wanted in its comparable form.
// single: a second value of wanted is an error. 0 or a code.
int readEntry(CFG* h, CFGMessage* e, const char* wanted, Kind kind, bool single, char** value,
              unsigned long id) {
  *value = nullptr;
  int rc = 0;
  void* cursor = nullptr;
  char* name = cfg_first_attribute(h, e, &cursor);
  if (!name && cfg_get_errno(h) != 0) {
    CFS_DEBUG(id, kInfo, "cfg_first_attribute error ! \n");
    rc = 1;
  }
  while (name && rc == 0) {
    CFS_DEBUG(id, kInfo, "Retrieving values for attribute %s ! \n", name);
    char** values = cfg_get_values(h, e, name);
    if (!values && cfg_get_errno(h) != 0) {
      CFS_DEBUG(id, kInfo, "Problems retrieving values for %s ! \n", name);
      rc = 1;
    }
    if (!confstore::isPasswordAttribute(name))
      for (char** v = values; v && *v; ++v) CFS_DEBUG(id, kInfo, "%s: %s\n", name, *v);
    if (rc == 0 && strcasecmp(name, wanted) == 0 && values && values[0] && !*value) {
      if (single && values[1]) {
        CFS_DEBUG(id, kError, "Error: more then one admin DN ");
        rc = 1;
      } else {
        rc = comparable(kind, values[0], value);
      }
    }
    cfg_value_free(values);
    cfg_memfree(name);
    if (rc != 0) break;
    name = cfg_next_attribute(h, e, cursor);
    if (!name && cfg_get_errno(h) != 0) {
      CFS_DEBUG(id, kInfo, "cfg_first_attribute error ! \n");
      rc = 1;
    }
  }
  cfg_ber_free(cursor);
  if (rc != 0) {
    free(*value);
    *value = nullptr;
  }
  return rc;
}

// The normalised DN of an entry node: 0 with *ndn new, or 90.
int entryNdn(CFG* h, CFGMessage* e, char** ndn) {
  *ndn = nullptr;
  char* dn = cfg_get_dn(h, e);
  if (!dn) return 90;
  char* utf8 = nullptr;
  int len = 0;
  int rc = cfg_xlate_localcp_to_utf8(dn, &utf8, &len);
  cfg_memfree(dn);
  if (rc != 0) return 90;
  if (replace_DN(&utf8, 1) != 0) {
    free(utf8);
    return 90;
  }
  *ndn = utf8;
  return 0;
}

// One identity of the root administrator from its fixed entry.
char* rootIdentity(CFG* h, const char* base, const char* wanted, Kind kind, bool single, unsigned long id) {
  char filter[] = "objectclass=*";
  CFGMessage* res = nullptr;
  char* value = nullptr;
  int rc = cfg_search_s(h, base, CFG_SCOPE_BASE, filter, nullptr, 0, &res);
  if (rc == 0) {
    CFGMessage* e = cfg_first_entry(h, res);
    char* dn = e ? cfg_get_dn(h, e) : nullptr;
    if (!e) {
      CFS_DEBUG(id, kInfo, "cfg_first_attribute error ! \n");
      rc = 1;
    } else if (!dn) {
      rc = 90;
    } else {
      rc = readEntry(h, e, wanted, kind, single, &value, id);
    }
    cfg_memfree(dn);
  }
  cfg_msgfree(res);
  if (rc != 0 || !value) {
    CFS_DEBUG(id, kInfo, "Retrieving %s FAILED rc = %d\n", wanted, rc);
    free(value);
    return nullptr;
  }
  return value;
}

// Compares the candidate with the wanted identity of every member of the
// administration group, the entry ownNdn excepted: 0, 68, or a code.
int walkGroup(CFG* h, const char* wanted, Kind kind, const char* candidate, const char* ownNdn,
              unsigned long id, unsigned long clashLevel, const char* clashText) {
  char filter[] = "objectclass=*";
  CFGMessage* res = nullptr;
  int rc = cfg_search_s(h, kAdminGroupDn, CFG_SCOPE_SUBTREE, filter, nullptr, 0, &res);
  if (rc == 32) {
    cfg_msgfree(res);
    return 0;
  }
  int n = rc == 0 ? cfg_count_entries(h, res) : 0;
  CFGMessage* e = rc == 0 ? cfg_first_entry(h, res) : nullptr;
  for (int i = 0; rc == 0 && i < n && e; ++i, e = cfg_next_entry(h, e)) {
    char* ndn = nullptr;
    if ((rc = entryNdn(h, e, &ndn)) != 0) break;
    bool own = ownNdn && strcmp(ndn, ownNdn) == 0;
    free(ndn);
    char* value = nullptr;
    if ((rc = readEntry(h, e, wanted, kind, false, &value, id)) != 0) break;
    if (!own && same(kind, value, candidate)) {
      CFS_DEBUG(id, clashLevel, "%s", clashText);
      rc = 68;
    }
    free(value);
  }
  cfg_msgfree(res);
  return rc;
}

bool hasClass(const entry* e, const char* oc) {
  return confstore::cfg_value_find(attr_find(e, "objectclass", 0, nullptr), oc) == 0;
}

const char* firstValue(const entry* e, const char* type) {
  attr* a = attr_find(e, type, 0, nullptr);
  if (!a || !a->a_vals || !a->a_vals[0]) return nullptr;
  return a->a_vals[0]->bv_val ? a->a_vals[0]->bv_val : "";
}

CFG* handleOf(Connection* conn) { return conn ? static_cast<CFG*>(conn->c_cfg_handle) : nullptr; }

}  // namespace

bool confstore::isKerberosForm(const char* v) {
  return v && (strncasecmp(v, "orv-kerberosName=", 17) == 0 || strncasecmp(v, "orv-kn=", 7) == 0);
}

int confstore::cfg_value_find(const attr* a, const char* text) {
  Scope<0x01020700> scope;
  if (!a || !text) return static_cast<int>(scope.rc = -1);
  berval bv{static_cast<ber_len_t>(strlen(text)), const_cast<char*>(text)};
  return static_cast<int>(scope.rc = value_find(a, &bv, a->a_syntax, 1));
}

char* confstore::getAdminDN(CFG* cfg) {
  constexpr unsigned long kId = 0x01020800;
  Scope<kId> scope;
  return rootIdentity(cfg, kConfigurationDn, "orv-slapdAdminDN", Kind::Dn, true, kId);
}

char* confstore::getAdminKerberosID(CFG* cfg) {
  constexpr unsigned long kId = 0x01021100;
  Scope<kId> scope;
  return rootIdentity(cfg, kKerberosDn, "orv-slapdKrbAdminDN", Kind::Kerberos, false, kId);
}

char* confstore::getAdminDigestUserName(CFG* cfg) {
  constexpr unsigned long kId = 0x01021200;
  Scope<kId> scope;
  return rootIdentity(cfg, kDigestDn, "orv-slapdDigestAdminUser", Kind::Digest, false, kId);
}

int confstore::doesAdminGroupMemberDNExist(CFG* cfg, const char* dn, const char* ownNdn) {
  constexpr unsigned long kId = 0x01020900;
  Scope<kId> scope;
  if (!cfg || !dn) {
    CFS_DEBUG(kId, kError, "Invalid NULL pointer passed through.\n");
    return static_cast<int>(scope.rc = 80);
  }
  char* admin = getAdminDN(cfg);
  if (!admin) return static_cast<int>(scope.rc = 80);
  char* candidate = nullptr;
  int rc = candidateForm(Kind::Dn, dn, &candidate);
  if (rc == 0 && !(ownNdn && strcmp(ownNdn, kConfigurationDn) == 0) && strcmp(candidate, admin) == 0) {
    CFS_DEBUG(kId, kError,
              "Error: Bind DN attribute specified on add or modify operation matches the admin bind DN. ");
    rc = 68;
  }
  if (rc == 0)
    rc = walkGroup(cfg, "orv-slapdAdminDN", Kind::Dn, candidate, ownNdn, kId, kInfo,
                   "Error: Bind DN attribute specified on add or modify operation matches an admin group "
                   "member bind DN. ");
  free(admin);
  free(candidate);
  return static_cast<int>(scope.rc = rc);
}

int confstore::doesReplicationSupplierDNExist(CFG* cfg, const char* dn, const char* ownNdn) {
  constexpr unsigned long kId = 0x01020A00;
  Scope<kId> scope;
  if (!cfg || !dn) {
    CFS_DEBUG(kId, kError, "Invalid NULL pointer passed through.\n");
    return static_cast<int>(scope.rc = 80);
  }
  char* candidate = nullptr;
  int rc = candidateForm(Kind::Dn, dn, &candidate);
  // Every supplier entry of either class is looked at, not only the first.
  struct Pass {
    char filter[40];
    unsigned long level;
    const char* text;
  } passes[] = {
      {"objectclass=orv-slapdReplication", kError,
       "Error: Bind DN attribute specified on add or modify operation matches a replication supplier bind "
       "DN. "},
      {"objectclass=orv-slapdSupplier", kInfo,
       "Error: Tried to add a DN that already belongs to a replication supplier. "},
  };
  for (Pass& p : passes) {
    if (rc != 0) break;
    CFGMessage* res = nullptr;
    rc = cfg_search_s(cfg, kConfigurationDn, CFG_SCOPE_SUBTREE, p.filter, nullptr, 0, &res);
    if (rc == 32) rc = 0;
    for (CFGMessage* e = rc == 0 ? cfg_first_entry(cfg, res) : nullptr; rc == 0 && e;
         e = cfg_next_entry(cfg, e)) {
      char* ndn = nullptr;
      if ((rc = entryNdn(cfg, e, &ndn)) != 0) break;
      bool own = ownNdn && strcmp(ndn, ownNdn) == 0;
      free(ndn);
      char* value = nullptr;
      if ((rc = readEntry(cfg, e, "orv-slapdMasterDN", Kind::Dn, false, &value, kId)) != 0) break;
      if (value) CFS_DEBUG(kId, kInfo, " Attribute %s: has value %s \n", "orv-slapdMasterDN", value);
      if (!own && same(Kind::Dn, value, candidate)) {
        CFS_DEBUG(kId, p.level, "%s", p.text);
        rc = 68;
      }
      free(value);
    }
    cfg_msgfree(res);
  }
  free(candidate);
  return static_cast<int>(scope.rc = rc);
}

int confstore::doesKerberosIDExist(CFG* cfg, const char* id, const char* ownNdn) {
  constexpr unsigned long kId = 0x01020F00;
  Scope<kId> scope;
  if (!cfg || !id) {
    CFS_DEBUG(kId, kError, "Invalid NULL pointer passed through.\n");
    return static_cast<int>(scope.rc = 80);
  }
  int rc = 0;
  if (!(ownNdn && strcmp(ownNdn, kKerberosDn) == 0)) {
    char* root = getAdminKerberosID(cfg);
    if (root && same(Kind::Kerberos, root, id)) {
      CFS_DEBUG(kId, kError,
                "Error: Kerberos ID specified on add or modify operation matches the admin Kerberos ID.");
      rc = 68;
    }
    free(root);
  }
  if (rc == 0)
    rc = walkGroup(cfg, "orv-slapdKrbAdminDN", Kind::Kerberos, id, ownNdn, kId, kError,
                   "Error: Kerberos ID specified on add or modify operation matches a admin group member "
                   "Kerberos ID.");
  return static_cast<int>(scope.rc = rc);
}

int confstore::doesDigestUserNameExist(CFG* cfg, const char* name, const char* ownNdn) {
  constexpr unsigned long kId = 0x01021000;
  Scope<kId> scope;
  if (!cfg || !name) {
    CFS_DEBUG(kId, kError, "Invalid NULL pointer passed through.\n");
    return static_cast<int>(scope.rc = 80);
  }
  int rc = 0;
  if (!(ownNdn && strcmp(ownNdn, kDigestDn) == 0)) {
    char* root = getAdminDigestUserName(cfg);
    if (root && same(Kind::Digest, root, name)) {
      CFS_DEBUG(kId, kError,
                "Error: Digest-MD5 User Name specified on add or modify operation matches the admin "
                "Digest-MD5 User Name.");
      rc = 68;
    }
    free(root);
  }
  if (rc == 0)
    rc = walkGroup(cfg, "orv-slapdDigestAdminUser", Kind::Digest, name, ownNdn, kId, kError,
                   "Error: Digest-MD5 User Name specified on add or modify operation matches an admin group "
                   "member Digest-MD5 User Name.");
  return static_cast<int>(scope.rc = rc);
}

int confstore::checkIfAdminGroupEntry(const char* dn, const entry* e, Connection* conn, Operation* op) {
  constexpr unsigned long kId = 0x01020B00;
  Scope<kId> scope;
  CFG* h = handleOf(conn);
  if (!dn || !e || !h || !op) {
    CFS_DEBUG(kId, kError, "Invalid NULL pointer passed through.\n");
    return static_cast<int>(scope.rc = 80);
  }
  const bool root = config_requester_is_root(op) != 0;
  if (!strstr(dn, kAdminGroupDn)) {
    if ((strcmp(dn, kAuditDn) == 0 || strcmp(dn, kAdminAuditDn) == 0) && !root)
      return static_cast<int>(scope.rc = 50);
    return static_cast<int>(scope.rc = 0);
  }
  if (!root) return static_cast<int>(scope.rc = 50);
  if (!hasClass(e, "top")) return static_cast<int>(scope.rc = 65);
  if (strcmp(dn, kAdminGroupDn) == 0) return static_cast<int>(scope.rc = hasClass(e, "container") ? 0 : 65);
  if (!hasClass(e, "orv-slapdConfigEntry") || !hasClass(e, "orv-slapdAdminGroupMember"))
    return static_cast<int>(scope.rc = 65);
  const char* adminDn = firstValue(e, "orv-slapdAdminDN");
  if (!adminDn) return static_cast<int>(scope.rc = 65);
  int rc = doesAdminGroupMemberDNExist(h, adminDn);
  if (rc == 0) rc = doesReplicationSupplierDNExist(h, adminDn);
  if (rc == 0) {
    if (const char* krb = firstValue(e, "orv-slapdKrbAdminDN")) {
      if (!isKerberosForm(krb)) {
        CFS_DEBUG(kId, kError, "Bad value for Kerberos Admin Group Member DN\n");
        rc = 80;
      } else {
        rc = doesKerberosIDExist(h, krb);
      }
    }
  }
  if (rc == 0)
    if (const char* user = firstValue(e, "orv-slapdDigestAdminUser")) rc = doesDigestUserNameExist(h, user);
  return static_cast<int>(scope.rc = rc);
}

int confstore::checkIfReplSupplierEntry(const char* dn, const entry* e, Connection* conn) {
  constexpr unsigned long kId = 0x01020C00;
  Scope<kId> scope;
  CFG* h = handleOf(conn);
  if (!dn || !e || !h) {
    CFS_DEBUG(kId, kError, "Invalid NULL pointer passed through.\n");
    return static_cast<int>(scope.rc = 80);
  }
  if (!hasClass(e, "orv-slapdReplication") && !hasClass(e, "orv-slapdSupplier"))
    return static_cast<int>(scope.rc = 0);
  const char* master = firstValue(e, "orv-slapdMasterDN");
  if (!master) return static_cast<int>(scope.rc = 0);
  return static_cast<int>(scope.rc = doesAdminGroupMemberDNExist(h, master));
}

int confstore::checkIfKerberosEntry(const char* dn, const entry* e, Connection* conn, Operation* op) {
  constexpr unsigned long kId = 0x01020D00;
  Scope<kId> scope;
  CFG* h = handleOf(conn);
  if (!dn || !e || !h || !op) {
    CFS_DEBUG(kId, kError, "Invalid NULL pointer passed through.\n");
    return static_cast<int>(scope.rc = 80);
  }
  if (strcmp(dn, kKerberosDn) != 0) return static_cast<int>(scope.rc = 0);
  if (!config_requester_is_root(op)) return static_cast<int>(scope.rc = 50);
  const char* krb = firstValue(e, "orv-slapdKrbAdminDN");
  if (!hasClass(e, "orv-slapdKerberos") || !krb) return static_cast<int>(scope.rc = 65);
  if (!isKerberosForm(krb)) {
    CFS_DEBUG(kId, kError, "Bad value for Kerberos Root Administrator DN\n");
    return static_cast<int>(scope.rc = 80);
  }
  return static_cast<int>(scope.rc = doesKerberosIDExist(h, krb));
}

int confstore::checkIfDigestEntry(const char* dn, const entry* e, Connection* conn, Operation* op) {
  constexpr unsigned long kId = 0x01020E00;
  Scope<kId> scope;
  CFG* h = handleOf(conn);
  if (!dn || !e || !h || !op) {
    CFS_DEBUG(kId, kError, "Invalid NULL pointer passed through.\n");
    return static_cast<int>(scope.rc = 80);
  }
  if (strcmp(dn, kDigestDn) != 0) return static_cast<int>(scope.rc = 0);
  if (!config_requester_is_root(op)) return static_cast<int>(scope.rc = 50);
  if (!hasClass(e, "orv-slapdDigest")) return static_cast<int>(scope.rc = 65);
  const char* user = firstValue(e, "orv-slapdDigestAdminUser");
  return static_cast<int>(scope.rc = user ? doesDigestUserNameExist(h, user) : 0);
}

int confstore::checkAdminPolicyEntry(const char* dn, const entry* e, Connection* conn, Operation* op) {
  constexpr unsigned long kId = 0x01020B00;
  Scope<kId> scope;
  if (!dn || !e || !conn || !op) {
    CFS_DEBUG(kId, kError, "Invalid NULL pointer passed through.\n");
    return static_cast<int>(scope.rc = 80);
  }
  const char* pw = nullptr;
  if (strstr(dn, kAdminGroupDn)) {
    pw = firstValue(e, "orv-slapdAdminPW");
  } else {
    if (!hasClass(e, "orv-slapdReplication") && !hasClass(e, "orv-slapdSupplier"))
      return static_cast<int>(scope.rc = 0);
    pw = firstValue(e, "orv-slapdMasterPW");
  }
  if (!pw || !*pw) return static_cast<int>(scope.rc = 0);
  char* copy = strdup(pw);
  if (!copy) return static_cast<int>(scope.rc = 90);
  int rc = verify_admin_password(copy, nullptr, op);
  free(copy);
  return static_cast<int>(scope.rc = rc);
}
