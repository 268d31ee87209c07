// instsetup.cpp - an instance made from nothing and taken down again: the
// creation steps in their fixed order, one undo routine whose level says
// how far a failed creation had come, and the message wrappers around the
// repository, the boot-time entry and the administration daemon.
#include "admin/cmdtools/include/instsetup.h"

#include "admin/cmdtools/cmd_trace.h"
#include "admin/cmdtools/include/cmdtools.h"
#include "admin/cmdtools/include/instfiles.h"
#include "admin/instance/include/OSRegistryUtils.h"
#include "admin/instance/include/cfginst.h"
#include "admin/instance/include/instutils.h"
#include "ossupport/include/osetc.h"
#include "ossupport/include/osfiles.h"
#include "support/include/catmsg.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using WEVInstanceUtils::CfgInst;
using WEVInstanceUtils::ServerInstanceRepository;

namespace {

const char *text(const char *s) { return s != nullptr ? s : ""; }

// The first failure of a removal; an action whose item is already gone
// reports 0.
struct FirstFailure {
  int rc = 0;
  void note(int r) {
    if (rc == 0 && r != 0) rc = r;
  }
};

bool runnerCopyThere(const char *instance) {
  ServerInstanceRepository repository;
  char *path = nullptr;
  if (repository.getInstanceFilePath(instance, WEVInstanceUtils::INST_FILE_SCRIPTRUNNER, &path) != 0) {
    free(path);
    return true; // let the delete report why
  }
  struct stat st;
  const bool there = lstat(path, &st) == 0;
  free(path);
  return there;
}

// The undo actions from level down to 0, each result handed to failures.
// removal: the instance's removal, which takes its folders whole (files
// others left there included); a failed creation's undo keeps what it did
// not make.
void undoFrom(const char *instance, const char *location, CfgInst *cfg, int level, FirstFailure &failures,
              bool removal = false) {
  if (level < 0 || level > 16) return;
  switch (level) {
  case 16:
    failures.note(stopInstAdminServicePrint(instance));
    [[fallthrough]];
  case 15:
  case 14:
    // A copy that was never made counts as removed.
    if (runnerCopyThere(instance)) failures.note(deleteScriptrunnerFile(instance));
    [[fallthrough]];
  case 13: {
    const int rc = uninstallInstAdminServicePrint(instance);
    failures.note(rc == 32 ? 0 : rc);
  }
    [[fallthrough]];
  case 12:
  case 11:
    failures.note(removeWEVProfileFromUserProfile(instance, location));
    failures.note(destroyProfileScripts(instance, location));
    [[fallthrough]];
  case 10:
  case 9:
  case 8:
    failures.note(destroyRuntimeFiles(instance, location));
    [[fallthrough]];
  case 7:
  case 6:
  case 5:
    failures.note(destroyLogFiles(instance, cfg));
    [[fallthrough]];
  case 4:
    failures.note(destroySchemaFiles(instance, cfg));
    [[fallthrough]];
  case 3:
    failures.note(destroyConfigurationFile(instance));
    [[fallthrough]];
  case 2:
    failures.note(destroyStashFiles(instance));
    [[fallthrough]];
  case 1:
    failures.note(destroyInstanceDirTree(instance, location, removal));
    [[fallthrough]];
  default:
    failures.note(removeServerInstancePrint(instance));
  }
}

bool portInRange(int port) { return port >= 1 && port <= 65535; }

} // namespace

char *getLocationWithoutEndingSep(const char *location) {
  if (location == nullptr) return nullptr;
  char *copy = strdup(location);
  if (copy == nullptr) return nullptr;
  const size_t n = strlen(copy);
  if (n > 0 && (copy[n - 1] == '/' || copy[n - 1] == '\\')) copy[n - 1] = '\0';
  return copy;
}

int undoInstanceAdd(const char *instance, const char *location, CfgInst *cfg, int level) {
  if (instance == nullptr || location == nullptr) return 89;
  FirstFailure ignored;
  undoFrom(instance, location, cfg, level, ignored);
  return 0;
}

int addInstance(const char *instance, const char *location, int port, int securePort, int adminPort,
                int adminSecurePort, char **ipAddresses, const char *description, const char *encryptionSeed) {
  if (instance == nullptr || location == nullptr || description == nullptr || encryptionSeed == nullptr) {
    PrintMessageCmdLine(17, 1, 30, 1, 1, text(instance));
    return 89;
  }
  // The configuration takes any number and the port check passes those
  // below 1, so a port outside the range is refused before anything is made.
  for (int p : {port, securePort, adminPort, adminSecurePort}) {
    if (!portInRange(p)) {
      CT_DEBUG("addInstance: Port %d is not between 1 and 65535.\n", p);
      PrintMessageCmdLine(17, 1, 30, 1, 1, instance);
      return 89;
    }
  }
  std::unique_ptr<char, decltype(&free)> where(getLocationWithoutEndingSep(location), &free);
  if (!where) {
    PrintMessageCmdLine(17, 1, 30, 1, 1, instance);
    return 90;
  }
  const char *loc = where.get();
  PrintMessageCmdLine(17, 1, 28, 0, 1, instance);
  std::unique_ptr<CfgInst> cfg;
  auto undo = [&](int level) { undoInstanceAdd(instance, loc, level < 3 ? nullptr : cfg.get(), level); };
  int rc = addServerInstancePrint(instance, loc, "6.0", const_cast<char *>(description));
  if (rc == 0) {
    rc = createInstanceDirTree(instance, loc);
    if (rc != 0) undo(0);
  }
  if (rc == 0) {
    rc = createStashFiles(instance);
    if (rc != 0) undo(1);
  }
  if (rc == 0) {
    rc = createConfigurationFile(instance);
    if (rc != 0) undo(2);
  }
  if (rc == 0) {
    cfg = std::make_unique<CfgInst>(instance, nullptr, false);
    rc = createSchemaFiles(instance);
    if (rc != 0) undo(3);
  }
  if (rc == 0) {
    rc = createLogFiles(instance);
    if (rc != 0) undo(4);
  }
  if (rc == 0) {
    rc = configureLogFiles(instance, cfg.get());
    if (rc != 0) undo(5);
  }
  if (rc == 0) {
    rc = configureSchemaFiles(instance, cfg.get());
    if (rc != 0) undo(6);
  }
  if (rc == 0) {
    rc = configurePortsAndIPs(instance, loc, cfg.get(), port, securePort, adminPort, adminSecurePort, ipAddresses);
    if (rc != 0) undo(7);
  }
  if (rc == 0) {
    rc = configureStashFiles(instance, cfg.get(), encryptionSeed);
    if (rc != 0) undo(9);
  }
  bool conflict = false;
  if (rc == 0 && verifyPortsAreAvaliable(instance, port, securePort, adminPort, adminSecurePort, ipAddresses) != 0) {
    // Kept as built and registered: removeInstance takes it away.
    CT_DEBUG("configurePortsAndIPs: Found a port conflict.\n");
    rc = 68;
    conflict = true;
  }
  if (rc == 0 && !conflict) {
    rc = createProfileScripts(instance, loc);
    if (rc != 0) undo(10);
  }
  if (rc == 0) {
    (void)addWEVProfileToUserProfile(instance, loc);
    rc = installInstAdminServicePrint(instance);
    if (rc != 0) undo(12);
  }
  if (rc == 0) {
    rc = createScriptrunnerFile(instance);
    if (rc != 0) undo(13);
  }
  if (rc == 0) (void)startInstAdminServicePrint(instance);
  if (rc == 0)
    PrintMessageCmdLine(17, 1, 29, 0, 1, instance);
  else
    PrintMessageCmdLine(17, 1, 30, 1, 1, instance);
  return rc;
}

int removeInstance(const char *instance) {
  if (instance == nullptr) {
    PrintMessageCmdLine(18, 1, 4, 1, 1, "");
    return 89;
  }
  PrintMessageCmdLine(18, 1, 2, 0, 1, instance);
  char *location = nullptr;
  int rc;
  {
    ServerInstanceRepository repository;
    if (!repository.doesInstanceExist(instance)) {
      PrintMessageCmdLine(18, 1, 51, 1, 1, instance);
      PrintMessageCmdLine(18, 1, 3, 0, 1, instance);
      return 0;
    }
    rc = repository.getInstanceLocation(instance, &location);
  }
  CfgInst cfg(instance, nullptr, false);
  if (rc != 0 || location == nullptr) {
    PrintMessageCmdLine(18, 1, 52, 1, 1, instance);
    CT_DEBUG("removeInstance: Cannot get location for instance %s.\n", instance);
    PrintMessageCmdLine(18, 1, 4, 1, 1, instance);
    free(location);
    return rc != 0 ? rc : 80;
  }
  // Every removal is tried; the first one that failed is the answer, so a
  // caller never takes a half-removed instance for a removed one.
  FirstFailure failures;
  undoFrom(instance, location, &cfg, 16, failures, true);
  free(location);
  if (failures.rc != 0) {
    PrintMessageCmdLine(18, 1, 4, 1, 1, instance);
    return failures.rc;
  }
  PrintMessageCmdLine(18, 1, 3, 0, 1, instance);
  return 0;
}

int configurePortsAndIPs(const char *instance, const char *location, CfgInst *cfg, int port, int securePort,
                         int adminPort, int adminSecurePort, char **ipAddresses) {
  (void)location;
  PrintMessageCmdLine(17, 1, 73, 0, 1, text(instance));
  int rc = 89;
  if (cfg != nullptr) {
    rc = cfg->setSlapdPort(port);
    if (rc != 0) {
      CT_DEBUG("configurePortsAndIPs: Cannot set slapd port.\n");
    } else if ((rc = cfg->setSlapdSecurePort(securePort)) != 0) {
      CT_DEBUG("configurePortsAndIPs: Cannot set slapd secure port.\n");
    } else if ((rc = cfg->setDaemonPort(adminPort)) != 0) {
      CT_DEBUG("configurePortsAndIPs: Cannot set admin daemon port.\n");
    } else if ((rc = cfg->setDaemonSecurePort(adminSecurePort)) != 0) {
      CT_DEBUG("configurePortsAndIPs: Cannot set admin daemon secure port.\n");
    } else if (ipAddresses != nullptr) {
      for (char **a = ipAddresses; *a != nullptr; ++a) {
        rc = cfg->addSlapdIPAddress(*a);
        if (rc != 0) {
          CT_DEBUG("configurePortsAndIPs: Cannot set ip address %s in config file.\n", *a);
          break;
        }
      }
    }
  }
  if (rc == 0)
    PrintMessageCmdLine(17, 1, 74, 0, 1, text(instance));
  else
    PrintMessageCmdLine(17, 1, 75, 1, 1, text(instance));
  return rc;
}

int addServerInstancePrint(const char *instance, const char *location, const char *version, char *description) {
  PrintMessageCmdLine(17, 1, 25, 0, 1, text(instance));
  ServerInstanceRepository repository;
  const int rc = repository.addServerInstance(instance, location, version, description);
  if (rc == 0) {
    PrintMessageCmdLine(17, 1, 26, 0, 1, text(instance));
  } else {
    if (rc == 68) PrintMessageCmdLine(17, 1, 22, 1, 1, text(instance));
    PrintMessageCmdLine(17, 1, 27, 1, 1, text(instance));
  }
  return rc;
}

int removeServerInstancePrint(const char *instance) {
  PrintMessageCmdLine(18, 1, 39, 0, 1, text(instance));
  ServerInstanceRepository repository;
  const int rc = repository.removeServerInstance(instance);
  if (rc == 0) {
    PrintMessageCmdLine(18, 1, 40, 0, 1, text(instance));
  } else {
    if (rc == 32) PrintMessageCmdLine(18, 1, 38, 1, 1, text(instance));
    PrintMessageCmdLine(18, 1, 41, 1, 1, text(instance));
  }
  return rc;
}

// A system without an init table has no boot-time entries to add or
// remove: the step then says nothing.
bool hasInitTable() { return doesFileExist(WEVOSUtils::EtcInittab::ETC_INITTAB_FILE); }

int installInstAdminServicePrint(const char *instance) {
  if (!hasInitTable()) return installInstAdminService(instance);
  PrintMessageCmdLine(17, 1, 69, 0, 1, text(instance));
  int rc = installInstAdminService(instance);
  if (rc == 68) {
    PrintMessageCmdLine(17, 1, 72, 1, 1, text(instance));
    rc = 0;
  }
  if (rc == 0)
    PrintMessageCmdLine(17, 1, 70, 0, 1, text(instance));
  else
    PrintMessageCmdLine(17, 1, 71, 1, 1, text(instance));
  return rc;
}

int uninstallInstAdminServicePrint(const char *instance) {
  if (!hasInitTable()) return removeInstAdminService(instance);
  PrintMessageCmdLine(18, 1, 35, 0, 1, text(instance));
  const int rc = removeInstAdminService(instance);
  if (rc == 0)
    PrintMessageCmdLine(18, 1, 36, 0, 1, text(instance));
  else
    PrintMessageCmdLine(18, 1, 37, 1, 1, text(instance));
  return rc;
}

int startInstAdminServicePrint(const char *instance) {
  PrintMessageCmdLine(29, 1, 74, 0, 1, text(instance));
  ServerInstanceRepository repository;
  const int rc = repository.startInstance(instance, 0, nullptr, false);
  if (rc == 0)
    PrintMessageCmdLine(29, 1, 75, 0, 1, text(instance));
  else
    PrintMessageCmdLine(29, 1, 76, 1, 1, text(instance));
  return rc;
}

int stopInstAdminServicePrint(const char *instance) {
  PrintMessageCmdLine(29, 1, 77, 0, 1, text(instance));
  ServerInstanceRepository repository;
  const int rc = repository.stopInstance(instance, false);
  if (rc == 0)
    PrintMessageCmdLine(29, 1, 78, 0, 1, text(instance));
  else
    PrintMessageCmdLine(29, 1, 79, 1, 1, text(instance));
  return rc;
}

int installInstSlapdServicePrint() { return 0; }
int uninstallInstSlapdServicePrint() { return 0; }
