// dbdetach - takes the directory database away from a stopped directory
// server instance's configuration, dropping the database itself only on
// request; a change log goes first, with its own database.
#include "admin/cmdtools/include/cmdtools.h"
#include "admin/cmdtools/include/instsetup.h"
#include "admin/instance/include/cfginst.h"
#include "admin/tools/frame/toolframe.h"
#include "admin/tools/toolsteps.h"
#include "support/include/catmsg.h"
#include "trace/include/traceapi.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

using WEVInstanceUtils::CfgInst;

bool g_destroyDB = false;
bool g_hasDatabase = false;
bool g_hasChangeLog = false;

const toolframe::Tool g_tool{14, "dbdetach", __DATE__, __TIME__};

int parseOption(int c, const char *, int, char **) {
  if (c != 'r') return toolframe::kNotShared;
  g_destroyDB = true;
  return 0;
}

// A command line without words is accepted: the instance check then
// chooses the instance.
int parseCommandArguments(int argc, char **argv) {
  ldtr_function_local<0x45040200, 33, 0x1000> scope;
  return scope.rc = toolsteps::readOptions(argc, argv, g_tool, ":b:d:f:I:nqrv?", false, parseOption);
}

// Without -r the question offers to drop the database; with -r it asks
// whether the drop really is meant.
int askAboutDatabase() {
  std::fputs("\n", stdout);
  std::fflush(stdout);
  int rc = 0;
  if (!g_destroyDB) {
    if (!askQuestion(24, 15, "1", "2")) g_destroyDB = true;
  } else if (!askQuestion(24, 16, "1", "2")) {
    rc = 88;
  }
  std::fputs("\n", stdout);
  std::fflush(stdout);
  return rc;
}

int validateArguments() {
  ldtr_function_local<0x45040400, 33, 0x1000> scope;
  const int rc = validateCmdUtility(&g_dirInstanceName, &g_configFile, false, false, true, false);
  if (rc != 0) return scope.rc = rc;
  {
    CfgInst cfg(g_dirInstanceName, g_configFile, true);
    g_hasDatabase = cfg.isDatabaseConfigured();
    if (!g_hasDatabase) {
      PrintMessageCmdLine(24, 1, 14, 1, 0, g_dirInstanceName);
      return scope.rc = 32;
    }
    g_hasChangeLog = cfg.isChangeLogConfigured();
  }
  if (g_noPromptMode) return scope.rc = 0;
  return scope.rc = askAboutDatabase();
}

int printSummary() {
  ldtr_function_local<0x45040300, 33, 0x1000> scope;
  toolframe::printSummaryHeader();
  PrintMessageCmdLine(24, 1, 17, 0, 0, g_dirInstanceName);
  if (g_destroyDB)
    PrintMessageCmdLine(24, 1, 19, 0, 0);
  else
    PrintMessageCmdLine(24, 1, 18, 0, 0);
  if (g_hasChangeLog) PrintMessageCmdLine(24, 1, 20, 0, 0);
  return scope.rc = toolframe::confirm();
}

int unconfigure() {
  // The change log cannot stay without the directory database; a failed
  // removal is reported there and does not keep the database.
  if (g_hasChangeLog) removeChangeLog(g_dirInstanceName, g_configFile, false);
  return removeDatabase(g_dirInstanceName, g_destroyDB, g_configFile, false);
}

} // namespace

int main(int argc, char **argv) {
  ldtr_function_local<0x45040100, 33, 0x1000> scope;
  initCommandLineUtility();
  scope.rc = toolsteps::run(
      argc, argv, true, {parseCommandArguments, validateArguments, printSummary, unconfigure, true},
      [] { PrintMessageCmdLine(24, 1, 12, 1, 1); }, [] { PrintMessageCmdLine(24, 1, 13, 1, 1); });
  return static_cast<int>(scope.rc);
}
