/*
 * comms.cpp - TCP/IP access of the RDBMS instance (the service pair in the
 * system services table, the manager's service name, the loopback node
 * and the registry's QX7COMM), single manager configuration values, the
 * query heap minimum and the multi-page allocation program.
 */
#include <cstring>

#include "dbadmin/dbadmin_int.h"
#include "ossupport/include/osetc.h"
#include "support/include/strfmt.h"

using namespace dbadm;

namespace {

constexpr uint16_t kServiceToken = 24;
constexpr uint16_t kQueryHeapToken = 49;
constexpr int32_t kQueryHeapMin = 2048;
constexpr int kFirstPort = 3700;

// Runs the registry program of the owner with its arguments; a non-zero
// status gives the debug text `failureText`.
int runRegistry(unsigned long traceId, const char* op, const char* owner, const std::vector<std::string>& args,
                const char* failureText, bool* noHome) {
  const std::string home = homeOf(owner);
  *noHome = home.empty();
  if (home.empty()) return -1;
  Program p;
  p.argv = {home + "/qxhome/adm/qx7set"};
  p.argv.insert(p.argv.end(), args.begin(), args.end());
  p.owner = owner;
  p.failureText = failureText;
  return runProgram(traceId, op, p);
}

// The two service names: the configured one and it with "i", or the
// instance's own pair when none is configured.
bool serviceNames(const char* configured, const char* instance, char first[128], char second[128]) {
  int a, b;
  if (*configured) {
    a = wev_snprintf(first, 128, "%s", configured);
    b = wev_snprintf(second, 128, "%si", configured);
  } else {
    a = wev_snprintf(first, 128, "%ssvcwev", instance);
    b = wev_snprintf(second, 128, "%ssvcwevi", instance);
  }
  return a >= 0 && a < 128 && b >= 0 && b < 128;
}

}  // namespace

extern "C" bool queryDatabaseManagerValue(uint16_t token, void* value) {
  DBA_TRACE(0x41020E00);
  qx7_cfg_item item{token, value};
  sqlca ca;
  int rc = qxmcfgget(1, &item, &ca);
  checkSQLStatus(&ca);
  if (ca.sqlcode == 0 || ca.sqlcode == 100) return true;
  DBA_DEBUG("queryDatabaseManagerValue: qxmcfgget() failed with rc=%d and sqlca.sqlcode=%d.\n", rc, ca.sqlcode);
  return false;
}

extern "C" bool updateDatabaseManagerValue(uint16_t token, void* value) {
  DBA_TRACE(0x41020F00);
  qx7_cfg_item item{token, value};
  sqlca ca;
  int rc = qxmcfgset(1, &item, &ca);
  checkSQLStatus(&ca);
  if (ca.sqlcode == 0) return true;
  DBA_DEBUG("updateDatabaseManagerValue: qxmcfgset() failed with rc=%d and sqlca.sqlcode=%d.\n", rc, ca.sqlcode);
  return false;
}

extern "C" bool setQX7COMM(const char* owner, const char* instance, const char* value) {
  DBA_TRACE(0x41021000);
  if (!owner || !instance || !value) {
    DBA_DEBUG("setQX7COMM: passed a null pointer.\n");
    return false;
  }
  if (!programValueOk(value) || !programValueOk(owner)) {
    DBA_DEBUG("setQX7COMM: refused a value that is not a plain word.\n");
    return false;
  }
  bool noHome = false;
  int rc = runRegistry(dbaScope.traceId(), "setQX7COMM", owner, {std::string("QX7COMM=") + value},
                       "%s: System() call failed with rc='%d'\n.", &noHome);
  if (noHome) DBA_DEBUG("setQX7COMM: ran out of memory.\n");
  return !noHome && rc == 0;
}

extern "C" bool setNullQX7COMM(const char* owner, const char* instance) {
  DBA_TRACE(0x41021100);
  if (!owner || !instance) {
    DBA_DEBUG("setNullQX7COMM: passed a null pointer.\n");
    return false;
  }
  if (!programValueOk(owner)) {
    DBA_DEBUG("setNullQX7COMM: refused an owner name that is not a plain name.\n");
    return false;
  }
  bool noHome = false;
  int rc = runRegistry(dbaScope.traceId(), "setNullQX7COMM", owner, {"-null", "QX7COMM"},
                       "%s: System() call failed with rc='%d'.\n", &noHome);
  if (noHome) DBA_DEBUG("setNullQX7COMM: ran out of memory.\n");
  return !noHome && rc == 0;
}

extern "C" bool updateDatabaseManager(const char* instance, const char* user, const char* password) {
  DBA_TRACE(0x41021300);
  if (!instance || !user || !password) {
    DBA_DEBUG("updateDatabaseManager: passed a null pointer.\n");
    return false;
  }
  if (!startAndAttach(dbaScope.traceId(), "updateDatabaseManager", instance, user, password)) return false;
  int32_t heap = 0;
  if (!queryDatabaseManagerValue(kQueryHeapToken, &heap)) return false;
  if (heap < kQueryHeapMin) {
    heap = kQueryHeapMin;
    if (!updateDatabaseManagerValue(kQueryHeapToken, &heap)) return false;
  }
  return true;
}

extern "C" bool callQx7empfa(const char* instance, const char* database, const char* user, const char* password) {
  DBA_TRACE(0x41021400);
  if (!instance || !database || !user || !password) {
    DBA_DEBUG("callQx7empfa: passed a null pointer.\n");
    return false;
  }
  if (!programValueOk(database) || !programValueOk(instance)) {
    DBA_DEBUG("callQx7empfa: refused a name that is not a plain name.\n");
    return false;
  }
  detachQX7Instance();
  stopQX7Instance(instance);
  if (!startAndAttach(dbaScope.traceId(), "callQx7empfa", instance, user, password)) return false;
  const std::string install = installPath();
  if (install.empty()) {
    DBA_DEBUG("callQx7empfa: ran out of memory.\n");
    return false;
  }
  Program p;
  p.argv = {install + "/bin/qx7empfa", database};
  p.owner = instance;
  return runProgram(dbaScope.traceId(), "callQx7empfa", p) == 0;
}

extern "C" bool regTCPIPServices(const char* instance) {
  DBA_TRACE(0x41021600);
  if (!instance) {
    DBA_DEBUG("regTCPIPServices: passed a null pointer.\n");
    return false;
  }
  char configured[128];
  std::memset(configured, 0, sizeof configured);
  if (!queryDatabaseManagerValue(kServiceToken, configured)) return false;
  configured[sizeof configured - 1] = '\0';
  const bool madeNames = configured[0] == '\0';
  char first[128], second[128];
  if (!serviceNames(configured, instance, first, second)) {
    DBA_DEBUG("regTCPIPServices: wev_snprintf failed.\n");
    return false;
  }
  WEVOSUtils::EtcServices services;
  if (int rc = services.readEtcServices()) {
    DBA_DEBUG("regTCPIPServices: readEtcServices() failed, rc=%d.\n", rc);
    return false;
  }
  const bool haveFirst = services.doesServiceExist(first), haveSecond = services.doesServiceExist(second);
  int firstPort, secondPort;
  if (haveFirst && haveSecond) {
    firstPort = services.getServicePort(first);
    secondPort = services.getServicePort(second);
  } else if (haveFirst) {
    firstPort = services.getServicePort(first);
    secondPort = services.findAvaliablePort(firstPort + 1);
  } else if (haveSecond) {
    secondPort = services.getServicePort(second);
    firstPort = services.findAvaliablePort(secondPort - 1);
  } else {
    firstPort = services.findAvaliablePort(kFirstPort);
    secondPort = services.findAvaliablePort(firstPort + 1);
  }
  if (!haveFirst) {
    if (int rc = services.addService(first, firstPort)) {
      DBA_DEBUG("regTCPIPServices: addService() failed, rc=%d.\n", rc);
      return false;
    }
  }
  if (!haveSecond) {
    if (int rc = services.addService(second, secondPort)) {
      DBA_DEBUG("regTCPIPServices: addService(2) failed, rc=%d.\n", rc);
      return false;
    }
  }
  if (madeNames && !updateDatabaseManagerValue(kServiceToken, first)) return false;
  if (!catalogNodeTCPIP(instance, DBADMIN_LOOPBACK_NODE, first)) return false;
  return setQX7COMM(instance, instance, "TCPIP");
}

extern "C" bool unregTCPIPServices(const char* instance) {
  DBA_TRACE(0x41021700);
  if (!instance) {
    DBA_DEBUG("unregTCPIPServices: passed a null pointer.\n");
    return false;
  }
  char configured[128];
  std::memset(configured, 0, sizeof configured);
  if (!queryDatabaseManagerValue(kServiceToken, configured)) {
    DBA_DEBUG("unregTCPIPServices: queryDatabaseManagerValue failed.\n");
    configured[0] = '\0';
  }
  configured[sizeof configured - 1] = '\0';
  char first[128], second[128];
  if (!serviceNames(configured, instance, first, second)) {
    DBA_DEBUG("unregTCPIPServices: wev_snprintf failed.\n");
    return false;
  }
  WEVOSUtils::EtcServices services;
  services.readEtcServices();
  for (const char* name : {first, second})
    if (services.doesServiceExist(name)) services.deleteService(name);
  uncatalogNodename(DBADMIN_LOOPBACK_NODE);
  setNullQX7COMM(instance, instance);
  return true;
}
