/*
 * cfgadmin.h - the typed view of one server configuration file
 * (libconfadmin): one named operation per setting the administration tools
 * read or write (database, suffixes, schema files, administrator, change
 * log, ports, addresses, logs, version, crypto synchronisation, password
 * policy), the composite operations that configure and unconfigure the
 * directory database and the change log, and the predicates over the
 * configured and reserved names.
 *
 * Every read and write goes through the member m_configUtils, which hands
 * each change to the configuration access interface; the file is written
 * before a setter returns and read anew by every getter (no cache).
 * Results are LDAP result codes (0 success); predicates answer false on
 * any failure. Strings handed out through char** are the caller's to free
 * with free(); lists handed out through char*** are released string by
 * string with the matching free operation, the array staying the caller's.
 * Password values pass in clear; the access interface stores them encoded
 * with the key data given to the constructor, and no debug line of this
 * class shows one. An object is used by one thread at a time.
 */
#ifndef WEV_ADMIN_CONFADMIN_CFGADMIN_H
#define WEV_ADMIN_CONFADMIN_CFGADMIN_H

#include "admin/confutil/include/cfgutils.h"
#include "include/wev_export.h"
#include "security/include/aes_keydata.h"

/* The plug-in lines of the relational back end and of the change log, as
 * they stand in orv-slapdPlugin values. */
WEV_EXPORT extern const char *const rdbmPlugInPath;
WEV_EXPORT extern const char *const clogPlugInPath;

namespace WEVConfigAdmin {

class WEV_EXPORT CfgAdmin {
 public:
  /* keyData may be null; it stays the caller's. Whether the file could be
   * loaded is told by getBindStatus(). */
  CfgAdmin(char *configFile, aes_key_data *keyData);
  virtual ~CfgAdmin();
  CfgAdmin(const CfgAdmin &) = delete;
  CfgAdmin &operator=(const CfgAdmin &) = delete;

  int getBindStatus();

  /* Generic access on which every typed accessor is built. */
  int cfg_GetAttribute(const char *dn, const char *attribute, char **value);
  int cfg_SetAttribute(const char *dn, const char *attribute, const char *value, bool hideValue);
  int cfg_RemoveAttribute(const char *dn, const char *attribute);
  bool cfg_IsProxyServer();

  /* Directory database. The getters with a version read the entry of an
   * older release for versions 0 and 1. */
  int cfg_GetDbName(char **value);
  int cfg_GetDbName(char **value, int version);
  int cfg_SetDbName(const char *value);
  int cfg_RemoveDbName();
  int cfg_GetDbAlias(char **value);
  int cfg_GetDbAlias(char **value, int version);
  int cfg_SetDbAlias(const char *value);
  int cfg_RemoveDbAlias();
  int cfg_GetDbUserId(char **value);
  int cfg_GetDbUserId(char **value, int version);
  int cfg_SetDbUserId(const char *value);
  int cfg_RemoveDbUserId();
  int cfg_GetDbUserPW(char **value);
  int cfg_GetDbUserPW(char **value, int version);
  int cfg_SetDbUserPW(const char *value);
  int cfg_RemoveDbUserPW();
  int cfg_GetDbInstance(char **value);
  int cfg_GetDbInstance(char **value, int version);
  int cfg_SetDbInstance(const char *value);
  int cfg_RemoveDbInstance();
  int cfg_GetDbLocation(char **value);
  int cfg_GetDbLocation(char **value, int version);
  int cfg_SetDbLocation(const char *value);
  int cfg_RemoveDbLocation();
  int cfg_ConfigureDBInstance(const char *dbInstance);
  int cfg_UnconfigureDBInstance();
  int cfg_ConfigureDatabase(const char *dbInstance, const char *dbName, const char *userId,
                            const char *password, const char *location, int utf8);
  int cfg_UnconfigureDatabase();
  int cfg_RemoveDBAttribute(char *attribute, char *value);
  bool cfg_IsUTF8();
  int cfg_AddUTF8();
  int cfg_RemoveUTF8();
  bool cfg_IsDBInstanceConfigured();
  bool cfg_IsDatabaseConfigured();
  int cfg_QueryDatabaseInfo(char **instance, char **name, char **userId, char **password);

  /* Administrator, suffixes, schema files. Schema kind 0 is the included
   * schema files, 1 the schema additions. */
  int cfg_GetAdminDN(char **dn);
  int cfg_SetAdminDN(const char *dn);
  int cfg_GetAdminPW(char **password);
  int cfg_SetAdminPW(const char *password);
  int cfg_GetAdminDNPW(char **dn, char **password);
  int cfg_SetAdminDNPW(const char *dn, const char *password);
  int cfg_AddSuffix(char *suffix);
  int cfg_RemoveSuffix(char *suffix);
  int cfg_QuerySuffixes(char ***list, int *count);
  int cfg_FreeSuffixes(char **list);
  int cfg_AddSchemaFile(int kind, char *file);
  int cfg_RemoveSchemaFile(int kind, char *file);
  int cfg_QuerySchemaFiles(int kind, char ***list, int *count);
  int cfg_FreeSchemaFiles(char **list);
  int cfg_GetSchemaCheck(char **value);
  int cfg_SetSchemaCheck(const char *value);
  /* The library's own null-terminated list; never changed or freed. */
  static char **cfg_GetReservedDNs();

  /* Change log. */
  int cfg_GetChangeLogDbName(char **value);
  int cfg_GetChangeLogDbName(char **value, int version);
  int cfg_SetChangeLogDbName(const char *value);
  int cfg_RemoveChangeLogDbName();
  int cfg_GetChangeLogDbAlias(char **value);
  int cfg_SetChangeLogDbAlias(const char *value);
  int cfg_RemoveChangeLogDbAlias();
  int cfg_GetChangeLogDbUserId(char **value);
  int cfg_SetChangeLogDbUserId(const char *value);
  int cfg_RemoveChangeLogDbUserId();
  int cfg_GetChangeLogDbUserPW(char **value);
  int cfg_SetChangeLogDbUserPW(const char *value);
  int cfg_RemoveChangeLogDbUserPW();
  int cfg_GetChangeLogDbInstance(char **value);
  int cfg_SetChangeLogDbInstance(const char *value);
  int cfg_RemoveChangeLogDbInstance();
  int cfg_ConfigureChangeLog(const char *dbInstance, const char *dbName, const char *userId,
                             const char *password, int maxEntries, int maxAge, const char *dbAlias);
  int cfg_UnconfigureChangeLog();
  bool cfg_IsChangeLogConfigured();
  int cfg_QueryChangeLogInfo(char **instance, char **name, char **userId, char **password,
                             int *maxEntries, int *maxAge);
  int cfg_SetChngLogMaxEntries(int maxEntries);
  int cfg_SetChngLogAge(int maxAge);

  /* Ports, security, listen addresses. Security codes: 0 undetermined,
   * 1 none, 2 sslonly, 3 ssl. */
  int cfg_GetSlapdSecurity(int *mode);
  int cfg_GetSlapdPort(int *port);
  int cfg_SetSlapdPort(int port);
  int cfg_GetSlapdSecurePort(int *port);
  int cfg_SetSlapdSecurePort(int port);
  int cfg_GetDaemonPort(int *port);
  int cfg_SetDaemonPort(int port);
  int cfg_GetDaemonSecurePort(int *port);
  int cfg_SetDaemonSecurePort(int port);
  int cfg_GetSlapdIPAddresses(char ***list, int *count);
  int cfg_FreeIPAdresses(char **list);
  int cfg_AddSlapdIPAddress(char *address);
  int cfg_RemoveSlapdIPAddress(char *address);

  /* Log files (kinds 0 to 8), version, crypto synchronisation, password
   * encryption and the administrator's password policy. */
  int cfg_GetLogFile(char **path, int kind);
  int cfg_SetLogFile(const char *path, int kind);
  int cfg_GetSlapdVersion(char **version);
  int cfg_GetSlapdCryptoSync(char **value);
  int cfg_SetSlapdCryptoSync(const char *value);
  int cfg_GetSlapdPwEncryption(char **value);
  int cfg_SetSlapdPwEncryption(const char *value);
  bool cfg_IsConfigPwdPolicyOn();
  int cfg_GetPwdMinLength(int *n);
  int cfg_GetPwdMinAlphaChars(int *n);
  int cfg_GetPwdMinOtherChars(int *n);
  int cfg_GetPwdMaxRepeatedChars(int *n);
  int cfg_GetPwdMinDiffChars(int *n);

  /* Configured and reserved names. */
  bool cfg_DoesSchemaFileExists(const char *file);
  bool cfg_IsReservedSchemaFile(const char *path);
  bool cfg_DoesSuffixExists(const char *dn);
  bool cfg_IsReservedSuffix(const char *dn);
  bool cfg_CompareDNs(const char *a, const char *b);

 private:
  char *m_configFile;
  int m_bindStatus;
  WEVConfigUtils::CfgUtils m_configUtils;
};

}  // namespace WEVConfigAdmin

#endif
