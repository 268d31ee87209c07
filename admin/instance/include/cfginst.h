// cfginst.h - the configuration file of one directory-server instance,
// named by the instance alone (libinstance).
//
// The constructor looks the instance up in the instance repository, takes
// the path of its configuration file (<home>/etc/orvslapd.conf, or the
// file the caller names), loads the instance's configuration key stash
// (<home>/etc/orvslapdcfg.ksf) when asked, and opens the file through one
// WEVConfigAdmin::CfgAdmin. Every other member forwards to the
// administrator's operation of the same name, arguments and result
// unchanged.
//
// An object the constructor could not finish is unusable: its members do
// nothing and answer 80 (int), false (isDatabaseConfigured,
// isChangeLogConfigured, isDBInstanceConfigured, isUTF8, isProxyServer,
// isConfigPwdPolicyOn) or true (doesSchemaFileExists, isReservedSchemaFile,
// doesSuffixExists, isReservedSuffix), touching no output argument.
// getBindStatus tells 0 for a file loaded and bound; a usable object may
// still carry the administrator's bind failure, and forwards all the same.
// One object per task, used by one thread.
#ifndef WEV_ADMIN_INSTANCE_CFGINST_H
#define WEV_ADMIN_INSTANCE_CFGINST_H

#include "include/wev_export.h"

namespace WEVConfigAdmin {
class CfgAdmin;
}

namespace WEVInstanceUtils {

class ServerInstanceRepository;

class WEV_EXPORT CfgInst {
public:
  // configFile may be null (the instance's own file); the instance must be
  // registered in either case.
  CfgInst(const char *instanceName, const char *configFile, bool loadKeyStash);
  virtual ~CfgInst();
  CfgInst(const CfgInst &) = delete;
  CfgInst &operator=(const CfgInst &) = delete;

  int getBindStatus();
  // A new copy of the opened file's path (free); null when unusable.
  char *getConfigFile();

  bool isDatabaseConfigured();
  bool isChangeLogConfigured();
  bool isDBInstanceConfigured();
  int setLogFile(const char *path, int logKind);
  int getLogFile(char **path, int logKind);
  int querySchemaFiles(int kind, char ***list, int *count);
  int removeSchemaFile(int kind, char *file);
  int addSchemaFile(int kind, char *file);
  int freeSchemaFiles(char **list);
  int addSuffix(char *suffix);
  int removeSuffix(char *suffix);
  int setSlapdCryptoSync(const char *value);
  int getSlapdCryptoSync(char **value);
  int configureDBInstance(const char *dbInstance);
  int unconfigureDBInstance();
  int configureDatabase(const char *dbInstance, const char *dbName, const char *userId,
                        const char *password, const char *location, int utf8);
  int unconfigureDatabase();
  int configureChangeLog(const char *dbInstance, const char *dbName, const char *userId,
                         const char *password, int maxEntries, int maxAge, const char *dbAlias);
  int unconfigureChangeLog();
  int removeDbAlias();
  int setDbAlias(const char *value);
  int getDbAlias(char **value);
  int setDbName(const char *value);
  int getDbName(char **value);
  int getDbUserId(char **value);
  int getDbUserPW(char **value);
  int setDbUserPW(const char *value);
  int getDbLocation(char **value);
  bool isUTF8();
  bool isProxyServer();
  int setChngLogMaxEntries(int maxEntries);
  int setChngLogAge(int maxAge);
  int setSlapdPort(int port);
  int getSlapdPort(int *port);
  int setSlapdSecurePort(int port);
  int getSlapdSecurePort(int *port);
  int setDaemonPort(int port);
  int getDaemonPort(int *port);
  int setDaemonSecurePort(int port);
  int getDaemonSecurePort(int *port);
  int getSlapdIPAddresses(char ***list, int *count);
  int addSlapdIPAddress(char *address);
  int removeSlapdIPAddress(char *address);
  int freeIPAdresses(char **list);
  bool doesSchemaFileExists(const char *file);
  bool isReservedSchemaFile(const char *file);
  bool doesSuffixExists(const char *dn);
  bool isReservedSuffix(const char *dn);
  int getAdminDN(char **dn);
  int setAdminDN(const char *dn);
  int setAdminPW(const char *password);
  int querySuffixes(char ***list, int *count);
  int freeSuffixes(char **list);
  int setDbUserId(const char *value);
  int setDbInstance(const char *value);
  int getDbInstance(char **value);
  int setDbLocation(const char *value);
  int removeDBAttribute(char *attribute, char *value);
  int setChangeLogDbName(const char *value);
  int getChangeLogDbName(char **value);
  int setChangeLogDbAlias(const char *value);
  int getChangeLogDbAlias(char **value);
  int getChangeLogDbUserId(char **value);
  int setChangeLogDbUserId(const char *value);
  int getChangeLogDbUserPW(char **value);
  int setChangeLogDbUserPW(const char *value);
  int getChangeLogDbInstance(char **value);
  int setChangeLogDbInstance(const char *value);
  int getAdminPW(char **password);
  int getAdminDNPW(char **dn, char **password);
  int setAdminDNPW(const char *dn, const char *password);
  int getSchemaCheck(char **value);
  int setSchemaCheck(const char *value);
  int queryChangeLogInfo(char **dbInstance, char **dbName, char **userId, char **password,
                         int *maxEntries, int *maxAge);
  int queryDatabaseInfo(char **dbInstance, char **dbName, char **userId, char **password);
  int addUTF8();
  int removeUTF8();
  bool isConfigPwdPolicyOn();
  int getPwdMinLength(int *value);
  int getPwdMinAlphaChars(int *value);
  int getPwdMinOtherChars(int *value);
  int getPwdMaxRepeatedChars(int *value);
  int getPwdMinDiffChars(int *value);
  int getSlapdPwEncryption(char **value);
  int setSlapdPwEncryption(const char *value);

  // The administrator's table of reserved DNs (not a copy; never freed).
  static char **getReservedDNs();

private:
  WEVConfigAdmin::CfgAdmin *m_cfgAdmin;
  ServerInstanceRepository *m_repository;
  char *m_configFile;
  int m_bindStatus;
  bool m_instantiated;
};

} // namespace WEVInstanceUtils

#endif
