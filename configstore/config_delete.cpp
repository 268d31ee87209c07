// Delete: administrators only; the back end's own entry stays; the
// entries of the administrative identities and the audit logs are the
// root administrator's; everything else goes, one leaf at a time.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "configstore/confstore_internal.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srvutil.h"

namespace {

const char kConfigDbDn[] = "cn=ConfigDB,cn=Config Backends,cn=ORV Directory,cn=Schemas,cn=Configuration";

bool reservedToRoot(const char* ndn) {
  if (strstr(ndn, confstore::kAdminGroupDn)) return true;
  for (const char* dn : {"CN=AUDIT,CN=LOG MANAGEMENT,CN=CONFIGURATION", "CN=KERBEROS,CN=CONFIGURATION",
                         "CN=DIGEST,CN=CONFIGURATION", "CN=ADMIN AUDIT,CN=LOG MANAGEMENT,CN=CONFIGURATION"})
    if (strcmp(ndn, dn) == 0) return true;
  return false;
}

// 0 when the target may go; its normal form in *ndn.
int policy(const Operation* op, const char* target, char** ndn) {
  *ndn = slapi_dn_normalize_v3(target);
  if (!*ndn) return 34;
  char* own = slapi_dn_normalize_v3(kConfigDbDn);
  if (!own) return 90;
  bool isOwn = strcasecmp(*ndn, own) == 0;
  free(own);
  if (isOwn) return 53;
  if (reservedToRoot(*ndn) && !config_requester_is_root(op)) return 50;
  return 0;
}

}  // namespace

extern "C" int config_back_delete(slapi_pblock* pb) {
  constexpr unsigned long kId = 0x01010500;
  confstore::Scope<kId> scope;
  confstore::tracePb(kId, pb);
  _Backend* be = nullptr;
  Connection* conn = nullptr;
  Operation* op = nullptr;
  char* target = nullptr;
  int rc = 0;
  if (slapi_pblock_get(pb, SLAPI_BACKEND, &be) != 0 || slapi_pblock_get(pb, SLAPI_CONNECTION, &conn) != 0 ||
      slapi_pblock_get(pb, SLAPI_OPERATION, &op) != 0 || slapi_pblock_get(pb, SLAPI_TARGET_DN, &target) != 0 ||
      !conn || !op || !target)
    rc = 1;
  // The requester first: a refused one never has the file read.
  if (rc == 0) rc = check_delete_authority(conn, op, nullptr);
  char* ndn = nullptr;
  if (rc == 0) rc = policy(op, target, &ndn);
  if (rc == 0) {
    configinfo* ci = confstore::infoOf(be);
    rc = init_cfg_ld(conn, ci);
    const bool locked = rc != 80;
    if (rc == 0) {
      char* local = nullptr;
      // The file is changed by the DN as the client gave it (see modify).
      ldap_escDN* esc = nullptr;
      slapi_pblock_get(pb, SLAPI_TARGET_ESCDN, &esc);
      char* given = esc && esc->dn && *esc->dn ? esc->dn : target;
      rc = cfg_xlate_utf8_to_localcp(given, &local, nullptr);
      if (rc == 0) {
        // The handle never deletes subtrees: an entry with entries below
        // it is refused (66).
        rc = cfg_delete_s(static_cast<CFG*>(conn->c_cfg_handle), local);
        if (rc != 0) config_handle_failed(ci);
        if (rc == 9) rc = 32;
      }
      free(local);
    }
    if (locked) {
      config_release_handle(conn);
      config_end(ci);
    }
  }
  free(ndn);
  if (conn && op && conn->c_send_ldap_result) conn->c_send_ldap_result(conn, op, rc, nullptr, "", nullptr);
  return static_cast<int>(scope.rc = rc);
}
