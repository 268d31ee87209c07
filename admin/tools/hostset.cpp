// hostset - sets the IP addresses one directory server instance listens on,
// or all of the machine's ("all", or a list with no address). Every address
// must be the machine's own, and the instance's ports must stay free of the
// other instances' on the new addresses. The server must be stopped; a
// running Admin Daemon is reported as needing a restart.
//
// The new addresses are added before the old ones are removed, so that a
// kept address is never missing, and a change that fails puts the old list
// back: an instance never ends up listening on all addresses by accident.
#include "admin/cmdtools/include/cmdtools.h"
#include "admin/cmdtools/include/instconflict.h"
#include "admin/instance/include/cfginst.h"
#include "admin/instance/include/instutils.h"
#include "admin/tools/frame/toolframe.h"
#include "ossupport/include/osipaddr.h"
#include "support/include/catmsg.h"
#include "trace/include/traceapi.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using WEVInstConflictResolution::InstConflictResolution;
using WEVInstanceUtils::CfgInst;
using WEVInstanceUtils::ServerInstanceRepository;

bool g_IPspecified = false;   // -i
char **g_ipAddresses = nullptr; // the new list; null for "all"

const toolframe::Tool kTool{20, "hostset", __DATE__, __TIME__};

void freeList(char **list) {
  if (list == nullptr) return;
  for (char **p = list; *p != nullptr; ++p) free(*p);
  free(list);
}

int addressOption(int c, const char *arg) {
  if (c != 'i') return toolframe::kNotShared;
  freeList(g_ipAddresses);
  g_ipAddresses = nullptr;
  if (strcasecmp(arg, "all") != 0) {
    g_ipAddresses = parseAndValidateIPs(arg);
    if (g_ipAddresses == nullptr) return 89;
  }
  g_IPspecified = true;
  return 0;
}

int parseCommandArguments(int argc, char **argv) {
  ldtr_function_local<0x450C0200, 33, 0x1000> scope;
  return scope.rc = toolframe::parseOptions(argc, argv, kTool, ":b:d:I:i:nqv?", "Ibdnqv", addressOption);
}

// A list that holds no address means all addresses.
bool meansAll() { return g_ipAddresses == nullptr || g_ipAddresses[0] == nullptr; }

int validateArguments() {
  ldtr_function_local<0x450C0400, 33, 0x1000> scope;
  int rc = validateCmdUtility(&g_dirInstanceName, &g_configFile, true, false, true, false);
  if (rc != 0) return scope.rc = rc;
  InstConflictResolution conflicts;
  rc = conflicts.loadConfigurationData();
  if (rc != 0) return scope.rc = rc;
  if (!g_IPspecified) {
    PrintMessageCmdLine(21, 1, 10, 1, 0);
    return scope.rc = 89;
  }
  // Going back to all addresses, by keyword or by an empty list, is checked
  // the same way: the instance then meets every other instance's ports.
  if (meansAll()) {
    if (!conflicts.isIPAddressAvailable(g_dirInstanceName, nullptr)) {
      PrintMessageCmdLine(21, 1, 9, 1, 0);
      return scope.rc = 19;
    }
    return scope.rc = 0;
  }
  for (char **a = g_ipAddresses; *a != nullptr; ++a) {
    if (!isValidIPAddressOnSystem(*a)) {
      PrintMessageCmdLine(21, 1, 12, 1, 0, *a);
      return scope.rc = 32;
    }
    if (!conflicts.isIPAddressAvailable(g_dirInstanceName, *a)) {
      PrintMessageCmdLine(21, 1, 9, 1, 0);
      return scope.rc = 19;
    }
  }
  return scope.rc = 0;
}

int printSummary() {
  ldtr_function_local<0x450C0300, 33, 0x1000> scope;
  toolframe::printSummaryHeader();
  if (meansAll()) {
    PrintMessageCmdLine(21, 1, 5, 0, 0);
  } else {
    for (char **a = g_ipAddresses; *a != nullptr; ++a) PrintMessageCmdLine(21, 1, 4, 0, 0, *a);
  }
  return scope.rc = toolframe::confirm();
}

void debugLine(const std::string &text) {
  if (trcEventsOn(0x4000000)) ldtr_formater_global(0x450C0100UL).debug(0xC8110000, "%s", text.c_str());
}

bool inList(const std::vector<std::string> &list, const char *address) {
  std::vector<char *> words;
  for (const std::string &s : list) words.push_back(const_cast<char *>(s.c_str()));
  return !words.empty() && isValidIPAddressInList(address, words.data(), static_cast<int>(words.size()));
}

// The configured list becomes the new one: additions first, then the
// removals; on a failure every step done is undone. 0 or the failing code.
int replaceAddresses(CfgInst &cfg) {
  char **current = nullptr;
  int count = 0;
  int rc = cfg.getSlapdIPAddresses(&current, &count);
  std::vector<std::string> old;
  for (int i = 0; rc == 0 && current != nullptr && i < count; ++i)
    if (current[i] != nullptr) old.emplace_back(current[i]);
  if (current != nullptr) {
    cfg.freeIPAdresses(current);
    free(current);
  }
  if (rc == 16) rc = 0;
  if (rc != 0) {
    // Without the current list nothing could be put back: nothing changes.
    debugLine("hostset:main Cannot query existing ip address.\n");
    return rc;
  }
  std::vector<std::string> wanted, added, removed;
  for (char **a = g_ipAddresses; a != nullptr && *a != nullptr; ++a)
    if (!inList(wanted, *a)) wanted.emplace_back(*a);
  for (const std::string &a : wanted) {
    if (inList(old, a.c_str())) continue;
    rc = cfg.addSlapdIPAddress(const_cast<char *>(a.c_str()));
    if (rc != 0) break;
    added.push_back(a);
  }
  for (size_t i = 0; rc == 0 && i < old.size(); ++i) {
    if (inList(wanted, old[i].c_str())) continue;
    rc = cfg.removeSlapdIPAddress(const_cast<char *>(old[i].c_str()));
    if (rc != 0) {
      debugLine("hostset:main Cannot remove ip address " + old[i] + ".\n");
      break;
    }
    removed.push_back(old[i]);
  }
  if (rc == 0) return 0;
  for (const std::string &a : removed) cfg.addSlapdIPAddress(const_cast<char *>(a.c_str()));
  for (const std::string &a : added) cfg.removeSlapdIPAddress(const_cast<char *>(a.c_str()));
  return rc;
}

int setAddresses() {
  CfgInst cfg(g_dirInstanceName, g_configFile, true);
  PrintMessageCmdLine(21, 1, 6, 0, 1, g_dirInstanceName);
  const int rc = replaceAddresses(cfg);
  if (rc != 0) {
    PrintMessageCmdLine(21, 1, 8, 1, 1, g_dirInstanceName);
    return rc;
  }
  PrintMessageCmdLine(21, 1, 7, 0, 1, g_dirInstanceName);
  if (ServerInstanceRepository().statusInstance(g_dirInstanceName, false) == 1) PrintMessageCmdLine(21, 1, 11, 1, 1);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  ldtr_function_local<0x450C0100, 33, 0x1000> scope;
  initCommandLineUtility();
  int rc = parseCommandArguments(argc, argv);
  if (rc == 0) rc = validateArguments();
  if (rc == 0) rc = setCommandLogging(nullptr, nullptr);
  if (rc == 0) rc = printSummary();
  if (rc == 0) rc = setAddresses();
  freeList(g_ipAddresses);
  scope.rc = toolframe::endRun(
      rc, [] { PrintMessageCmdLine(21, 1, 2, 1, 1); }, [] { PrintMessageCmdLine(21, 1, 3, 1, 1); });
  return static_cast<int>(scope.rc);
}
