// instconflict.h - the ports, listen addresses and database instances of
// every instance of the machine (libcmdtools), loaded once from their
// configuration files, and the questions the instance tools ask before they
// give an instance a port, an address or a database instance.
//
// Construct, loadConfigurationData once, ask, destroy. The table is a
// snapshot; the class only reads. A bad argument makes a port, an address
// or a database instance count as taken.
#ifndef WEV_ADMIN_CMDTOOLS_INSTCONFLICT_H
#define WEV_ADMIN_CMDTOOLS_INSTCONFLICT_H

#include "include/wev_export.h"

namespace WEVInstConflictResolution {

class WEV_EXPORT InstConflictResolution {
public:
  InstConflictResolution();
  virtual ~InstConflictResolution();
  InstConflictResolution(const InstConflictResolution &) = delete;
  InstConflictResolution &operator=(const InstConflictResolution &) = delete;

  // 0, or 90 when a record cannot be allocated. An instance whose values
  // cannot all be read keeps a record with 0 for what was not read.
  int loadConfigurationData();
  // Fills every port below 1 with a free one; one that finds none stays
  // below 1.
  void generatePorts(int *port, int *securePort, int *adminPort, int *adminSecurePort);
  // -1 below 1, 0 for 1 to 65535, 1 above.
  int isPortValid(int port);
  // addresses: those the instance listens on (null-ended), null for all.
  bool isPortAvailable(const char *instanceName, int port, bool secure, bool admin, char **addresses);
  bool isIPAddressAvailable(const char *instanceName, char *address);
  bool areInstPortsConflicting(const char *instanceName, int port, int securePort, int adminPort,
                               int adminSecurePort);
  bool isDBInstanceAvailable(const char *instanceName, const char *dbInstance);

  // The first instance other than `except` whose ports could not all be
  // read (their 0 would conflict with nothing): its name, the configuration
  // file tried (may be null) and the failing code; false when there is none.
  // With skip, the first after the `skip` ones that such a call found.
  bool getUnreadInstance(const char *except, const char **name, const char **configFile, int *code,
                         int skip = 0) const;

private:
  struct inst_config_data {
    char *name;
    int slapdPort;
    int secureSlapdPort;
    int adminPort;
    int secureAdminPort;
    char **ipAddresses;
    char *dbInstance;
    inst_config_data *next;
  };
  // An instance whose ports could not all be read.
  struct unread_data {
    char *name;
    char *configFile;
    int code;
    unread_data *next;
  };

  bool getConfigDetails(inst_config_data *record, const char *instanceName);
  bool isAnyIPFree(char **addresses, char **otherAddresses);
  void freeConfigData();
  void noteUnread(const char *instanceName, char *configFile, int code);

  inst_config_data *m_head;
  unread_data *m_unread;
};

} // namespace WEVInstConflictResolution

#endif
