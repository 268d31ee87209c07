// changelogoff - removes the change log of a stopped directory server
// instance: its back end and its database, with all the changes it held.
#include "admin/cmdtools/include/cmdtools.h"
#include "admin/cmdtools/include/instsetup.h"
#include "admin/instance/include/cfginst.h"
#include "admin/tools/frame/toolframe.h"
#include "support/include/catmsg.h"
#include "trace/include/traceapi.h"

#include <unistd.h>

#include <cstdlib>

namespace {

using WEVInstanceUtils::CfgInst;

// No option sets it: the change log is always local to the instance.
bool g_isDataBaseRemote = false;

const toolframe::Tool g_tool{12, "changelogoff", __DATE__, __TIME__};

// A command line without words is accepted: the instance check then
// chooses the instance.
int parseCommandArguments(int argc, char **argv) {
  ldtr_function_local<0x45050200, 33, 0x1000> scope;
  if (toolframe::onlyHelp(argc, argv)) {
    printUsage(g_tool.usage, 0, g_tool.program);
    std::exit(0);
  }
  int c;
  const char *options = toolframe::options(":b:d:f:I:nqv?");
  while ((c = getopt(argc, argv, options)) != -1) {
    const int rc = toolframe::sharedOption(c, optarg, g_tool, "Ibdfnqv");
    if (rc != 0) return scope.rc = rc;
  }
  if (optind < argc) return scope.rc = toolframe::usageError(g_tool);
  return scope.rc = 0;
}

int validateArguments() {
  ldtr_function_local<0x45050400, 33, 0x1000> scope;
  const int rc = validateCmdUtility(&g_dirInstanceName, &g_configFile, false, false, true, false);
  if (rc != 0) return scope.rc = rc;
  if (!CfgInst(g_dirInstanceName, g_configFile, true).isChangeLogConfigured()) {
    PrintMessageCmdLine(23, 1, 10, 1, 0, g_dirInstanceName);
    return scope.rc = 32;
  }
  return scope.rc = 0;
}

int printSummary() {
  ldtr_function_local<0x45050300, 33, 0x1000> scope;
  toolframe::printSummaryHeader();
  PrintMessageCmdLine(23, 1, 11, 0, 0);
  return scope.rc = toolframe::confirm();
}

int unconfigure() {
  const int rc = removeChangeLog(g_dirInstanceName, g_configFile, g_isDataBaseRemote);
  if (rc != 89) return rc;
  // An 89 of the operation is no usage error of the caller's.
  PrintMessageCmdLine(23, 1, 12, 1, 1);
  return 80;
}

} // namespace

int main(int argc, char **argv) {
  ldtr_function_local<0x45050100, 33, 0x1000> scope;
  initCommandLineUtility();
  int rc = loadDbUtilsShared();
  if (rc == 0) rc = parseCommandArguments(argc, argv);
  if (rc == 0) rc = validateArguments();
  if (rc == 0) rc = setCommandLogging(g_dirInstanceName, g_configFile);
  if (rc == 0) rc = printSummary();
  if (rc == 0) rc = unconfigure();
  scope.rc = toolframe::endRun(
      rc, [] { PrintMessageCmdLine(23, 1, 12, 1, 1); }, [] { PrintMessageCmdLine(23, 1, 13, 1, 1); });
  return static_cast<int>(scope.rc);
}
