// dbinfo.cpp - the settings a migration takes from a backup's
// configuration file (ports, database values, administrator), the
// decision which database settings the migrated instance keeps, and the
// new catalog entries of the kept databases after the step into 5.1.
#include "admin/upgrade/up_internal.h"

#include "admin/cmdtools/include/cmdtools.h"
#include "admin/confadmin/include/cfgadmin.h"
#include "ossupport/include/osfiles.h"
#include "ossupport/include/osusers.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

using namespace upgrade;
using WEVConfigAdmin::CfgAdmin;

namespace {

// One accessor on a configuration object of its own.
template <typename F>
int readOne(const char *file, aes_key_data *key, F &&get) {
  if (!file)
    return 89;
  std::string path = file;
  CfgAdmin cfg(path.data(), key);
  return get(cfg);
}

std::string backupConfigFile(const char *backedDir, const char *release) {
  return std::string(backedDir) + "/etc/" + confNameOf(release);
}

// Database and alias names as the database manager takes them: 1 to 8
// letters, digits or @#$_, not starting with a digit or "_". A value from
// a backup reaches database commands only in this form.
bool isValidDbName(const char *name) {
  size_t n = name ? strlen(name) : 0;
  if (n == 0 || n > 8 || isdigit(static_cast<unsigned char>(name[0])) || name[0] == '_')
    return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (!isalnum(c) && c != '@' && c != '#' && c != '$' && c != '_')
      return false;
  }
  return true;
}

bool isValidLocation(const char *path) { return path && path[0] == '/' && isDirectory(path); }

} // namespace

extern "C" {

int getDBInstance(const char *configFile, aes_key_data *key, char **value, int version) {
  return readOne(configFile, key, [&](CfgAdmin &c) { return c.cfg_GetDbInstance(value, version); });
}
int getDBName(const char *configFile, aes_key_data *key, char **value, int version) {
  return readOne(configFile, key, [&](CfgAdmin &c) { return c.cfg_GetDbName(value, version); });
}
int getDBUser(const char *configFile, aes_key_data *key, char **value, int version) {
  return readOne(configFile, key, [&](CfgAdmin &c) { return c.cfg_GetDbUserId(value, version); });
}
int getDBUserPwd(const char *configFile, aes_key_data *key, char **value, int version) {
  return readOne(configFile, key, [&](CfgAdmin &c) { return c.cfg_GetDbUserPW(value, version); });
}
int getAdminDN(const char *configFile, aes_key_data *key, char **value) {
  return readOne(configFile, key, [&](CfgAdmin &c) { return c.cfg_GetAdminDN(value); });
}
int getAdminPW(const char *configFile, aes_key_data *key, char **value) {
  return readOne(configFile, key, [&](CfgAdmin &c) { return c.cfg_GetAdminPW(value); });
}

int getPreviousPorts(const char *backedDir, const char *versionNumber, int *port, int *securePort,
                     int *adminPort, int *adminSecurePort) {
  UP_SCOPE_PLAIN(0x01);
  if (!backedDir || !versionNumber || !port || !securePort || !adminPort || !adminSecurePort) {
    UP_DEBUG("getPreviousPorts: NULL pointer given as parameter\n");
    return 0;
  }
  std::string path = backupConfigFile(backedDir, versionNumber);
  CfgAdmin cfg(path.data(), nullptr);
  int rc;
  if (*port < 0 && (rc = cfg.cfg_GetSlapdPort(port)) != 0) {
    UP_DEBUG("getPreviousPorts: could not get slapd port from config file.  cfg_GetSlapdPort returned %d.\n", rc);
    return 0;
  }
  if (*securePort < 0 && (rc = cfg.cfg_GetSlapdSecurePort(securePort)) != 0) {
    UP_DEBUG("getPreviousPorts: could not get slapd secure port from config file.  cfg_GetSlapdSecurePort "
             "returned %d.\n",
             rc);
    return 0;
  }
  if (!strcmp(versionNumber, "3.2.2") || !strcmp(versionNumber, "4.1"))
    return 1;
  if (*adminPort < 0 && (rc = cfg.cfg_GetDaemonPort(adminPort)) != 0) {
    UP_DEBUG("getPreviousPorts: could not get admin daemon port from config file.  cfg_GetDaemonPort returned "
             "%d.\n",
             rc);
    return 0;
  }
  if (*adminSecurePort < 0 && (rc = cfg.cfg_GetDaemonSecurePort(adminSecurePort)) != 0) {
    UP_DEBUG("getPreviousPorts: could not get admin daemon secure port from config file.  "
             "cfg_GetDaemonSecurePort returned %d.\n",
             rc);
    return 0;
  }
  return 1;
}

int checkMigDBInfo(const char *backedDir, bool noPrompt, char **dbInstance, const char *versionNumber,
                   bool instanceGiven, bool *preserveDBInstance, bool *preserveDB, bool *preserveChangeLog) {
  UP_SCOPE_PLAIN(0x03);
  const char *nullOne = !backedDir ? "backedDir"
                        : !dbInstance ? "dbInstance"
                        : !versionNumber ? "versionNumber"
                        : !preserveDB ? "preserveDB"
                        : !preserveDBInstance ? "preserveDBInstance"
                        : !preserveChangeLog ? "preserveChangeLog"
                                             : nullptr;
  if (nullOne) {
    UP_DEBUG("checkMigDBInfo: NULL pointer given for %s\n", nullOne);
    return upScope.rc = 89;
  }
  *preserveDBInstance = *preserveDB = *preserveChangeLog = false;
  if (!strcmp(versionNumber, "3.2.2")) {
    PrintMessageCmdLine(20, 1, 30, 0, 1, backedDir);
    return upScope.rc = 0;
  }
  std::string path = backupConfigFile(backedDir, versionNumber);
  int version = !strcmp(versionNumber, "4.1") ? VERSION_41 : VERSION_51;
  CfgAdmin cfg(path.data(), nullptr);
  // Asks question msg; 88 for the answer "2", 0 for "1".
  auto ask = [](int msg) {
    fputs("\n", stdout);
    fflush(stdout);
    bool goOn = msg == 31 ? askQuestion(20, 31, "1", "2")
                : msg == 32 ? askQuestion(20, 32, "1", "2")
                            : askQuestion(20, 33, "1", "2");
    if (!goOn)
      return 88;
    fputs("\n", stdout);
    return 0;
  };

  HeapStr inst;
  int rc = cfg.cfg_GetDbInstance(&inst.p, version);
  if (rc == 16) {
    UP_DEBUG("checkMigDBInfo: no database instance name in config file.  cfg_GetDbInstance returned %d.\n", rc);
    return upScope.rc = 0;
  }
  if (rc != 0) {
    UP_DEBUG("checkMigDBInfo: error getting database instance name from config file.  cfg_GetDbInstance "
             "returned %d\n",
             rc);
    return upScope.rc = rc;
  }
  if (!isValidName(inst.p)) {
    PrintMessageCmdLine(20, 1, 49, 1, 1, "orv-slapdDbInstance", path.c_str());
    UP_DEBUG("checkMigDBInfo: the database instance name of the backup is not a valid name.\n");
    return upScope.rc = 89;
  }
  if (!cmdDoesQX7InstanceExist(inst.p)) {
    if (noPrompt) {
      PrintMessageCmdLine(20, 1, 40, 1, 1);
      UP_DEBUG("checkMigDBInfo: Database instance in config file does not exist on system and command running "
               "in no prompt mode, so user cannot be queried to continue.\n");
      return upScope.rc = 32;
    }
    return upScope.rc = ask(31);
  }
  if (!doesUserExist(inst.p)) {
    PrintMessageCmdLine(20, 1, 46, 1, 1, inst.p);
    return upScope.rc = 32;
  }
  PrintMessageCmdLine(20, 1, 37, 0, 1, inst.p);
  if (instanceGiven)
    PrintMessageCmdLine(20, 1, 47, 1, 1, *dbInstance ? *dbInstance : "", inst.p);
  *preserveDBInstance = true;
  free(*dbInstance);
  *dbInstance = strdup(inst.p);

  HeapStr db;
  rc = cfg.cfg_GetDbName(&db.p, version);
  if (rc == 16) {
    UP_DEBUG("checkMigDBInfo: no database name in config file.  cfg_GetDbName returned %d\n", rc);
    return upScope.rc = 0;
  }
  if (rc != 0) {
    UP_DEBUG("checkMigDBInfo: error getting database name from config file.  cfg_GetDbName returned %d\n", rc);
    return upScope.rc = rc;
  }
  if (!isValidDbName(db.p)) {
    PrintMessageCmdLine(20, 1, 49, 1, 1, "orv-slapdDbName", path.c_str());
    UP_DEBUG("checkMigDBInfo: the database name of the backup is not a valid name.\n");
    return upScope.rc = 89;
  }
  cmdSetQX7Instance(inst.p);
  if (!cmdDoesDatabaseExist(inst.p, db.p)) {
    if (noPrompt) {
      PrintMessageCmdLine(20, 1, 41, 1, 1);
      UP_DEBUG("checkMigDBInfo: Database named in config file does not exist on system and command run in no "
               "prompt mode, so user cannot be queried to continue\n");
      return upScope.rc = 32;
    }
    return upScope.rc = ask(32);
  }
  PrintMessageCmdLine(20, 1, 38, 0, 1, db.p);
  *preserveDB = true;

  HeapStr clog;
  rc = cfg.cfg_GetChangeLogDbName(&clog.p, version);
  if (rc == 16 || rc == 32) {
    UP_DEBUG("checkMigDBInfo: no change log info in config file.  cfg_GetChangeLogDbName returned %d.\n", rc);
    return upScope.rc = 0;
  }
  if (rc != 0) {
    UP_DEBUG("checkMigDBInfo: error getting change log db name info from config file.  cfg_GetChangeLogDbName "
             "returned %d.\n",
             rc);
    return upScope.rc = rc;
  }
  if (!isValidDbName(clog.p)) {
    PrintMessageCmdLine(20, 1, 49, 1, 1, "orv-slapdDbName", path.c_str());
    UP_DEBUG("checkMigDBInfo: the change-log database name of the backup is not a valid name.\n");
    return upScope.rc = 89;
  }
  if (!cmdDoesDatabaseExist(inst.p, clog.p)) {
    if (noPrompt) {
      PrintMessageCmdLine(20, 1, 42, 1, 1);
      UP_DEBUG("checkMigDBInfo: Database named for changelog in config file does not exist on system and "
               "command run in no prompt mode, so user cannot be queried to continue.\n");
      return upScope.rc = 32;
    }
    return upScope.rc = ask(33);
  }
  *preserveChangeLog = true;
  PrintMessageCmdLine(20, 1, 39, 0, 1, clog.p);
  return upScope.rc = 0;
}

} // extern "C"

int getDBAlias(const char *configFile, aes_key_data *key, char **value, int version) {
  return readOne(configFile, key, [&](CfgAdmin &c) { return c.cfg_GetDbAlias(value, version); });
}
int getDBLocation(const char *configFile, aes_key_data *key, char **value, int version) {
  return readOne(configFile, key, [&](CfgAdmin &c) { return c.cfg_GetDbLocation(value, version); });
}

int catalogDbServerAuth(bool preserveDB, bool preserveChangeLog, std::string workDir, char *dbInstance) {
  UP_SCOPE_DETAIL(0x12);
  if (!preserveDB && !preserveChangeLog)
    return upScope.rc = 0;
  std::string file = workDir + "/" + kConf;
  const char *f = file.c_str();
  if (!dbInstance || !isValidName(dbInstance)) {
    UP_DEBUG("catalogDbServerAuth: No valid database instance given.\n");
    return upScope.rc = 1;
  }
  // Every value is read and checked before the catalog is touched.
  HeapStr alias, name, user, location;
  if (preserveDB && getDBAlias(f, nullptr, &alias.p, VERSION_51) != 0) {
    UP_DEBUG("catalogDbServerAuth: Failed to get database alias from configuration file, %s.\n", f);
    return upScope.rc = 1;
  }
  if (preserveDB && getDBName(f, nullptr, &name.p, VERSION_51) != 0) {
    UP_DEBUG("catalogDbServerAuth: Failed to get database name from configuration file, %s.\n", f);
    return upScope.rc = 1;
  }
  if (getDBUser(f, nullptr, &user.p, VERSION_51) != 0) {
    UP_DEBUG("catalogDbServerAuth: Failed to get database user id from configuration file, %s.\n", f);
    return upScope.rc = 1;
  }
  if (getDBLocation(f, nullptr, &location.p, VERSION_51) != 0) {
    UP_DEBUG("catalogDbServerAuth: Failed to get database location from configuration file, %s.\n", f);
    return upScope.rc = 1;
  }
  if ((preserveDB && (!isValidDbName(alias.p) || !isValidDbName(name.p))) || !isValidName(user.p) ||
      !isValidLocation(location.p)) {
    PrintMessageCmdLine(20, 1, 49, 1, 1, "orv-slapdDbName, orv-slapdDbAlias, orv-slapdDbUserID, orv-slapdDbLocation", f);
    UP_DEBUG("catalogDbServerAuth: A database value of %s is not valid.\n", f);
    return upScope.rc = 1;
  }
  if (preserveDB) {
    if (!cmdUncatalogDatabase(alias.p)) {
      UP_DEBUG("catalogDbServerAuth: Failed to uncatalog database, %s.\n", name.p);
      return upScope.rc = 1;
    }
    if (!cmdCatalogDatabase(name.p, alias.p, "ldapqx7n", dbInstance, location.p)) {
      UP_DEBUG("catalogDbServerAuth: Failed to recatalog database, %s.\n", name.p);
      // The database stays reachable under its former loop-back entry.
      if (!cmdAddLocalLoopback(dbInstance, name.p, user.p, location.p, alias.p))
        UP_DEBUG("catalogDbServerAuth: Failed to restore the catalog entry of %s.\n", name.p);
      return upScope.rc = 1;
    }
    if (!cmdSetQX7COMM(dbInstance, dbInstance, "TCPIP"))
      return upScope.rc = 1;
  }
  if (preserveChangeLog) {
    if (!cmdUncatalogDatabase("ldapclgb")) {
      UP_DEBUG("catalogDbServerAuth: Failed to uncatalog database, %s.\n", "ldapclog");
      return upScope.rc = 1;
    }
    if (!cmdCatalogDatabase("ldapclog", "ldapclgb", "ldapqx7n", dbInstance, location.p)) {
      UP_DEBUG("catalogDbServerAuth: Failed to recatalog database, %s.\n", "ldapclog");
      if (!cmdAddLocalLoopbackChglog(dbInstance, "ldapclog", user.p, location.p, "ldapclgb"))
        UP_DEBUG("catalogDbServerAuth: Failed to restore the catalog entry of %s.\n", "ldapclog");
      return upScope.rc = 1;
    }
  }
  return upScope.rc = 0;
}
