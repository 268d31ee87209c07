/*
 * cfgadmin_database.cpp - the settings with which the relational back end
 * reaches its database (the six values of the RDBM back-end entry), the
 * UTF-8 code-page setting of the front-end entry, configuring the whole
 * database in one call with undo, unconfiguring it, and the predicates.
 */
#include <cstring>
#include <string>

#include "admin/confadmin/cfgadmin_int.h"

using namespace cfgadm;

namespace WEVConfigAdmin {

// ---- the value family ----

int CfgAdmin::cfg_GetDbName(char **value) { return cfg_GetAttribute(kRdbmDn, kDbName, value); }
int CfgAdmin::cfg_GetDbName(char **value, int version) {
  return cfg_GetAttribute(versionedDn(kRdbmDn, kRdbmLegacyDn, version), kDbName, value);
}
int CfgAdmin::cfg_SetDbName(const char *value) { return cfg_SetAttribute(kRdbmDn, kDbName, value, false); }
int CfgAdmin::cfg_RemoveDbName() { return cfg_RemoveAttribute(kRdbmDn, kDbName); }

int CfgAdmin::cfg_GetDbAlias(char **value) { return cfg_GetAttribute(kRdbmDn, kDbAlias, value); }
int CfgAdmin::cfg_GetDbAlias(char **value, int version) {
  return cfg_GetAttribute(versionedDn(kRdbmDn, kRdbmLegacyDn, version), kDbAlias, value);
}
int CfgAdmin::cfg_SetDbAlias(const char *value) { return cfg_SetAttribute(kRdbmDn, kDbAlias, value, false); }
int CfgAdmin::cfg_RemoveDbAlias() { return cfg_RemoveAttribute(kRdbmDn, kDbAlias); }

int CfgAdmin::cfg_GetDbUserId(char **value) { return cfg_GetAttribute(kRdbmDn, kDbUserID, value); }
int CfgAdmin::cfg_GetDbUserId(char **value, int version) {
  return cfg_GetAttribute(versionedDn(kRdbmDn, kRdbmLegacyDn, version), kDbUserID, value);
}
int CfgAdmin::cfg_SetDbUserId(const char *value) { return cfg_SetAttribute(kRdbmDn, kDbUserID, value, false); }
int CfgAdmin::cfg_RemoveDbUserId() { return cfg_RemoveAttribute(kRdbmDn, kDbUserID); }

int CfgAdmin::cfg_GetDbUserPW(char **value) { return cfg_GetAttribute(kRdbmDn, kDbUserPW, value); }
int CfgAdmin::cfg_GetDbUserPW(char **value, int version) {
  return cfg_GetAttribute(versionedDn(kRdbmDn, kRdbmLegacyDn, version), kDbUserPW, value);
}
int CfgAdmin::cfg_SetDbUserPW(const char *value) { return cfg_SetAttribute(kRdbmDn, kDbUserPW, value, true); }
int CfgAdmin::cfg_RemoveDbUserPW() { return cfg_RemoveAttribute(kRdbmDn, kDbUserPW); }

int CfgAdmin::cfg_GetDbInstance(char **value) { return cfg_GetAttribute(kRdbmDn, kDbInstance, value); }
int CfgAdmin::cfg_GetDbInstance(char **value, int version) {
  return cfg_GetAttribute(versionedDn(kRdbmDn, kRdbmLegacyDn, version), kDbInstance, value);
}
int CfgAdmin::cfg_SetDbInstance(const char *value) {
  return cfg_SetAttribute(kRdbmDn, kDbInstance, value, false);
}
int CfgAdmin::cfg_RemoveDbInstance() { return cfg_RemoveAttribute(kRdbmDn, kDbInstance); }

int CfgAdmin::cfg_GetDbLocation(char **value) { return cfg_GetAttribute(kRdbmDn, kDbLocation, value); }
int CfgAdmin::cfg_GetDbLocation(char **value, int version) {
  return cfg_GetAttribute(versionedDn(kRdbmDn, kRdbmLegacyDn, version), kDbLocation, value);
}
int CfgAdmin::cfg_SetDbLocation(const char *value) {
  return cfg_SetAttribute(kRdbmDn, kDbLocation, value, false);
}
int CfgAdmin::cfg_RemoveDbLocation() { return cfg_RemoveAttribute(kRdbmDn, kDbLocation); }

int CfgAdmin::cfg_ConfigureDBInstance(const char *dbInstance) { return cfg_SetDbInstance(dbInstance); }
int CfgAdmin::cfg_UnconfigureDBInstance() { return cfg_RemoveDbInstance(); }

// ---- composite operations ----

int CfgAdmin::cfg_ConfigureDatabase(const char *dbInstance, const char *dbName, const char *userId,
                                    const char *password, const char *location, int utf8) {
  CA_TRACE(0x40020100);
  std::string instance;
  if (!dbInstance) {
    if (!cfg_IsDBInstanceConfigured()) {
      CA_DEBUG("CfgAdmin::cfg_ConfigureDatabase passed a null pointer.\n");
      CA_RETURN(76);
    }
    FreeLater configured;
    const int rc = cfg_GetDbInstance(&configured.p);
    if (rc != 0) {
      CA_DEBUG("CfgAdmin::cfg_ConfigureDatabase cannot get the dbinstance from config file.\n");
      CA_RETURN(rc);
    }
  } else {
    instance = dbInstance;
  }
  int missing = 0;
  if (!dbName)
    missing = 73;
  else if (!userId)
    missing = 71;
  else if (!password)
    missing = 72;
  else if (!location)
    missing = 83;
  if (missing != 0) {
    CA_DEBUG("CfgAdmin::cfg_ConfigureDatabase passed a null pointer.\n");
    CA_RETURN(missing);
  }
  // Only an instance value this call wrote is taken back on failure.
  const bool wroteInstance = dbInstance != nullptr;
  if (wroteInstance) {
    const int rc = cfg_SetDbInstance(instance.c_str());
    if (rc != 0) CA_RETURN(rc);
  }

  // Each step, and what its failure takes back (newest last).
  int rc = cfg_SetDbName(dbName);
  int done = 0;  // steps of the table that succeeded
  if (rc == 0) {
    done = 1;
    rc = cfg_SetDbUserId(userId);
  }
  if (rc == 0) {
    done = 2;
    rc = cfg_SetDbUserPW(password);
  }
  if (rc == 0) {
    done = 3;
    rc = cfg_SetDbLocation(location);
  }
  if (rc == 0 && utf8 != 0) {
    done = 4;
    rc = cfg_AddUTF8();
  }
  if (rc == 0) CA_RETURN(0);

  if (wroteInstance) cfg_RemoveDbInstance();
  if (done >= 1) cfg_RemoveDbName();
  if (done >= 2) cfg_RemoveDbUserId();
  if (done >= 3) cfg_RemoveDbUserPW();
  if (done >= 4) cfg_RemoveDbLocation();
  CA_RETURN(rc);
}

int CfgAdmin::cfg_UnconfigureDatabase() {
  CA_TRACE(0x40020200);
  int made = 0, removed = 0, firstFailure = 0;
  auto count = [&](int rc) {
    ++made;
    if (rc == 0)
      ++removed;
    else if (rc != 16 && firstFailure == 0)
      firstFailure = rc;  // 16: the value was not there to begin with
  };
  count(cfg_RemoveDbLocation());
  count(cfg_RemoveDbName());
  count(cfg_RemoveDbUserId());
  count(cfg_RemoveDbUserPW());
  if (cfg_IsUTF8()) count(cfg_RemoveUTF8());
  count(cfg_RemoveDbAlias());
  CA_DEBUG("CfgAdmin::cfg_UnconfigureDatabase %d out of %d Database          items successfully removed from config file.\n",
           removed, made);
  CA_RETURN(firstFailure);
}

int CfgAdmin::cfg_RemoveDBAttribute(char *attribute, char *value) {
  CA_TRACE(0x40020300);
  if (!attribute || !value) {
    CA_DEBUG("CfgAdmin::cfg_RemoveDBAttribute passed a null pointer.\n");
    CA_RETURN(56);
  }
  const int rc = m_configUtils.delOneValue(kRdbmDn, attribute, value);
  if (rc != 0)
    CA_DEBUG("CfgAdmin::cfg_RemoveDBAttribute Removal of             '%s' = '%s' returned RC = '%d'.\n", attribute,
             isPasswordAttribute(attribute) ? "********" : value, rc);
  CA_RETURN(rc);
}

// ---- the UTF-8 code page ----

bool CfgAdmin::cfg_IsUTF8() {
  CA_TRACE(0x40020400);
  char **values = nullptr;
  int count = 0;
  bool found = false;
  if (m_configUtils.getParamArrayValueInfo(kFrontEndDn, kSetenv, &values, &count) == 0 && values)
    for (int i = 0; i < count && values[i] && !found; ++i) found = strstr(values[i], kUtf8Setting) != nullptr;
  freeList(values);
  if (found)
    CA_DEBUG("FOUND the UTF8 Codepage attribute in the config file.\n");
  else
    CA_DEBUG("UTF8 Codepage attribute NOT FOUND in the config file.\n");
  CA_RETURN(found);
}

int CfgAdmin::cfg_AddUTF8() {
  CA_TRACE(0x40020500);
  const int rc = m_configUtils.addValue(kFrontEndDn, kSetenv, kUtf8Setting);
  if (rc != 0)
    CA_DEBUG("CfgAdmin::cfg_AddUTF8 Error m_configUtils.setValue() for QX7CODEPAGE             returned rc = '%d'.\n",
             rc);
  CA_RETURN(rc);
}

int CfgAdmin::cfg_RemoveUTF8() {
  CA_TRACE(0x40020600);
  const int rc = m_configUtils.delOneValue(kFrontEndDn, kSetenv, kUtf8Setting);
  if (rc != 0)
    CA_DEBUG("CfgAdmin::cfg_RemoveUTF8 Error while removing UTF8: m_configUtils.delOneValue()             returned rc = '%d'.\n",
             rc);
  CA_RETURN(rc);
}

// ---- predicates and the query ----

namespace {

// Whether the attribute of the entry can be read (the value is dropped).
bool readable(WEVConfigUtils::CfgUtils &utils, const char *dn, const char *attribute) {
  char *value = nullptr;
  const int rc = utils.getParamValueInfo(dn, attribute, &value);
  free(value);
  return rc == 0;
}

}  // namespace

bool CfgAdmin::cfg_IsDBInstanceConfigured() {
  CA_TRACE(0x40020700);
  CA_RETURN(readable(m_configUtils, kRdbmDn, kDbInstance));
}

bool CfgAdmin::cfg_IsDatabaseConfigured() {
  CA_TRACE(0x40020800);
  for (const char *attribute : {kDbName, kDbUserID, kDbUserPW, kDbLocation})
    if (readable(m_configUtils, kRdbmDn, attribute)) CA_RETURN(true);
  CA_RETURN(false);
}

int CfgAdmin::cfg_QueryDatabaseInfo(char **instance, char **name, char **userId, char **password) {
  CA_TRACE(0x40020900);
  int rc = 0;
  if (instance) {
    if ((rc = m_configUtils.getParamValueInfo(kRdbmDn, kDbInstance, instance)) != 0) CA_RETURN(rc);
    CA_DEBUG("CfgAdmin::cfg_QueryDatabaseInfo Database               Instance = '%s'.\n", *instance);
  }
  if (name) {
    if ((rc = m_configUtils.getParamValueInfo(kRdbmDn, kDbName, name)) != 0) CA_RETURN(rc);
    CA_DEBUG("CfgAdmin::cfg_QueryDatabaseInfo Database               Name = '%s'.\n", *name);
  }
  if (userId) {
    if ((rc = m_configUtils.getParamValueInfo(kRdbmDn, kDbUserID, userId)) != 0) CA_RETURN(rc);
    CA_DEBUG("CfgAdmin::cfg_QueryDatabaseInfo Database               User ID = '%s'.\n", *userId);
  }
  if (password) {
    if ((rc = m_configUtils.getParamValueInfo(kRdbmDn, kDbUserPW, password)) != 0) CA_RETURN(rc);
    CA_DEBUG("CfgAdmin::cfg_QueryDatabaseInfo Database               User Password = '*****'.\n");
  }
  CA_RETURN(0);
}

}  // namespace WEVConfigAdmin
