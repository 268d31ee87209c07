// backup.cpp - backup of an instance (its database image and copies of its
// configuration file, key stash files and schema files, described by
// dbsave.dat) and its restore into the same instance, which keeps the
// database and log settings it has now.
#include "admin/cmdtools/include/backup.h"

#include "admin/cmdtools/cmd_trace.h"
#include "admin/cmdtools/include/cmdtools.h"
#include "admin/cmdtools/owner_files.h"
#include "admin/instance/include/cfginst.h"
#include "admin/instance/include/instutils.h"
#include "ossupport/include/osdirs.h"
#include "ossupport/include/osfiles.h"
#include "support/include/catmsg.h"
#include "support/include/strfmt.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

using WEVInstanceUtils::CfgInst;

namespace {

// Runs a backup or a restore as a chain of steps over one dirBackRestoreInfo record, which owns
// the names and paths the steps collect. A step reports 0 or an error code; in a backup the first
// failure ends the chain and undoInstanceBackup gets a level telling how far it came. A path
// enters a backup member of the record only after its copy was made, so the undo works from what
// exists. A restore checks that the saved database matches the instance, puts the database back,
// and only then replaces files and settings; failures there are collected and not undone.
constexpr int kSaveCatalog = 9;
constexpr int kReloadCatalog = 10;

// Every copy, either way, belongs to the instance's owner (the account
// named like the instance) with mode 0600, and is made with the owner's
// file identity: the configuration names the schema files and the owner
// controls the etc directory, so a root tool neither hands the owner a
// copy of a file the owner may not read nor writes through a planted link.
// A copy that fails takes away the file it created: the undo knows only
// the copies that were made.
bool copyFor(const char *instance, const char *from, const char *to) {
  // The guard lives until the function returns, so the lstat and the unlink run under it as well
  // as the copy.
  wevcmd::OwnerFiles as(instance);
  struct stat st;
  // lstat looks at a link itself, so even a dangling link counts as having existed and is left in
  // place when the copy fails.
  const bool existed = to && lstat(to, &st) == 0;
  if (copyFile(from, to, instance, nullptr, 0600)) return true;
  if (to && !existed) unlink(to);
  return false;
}

// Differs from failure only in the fourth argument, 0 here and 1 there. A step prints one of the
// two when it ends.
void progress(int catalog, int number, const char *instance) {
  PrintMessageCmdLine(catalog, 1, number, 0, 1, instance);
}
void failure(int catalog, int number, const char *instance) {
  PrintMessageCmdLine(catalog, 1, number, 1, 1, instance);
}

// The tables are filled from the front without gaps, so the count is also the index of the next
// free slot. The bound stops the scan in a table without a closing null.
int countOf(char **table) {
  int n = 0;
  while (n < kBackupTableSize && table[n]) ++n;
  return n;
}

// A list the configuration does not hold (16, no such attribute) is an
// empty one: an instance without schema additions is backed up and
// restored like any other.
int querySchemaList(CfgInst *cfg, int kind, char ***list, int *count) {
  *list = nullptr;
  const int rc = cfg->querySchemaFiles(kind, list, count);
  if (rc != 16) return rc;
  *count = 0;
  return 0;
}

bool digitsOnly(const char *s) {
  // An empty stamp must fail: in undoInstanceBackup it would turn "%s/%s" into the backup
  // directory itself, which would then be deleted.
  if (!s || !*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

} // namespace

// Reads the instance's database settings into the record. A backup stores instance and name in the
// backup members; a restore stores them in dbInstance and dbName, because the backup members are
// filled from dbsave.dat and the two sides are compared. User and password go to the same members
// either way. On failure the values already read stay in the record, to be freed with it.
int loadQX7Info(const char *instanceName, CfgInst *cfg, dirBackRestoreInfo *info, bool backupSide) {
  if (!instanceName || !cfg || !info) {
    CT_DEBUG("loadQX7Info: passed a null pointer.\n");
    return 89;
  }
  // Each row pairs a getter of CfgInst with the member that receives its value and the message
  // printed when the value is missing.
  struct {
    int (CfgInst::*get)(char **);
    char **member;
    int message;
  } steps[] = {
      {&CfgInst::getDbInstance, backupSide ? &info->backupDbInstance : &info->dbInstance, 12},
      {&CfgInst::getDbName, backupSide ? &info->backupDbName : &info->dbName, 11},
      {&CfgInst::getDbUserId, &info->dbUserId, 13},
      {&CfgInst::getDbUserPW, &info->dbUserPw, 14},
  };
  for (auto &s : steps) {
    char *value = nullptr;
    // A getter that succeeds but yields null counts as a failure, so after a return of 0 the four
    // members are not null and callers may compare them without a test.
    if ((cfg->*s.get)(&value) != 0 || !value) {
      free(value);
      // Each message spelt out, so the catalog check sees every one.
      switch (s.message) {
        case 11: PrintMessageCmdLine(kSaveCatalog, 1, 11, 1, 0); break;
        case 12: PrintMessageCmdLine(kSaveCatalog, 1, 12, 1, 0); break;
        case 13: PrintMessageCmdLine(kSaveCatalog, 1, 13, 1, 0); break;
        default: PrintMessageCmdLine(kSaveCatalog, 1, 14, 1, 0); break;
      }
      return 80;
    }
    // The record takes over the new string, so an earlier value is released first.
    free(*s.member);
    *s.member = value;
  }
  return 0;
}

// Remembers the log paths the instance has now. restoreInstance calls it before anything is
// replaced, since a restored configuration file brings the paths of the time of the backup.
void loadLogInfo(const char *instanceName, CfgInst *cfg, dirBackRestoreInfo *info) {
  if (!instanceName || !cfg || !info) {
    CT_DEBUG("loadLogInfo: passed a null pointer.\n");
    return;
  }
  for (int kind = 0; kind < kBackupLogKinds; ++kind) {
    char *path = nullptr;
    // A log without a path is skipped, not an error: its slot stays as it was, and restoreLogFiles
    // passes over null slots.
    if (cfg->getLogFile(&path, kind) != 0 || !path) {
      free(path);
      CT_DEBUG("loadLogInfo:  Unable to get one of the instance specific log files.\n");
      continue;
    }
    free(info->logFiles[kind]);
    info->logFiles[kind] = path;
  }
}

// Counterpart of loadLogInfo. It must run on the CfgInst opened after the configuration file was
// restored, or the paths would go to the object that was given up.
void restoreLogFiles(const char *instanceName, CfgInst *cfg, dirBackRestoreInfo *info) {
  if (!instanceName || !cfg || !info) {
    CT_DEBUG("restoreLogFiles: passed a null pointer.\n");
    return;
  }
  for (int kind = 0; kind < kBackupLogKinds; ++kind)
    if (info->logFiles[kind]) cfg->setLogFile(info->logFiles[kind], kind);
}

// Copies the configuration file to orvslapd.conf in the backup directory. Both path strings start
// as locals, and each is set to null once the record owns it, so the two frees at the end release
// just what was not handed over.
int backupConfigFile(const char *instanceName, CfgInst *cfg, dirBackRestoreInfo *info,
                     const char *backupDirectory) {
  if (!instanceName || !cfg || !info || !backupDirectory) {
    CT_DEBUG("backupConfigFile: passed a null pointer.\n");
    return 89;
  }
  progress(kSaveCatalog, 15, instanceName);
  char *copy = nullptr, *file = nullptr;
  int rc = 0;
  if (wev_asprintf(&copy, "%s/orvslapd.conf", backupDirectory) < 0 || !copy) {
    CT_DEBUG("backupConfigFile: wev_asprintf failed.\n");
    rc = 90;
  } else {
    WEVInstanceUtils::ServerInstanceRepository repository;
    rc = repository.getInstanceFilePath(instanceName, WEVInstanceUtils::INST_FILE_CONFIG, &file);
    if (rc != 0 || !file) {
      // A lookup that reports success without a path is turned into 80, so the caller can't take
      // it for a finished copy.
      if (rc == 0) rc = 80;
      CT_DEBUG("backupConfigFile: getInstanceFilePath failed, rc=%d\n", rc);
    } else {
      free(info->cfgFile);
      // The source path is recorded before the copy is tried. That is harmless for the undo, which
      // deletes by cfgFileBackup and not by cfgFile.
      info->cfgFile = file;
      file = nullptr;
      if (!copyFor(instanceName, info->cfgFile, copy)) {
        rc = 80;
      } else {
        free(info->cfgFileBackup);
        // Set only now that the copy exists; from here on undoInstanceBackup can delete it.
        info->cfgFileBackup = copy;
        copy = nullptr;
      }
    }
  }
  free(copy);
  free(file);
  if (rc == 0)
    progress(kSaveCatalog, 16, instanceName);
  else
    failure(kSaveCatalog, 17, instanceName);
  return rc;
}

namespace {

// One stash file: the copy's name in the backup directory and the
// instance's file of the given type.
int backupStash(const char *instanceName, const char *backupDirectory, const char *name, int fileType,
                const char *lookupFailure, char **fileMember, char **copyMember) {
  char *copy = nullptr, *file = nullptr;
  if (wev_asprintf(&copy, "%s/%s", backupDirectory, name) < 0 || !copy) {
    CT_DEBUG("backupStashFiles: wev_asprintf failed.\n");
    return 90;
  }
  WEVInstanceUtils::ServerInstanceRepository repository;
  int rc = repository.getInstanceFilePath(instanceName, fileType, &file);
  if (rc != 0 || !file) {
    free(copy);
    free(file);
    CT_DEBUG("%s", lookupFailure);
    return rc ? rc : 80;
  }
  // The record owns the source path from here on, so the failure path below frees only the name of
  // the copy.
  free(*fileMember);
  *fileMember = file;
  if (!copyFor(instanceName, file, copy)) {
    free(copy);
    return 80;
  }
  // Storing the copy's path marks it as made. If the second stash file fails, the first one is
  // found here by the undo.
  free(*copyMember);
  *copyMember = copy;
  return 0;
}

} // namespace

// Copies the configuration key stash and then the directory key stash. The second is tried only if
// the first succeeded, and the first error code is the one returned.
int backupStashFiles(const char *instanceName, CfgInst *cfg, dirBackRestoreInfo *info,
                     const char *backupDirectory) {
  if (!instanceName || !cfg || !info || !backupDirectory) {
    CT_DEBUG("backupStashFiles: passed a null pointer.\n");
    return 89;
  }
  progress(kSaveCatalog, 18, instanceName);
  int rc = backupStash(instanceName, backupDirectory, "orvslapdcfg.ksf", WEVInstanceUtils::INST_FILE_CFG_KEYSTASH,
                       "backupStashFiles:  Unable to get the instance specific cfg keystash file path.\n",
                       &info->cfgStashFile, &info->cfgStashBackup);
  if (rc == 0)
    rc = backupStash(instanceName, backupDirectory, "orvslapddir.ksf", WEVInstanceUtils::INST_FILE_DIR_KEYSTASH,
                     "backupStashFiles:  Unable to get the instance specific dir keystash file path.\n",
                     &info->dirStashFile, &info->dirStashBackup);
  if (rc == 0)
    progress(kSaveCatalog, 19, instanceName);
  else
    failure(kSaveCatalog, 20, instanceName);
  return rc;
}

// Copies the schema files of both kinds, 0 for the schema list and 1 for the additional one. Entry
// i of a copies table belongs to entry i of its files table; writeDBSaveInfo writes them as pairs
// and the restore relies on the same pairing.
int backupSchemaFiles(const char *instanceName, CfgInst *cfg, dirBackRestoreInfo *info,
                      const char *backupDirectory) {
  if (!instanceName || !cfg || !info || !backupDirectory) {
    CT_DEBUG("backupSchemaFiles: passed a null pointer.\n");
    return 89;
  }
  progress(kSaveCatalog, 21, instanceName);
  // The number runs on across both kinds, so names don't collide: with three files of kind 0 the
  // copies are schemafile0.bak to schemafile2.bak, and kind 1 starts at schemafile3.bak.
  int rc = 0, number = 0;
  for (int kind = 0; kind < 2 && rc == 0; ++kind) {
    char **copies = kind == 0 ? info->schemaBackups : info->addSchemaBackups;
    char **files = kind == 0 ? info->schemaFiles : info->addSchemaFiles;
    char **list = nullptr;
    int count = 0;
    rc = querySchemaList(cfg, kind, &list, &count);
    if (rc != 0) {
      CT_DEBUG("backupSchemaFiles: querySchemaFiles failed, rc=%d\n", rc);
      break;
    }
    for (int i = 0; i < count && list && list[i] && rc == 0; ++i) {
      const int at = countOf(copies);
      // The last slot stays null as the end mark that countOf, the undo and freeTable stop at.
      if (at >= kBackupTableSize - 1) {
        // More than the description holds: refused rather than left out.
        CT_DEBUG("backupSchemaFiles: more than %d schema files.\n", kBackupTableSize - 1);
        rc = 80;
        break;
      }
      char copy[1024];
      const int n = snprintf(copy, sizeof copy, "%s%sschemafile%d.bak", backupDirectory, "/", number++);
      // snprintf returns the length it wanted to write, so 1024 or more means the path was cut.
      // Copying to a cut path would put the file under a wrong name.
      if (n < 0 || static_cast<size_t>(n) >= sizeof copy) {
        rc = 90;
        break;
      }
      if (!copyFor(instanceName, list[i], copy)) {
        rc = 80;
        break;
      }
      copies[at] = strdup(copy);
      files[at] = strdup(list[i]);
      if (!copies[at] || !files[at]) rc = 90;
    }
    // The facade frees the names; the array is ours.
    if (list) cfg->freeSchemaFiles(list);
    free(list);
  }
  if (rc == 0)
    progress(kSaveCatalog, 22, instanceName);
  else
    failure(kSaveCatalog, 23, instanceName);
  return rc;
}

// Takes back a backup from the level reached down to the bottom. Level 5 or 6 removes the database
// image, 4 and up stop the database instance, 3 and up delete the schema copies, 2 and up the
// configuration file and its stash, 1 and up the directory stash; 0 does nothing. Members still
// null are skipped, so a level may name a step that was only partly done. Results of the single
// removals are not looked at, and 0 is returned.
int undoInstanceBackup(const char *instanceName, dirBackRestoreInfo *info, const char *backupDirectory,
                       int level) {
  if (!instanceName || !info || !backupDirectory) {
    CT_DEBUG("undoInstanceBackup: passed a null pointer.\n");
    return 89;
  }
  switch (level) {
  case 6:
  case 5:
    // Only a stamp of digits names an image directory: anything else could
    // reach outside the backup directory.
    if (digitsOnly(info->backupTimestampFull)) {
      // What the backup made there is the owner's, and so is the removal.
      wevcmd::OwnerFiles as(instanceName);
      char *image = nullptr;
      if (wev_asprintf(&image, "%s/%s", backupDirectory, info->backupTimestampFull) >= 0 && image &&
          doesFileExist(image))
        deleteDirForcefully(image);
      free(image);
    }
    [[fallthrough]];
  case 4:
    if (info->backupDbInstance) cmdStopQX7Instance(info->backupDbInstance);
    [[fallthrough]];
  case 3:
  case 2:
  case 1: {
    // A second guard for the deletions of the copies, taken after the instance was stopped.
    wevcmd::OwnerFiles as(instanceName);
    if (level >= 3)
      for (char **table : {info->schemaBackups, info->addSchemaBackups})
        for (int i = 0; i < kBackupTableSize && table[i]; ++i) deleteFile(table[i]);
    if (level >= 2) {
      if (info->cfgFileBackup) deleteFile(info->cfgFileBackup);
      if (info->cfgStashBackup) deleteFile(info->cfgStashBackup);
    }
    if (info->dirStashBackup) deleteFile(info->dirStashBackup);
    break;
  }
  default:
    break;
  }
  return 0;
}

// The order matters. The small file copies come first, so a failure there costs no database
// backup. The description needs the stamp that cmdBackupDatabase delivers, and so it is written
// after the image.
int backupInstance(const char *instanceName, const char *backupDirectory) {
  if (!instanceName || !backupDirectory) {
    // The message takes the name as a string, so a null one is replaced by an empty string.
    failure(kSaveCatalog, 10, instanceName ? instanceName : "");
    return 89;
  }
  progress(kSaveCatalog, 8, instanceName);
  CfgInst cfg(instanceName, nullptr, true);
  // The record is released at the single exit below, after any undo, because the undo reads its
  // paths.
  dirBackRestoreInfo *info = createDirBackRestoreInfo();
  int rc = 0;
  if (!info) {
    CT_DEBUG("backupInstance: ran out of memory.\n");
    rc = 90;
  } else if ((rc = loadQX7Info(instanceName, &cfg, info, true)) != 0) {
  } else if ((rc = backupConfigFile(instanceName, &cfg, info, backupDirectory)) != 0) {
    // Level 0 removes nothing: copyFor has already taken away a configuration copy that failed.
    undoInstanceBackup(instanceName, info, backupDirectory, 0);
  } else if ((rc = backupStashFiles(instanceName, &cfg, info, backupDirectory)) != 0) {
    undoInstanceBackup(instanceName, info, backupDirectory, 2);
  } else if ((rc = backupSchemaFiles(instanceName, &cfg, info, backupDirectory)) != 0) {
    undoInstanceBackup(instanceName, info, backupDirectory, 3);
  } else {
    // The database instance is selected and started before the backup. From this point a failure
    // uses level 4 or more, which also stops it again.
    cmdSetQX7Instance(info->backupDbInstance);
    cmdStartQX7Instance(info->backupDbInstance);
    rc = cmdBackupDatabase(info->backupDbInstance, info->backupDbName, info->dbUserId, info->dbUserPw,
                           backupDirectory, &info->backupTimestamp,
                           reinterpret_cast<unsigned int *>(&info->backupReportValue));
    if (rc != 0) {
      undoInstanceBackup(instanceName, info, backupDirectory, 4);
    } else if (!info->backupTimestamp || !(info->backupTimestampFull = strdup(info->backupTimestamp))) {
      rc = 90;
      undoInstanceBackup(instanceName, info, backupDirectory, 4);
    } else if ((rc = writeDBSaveInfo(instanceName, info, backupDirectory)) != 0) {
      undoInstanceBackup(instanceName, info, backupDirectory, 5);
    }
  }
  deleteDirBackRestoreInfo(&info);
  if (rc == 0)
    progress(kSaveCatalog, 9, instanceName);
  else
    failure(kSaveCatalog, 10, instanceName);
  return rc;
}

int restoreConfigFile(const char *instanceName, dirBackRestoreInfo *info) {
  if (!instanceName || !info) {
    CT_DEBUG("restoreConfigFile: passed a null pointer.\n");
    return 89;
  }
  // A description without a configuration pair leaves one of these null. There is nothing to copy
  // then, and that is not an error.
  if (!info->cfgFileBackup || !info->cfgFile) return 0;
  progress(kReloadCatalog, 12, instanceName);
  if (!copyFor(instanceName, info->cfgFileBackup, info->cfgFile)) {
    failure(kReloadCatalog, 14, instanceName);
    return 80;
  }
  progress(kReloadCatalog, 13, instanceName);
  return 0;
}

// The configuration key stash is copied only together with the configuration file. runChecks wants
// the key of this stash to match the sync value in the configuration, so exchanging one without
// the other would make later tools refuse the instance. The directory key stash goes back in
// either case.
int restoreStashFiles(const char *instanceName, dirBackRestoreInfo *info, bool withConfigStash) {
  if (!instanceName || !info) {
    CT_DEBUG("restoreStashFiles: passed a null pointer.\n");
    return 89;
  }
  progress(kReloadCatalog, 15, instanceName);
  // Both copies are tried even if the first one fails; one failure is enough for 80.
  int rc = 0;
  if (withConfigStash && info->cfgStashBackup && info->cfgStashFile &&
      !copyFor(instanceName, info->cfgStashBackup, info->cfgStashFile))
    rc = 80;
  if (info->dirStashBackup && info->dirStashFile &&
      !copyFor(instanceName, info->dirStashBackup, info->dirStashFile))
    rc = 80;
  if (rc == 0)
    progress(kReloadCatalog, 16, instanceName);
  else
    failure(kReloadCatalog, 17, instanceName);
  return rc;
}

// Replaces the schema entries of the configuration by those of the backup and copies the files
// back to the paths readDBSaveInfo built. A failing entry does not stop the others, and the last
// error code is returned.
int restoreSchemaFiles(const char *instanceName, CfgInst *cfg, dirBackRestoreInfo *info) {
  if (!instanceName || !cfg || !info) {
    CT_DEBUG("restoreSchemaFiles: passed a null pointer.\n");
    return 89;
  }
  // Both lists are read before anything is changed, so a failed query leaves the configuration as
  // it was and the removals below work from the entries at the start.
  char **lists[2] = {nullptr, nullptr};
  int counts[2] = {0, 0};
  int rc = querySchemaList(cfg, 0, &lists[0], &counts[0]);
  if (rc != 0) {
    CT_DEBUG("restoreSchemaFiles: Unable to get schema file entries.\n");
    return rc;
  }
  rc = querySchemaList(cfg, 1, &lists[1], &counts[1]);
  if (rc != 0) {
    CT_DEBUG("restoreSchemaFiles:  Unable to get the additional schema file entries.\n");
    if (lists[0]) cfg->freeSchemaFiles(lists[0]);
    free(lists[0]);
    return rc;
  }
  progress(kReloadCatalog, 18, instanceName);
  for (int kind = 0; kind < 2; ++kind) {
    char **copies = kind == 0 ? info->schemaBackups : info->addSchemaBackups;
    char **files = kind == 0 ? info->schemaFiles : info->addSchemaFiles;
    const int n = lists[kind] ? counts[kind] : 0, m = countOf(copies);
    // One pass removes a present entry and adds a saved one. With n = 2 present and m = 3 saved,
    // passes 0 and 1 do both and pass 2 only adds; with m = 0 the present entries are just
    // removed.
    for (int i = 0; i < (n > m ? n : m); ++i) {
      if (i < n) {
        const int r = cfg->removeSchemaFile(kind, lists[kind][i]);
        if (r != 0) {
          rc = r;
          CT_DEBUG("restoreSchemaFiles:  Unable to remove schema file entry for %s.\n", lists[kind][i]);
        }
      }
      if (i < m) {
        const int r = cfg->addSchemaFile(kind, files[i]);
        if (r != 0) {
          rc = r;
          CT_DEBUG(kind == 0 ? "restoreSchemaFile:  Unable to add schema file entry for %s.\n"
                             : "restoreSchemaFiles:  Unable to add schema file entry for %s.\n",
                   files[i]);
        } else if (!copyFor(instanceName, copies[i], files[i])) {
          rc = 80;
        }
      }
    }
  }
  for (char **l : lists) {
    // freeSchemaFiles releases the names and free the array, so the order can't be turned round.
    if (l) cfg->freeSchemaFiles(l);
    free(l);
  }
  if (rc == 0)
    progress(kReloadCatalog, 19, instanceName);
  else
    failure(kReloadCatalog, 20, instanceName);
  return rc;
}

// Puts back the database and then the files. With restoreConfig false the configuration file and
// its key stash stay as they are, while the directory stash, the schema files and the schema
// entries are still restored.
int restoreInstance(const char *instanceName, const char *backupDirectory, bool restoreConfig) {
  if (!instanceName || !backupDirectory) {
    failure(kReloadCatalog, 4, instanceName ? instanceName : "");
    return 89;
  }
  progress(kReloadCatalog, 2, instanceName);
  // Held by pointer, because the object has to be closed and opened again once the file behind it
  // was replaced.
  auto cfg = std::make_unique<CfgInst>(instanceName, nullptr, true);
  dirBackRestoreInfo *info = createDirBackRestoreInfo();
  int rc = 0;
  if (!info) {
    CT_DEBUG("restoreInstance: ran out of memory.\n");
    rc = 90;
  } else if ((rc = loadQX7Info(instanceName, cfg.get(), info, false)) != 0) {
  } else if ((rc = readDBSaveInfo(instanceName, info, backupDirectory)) != 0) {
  } else if (strcasecmp(info->backupDbInstance, info->dbInstance) != 0 ||
             strcasecmp(info->backupDbName, info->dbName) != 0) {
    PrintMessageCmdLine(kReloadCatalog, 1, 33, 1, 1, info->backupDbName, info->backupDbInstance, info->dbName,
                        info->dbInstance);
    rc = 19;
  } else {
    // Has to come before the configuration file is replaced; afterwards these paths could no
    // longer be read from it.
    loadLogInfo(instanceName, cfg.get(), info);
    cmdSetQX7Instance(info->dbInstance);
    cmdStartQX7Instance(info->dbInstance);
    rc = cmdRestoreDatabase(info->backupDbInstance, info->dbInstance, info->backupDbName, info->dbName,
                            info->dbUserId, info->dbUserPw, backupDirectory, info->backupTimestamp);
    // If the database restore fails, the files and settings of the instance are left as they were.
    if (rc == 0) {
      // The database is back; each file step is tried once, and a failed
      // one fails the restore.
      bool filesFailed = false;
      if (restoreConfig && restoreConfigFile(instanceName, info) != 0) filesFailed = true;
      if (restoreStashFiles(instanceName, info, restoreConfig) != 0) filesFailed = true;
      if (restoreConfig) {
        // The restored file, read with the restored key stash, gets the
        // database settings the instance has now.
        cfg.reset();
        cfg = std::make_unique<CfgInst>(instanceName, nullptr, true);
        cfg->setDbInstance(info->dbInstance);
        cfg->setDbName(info->dbName);
        cfg->setDbUserId(info->dbUserId);
        cfg->setDbUserPW(info->dbUserPw);
      }
      if (restoreSchemaFiles(instanceName, cfg.get(), info) != 0) filesFailed = true;
      restoreLogFiles(instanceName, cfg.get(), info);
      // The configuration may name a change log whose database is not in this database instance.
      // The setting is then taken out, so that it does not point at a missing database.
      if (cfg->isChangeLogConfigured() && !cmdDoesDatabaseExist(info->dbInstance, "ldapclog"))
        cfg->unconfigureChangeLog();
      // Reported only after the remaining steps have run, so one bad file does not keep the log
      // paths or the schema from being put back.
      if (filesFailed) rc = 80;
    }
  }
  deleteDirBackRestoreInfo(&info);
  if (rc == 0)
    progress(kReloadCatalog, 3, instanceName);
  else
    failure(kReloadCatalog, 4, instanceName);
  return rc;
}
