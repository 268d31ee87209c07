// changelogon - gives a stopped directory server instance a change log (its
// own database and back end) with a limit on the number of entries and on
// their age; for an instance that already has one, changes those limits.
#include "admin/cmdtools/include/cmdtools.h"
#include "admin/cmdtools/include/instsetup.h"
#include "admin/instance/include/cfginst.h"
#include "admin/tools/frame/toolframe.h"
#include "admin/tools/toolsteps.h"
#include "support/include/catmsg.h"
#include "trace/include/traceapi.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

using WEVInstanceUtils::CfgInst;

int g_maxEntries = 1000000;
int g_maxAgeDays = 0;
int g_maxAgeHours = 0;
bool g_specified_maxEntries = false;
bool g_specified_maxAgeDays = false;
bool g_specified_maxAgeHours = false;
bool g_hasChangeLog = false;
// No option sets it: the change log is always local to the instance.
bool g_isDataBaseRemote = false;

const toolframe::Tool g_tool{11, "changelogon", __DATE__, __TIME__};

// A limit's value: decimal digits only, within an int and at most max. An
// empty value is refused too: it would otherwise pass for the default.
bool readLimit(const char *arg, int max, int *value) {
  if (*arg == '\0') return false;
  for (const char *p = arg; *p != '\0'; ++p)
    if (*p < '0' || *p > '9') return false;
  errno = 0;
  const long v = std::strtol(arg, nullptr, 10);
  if (errno != 0 || v > max) return false;
  *value = static_cast<int>(v);
  return true;
}

int parseOption(int c, const char *arg, int, char **) {
  switch (c) {
  case 'm':
    if (!readLimit(arg, INT_MAX, &g_maxEntries)) {
      PrintMessageCmdLine(12, 1, 15, 1, 0);
      return 89;
    }
    g_specified_maxEntries = true;
    return 0;
  case 'y':
    if (!readLimit(arg, INT_MAX / 24 - 24, &g_maxAgeDays)) {
      PrintMessageCmdLine(12, 1, 17, 1, 0);
      return 89;
    }
    g_specified_maxAgeDays = true;
    return 0;
  case 'h':
    if (!readLimit(arg, 24, &g_maxAgeHours)) {
      PrintMessageCmdLine(12, 1, 16, 1, 0);
      return 89;
    }
    g_specified_maxAgeHours = true;
    return 0;
  default:
    return toolframe::kNotShared;
  }
}

// A command line without words is accepted: the instance check then
// chooses the instance.
int parseCommandArguments(int argc, char **argv) {
  ldtr_function_local<0x45050200, 33, 0x1000> scope;
  return scope.rc = toolsteps::readOptions(argc, argv, g_tool, ":b:d:f:h:I:m:nqt:vy:?", false, parseOption);
}

bool anyLimitGiven() { return g_specified_maxEntries || g_specified_maxAgeDays || g_specified_maxAgeHours; }

int validateArguments() {
  ldtr_function_local<0x45050400, 33, 0x1000> scope;
  int rc = validateCmdUtility(&g_dirInstanceName, &g_configFile, false, false, true, false);
  if (rc != 0) return scope.rc = rc;
  CfgInst cfg(g_dirInstanceName, g_configFile, true);
  if (!cfg.isDatabaseConfigured()) {
    PrintMessageCmdLine(12, 1, 10, 1, 0, g_dirInstanceName);
    return scope.rc = 32;
  }
  g_hasChangeLog = cfg.isChangeLogConfigured();
  if (g_hasChangeLog && !anyLimitGiven()) {
    PrintMessageCmdLine(12, 1, 11, 1, 0, g_dirInstanceName);
    return scope.rc = 68;
  }
  return scope.rc = 0;
}

int printSummary() {
  ldtr_function_local<0x45050300, 33, 0x1000> scope;
  toolframe::printSummaryHeader();
  if (!g_hasChangeLog) PrintMessageCmdLine(12, 1, 12, 0, 0);
  if (!g_hasChangeLog || g_specified_maxEntries) PrintMessageCmdLine(12, 1, 13, 0, 0, g_maxEntries);
  if (!g_hasChangeLog || g_specified_maxAgeDays || g_specified_maxAgeHours)
    PrintMessageCmdLine(12, 1, 14, 0, 0, g_maxAgeDays, g_maxAgeHours);
  return scope.rc = toolframe::confirm();
}

// The limits of an existing change log; a failed first update leaves the
// second undone.
int changeLimits() {
  CfgInst cfg(g_dirInstanceName, g_configFile, true);
  if (g_specified_maxEntries) {
    PrintMessageCmdLine(12, 1, 20, 0, 1, g_maxEntries);
    const int rc = cfg.setChngLogMaxEntries(g_maxEntries);
    if (rc != 0) {
      PrintMessageCmdLine(12, 1, 22, 1, 1, g_maxEntries);
      return rc;
    }
    PrintMessageCmdLine(12, 1, 21, 0, 1, g_maxEntries);
  }
  if (g_specified_maxAgeDays || g_specified_maxAgeHours) {
    PrintMessageCmdLine(12, 1, 23, 0, 1, g_maxAgeDays, g_maxAgeHours);
    const int rc = cfg.setChngLogAge(g_maxAgeDays * 24 + g_maxAgeHours);
    if (rc != 0) {
      PrintMessageCmdLine(12, 1, 25, 1, 1, g_maxAgeDays, g_maxAgeHours);
      return rc;
    }
    PrintMessageCmdLine(12, 1, 24, 0, 1, g_maxAgeDays, g_maxAgeHours);
  }
  return 0;
}

int configure() {
  if (g_hasChangeLog) return changeLimits();
  return addChangeLog(g_dirInstanceName, g_maxEntries, g_maxAgeDays * 24 + g_maxAgeHours, g_configFile,
                      g_isDataBaseRemote);
}

} // namespace

int main(int argc, char **argv) {
  ldtr_function_local<0x45050100, 33, 0x1000> scope;
  initCommandLineUtility();
  scope.rc = toolsteps::run(
      argc, argv, true, {parseCommandArguments, validateArguments, printSummary, configure, true},
      [] { PrintMessageCmdLine(12, 1, 18, 1, 1); }, [] { PrintMessageCmdLine(12, 1, 19, 1, 1); });
  return static_cast<int>(scope.rc);
}
