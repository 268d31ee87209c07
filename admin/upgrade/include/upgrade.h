/*
 * upgrade.h - the instance migration library (libupgrade): the checks of a
 * backup of an earlier release (3.2.2, 4.1, 5.1, 5.2), its ports and
 * database settings, and the migration of its schema and configuration
 * files, release step by release step, into a new 6.0 instance.
 *
 * Messages are those of catalog 20. Strings handed back are heap strings
 * the caller frees with free(). Everything runs on the calling thread.
 */
#ifndef WEV_ADMIN_UPGRADE_UPGRADE_H
#define WEV_ADMIN_UPGRADE_UPGRADE_H

#include <stdbool.h>

#include "include/wev_export.h"
#include "security/include/aes_keydata.h"

#ifdef __cplusplus
#include <string>
#endif

/* The releases the library knows; the values travel as a plain int. */
enum MigrationVersion {
  VERSION_UNKNOWN = -1,
  VERSION_322 = 0,
  VERSION_41 = 1,
  VERSION_51 = 2,
  VERSION_52 = 3,
  VERSION_60 = 4
};

WEV_EXTERN_C_BEGIN

/* ---- the backup ---- */

/* True when backedDir/etc holds the seven schema files and a configuration
 * file, each a regular file (a link counts as missing). On false after the
 * argument check *missingFile is the path of the first missing file. */
WEV_EXPORT bool verifyBackupDir(const char *backedDir, char **missingFile, bool printMessages);
/* The release recorded in the backup's configuration file: 0 accepted, 92
 * no migration path (both with *versionNumber set), 89 a null argument or
 * a configuration file that is not a regular file, else the code of the
 * read. */
WEV_EXPORT int validateMigVersion(const char *backedDir, char **versionNumber);

/* ---- ports and database settings of a backup ---- */

/* The getters read one value of a configuration file of the given release
 * number; they pass the code of the configuration layer on. */
WEV_EXPORT int getDBInstance(const char *configFile, aes_key_data *key, char **value, int version);
WEV_EXPORT int getDBName(const char *configFile, aes_key_data *key, char **value, int version);
WEV_EXPORT int getDBUser(const char *configFile, aes_key_data *key, char **value, int version);
WEV_EXPORT int getDBUserPwd(const char *configFile, aes_key_data *key, char **value, int version);
WEV_EXPORT int getAdminDN(const char *configFile, aes_key_data *key, char **value);
WEV_EXPORT int getAdminPW(const char *configFile, aes_key_data *key, char **value);
/* Fills every negative port from the backup's file: 1 done, 0 failed. */
WEV_EXPORT int getPreviousPorts(const char *backedDir, const char *versionNumber, int *port,
                                int *securePort, int *adminPort, int *adminSecurePort);
/* Decides which database settings of the backup a migration keeps: 0
 * decided, 88 the user chose to exit, 32 something required missing in
 * no-prompt mode or the instance's user missing, 89 a null argument or a
 * value of the backup that is not a valid name or location, else the code
 * of a failed read. */
WEV_EXPORT int checkMigDBInfo(const char *backedDir, bool noPrompt, char **dbInstance,
                              const char *versionNumber, bool instanceGiven, bool *preserveDBInstance,
                              bool *preserveDB, bool *preserveChangeLog);

/* ---- the driver ---- */

/* Migrates the backup of release versionNumber into the registered
 * instance instanceName: 0, 89 a null argument, 32 no location or an
 * incomplete etc directory, 92 no release step for the release, 1 any
 * other failure (the caller then removes the instance), or the code of the
 * key stash load. */
WEV_EXPORT int migrateInstance(char *versionNumber, char *instanceName, char *backedDir,
                               bool preserveDBInstance, bool preserveDB, bool preserveChangeLog);

WEV_EXTERN_C_END

#ifdef __cplusplus

WEV_EXPORT int getDBAlias(const char *configFile, aes_key_data *key, char **value, int version);
WEV_EXPORT int getDBLocation(const char *configFile, aes_key_data *key, char **value, int version);
/* Catalogs the kept databases anew with server authentication after the
 * step into 5.1; a failed catalog puts the previous entry back. 0 or 1. */
WEV_EXPORT int catalogDbServerAuth(bool preserveDB, bool preserveChangeLog, std::string workDir,
                                   char *dbInstance);

/* The library's own operations. */
WEV_EXPORT int getVersionEnum(char *version);
WEV_EXPORT bool checkDestDir(std::string etcDir, char *instanceName);

WEV_EXPORT bool migrateSchemaVersion(std::string from, std::string to, std::string sourceDir,
                                     std::string destDir);
class SchemaManager;
WEV_EXPORT bool readSchemaFiles(SchemaManager *manager);
WEV_EXPORT bool writeSchemaFiles(std::string dir, SchemaManager *manager);
WEV_EXPORT bool checkModifiedSchema(std::string dir);
WEV_EXPORT bool cleanModifiedSchema(std::string etcDir, std::string instanceDir, char *owner);

WEV_EXPORT bool copySchCfgFiles(std::string fromDir, std::string toDir, char *owner);
WEV_EXPORT bool deleteSchCfgFiles(std::string dir);

WEV_EXPORT int doSchCfgMigration(std::string from, std::string to, std::string sourceDir,
                                 std::string workDir, char *instName, std::string destDir,
                                 bool preserveDB, bool preserveDBInstance, bool preserveChangeLog,
                                 aes_key_data *key, std::string backupDir);
WEV_EXPORT bool migrateConfigVersion(std::string from, std::string to, std::string workDir,
                                     char *instName, std::string destDir, bool preserveDB,
                                     bool preserveDBInstance, bool preserveChangeLog,
                                     aes_key_data *key);
WEV_EXPORT int checkIncludeSchemaFiles(char *instName, std::string workDir, std::string backupDir,
                                       std::string destDir, aes_key_data *key);

#endif

#endif
