// conflicts.cpp - the ports, listen addresses and database instances of
// the machine's instances, and whether a port, an address or a database
// instance may go to one of them.
#include "admin/cmdtools/include/instconflict.h"

#include "admin/cmdtools/cmd_trace.h"
#include "admin/instance/include/cfginst.h"
#include "admin/instance/include/instutils.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace WEVInstConflictResolution {

namespace {

// Keeps a linked list with the ports, listen addresses and database instance of the machine's
// server instances, and answers from it whether a proposed value would collide.
// loadConfigurationData fills the list through getConfigDetails and has to run first, because on
// an empty list the checks find no other instance to clash with. The four ports are handled in one
// order, plain, secure, admin and admin secure, and that index, called the role, selects the entry
// in each table of four. Instances whose ports could not be read also go on a second list, which
// getUnreadInstance walks.
bool missing(const char *s) { return s == nullptr || *s == '\0'; }

// Frees the strings and then the array. The null entry at the end is the only length there is, so
// a list passed here must be terminated.
void freeList(char **list) {
  if (list == nullptr) return;
  for (char **p = list; *p != nullptr; ++p) free(*p);
  free(list);
}

// The candidates of one role: first value, step, number of tries.
struct Candidates {
  int first;
  int step;
  // The loop in generatePorts runs from 0 to tries inclusive, so one more value than this is
  // tested.
  int tries;
};
// The last values tested are still valid ports: 389 + 64 * 1000 = 64389, 636 + 64 * 1000 = 64636,
// 3538 + 30997 * 2 = 65532 and 3539 + 30997 * 2 = 65533. The step of 2 keeps the admin candidates
// even and the secure admin ones odd, so those two series never meet.
const Candidates kCandidates[4] = {{389, 1000, 64}, {636, 1000, 64}, {3538, 2, 30997}, {3539, 2, 30997}};
// These two tables turn a role back into the flags of isPortAvailable and must agree with its
// formula: role 3 is secure and admin, 2 + 1.
const bool kSecure[4] = {false, true, false, true};
const bool kAdmin[4] = {false, false, true, true};
const char *const kPortNames[4] = {"slapdPort", "secureSlapdPort", "adminPort", "secureAdminPort"};

// A name that matches no instance, so that every record counts as another
// instance's.
const char kPlaceholder[] = "1mydearinstance";

} // namespace

InstConflictResolution::InstConflictResolution() : m_head(nullptr), m_unread(nullptr) {}

InstConflictResolution::~InstConflictResolution() { freeConfigData(); }

// Leaves both heads null, so it can run again, as it does when a load that gave up is followed by
// the destructor.
void InstConflictResolution::freeConfigData() {
  while (m_head != nullptr) {
    inst_config_data *next = m_head->next;
    free(m_head->name);
    freeList(m_head->ipAddresses);
    free(m_head->dbInstance);
    free(m_head);
    m_head = next;
  }
  while (m_unread != nullptr) {
    unread_data *next = m_unread->next;
    free(m_unread->name);
    free(m_unread->configFile);
    free(m_unread);
    m_unread = next;
  }
}

// Takes over configFile in every case and frees it when no entry can be allocated; instanceName is
// copied and stays with the caller.
void InstConflictResolution::noteUnread(const char *instanceName, char *configFile, int code) {
  auto *u = static_cast<unread_data *>(calloc(1, sizeof(unread_data)));
  if (u == nullptr) {
    free(configFile);
    return;
  }
  u->name = strdup(instanceName);
  u->configFile = configFile;
  u->code = code;
  // Appending at the end keeps the order of noting, which the skip count of getUnreadInstance
  // relies on.
  unread_data **tail = &m_unread;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = u;
}

// Finds the unread instance after skipping the given number of matches. With a, b and c noted,
// except = b and skip = 1, a is passed over and c is returned. The strings handed out still belong
// to the list and end with freeConfigData; output pointers may be null.
bool InstConflictResolution::getUnreadInstance(const char *except, const char **name, const char **configFile,
                                               int *code, int skip) const {
  for (const unread_data *u = m_unread; u != nullptr; u = u->next) {
    // An excluded entry is left out before skip is counted down, so it does not use up a skip.
    if (u->name == nullptr || (except != nullptr && strcmp(u->name, except) == 0)) continue;
    if (skip-- > 0) continue;
    if (name != nullptr) *name = u->name;
    if (configFile != nullptr) *configFile = u->configFile;
    if (code != nullptr) *code = u->code;
    return true;
  }
  return false;
}

// Builds one record per instance DN. The only nonzero result is 90, when a record cannot be
// allocated; records linked before that stay in the list.
int InstConflictResolution::loadConfigurationData() {
  WEVInstanceUtils::ServerInstanceRepository repository;
  char **dns = nullptr;
  int count = 0;
  if (repository.getServerInstanceDNList(&dns, &count) != 0) {
    CT_DEBUG("InstConflictResolution::loadConfigurationData: Unable to get instance DN list.\n");
    return 0;
  }
  int rc = 0;
  // The first record is stored straight into m_head, so the list has to be empty when a load
  // starts.
  inst_config_data **tail = &m_head;
  for (int i = 0; i < count && dns != nullptr; ++i) {
    char *name = nullptr;
    if (repository.getInstanceCN(dns[i], &name) != 0 || name == nullptr) {
      CT_DEBUG("InstConflictResolution::loadConfigurationData: Error while querying for config          file "
               "path for instance %s.\n",
               dns[i]);
      free(name);
      // A name that cannot be resolved drops everything loaded so far. The loop must end here,
      // since tail may now point into a freed record.
      freeConfigData();
      break;
    }
    auto *record = static_cast<inst_config_data *>(calloc(1, sizeof(inst_config_data)));
    if (record == nullptr) {
      CT_DEBUG("InstConflictResolution::loadConfigurationData: ran out of memory.\n");
      free(name);
      rc = 90;
      break;
    }
    if (!getConfigDetails(record, name))
      CT_DEBUG("InstConflictResolution::loadConfigurationData: Cannot load data for instance %s.\n", name);
    // The record takes over name, and is linked even if some of its details could not be read;
    // those fields are then 0 or null.
    record->name = name;
    *tail = record;
    tail = &record->next;
  }
  for (int i = 0; i < count && dns != nullptr; ++i) free(dns[i]);
  free(dns);
  return rc;
}

// Reads as much as it can: one failed attribute makes the result false but does not stop the
// others from being stored in the record.
bool InstConflictResolution::getConfigDetails(inst_config_data *record, const char *instanceName) {
  std::unique_ptr<WEVInstanceUtils::CfgInst> config(new (std::nothrow)
                                                        WEVInstanceUtils::CfgInst(instanceName, nullptr, true));
  if (!config) return false;
  bool ok = true;
  int ports[4] = {0, 0, 0, 0};
  int firstFailure = 0;
  // The readers stand in role order, which is what lets ports[i] be copied to the matching field
  // below.
  int (WEVInstanceUtils::CfgInst::*const readers[4])(int *) = {
      &WEVInstanceUtils::CfgInst::getSlapdPort, &WEVInstanceUtils::CfgInst::getSlapdSecurePort,
      &WEVInstanceUtils::CfgInst::getDaemonPort, &WEVInstanceUtils::CfgInst::getDaemonSecurePort};
  for (int i = 0; i < 4; ++i) {
    int value = 0;
    const int rc = ((*config).*readers[i])(&value);
    if (rc != 0) {
      CT_DEBUG("InstConflictResolution::getConfigDetails: Cannot read attributes.\n");
      ok = false;
      if (firstFailure == 0) firstFailure = rc;
      value = 0;
    }
    ports[i] = value;
  }
  // A port left at 0 would conflict with nothing, so the instance is noted
  // for the callers that must not take that for a free port.
  if (firstFailure != 0) {
    // A failed bind explains the read failures better than the first of them, so its status is
    // preferred as the noted code.
    const int bind = config->getBindStatus();
    char *file = config->getConfigFile();
    if (file == nullptr) {
      WEVInstanceUtils::ServerInstanceRepository repository;
      if (repository.getInstanceFilePath(instanceName, WEVInstanceUtils::INST_FILE_CONFIG, &file) != 0) {
        free(file);
        file = nullptr;
      }
    }
    noteUnread(instanceName, file, bind != 0 ? bind : firstFailure);
  }
  char **addresses = nullptr;
  int count = 0;
  // No value (16) means all addresses, like an empty list.
  const int listed = config->getSlapdIPAddresses(&addresses, &count);
  if (listed > 1 && listed != 16) {
    CT_DEBUG("InstConflictResolution::getConfigDetails: Cannot read attributes\n");
    ok = false;
  }
  // The facade frees the strings; the array is ours.
  if (listed != 0 && listed != 1) {
    if (addresses != nullptr) config->freeIPAdresses(addresses);
    free(addresses);
    addresses = nullptr;
  }
  if (addresses != nullptr && (count <= 0 || addresses[0] == nullptr)) {
    config->freeIPAdresses(addresses);
    free(addresses);
    addresses = nullptr;
  }
  // The record owns its list: a copy in memory of this library.
  char **own = nullptr;
  if (addresses != nullptr) {
    int n = 0;
    while (addresses[n] != nullptr) ++n;
    // One extra zeroed slot supplies the terminator that freeList and the address loops need.
    own = static_cast<char **>(calloc(n + 1, sizeof(char *)));
    if (own != nullptr)
      for (int i = 0; i < n; ++i) own[i] = strdup(addresses[i]);
    config->freeIPAdresses(addresses);
    free(addresses);
  }
  char *db = nullptr;
  const int dbRead = config->getDbInstance(&db);
  if (dbRead == 16) {
    free(db);
    db = nullptr; // none configured
  } else if (dbRead > 1) {
    CT_DEBUG("InstConflictResolution::getConfigDetails: Cannot read attributes.\n");
    ok = false;
    free(db);
    db = nullptr;
  }
  record->slapdPort = ports[0];
  record->secureSlapdPort = ports[1];
  record->adminPort = ports[2];
  record->secureAdminPort = ports[3];
  record->ipAddresses = own;
  record->dbInstance = db;
  return ok;
}

// Gives the direction of the error: 0 is -1, 65535 is 0 and 65536 is 1.
int InstConflictResolution::isPortValid(int port) {
  if (port < 1) {
    CT_DEBUG("InstConflictResolution::isPortValid: below the valid port range.\n");
    return -1;
  }
  if (port > 65535) {
    CT_DEBUG("InstConflictResolution::isPortValid: exceeding the valid port range.\n");
    return 1;
  }
  return 0;
}

// True as soon as one entry of addresses is absent from otherAddresses: {A, B} against {A} gives
// true, {A} against {A, B} gives false. An empty or null first list gives false.
bool InstConflictResolution::isAnyIPFree(char **addresses, char **otherAddresses) {
  if (addresses == nullptr) return false;
  for (char **a = addresses; *a != nullptr; ++a) {
    bool found = false;
    for (char **o = otherAddresses; o != nullptr && *o != nullptr; ++o)
      if (strcmp(*a, *o) == 0) {
        found = true;
        break;
      }
    if (!found) return true;
  }
  return false;
}

// Checks a port against every record. A null addresses means the asker listens on all addresses,
// and then any use of the port by another instance is a conflict.
bool InstConflictResolution::isPortAvailable(const char *instanceName, int port, bool secure, bool admin,
                                             char **addresses) {
  if (missing(instanceName)) {
    CT_DEBUG("InstConflictResolution::isPortAvailable: Invalid instanceName.\n");
    return false;
  }
  if (isPortValid(port) != 0) {
    CT_DEBUG("InstConflictResolution::isPortAvailable: Invalid port number.\n");
    return false;
  }
  const int role = (admin ? 2 : 0) + (secure ? 1 : 0);
  for (inst_config_data *r = m_head; r != nullptr; r = r->next) {
    const int ports[4] = {r->slapdPort, r->secureSlapdPort, r->adminPort, r->secureAdminPort};
    // The instance's own record conflicts only through its other roles. With 389 and 636 as plain
    // and secure ports, asking 389 for the plain role passes, while 636 for it is refused.
    if (r->name != nullptr && strcmp(r->name, instanceName) == 0) {
      for (int i = 0; i < 4; ++i)
        if (i != role && ports[i] == port) return false;
      continue;
    }
    bool equal = false;
    for (int i = 0; i < 4; ++i) equal = equal || ports[i] == port;
    if (!equal) continue;
    // Another instance may share the port only if both sides name their addresses and one asked
    // for is not in the other's list.
    if (addresses == nullptr || r->ipAddresses == nullptr || !isAnyIPFree(addresses, r->ipAddresses))
      return false;
  }
  return true;
}

// Fills in the ports below 1 and leaves null pointers and values already set alone. If another
// instance uses 389, the plain port becomes 1389.
void InstConflictResolution::generatePorts(int *port, int *securePort, int *adminPort, int *adminSecurePort) {
  int *values[4] = {port, securePort, adminPort, adminSecurePort};
  for (int role = 0; role < 4; ++role) {
    if (values[role] == nullptr || *values[role] >= 1) continue;
    const Candidates &c = kCandidates[role];
    // The value after the last candidate is checked like the others; a
    // port that finds no free value stays below 1 for the caller to refuse.
    for (int t = 0; t <= c.tries; ++t) {
      const int candidate = c.first + t * c.step;
      bool clash = false;
      // A value chosen for an earlier role is already stored in its output, so this also keeps the
      // generated ports apart from each other.
      for (int other = 0; other < 4; ++other)
        if (other != role && values[other] != nullptr && *values[other] == candidate) clash = true;
      if (clash) continue;
      if (isPortAvailable(kPlaceholder, candidate, kSecure[role], kAdmin[role], nullptr)) {
        *values[role] = candidate;
        break;
      }
    }
  }
}

// Tells whether the instance could listen on one more address with its present ports. A null
// address stands for all addresses.
bool InstConflictResolution::isIPAddressAvailable(const char *instanceName, char *address) {
  if (missing(instanceName)) {
    CT_DEBUG("InstConflictResolution::isIPAddressesAvailable: Invalid parameter.\n");
    return false;
  }
  inst_config_data *r = m_head;
  while (r != nullptr && (r->name == nullptr || strcmp(r->name, instanceName) != 0)) r = r->next;
  // An unknown instance has nothing to compare, and one without a list already listens everywhere.
  if (r == nullptr || r->ipAddresses == nullptr) return true;
  if (address != nullptr)
    for (char **a = r->ipAddresses; *a != nullptr; ++a)
      if (strcmp(*a, address) == 0) return true;
  const int ports[4] = {r->slapdPort, r->secureSlapdPort, r->adminPort, r->secureAdminPort};
  char *one[2] = {address, nullptr};
  for (int role = 0; role < 4; ++role) {
    if (ports[role] < 1) {
      CT_DEBUG("InstConflictResolution::isIPAddressesAvailable: Invalid %s                   entry in "
               "configuration file.\n",
               kPortNames[role]);
      return false;
    }
    if (!isPortAvailable(instanceName, ports[role], kSecure[role], kAdmin[role],
                         address != nullptr ? one : nullptr))
      return false;
  }
  return true;
}

// True when two of the instance's four ports would be equal after the change. Values below 1 mean
// unchanged and come from the record: with 389, 636, 3538 and 3539 stored, a new plain port of 636
// and zeros elsewhere gives true.
bool InstConflictResolution::areInstPortsConflicting(const char *instanceName, int port, int securePort,
                                                     int adminPort, int adminSecurePort) {
  if (missing(instanceName)) {
    CT_DEBUG("InstConflictResolution::areInstPortsConflicting: Invalid instanceName.\n");
    return false;
  }
  int v[4] = {port, securePort, adminPort, adminSecurePort};
  if (v[0] < 1 && v[1] < 1 && v[2] < 1 && v[3] < 1) {
    CT_DEBUG("InstConflictResolution::areInstPortsConflicting: Invalid port numbers.\n");
    return false;
  }
  inst_config_data *r = m_head;
  while (r != nullptr && (r->name == nullptr || strcmp(r->name, instanceName) != 0)) r = r->next;
  if (r != nullptr) {
    const int current[4] = {r->slapdPort, r->secureSlapdPort, r->adminPort, r->secureAdminPort};
    for (int i = 0; i < 4; ++i) {
      if (v[i] >= 1) continue;
      if (current[i] < 1) {
        CT_DEBUG("InstConflictResolution::areInstPortsConflicting: Invalid %s                     entry in "
                 "configuration file.\n",
                 kPortNames[i]);
        return false;
      }
      v[i] = current[i];
    }
  }
  return v[0] == v[1] || v[0] == v[2] || v[0] == v[3] || v[1] == v[2] || v[1] == v[3] || v[2] == v[3];
}

// Names are compared without regard to case, and the instance's own record is skipped so that it
// may keep its database instance.
bool InstConflictResolution::isDBInstanceAvailable(const char *instanceName, const char *dbInstance) {
  if (missing(instanceName) || missing(dbInstance)) {
    CT_DEBUG("InstConflictResolution::isDBInstanceAvailable: Invalid instanceName.\n");
    return false;
  }
  for (inst_config_data *r = m_head; r != nullptr; r = r->next) {
    if (r->name != nullptr && strcmp(r->name, instanceName) == 0) continue;
    if (r->dbInstance != nullptr && strcasecmp(r->dbInstance, dbInstance) == 0) return false;
  }
  return true;
}

} // namespace WEVInstConflictResolution
