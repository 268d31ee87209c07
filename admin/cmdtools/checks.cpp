// checks.cpp - the checks an instance tool runs before it changes an
// instance, and the three checks tools use on their own: the ports of a
// new instance, the root user, and a list of listen addresses.
#include "admin/cmdtools/include/cmdtools.h"

#include "admin/cmdtools/cmd_trace.h"
#include "admin/cmdtools/include/instconflict.h"
#include "admin/cmdtools/include/instfiles.h"
#include "admin/instance/include/cfginst.h"
#include "admin/instance/include/instutils.h"
#include "ossupport/include/osfiles.h"
#include "ossupport/include/osipaddr.h"
#include "ossupport/include/osusers.h"
#include "support/include/catmsg.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

// Decides whether a tool may work on an instance, printing a message for most refusals and
// returning a code. runChecks goes from the repository to the instance, its files, its version,
// its keys and at last its opened configuration, each check relying on what the earlier ones
// found. CheckState holds what a run acquires, so a check can simply return. The stand-alone
// checks cover ports, the root user and listen addresses, and share the repository lookups and the
// same message catalog for most of their output. The functions with C linkage are the entry
// points.
const char kSupportedVersion[] = "6.0";
// What the address table of the tools holds: 40 addresses, each in a
// buffer of 1000 bytes.
const size_t kMaxAddresses = 40;
// The terminating null is included, so an address may have at most 999 characters.
const size_t kMaxAddressBytes = 1000;

// The path of an instance file of the repository; null when none.
char *instanceFile(const char *name, int type) {
  // The caller frees the path. A lookup that fails and one that gives no path both end as null, so
  // callers have one case to test.
  WEVInstanceUtils::ServerInstanceRepository repository;
  char *path = nullptr;
  if (repository.getInstanceFilePath(name, type, &path) != 0) {
    free(path);
    return nullptr;
  }
  return path;
}

// Releases what one run of the checks held.
struct CheckState {
  // Each member starts as null, so a run that stops early releases only what it had got so far.
  std::unique_ptr<WEVInstanceUtils::CfgInst> config;
  char *cryptoSync = nullptr;
  aes_key_data *keyData = nullptr;
  char *version = nullptr;
  char *cfgStash = nullptr;
  char *dirStash = nullptr;
  ~CheckState() {
    // Closed explicitly, because members are destroyed after the destructor's body; without this
    // line the configuration would outlive the key data and strings freed below.
    config.reset();
    free(cryptoSync);
    freeAesKeyData(keyData);
    free(version);
    free(cfgStash);
    free(dirStash);
  }
};

// Returns 0 or the code of the first check that failed: 89 for null arguments, 50 for access, 32
// for an unknown instance, 51 for a running one, 49 for keys that don't load, 19 for an instance
// that doesn't fit, 80 for other failures. A name or path that was null on entry is filled in and
// stays with the caller, even when a later check fails.
int runChecks(char **instanceName, char **configFile, bool allowProxy, bool needWrite, bool requireStopped,
              bool adminDaemon) {
  if (instanceName == nullptr || configFile == nullptr) {
    CT_DEBUG("validateCmdUtility:  passed a null value.\n");
    return 89;
  }
  // needWrite concerns the repository only. The configuration file must be writable in either
  // case, as tested further down.
  if (!(needWrite ? canWriteInstRepository() : canReadInstRepository())) return 50;
  if (*instanceName == nullptr) {
    const int rc = getInstanceName(instanceName);
    if (rc != 0 || *instanceName == nullptr) {
      // Code 94 from the name lookup has a message of its own, 111; other failures print message
      // 1.
      PrintMessageCmdLine(29, 1, rc == 94 ? 111 : 1, 1, 0);
      return 32;
    }
  }
  const char *name = *instanceName;
  CheckState s;
  {
    WEVInstanceUtils::ServerInstanceRepository repository;
    if (!repository.doesInstanceExist(name)) {
      PrintMessageCmdLine(29, 1, 87, 1, 0, name);
      return 32;
    }
  }
  // Checked before any file or key is read, so a tool that needs a stopped instance gives up
  // early.
  if (requireStopped) {
    const int rc = checkInstanceStopped(name, adminDaemon);
    if (rc != 0) return rc;
  }
  if (*configFile == nullptr) {
    WEVInstanceUtils::ServerInstanceRepository repository;
    char *path = nullptr;
    const int rc = repository.getInstanceFilePath(name, WEVInstanceUtils::INST_FILE_CONFIG, &path);
    if (rc != 0 || path == nullptr) {
      free(path);
      CT_DEBUG("validateCmdUtility: get the config file.");
      PrintMessageCmdLine(29, 1, 90, 1, 0, name);
      return rc != 0 ? rc : 80;
    }
    *configFile = path;
  }
  if (!doesFileExist(*configFile) || !canWriteToFile(*configFile)) {
    CT_DEBUG("validateCmdUtility: canWriteToFile say the file cannot be write.");
    PrintMessageCmdLine(29, 1, 91, 1, 0, name, *configFile);
    return 50;
  }
  {
    WEVInstanceUtils::ServerInstanceRepository repository;
    // Code 16 stands for an entry without a version. With "6.0" as the supported one, an entry
    // saying "6.1" is refused with 19.
    const int rc = repository.getInstanceVersion(name, &s.version);
    // An entry without a version passes; one whose version cannot be read
    // is not known to be of this release.
    if (rc != 16 && (rc != 0 || s.version == nullptr || strcasecmp(s.version, kSupportedVersion) != 0)) {
      PrintMessageCmdLine(29, 1, 92, 1, 0, name, kSupportedVersion);
      return 19;
    }
  }
  s.cfgStash = instanceFile(name, WEVInstanceUtils::INST_FILE_CFG_KEYSTASH);
  if (s.cfgStash == nullptr) {
    CT_DEBUG("validateCmdUtility:  Unable to get the instance specific cfg keystash file path.\n");
    return 80;
  }
  // Permissions are tested before the key is read, so a stash file that fails the test is never
  // loaded.
  if (checkFilePerms(s.cfgStash) != 0) {
    PrintMessageCmdLine(29, 1, 93, 1, 0, s.cfgStash);
    return 50;
  }
  if (setAESKeyData(s.cfgStash, &s.keyData) != 0 || s.keyData == nullptr) {
    PrintMessageCmdLine(29, 1, 95, 1, 0, s.cfgStash);
    return 49;
  }
  s.dirStash = instanceFile(name, WEVInstanceUtils::INST_FILE_DIR_KEYSTASH);
  if (s.dirStash == nullptr) {
    CT_DEBUG("validateCmdUtility:  Unable to get the instance specific dir keystash file path.\n");
    return 80;
  }
  if (checkFilePerms(s.dirStash) != 0) {
    PrintMessageCmdLine(29, 1, 94, 1, 0, s.dirStash);
    return 50;
  }
  // Unlike the configuration key, this one is not handed back to the run, so CheckState has
  // nothing to release for it.
  if (setDirKeyDataGlobal(s.dirStash) != 0) {
    PrintMessageCmdLine(29, 1, 96, 1, 0, s.dirStash);
    return 49;
  }
  // Opened only after both key stashes were loaded. The nothrow form turns lack of memory into
  // null, which is reported like a configuration that does not open.
  s.config.reset(new (std::nothrow) WEVInstanceUtils::CfgInst(name, *configFile, true));
  if (!s.config || s.config->getBindStatus() != 0) {
    PrintMessageCmdLine(29, 1, 107, 1, 0, *configFile, name, 80);
    return 80;
  }
  if (s.config->getSlapdCryptoSync(&s.cryptoSync) != 0 || s.cryptoSync == nullptr) {
    PrintMessageCmdLine(29, 1, 105, 1, 0);
    return 19;
  }
  // Starts as 0, so a comparison that reports success without setting a match is still refused.
  int match = 0;
  if (checkKeyStashFile(0, s.keyData, s.cryptoSync, "", &match) != 0 || match != 1) {
    PrintMessageCmdLine(29, 1, 104, 1, 0, *configFile);
    return 19;
  }
  // Comes last because the question can be answered only by the opened configuration.
  if (!allowProxy && s.config->isProxyServer()) {
    PrintMessageCmdLine(29, 1, 97, 1, 0, name);
    return 19;
  }
  return 0;
}

// Shared by the read and the write check. canWriteToFile answers with a bool, while checkFilePerms
// answers with 0 for success, hence the comparison on one side only.
bool repositoryAccess(bool write) {
  WEVInstanceUtils::ServerInstanceRepository repository;
  char *path = repository.getRepositoryPath();
  if (path == nullptr) {
    CT_DEBUG(write ? "canWriteInstRepository:  ran out of memory.\n" : "canReadInstRepository:  ran out of memory.\n");
    return false;
  }
  const bool ok = write ? canWriteToFile(path) : checkFilePerms(path) == 0;
  if (!ok) PrintMessageCmdLine(29, 1, write ? 72 : 71, 1, 0, path);
  free(path);
  return ok;
}

// The vector holds plain pointers and does not free the strings itself, so each failure path of
// parseAndValidateIPs has to call this.
void freeStrings(std::vector<char *> &list) {
  for (char *s : list) free(s);
  list.clear();
}

} // namespace

extern "C" int validateCmdUtility(char **instanceName, char **configFile, bool allowProxy, bool needWrite,
                                  bool requireStopped, bool adminDaemon) {
  return runChecks(instanceName, configFile, allowProxy, needWrite, requireStopped, adminDaemon);
}

extern "C" bool canReadInstRepository(void) { return repositoryAccess(false); }

extern "C" bool canWriteInstRepository(void) { return repositoryAccess(true); }

// Only a definite "not running" passes. Running gives 51, and any other status gives 50, so an
// instance whose state is unknown is not treated as stopped. The flag selects whether the admin
// daemon or the server is asked about.
extern "C" int checkInstanceStopped(const char *instanceName, bool adminDaemon) {
  WEVInstanceUtils::ServerInstanceRepository repository;
  const int status = repository.statusInstance(instanceName, !adminDaemon);
  if (status == WEVInstanceUtils::INST_NOT_RUNNING) return 0;
  const char *name = instanceName != nullptr ? instanceName : "";
  if (status == WEVInstanceUtils::INST_RUNNING) {
    PrintMessageCmdLine(29, 1, adminDaemon ? 108 : 88, 1, 0, name);
    return 51;
  }
  PrintMessageCmdLine(29, 1, adminDaemon ? 109 : 89, 1, 0, name);
  return 50;
}

// Checks the four ports against the other instances' configurations and stops at the first one
// taken. A port of 0 or less counts as not given and is skipped; if none is given, the warnings
// are skipped too.
extern "C" int verifyPortsAreAvaliable(const char *instanceName, int port, int securePort, int adminPort,
                                       int adminSecurePort, char **addresses) {
  if (instanceName == nullptr) {
    CT_DEBUG("verifyPortsAreAvaliable:  passed a null value.\n");
    return 89;
  }
  std::unique_ptr<WEVInstConflictResolution::InstConflictResolution> conflicts(
      new (std::nothrow) WEVInstConflictResolution::InstConflictResolution());
  if (!conflicts || conflicts->loadConfigurationData() != 0) return 80;
  const int ports[4] = {port, securePort, adminPort, adminSecurePort};
  // Another instance whose configuration cannot be read (its folder
  // removed, or being made or changed right now) is skipped with a warning:
  // one such instance must not stop every other on the machine.
  const char *other = nullptr, *file = nullptr;
  int code = 0;
  // A tool checks more than once (before it starts and while it makes the
  // instance): each instance is warned about once.
  static std::mutex warnedMutex;
  // Lives as long as the process, so that repeated calls share it; the mutex guards the search and
  // the append together.
  static std::string warned;  // one name a line (no container template leaves the library's interface)
  if (port > 0 || securePort > 0 || adminPort > 0 || adminSecurePort > 0) {
    for (int n = 0; conflicts->getUnreadInstance(instanceName, &other, &file, &code, n); ++n) {
      std::lock_guard<std::mutex> lock(warnedMutex);
      const std::string line = std::string(other != nullptr ? other : "") + "\n";
      // Line breaks on both sides make the search match whole names. With "inst10" already listed,
      // "inst1" is looked up as a line of its own, is not found, and gets its warning.
      if (("\n" + warned).find("\n" + line) == std::string::npos) {
        warned += line;
        PrintMessageCmdLine(29, 1, 116, 1, 0, file != nullptr ? file : "", other, code);
      }
    }
  }
  // Both tables run parallel to ports: index 1 is the secure port, 2 the admin port, and 3 is both
  // secure and admin.
  const bool secure[4] = {false, true, false, true};
  const bool admin[4] = {false, false, true, true};
  for (int i = 0; i < 4; ++i) {
    if (ports[i] <= 0) continue;
    if (!conflicts->isPortAvailable(instanceName, ports[i], secure[i], admin[i], addresses)) {
      PrintMessageCmdLine(17, 1, 95, 1, 0, ports[i]);
      return 89;
    }
  }
  return 0;
}

// On success the caller owns the key data, which is released with freeAesKeyData as CheckState
// does.
extern "C" int loadCfgKeyStashfile(const char *instanceName, aes_key_data **keyData) {
  if (instanceName == nullptr || keyData == nullptr) {
    CT_DEBUG("loadCfgKeyStashfile:  passed a null value.\n");
    PrintMessageCmdLine(29, 1, 106, 1, 0);
    return 89;
  }
  char *path = instanceFile(instanceName, WEVInstanceUtils::INST_FILE_CFG_KEYSTASH);
  if (path == nullptr)
    CT_DEBUG("loadCfgKeyStashfile:  Unable to get the instance specific cfg keystash file path.\n");
  // A missing path becomes the code 1, so it takes the same way out as a stash that fails to load.
  const int rc = path != nullptr ? setAESKeyData(path, keyData) : 1;
  free(path);
  if (rc != 0) {
    CT_DEBUG("loadCfgKeyStashfile:  failed to load key stash info into memory.");
    PrintMessageCmdLine(29, 1, 106, 1, 0);
    return 49;
  }
  return 0;
}

extern "C" bool isCurrentProcessOwner_Root(void) {
  // getuid gives the real user, not the effective one: a program that merely runs with root's
  // effective identity for an ordinary user does not pass.
  if (static_cast<int>(getuid()) == wev_getpwnam_uid("root")) return true;
  PrintMessageCmdLine(29, 1, 112, 1, 0);
  return false;
}

// Splits a list at commas and returns a null-terminated array, or null if anything in it is
// refused. The caller frees each string and the array. An empty list gives an array holding only
// the closing null.
extern "C" char **parseAndValidateIPs(const char *list) {
  if (list == nullptr) {
    CT_DEBUG("parseAndValidateIPs: passed a null pointer.\n");
    return nullptr;
  }
  std::vector<char *> found;
  const char *p = list;
  while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) ++p;
  while (*p != '\0') {
    std::string address;
    // Blanks are dropped wherever they stand in an item. "a, b" gives "a" and "b"; "a,,b" also
    // gives an empty item, which goes through the same validation as the rest.
    for (; *p != '\0' && *p != ','; ++p)
      if (!isspace(static_cast<unsigned char>(*p))) address += *p;
    // After a trailing comma the text is at its end, so the loop stops and no empty item is added.
    if (*p == ',') ++p;
    while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) ++p;
    // More addresses, or a longer one, than the tools' table holds is
    // refused whole rather than cut.
    if (found.size() == kMaxAddresses || address.size() >= kMaxAddressBytes) {
      PrintMessageCmdLine(29, 1, 62, 1, 0, address.c_str());
      freeStrings(found);
      return nullptr;
    }
    char *copy = strdup(address.c_str());
    if (copy == nullptr) {
      CT_DEBUG("parseAndValidateIPs: ran out of memory.\n");
      freeStrings(found);
      return nullptr;
    }
    found.push_back(copy);
  }
  // Validation waits until the whole list is split, so a list that is too long is refused before
  // an address is looked up on the system.
  for (char *a : found) {
    if (!isValidIPAddressOnSystem(a)) {
      PrintMessageCmdLine(29, 1, 62, 1, 0, a);
      freeStrings(found);
      return nullptr;
    }
  }
  // One slot more than there are addresses; calloc clears it, and that makes the closing null.
  char **result = static_cast<char **>(calloc(found.size() + 1, sizeof(char *)));
  if (result == nullptr) {
    CT_DEBUG("parseAndValidateIPs: ran out of memory.\n");
    freeStrings(found);
    return nullptr;
  }
  // The strings change hands here. The vector is left to go out of scope without freeStrings,
  // which would free what the caller now owns.
  for (size_t i = 0; i < found.size(); ++i) result[i] = found[i];
  return result;
}
