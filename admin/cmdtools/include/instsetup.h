// instsetup.h - making and removing a whole instance (libcmdtools): its
// creation with every file, entry and setting it needs and the undo of a
// creation that failed part-way; its database instance, directory database
// and change log on the relational database, each with an undo; the
// profile script and the block in the owner's login profile; the
// instance's copy of the script runner and the service command files.
//
// Results are LDAP codes: 0 done, 68 already there or a port conflict, 80
// a database or catalog step failed, 89 a missing or out-of-range
// argument, 90 no memory, 50 a file could not be made or removed, else the
// failing step's code. Every operation prints its start, success and
// failure messages (catalogs 12, 13, 17, 18, 23, 24 and 29) and writes them
// to the tool log; failures are forced through quiet mode.
#ifndef WEV_ADMIN_CMDTOOLS_INSTSETUP_H
#define WEV_ADMIN_CMDTOOLS_INSTSETUP_H

#include "include/wev_export.h"

namespace WEVInstanceUtils {
class CfgInst;
}

// ---- an instance: creation, removal and undo ----

// Registers and builds an instance under location (one trailing separator
// dropped). Ports must lie in 1..65535 (else 89, nothing made); a port
// another instance uses gives 68 and leaves the instance as far as it was
// built, registered, for removeInstance. Any other failing step undoes
// what was done before it. ipAddresses is a null-ended list or null.
WEV_EXPORT int addInstance(const char *instance, const char *location, int port, int securePort, int adminPort,
                           int adminSecurePort, char **ipAddresses, const char *description,
                           const char *encryptionSeed);
// Everything addInstance made, newest first. 0 also for an instance that
// is not registered; else the first removal that failed (an item already
// gone counts as removed) after message 18/4.
WEV_EXPORT int removeInstance(const char *instance);
// The undo actions of level 0 to 16 and every lower one, results ignored;
// a level outside that range does nothing. cfg may be null below level 3.
WEV_EXPORT int undoInstanceAdd(const char *instance, const char *location, WEVInstanceUtils::CfgInst *cfg,
                               int level);
WEV_EXPORT int configurePortsAndIPs(const char *instance, const char *location, WEVInstanceUtils::CfgInst *cfg,
                                    int port, int securePort, int adminPort, int adminSecurePort,
                                    char **ipAddresses);
// A new copy without one trailing "/" or "\"; null for null.
WEV_EXPORT char *getLocationWithoutEndingSep(const char *location);

WEV_EXPORT int addServerInstancePrint(const char *instance, const char *location, const char *version,
                                      char *description);
WEV_EXPORT int removeServerInstancePrint(const char *instance);
WEV_EXPORT int installInstAdminServicePrint(const char *instance);
WEV_EXPORT int uninstallInstAdminServicePrint(const char *instance);
WEV_EXPORT int startInstAdminServicePrint(const char *instance);
WEV_EXPORT int stopInstAdminServicePrint(const char *instance);
// The directory server has no boot-time entry: both answer 0.
WEV_EXPORT int installInstSlapdServicePrint();
WEV_EXPORT int uninstallInstSlapdServicePrint();

// ---- the database instance, the directory database, the change log ----

WEV_EXPORT int addDBInstance(const char *instance, const char *qx7Instance, const char *remoteHost,
                             const char *remoteService, bool remote);
WEV_EXPORT int removeDBInstance(const char *instance, bool dropQX7Instance, bool remote);
// The database instance qx7Instance of an instance whose configuration no
// longer records it (its files were removed): uncatalogued, its services
// unregistered and destroyed, as removeDBInstance with dropQX7Instance does.
WEV_EXPORT int destroyUnrecordedDBInstance(const char *instance, const char *qx7Instance);
WEV_EXPORT int addDatabase(const char *instance, const char *dbName, const char *userId, const char *password,
                           const char *location, bool utf8, bool collation, const char *configFile, bool remote,
                           const char *remoteHost, const char *remoteService);
WEV_EXPORT int removeDatabase(const char *instance, bool dropDatabase, const char *configFile, bool remote);
// The change-log database "ldapclog" is dropped again (by the undo and by
// removeChangeLog) only when addChangeLog created or catalogued it: that
// is recorded in the file "orvslapd.clogdb" beside the configuration.
WEV_EXPORT int addChangeLog(const char *instance, int maxEntries, int maxAge, const char *configFile, bool remote);
WEV_EXPORT int removeChangeLog(const char *instance, const char *configFile, bool remote);

WEV_EXPORT int undoDBInstanceAdd(const char *instance, const char *qx7Instance, const char *location, int level,
                                 bool created, WEVInstanceUtils::CfgInst *cfg, bool remote);
WEV_EXPORT int undoDBAdd(const char *instance, const char *qx7Instance, const char *dbName, int level, bool created,
                         WEVInstanceUtils::CfgInst *cfg, bool remote);
WEV_EXPORT int undoChangeLogAdd(const char *instance, const char *qx7Instance, const char *dbName, int level,
                                WEVInstanceUtils::CfgInst *cfg, bool remote, bool dropDatabase);

WEV_EXPORT int configureDBInstance(const char *instance, const char *qx7Instance, WEVInstanceUtils::CfgInst *cfg);
WEV_EXPORT int unconfigureDBInstance(const char *instance, const char *qx7Instance,
                                     WEVInstanceUtils::CfgInst *cfg);
WEV_EXPORT int configureDatabase(const char *qx7Instance, const char *dbName, const char *userId,
                                 const char *password, const char *location, bool utf8,
                                 WEVInstanceUtils::CfgInst *cfg);
WEV_EXPORT int unconfigureDatabase(const char *instance, const char *dbName, WEVInstanceUtils::CfgInst *cfg);
WEV_EXPORT int configureChangeLog(const char *instance, const char *qx7Instance, const char *dbName,
                                  const char *userId, const char *password, int maxEntries, int maxAge,
                                  const char *dbAlias, WEVInstanceUtils::CfgInst *cfg);
WEV_EXPORT int unconfigureChangeLog(const char *instance, const char *dbName, WEVInstanceUtils::CfgInst *cfg);

// ---- the profile script and the owner's login profile ----
// The owner's home and its .profile are read and written with the owner's
// file identity and never through a link; the copy .profile.wevsave is
// made anew (a leftover one stops the removal with 50).

WEV_EXPORT int createProfileScripts(const char *name, const char *location);
WEV_EXPORT int destroyProfileScripts(const char *name, const char *location);
WEV_EXPORT int addWEVProfileToUserProfile(const char *name, const char *location);
WEV_EXPORT int removeWEVProfileFromUserProfile(const char *name, const char *location);

// ---- the script-runner copy and the service command files ----

// <home>/etc/scriptrunner: the shipped runner's bytes, owned by root, group
// the owner's primary group, 0750 (no set-id bits: the runner starts the
// programs with the caller's rights). A root caller also gives the
// installed orvslapd the capability to bind ports below 1024.
WEV_EXPORT int createScriptrunnerFile(const char *name);
WEV_EXPORT int deleteScriptrunnerFile(const char *name);
WEV_EXPORT int createWinServiceCmd(const char *name, const char *location, bool adminDaemon);
WEV_EXPORT int deleteWinServiceCmd(const char *name, const char *location, bool adminDaemon);

#endif
