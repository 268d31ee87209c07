// changelogoff - removes the change log of a stopped directory server
// instance: its back end and its database, with all the changes it held.
#include "admin/cmdtools/include/cmdtools.h"
#include "admin/cmdtools/include/instsetup.h"
#include "admin/instance/include/cfginst.h"
#include "admin/tools/frame/toolframe.h"
#include "admin/tools/toolsteps.h"
#include "support/include/catmsg.h"
#include "trace/include/traceapi.h"

#include <unistd.h>

#include <cstdlib>

namespace {

using WEVInstanceUtils::CfgInst;

// No option sets it: the change log is always local to the instance.
bool g_isDataBaseRemote = false;

const toolframe::Tool g_tool{12, "changelogoff", __DATE__, __TIME__};

int noOwnOption(int, const char *, int, char **) { return toolframe::kNotShared; }

// A command line without words is accepted: the instance check then
// chooses the instance.
int parseCommandArguments(int argc, char **argv) {
  ldtr_function_local<0x45050200, 33, 0x1000> scope;
  return scope.rc = toolsteps::readOptions(argc, argv, g_tool, ":b:d:f:I:nqv?", false, noOwnOption);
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
  return removeChangeLog(g_dirInstanceName, g_configFile, g_isDataBaseRemote);
}

} // namespace

int main(int argc, char **argv) {
  ldtr_function_local<0x45050100, 33, 0x1000> scope;
  initCommandLineUtility();
  scope.rc = toolsteps::run(
      argc, argv, true, {parseCommandArguments, validateArguments, printSummary, unconfigure, true},
      [] { PrintMessageCmdLine(23, 1, 12, 1, 1); }, [] { PrintMessageCmdLine(23, 1, 13, 1, 1); });
  return static_cast<int>(scope.rc);
}
