// portset - changes the ports of one directory server instance: the port
// and secure port of its server and of its Admin Daemon, any subset of the
// four in one run. Nothing changes until every new port is in range, the
// instance's four ports stay pairwise different and no other instance uses
// a new port on an address this instance listens on. The server must be
// stopped; a running Admin Daemon is reported as needing a restart.
#include "admin/cmdtools/include/cmdtools.h"
#include "admin/cmdtools/include/instconflict.h"
#include "admin/instance/include/cfginst.h"
#include "admin/instance/include/instutils.h"
#include "admin/tools/frame/toolframe.h"
#include "support/include/catmsg.h"
#include "trace/include/traceapi.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

using WEVInstanceUtils::CfgInst;
using WEVInstanceUtils::ServerInstanceRepository;
using WEVInstConflictResolution::InstConflictResolution;

// Pairwise different until given, so that two ports not given never count
// as equal; a value below 1 means not given.
int g_serverPort = -1;
int g_serverSecurePort = -2;
int g_daemonPort = -3;
int g_daemonSecurePort = -4;

const toolframe::Tool kTool{21, "portset", __DATE__, __TIME__};

int portOption(int c, const char *arg) {
  switch (c) {
  case 'p':
    return toolframe::readPort(arg, &g_serverPort, [] { PrintMessageCmdLine(22, 1, 22, 1, 0); });
  case 's':
    return toolframe::readPort(arg, &g_serverSecurePort, [] { PrintMessageCmdLine(22, 1, 23, 1, 0); });
  case 'a':
    return toolframe::readPort(arg, &g_daemonPort, [] { PrintMessageCmdLine(22, 1, 20, 1, 0); });
  case 'c':
    return toolframe::readPort(arg, &g_daemonSecurePort, [] { PrintMessageCmdLine(22, 1, 21, 1, 0); });
  default:
    return toolframe::kNotShared;
  }
}

int parseCommandArguments(int argc, char **argv) {
  ldtr_function_local<0x450D0200, 33, 0x1000> scope;
  return scope.rc = toolframe::parseOptions(argc, argv, kTool, ":a:b:c:d:I:np:s:qv?", "Ibdnqv", portOption);
}

// Each given port against the other instances on this instance's addresses:
// 0, or 19 after message 25 for the first port refused.
int checkAvailability(InstConflictResolution &conflicts, char **addresses) {
  struct Given {
    int port;
    bool secure, admin;
  };
  const Given given[] = {{g_serverPort, false, false},
                         {g_serverSecurePort, true, false},
                         {g_daemonPort, false, true},
                         {g_daemonSecurePort, true, true}};
  for (const Given &g : given) {
    if (g.port <= 0)
      continue;
    if (!conflicts.isPortAvailable(g_dirInstanceName, g.port, g.secure, g.admin, addresses)) {
      PrintMessageCmdLine(22, 1, 25, 1, 0, g.port);
      return 19;
    }
  }
  return 0;
}

int validateArguments() {
  ldtr_function_local<0x450D0400, 33, 0x1000> scope;
  int rc = validateCmdUtility(&g_dirInstanceName, &g_configFile, true, false, true, false);
  if (rc != 0)
    return scope.rc = rc;
  InstConflictResolution conflicts;
  rc = conflicts.loadConfigurationData();
  if (rc != 0)
    return scope.rc = rc;
  if (conflicts.areInstPortsConflicting(g_dirInstanceName, g_serverPort, g_serverSecurePort, g_daemonPort,
                                        g_daemonSecurePort)) {
    PrintMessageCmdLine(22, 1, 24, 1, 0);
    return scope.rc = 19;
  }
  CfgInst cfg(g_dirInstanceName, nullptr, true);
  char **list = nullptr;
  int count = 0;
  // No list read means all addresses: the strictest check.
  if (cfg.getSlapdIPAddresses(&list, &count) != 0 || count <= 0) {
    if (list != nullptr) {
      cfg.freeIPAdresses(list);
      free(list);
    }
    list = nullptr;
  }
  rc = checkAvailability(conflicts, list);
  if (list != nullptr) {
    cfg.freeIPAdresses(list);
    free(list);
  }
  return scope.rc = rc;
}

int printSummary() {
  ldtr_function_local<0x450D0300, 33, 0x1000> scope;
  toolframe::printSummaryHeader();
  if (g_serverPort <= 0 && g_serverSecurePort <= 0 && g_daemonPort <= 0 && g_daemonSecurePort <= 0) {
    PrintMessageCmdLine(22, 1, 26, 1, 0);
    return scope.rc = 89;
  }
  if (g_serverPort > 0)
    PrintMessageCmdLine(22, 1, 4, 0, 0, g_serverPort);
  if (g_serverSecurePort > 0)
    PrintMessageCmdLine(22, 1, 5, 0, 0, g_serverSecurePort);
  if (g_daemonPort > 0)
    PrintMessageCmdLine(22, 1, 6, 0, 0, g_daemonPort);
  if (g_daemonSecurePort > 0)
    PrintMessageCmdLine(22, 1, 7, 0, 0, g_daemonSecurePort);
  return scope.rc = toolframe::confirm();
}

void debugLine(const char *text) {
  if (trcEventsOn(0x4000000))
    ldtr_formater_global(0x450D0100UL).debug(0xC8110000, "%s", text);
}

bool daemonRuns() { return ServerInstanceRepository().statusInstance(g_dirInstanceName, false) == 1; }

using PortPrinter = void (*)(int port, const char *instance);

// One given port into the configuration: its messages before and after,
// or its failure message and the setter's code.
int setPort(CfgInst &cfg, int port, int (CfgInst::*setter)(int), PortPrinter before, PortPrinter after,
            PortPrinter failed, const char *debug) {
  before(port, g_dirInstanceName);
  const int rc = (cfg.*setter)(port);
  if (rc != 0) {
    debugLine(debug);
    failed(port, g_dirInstanceName);
    return rc;
  }
  after(port, g_dirInstanceName);
  return 0;
}

// The given ports into the configuration, in the summary's order; the first
// failure ends the run with the setter's code, ports stored before it stay.
int setPorts() {
  CfgInst cfg(g_dirInstanceName, g_configFile, true);
  int rc = 0;
  if (g_serverPort > 0)
    rc = setPort(
        cfg, g_serverPort, &CfgInst::setSlapdPort,
        [](int p, const char *n) { PrintMessageCmdLine(22, 1, 8, 0, 1, p, n); },
        [](int p, const char *n) { PrintMessageCmdLine(22, 1, 9, 0, 1, p, n); },
        [](int p, const char *n) { PrintMessageCmdLine(22, 1, 10, 1, 1, p, n); },
        "portset:main Cannot set server port.\n");
  if (rc == 0 && g_serverSecurePort > 0)
    rc = setPort(
        cfg, g_serverSecurePort, &CfgInst::setSlapdSecurePort,
        [](int p, const char *n) { PrintMessageCmdLine(22, 1, 11, 0, 1, p, n); },
        [](int p, const char *n) { PrintMessageCmdLine(22, 1, 12, 0, 1, p, n); },
        [](int p, const char *n) { PrintMessageCmdLine(22, 1, 13, 1, 1, p, n); },
        "portset:main Cannot set secure server port.\n");
  if (rc == 0 && g_daemonPort > 0) {
    rc = setPort(
        cfg, g_daemonPort, &CfgInst::setDaemonPort,
        [](int p, const char *n) { PrintMessageCmdLine(22, 1, 14, 0, 1, p, n); },
        [](int p, const char *n) { PrintMessageCmdLine(22, 1, 15, 0, 1, p, n); },
        [](int p, const char *n) { PrintMessageCmdLine(22, 1, 16, 1, 1, p, n); },
        "portset:main Cannot set admin port.\n");
    if (rc == 0 && daemonRuns())
      PrintMessageCmdLine(22, 1, 27, 1, 1);
  }
  if (rc == 0 && g_daemonSecurePort > 0) {
    rc = setPort(
        cfg, g_daemonSecurePort, &CfgInst::setDaemonSecurePort,
        [](int p, const char *n) { PrintMessageCmdLine(22, 1, 17, 0, 1, p, n); },
        [](int p, const char *n) { PrintMessageCmdLine(22, 1, 18, 0, 1, p, n); },
        [](int p, const char *n) { PrintMessageCmdLine(22, 1, 19, 1, 1, p, n); },
        "portset:main Cannot set admin secure port.\n");
    if (rc == 0 && daemonRuns())
      PrintMessageCmdLine(22, 1, 28, 1, 1);
  }
  return rc;
}

} // namespace

int main(int argc, char **argv) {
  ldtr_function_local<0x450D0100, 33, 0x1000> scope;
  initCommandLineUtility();
  int rc = parseCommandArguments(argc, argv);
  if (rc == 0)
    rc = validateArguments();
  if (rc == 0)
    rc = setCommandLogging(nullptr, nullptr);
  if (rc == 0)
    rc = printSummary();
  if (rc == 0)
    rc = setPorts();
  scope.rc = toolframe::endRun(
      rc, [] { PrintMessageCmdLine(22, 1, 2, 1, 1); }, [] { PrintMessageCmdLine(22, 1, 3, 1, 1); });
  return static_cast<int>(scope.rc);
}
