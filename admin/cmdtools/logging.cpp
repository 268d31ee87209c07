// logging.cpp - the three log files of a tool run: the tool log (the
// messages printed with to-log-file), the call-level log and the command
// log of the database library; the instance's logs, or the administration
// logs under the variable-data directory for a tool without an instance.
#include "admin/cmdtools/include/cmdtools.h"

#include "admin/cmdtools/cmd_trace.h"
#include "admin/cmdtools/owner_files.h"
#include "admin/instance/include/cfginst.h"
#include "admin/instance/include/instutils.h"
#include "ossupport/include/osdirs.h"
#include "ossupport/include/osfiles.h"
#include "ossupport/include/ospaths.h"
#include "support/include/catmsg.h"

#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using wevcmd::OwnerFiles;

// The file exists and may be written, or it is created empty (owner and
// group as given; an instance's log its owner's alone, 0600, the shared
// administration logs 0660). A root caller takes no link in the file's
// place.
bool usable(const char *path, const char *owner, const char *group, const char *fileIdentity) {
  struct stat st;
  if (geteuid() == 0 && lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
    CT_DEBUG("setCommandLogging: %s is a symbolic link.\n", path);
    return false;
  }
  OwnerFiles as(fileIdentity);
  if (doesFileExist(path)) return !isDirectory(path) && canWriteToFile(path);
  return canAccessFile(path) && createFile(path, owner, group, fileIdentity != nullptr ? 0600 : 0660);
}

struct Paths {
  char *tool = nullptr;
  char *cli = nullptr;
  char *commands = nullptr;
  ~Paths() {
    free(tool);
    free(cli);
    free(commands);
  }
};

bool missing(const char *s) { return s == nullptr || *s == '\0'; }

// A configured log path replaces the default when it can be read.
void configured(WEVInstanceUtils::CfgInst &config, int kind, char **path) {
  char *value = nullptr;
  if (config.getLogFile(&value, kind) == 0 && !missing(value)) {
    free(*path);
    *path = value;
  } else {
    free(value);
  }
}

} // namespace

extern "C" bool makeMissingLevels(const char *path, const char *owner, const char *group, int mode) {
  if (missing(path)) return false;
  const std::string whole = path;
  for (size_t slash = whole.find('/', 1); slash != std::string::npos; slash = whole.find('/', slash + 1)) {
    const std::string level = whole.substr(0, slash);
    if (!isDirectory(level.c_str()) && !createDirectory(level.c_str(), "root", "root", 0755)) {
      CT_DEBUG("makeMissingLevels: %s cannot be created.\n", level.c_str());
      return false;
    }
  }
  if (!isDirectory(path) && !createDirectory(path, owner, group, mode)) {
    CT_DEBUG("makeMissingLevels: %s cannot be created.\n", path);
    return false;
  }
  return true;
}

extern "C" int setCommandLogging(const char *instanceName, const char *configFile) {
  Paths p;
  const char *owner = "root";
  const char *groups[3] = {nullptr, nullptr, "wevldap"};
  const char *identity = nullptr;
  if (instanceName != nullptr) {
    std::unique_ptr<WEVInstanceUtils::CfgInst> config(
        new WEVInstanceUtils::CfgInst(instanceName, configFile, true));
    WEVInstanceUtils::ServerInstanceRepository repository;
    if (repository.getInstanceLogFilePath(WEVInstanceUtils::INST_LOG_TOOLS, &p.tool, instanceName) != 0)
      return 80;
    configured(*config, WEVInstanceUtils::INST_LOG_TOOLS, &p.tool);
    if (repository.getInstanceLogFilePath(WEVInstanceUtils::INST_LOG_QX7CLI, &p.cli, instanceName) != 0)
      return 80;
    configured(*config, WEVInstanceUtils::INST_LOG_QX7CLI, &p.cli);
    if (repository.getInstanceLogFilePath(WEVInstanceUtils::INST_LOG_QX7CLICMDS, &p.commands,
                                          instanceName) != 0)
      return 80;
    owner = instanceName;
    groups[2] = nullptr;
    identity = instanceName;
  } else {
    p.tool = getAdminLogsPath(OS_ADMIN_LOG_GENERAL);
    p.cli = getAdminLogsPath(OS_ADMIN_LOG_QX7);
    p.commands = getAdminLogsPath(OS_ADMIN_LOG_QX7CMDS);
    char *base = getWEVVarBasePath();
    if (base != nullptr) makeMissingLevels(base, "wevldap", "wevldap", 0755);
    free(base);
  }
  if (missing(p.tool) || missing(p.cli) || missing(p.commands)) return 90;
  const char *paths[3] = {p.tool, p.cli, p.commands};
  for (int i = 0; i < 3; ++i) {
    if (!usable(paths[i], owner, groups[i], identity)) {
      PrintMessageCmdLine(29, 1, 73, 1, 0, paths[i]);
      return 50;
    }
  }
  write_g_errorFile(p.tool);
  if (isRDBMComponentInstalled()) {
    cmdSetQX7LogFile(p.cli);
    cmdSetQX7CommandLogFile(p.commands);
  }
  return 0;
}
