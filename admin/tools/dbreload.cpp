// dbreload - restores a backup made by dbsave into the same stopped
// directory server instance: its database (same name, same database
// instance), its directory key stash and schema files, and unless -r its
// configuration file with the configuration key stash.
#include "admin/cmdtools/include/backup.h"
#include "admin/cmdtools/include/cmdtools.h"
#include "admin/instance/include/cfginst.h"
#include "admin/tools/backupdir.h"
#include "admin/tools/frame/toolframe.h"
#include "admin/tools/toolsteps.h"
#include "ossupport/include/osfiles.h"
#include "support/include/catmsg.h"
#include "trace/include/traceapi.h"

#include <unistd.h>

#include <cstdlib>

namespace {

using WEVInstanceUtils::CfgInst;

char *g_backedDir = nullptr;
char *g_backupFile = nullptr;
bool g_restoreCfgFile = true;

const toolframe::Tool g_tool{5, "dbreload", __DATE__, __TIME__};

int parseOption(int c, const char *arg, int, char **) {
  if (c == 'r') {
    g_restoreCfgFile = false;
    return 0;
  }
  if (c != 'k') return toolframe::kNotShared;
  const int rc = backupdir::read(arg, &g_backedDir);
  if (rc != 1) return rc;
  PrintMessageCmdLine(10, 1, 21, 1, 0, g_backedDir);
  return 89;
}

int parseCommandArguments(int argc, char **argv) {
  ldtr_function_local<0x45100200, 33, 0x1000> scope;
  return scope.rc = toolsteps::readOptions(argc, argv, g_tool, ":b:d:k:I:nqrv?", true, parseOption);
}

int validateArguments() {
  ldtr_function_local<0x450F0400, 33, 0x1000> scope;
  const int rc = validateCmdUtility(&g_dirInstanceName, &g_configFile, false, false, true, false);
  if (rc != 0) return scope.rc = rc;
  if (g_backedDir == nullptr) {
    PrintMessageCmdLine(10, 1, 22, 1, 0);
    return scope.rc = 89;
  }
  {
    CfgInst cfg(g_dirInstanceName, g_configFile, true);
    if (!cfg.isDBInstanceConfigured()) {
      PrintMessageCmdLine(10, 1, 23, 1, 0, g_dirInstanceName);
      return scope.rc = 32;
    }
    if (!cfg.isDatabaseConfigured()) {
      PrintMessageCmdLine(10, 1, 24, 1, 0, g_dirInstanceName);
      return scope.rc = 32;
    }
  }
  g_backupFile = backupdir::infoFile(g_backedDir);
  if (g_backupFile == nullptr) return scope.rc = 90;
  if (checkFilePerms(g_backupFile) != 0) {
    PrintMessage(10, 8, 25, g_backupFile);
    return scope.rc = 50;
  }
  return scope.rc = 0;
}

int printSummary() {
  ldtr_function_local<0x45030300, 33, 0x1000> scope;
  toolframe::printSummaryHeader();
  PrintMessageCmdLine(10, 1, 26, 0, 0, g_dirInstanceName, g_backedDir);
  return scope.rc = toolframe::confirm();
}

int restore() {
  return restoreInstance(g_dirInstanceName, g_backedDir, g_restoreCfgFile);
}

} // namespace

int main(int argc, char **argv) {
  ldtr_function_local<0x45100100, 33, 0x1000> scope;
  initCommandLineUtility();
  scope.rc = toolsteps::run(
      argc, argv, true, {parseCommandArguments, validateArguments, printSummary, restore, true},
      [] { PrintMessageCmdLine(10, 1, 27, 1, 1); }, [] { PrintMessageCmdLine(10, 1, 28, 1, 1); });
  return static_cast<int>(scope.rc);
}
