// backup_info.cpp - the record of a backup or restore and the backup
// description file "dbsave.dat": written last by a backup, read first by a
// restore, which rebuilds from it the paths in both directories.
#include "admin/cmdtools/include/backup.h"

#include "admin/cmdtools/cmd_trace.h"
#include "admin/instance/include/instutils.h"
#include "ossupport/include/osfiles.h"
#include "support/include/catmsg.h"
#include "support/include/strfmt.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

constexpr int kSaveCatalog = 9;
constexpr int kReloadCatalog = 10;
constexpr char kVersion[] = "6.0";
constexpr char kPlatform[] = "linux";

void freeTable(char **table) {
  if (!table) return;
  for (int i = 0; i < kBackupTableSize && table[i]; ++i) free(table[i]);
  free(table);
}

// The part behind the last "/".
const char *baseName(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

void replace(char **member, char *value) {
  free(*member);
  *member = value;
}

int countOf(char **table) {
  int n = 0;
  while (n < kBackupTableSize && table[n]) ++n;
  return n;
}

bool writeRecord(FILE *f, const char *key, const char *first, const char *second) {
  fprintf(f, "%s\n%s\n", key, first);
  if (second) fprintf(f, "%s\n", second);
  fprintf(f, "\n");
  return fflush(f) == 0 && !ferror(f);
}

bool writeFileRecord(FILE *f, const char *key, const char *copy, const char *file) {
  return writeRecord(f, key, baseName(copy ? copy : ""), baseName(file ? file : ""));
}

bool writeSchemaRecords(FILE *f, const char *key, char **copies, char **files) {
  for (int i = 0; i < kBackupTableSize - 1 && copies[i]; ++i)
    if (!writeFileRecord(f, key, copies[i], files[i])) return false;
  return true;
}

} // namespace

dirBackRestoreInfo *createDirBackRestoreInfo() {
  auto *info = static_cast<dirBackRestoreInfo *>(calloc(1, sizeof(dirBackRestoreInfo)));
  if (info) {
    char ***tables[] = {&info->schemaBackups, &info->schemaFiles, &info->addSchemaBackups,
                        &info->addSchemaFiles};
    for (char ***t : tables) {
      *t = static_cast<char **>(calloc(kBackupTableSize, sizeof(char *)));
      if (!*t) {
        deleteDirBackRestoreInfo(&info);
        break;
      }
    }
  }
  if (!info) CT_DEBUG("createDirBackRestoreInfo: ran out of memory.\n");
  return info;
}

void deleteDirBackRestoreInfo(dirBackRestoreInfo **info) {
  if (!info || !*info) return;
  dirBackRestoreInfo *r = *info;
  for (char *s : {r->cfgFileBackup, r->cfgFile, r->cfgStashBackup, r->cfgStashFile, r->dirStashBackup,
                  r->dirStashFile, r->backupDbInstance, r->dbInstance, r->dbUserId, r->backupDbName,
                  r->dbName, r->backupTimestamp, r->backupTimestampFull, r->backupVersion,
                  r->backupPlatform})
    free(s);
  if (r->dbUserPw) {
    memset(r->dbUserPw, 0, strlen(r->dbUserPw));
    free(r->dbUserPw);
  }
  for (char *s : r->logFiles) free(s);
  freeTable(r->schemaBackups);
  freeTable(r->schemaFiles);
  freeTable(r->addSchemaBackups);
  freeTable(r->addSchemaFiles);
  free(r);
  *info = nullptr;
}

int writeDBSaveInfo(const char *instanceName, dirBackRestoreInfo *info, const char *backupDirectory) {
  if (!instanceName || !info || !backupDirectory) {
    CT_DEBUG("writeDBSaveInfo: passed a null pointer.\n");
    return 89;
  }
  PrintMessageCmdLine(kSaveCatalog, 1, 26, 0, 1);
  char *path = nullptr;
  int rc = 0;
  FILE *f = nullptr;
  if (wev_asprintf(&path, "%s/dbsave.dat", backupDirectory) < 0 || !path) {
    rc = 90;
  } else if (!(f = fopen(path, "w"))) {
    PrintMessage(kSaveCatalog, 8, 25, path);
    rc = 50;
  } else {
    // The whole stamp: a stamp of the day alone would let the restore take
    // any later image of that day.
    fprintf(f, "#wevldap Directory Server %s Backup and Restore File#\n", kVersion);
    fprintf(f, "#Database's name and timestamp stored as pairs#\n");
    fprintf(f, "#Files backuped to and copied from stored as pairs#\n");
    fprintf(f, "#Do not edit the file by hand unless instructed by support.#\n");
    fprintf(f, "#All lines must end with newline right after the last charactor.#\n");
    fprintf(f, "\n");
    char number[16];
    snprintf(number, sizeof number, "%d", info->backupReportValue);
    bool ok = fflush(f) == 0 && !ferror(f);
    ok = ok && fprintf(f, "database\n%s\n%s\n%s\n\n", info->backupDbName ? info->backupDbName : "",
                       info->backupTimestamp ? info->backupTimestamp : "", number) > 0 &&
         fflush(f) == 0;
    ok = ok && writeRecord(f, "dbinstance", info->backupDbInstance ? info->backupDbInstance : "", nullptr);
    ok = ok && writeRecord(f, "instanceVersion", kVersion, nullptr);
    ok = ok && writeRecord(f, "platform", kPlatform, nullptr);
    ok = ok && writeFileRecord(f, "configfile", info->cfgFileBackup, info->cfgFile);
    ok = ok && writeFileRecord(f, "cfgstashfile", info->cfgStashBackup, info->cfgStashFile);
    ok = ok && writeFileRecord(f, "dirstashfile", info->dirStashBackup, info->dirStashFile);
    ok = ok && writeSchemaRecords(f, "schemafile", info->schemaBackups, info->schemaFiles);
    ok = ok && writeSchemaRecords(f, "additionalschema", info->addSchemaBackups, info->addSchemaFiles);
    if (fclose(f) != 0) ok = false;
    if (!ok) {
      PrintMessage(kSaveCatalog, 8, 25, path);
      rc = 50;
    }
  }
  free(path);
  PrintMessageCmdLine(kSaveCatalog, 1, rc == 0 ? 27 : 28, rc == 0 ? 0 : 1, 1);
  return rc;
}

namespace {

// One reading of dbsave.dat.
class SaveFileReader {
public:
  SaveFileReader(dirBackRestoreInfo *info, const char *dir, const char *etc, const char *file, FILE *f)
      : info_(info), dir_(dir), etc_(etc), file_(file), f_(f) {}

  int run() {
    while (fgets(line_, sizeof line_, f_)) {
      if (strcmp(line_, "\n") == 0 || line_[0] == '#') continue;
      if (int rc = keys()) return rc;
    }
    return 0;
  }

private:
  // Each key found consumes its value lines; the later keys are tested on
  // the last line consumed.
  int keys() {
    int rc = 0;
    if (has("configfile") && (rc = pair(&info_->cfgFileBackup, &info_->cfgFile))) return rc;
    if (has("cfgstashfile") && (rc = pair(&info_->cfgStashBackup, &info_->cfgStashFile))) return rc;
    if (has("dirstashfile") && (rc = pair(&info_->dirStashBackup, &info_->dirStashFile))) return rc;
    if (has("schemafile") && (rc = append(info_->schemaBackups, info_->schemaFiles))) return rc;
    if (has("additionalschema") && (rc = append(info_->addSchemaBackups, info_->addSchemaFiles))) return rc;
    if (has("database")) {
      if ((rc = value(&info_->backupDbName))) return rc;
      if ((rc = value(&info_->backupTimestamp))) return rc;
    }
    if (has("dbinstance") && (rc = value(&info_->backupDbInstance))) return rc;
    if (has("instanceVersion") && (rc = value(&info_->backupVersion))) return rc;
    if (has("platform") && (rc = value(&info_->backupPlatform))) return rc;
    return 0;
  }

  bool has(const char *key) const { return !ended_ && strstr(line_, key) != nullptr; }

  // The next line without its last character; false at the end of the file.
  bool next() {
    if (!fgets(line_, sizeof line_, f_)) {
      ended_ = true;
      line_[0] = '\0';
      return false;
    }
    const size_t n = strlen(line_);
    if (n > 0) line_[n - 1] = '\0';
    return true;
  }

  int value(char **member) {
    if (!next()) return 0;
    char *copy = strdup(line_);
    if (!copy) return 90;
    replace(member, copy);
    return 0;
  }

  // The copy's path in the backup directory, which must be there, and the
  // instance's file in its etc directory.
  int fileNames(char **copy, char **file) {
    *copy = *file = nullptr;
    if (!next()) return 0;
    if (wev_asprintf(copy, "%s/%s", dir_, baseName(line_)) < 0 || !*copy) return 90;
    if (!doesFileExist(*copy) || !canAccessFile(*copy)) {
      PrintMessageCmdLine(kReloadCatalog, 1, 10, 1, 1, *copy, file_);
      free(*copy);
      *copy = nullptr;
      return 80;
    }
    if (!next()) return 0;
    if (wev_asprintf(file, "%s/%s", etc_, baseName(line_)) < 0 || !*file) {
      free(*copy);
      *copy = nullptr;
      return 90;
    }
    return 0;
  }

  int pair(char **copyMember, char **fileMember) {
    char *copy, *file;
    const int rc = fileNames(&copy, &file);
    if (rc) return rc;
    if (copy) replace(copyMember, copy);
    if (file) replace(fileMember, file);
    return 0;
  }

  int append(char **copies, char **files) {
    char *copy, *file;
    const int rc = fileNames(&copy, &file);
    if (rc) return rc;
    const int n = countOf(copies);
    if (!copy || !file || n >= kBackupTableSize - 1) {
      // Half a pair, or more than the record holds: nothing to restore to.
      free(copy);
      free(file);
      return 0;
    }
    copies[n] = copy;
    files[n] = file;
    return 0;
  }

  dirBackRestoreInfo *info_;
  const char *dir_, *etc_, *file_;
  FILE *f_;
  char line_[1024] = {};
  bool ended_ = false;
};

} // namespace

int readDBSaveInfo(const char *instanceName, dirBackRestoreInfo *info, const char *backupDirectory) {
  if (!instanceName || !info || !backupDirectory) {
    CT_DEBUG("readDBSaveInfo: passed a null pointer.\n");
    return 89;
  }
  PrintMessageCmdLine(kReloadCatalog, 1, 5, 0, 1);
  char *path = nullptr, *location = nullptr, *etc = nullptr;
  FILE *f = nullptr;
  int rc = 0;
  if (wev_asprintf(&path, "%s/dbsave.dat", backupDirectory) < 0 || !path) {
    rc = 90;
  } else if (!(f = fopen(path, "r"))) {
    PrintMessage(kReloadCatalog, 8, 8, path);
    rc = 50;
  } else {
    WEVInstanceUtils::ServerInstanceRepository repository;
    rc = repository.getInstanceLocation(instanceName, &location);
    if (rc != 0 || !location) {
      if (rc == 0) rc = 80;
      PrintMessageCmdLine(kReloadCatalog, 1, 9, 0, 1, instanceName);
      CT_DEBUG("readDBSaveInfo: Cannot get location for instance %s.\n", instanceName);
    } else if (wev_asprintf(&etc, "%s/wevslapd-%s/etc", location, instanceName) < 0 || !etc) {
      rc = 90;
    } else {
      rc = SaveFileReader(info, backupDirectory, etc, path, f).run();
    }
  }
  if (rc == 0) {
    if (!info->backupTimestamp || !info->backupDbName || !info->backupDbInstance) {
      PrintMessageCmdLine(kReloadCatalog, 1, 11, 1, 1, path);
      rc = 80;
    } else if (!info->backupVersion) {
      PrintMessageCmdLine(kReloadCatalog, 1, 29, 1, 1, path);
      rc = 80;
    } else if (strcasecmp(info->backupVersion, kVersion) != 0) {
      PrintMessageCmdLine(kReloadCatalog, 1, 31, 1, 1, path, instanceName);
      rc = 80;
    } else if (!info->backupPlatform) {
      PrintMessageCmdLine(kReloadCatalog, 1, 30, 1, 1, path);
      rc = 80;
    } else if (strcasecmp(info->backupPlatform, kPlatform) != 0) {
      PrintMessageCmdLine(kReloadCatalog, 1, 32, 1, 1, path);
      rc = 80;
    }
  }
  if (f) fclose(f);
  free(path);
  free(location);
  free(etc);
  PrintMessageCmdLine(kReloadCatalog, 1, rc == 0 ? 6 : 7, rc == 0 ? 0 : 1, 1);
  return rc;
}
