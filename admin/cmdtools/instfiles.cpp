// instfiles.cpp - the file utilities of the instance tools (each prints
// its failure), the default schema files, and the instance a tool works
// on when none was named.
#include "admin/cmdtools/include/instfiles.h"

#include "admin/cmdtools/cmd_trace.h"
#include "admin/instance/include/instutils.h"
#include "ossupport/include/osdirs.h"
#include "ossupport/include/osenv.h"
#include "ossupport/include/osfiles.h"
#include "ossupport/include/ospaths.h"
#include "support/include/catmsg.h"
#include "support/include/strfmt.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

const char *const kSchemaFiles[11] = {"V3.config.at",    "V3.config.oc",     "V3.orv.at",        "V3.orv.oc",
                                      "V3.system.at",    "V3.system.oc",     "V3.user.at",       "V3.user.oc",
                                      "V3.ldapsyntaxes", "V3.matchingrules", "V3.modifiedschema"};

// The line without white space, at most its first 1024 characters looked at.
void squeeze(const char *line, char (&out)[1025]) {
  memset(out, 0, sizeof out);
  size_t n = 0;
  for (size_t i = 0; i < 1024 && line[i] != '\0'; ++i)
    if (!isspace(static_cast<unsigned char>(line[i]))) out[n++] = line[i];
}

} // namespace

bool compareLines(const char *line1, const char *line2) {
  if (line1 == nullptr || line2 == nullptr) return false;
  char a[1025], b[1025];
  squeeze(line1, a);
  squeeze(line2, b);
  return strcmp(a, b) == 0;
}

bool deleteFilePrint(const char *path) {
  if (deleteFile(path)) return true;
  PrintMessageCmdLine(29, 1, 68, 1, 1, path ? path : "");
  return false;
}

bool deleteDirectoryPrint(const char *path) {
  if (deleteDirectory(path)) return true;
  PrintMessageCmdLine(29, 1, 70, 1, 1, path ? path : "");
  return false;
}

bool copyFilePrint(const char *source, const char *target, const char *owner, const char *group,
                   unsigned long mode) {
  if (copyFile(source, target, owner, group, static_cast<int>(mode))) return true;
  PrintMessageCmdLine(29, 1, 67, 1, 1, source ? source : "", target ? target : "");
  return false;
}

bool createFilePrint(const char *path, const char *owner, char *group, unsigned long mode) {
  if (createFile(path, owner, group, static_cast<int>(mode))) return true;
  PrintMessageCmdLine(29, 1, 66, 1, 1, path ? path : "");
  return false;
}

bool createDirectoryPrint(const char *path, const char *owner, char *group, unsigned long mode) {
  if (path == nullptr) return false;
  // Whatever is there already is not changed: a directory is accepted, and
  // anything else (a link to a directory included) is a failure.
  struct stat st;
  if (lstat(path, &st) == 0) return S_ISDIR(st.st_mode);
  if (createDirectory(path, owner, group, static_cast<int>(mode))) return true;
  PrintMessageCmdLine(29, 1, 86, 1, 1, path);
  return false;
}

int deleteFiles(char **paths, int count) {
  if (paths == nullptr) {
    CT_DEBUG("deleteFiles:null pointer passed.\n");
    return 0;
  }
  int rc = 0;
  for (int i = 0; i < count; ++i) {
    if (paths[i] == nullptr) continue;
    struct stat st;
    // A link counts as there (it is removed itself, never its target).
    if (!doesFileExist(paths[i]) && lstat(paths[i], &st) != 0) continue;
    if (!deleteFilePrint(paths[i])) {
      CT_DEBUG("deleteFiles:Failed to delete file %s.\n", paths[i]);
      rc = 50;
    }
  }
  return rc;
}

int deleteDirectories(char **paths) {
  if (paths == nullptr) {
    CT_DEBUG("deleteDirectories:null pointer passed.\n");
    return 0;
  }
  int rc = 0;
  for (char **p = paths; *p != nullptr; ++p) {
    if (!isDirectory(*p)) continue;
    if (!deleteDirectoryPrint(*p)) {
      CT_DEBUG("deleteDirectories:Failed to delete directory %s.\n", *p);
      rc = 50;
    }
  }
  return rc;
}

int getDefaultSchemaFilePath(int schemaType, char **path) {
  if (schemaType < 0 || schemaType > 10 || path == nullptr) {
    CT_DEBUG("getDefaultSchemaFilePath Error: Invalid FileType specified.\n");
    return 89;
  }
  char *dir = getWEVBaseSchemaDirPath("6.0");
  if (dir == nullptr) {
    CT_DEBUG("getDefaultSchemaFilePath Error: Cannot get the WEV_LDAP_HOME path.\n");
    return 1;
  }
  *path = nullptr;
  const int rc = wev_asprintf(path, "%s%s%s", dir, "/", kSchemaFiles[schemaType]) == -1 ? 90 : 0;
  if (rc != 0) *path = nullptr;
  free(dir);
  return rc;
}

int getInstanceName(char **name) {
  if (name == nullptr) return 89;
  char *env = getEnvVar("WEV_LDAP_INSTANCE");
  if (env != nullptr && *env != '\0') {
    CT_DEBUG("getInstanceName: Instance name is %s\n", env);
    *name = env;
    return 0;
  }
  free(env);
  WEVInstanceUtils::ServerInstanceRepository repository;
  char **dns = nullptr;
  int count = 0;
  int rc = repository.getServerInstanceDNList(&dns, &count);
  if (rc != 0) {
    CT_DEBUG("getInstanceName: Error querying for instance list from server instance repository\n");
    *name = nullptr;
    return rc;
  }
  *name = nullptr;
  if (count != 1 || dns == nullptr) {
    CT_DEBUG("getInstanceName: Error no default DN exist in server instance repository\n");
    rc = count <= 0 ? 94 : 80;
  } else {
    rc = repository.getInstanceCN(dns[0], name);
    if (rc != 0) {
      CT_DEBUG("getInstanceName: Error Cannot read CN for %s in server instance repository\n", dns[0]);
      free(*name);
      *name = nullptr;
    }
  }
  for (int i = 0; i < count && dns != nullptr; ++i) free(dns[i]);
  free(dns);
  return rc;
}
