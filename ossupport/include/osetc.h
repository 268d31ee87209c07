// osetc.h - the services table and the init table of the system, loaded
// into a list and edited together with the file.
//
// Construct, read, then query and edit, then destroy; nothing re-reads the
// file on its own, so queries and duplicate tests see what was loaded plus
// the object's own edits. An object belongs to one thread.
//
// Edits take an exclusive lock on the table, apply the change to the table
// as it is on disk at that moment, and replace it as a whole (a new file in
// the same directory with the table's owner, group and mode, renamed over
// it): a failed edit leaves the table and the list as they were. Every
// field is checked before anything is written, so that no field can add a
// line or a field of its own. C++ only.
#ifndef WEV_OSSUPPORT_OSETC_H
#define WEV_OSSUPPORT_OSETC_H

#include "wev_export.h"

namespace WEVOSUtils {

// Return codes: 0 success, 89 a null or unacceptable argument, 68 already
// listed, 52 port not available, 32 not listed, 50 the table cannot be
// opened or replaced, 53 the table cannot be opened for reading, 90 no
// memory, and the codes of checkFilePerms passed on.
class WEV_EXPORT EtcServices {
public:
  struct etc_serv {
    char name[91];  // at most 90 characters
    int port;
    etc_serv *next;
  };

  static const char *const ETC_SERVICES_FILE;         // "/etc/services"
  static const char *const ETC_SERVICES_FILE_BACKUP;  // "/etc/services.wevsave"
  static const int ETC_SERVICE_MIN_PORT;              // 1
  static const int ETC_SERVICE_MAX_PORT;              // 65535
  static const int INIT_PORT_INDEX;                   // 3700
  static const int INIT_PORT_INDEX_INTERRUPT;         // 3701

  EtcServices();
  virtual ~EtcServices();
  EtcServices(const EtcServices &) = delete;
  EtcServices &operator=(const EtcServices &) = delete;

  int readEtcServices();
  // The name must begin with a letter and hold at most 90 characters, none
  // of them white space, a control character or "#".
  int addService(const char *name, int port);
  // Removes every line of the service, whatever its protocol, and the first
  // loaded record of that name.
  int deleteService(const char *name);
  bool doesServiceExist(const char *name);
  int getServicePort(const char *name);
  bool isPortAvaliable(int port);
  int findAvaliablePort(int start);
  etc_serv *getServicesEntry(const char *name);
  void freeServicesEntries();

protected:
  char *filePath;
  etc_serv *entryList;
};

class WEV_EXPORT EtcInittab {
public:
  struct etc_inittab {
    char id[11];         // at most 10 characters
    char runlevels[11];  // at most 10
    char action[31];     // at most 30
    char command[257];   // at most 256
    etc_inittab *next;
  };

  static const char *const ETC_INITTAB_FILE;         // "/etc/inittab"
  static const char *const ETC_INITTAB_FILE_BACKUP;  // "/etc/inittab.wevsave"
  static const char *const ETC_INITTAB_PREFIX_ID;    // "wev"

  EtcInittab();
  virtual ~EtcInittab();
  EtcInittab(const EtcInittab &) = delete;
  EtcInittab &operator=(const EtcInittab &) = delete;

  int readInittab();
  // The id (1 to 10 characters, beginning with a letter or a digit), the
  // run levels (at most 10) and the action (at most 30) hold no colon, white
  // space or control character; the command holds no line break.
  int addInittabEntry(const char *id, const char *runlevels, const char *action,
                      const char *command);
  int deleteInittabEntry(const char *id);
  bool doesInittabEntryExist(const char *id);
  char *findAvaliableID();  // caller frees
  bool isCommandRegistered(const char *command);
  etc_inittab *getInittabEntry(const char *id);
  etc_inittab *getInittabEntryWithCommand(const char *command);
  char *getEntryInitIDWithCommand(const char *command);  // caller frees
  void freeInittabEntries();

protected:
  char *filePath;
  etc_inittab *entryList;
};

} // namespace WEVOSUtils

#endif
