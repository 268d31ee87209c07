// merge_release.cpp - the merge of an entry that both the working copy and
// the target hold, per to-release: settings that must not reach the target
// are first dropped from the working copy (a few of the step into 6.0 are
// moved to where 6.0 keeps them), then the rest goes through mergeCfgEntry.
// A failed drop or move leaves the step failed, but the merge goes on.
#include "admin/confmigrate/cm_internal.h"

#include "ossupport/include/osdn.h"

#include <cstring>
#include <strings.h>

using namespace confmigrate;

namespace {

constexpr char kSetenv[] = "orv-slapdSetenv";
constexpr char kReplicationDn[] = "CN=REPLICATION,CN=CONFIGURATION";

// The first value of attr of dn leaves the working copy; 0 also when it
// has none.
int dropFirst(ConfigFile *wc, const char *dn, const char *attr) {
  CStr v;
  if (wc->getCfgUtils()->getParamValueInfo(dn, attr, &v.p) != 0)
    return 0;
  return deleteOne(wc, dn, attr, v.p);
}

// The first value of attr that contains one of texts leaves the working
// copy; *pos is its position. 0 also when none does.
int dropFirstContaining(ConfigFile *wc, const char *dn, const char *attr, std::initializer_list<const char *> texts,
                        int *pos) {
  Values v(wc);
  *pos = -1;
  if (v.read(wc, dn, attr) != 0)
    return 0;
  for (int i = 0; i < v.count; ++i)
    for (const char *t : texts)
      if (v.list[i] && strstr(v.list[i], t)) {
        *pos = i;
        return deleteOne(wc, dn, attr, v.list[i]);
      }
  return 0;
}

} // namespace

bool ConfigFile::mergeIn41(char *dn, ConfigFile *other) {
  CM_SCOPE(0x11);
  bool ok = true;
  int i = 0;
  if (compareDns(dn, kOldSchemaDbDn)) {
    int rc = dropFirstContaining(other, dn, kPlugin, {"CLInit"}, &i);
    if (rc != 0) {
      CM_ERROR("mergeIn41: delValue for %s returned rc=%d, i=%d\n", kPlugin, rc, i);
      ok = false;
    }
  } else if (compareDns(dn, kOldRdbmDn)) {
    for (const char *attr :
         {"orv-slapdDbName", "orv-slapdDbInstance", "orv-slapdDbLocation", "orv-slapdDbUserPW", "orv-slapdDbUserID"}) {
      int rc = dropFirst(other, dn, attr);
      if (rc != 0) {
        CM_ERROR("mergeIn41: delValue for %s returned rc=%d\n", attr, rc);
        ok = false;
      }
    }
    int rc = dropFirstContaining(other, dn, kPlugin, {"CLInit"}, &i);
    if (rc != 0) {
      CM_ERROR("mergeIn41: delValue for %s returned rc=%d\n", kPlugin, rc);
      ok = false;
    }
  }
  const bool merged = mergeCfgEntry(dn, other);
  CM_RETURN_BOOL(merged && ok);
}

bool ConfigFile::mergeIn51(char *dn, ConfigFile *other) {
  CM_SCOPE(0x12);
  bool ok = true;
  if (compareDns(dn, kConfigDn)) {
    for (const char *attr : {"orv-slapdSortSrchAllowNonAdmin", "orv-slapdPagedResAllowNonAdmin", "orv-slapdPagedResLmt",
                             "orv-slapdIdleTimeOut", "orv-slapdSortKeyLimit", "orv-slapdErrorLog",
                             "orv-slapdPagedSizeLmt", "orv-slapdPagedResAllowAnon", "orv-slapdSortSrchAllowAnon"}) {
      int rc = dropFirst(other, dn, attr);
      if (rc != 0) {
        CM_ERROR("mergeIn51: delValue for %s has returned rc=%d\n", attr, rc);
        ok = false;
      }
    }
  } else if (compareDns(dn, kFrontEndDn)) {
    int i = 0;
    int rc = dropFirstContaining(other, dn, kSetenv, {"ACLCACHE", "RDBM_FCACHE_SIZE", "RDBM_CACHE_BYPASS_LIMIT"}, &i);
    if (rc != 0) {
      CM_ERROR("mergeIn51: delValue for %s has returned rc=%d, i=%d\n", kSetenv, rc, i);
      ok = false;
    }
  }
  const bool merged = mergeCfgEntry(dn, other);
  CM_RETURN_BOOL(merged && ok);
}

bool ConfigFile::mergeIn52(char *dn, ConfigFile *other) {
  CM_SCOPE(0x13);
  bool ok = true;
  auto drop = [&](const char *attr) {
    int rc = dropFirst(other, dn, attr);
    if (rc != 0) {
      CM_ERROR("mergeIn52: delValue for %s has returned rc=%d\n", attr, rc);
      ok = false;
    }
  };
  if (compareDns(dn, kConfigDn)) {
    drop("orv-slapdSupportedWebAdmVersion");
    drop("orv-slapdACLAccess");
    drop("orv-slapdPageSizeLmt");
  } else if (compareDns(dn, kRdbmDn)) {
    drop("orv-slapdPageSizeLmt");
  }
  const bool merged = mergeCfgEntry(dn, other);
  CM_RETURN_BOOL(merged && ok);
}

bool ConfigFile::mergeIn60(char *dn, ConfigFile *other) {
  CM_SCOPE(0x14);
  bool ok = true;
  auto drop = [&](const char *attr) {
    int rc = dropFirst(other, dn, attr);
    if (rc != 0) {
      CM_ERROR("mergeIn60: delValue for %s has returned rc=%d\n", attr, rc);
      ok = false;
    }
  };
  auto set = [&](const char *target, const char *attr, const char *value) {
    int rc = m_cfgUtils.setValue(target, attr, value);
    if (rc != 0) {
      CM_ERROR("mergeIn60: setValue for %s has returned rc=%d\n", attr, rc);
      ok = false;
    }
  };
  // Reads the first value of attr and deletes it from the working copy;
  // false when there is none.
  auto take = [&](const char *attr, CStr &v) {
    if (other->m_cfgUtils.getParamValueInfo(dn, attr, &v.p) != 0)
      return false;
    int rc = deleteOne(other, dn, attr, v.p);
    if (rc != 0) {
      CM_ERROR("mergeIn60: delValue for %s has returned rc=%d\n", attr, rc);
      ok = false;
    }
    return true;
  };

  if (compareDns(dn, kConfigDn)) {
    for (const char *attr : {"orv-slapdSupportedWebAdmVersion", "orv-slapdErrorLog", "orv-slapdTraceMessageLog",
                             "orv-slapdSortSrchAllowNonAdmin", "orv-slapdPagedResAllowNonAdmin", "orv-slapdPort"})
      drop(attr);
    CStr level;
    // Level "m" is the default and is not carried over.
    if (take("orv-slapdSysLogLevel", level) && strcmp(level.p, "m") != 0)
      set("CN=ORVSLAPD,CN=LOG MANAGEMENT,CN=CONFIGURATION", "orv-slapdLogOptions", level.p);
    CStr pending;
    if (take("orv-slapdMaxPendingChangesDisplayed", pending))
      set(kReplicationDn, "orv-slapdMaxPendingChangesDisplayed", pending.p);
    CStr enc;
    if (other->m_cfgUtils.getParamValueInfo(dn, "orv-slapdPwEncryption", &enc.p) == 0 &&
        strcasecmp(enc.p, "IMASK") == 0) {
      int rc = deleteOne(other, dn, "orv-slapdPwEncryption", enc.p);
      if (rc != 0) {
        CM_ERROR("mergeIn60: delValue for %s has returned rc=%d\n", "orv-slapdPwEncryption", rc);
        ok = false;
      }
    }
  } else if (compareDns(dn, kRdbmDn)) {
    drop("orv-slapdMassimportErrors");
    drop("orv-slapdCLIErrors");
    Values plugins(other);
    if (plugins.read(other, dn, kPlugin) == 0) {
      for (int i = 0; i < plugins.count; ++i) {
        if (strstr(plugins.list[i], "nonblocking") == nullptr)
          continue;
        int rc = deleteOne(other, dn, kPlugin, plugins.list[i]);
        if (rc != 0) {
          CM_ERROR("mergeIn60: delValue for %s has returned rc=%d\n", kPlugin, rc);
          ok = false;
        }
        static const char kLimit[] = "maxskippedreplerrors=";
        if (const char *at = strstr(plugins.list[i], kLimit))
          set(kReplicationDn, "orv-slapdReplMaxErrors", at + sizeof kLimit - 1);
        break;
      }
    }
  } else if (compareDns(dn, "CN=ADMIN,CN=CONFIGURATION")) {
    drop("orv-slapdErrorLog");
    drop("orv-slapdPort");
    drop("orv-slapdSecurePort");
  } else if (compareDns(dn, "CN=SSL,CN=CONFIGURATION")) {
    drop("orv-slapdSecurePort");
    drop("orv-slapdPort");
  } else if (compareDns(dn, kSchemasNodeDn)) {
    static const char kAdditions[] = "orv-slapdSchemaAdditions";
    Values additions(other);
    int rc = additions.read(other, dn, kAdditions);
    // Without additions (16) the entry's other changes still go through.
    if (rc != 0 && rc != 16) {
      CM_ERROR("mergeIn60: getParamArrayValueInfo for %s returned rc=%d\n", kAdditions, rc);
      CM_RETURN_BOOL(false);
    }
    for (int i = 0; i < additions.count; ++i) {
      if (strstr(additions.list[i], "V3.modifiedschema") == nullptr)
        continue;
      rc = deleteOne(other, dn, kAdditions, additions.list[i]);
      if (rc != 0) {
        CM_ERROR("mergeIn60: delValue for %s has returned rc=%d\n", kAdditions, rc);
        ok = false;
      }
    }
  }
  const bool merged = mergeCfgEntry(dn, other);
  CM_RETURN_BOOL(merged && ok);
}
