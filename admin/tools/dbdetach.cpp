// dbdetach - takes the directory database away from a stopped directory
// server instance's configuration, dropping the database itself only on
// request; a change log goes first, with its own database.
#include "admin/cmdtools/include/cmdtools.h"
#include "admin/cmdtools/include/instsetup.h"
#include "admin/instance/include/cfginst.h"
#include "admin/tools/frame/toolframe.h"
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

// A command line without words is accepted: the instance check then
// chooses the instance.
int parseCommandArguments(int argc, char **argv) {
  ldtr_function_local<0x45040200, 33, 0x1000> scope;
  if (toolframe::onlyHelp(argc, argv)) {
    printUsage(g_tool.usage, 0, g_tool.program);
    std::exit(0);
  }
  int c;
  bool first = true;
  const char *options = toolframe::options(":b:d:f:I:nqrv?");
  while ((c = getopt(argc, argv, options)) != -1) {
    first = false;
    int rc = 0;
    if (c == 'r')
      g_destroyDB = true;
    else
      rc = toolframe::sharedOption(c, optarg, g_tool, "Ibdfnqv");
    if (rc != 0) return scope.rc = rc;
  }
  if (first && argc >= 2) return scope.rc = toolframe::noOptionGiven(g_tool);
  if (optind < argc) return scope.rc = toolframe::usageError(g_tool);
  return scope.rc = 0;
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
  const int rc = removeDatabase(g_dirInstanceName, g_destroyDB, g_configFile, false);
  if (rc != 89) return rc;
  // An 89 of the operation is no usage error of the caller's.
  PrintMessageCmdLine(24, 1, 12, 1, 1);
  return 80;
}

} // namespace

int main(int argc, char **argv) {
  ldtr_function_local<0x45040100, 33, 0x1000> scope;
  initCommandLineUtility();
  int rc = loadDbUtilsShared();
  if (rc == 0) rc = parseCommandArguments(argc, argv);
  if (rc == 0) rc = validateArguments();
  if (rc == 0) rc = setCommandLogging(g_dirInstanceName, g_configFile);
  if (rc == 0) rc = printSummary();
  if (rc == 0) rc = unconfigure();
  scope.rc = toolframe::endRun(
      rc, [] { PrintMessageCmdLine(24, 1, 12, 1, 1); }, [] { PrintMessageCmdLine(24, 1, 13, 1, 1); });
  return static_cast<int>(scope.rc);
}
