// instlist - lists the directory server instances of this machine: names
// only, a labelled block per instance (-a), or one line per instance with
// "#" between the fields (-r). Everything, the listing included, goes to
// standard error, so -b captures the whole output. It only reads: no
// summary, no question, no log.
#include "admin/cmdtools/include/cmdtools.h"
#include "admin/instance/include/cfginst.h"
#include "admin/instance/include/instutils.h"
#include "admin/tools/frame/toolframe.h"
#include "support/include/catmsg.h"
#include "trace/include/traceapi.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using WEVInstanceUtils::CfgInst;
using WEVInstanceUtils::ServerInstanceRepository;

bool g_fullInfo = false;  // -a
bool g_rawFormat = false; // -r

const toolframe::Tool kTool{19, "instlist", __DATE__, __TIME__};
const char kSeparator[] = "--------------------------------------";

int parseCommandArguments(int argc, char **argv) {
  ldtr_function_local<0x45070200, 33, 0x1000> scope;
  // Without arguments the tool lists; only a first word that is no option
  // is refused.
  if (argc < 2) return scope.rc = 0;
  int c;
  bool first = true;
  const char *options = toolframe::options(":ab:d:rv?");
  while ((c = getopt(argc, argv, options)) != -1) {
    first = false;
    if (c == 'a') {
      g_fullInfo = true;
    } else if (c == 'r') {
      g_rawFormat = true;
    } else {
      const int rc = toolframe::sharedOption(c, optarg, kTool, "bdv");
      if (rc != 0) return scope.rc = rc;
    }
  }
  if (first) return scope.rc = toolframe::noOptionGiven(kTool);
  return scope.rc = 0;
}

int validateArguments() {
  ldtr_function_local<0x45070300, 33, 0x1000> scope;
  if (!canReadInstRepository()) return scope.rc = 50;
  if (g_fullInfo && g_rawFormat) {
    PrintMessageCmdLine(19, 1, 18, 1, 0);
    return scope.rc = 89;
  }
  return scope.rc = 0;
}

// The values an instance's configuration gives, in listing order: the
// addresses, the four ports and the server type.
struct ConfigValues {
  std::string addresses, port, securePort, adminPort, adminSecurePort;
  bool proxy = false;
};

ConfigValues readConfiguration(const char *name, const std::string &notDefined, const std::string &allAvailable) {
  ConfigValues v{notDefined, notDefined, notDefined, notDefined, notDefined};
  CfgInst cfg(name, nullptr, true);
  if (cfg.getBindStatus() != 0) return v;
  char **list = nullptr;
  int count = 0;
  const int rc = cfg.getSlapdIPAddresses(&list, &count);
  if (rc == 0 && list != nullptr && count > 0) {
    v.addresses.clear();
    for (int i = 0; i < count; ++i) v.addresses += (i ? "," : "") + std::string(list[i] ? list[i] : "");
  } else if (rc == 16 || rc == 32) {
    v.addresses = allAvailable;
  }
  // The configuration frees the strings; the array is the caller's.
  if (list != nullptr) {
    cfg.freeIPAdresses(list);
    free(list);
  }
  int port = 0;
  if (cfg.getSlapdPort(&port) == 0) v.port = std::to_string(port);
  if (cfg.getSlapdSecurePort(&port) == 0) v.securePort = std::to_string(port);
  if (cfg.getDaemonPort(&port) == 0) v.adminPort = std::to_string(port);
  if (cfg.getDaemonSecurePort(&port) == 0) v.adminSecurePort = std::to_string(port);
  v.proxy = cfg.isProxyServer();
  return v;
}

const char *orText(const char *value, const std::string &notDefined) {
  return value != nullptr ? value : notDefined.c_str();
}

int listInstances() {
  const std::string notDefined = getmessage(16, 19, 0);
  const std::string allAvailable = getmessage(17, 19, 0);
  ServerInstanceRepository repository;
  ServerInstanceRepository::_InstanceEntry **list = nullptr;
  int count = 0;
  const int rc = repository.getServerInstDetailsList(&list, &count);
  if (rc != 0) return rc;
  PrintMessageCmdLine(19, 1, 4, 0, 0);
  for (int i = 0; i < count; ++i) {
    const ServerInstanceRepository::_InstanceEntry *e = list[i];
    if (!g_fullInfo && !g_rawFormat) {
      std::fprintf(stderr, "%s\n", orText(e->name, notDefined));
      continue;
    }
    const ConfigValues v = readConfiguration(e->name, notDefined, allAvailable);
    if (g_fullInfo) {
      std::fprintf(stderr, "\n%s\n", kSeparator);
      std::fflush(stderr);
      PrintMessageCmdLine(19, 1, 5, 0, 0, i + 1);
      PrintMessageCmdLine(19, 1, 6, 0, 0, orText(e->name, notDefined));
      PrintMessageCmdLine(19, 1, 7, 0, 0, orText(e->version, notDefined));
      PrintMessageCmdLine(19, 1, 14, 0, 0, orText(e->location, notDefined));
      PrintMessageCmdLine(19, 1, 15, 0, 0, orText(e->description, notDefined));
      PrintMessageCmdLine(19, 1, 9, 0, 0, v.addresses.c_str());
      PrintMessageCmdLine(19, 1, 10, 0, 0, v.port.c_str());
      PrintMessageCmdLine(19, 1, 11, 0, 0, v.securePort.c_str());
      PrintMessageCmdLine(19, 1, 12, 0, 0, v.adminPort.c_str());
      PrintMessageCmdLine(19, 1, 13, 0, 0, v.adminSecurePort.c_str());
      PrintMessageCmdLine(19, 1, 8, 0, 0, v.proxy ? "Proxy Server" : "Directory Server");
    } else {
      std::fprintf(stderr, "%s#%s#%s#%s#%s#%s#%s#%s#%s%s\n", orText(e->name, notDefined),
                   orText(e->version, notDefined), orText(e->location, notDefined),
                   orText(e->description, notDefined), v.addresses.c_str(), v.port.c_str(), v.securePort.c_str(),
                   v.adminPort.c_str(), v.adminSecurePort.c_str(), v.proxy ? "#Proxy Server" : "#Directory Server");
    }
    std::fflush(stderr);
  }
  if (list != nullptr) repository.freeServerInstDetailsList(list, count);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  ldtr_function_local<0x45070100, 33, 0x1000> scope;
  initCommandLineUtility();
  if (toolframe::onlyHelp(argc, argv)) {
    printUsage(19, 0, kTool.program);
    return static_cast<int>(scope.rc = 0);
  }
  int rc = parseCommandArguments(argc, argv);
  if (rc == 0) rc = validateArguments();
  if (rc == 0) rc = listInstances();
  // Every failure but a usage error gets the incomplete message; the tool
  // has no internal-error message of its own.
  scope.rc = toolframe::endRun(rc, nullptr, [] { PrintMessageCmdLine(19, 1, 3, 1, 1); });
  return static_cast<int>(scope.rc);
}
