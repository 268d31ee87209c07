// paths.cpp - paths of the installation and of the variable data.
//
// Every path is built anew at each call from "WEV_LDAP_HOME" (or the fixed
// default), so a tool that changes the variable sees the change at once.
// The variable-data directory is fixed and does not follow the installation.
#include "ossupport/include/osenv.h"
#include "ossupport/include/osfiles.h"
#include "ossupport/include/ospaths.h"
#include "ossupport/os_trace.h"

#include <cstdlib>
#include <cstring>

using wevos::kDebugLevel;

const char *rdbm_lib = "/lib/libdbadmin.so";

namespace {

const char kDefaultInstall[] = "/opt/ORV/ldap/V6.0";
const char kVarBase[] = "/var/wevldap/V6.0";

// base + "/" + leaf, releasing base; null when it cannot be built.
char *joinAndRelease(char *base, const char *leaf) {
  char *path = nullptr;
  if (wev_asprintf(&path, "%s/%s", base, leaf) == -1)
    path = nullptr;
  free(base);
  return path;
}

} // namespace

extern "C" char *getWEVInstallPath(void) {
  OS_TRACE(0x3E080300);
  char *value = getEnvVar("WEV_LDAP_HOME");
  if (value == nullptr)
    value = strdup(kDefaultInstall);
  if (value == nullptr)
    return nullptr;
  size_t n = strlen(value);
  if (n > 0 && (value[n - 1] == '/' || value[n - 1] == '\\'))
    value[n - 1] = '\0';
  return value;
}

extern "C" char *getQX7InstallPath(void) {
  OS_TRACE(0x3E080400);
  char *install = getWEVInstallPath();
  if (install == nullptr) {
    OS_DEBUG(kDebugLevel, "getQX7InstallPath: Unable to find WEV install path.\n");
    return nullptr;
  }
  char *path = joinAndRelease(install, "qx7");
  if (path == nullptr)
    OS_DEBUG(kDebugLevel, "getQX7InstallPath: wev_asprintf failed.\n");
  return path;
}

extern "C" bool isRDBMComponentInstalled(void) {
  OS_TRACE(0x3E080500);
  char *install = getWEVInstallPath();
  if (install == nullptr) {
    OS_DEBUG(kDebugLevel, "isRDBMComponentInstalled: Unable to locate WEV install directory.\n");
    return false;
  }
  char *path = nullptr;
  if (wev_asprintf(&path, "%s%s", install, rdbm_lib) == -1)
    path = nullptr;
  OS_DEBUG(kDebugLevel, "isRDBMComponentInstalled: searching for file '%s'.\n", path);
  bool installed = path != nullptr && doesFileExist(path);
  free(install);
  free(path);
  return installed;
}

extern "C" char *getWEVBaseSchemaDirPath(const char *release) {
  OS_TRACE(0x3E080600);
  if (release == nullptr) {
    OS_DEBUG(kDebugLevel, "getWEVBaseSchemaDirPath: passed a NULL pointer.\n");
    return nullptr;
  }
  char *install = getWEVInstallPath();
  if (install == nullptr)
    return nullptr;
  char *path = nullptr;
  if (wev_asprintf(&path, "%s/etc/SchemaV%s", install, release) == -1)
    path = nullptr;
  free(install);
  return path;
}

extern "C" char *getAdminLogsPath(int type) {
  OS_TRACE(0x3E080700);
  static const char *const kNames[] = {"wevadmqx7.log", "wevadmqx7cmds.log", "wevadm.log"};
  if (type < 0 || type > 2) {
    OS_DEBUG(kDebugLevel, "getAdminLogsPath:: Invalid file Type specified.\n");
    return nullptr;
  }
  char *base = getWEVVarBasePath();
  if (base == nullptr) {
    OS_DEBUG(kDebugLevel, "getAdminLogsPath: Unable to get var bast path.\n");
    return nullptr;
  }
  char *path = joinAndRelease(base, kNames[type]);
  if (path == nullptr)
    OS_DEBUG(kDebugLevel, "getAdminLogsPath: wev_asprintf failed\n");
  return path;
}

extern "C" char *getWEVVarBasePath(void) {
  OS_TRACE(0x3E080800);
  return strdup(kVarBase);
}

extern "C" char *getWEVInstallLibPath(void) {
  OS_TRACE(0x3E080900);
  char *install = getWEVInstallPath();
  if (install == nullptr) {
    OS_DEBUG(kDebugLevel, "getWEVInstallLibPath: Unable to find install path.\n");
    return nullptr;
  }
  char *path = joinAndRelease(install, "lib");
  if (path == nullptr)
    OS_DEBUG(kDebugLevel, "getWEVInstallLibPath: wev_asprintf failed.\n");
  return path;
}

extern "C" char *getWEVInstallSbinPath(void) {
  OS_TRACE(0x3E080A00);
  char *install = getWEVInstallPath();
  if (install == nullptr) {
    OS_DEBUG(kDebugLevel, "getWEVInstallSbinPath: Unable to find install path.\n");
    return nullptr;
  }
  char *path = joinAndRelease(install, "sbin");
  if (path == nullptr)
    OS_DEBUG(kDebugLevel, "getWEVInstallSbinPath: wev_asprintf failed.\n");
  return path;
}

extern "C" char *getWEVScriptrunnerFilePath(void) {
  OS_TRACE(0x3E080B00);
  char *sbin = getWEVInstallSbinPath();
  if (sbin == nullptr) {
    OS_DEBUG(kDebugLevel, "getWEVScriptrunnerFilePath: Unable to find sbin path.\n");
    return nullptr;
  }
  char *path = joinAndRelease(sbin, "32/scriptrunner");
  if (path == nullptr)
    OS_DEBUG(kDebugLevel, "getWEVScriptrunnerFilePath: wev_asprintf failed.\n");
  return path;
}
