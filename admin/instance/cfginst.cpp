// cfginst.cpp - CfgInst: the constructor finds the instance, its file and
// its key stash and opens one CfgAdmin; every other member is a guarded
// forward to the administrator.
#include "admin/instance/include/cfginst.h"

#include "admin/confadmin/include/cfgadmin.h"
#include "admin/instance/include/instutils.h"
#include "admin/instance/inst_trace.h"
#include "security/include/aes_keydata.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace WEVInstanceUtils {

namespace {

void unusable(const char *member) {
  IU_DEBUG_GLOBAL("CfgInst::%s: Cannot get successfully instantiate CfgInstance class\n", member);
}

} // namespace

CfgInst::CfgInst(const char *instanceName, const char *configFile, bool loadKeyStash)
    : m_cfgAdmin(nullptr), m_repository(nullptr), m_configFile(nullptr), m_bindStatus(0),
      m_instantiated(false) {
  IU_TRACE(0x43030100);
  char *stashPath = nullptr;
  aes_key_data *keyData = nullptr;
  if (instanceName == nullptr) {
    m_bindStatus = 80;
    return;
  }
  m_repository = new (std::nothrow) ServerInstanceRepository();
  if (m_repository == nullptr) {
    IU_DEBUG("CfgInst::CfgInst Error creating ServerInstanceRepository object.\n");
    m_bindStatus = 80;
    return;
  }
  if (!m_repository->doesInstanceExist(instanceName)) {
    // Also with a file named: a file of no registered instance is not
    // opened, and the callers, who look only at the status, must not take
    // the object for a success.
    m_bindStatus = 80;
    return;
  }
  if (configFile != nullptr) {
    m_configFile = strdup(configFile);
    if (m_configFile == nullptr) {
      m_bindStatus = 90;
      return;
    }
  } else {
    int rc = m_repository->getInstanceFilePath(instanceName, INST_FILE_CONFIG, &m_configFile);
    if (rc != 0) {
      IU_DEBUG("CfgInst::CfgInst: Cannot get the config file path for %s.\n", instanceName);
      m_bindStatus = rc;
      return;
    }
  }
  if (loadKeyStash) {
    // Always the registered instance's stash, also for a file named by the
    // caller.
    int rc = m_repository->getInstanceFilePath(instanceName, INST_FILE_CFG_KEYSTASH, &stashPath);
    if (rc != 0) {
      IU_DEBUG("CfgInst::CfgInst:  Unable to get the instance specific dir keystash file path.\n");
      m_bindStatus = rc;
      return;
    }
    rc = setAESKeyData(stashPath, &keyData);
    if (rc != 0) {
      free(stashPath);
      freeAesKeyData(keyData);
      m_bindStatus = rc;
      return;
    }
  }
  m_cfgAdmin = new (std::nothrow) WEVConfigAdmin::CfgAdmin(m_configFile, keyData);
  if (m_cfgAdmin == nullptr) {
    m_bindStatus = 90;
  } else {
    m_bindStatus = m_cfgAdmin->getBindStatus();
    m_instantiated = true;
  }
  // The administrator keeps copies of its own.
  free(stashPath);
  freeAesKeyData(keyData);
  iuScope.rc = m_bindStatus;
}

CfgInst::~CfgInst() {
  delete m_repository;
  delete m_cfgAdmin;
  free(m_configFile);
}

int CfgInst::getBindStatus() { return m_bindStatus; }

char *CfgInst::getConfigFile() {
  if (!m_instantiated) {
    unusable("getConfigFile");
    return nullptr;
  }
  return strdup(m_configFile);
}

char **CfgInst::getReservedDNs() { return WEVConfigAdmin::CfgAdmin::cfg_GetReservedDNs(); }

// One forwarding member: the guard, then the administrator's operation
// with the same arguments.
#define CI_FORWARD(type, member, op, whenUnusable, params, args)                               \
  type CfgInst::member params {                                                                \
    if (!m_instantiated) {                                                                     \
      unusable(#member);                                                                       \
      return whenUnusable;                                                                     \
    }                                                                                          \
    return m_cfgAdmin->op args;                                                                \
  }

CI_FORWARD(bool, isDatabaseConfigured, cfg_IsDatabaseConfigured, false, (), ())
CI_FORWARD(bool, isChangeLogConfigured, cfg_IsChangeLogConfigured, false, (), ())
CI_FORWARD(bool, isDBInstanceConfigured, cfg_IsDBInstanceConfigured, false, (), ())
CI_FORWARD(int, setLogFile, cfg_SetLogFile, 80, (const char *path, int logKind), (path, logKind))
CI_FORWARD(int, getLogFile, cfg_GetLogFile, 80, (char **path, int logKind), (path, logKind))
CI_FORWARD(int, querySchemaFiles, cfg_QuerySchemaFiles, 80, (int kind, char ***list, int *count),
           (kind, list, count))
CI_FORWARD(int, removeSchemaFile, cfg_RemoveSchemaFile, 80, (int kind, char *file), (kind, file))
CI_FORWARD(int, addSchemaFile, cfg_AddSchemaFile, 80, (int kind, char *file), (kind, file))
CI_FORWARD(int, freeSchemaFiles, cfg_FreeSchemaFiles, 80, (char **list), (list))
CI_FORWARD(int, addSuffix, cfg_AddSuffix, 80, (char *suffix), (suffix))
CI_FORWARD(int, removeSuffix, cfg_RemoveSuffix, 80, (char *suffix), (suffix))
CI_FORWARD(int, setSlapdCryptoSync, cfg_SetSlapdCryptoSync, 80, (const char *value), (value))
CI_FORWARD(int, getSlapdCryptoSync, cfg_GetSlapdCryptoSync, 80, (char **value), (value))
CI_FORWARD(int, configureDBInstance, cfg_ConfigureDBInstance, 80, (const char *dbInstance),
           (dbInstance))
CI_FORWARD(int, unconfigureDBInstance, cfg_UnconfigureDBInstance, 80, (), ())
CI_FORWARD(int, configureDatabase, cfg_ConfigureDatabase, 80,
           (const char *dbInstance, const char *dbName, const char *userId, const char *password,
            const char *location, int utf8),
           (dbInstance, dbName, userId, password, location, utf8))
CI_FORWARD(int, unconfigureDatabase, cfg_UnconfigureDatabase, 80, (), ())
CI_FORWARD(int, configureChangeLog, cfg_ConfigureChangeLog, 80,
           (const char *dbInstance, const char *dbName, const char *userId, const char *password,
            int maxEntries, int maxAge, const char *dbAlias),
           (dbInstance, dbName, userId, password, maxEntries, maxAge, dbAlias))
CI_FORWARD(int, unconfigureChangeLog, cfg_UnconfigureChangeLog, 80, (), ())
CI_FORWARD(int, removeDbAlias, cfg_RemoveDbAlias, 80, (), ())
CI_FORWARD(int, setDbAlias, cfg_SetDbAlias, 80, (const char *value), (value))
CI_FORWARD(int, getDbAlias, cfg_GetDbAlias, 80, (char **value), (value))
CI_FORWARD(int, setDbName, cfg_SetDbName, 80, (const char *value), (value))
CI_FORWARD(int, getDbName, cfg_GetDbName, 80, (char **value), (value))
CI_FORWARD(int, getDbUserId, cfg_GetDbUserId, 80, (char **value), (value))
CI_FORWARD(int, getDbUserPW, cfg_GetDbUserPW, 80, (char **value), (value))
CI_FORWARD(int, setDbUserPW, cfg_SetDbUserPW, 80, (const char *value), (value))
CI_FORWARD(int, getDbLocation, cfg_GetDbLocation, 80, (char **value), (value))
CI_FORWARD(bool, isUTF8, cfg_IsUTF8, false, (), ())
CI_FORWARD(bool, isProxyServer, cfg_IsProxyServer, false, (), ())
CI_FORWARD(int, setChngLogMaxEntries, cfg_SetChngLogMaxEntries, 80, (int maxEntries), (maxEntries))
CI_FORWARD(int, setChngLogAge, cfg_SetChngLogAge, 80, (int maxAge), (maxAge))
CI_FORWARD(int, setSlapdPort, cfg_SetSlapdPort, 80, (int port), (port))
CI_FORWARD(int, getSlapdPort, cfg_GetSlapdPort, 80, (int *port), (port))
CI_FORWARD(int, setSlapdSecurePort, cfg_SetSlapdSecurePort, 80, (int port), (port))
CI_FORWARD(int, getSlapdSecurePort, cfg_GetSlapdSecurePort, 80, (int *port), (port))
CI_FORWARD(int, setDaemonPort, cfg_SetDaemonPort, 80, (int port), (port))
CI_FORWARD(int, getDaemonPort, cfg_GetDaemonPort, 80, (int *port), (port))
CI_FORWARD(int, setDaemonSecurePort, cfg_SetDaemonSecurePort, 80, (int port), (port))
CI_FORWARD(int, getDaemonSecurePort, cfg_GetDaemonSecurePort, 80, (int *port), (port))
CI_FORWARD(int, getSlapdIPAddresses, cfg_GetSlapdIPAddresses, 80, (char ***list, int *count),
           (list, count))
CI_FORWARD(int, addSlapdIPAddress, cfg_AddSlapdIPAddress, 80, (char *address), (address))
CI_FORWARD(int, removeSlapdIPAddress, cfg_RemoveSlapdIPAddress, 80, (char *address), (address))
CI_FORWARD(int, freeIPAdresses, cfg_FreeIPAdresses, 80, (char **list), (list))
CI_FORWARD(bool, doesSchemaFileExists, cfg_DoesSchemaFileExists, true, (const char *file), (file))
CI_FORWARD(bool, isReservedSchemaFile, cfg_IsReservedSchemaFile, true, (const char *file), (file))
CI_FORWARD(bool, doesSuffixExists, cfg_DoesSuffixExists, true, (const char *dn), (dn))
CI_FORWARD(bool, isReservedSuffix, cfg_IsReservedSuffix, true, (const char *dn), (dn))
CI_FORWARD(int, getAdminDN, cfg_GetAdminDN, 80, (char **dn), (dn))
CI_FORWARD(int, setAdminDN, cfg_SetAdminDN, 80, (const char *dn), (dn))
CI_FORWARD(int, setAdminPW, cfg_SetAdminPW, 80, (const char *password), (password))
CI_FORWARD(int, querySuffixes, cfg_QuerySuffixes, 80, (char ***list, int *count), (list, count))
CI_FORWARD(int, freeSuffixes, cfg_FreeSuffixes, 80, (char **list), (list))
CI_FORWARD(int, setDbUserId, cfg_SetDbUserId, 80, (const char *value), (value))
CI_FORWARD(int, setDbInstance, cfg_SetDbInstance, 80, (const char *value), (value))
CI_FORWARD(int, getDbInstance, cfg_GetDbInstance, 80, (char **value), (value))
CI_FORWARD(int, setDbLocation, cfg_SetDbLocation, 80, (const char *value), (value))
CI_FORWARD(int, removeDBAttribute, cfg_RemoveDBAttribute, 80, (char *attribute, char *value),
           (attribute, value))
CI_FORWARD(int, setChangeLogDbName, cfg_SetChangeLogDbName, 80, (const char *value), (value))
CI_FORWARD(int, getChangeLogDbName, cfg_GetChangeLogDbName, 80, (char **value), (value))
CI_FORWARD(int, setChangeLogDbAlias, cfg_SetChangeLogDbAlias, 80, (const char *value), (value))
CI_FORWARD(int, getChangeLogDbAlias, cfg_GetChangeLogDbAlias, 80, (char **value), (value))
CI_FORWARD(int, getChangeLogDbUserId, cfg_GetChangeLogDbUserId, 80, (char **value), (value))
CI_FORWARD(int, setChangeLogDbUserId, cfg_SetChangeLogDbUserId, 80, (const char *value), (value))
CI_FORWARD(int, getChangeLogDbUserPW, cfg_GetChangeLogDbUserPW, 80, (char **value), (value))
CI_FORWARD(int, setChangeLogDbUserPW, cfg_SetChangeLogDbUserPW, 80, (const char *value), (value))
CI_FORWARD(int, getChangeLogDbInstance, cfg_GetChangeLogDbInstance, 80, (char **value), (value))
CI_FORWARD(int, setChangeLogDbInstance, cfg_SetChangeLogDbInstance, 80, (const char *value),
           (value))
CI_FORWARD(int, getAdminPW, cfg_GetAdminPW, 80, (char **password), (password))
CI_FORWARD(int, getAdminDNPW, cfg_GetAdminDNPW, 80, (char **dn, char **password), (dn, password))
CI_FORWARD(int, setAdminDNPW, cfg_SetAdminDNPW, 80, (const char *dn, const char *password),
           (dn, password))
CI_FORWARD(int, getSchemaCheck, cfg_GetSchemaCheck, 80, (char **value), (value))
CI_FORWARD(int, setSchemaCheck, cfg_SetSchemaCheck, 80, (const char *value), (value))
CI_FORWARD(int, queryChangeLogInfo, cfg_QueryChangeLogInfo, 80,
           (char **dbInstance, char **dbName, char **userId, char **password, int *maxEntries,
            int *maxAge),
           (dbInstance, dbName, userId, password, maxEntries, maxAge))
CI_FORWARD(int, queryDatabaseInfo, cfg_QueryDatabaseInfo, 80,
           (char **dbInstance, char **dbName, char **userId, char **password),
           (dbInstance, dbName, userId, password))
CI_FORWARD(int, addUTF8, cfg_AddUTF8, 80, (), ())
CI_FORWARD(int, removeUTF8, cfg_RemoveUTF8, 80, (), ())
CI_FORWARD(bool, isConfigPwdPolicyOn, cfg_IsConfigPwdPolicyOn, false, (), ())
CI_FORWARD(int, getPwdMinLength, cfg_GetPwdMinLength, 80, (int *value), (value))
CI_FORWARD(int, getPwdMinAlphaChars, cfg_GetPwdMinAlphaChars, 80, (int *value), (value))
CI_FORWARD(int, getPwdMinOtherChars, cfg_GetPwdMinOtherChars, 80, (int *value), (value))
CI_FORWARD(int, getPwdMaxRepeatedChars, cfg_GetPwdMaxRepeatedChars, 80, (int *value), (value))
CI_FORWARD(int, getPwdMinDiffChars, cfg_GetPwdMinDiffChars, 80, (int *value), (value))
CI_FORWARD(int, getSlapdPwEncryption, cfg_GetSlapdPwEncryption, 80, (char **value), (value))
CI_FORWARD(int, setSlapdPwEncryption, cfg_SetSlapdPwEncryption, 80, (const char *value), (value))

#undef CI_FORWARD

} // namespace WEVInstanceUtils
