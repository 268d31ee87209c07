// The administration group (members besides the primary administrator)
// and the paths of the administration logs.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "offline/hostrt/cfg_common.h"
#include "offline/hostrt/instance.h"
#include "platform/host/include/srv_registries.h"

namespace {

const char kGroupDn[] = "CN=ADMINGROUP,CN=CONFIGURATION";

struct Member {
  char* dn = nullptr;
  char* pw = nullptr;
  char* krbId = nullptr;
  char* digestUser = nullptr;
  ~Member() {
    free(dn);
    hostrt::freeSecret(pw);
    free(krbId);
    free(digestUser);
  }
};

bool hasKrbPrefix(const char* v) {
  return strncasecmp(v, "orv-kerberosName=", 17) == 0 || strncasecmp(v, "orv-kn=", 7) == 0;
}

int memberAttribute(Member& m, const char* entryDn, const char* name, char** values) {
  using hostrt::isAttr;
  using hostrt::onlyObjectClasses;
  if (!values) return 0;  // an attribute without values is passed over
  if (isAttr(name, "objectclass"))
    return onlyObjectClasses(values, {"top", "container", "orv-slapdConfigEntry", "orv-slapdAdminGroupMember"},
                             kGroupDn)
               ? 0
               : 80;
  if (isAttr(name, "cn")) return 0;
  if (isAttr(name, "orv-slapdAdminDN")) {
    if (values[1]) {
      HRT_ERROR("Error: more then one admin DN \n");
      return 1;
    }
    free(m.dn);
    m.dn = nullptr;
    return getConfigFileDN(values[0], &m.dn, NORMALIZE_LIGHT);
  }
  if (isAttr(name, "orv-slapdAdminPW")) {
    HRT_TRACE("getAdministrationGroup: orv-slapdAdminPW *****\n");
    free(m.pw);
    m.pw = nullptr;
    return decodePW(&m.pw, values[0]);
  }
  if (isAttr(name, "orv-slapdKrbAdminDN")) {
    if (!hasKrbPrefix(values[0])) {
      hostrt::message(0, 8, 73, name, entryDn);
      return 80;
    }
    free(m.krbId);
    m.krbId = nullptr;
    return getConfigFileDN(values[0], &m.krbId, NORMALIZE_LIGHT_RDN);
  }
  if (isAttr(name, "orv-slapdDigestAdminUser")) {
    free(m.digestUser);
    m.digestUser = nullptr;
    return getConfigFileDN(values[0], &m.digestUser, NORMALIZE_NONE);
  }
  hostrt::message(0, 4, 103, name, kGroupDn);
  return 0;
}

// Reads the orv-slapdLog path of a log entry into a global-block slot.
// unusable: the result when the path can be neither found nor created.
int adminLog(_CFG* h, const char* base, char** attrs, int slot, bool missingIsError,
             int unusable, const char* reportDn) {
  CFGMessage* result = nullptr;
  CFGMessage* entry = nullptr;
  char* dn = nullptr;
  int rc = hostrt::searchEntry(h, base, CFG_SCOPE_BASE, "objectclass=*", attrs, &result, &entry,
                               &dn);
  if (rc == 32 && !missingIsError) {
    cfg_msgfree(result);
    return 0;
  }
  if (rc == 32) hostrt::message(0, 4, 102, "CN=CONFIGURATION");
  if (rc == 0)
    rc = hostrt::walkAttributes(h, entry, [&](const char* name, char** values) {
      if (!values || !hostrt::isAttr(name, "orv-slapdLog")) return 0;
      const char* path = values[0];
      if (!hostrt::usableLogFile(path)) {
        HRT_TRACE("Access or create file %s\n", path);
        return unusable;
      }
      char* kept = strdup(path);
      if (!kept) return 90;
      if (slapi_pblock_set(getGlobalPBlock(), slot, kept) != 0) free(kept);
      return 0;
    });
  cfg_msgfree(result);
  cfg_memfree(dn);
  if (rc != 0) {
    cfg_perror(h, reportDn);
    hostrt::message(0, 4, 101, reportDn);
  }
  return rc;
}

}  // namespace

int getAdministrationGroup(_CFG* h) {
  getGlobalPBlock();
  int rc = hostrt::forEachEntry(h, kGroupDn, [h](CFGMessage* entry, const char* dn) {
    Member m;
    int one = hostrt::walkAttributes(h, entry, [&](const char* name, char** values) {
      return memberAttribute(m, dn, name, values);
    });
    if (one == 0 && m.dn && m.pw) {
      one = add_admin_group_member(m.dn, m.pw, m.krbId, m.digestUser, adminDn, 0, 0);
      if (one == 68) HRT_ERROR("Error: Tried to add a DN to the admin group that already exists. \n");
    }
    return one;
  });
  if (rc != 0) {
    cfg_perror(h, kGroupDn);
    hostrt::message(0, 4, 101, kGroupDn);
  }
  return rc == 32 ? 0 : rc;
}

int getAdminConfigurationInfo(_CFG* h) {
  char logAttr[] = "orv-slapdLog";
  char* attrs[] = {logAttr, nullptr};
  // An unusable path is only noted: the administration log stays unset.
  return adminLog(h, "CN=ADMIN,CN=LOG MANAGEMENT,CN=CONFIGURATION", attrs,
                  SLAPI_GLOBAL_ADMIN_LOG, true, 0, "CN=CONFIGURATION");
}

int getAdminAuditConfigurationInfo(_CFG* h) {
  return adminLog(h, "CN=ADMIN AUDIT,CN=LOG MANAGEMENT,CN=CONFIGURATION", nullptr,
                  SLAPI_GLOBAL_ADMIN_AUDIT_LOG, false, 50,
                  "CN=ADMIN AUDIT,CN=LOG MANAGEMENT,CN=CONFIGURATION");
}
