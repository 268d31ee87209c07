// instpaths.cpp - the paths of an instance's directories and files from
// its type numbers: <location>/wevslapd-<name>[/<subdirectory>][/<file>],
// the location as the repository records it (one trailing separator off).
//
// The getters only compose; none looks at the disk. The directory and file
// getters check the registration before the type, the log and schema
// getters the type before the instance.
#include "admin/instance/include/instutils.h"

#include "admin/instance/inst_internal.h"
#include "admin/instance/inst_trace.h"
#include "support/include/strfmt.h"

#include <cstdlib>

namespace WEVInstanceUtils {

namespace {

const char *const kDirs[] = {nullptr, "etc", "logs", "tmp", "logs/ldapimport"};

struct FilePlace {
  const char *dir;  // null: in the home directory itself
  const char *file;
};
const FilePlace kFiles[] = {
    {"etc", "orvslapd.conf"},        {"tmp", "slapd.pid"},
    {"tmp", "adminsvcd.pid"},        {"logs/ldapimport", "qx7load.log"},
    {"logs", "massimport_status"},   {"logs", "audit.log"},
    {"etc", "orvslapdcfg.ksf"},      {"etc", "orvslapddir.ksf"},
    {"etc", "ldapconn.log"},         {nullptr, "wevprofile"},
    {nullptr, "userprofile"},        {"etc", "orvslapdService.cmd"},
    {"etc", "adminsvcdService.cmd"}, {"etc", "scriptrunner"},
};
const char *const kLogs[] = {"orvslapd.log",    "audit.log",         "qx7cli.log",   "massimport.log",
                             "adminsvcd.log",   "adminaudit.log",    "traceorvslapd.log",
                             "wevtools.log",    "lostandfound.log",  "qx7clicmds.log"};
const char *const kSchemas[] = {"V3.config.at", "V3.config.oc",   "V3.orv.at",        "V3.orv.oc",
                                "V3.system.at", "V3.system.oc",   "V3.user.at",       "V3.user.oc",
                                "V3.ldapsyntaxes", "V3.matchingrules", "V3.modifiedschema"};

template <typename T, size_t N> constexpr int countOf(const T (&)[N]) { return static_cast<int>(N); }

// <location>/wevslapd-<name>, then "/" and each further part that is given.
int compose(char **path, const char *location, const char *name, const char *dir, const char *file) {
  char *out = nullptr;
  int rc;
  if (dir && file)
    rc = wev_asprintf(&out, "%s%s%s%s%s%s%s%s", location, "/", "wevslapd-", name, "/", dir, "/", file);
  else if (dir || file)
    rc = wev_asprintf(&out, "%s%s%s%s%s%s", location, "/", "wevslapd-", name, "/", dir ? dir : file);
  else
    rc = wev_asprintf(&out, "%s%s%s%s", location, "/", "wevslapd-", name);
  if (rc < 0 || out == nullptr) {
    free(out);
    return 90;
  }
  *path = out;
  return 0;
}

} // namespace

int ServerInstanceRepository::getInstanceDirPath(const char *name, const int dirType, char **path) {
  IU_TRACE(0x43011E00);
  if (wevinst::missing(name) || path == nullptr) {
    IU_DEBUG("ServerInstanceRepository:getInstanceDirPath Error: passed an invalid parameter.\n");
    IU_RETURN(89);
  }
  if (m_configUtils == nullptr) {
    IU_DEBUG("ServerInstanceRepository::getInstanceDirPath ConfigUtils object is null.\n");
    IU_RETURN(1);
  }
  if (!doesInstanceExist(name)) {
    IU_DEBUG("ServerInstanceRepository::getInstanceDirPath instance %s does not exists.\n", name);
    IU_RETURN(32);
  }
  char *location = nullptr;
  int rc = getInstanceLocation(name, &location);
  if (rc != 0) {
    IU_DEBUG("ServerInstanceRepository::getInstanceDirPath Cannot get location for instance %s.\n", name);
    IU_RETURN(rc);
  }
  if (dirType < 0 || dirType >= countOf(kDirs)) {
    IU_DEBUG("ServerInstanceRepository::getInstanceDirPath Error Invalid DirType specified.\n");
    free(location);
    IU_RETURN(89);
  }
  rc = compose(path, location, name, kDirs[dirType], nullptr);
  free(location);
  IU_RETURN(rc);
}

int ServerInstanceRepository::getInstanceFilePath(const char *name, const int fileType, char **path) {
  IU_TRACE(0x43011600);
  if (wevinst::missing(name) || path == nullptr) {
    IU_DEBUG("ServerInstanceRepository:getInstanceFilePath Error: passed an invalid parameter.\n");
    IU_RETURN(89);
  }
  if (m_configUtils == nullptr) {
    IU_DEBUG("ServerInstanceRepository::getInstanceFilePath ConfigUtils object is null.\n");
    IU_RETURN(1);
  }
  if (!doesInstanceExist(name)) {
    IU_DEBUG("ServerInstanceRepository::getInstanceFilePath instance %s does not exists.\n", name);
    IU_RETURN(32);
  }
  char *location = nullptr;
  int rc = getInstanceLocation(name, &location);
  if (rc != 0) {
    IU_DEBUG("ServerInstanceRepository::getInstanceFilePath Cannot get location for instance %s.\n", name);
    IU_RETURN(rc);
  }
  if (fileType < 0 || fileType >= countOf(kFiles)) {
    IU_DEBUG("ServerInstanceRepository::getInstanceFilePath Error Invalid FileType specified.\n");
    free(location);
    IU_RETURN(89);
  }
  rc = compose(path, location, name, kFiles[fileType].dir, kFiles[fileType].file);
  free(location);
  IU_RETURN(rc);
}

int ServerInstanceRepository::getInstanceLogFilePath(int logType, char **path, const char *name) {
  IU_TRACE(0x43011800);
  if (wevinst::missing(name) || path == nullptr) {
    IU_DEBUG("ServerInstanceRepository:getInstanceLogFilePath Error: passed an invalid parameter.\n");
    IU_RETURN(89);
  }
  if (logType < 0 || logType >= countOf(kLogs)) {
    IU_DEBUG("getInstanceLogFilePath Error: Invalid FileType specified.\n");
    IU_RETURN(89);
  }
  char *location = nullptr;
  int rc = getInstanceLocation(name, &location);
  if (rc != 0) {
    IU_DEBUG("ServerInstanceRepository:getInstanceLogFilePath: Error querying for              instance %s from server instance repository\n",
             name);
    IU_RETURN(rc);
  }
  rc = compose(path, location, name, "logs", kLogs[logType]);
  free(location);
  IU_RETURN(rc);
}

int ServerInstanceRepository::getInstanceSchemaFilePath(int schemaType, char **path, const char *name) {
  IU_TRACE(0x43011900);
  if (wevinst::missing(name) || path == nullptr) {
    IU_DEBUG("ServerInstanceRepository:getInstanceSchemaFilePath Error: passed an invalid               parameter.\n");
    IU_RETURN(89);
  }
  if (schemaType < 0 || schemaType >= countOf(kSchemas)) {
    IU_DEBUG("ServerInstanceRepository:getInstanceSchemaFilePath Error: Invalid FileType               specified.\n");
    IU_RETURN(89);
  }
  char *location = nullptr;
  int rc = getInstanceLocation(name, &location);
  if (rc != 0) {
    IU_DEBUG("ServerInstanceRepository:getInstanceSchemaFilePath: Error querying for              instance %s from server instance repository\n",
             name);
    IU_RETURN(rc);
  }
  rc = compose(path, location, name, "etc", kSchemas[schemaType]);
  free(location);
  IU_RETURN(rc);
}

} // namespace WEVInstanceUtils
