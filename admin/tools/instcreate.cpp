// instcreate - creates a directory server instance for the account of the
// same name, with its database instance when the relational back end is
// installed; with -C adds the database instance to an existing instance.
// Run as "instcreate instmigrate ..." it is the migration front end: it
// creates the instance and migrates the schema and configuration files of
// an earlier release's backup into it.
//
// Every precondition is checked before anything changes; a creation whose
// later step fails removes the new instance again, so a run leaves either a
// complete instance or none.
#include "admin/cmdtools/include/cmdtools.h"
#include "admin/cmdtools/include/instconflict.h"
#include "admin/cmdtools/include/instsetup.h"
#include "admin/instance/include/cfginst.h"
#include "admin/instance/include/instutils.h"
#include "admin/tools/frame/toolframe.h"
#include "admin/upgrade/include/upgrade.h"
#include "ossupport/include/osdirs.h"
#include "ossupport/include/osfiles.h"
#include "ossupport/include/osipaddr.h"
#include "ossupport/include/ospaths.h"
#include "ossupport/include/osusers.h"
#include "security/include/aes_keygen.h"
#include "support/include/catmsg.h"
#include "support/include/debuglog.h"
#include "trace/include/traceapi.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using WEVInstConflictResolution::InstConflictResolution;
using WEVInstanceUtils::CfgInst;
using WEVInstanceUtils::ServerInstanceRepository;

constexpr int kMinFreeMB = 30;
const char kOwnersGroup[] = "wevldap";
const char kDefaultDescription[] = "ORV Melvar Directory Server Instance V6.0";

char *g_dirInstanceLocation = nullptr;
// Pairwise different until given, so the check that the ports differ only
// ever concerns ports that were given; the generator fills those below 1.
int g_serverPort = -1;
int g_serverSecurePort = -2;
int g_daemonPort = -3;
int g_daemonSecurePort = -4;
char **g_ipAddresses = nullptr;
char *g_instDescription = nullptr;
char *g_encryptionSeed = nullptr;
char *g_dbInstance = nullptr;
bool g_wasTGiven = false;
bool g_justCfgDBInst = false;
char *g_remoteDbServerName = nullptr;
char *g_remoteDbServiceName = nullptr;
bool g_isMigrating = false;
char *g_backedDir = nullptr;
char *g_versionNumber = nullptr;
// The backup's database instance, database and change-log database that
// exist on this system and are kept by the migration.
bool g_preserveDBInstance = false;
bool g_preserveDB = false;
bool g_preserveChangeLog = false;

toolframe::Tool g_tool{0, "instcreate", __DATE__, __TIME__};

void freeList(char **list) {
  if (list == nullptr) return;
  for (char **p = list; *p != nullptr; ++p) free(*p);
  free(list);
}

int parseOption(int c, const char *arg) {
  switch (c) {
  case 'l': {
    if (toolframe::copyOption(&g_dirInstanceLocation, arg) != 0) return 90;
    char resolved[PATH_MAX];
    if (realpath(arg, resolved) != nullptr) return toolframe::copyOption(&g_dirInstanceLocation, resolved);
    return 0;
  }
  case 'p':
    return toolframe::readPort(arg, &g_serverPort, [] { PrintMessageCmdLine(17, 1, 5, 1, 0); });
  case 's':
    return toolframe::readPort(arg, &g_serverSecurePort, [] { PrintMessageCmdLine(17, 1, 6, 1, 0); });
  case 'a':
    return toolframe::readPort(arg, &g_daemonPort, [] { PrintMessageCmdLine(17, 1, 3, 1, 0); });
  case 'c':
    return toolframe::readPort(arg, &g_daemonSecurePort, [] { PrintMessageCmdLine(17, 1, 4, 1, 0); });
  case 'i': {
    if (strcasecmp(arg, "all") == 0) return 0;
    char **list = parseAndValidateIPs(arg);
    if (list == nullptr) return 89;
    freeList(g_ipAddresses);
    g_ipAddresses = list;
    return 0;
  }
  case 'e':
    return toolframe::copyOption(&g_encryptionSeed, arg);
  case 'r':
    return toolframe::copyOption(&g_instDescription, arg);
  case 't':
    if (toolframe::copyOption(&g_dbInstance, arg) != 0) return 90;
    if (!g_rdbmInstalled) {
      PrintMessageCmdLine(17, 1, 12, 1, 0);
      return 52;
    }
    g_wasTGiven = true;
    return 0;
  case 'C':
    if (g_isMigrating) return toolframe::usageError(g_tool);
    if (!g_rdbmInstalled) {
      PrintMessageCmdLine(17, 1, 116, 1, 0);
      return 52;
    }
    g_justCfgDBInst = true;
    return 0;
  case 'u': {
    if (toolframe::copyOption(&g_backedDir, arg) != 0) return 90;
    if (!g_isMigrating) return toolframe::usageError(g_tool);
    struct stat st;
    if (stat(arg, &st) != 0 || !S_ISDIR(st.st_mode)) {
      PrintMessageCmdLine(20, 1, 3, 1, 0, arg);
      return 89;
    }
    char *missing = nullptr;
    const bool complete = verifyBackupDir(arg, &missing, true);
    free(missing);
    return complete ? 0 : 89;
  }
  case 'P':
    return toolframe::copyOption(&g_remoteDbServerName, arg);
  case 'S':
    return toolframe::copyOption(&g_remoteDbServiceName, arg);
  default:
    return toolframe::sharedOption(c, arg, g_tool, "Ibdnqv");
  }
}

int parseCommandArguments(int argc, char **argv) {
  ldtr_function_local<0x45010200, 33, 0x1000> scope;
  // The mode word, in any case, is taken off the line and names the
  // program in the usage and version texts.
  std::vector<char *> args(argv, argv + argc);
  if (argc >= 2 && strcasecmp(argv[1], "instmigrate") == 0) {
    g_isMigrating = true;
    g_tool.usage = 1;
    g_tool.program = "instmigrate";
    args.erase(args.begin() + 1);
  } else if (argc >= 2 && strcasecmp(argv[1], "instcreate") == 0) {
    args.erase(args.begin() + 1);
  }
  const int n = static_cast<int>(args.size());
  args.push_back(nullptr);
  if (n < 2) return scope.rc = toolframe::usageError(g_tool);
  if (toolframe::onlyHelp(n, args.data())) {
    printUsage(g_tool.usage, 0, g_tool.program);
    std::exit(0);
  }
  int c;
  bool first = true;
  const char *options = toolframe::options(":a:b:Cc:d:e:I:i:l:np:P:qr:s:S:t:u:v?");
  while ((c = getopt(n, args.data(), options)) != -1) {
    first = false;
    const int rc = parseOption(c, optarg);
    if (rc != 0) return scope.rc = rc;
  }
  if (first) return scope.rc = toolframe::noOptionGiven(g_tool);
  return scope.rc = 0;
}

// Whether the owner may read, write and enter the location: through the
// "other" bits, the bits of the owner's primary group, or as the
// location's owner.
bool ownerMayUse(int mode, const char *dirOwner, const char *dirGroup, const char *primaryGroup) {
  if ((mode & 07) == 07) return true;
  if (primaryGroup != nullptr && dirGroup != nullptr && strcasecmp(dirGroup, primaryGroup) == 0 &&
      (mode & 070) == 070)
    return true;
  return dirOwner != nullptr && strcasecmp(dirOwner, g_dirInstanceName) == 0 && (mode & 0700) == 0700;
}

// The checks of the database instance (name, account, group memberships,
// not used by another instance): 0 or the code after its message.
int validateDBInstance(InstConflictResolution &conflicts) {
  if (g_dbInstance == nullptr && toolframe::copyOption(&g_dbInstance, g_dirInstanceName) != 0) return 90;
  if (g_isMigrating) {
    // The backup's own database instance, when it is still on this system,
    // replaces the one given or assumed.
    const int rc = checkMigDBInfo(g_backedDir, g_noPromptMode, &g_dbInstance, g_versionNumber, g_wasTGiven,
                                  &g_preserveDBInstance, &g_preserveDB, &g_preserveChangeLog);
    if (rc != 0) return rc;
    if (g_dbInstance == nullptr) return 90;
  }
  if (!isValidName(g_dbInstance) || std::strcmp(g_dbInstance, "root") == 0) {
    PrintMessageCmdLine(17, 1, 9, 1, 0, g_dbInstance);
    return 64;
  }
  if (!doesUserExist(g_dbInstance)) {
    PrintMessageCmdLine(17, 1, 10, 1, 0, g_dbInstance);
    return 49;
  }
  char *group = getUsersPrimaryGroup(g_dbInstance);
  if (group == nullptr) {
    PrintMessageCmdLine(17, 1, 99, 1, 0, g_dbInstance);
    return 80;
  }
  int rc = 0;
  if (!isValidName(group)) {
    PrintMessageCmdLine(17, 1, 98, 1, 0, group, g_dbInstance);
    rc = 64;
  } else if (strcasecmp(g_dbInstance, g_dirInstanceName) != 0 && !isMemberOfGroup(g_dirInstanceName, group)) {
    PrintMessageCmdLine(17, 1, 100, 1, 0, g_dirInstanceName, group, g_dbInstance);
    rc = 19;
  } else if (!isMemberOfGroup("root", group)) {
    PrintMessageCmdLine(17, 1, 102, 1, 0, group, g_dbInstance);
    rc = 19;
  } else if (!conflicts.isDBInstanceAvailable(g_dirInstanceName, g_dbInstance)) {
    PrintMessageCmdLine(17, 1, 60, 1, 0, g_dbInstance);
    rc = 49;
  }
  free(group);
  return rc;
}

// The existing instance of -C: stopped, current, its database instance not
// yet configured; its location from the repository.
int validateExisting() {
  int rc = validateCmdUtility(&g_dirInstanceName, &g_configFile, false, false, true, false);
  if (rc != 0) return rc;
  {
    CfgInst cfg(g_dirInstanceName, g_configFile, true);
    if (cfg.isDBInstanceConfigured()) {
      PrintMessageCmdLine(17, 1, 117, 1, 0, g_dirInstanceName);
      return 68;
    }
  }
  ServerInstanceRepository repository;
  char *location = nullptr;
  if (repository.getInstanceLocation(g_dirInstanceName, &location) != 0 || location == nullptr) {
    free(location);
    PrintMessageCmdLine(17, 1, 124, 0, 1, g_dirInstanceName);
    return 80;
  }
  free(g_dirInstanceLocation);
  g_dirInstanceLocation = location;
  return 0;
}

// The owner account and the location of a new instance.
int validateNewOwnerAndLocation(char **primaryGroup) {
  if (!isValidName(g_dirInstanceName) || strcasecmp(g_dirInstanceName, "root") == 0) {
    PrintMessageCmdLine(17, 1, 8, 1, 0, g_dirInstanceName);
    return 64;
  }
  if (!doesUserExist(g_dirInstanceName)) {
    PrintMessageCmdLine(17, 1, 11, 1, 0, g_dirInstanceName);
    return 49;
  }
  *primaryGroup = getUsersPrimaryGroup(g_dirInstanceName);
  if (*primaryGroup == nullptr) {
    PrintMessageCmdLine(17, 1, 97, 1, 0, g_dirInstanceName);
    return 80;
  }
  if (!isValidName(*primaryGroup)) {
    PrintMessageCmdLine(17, 1, 96, 1, 0, *primaryGroup, g_dirInstanceName);
    return 64;
  }
  if (!isMemberOfGroup(g_dirInstanceName, kOwnersGroup)) {
    PrintMessageCmdLine(17, 1, 101, 1, 0, g_dirInstanceName);
    return 19;
  }
  if (g_isMigrating) {
    const int rc = validateMigVersion(g_backedDir, &g_versionNumber);
    if (rc != 0) return rc;
  }
  if (g_dirInstanceLocation == nullptr) {
    g_dirInstanceLocation = getUserHomeDir(g_dirInstanceName);
    if (g_dirInstanceLocation == nullptr) {
      PrintMessageCmdLine(17, 1, 56, 1, 0, g_dirInstanceName);
      return 80;
    }
  }
  struct stat st;
  if (stat(g_dirInstanceLocation, &st) != 0 || !S_ISDIR(st.st_mode) || access(g_dirInstanceLocation, X_OK) != 0) {
    PrintMessageCmdLine(17, 1, 58, 1, 0, g_dirInstanceLocation);
    return 89;
  }
  if (!isEnoughDriveSpace(kMinFreeMB, g_dirInstanceLocation)) {
    PrintMessageCmdLine(17, 1, 80, 1, 0, g_dirInstanceLocation);
    return 89;
  }
  return 0;
}

int validateLocationPermissions(const char *primaryGroup) {
  char *owner = nullptr, *group = nullptr;
  int mode = 0;
  if (!getFileOwnersAndPermissions(g_dirInstanceLocation, &owner, &group, &mode)) {
    if (trcEventsOn(0x4000000))
      ldtr_formater_global(0x45010400UL).debug(0xC8110000, "getFileOwnersAndPermissions failed.\n");
    PrintMessageCmdLine(17, 1, 123, 1, 0, g_dirInstanceLocation);
    free(owner);
    free(group);
    return 50;
  }
  const bool usable = ownerMayUse(mode, owner, group, primaryGroup);
  free(owner);
  free(group);
  if (!usable) {
    PrintMessageCmdLine(17, 1, 122, 1, 0, g_dirInstanceLocation, g_dirInstanceName);
    return 50;
  }
  return 0;
}

// The ports, the listen addresses and the seed of a new instance.
int validatePortsAndSeed(InstConflictResolution &conflicts) {
  for (char **a = g_ipAddresses; a != nullptr && *a != nullptr; ++a) {
    if (!isValidIPAddressOnSystem(*a)) {
      PrintMessageCmdLine(17, 1, 93, 1, 0, *a);
      return 89;
    }
  }
  // Ports not given come from the backup (the daemon's only from releases
  // that had one); the rest are generated below.
  if (g_isMigrating && getPreviousPorts(g_backedDir, g_versionNumber, &g_serverPort, &g_serverSecurePort,
                                        &g_daemonPort, &g_daemonSecurePort) == 0)
    return 89;
  const int ports[] = {g_serverPort, g_serverSecurePort, g_daemonPort, g_daemonSecurePort};
  for (int i = 0; i < 4; ++i) {
    for (int j = i + 1; j < 4; ++j) {
      if (ports[i] == ports[j]) {
        PrintMessageCmdLine(17, 1, 94, 1, 0);
        return 89;
      }
    }
  }
  int rc = verifyPortsAreAvaliable(g_dirInstanceName, g_serverPort, g_serverSecurePort, g_daemonPort,
                                   g_daemonSecurePort, g_ipAddresses);
  if (rc != 0) return rc;
  conflicts.generatePorts(&g_serverPort, &g_serverSecurePort, &g_daemonPort, &g_daemonSecurePort);
  if (g_encryptionSeed == nullptr) {
    if (g_noPromptMode) {
      PrintMessageCmdLine(17, 1, 18, 1, 0);
      return 89;
    }
    // A line too long for the prompt reader comes back null: refused as a
    // bad seed, never cut to what fits.
    g_encryptionSeed = getPwdWithoutDisplaying(17, 17);
    if (g_encryptionSeed == nullptr) {
      PrintMessageCmdLine(17, 1, 92, 1, 0);
      return 89;
    }
  }
  if (validateCryptoString(g_encryptionSeed, 0) != 0) {
    PrintMessageCmdLine(17, 1, 92, 1, 0);
    return 89;
  }
  if (g_instDescription == nullptr && toolframe::copyOption(&g_instDescription, kDefaultDescription) != 0) return 90;
  return 0;
}

// On a new machine the repository's base folder does not exist yet (the
// repository makes only its own folder in it).
void makeRepositoryBase() {
  if (geteuid() != 0) return;
  char *path = ServerInstanceRepository().getRepositoryPath();
  if (path == nullptr) return;
  std::string base = path;
  free(path);
  for (int level = 0; level < 2; ++level) base.erase(base.rfind('/'));
  makeMissingLevels(base.c_str(), "root", "root", 0755);
}

int validateArguments() {
  ldtr_function_local<0x45010400, 33, 0x1000> scope;
  makeRepositoryBase();
  if (!canWriteInstRepository()) return scope.rc = 50;
  if (g_dirInstanceName == nullptr) {
    PrintMessageCmdLine(17, 1, 7, 1, 0);
    return scope.rc = 89;
  }
  if (g_isMigrating && g_backedDir == nullptr) {
    PrintMessageCmdLine(20, 1, 34, 1, 0);
    return scope.rc = 89;
  }
  {
    ServerInstanceRepository repository;
    const bool exists = repository.doesInstanceExist(g_dirInstanceName);
    if (g_justCfgDBInst && !exists) {
      PrintMessageCmdLine(17, 1, 115, 1, 0, g_dirInstanceName);
      return scope.rc = 32;
    }
    if (!g_justCfgDBInst && exists) {
      PrintMessageCmdLine(17, 1, 76, 1, 0, g_dirInstanceName);
      return scope.rc = 68;
    }
  }
  if (!isCurrentProcessOwner_Root()) return scope.rc = 19;
  char *primaryGroup = nullptr;
  int rc = g_justCfgDBInst ? validateExisting() : validateNewOwnerAndLocation(&primaryGroup);
  if (rc == 0 && g_justCfgDBInst) primaryGroup = getUsersPrimaryGroup(g_dirInstanceName);
  if (rc == 0) rc = validateLocationPermissions(primaryGroup);
  free(primaryGroup);
  if (rc != 0) return scope.rc = rc;
  InstConflictResolution conflicts;
  if (conflicts.loadConfigurationData() != 0) return scope.rc = 80;
  if (g_rdbmInstalled) {
    rc = validateDBInstance(conflicts);
    if (rc != 0) return scope.rc = rc;
  }
  if (!g_justCfgDBInst) rc = validatePortsAndSeed(conflicts);
  return scope.rc = rc;
}

int printSummary() {
  ldtr_function_local<0x45010300, 33, 0x1000> scope;
  toolframe::printSummaryHeader();
  if (!g_justCfgDBInst) {
    PrintMessageCmdLine(17, 1, 20, 0, 0, g_dirInstanceName);
    if (g_isMigrating) PrintMessageCmdLine(20, 1, 29, 0, 0, g_backedDir);
    PrintMessageCmdLine(17, 1, 57, 0, 0, g_dirInstanceLocation);
    for (char **a = g_ipAddresses; a != nullptr && *a != nullptr; ++a) PrintMessageCmdLine(17, 1, 84, 0, 0, *a);
    PrintMessageCmdLine(17, 1, 13, 0, 0, g_serverPort);
    PrintMessageCmdLine(17, 1, 14, 0, 0, g_serverSecurePort);
    PrintMessageCmdLine(17, 1, 15, 0, 0, g_daemonPort);
    PrintMessageCmdLine(17, 1, 16, 0, 0, g_daemonSecurePort);
    PrintMessageCmdLine(17, 1, 19, 0, 0, g_instDescription);
  }
  if (g_rdbmInstalled) PrintMessageCmdLine(17, 1, 21, 0, 0, g_dbInstance);
  return scope.rc = toolframe::confirm();
}

// An 89 of an operation is no usage error of the caller's: it is reported
// as an internal failure.
int operationResult(int rc) {
  if (rc != 89) return rc;
  PrintMessageCmdLine(17, 1, 23, 1, 1);
  return 80;
}

int createInstance() {
  if (!g_justCfgDBInst) {
    const int rc = addInstance(g_dirInstanceName, g_dirInstanceLocation, g_serverPort, g_serverSecurePort,
                               g_daemonPort, g_daemonSecurePort, g_ipAddresses, g_instDescription, g_encryptionSeed);
    if (rc != 0) {
      // A late port conflict leaves the instance registered for its
      // removal: no half-made instance stays behind.
      removeInstance(g_dirInstanceName);
      return operationResult(rc);
    }
  }
  if (g_isMigrating) {
    const int rc = migrateInstance(g_versionNumber, g_dirInstanceName, g_backedDir, g_preserveDBInstance,
                                   g_preserveDB, g_preserveChangeLog);
    if (rc != 0) {
      removeInstance(g_dirInstanceName);
      return operationResult(rc);
    }
  }
  // A kept database instance of the backup is configured by the migration.
  if (g_rdbmInstalled && !(g_isMigrating && g_preserveDBInstance)) {
    const int rc = addDBInstance(g_dirInstanceName, g_dbInstance, g_remoteDbServerName, g_remoteDbServiceName, false);
    if (rc != 0) {
      if (!g_justCfgDBInst) removeInstance(g_dirInstanceName);
      return operationResult(rc);
    }
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  ldtr_function_local<0x45010100, 33, 0x1000> scope;
  initCommandLineUtility();
  int rc = 0;
  g_rdbmInstalled = isRDBMComponentInstalled();
  if (g_rdbmInstalled) rc = loadDbUtilsShared();
  if (rc == 0) rc = parseCommandArguments(argc, argv);
  if (rc == 0) rc = validateArguments();
  if (rc == 0) rc = setCommandLogging(nullptr, nullptr);
  if (rc == 0) rc = printSummary();
  if (rc == 0) rc = createInstance();
  scope.rc = toolframe::endRun(
      rc, [] { PrintMessageCmdLine(17, 1, 23, 1, 1); }, [] { PrintMessageCmdLine(17, 1, 24, 1, 1); });
  return static_cast<int>(scope.rc);
}
