// dbattach - gives a stopped directory server instance, whose database
// instance is configured, its directory database: created in the database
// instance (or an existing one of that name taken over) and recorded in the
// configuration. For an instance that has its database, -w alone records a
// new administrator password (the change log's too when it uses the same
// administrator).
//
// Every check runs before anything changes; the database is touched only
// after the confirmation.
#include "admin/cmdtools/include/cmdtools.h"
#include "admin/cmdtools/include/instsetup.h"
#include "admin/instance/include/cfginst.h"
#include "admin/tools/frame/toolframe.h"
#include "admin/tools/toolsteps.h"
#include "ossupport/include/osdirs.h"
#include "ossupport/include/osfiles.h"
#include "ossupport/include/osusers.h"
#include "support/include/catmsg.h"
#include "trace/include/traceapi.h"

#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

using WEVInstanceUtils::CfgInst;

constexpr int kMinFreeMB = 80;

char *g_dbUserID = nullptr;
char *g_dbUserPW = nullptr;
char *g_dbName = nullptr;
char *g_DBLocation = nullptr;
bool g_utf8DB = true;
int g_collate = 0; // 0 not given, 1 on, 2 off
bool g_onlySetPW = false;

const toolframe::Tool g_tool{13, "dbattach", __DATE__, __TIME__};

// The collation flag for the database's creation: as given, else on for a
// database in the local code page only.
bool collation() {
  if (g_collate != 0) return g_collate == 1;
  return !g_utf8DB;
}

// -collate [on|off]: the letter c counts only as that whole word; a
// following "on" or "off" is its value, any other word is left to getopt.
int readCollate(int argc, char **argv) {
  if (std::strcmp(argv[optind - 1], "-collate") != 0) return toolframe::usageError(g_tool);
  g_collate = 1;
  if (optind < argc && strcasecmp(argv[optind], "on") == 0) {
    ++optind;
  } else if (optind < argc && strcasecmp(argv[optind], "off") == 0) {
    ++optind;
    g_collate = 2;
  }
  return 0;
}

int parseOption(int c, const char *arg, int argc, char **argv) {
  switch (c) {
  case 'a':
    return toolframe::copyOption(&g_dbUserID, arg);
  case 'w':
    return toolframe::copyOption(&g_dbUserPW, arg);
  case 't':
    return toolframe::copyOption(&g_dbName, arg);
  case 'l': {
    if (toolframe::copyOption(&g_DBLocation, arg) != 0) return 90;
    char resolved[PATH_MAX];
    if (realpath(arg, resolved) != nullptr) return toolframe::copyOption(&g_DBLocation, resolved);
    return 0;
  }
  case 'x':
    g_utf8DB = false;
    return 0;
  case 'c':
    return readCollate(argc, argv);
  default:
    return toolframe::kNotShared;
  }
}

int parseCommandArguments(int argc, char **argv) {
  ldtr_function_local<0x45030200, 33, 0x1000> scope;
  return scope.rc = toolsteps::readOptions(argc, argv, g_tool, ":a:b:c:d:f:I:i:l:nqt:vw:x?", true, parseOption);
}

// The administrator: a valid name, an existing account whose password is
// the one given, in the primary group of the database instance's owner
// (*dbInstance, which the caller frees).
int validateAdministrator(CfgInst &cfg, char **dbInstance) {
  if (!isValidName(g_dbUserID)) {
    PrintMessageCmdLine(13, 1, 17, 1, 0, g_dbUserID);
    return 64;
  }
  if (!doesUserExist(g_dbUserID)) {
    PrintMessageCmdLine(13, 1, 19, 1, 0);
    return 49;
  }
  // The account check examines no password: the password is compared too,
  // so that the message means what it says.
  int rc = isValidUser(g_dbUserID, g_dbUserPW);
  if (rc == 0) rc = isUserPassword(g_dbUserID, g_dbUserPW);
  if (rc != 0) {
    PrintMessageCmdLine(13, 1, 18, 1, 0);
    return rc;
  }
  if (cfg.getDbInstance(dbInstance) != 0 || *dbInstance == nullptr) {
    PrintMessageCmdLine(13, 1, 34, 1, 0);
    return 80;
  }
  // The database instance is also the account that owns it.
  if (strcasecmp(g_dbUserID, *dbInstance) == 0) return 0;
  char *ownerGroup = getUsersPrimaryGroup(*dbInstance);
  char *adminGroup = ownerGroup != nullptr ? getUsersPrimaryGroup(g_dbUserID) : nullptr;
  if (ownerGroup == nullptr) {
    PrintMessageCmdLine(13, 1, 31, 1, 0, *dbInstance);
    rc = 80;
  } else if (adminGroup == nullptr) {
    PrintMessageCmdLine(13, 1, 32, 1, 0, g_dbUserID);
    rc = 80;
  } else if (strcasecmp(ownerGroup, adminGroup) != 0) {
    PrintMessageCmdLine(13, 1, 33, 1, 0, *dbInstance, g_dbUserID);
    rc = 19;
  }
  free(ownerGroup);
  free(adminGroup);
  return rc;
}

// A database to be created needs room at its location; one that exists
// already is taken over as it is.
int validateSpace(const char *dbInstance) {
  cmdSetQX7Instance(dbInstance);
  if (!cmdDoesDatabaseExist(dbInstance, g_dbName) && !isEnoughDriveSpace(kMinFreeMB, g_DBLocation)) {
    PrintMessageCmdLine(13, 1, 21, 1, 0, g_DBLocation);
    return 89;
  }
  return 0;
}

// The location: a directory; a warning when the instance owner's primary
// group may not use it (nor may everyone).
int validateLocation() {
  if (!doesFileExist(g_DBLocation) || !canAccessFile(g_DBLocation) || !isDirectory(g_DBLocation)) {
    PrintMessageCmdLine(13, 1, 20, 1, 0, g_DBLocation);
    return 89;
  }
  char *primaryGroup = getUsersPrimaryGroup(g_dirInstanceName);
  char *owner = nullptr, *group = nullptr;
  int mode = 0;
  int rc = 0;
  if (!getFileOwnersAndPermissions(g_DBLocation, &owner, &group, &mode)) {
    if (trcEventsOn(0x4000000))
      ldtr_formater_global(0x45030400UL).debug(0xC8110000, "getFileOwnersAndPermissions failed.\n");
    PrintMessageCmdLine(13, 1, 38, 1, 0, g_DBLocation);
    rc = 50;
  } else if ((mode & 07) != 07 &&
             (primaryGroup == nullptr || group == nullptr || strcasecmp(group, primaryGroup) != 0 ||
              (mode & 070) != 070)) {
    // An owner whose primary group is unknown cannot be shown to use it.
    PrintMessageCmdLine(13, 1, 37, 1, 0, primaryGroup != nullptr ? primaryGroup : "", g_DBLocation,
                        g_dirInstanceName);
  }
  free(primaryGroup);
  free(owner);
  free(group);
  return rc;
}

int validateArguments() {
  ldtr_function_local<0x45030400, 33, 0x1000> scope;
  int rc = validateCmdUtility(&g_dirInstanceName, &g_configFile, false, false, true, false);
  if (rc != 0) return scope.rc = rc;
  CfgInst cfg(g_dirInstanceName, g_configFile, true);
  if (!cfg.isDBInstanceConfigured()) {
    PrintMessageCmdLine(13, 1, 13, 1, 0, g_dirInstanceName);
    return scope.rc = 32;
  }
  if (cfg.isDatabaseConfigured()) {
    if (g_dbName != nullptr || g_dbUserID != nullptr) {
      PrintMessageCmdLine(13, 1, 14, 1, 0, g_dirInstanceName);
      return scope.rc = 68;
    }
    if (g_dbUserPW != nullptr) {
      g_onlySetPW = true;
      return scope.rc = 0;
    }
    PrintMessageCmdLine(13, 1, 12, 1, 0);
    return scope.rc = 89;
  }
  if (g_DBLocation == nullptr || g_dbName == nullptr || g_dbUserID == nullptr) {
    PrintMessageCmdLine(13, 1, 12, 1, 0);
    return scope.rc = 89;
  }
  if (g_dbUserPW == nullptr) {
    if (g_noPromptMode) {
      PrintMessageCmdLine(13, 1, 16, 1, 0);
      return scope.rc = 89;
    }
    g_dbUserPW = getPwdWithoutDisplaying(15, 13);
    if (g_dbUserPW == nullptr) {
      PrintMessageCmdLine(13, 1, 18, 1, 0);
      return scope.rc = 49;
    }
  }
  char *dbInstance = nullptr;
  rc = validateAdministrator(cfg, &dbInstance);
  if (rc == 0) rc = validateLocation();
  if (rc == 0) rc = validateSpace(dbInstance);
  free(dbInstance);
  if (rc != 0) return scope.rc = rc;
  if (!isValidName(g_dbName)) {
    PrintMessageCmdLine(13, 1, 27, 1, 0, g_dbName);
    return scope.rc = 64;
  }
  if (strcasecmp(g_dbName, "ldapclog") == 0 || strcasecmp(g_dbName, "ldapclgb") == 0) {
    PrintMessageCmdLine(13, 1, 36, 1, 0, g_dbName);
    return scope.rc = 64;
  }
  return scope.rc = 0;
}

int printSummary() {
  ldtr_function_local<0x45030300, 33, 0x1000> scope;
  toolframe::printSummaryHeader();
  if (g_onlySetPW) {
    PrintMessageCmdLine(13, 1, 22, 0, 0);
  } else {
    PrintMessageCmdLine(13, 1, 23, 0, 0, g_dbName);
    PrintMessageCmdLine(13, 1, 24, 0, 0, g_dbName, g_DBLocation);
  }
  return scope.rc = toolframe::confirm();
}

// Password-only mode: the directory database's password, and the change
// log's when it uses the same administrator; only the first decides.
int setPassword() {
  CfgInst cfg(g_dirInstanceName, g_configFile, true);
  PrintMessageCmdLine(13, 1, 28, 0, 1);
  const int rc = cfg.setDbUserPW(g_dbUserPW);
  if (cfg.isChangeLogConfigured()) {
    char *changeLogUser = nullptr, *dbUser = nullptr;
    if (cfg.getChangeLogDbUserId(&changeLogUser) != 0 || cfg.getDbUserId(&dbUser) != 0) {
      if (trcEventsOn(0x4000000))
        ldtr_formater_global(0x45030100UL).debug(0xC8110000, "Error: Failed to retrieve changeLog database user ID.\n");
    } else if (changeLogUser != nullptr && dbUser != nullptr && strcasecmp(changeLogUser, dbUser) == 0 &&
               cfg.setChangeLogDbUserPW(g_dbUserPW) != 0) {
      if (trcEventsOn(0x4000000))
        ldtr_formater_global(0x45030100UL).debug(0xC8110000, "Error: Failed to set changeLog database user PW.\n");
    }
    free(changeLogUser);
    free(dbUser);
  }
  if (rc == 0)
    PrintMessageCmdLine(13, 1, 29, 0, 1);
  else
    PrintMessageCmdLine(13, 1, 30, 1, 1);
  return rc;
}

int configure() {
  if (g_onlySetPW) return setPassword();
  return addDatabase(g_dirInstanceName, g_dbName, g_dbUserID, g_dbUserPW, g_DBLocation, g_utf8DB, collation(),
                     g_configFile, false, nullptr, nullptr);
}

} // namespace

int main(int argc, char **argv) {
  ldtr_function_local<0x45030100, 33, 0x1000> scope;
  initCommandLineUtility();
  scope.rc = toolsteps::run(
      argc, argv, true, {parseCommandArguments, validateArguments, printSummary, configure, true},
      [] { PrintMessageCmdLine(13, 1, 25, 1, 1); }, [] { PrintMessageCmdLine(13, 1, 26, 1, 1); });
  return static_cast<int>(scope.rc);
}
