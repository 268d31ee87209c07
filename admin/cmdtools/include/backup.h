// backup.h - instance backup and restore (libcmdtools): the record both
// fill, the backup description file "dbsave.dat" that lies in the backup
// directory, and the steps of backupInstance and restoreInstance.
//
// A backup directory holds the database image (in <dir>/<time stamp>),
// "orvslapd.conf", "orvslapdcfg.ksf", "orvslapddir.ksf", the schema copies
// schemafile<n>.bak and dbsave.dat, written last. Messages are those of
// catalog 9 (backup) and catalog 10 (restore). One thread of a tool.
#ifndef WEV_ADMIN_CMDTOOLS_BACKUP_H
#define WEV_ADMIN_CMDTOOLS_BACKUP_H

#include "include/wev_export.h"

namespace WEVInstanceUtils {
class CfgInst;
}

// Room of each file table; a list keeps at most 49 names so that a null
// entry always ends it.
inline constexpr int kBackupTableSize = 50;
// The log kinds an instance configures (0 to 8).
inline constexpr int kBackupLogKinds = 9;

// Every string is owned by the record; null means not known.
struct dirBackRestoreInfo {
  char *cfgFileBackup;
  char *cfgFile;
  char *cfgStashBackup;
  char *cfgStashFile;
  char *dirStashBackup;
  char *dirStashFile;
  char **schemaBackups;
  char **schemaFiles;
  char **addSchemaBackups;
  char **addSchemaFiles;
  char *backupDbInstance;
  char *dbInstance;
  char *dbUserId;
  char *dbUserPw;
  char *backupDbName;
  char *dbName;
  char *backupTimestamp;
  char *backupTimestampFull;
  char *backupVersion;
  char *backupPlatform;
  char *logFiles[kBackupLogKinds];
  int backupReportValue;
};

// Null when out of memory.
WEV_EXPORT dirBackRestoreInfo *createDirBackRestoreInfo();
// Frees the record and clears the caller's pointer; null is ignored.
WEV_EXPORT void deleteDirBackRestoreInfo(dirBackRestoreInfo **info);

// <dir>/dbsave.dat from the file members, the database, its instance,
// time stamp and report value: 0, 89, 90 or 50.
WEV_EXPORT int writeDBSaveInfo(const char *instanceName, dirBackRestoreInfo *info,
                               const char *backupDirectory);
// Fills the file members (copies in the backup directory, files in the
// instance's etc directory), the database, its instance, the time stamp,
// the version and the platform: 0, 89, 90, 50, 80 or the repository's code.
WEV_EXPORT int readDBSaveInfo(const char *instanceName, dirBackRestoreInfo *info,
                              const char *backupDirectory);

WEV_EXPORT int backupInstance(const char *instanceName, const char *backupDirectory);
WEV_EXPORT int restoreInstance(const char *instanceName, const char *backupDirectory,
                               bool restoreConfig);

// The steps.
WEV_EXPORT int loadQX7Info(const char *instanceName, WEVInstanceUtils::CfgInst *cfg,
                           dirBackRestoreInfo *info, bool backupSide);
WEV_EXPORT void loadLogInfo(const char *instanceName, WEVInstanceUtils::CfgInst *cfg,
                            dirBackRestoreInfo *info);
WEV_EXPORT void restoreLogFiles(const char *instanceName, WEVInstanceUtils::CfgInst *cfg,
                                dirBackRestoreInfo *info);
WEV_EXPORT int backupConfigFile(const char *instanceName, WEVInstanceUtils::CfgInst *cfg,
                                dirBackRestoreInfo *info, const char *backupDirectory);
WEV_EXPORT int backupStashFiles(const char *instanceName, WEVInstanceUtils::CfgInst *cfg,
                                dirBackRestoreInfo *info, const char *backupDirectory);
WEV_EXPORT int backupSchemaFiles(const char *instanceName, WEVInstanceUtils::CfgInst *cfg,
                                 dirBackRestoreInfo *info, const char *backupDirectory);
// Removes what the backup made from `level` down to level 1.
WEV_EXPORT int undoInstanceBackup(const char *instanceName, dirBackRestoreInfo *info,
                                  const char *backupDirectory, int level);
WEV_EXPORT int restoreConfigFile(const char *instanceName, dirBackRestoreInfo *info);
WEV_EXPORT int restoreStashFiles(const char *instanceName, dirBackRestoreInfo *info,
                                 bool withConfigStash);
WEV_EXPORT int restoreSchemaFiles(const char *instanceName, WEVInstanceUtils::CfgInst *cfg,
                                  dirBackRestoreInfo *info);

#endif
