// dbsetup.cpp - an instance attached to the relational database: its
// database instance, its directory database and its change log, each added
// step by step with an undo that takes back what the add did, newest first,
// and dropping only what the add itself created.
#include "admin/cmdtools/include/instsetup.h"

#include "admin/cmdtools/cmd_trace.h"
#include "admin/cmdtools/include/cmdtools.h"
#include "admin/cmdtools/include/instfiles.h"
#include "admin/cmdtools/owner_files.h"
#include "admin/instance/include/cfginst.h"
#include "admin/instance/include/instutils.h"
#include "support/include/catmsg.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

using WEVInstanceUtils::CfgInst;
using WEVInstanceUtils::ServerInstanceRepository;

namespace {

// Turns a null into an empty string, so a message about a missing argument can still be printed
// with that argument in it.
const char *text(const char *s) { return s != nullptr ? s : ""; }

// The add and undo paths share these names. Changing an alias here would leave the undo steps
// looking for a different loopback entry than the one an earlier add made.
const char kChangeLogDb[] = "ldapclog";
const char kChangeLogAlias[] = "ldapclgb";
const char kDbAlias[] = "ldapqx7b";

// A getter's value, released with the object. The results 0, 90 and 91 let
// the caller go on (a value then missing fails the later steps).
struct Value {
  // Filled by passing &v to a getter and released with free(), so it must hold malloc'd memory or
  // null. Use one object per getter call, and do not copy it: both copies would free the same
  // pointer.
  char *v = nullptr;
  ~Value() { free(v); }
  // True does not mean v is set. Callers either test v for null themselves or pass it on to an
  // undo routine, which answers a null name with 89.
  static bool readable(int rc) { return rc == 0 || rc == 90 || rc == 91; }
};

// The note beside the configuration that the change-log database was
// created (or catalogued) by addChangeLog: "<configuration's directory>/
// orvslapd.clogdb". Without it removeChangeLog keeps the database, which
// may belong to someone else.
std::string createdNote(CfgInst *cfg) {
  // The getter's string belongs to this function, so it is copied into path and freed before any
  // other return. An empty result means there is no place for a note, and the three functions
  // below then do nothing.
  char *file = cfg->getConfigFile();
  if (file == nullptr) return "";
  std::string path = file;
  free(file);
  const size_t slash = path.rfind('/');
  // For "/a/b/x.conf" the last slash is at 4, which gives "/a/b/orvslapd.clogdb". A bare "x.conf"
  // gives "./orvslapd.clogdb", and "/x.conf" gives "/orvslapd.clogdb" because the directory part
  // is then empty.
  return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/orvslapd.clogdb";
}

void writeCreatedNote(const char *instance, CfgInst *cfg) {
  const std::string note = createdNote(cfg);
  if (note.empty()) return;
  // Lives until the function returns, so the open, the write and the close all happen within its
  // scope.
  wevcmd::OwnerFiles as(instance);
  // O_NOFOLLOW makes the open fail when the note's name is a symbolic link, so O_TRUNC cannot
  // empty a file elsewhere. O_CLOEXEC keeps the descriptor out of programs started later, and 0600
  // limits a new note to its owner.
  const int fd = open(note.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  // A note that cannot be written does not fail the add. The cost comes later: removeChangeLog
  // finds no note and leaves the database in place.
  if (fd < 0) {
    CT_DEBUG("addChangeLog: Cannot record the change log database in %s.\n", note.c_str());
    return;
  }
  // sizeof counts the terminating zero, so 9 bytes are written: the eight letters and the newline.
  // If the write fails, the truncated file stays empty and createdNoteThere treats it as no note.
  static const char line[] = "ldapclog\n";
  (void)!write(fd, line, sizeof line - 1);
  close(fd);
}

// Each failure here, from a missing path to an unreadable file, answers false, which makes
// removeChangeLog keep the database. Doubt therefore never leads to a drop.
bool createdNoteThere(const char *instance, CfgInst *cfg) {
  const std::string note = createdNote(cfg);
  if (note.empty()) return false;
  wevcmd::OwnerFiles as(instance);
  const int fd = open(note.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // At most 15 of the 16 zeroed bytes are read, so the text stays terminated. Only the first 8
  // characters are compared: "ldapclog\n" matches, while a cut-off "ldap" does not.
  char buf[16] = {};
  const ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  return n > 0 && strncmp(buf, "ldapclog", 8) == 0;
}

void removeCreatedNote(const char *instance, CfgInst *cfg) {
  const std::string note = createdNote(cfg);
  if (note.empty()) return;
  wevcmd::OwnerFiles as(instance);
  unlink(note.c_str());
}

} // namespace

// ---- undo routines ----

int undoDBInstanceAdd(const char *instance, const char *qx7Instance, const char *location, int level, bool created,
                      CfgInst *cfg, bool remote) {
  // This 89 is the only failure the routine reports. The results of the single steps are
  // discarded, so one failing step does not keep the later ones from running.
  if (instance == nullptr || qx7Instance == nullptr) return 89;
  if (level < 0 || level > 5) return 0;
  // The level names the last add step that was completed, and the fallthrough takes back that step
  // and those before it. Level 3, used when configuring fails, unregisters the services, stops the
  // instance, uncatalogs the node and drops the instance, but leaves the configuration alone.
  // Level 0 does no more than the drop.
  switch (level) {
  case 5:
    (void)destroyQX7InstanceLink(instance, location);
    [[fallthrough]];
  case 4:
    (void)unconfigureDBInstance(instance, qx7Instance, cfg);
    [[fallthrough]];
  case 3:
    // With created false the instance was there before, so its service entries stay along with it.
    if (created) (void)cmdUnregTCPIPServices(qx7Instance);
    [[fallthrough]];
  case 2:
    (void)cmdStopQX7Instance(qx7Instance);
    [[fallthrough]];
  case 1:
    if (remote)
      (void)cmdUnCatalogRemoteNode(qx7Instance);
    else
      (void)cmdUncatalogInstanceNode(qx7Instance);
    [[fallthrough]];
  default:
    // The drop comes last, once the instance has been stopped and its node uncataloged. In a
    // removal, created carries the caller's wish to drop the instance, not a record of who made
    // it.
    if (created) (void)cmdDropQX7Instance(qx7Instance, true);
  }
  return 0;
}

int undoDBAdd(const char *instance, const char *qx7Instance, const char *dbName, int level, bool created,
              CfgInst *cfg, bool remote) {
  // Removals can arrive here with a name the configuration did not hold. They end with 89 before
  // any step has run.
  if (instance == nullptr || qx7Instance == nullptr || dbName == nullptr) return 89;
  if (level < 0 || level > 8) return 0;
  // Levels 1 to 4 have the same effect: drop or uncatalog the database if created, then stop the
  // instance. Level 0 only stops it, whatever created says. Level 5, used when the loopback cannot
  // be added, clears the configuration first and then does the same.
  switch (level) {
  // Only removeDatabase enters here. The undo calls of addDatabase enter at 6 or lower, after it
  // has already issued the start itself.
  case 8:
    (void)cmdStartQX7Instance(qx7Instance);
    [[fallthrough]];
  case 7:
    // The null test must come first, since cfg is used right after it. A failure is reported to
    // the user but does not stop the steps below.
    if (!remote && (cfg == nullptr || cfg->removeDbAlias() != 0)) PrintMessageCmdLine(24, 1, 9, 1, 1, instance);
    [[fallthrough]];
  case 6:
    if (!remote) (void)cmdRemoveLocalLoopback(qx7Instance, kDbAlias);
    [[fallthrough]];
  case 5:
    (void)unconfigureDatabase(instance, dbName, cfg);
    [[fallthrough]];
  case 4:
  case 3:
  case 2:
  case 1:
    // A remote add only cataloged the database, so taking it back means uncataloging. The drop
    // command is reserved for the local case.
    if (created) {
      if (remote)
        (void)cmdUncatalogDatabase(dbName);
      else
        (void)cmdDropDatabase(qx7Instance, dbName);
    }
    [[fallthrough]];
  default:
    (void)cmdStopQX7Instance(qx7Instance);
  }
  return 0;
}

int undoChangeLogAdd(const char *instance, const char *qx7Instance, const char *dbName, int level, CfgInst *cfg,
                     bool remote, bool dropDatabase) {
  if (instance == nullptr || qx7Instance == nullptr || dbName == nullptr) return 89;
  if (level < 0 || level > 4) return 0;
  // Level 4 is the full removal, and 3 is used when the loopback could not be added, so it skips
  // the loopback step. Levels 1 and 2 are the same: start, drop if asked, stop. Level 0 just stops
  // the instance.
  switch (level) {
  case 4:
    (void)cmdStartQX7Instance(qx7Instance);
    if (!remote) (void)cmdRemoveLocalLoopbackChglog(qx7Instance, kChangeLogAlias);
    [[fallthrough]];
  case 3:
    (void)unconfigureChangeLog(instance, dbName, cfg);
    [[fallthrough]];
  // The start below repeats the one in case 4 because levels 1 to 3 enter after it, and the
  // database commands come next.
  case 2:
  case 1:
    (void)cmdStartQX7Instance(qx7Instance);
    // addChangeLog passes true only when it made or cataloged the database in the same run.
    // removeChangeLog passes what the note says.
    if (dropDatabase) {
      if (remote)
        (void)cmdUncatalogDatabase(dbName);
      else
        (void)cmdDropDatabase(qx7Instance, dbName);
    }
    [[fallthrough]];
  default:
    (void)cmdStopQX7Instance(qx7Instance);
  }
  return 0;
}

// ---- the database instance ----

int addDBInstance(const char *instance, const char *qx7Instance, const char *remoteHost, const char *remoteService,
                  bool remote) {
  // Results of this function are 89 for a missing name, 68 when a database instance is already
  // configured, 80 for a failed catalog or service step, and otherwise the code of the step that
  // failed.
  if (instance == nullptr || qx7Instance == nullptr) {
    PrintMessageCmdLine(17, 1, 33, 1, 1, text(qx7Instance), text(instance));
    return 89;
  }
  PrintMessageCmdLine(17, 1, 31, 0, 1, qx7Instance, instance);
  CfgInst cfg(instance, nullptr, true);
  char *location = nullptr;
  int rc = 0;
  bool created = false;
  // The captures are by reference, so each call sees location and created as they stand at the
  // moment of failure, not as they were here.
  auto undo = [&](int level) { undoDBInstanceAdd(instance, qx7Instance, location, level, created, &cfg, remote); };
  // Refused before anything has been changed, so no undo is needed.
  if (cfg.isDBInstanceConfigured()) {
    PrintMessageCmdLine(17, 1, 91, 1, 1, instance);
    rc = 68;
  }
  if (rc == 0) {
    ServerInstanceRepository repository;
    rc = repository.getInstanceLocation(instance, &location);
    if (rc != 0) CT_DEBUG("addDBInstance: Cannot get location for instance %s.\n", instance);
  }
  if (rc == 0) {
    // An instance that already exists is adopted: created stays false, and no later undo drops it.
    // A failed creation sets rc and skips the remaining steps, also without an undo.
    if (!cmdDoesQX7InstanceExist(qx7Instance)) {
      rc = cmdCreateQX7Instance(qx7Instance, qx7Instance);
      if (rc == 0) {
        (void)cmdSetQX7Instance(qx7Instance);
        (void)cmdSetNullQX7COMM(qx7Instance, qx7Instance);
        created = true;
      }
    } else {
      (void)cmdSetQX7Instance(qx7Instance);
    }
  }
  if (rc == 0) {
    // On failure there is no node to uncatalog and the instance has not been started here, so
    // level 0 is enough: it drops the instance if this call created it.
    const bool ok = remote ? cmdCatalogRemoteNode(remoteHost, remoteService) : cmdCatalogInstanceNode(qx7Instance);
    if (!ok) {
      undo(0);
      rc = 80;
    }
  }
  if (rc == 0) {
    (void)cmdStartQX7Instance(qx7Instance);
    // Level 2 stops the instance and uncatalogs the node, but passes over the service entries,
    // because registering them is the step that failed.
    if (!remote && !cmdRegTCPIPServices(qx7Instance)) {
      undo(2);
      rc = 80;
    }
  }
  if (rc == 0) {
    rc = configureDBInstance(instance, qx7Instance, &cfg);
    if (rc != 0) undo(3);
  }
  if (rc == 0) {
    // The link is the last step. Level 4 leaves out destroying it and starts with the
    // configuration.
    rc = createQX7InstanceLink(qx7Instance, instance, location);
    if (rc != 0) undo(4);
  }
  // Must stay after the last possible undo, since the lambda passes location on.
  free(location);
  if (rc == 0)
    PrintMessageCmdLine(17, 1, 32, 0, 1, qx7Instance, instance);
  else
    PrintMessageCmdLine(17, 1, 33, 1, 1, qx7Instance, instance);
  return rc;
}

namespace {

// The removal of database instance qx7 (null: none recorded, 80) from
// instance, by the configuration cfg (which may be unusable).
int removeDBInstanceOf(const char *instance, const char *qx7, bool dropQX7Instance, CfgInst *cfg, bool remote) {
  int rc = 0;
  // Reached with null when the getter's result was acceptable but no name was recorded. The later
  // blocks are skipped and the closing failure message is still printed.
  if (qx7 == nullptr) {
    PrintMessageCmdLine(18, 1, 56, 1, 1, instance);
    rc = 80;
  }
  Value location;
  if (rc == 0) {
    ServerInstanceRepository repository;
    // An unknown location ends the removal here, before anything is taken back, because the undo
    // needs it to destroy the link.
    rc = repository.getInstanceLocation(instance, &location.v);
    if (rc != 0) {
      PrintMessageCmdLine(18, 1, 52, 0, 1, instance);
      CT_DEBUG("removeDBInstance: Cannot get location for instance %s.\n", instance);
    }
  }
  if (rc == 0) {
    (void)cmdSetQX7Instance(qx7);
    // Level 5 runs the whole undo, with dropQX7Instance in the place of created. Both names are
    // set and the level is in range, so the result is 0 even if a single step failed.
    rc = undoDBInstanceAdd(instance, qx7, location.v, 5, dropQX7Instance, cfg, remote);
  }
  if (rc == 0)
    PrintMessageCmdLine(18, 1, 6, 0, 1, instance);
  else
    PrintMessageCmdLine(18, 1, 7, 1, 1, instance);
  return rc;
}

} // namespace

// Takes the name of the database instance from the configuration, whereas
// destroyUnrecordedDBInstance gets it from its caller. Both then share removeDBInstanceOf.
int removeDBInstance(const char *instance, bool dropQX7Instance, bool remote) {
  if (instance == nullptr) {
    PrintMessageCmdLine(18, 1, 7, 1, 1, "");
    return 89;
  }
  PrintMessageCmdLine(18, 1, 5, 0, 1, instance);
  CfgInst cfg(instance, nullptr, true);
  Value qx7;
  if (!Value::readable(cfg.getDbInstance(&qx7.v))) {
    PrintMessageCmdLine(18, 1, 56, 1, 1, instance);
    PrintMessageCmdLine(18, 1, 7, 1, 1, instance);
    return 80;
  }
  return removeDBInstanceOf(instance, qx7.v, dropQX7Instance, &cfg, remote);
}

// For a database instance the configuration need not name. The drop is not optional here, and the
// instance is handled as a local one.
int destroyUnrecordedDBInstance(const char *instance, const char *qx7Instance) {
  if (instance == nullptr || qx7Instance == nullptr) {
    PrintMessageCmdLine(18, 1, 7, 1, 1, text(instance));
    return 89;
  }
  PrintMessageCmdLine(18, 1, 5, 0, 1, instance);
  CfgInst cfg(instance, nullptr, true);
  return removeDBInstanceOf(instance, qx7Instance, true, &cfg, false);
}

// ---- the directory database ----

int addDatabase(const char *instance, const char *dbName, const char *userId, const char *password,
                const char *location, bool utf8, bool collation, const char *configFile, bool remote,
                const char *remoteHost, const char *remoteService) {
  if (instance == nullptr || dbName == nullptr || userId == nullptr || password == nullptr || location == nullptr) {
    PrintMessageCmdLine(13, 1, 4, 1, 1, text(dbName), text(instance));
    return 89;
  }
  PrintMessageCmdLine(13, 1, 35, 0, 1, dbName, instance);
  CfgInst cfg(instance, configFile, true);
  Value qx7;
  int rc = 0;
  bool created = false;
  // qx7.v is still null when the lambda is made. The reference capture lets it see the name read
  // below, and undo is called only after that name has been found.
  auto undo = [&](int level) { undoDBAdd(instance, qx7.v, dbName, level, created, &cfg, remote); };
  if (cfg.isDatabaseConfigured()) {
    PrintMessageCmdLine(13, 1, 8, 1, 1, instance);
    rc = 68;
  } else if (!Value::readable(cfg.getDbInstance(&qx7.v)) || qx7.v == nullptr) {
    // Without a recorded database instance there is nothing to attach to.
    PrintMessageCmdLine(13, 1, 9, 1, 1, instance);
    rc = 80;
  }
  if (rc == 0) {
    (void)cmdSetQX7Instance(qx7.v);
    // Has to be asked before the database is created, because the answer decides whether this call
    // owns it and may drop it on failure.
    const bool exists = cmdDoesDatabaseExist(qx7.v, dbName);
    if (remote)
      (void)cmdCatalogRemoteNode(remoteHost, remoteService);
    else
      (void)cmdCatalogInstanceNode(qx7.v);
    (void)cmdStartQX7Instance(qx7.v);
    if (!exists) {
      if (!remote) {
        if (!cmdCreateDatabase(qx7.v, dbName, nullptr, userId, password, location, utf8, collation)) {
          created = true;
          undo(0);
          rc = 80;
        }
      } else {
        (void)cmdCatalogRemoteDatabase(qx7.v, dbName, dbName, userId, password, location);
      }
      // Set for a remote database too, where it stands for the catalog entry, so that a later undo
      // uncatalogs it.
      created = true;
    } else {
      // An existing database keeps its own encoding, so the caller's wish is replaced by what the
      // database reports. configureDatabase below then records the real value.
      utf8 = cmdIsDatabaseUTF8(dbName);
    }
  }
  // The database exists from here on, so a failure must use at least level 1: level 0 would stop
  // the instance without dropping a database just created.
  if (rc == 0 && !remote && !cmdUpdateDatabase(qx7.v, dbName, userId, password, true)) {
    undo(1);
    rc = 80;
  }
  // Unlike the database update above, this also runs for a remote database, with remote passed
  // along.
  if (rc == 0 && !cmdUpdateDatabaseManager(qx7.v, userId, password, remote)) {
    undo(2);
    rc = 80;
  }
  if (rc == 0) {
    if (!remote) (void)cmdCallQx7empfa(qx7.v, dbName, userId, password);
    // Level 4 leaves out unconfiguring, as this is the step that failed. The error code is
    // replaced by 80.
    if (configureDatabase(qx7.v, dbName, userId, password, location, utf8, &cfg) != 0) {
      undo(4);
      rc = 80;
    }
  }
  if (rc == 0 && !remote) {
    // The loopback comes first and its alias is recorded second. If only the recording fails,
    // level 6 removes the loopback and skips the alias.
    if (!cmdAddLocalLoopback(qx7.v, dbName, userId, location, kDbAlias)) {
      undo(5);
      rc = 80;
    } else if (cfg.setDbAlias(kDbAlias) != 0) {
      PrintMessageCmdLine(13, 1, 10, 1, 1, instance);
      undo(6);
      rc = 80;
    }
  }
  // Success ends with a stop and a start after the last change. A failure after the instance was
  // started has gone through undo, which ends with a stop.
  if (rc == 0) {
    (void)cmdStopQX7Instance(qx7.v);
    (void)cmdStartQX7Instance(qx7.v);
    PrintMessageCmdLine(13, 1, 3, 0, 1, dbName, instance);
  } else {
    PrintMessageCmdLine(13, 1, 4, 1, 1, dbName, instance);
  }
  return rc;
}

int removeDatabase(const char *instance, bool dropDatabase, const char *configFile, bool remote) {
  if (instance == nullptr) {
    PrintMessageCmdLine(24, 1, 4, 1, 1, "");
    return 89;
  }
  PrintMessageCmdLine(24, 1, 2, 0, 1, instance);
  CfgInst cfg(instance, configFile, true);
  Value dbName, qx7;
  int rc = 0;
  // The getters run in turn, each with its own message, so the second is not called when the first
  // fails.
  if (!Value::readable(cfg.getDbName(&dbName.v))) {
    PrintMessageCmdLine(24, 1, 8, 1, 1, instance);
    rc = 80;
  } else if (!Value::readable(cfg.getDbInstance(&qx7.v))) {
    PrintMessageCmdLine(24, 1, 11, 1, 1, instance);
    rc = 80;
  }
  if (rc == 0) {
    if (qx7.v != nullptr) (void)cmdSetQX7Instance(qx7.v);
    // A name that was readable but absent is null here and comes back as 89, which leads to the
    // failure message. Level 8 takes back everything addDatabase sets up.
    rc = undoDBAdd(instance, qx7.v, dbName.v, 8, dropDatabase, &cfg, remote);
  }
  if (rc == 0)
    PrintMessageCmdLine(24, 1, 3, 0, 1, instance);
  else
    PrintMessageCmdLine(24, 1, 4, 1, 1, instance);
  return rc;
}

// ---- the change log ----

int addChangeLog(const char *instance, int maxEntries, int maxAge, const char *configFile, bool remote) {
  if (instance == nullptr) {
    PrintMessageCmdLine(12, 1, 4, 1, 1, "");
    return 89;
  }
  PrintMessageCmdLine(12, 1, 26, 0, 1, instance);
  CfgInst cfg(instance, configFile, true);
  Value qx7, userId, password, location;
  int rc = 0;
  // Stays false when the "ldapclog" database was already there, so that undo does not drop it.
  bool dropDatabase = false;
  auto undo = [&](int level) {
    undoChangeLogAdd(instance, qx7.v, kChangeLogDb, level, &cfg, remote, dropDatabase);
  };
  if (cfg.isChangeLogConfigured()) {
    PrintMessageCmdLine(13, 1, 8, 1, 1, instance);
    rc = 68;
  } else if (!Value::readable(cfg.getDbInstance(&qx7.v)) || qx7.v == nullptr) {
    PrintMessageCmdLine(13, 1, 9, 1, 1, instance);
    rc = 80;
  }
  if (rc == 0) {
    // These three failures are only traced. The add goes on with whatever value there is, possibly
    // null, and leaves it to the later commands to fail.
    if (cfg.getDbUserId(&userId.v) != 0) CT_DEBUG("addChangeLog: Cannot get the db user id %s.\n", instance);
    if (cfg.getDbUserPW(&password.v) != 0) CT_DEBUG("addChangeLog: Cannot get the db user password %s.\n", instance);
    if (cfg.getDbLocation(&location.v) != 0) CT_DEBUG("addChangeLog: Cannot get the db location %s.\n", instance);
    (void)cmdSetQX7Instance(qx7.v);
    const bool exists = cmdDoesDatabaseExist(qx7.v, kChangeLogDb);
    if (!remote) (void)cmdCatalogInstanceNode(qx7.v);
    (void)cmdStartQX7Instance(qx7.v);
    if (!exists) {
      // The two last flags of the create call are opposites: with a UTF-8 directory they are true
      // and false, otherwise false and true. addDatabase passes the same two as utf8 and
      // collation.
      const bool utf8 = cfg.isUTF8();
      if (!remote) {
        if (!cmdCreateDatabase(qx7.v, kChangeLogDb, nullptr, userId.v, password.v, location.v, utf8, !utf8)) {
          undo(0);
          rc = 80;
        }
      } else {
        (void)cmdCatalogRemoteDatabase(qx7.v, kChangeLogDb, kChangeLogAlias, userId.v, password.v, location.v);
      }
      // Set only once the create or catalog step is past. After a failed create the flag is still
      // false, and level 0 merely stops the instance.
      if (rc == 0) dropDatabase = true;
    }
  }
  if (rc == 0 && !remote && !cmdUpdateDatabase(qx7.v, kChangeLogDb, userId.v, password.v, false)) {
    undo(1);
    rc = 80;
  }
  if (rc == 0) {
    // On failure level 2 skips unconfiguring and drops the database if this call made it. The
    // step's own code is returned, not 80.
    rc = configureChangeLog(instance, qx7.v, kChangeLogDb, userId.v, password.v, maxEntries, maxAge, kChangeLogAlias,
                            &cfg);
    if (rc != 0) undo(2);
  }
  // Level 3 clears the configuration just written, then drops the database if it was made here,
  // but does not try to remove the loopback that was not added.
  if (rc == 0 && !remote &&
      !cmdAddLocalLoopbackChglog(qx7.v, kChangeLogDb, userId.v, location.v, kChangeLogAlias)) {
    undo(3);
    rc = 80;
  }
  if (rc == 0) {
    // Written only after every step has succeeded, so a failed add leaves no new note behind.
    // Until then dropDatabase alone tells undo what to do.
    if (dropDatabase) writeCreatedNote(instance, &cfg);
    (void)cmdStopQX7Instance(qx7.v);
    (void)cmdStartQX7Instance(qx7.v);
    PrintMessageCmdLine(12, 1, 3, 0, 1, instance);
  } else {
    PrintMessageCmdLine(12, 1, 4, 1, 1, instance);
  }
  return rc;
}

int removeChangeLog(const char *instance, const char *configFile, bool remote) {
  if (instance == nullptr) {
    PrintMessageCmdLine(23, 1, 4, 1, 1, "");
    return 89;
  }
  PrintMessageCmdLine(23, 1, 2, 0, 1, instance);
  CfgInst cfg(instance, configFile, true);
  Value dbName, qx7;
  int rc = 0;
  if (!Value::readable(cfg.getChangeLogDbName(&dbName.v))) {
    PrintMessageCmdLine(23, 1, 8, 1, 1, instance);
    rc = 80;
  } else if (!Value::readable(cfg.getDbInstance(&qx7.v))) {
    PrintMessageCmdLine(23, 1, 9, 1, 1, instance);
    rc = 80;
  }
  if (rc == 0) {
    // Only a database this instance's addChangeLog made is dropped: an
    // "ldapclog" that was there before it was reused, not owned.
    const bool drop = createdNoteThere(instance, &cfg);
    if (qx7.v != nullptr) (void)cmdSetQX7Instance(qx7.v);
    // Level 4 is the full removal. A null name gives 89, and nothing has then been undone.
    rc = undoChangeLogAdd(instance, qx7.v, dbName.v, 4, &cfg, remote, drop);
    // After a refused removal the note stays, so a repeated call can still drop the database.
    // After a completed one it goes, so it cannot vouch for a database that a later add merely
    // reuses.
    if (rc == 0) removeCreatedNote(instance, &cfg);
  }
  if (rc == 0)
    PrintMessageCmdLine(23, 1, 3, 0, 1, instance);
  else
    PrintMessageCmdLine(23, 1, 4, 1, 1, instance);
  return rc;
}

// ---- the configuration steps ----

int configureDBInstance(const char *instance, const char *qx7Instance, CfgInst *cfg) {
  PrintMessageCmdLine(17, 1, 81, 0, 1, text(qx7Instance), text(instance));
  // A null cfg gives 89 instead of a crash, and the failure message still follows. The other
  // configuration steps below do the same.
  const int rc = cfg != nullptr ? cfg->configureDBInstance(qx7Instance) : 89;
  if (rc == 0)
    PrintMessageCmdLine(17, 1, 82, 0, 1, text(qx7Instance), text(instance));
  else
    PrintMessageCmdLine(17, 1, 83, 1, 1, text(qx7Instance), text(instance));
  return rc;
}

int unconfigureDBInstance(const char *instance, const char *qx7Instance, CfgInst *cfg) {
  PrintMessageCmdLine(18, 1, 53, 0, 1, text(qx7Instance), text(instance));
  // Both names serve the messages only. What is cleared is decided by the instance cfg was opened
  // for.
  const int rc = cfg != nullptr ? cfg->unconfigureDBInstance() : 89;
  if (rc == 0)
    PrintMessageCmdLine(18, 1, 54, 0, 1, text(qx7Instance), text(instance));
  else
    PrintMessageCmdLine(18, 1, 55, 1, 1, text(qx7Instance), text(instance));
  return rc;
}

int configureDatabase(const char *qx7Instance, const char *dbName, const char *userId, const char *password,
                      const char *location, bool utf8, CfgInst *cfg) {
  // The messages name the database instance here, not the directory instance as in
  // unconfigureDatabase, because that is the name this function is given.
  PrintMessageCmdLine(13, 1, 5, 0, 1, text(dbName), text(qx7Instance));
  // The database instance stays as addDBInstance recorded it.
  const int rc = cfg != nullptr ? cfg->configureDatabase(nullptr, dbName, userId, password, location, utf8 ? 1 : 0)
                                : 89;
  if (rc == 0)
    PrintMessageCmdLine(13, 1, 6, 0, 1, text(dbName), text(qx7Instance));
  else
    PrintMessageCmdLine(13, 1, 7, 1, 1, text(dbName), text(qx7Instance));
  return rc;
}

int unconfigureDatabase(const char *instance, const char *dbName, CfgInst *cfg) {
  PrintMessageCmdLine(24, 1, 5, 0, 1, text(dbName), text(instance));
  // The undo routines ignore this result, so a failure shows only in the message printed here.
  const int rc = cfg != nullptr ? cfg->unconfigureDatabase() : 89;
  if (rc == 0)
    PrintMessageCmdLine(24, 1, 6, 0, 1, text(dbName), text(instance));
  else
    PrintMessageCmdLine(24, 1, 7, 1, 1, text(dbName), text(instance));
  return rc;
}

int configureChangeLog(const char *instance, const char *qx7Instance, const char *dbName, const char *userId,
                       const char *password, int maxEntries, int maxAge, const char *dbAlias, CfgInst *cfg) {
  PrintMessageCmdLine(12, 1, 5, 0, 1, text(dbName), text(instance));
  // Unlike configureDatabase, this passes the database instance's name on to the configuration,
  // together with the entry and age limits.
  const int rc =
      cfg != nullptr ? cfg->configureChangeLog(qx7Instance, dbName, userId, password, maxEntries, maxAge, dbAlias)
                     : 89;
  if (rc == 0)
    PrintMessageCmdLine(12, 1, 6, 0, 1, text(dbName), text(instance));
  else
    PrintMessageCmdLine(12, 1, 7, 1, 1, text(dbName), text(instance));
  return rc;
}

int unconfigureChangeLog(const char *instance, const char *dbName, CfgInst *cfg) {
  PrintMessageCmdLine(23, 1, 5, 0, 1, text(dbName), text(instance));
  // dbName is not checked against the configuration: it appears in the messages, while the call
  // removes whatever change log cfg holds.
  const int rc = cfg != nullptr ? cfg->unconfigureChangeLog() : 89;
  if (rc == 0)
    PrintMessageCmdLine(23, 1, 6, 0, 1, text(dbName), text(instance));
  else
    PrintMessageCmdLine(23, 1, 7, 1, 1, text(dbName), text(instance));
  return rc;
}
