// merge_driver.cpp - one merge step: the working copy's entries sorted into
// new and updated ones, each handed to the rule of the step's to-release,
// then that release's final check. this is the target, other the working
// copy; the rule named NN is the rule of the step into release NN.
#include "admin/confmigrate/cm_internal.h"

#include "ossupport/include/osdn.h"

#include <cstring>
#include <vector>

using namespace confmigrate;

namespace {

bool knownRelease(const char *version) {
  if (version == nullptr)
    return false;
  for (const char *r : {"4.1", "5.1", "5.2", "6.0"})
    if (strcmp(version, r) == 0)
      return true;
  return false;
}

} // namespace

bool ConfigFile::mergeConfigFiles(ConfigFile *other, const char *version) {
  CM_SCOPE(0x0E);
  if (other == nullptr || other->m_cfgDns == nullptr) {
    CM_ERROR("mergeConfigFiles: cfg2Dns is NULL\n");
    CM_RETURN_BOOL(false);
  }
  // A release without rules (the chain's first release) merges nothing.
  if (!knownRelease(version))
    CM_RETURN_BOOL(true);
  std::vector<char *> newEntries, updatedEntries;
  for (int i = 0; i < other->m_dnNum; ++i) {
    bool inTarget = false;
    for (int j = 0; j < m_dnNum && !inTarget; ++j)
      inTarget = strcmp(other->m_cfgDns[i], m_cfgDns[j]) == 0;
    (inTarget ? updatedEntries : newEntries).push_back(other->m_cfgDns[i]);
  }
  // Every entry is walked; a rule that failed on a read or a write makes
  // the step fail afterwards, so the caller does not take it as merged.
  bool ok = true;
  for (char *dn : newEntries)
    if (!processNewEntry(dn, other, version)) {
      CM_ERROR("mergeConfigFiles: the rule for new entry %s failed\n", dn);
      ok = false;
    }
  if (strcmp(version, "6.0") == 0 && !processIncSchema(other))
    ok = false;
  for (char *dn : updatedEntries)
    if (!processUpdatedEntry(dn, other, version)) {
      CM_ERROR("mergeConfigFiles: the rule for updated entry %s failed\n", dn);
      ok = false;
    }
  if (!additionalChecks(other, version))
    ok = false;
  CM_RETURN_BOOL(ok);
}

bool ConfigFile::processNewEntry(char *dn, ConfigFile *other, const char *version) {
  CM_SCOPE(0x0F);
  if (version == nullptr)
    CM_RETURN_BOOL(false);
  if (strcmp(version, "4.1") == 0)
    CM_RETURN_BOOL(addTo41(dn, other));
  if (strcmp(version, "5.1") == 0)
    CM_RETURN_BOOL(addTo51(dn, other));
  if (strcmp(version, "5.2") == 0)
    CM_RETURN_BOOL(addTo52(dn, other));
  if (strcmp(version, "6.0") == 0)
    CM_RETURN_BOOL(addTo60(dn, other));
  CM_RETURN_BOOL(false);
}

bool ConfigFile::processUpdatedEntry(char *dn, ConfigFile *other, const char *version) {
  CM_SCOPE(0x10);
  if (version == nullptr)
    CM_RETURN_BOOL(false);
  if (strcmp(version, "4.1") == 0)
    CM_RETURN_BOOL(mergeIn41(dn, other));
  if (strcmp(version, "5.1") == 0)
    CM_RETURN_BOOL(mergeIn51(dn, other));
  if (strcmp(version, "5.2") == 0)
    CM_RETURN_BOOL(mergeIn52(dn, other));
  if (strcmp(version, "6.0") == 0)
    CM_RETURN_BOOL(mergeIn60(dn, other));
  CM_RETURN_BOOL(false);
}

bool ConfigFile::additionalChecks(ConfigFile *other, const char *version) {
  CM_SCOPE(0x18);
  if (version == nullptr)
    CM_RETURN_BOOL(false);
  if (strcmp(version, "4.1") == 0)
    CM_RETURN_BOOL(check41(other));
  if (strcmp(version, "5.1") == 0)
    CM_RETURN_BOOL(check51(other));
  if (strcmp(version, "5.2") == 0)
    CM_RETURN_BOOL(check52(other));
  if (strcmp(version, "6.0") == 0)
    CM_RETURN_BOOL(check60(other));
  CM_RETURN_BOOL(false);
}

bool ConfigFile::addTo41(char *dn, ConfigFile *other) {
  CM_SCOPE(0x19);
  // The change log of 3.2.2 is not carried into 4.1.
  if (compareDns(dn, kOldChangeLogDn))
    CM_RETURN_BOOL(true);
  CM_RETURN_BOOL(addCfgEntry(dn, other));
}

bool ConfigFile::addTo51(char *dn, ConfigFile *other) {
  CM_SCOPE(0x1A);
  static const struct {
    const char *oldDn;
    const char *newDn;
  } moved[] = {
      {kOldSchemaDbDn, kSchemaDbDn},
      {kOldNodeDn, kSchemasNodeDn},
      {"cn=LDCF BACKENDS, cn=ORV Kestrumar, CN=SCHEMAS,CN=CONFIGURATION",
       "CN=LDCF BACKENDS,CN=ORV DIRECTORY,CN=SCHEMAS,CN=CONFIGURATION"},
      {"cn=RDBM BACKENDS, cn=ORV Kestrumar, CN=SCHEMAS,CN=CONFIGURATION",
       "CN=RDBM BACKENDS,CN=ORV DIRECTORY,CN=SCHEMAS,CN=CONFIGURATION"},
      {kOldRdbmDn, kRdbmDn},
      {kOldChangeLogDn, kChangeLogDn},
  };
  if (compareDns(dn, kMasterDn))
    CM_RETURN_BOOL(replAddEntry(other));
  for (const auto &m : moved) {
    if (!compareDns(dn, m.oldDn))
      continue;
    // An entry 5.1 does not ship (the change log) is carried whole under
    // its new DN; merging it into nothing would lose it.
    if (!m_cfgUtils.doesEntryExists(m.newDn))
      CM_RETURN_BOOL(copyEntry(dn, m.newDn, other));
    CM_RETURN_BOOL(mergeChangeDnEntry(dn, const_cast<char *>(m.newDn), other));
  }
  CM_RETURN_BOOL(addCfgEntry(dn, other));
}

bool ConfigFile::addTo52(char *dn, ConfigFile *other) {
  CM_SCOPE(0x1B);
  // The change log arrives with a maximum age of 0 (an age the working copy
  // sets stays: the attribute holds one value).
  if (compareDns(dn, kChangeLogDn))
    other->m_cfgUtils.addValue(dn, "orv-slapdChangeLogMaxAge", "0");
  CM_RETURN_BOOL(addCfgEntry(dn, other));
}

bool ConfigFile::addTo60(char *dn, ConfigFile *other) {
  CM_SCOPE(0x1C);
  if (compareDns(dn, "CN=ADMIN AUDIT,CN=CONFIGURATION")) {
    CStr audit;
    if (other->m_cfgUtils.getParamValueInfo(dn, "orv-audit", &audit.p) != 0)
      CM_RETURN_BOOL(true);
    int rc = m_cfgUtils.setValue("CN=ADMIN AUDIT,CN=LOG MANAGEMENT,CN=CONFIGURATION", "orv-audit", audit.p);
    if (rc != 0) {
      CM_ERROR("addTo60: setValue for %s returned rc=%d\n", "orv-audit", rc);
      CM_RETURN_BOOL(false);
    }
    CM_RETURN_BOOL(true);
  }
  if (compareDns(dn, "CN=AUDIT,CN=CONFIGURATION")) {
    // The new instance keeps its own audit log settings.
    bool ok = true;
    for (const char *attr : {"orv-slapdLog", "orv-auditVersion", "orv-auditLog"}) {
      CStr v;
      if (other->m_cfgUtils.getParamValueInfo(dn, attr, &v.p) != 0)
        continue;
      int rc = deleteOne(other, dn, attr, v.p);
      if (rc != 0) {
        CM_ERROR("addTo60: delValue for %s returned rc=%d\n", attr, rc);
        ok = false;
      }
    }
    const bool merged =
        mergeChangeDnEntry(dn, const_cast<char *>("CN=AUDIT,CN=LOG MANAGEMENT,CN=CONFIGURATION"), other);
    CM_RETURN_BOOL(merged && ok);
  }
  CM_RETURN_BOOL(addCfgEntry(dn, other));
}

bool ConfigFile::check41(ConfigFile *) { return true; }
bool ConfigFile::check52(ConfigFile *) { return true; }
bool ConfigFile::check60(ConfigFile *) { return true; }

bool ConfigFile::check51(ConfigFile *) {
  CM_SCOPE(0x1E);
  // A 4.1 server without a master-server entry was a master: the entry is
  // made and marked for the replication plug-in's conversion.
  _CFGMessage *entry = nullptr;
  if (m_cfgUtils.getFirstEntry(kMasterDn, &entry) == 0) {
    cfg_msgfree(entry);
    CM_RETURN_BOOL(true);
  }
  if (m_cfgUtils.addEntry(kMasterDn, "MASTER SERVER", "TOP", "orv-slapdReplication") != 0)
    CM_RETURN_BOOL(true);
  int rc = m_cfgUtils.addValue(kMasterDn, "OBJECTCLASS", "orv-slapdConfigEntry");
  if (rc != 0) {
    CM_ERROR("check51: addValue for %s returned rc=%d\n", "orv-slapdConfigEntry", rc);
    CM_RETURN_BOOL(false);
  }
  rc = m_cfgUtils.addValue(kMasterDn, "OBJECTCLASS", "ORV-SLAPDPENDINGMIGRATION");
  if (rc != 0) {
    CM_ERROR("check51: addValue for ORV-SLAPDPENDINGMIGRATION returned rc=%d\n", rc);
    CM_RETURN_BOOL(false);
  }
  rc = m_cfgUtils.addValue(kMasterDn, "ORV-SLAPDMIGRATIONINFO", "4.1 MASTER");
  if (rc != 0) {
    CM_ERROR("check51: addValue for ORV-SLAPDMIGRATIONINFO returned rc=%d\n", rc);
    CM_RETURN_BOOL(false);
  }
  CM_RETURN_BOOL(true);
}
