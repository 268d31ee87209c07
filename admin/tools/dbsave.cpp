// dbsave - backs up a stopped directory server instance, its database with
// its configuration, key stash and schema files, into a directory, which
// the backup information file "dbsave.dat" then marks as used.
//
// The information file is reserved with an exclusive create while the
// checks run, so that two runs into one directory cannot both go on; a run
// that ends without a backup removes it again.
#include "admin/cmdtools/include/backup.h"
#include "admin/cmdtools/include/cmdtools.h"
#include "admin/instance/include/cfginst.h"
#include "admin/tools/backupdir.h"
#include "admin/tools/frame/toolframe.h"
#include "admin/tools/toolsteps.h"
#include "ossupport/include/osfiles.h"
#include "ossupport/include/osusers.h"
#include "support/include/catmsg.h"
#include "trace/include/traceapi.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

using WEVInstanceUtils::CfgInst;

char *g_backedDir = nullptr;
char *g_backupFile = nullptr;
// The information file is this run's own: removed when no backup follows.
bool g_reserved = false;

const toolframe::Tool g_tool{4, "dbsave", __DATE__, __TIME__};

int parseOption(int c, const char *arg, int, char **) {
  if (c != 'k') return toolframe::kNotShared;
  const int rc = backupdir::read(arg, &g_backedDir);
  if (rc != 1) return rc;
  PrintMessageCmdLine(9, 1, 2, 1, 0, g_backedDir);
  return 89;
}

int parseCommandArguments(int argc, char **argv) {
  ldtr_function_local<0x450F0200, 33, 0x1000> scope;
  return scope.rc = toolsteps::readOptions(argc, argv, g_tool, ":b:d:k:I:nqv?", true, parseOption);
}

// Creates the empty information file, which must not exist yet, for the
// instance's owner: 0, 68 when it exists, 50 when it cannot be made.
int reserveInfoFile() {
  const int fd = open(g_backupFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
  if (fd < 0 && errno == EEXIST) {
    PrintMessage(9, 8, 30);
    return 68;
  }
  if (fd < 0) {
    PrintMessage(9, 8, 24, g_backupFile);
    return 50;
  }
  g_reserved = true;
  const bool owned = setFileOwnersAndPermissions(fd, g_backupFile, g_dirInstanceName, nullptr, 0660);
  close(fd);
  if (!owned) {
    PrintMessage(9, 8, 24, g_backupFile);
    return 50;
  }
  return 0;
}

int validateArguments() {
  ldtr_function_local<0x450F0400, 33, 0x1000> scope;
  const int rc = validateCmdUtility(&g_dirInstanceName, &g_configFile, false, false, true, false);
  if (rc != 0) return scope.rc = rc;
  if (g_backedDir == nullptr) {
    PrintMessageCmdLine(9, 1, 5, 1, 0);
    return scope.rc = 89;
  }
  {
    CfgInst cfg(g_dirInstanceName, g_configFile, true);
    if (!cfg.isDBInstanceConfigured()) {
      PrintMessageCmdLine(9, 1, 6, 1, 0, g_dirInstanceName);
      return scope.rc = 32;
    }
    if (!cfg.isDatabaseConfigured()) {
      PrintMessageCmdLine(9, 1, 7, 1, 0, g_dirInstanceName);
      return scope.rc = 32;
    }
  }
  g_backupFile = backupdir::infoFile(g_backedDir);
  if (g_backupFile == nullptr) return scope.rc = 90;
  return scope.rc = reserveInfoFile();
}

int printSummary() {
  ldtr_function_local<0x45030300, 33, 0x1000> scope;
  toolframe::printSummaryHeader();
  PrintMessageCmdLine(9, 1, 29, 0, 0, g_dirInstanceName, g_backedDir);
  return scope.rc = toolframe::confirm();
}

int backup() { return backupInstance(g_dirInstanceName, g_backedDir); }

} // namespace

int main(int argc, char **argv) {
  ldtr_function_local<0x450F0100, 33, 0x1000> scope;
  initCommandLineUtility();
  const int rc = toolsteps::run(
      argc, argv, true, {parseCommandArguments, validateArguments, printSummary, backup, true},
      [] { PrintMessageCmdLine(9, 1, 3, 1, 1); }, [] { PrintMessageCmdLine(9, 1, 4, 1, 1); });
  // A run without a backup leaves no information file of its own.
  if (rc != 0 && g_reserved) deleteFile(g_backupFile);
  scope.rc = rc;
  return rc;
}
