// OSRegistryUtils.cpp - the administration daemon's init-table entry of an
// instance, through the OS utilities' EtcInittab (which locks the table,
// keeps its backup and writes whole lines).
//
// An entry belongs to an instance when its command holds the key
// "/adminsvcd -I <name> ": the slash and the blank keep inst1 from matching
// inst10's entry. init runs the command through a shell at boot, so only
// names that pass the name rules are written into it.
#include "admin/instance/include/OSRegistryUtils.h"

#include "admin/instance/include/instutils.h"
#include "admin/instance/inst_internal.h"
#include "admin/instance/inst_trace.h"
#include "ossupport/include/osetc.h"
#include "ossupport/include/osfiles.h"
#include "ossupport/include/ospaths.h"
#include "ossupport/include/osusers.h"
#include "support/include/strfmt.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

using WEVOSUtils::EtcInittab;

namespace {

const char kAdminProgram[] = "adminsvcd";
const char kInstanceOption[] = " -I ";

// Heap strings freed when the scope ends.
struct Owned {
  char *p = nullptr;
  ~Owned() { free(p); }
};

// The recognition key of an instance's entry.
bool makeKey(Owned &key, const char *name) {
  return wev_asprintf(&key.p, "/%s%s%s ", kAdminProgram, kInstanceOption, name) >= 0 && key.p != nullptr;
}

bool makeServiceName(Owned &service, const char *name, bool server) {
  return wev_asprintf(&service.p, "%s%s", server ? "wevslapd-" : "adminsvcd-", name) >= 0 &&
         service.p != nullptr;
}

// The init table, read for who (installService or removeService) and traced
// in its scope: 0 with table read; 0 with table null when the system has no
// init table (started without one, it has no place for boot-time entries,
// and the instance is made or removed all the same); 1 when no table object
// can be made; or the read's code.
template <class Scope>
int readTable(Scope &iuScope, const char *who, const char *service, bool installing,
              std::unique_ptr<EtcInittab> &table) {
  std::unique_ptr<EtcInittab> made(new (std::nothrow) EtcInittab());
  if (!made) {
    IU_DEBUG("%s: Cannot create an object of EtcInittab class\n", who);
    return 1;
  }
  if (!doesFileExist(EtcInittab::ETC_INITTAB_FILE)) {
    IU_DEBUG("%s: There is no %s; %s %s.\n", who, EtcInittab::ETC_INITTAB_FILE,
             installing ? "no boot-time entry is made for" : "there is no boot-time entry of", service);
    return 0;
  }
  const int rc = made->readInittab();
  if (rc != 0) {
    IU_DEBUG("%s: Error while reading inittab file.\n", who);
    return rc;
  }
  table = std::move(made);
  return 0;
}

} // namespace

int installService(const char *name, bool server) {
  IU_TRACE_FREE(0x43020100);
  // On a new machine this makes the repository's directory, file and
  // container; its failure changes nothing here.
  std::unique_ptr<WEVInstanceUtils::ServerInstanceRepository> repository(
      new (std::nothrow) WEVInstanceUtils::ServerInstanceRepository());
  if (wevinst::missing(name)) {
    IU_DEBUG("installService: Invalid parameter specified\n");
    IU_RETURN(89);
  }
  Owned service;
  if (!makeServiceName(service, name, server))
    IU_RETURN(90);
  if (server)
    IU_RETURN(53);
  if (!isValidName(name)) {
    IU_DEBUG("installService: Invalid parameter specified\n");
    IU_RETURN(89);
  }
  std::unique_ptr<EtcInittab> table;
  int rc = readTable(iuScope, "installService", service.p, true, table);
  if (rc != 0 || !table)
    IU_RETURN(rc);
  Owned home;
  home.p = getWEVInstallPath();
  if (wevinst::missing(home.p)) {
    IU_DEBUG("installService: Cannot get the WEV_LDAP_HOME env variable.\n");
    IU_RETURN(32);
  }
  Owned key;
  if (!makeKey(key, name))
    IU_RETURN(90);
  if (table->isCommandRegistered(key.p)) {
    IU_DEBUG("installService: Error %s service already exists \n", service.p);
    IU_RETURN(68);
  }
  Owned command;
  if (wev_asprintf(&command.p, "%s%s%s%s%s%s%s%s%s", home.p, "/", "sbin", "/", kAdminProgram,
                   kInstanceOption, name, " > /dev/null 2>&1 ",
                   "#Autostart ORV LDAP Admin Daemon Instance") < 0 ||
      command.p == nullptr)
    IU_RETURN(90);
  // All 36 identifiers taken: no identifier, which the add refuses (89).
  Owned id;
  id.p = table->findAvaliableID();
  rc = table->addInittabEntry(id.p, "2345", "once", command.p);
  if (rc != 0)
    IU_DEBUG("installService: Cannot add inittab entry for %s instance\n", name);
  IU_RETURN(rc);
}

int removeService(const char *name, bool server) {
  IU_TRACE_FREE(0x43020200);
  if (wevinst::missing(name)) {
    IU_DEBUG("removeService: Invalid parameter specified\n");
    IU_RETURN(89);
  }
  Owned service;
  if (!makeServiceName(service, name, server))
    IU_RETURN(90);
  if (server)
    IU_RETURN(53);
  std::unique_ptr<EtcInittab> table;
  int rc = readTable(iuScope, "removeService", service.p, false, table);
  if (rc != 0 || !table)
    IU_RETURN(rc);
  Owned key;
  if (!makeKey(key, name))
    IU_RETURN(90);
  Owned id;
  id.p = table->getEntryInitIDWithCommand(key.p);
  if (id.p == nullptr) {
    IU_DEBUG("removeService: Error %s service not found.\n", service.p);
    IU_RETURN(32);
  }
  rc = table->deleteInittabEntry(id.p);
  if (rc != 0)
    IU_DEBUG("removeService: Error Could not remove %s service RC=%d.\n", service.p, rc);
  IU_RETURN(rc);
}

extern "C" {

int installInstSlapdService(const char *name) { return installService(name, true); }
int installInstAdminService(const char *name) { return installService(name, false); }
int removeInstSlapdService(const char *name) { return removeService(name, true); }
int removeInstAdminService(const char *name) { return removeService(name, false); }

} // extern "C"
