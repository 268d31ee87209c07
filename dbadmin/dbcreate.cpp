/*
 * dbcreate.cpp - creating, dropping, cataloguing and uncataloguing the
 * databases of a directory instance, and raising the database
 * configuration to what the directory needs.
 */
#include <cstring>

#include "dbadmin/dbadmin_int.h"
#include "ossupport/include/osdirs.h"
#include "ossupport/include/osfiles.h"
#include "support/include/strfmt.h"

using namespace dbadm;

namespace {

// The attach and create codes the callers tell apart.
int credentialResult(int rc, int sqlcode) {
  // The reason may arrive in the call's return value or in the sqlcode, so both are tested, -1326
  // first. As LDAP results, 50 is insufficient access and 49 invalid credentials. With rc 0 and
  // sqlcode -1403 the answer is 49; a code not listed here gives 1.
  if (rc == -1326 || sqlcode == -1326) return 50;
  if (sqlcode == -1403 || sqlcode == -30082 || rc == -1403 || rc == -30082) return 49;
  return 1;
}

// One configuration parameter that updateDatabase raises.
struct Minimum {
  // Parameter number handed to the configuration calls; updateDatabase also compares it to pick
  // out the two sort parameters.
  uint16_t token;
  bool wide;  // signed 32-bit, else unsigned 16-bit
  // Where wide is false this must fit 0 to 65535, because updateDatabase casts it to uint16_t when
  // storing it.
  int32_t minimum;
};
// The flag must match the width the RDBMS uses for that token, since it decides which buffer the
// configuration calls read and write.
constexpr Minimum kApplHeap{51, false, 2048}, kSortHeap{52, true, 256}, kSheapThres{802, true, 5000},
    kPckCache{505, true, 360}, kLogFil{92, true, 2000}, kDbHeap{50, false, 500}, kAppCtlHeap{500, false, 128},
    kLockList{1, false, 50};

}  // namespace

// Clears the whole record before setting fields, so the comment and the user-defined sequence are
// zero. createDatabase then overrides collate alone. A null pointer comes straight back.
qx7_db_descriptor* Init_dbDescriptor_defaults(qx7_db_descriptor* descriptor) {
  if (!descriptor) return descriptor;
  std::memset(descriptor, 0, sizeof *descriptor);
  // The eight characters fill the array exactly and leave no room for a terminator, hence memcpy
  // and not a string copy.
  std::memcpy(descriptor->eyecatcher, "SQLDBD02", 8);
  descriptor->collate = 0;
  descriptor->numsegs = -1;
  descriptor->extent = -1;
  return descriptor;
}

// Starts the current instance, attaches to it and then creates the database. The instance name
// serves the null check and the messages, so the caller selects the instance beforehand with
// setQX7Instance.
extern "C" int createDatabase(const char* instance, const char* database, const char* alias, const char* user,
                              const char* password, const char* path, bool utf8, bool collation) {
  DBA_TRACE(0x41030500);
  if (!instance || !database || !user || !password || !path) {
    DBA_DEBUG("createDatabase: passed a null pointer.\n");
    DBA_RETURN(89);
  }
  if (!startQX7Instance(instance)) {
    DBA_DEBUG("createDatabase: unable to start the database instance %s.\n", instance);
    DBA_RETURN(80);
  }
  // The attach code goes back unchanged, so bad credentials show up here as 49 or 50 before any
  // creation is tried.
  if (int rc = attachQX7Instance(DBADMIN_INSTANCE_NODE, user, password)) {
    DBA_DEBUG("createDatabase: failed to attach to database instance node %s.\n", DBADMIN_INSTANCE_NODE);
    DBA_RETURN(rc);
  }
  qx7_db_territory territory;
  std::memset(&territory, 0, sizeof territory);
  std::strcpy(territory.codeset, "UTF-8");
  std::strcpy(territory.territory, "US");
  qx7_db_descriptor descriptor;
  Init_dbDescriptor_defaults(&descriptor);
  // A null descriptor or territory leaves that choice to qxdbnew. The territory goes along only
  // for utf8. The descriptor goes along when both flags agree: both set gives collate -11, both
  // clear gives -2, and a mixed pair passes null.
  const qx7_db_descriptor* desc = nullptr;
  const qx7_db_territory* terr = utf8 ? &territory : nullptr;
  if (utf8 && collation) {
    descriptor.collate = -11;
    desc = &descriptor;
  } else if (!utf8 && !collation) {
    descriptor.collate = -2;
    desc = &descriptor;
  }
  sqlca ca;
  int rc = qxdbnew(database, alias, path, desc, reinterpret_cast<const char*>(terr), 0, nullptr, &ca);
  checkSQLStatus(&ca);
  // Only 0 is success here; any other code, a positive one included, goes through
  // credentialResult.
  if (ca.sqlcode == 0) DBA_RETURN(0);
  DBA_DEBUG("createDatabase: qxdbnew() failed with rc=%d and sqlca.sqlcode=%d.\n", rc, ca.sqlcode);
  DBA_RETURN(credentialResult(rc, ca.sqlcode));
}

// Writes a directory entry that points at the remote node. The instance is started first, but no
// attachment is made, unlike in createDatabase.
extern "C" int catalogRemoteDatabase(const char* instance, const char* database, const char* alias, const char* user,
                                     const char* password, const char* path) {
  DBA_TRACE(0x41031500);
  if (!instance || !database || !user || !password || !path) {
    DBA_DEBUG("catalogRemoteDatabase: passed a null pointer.\n");
    DBA_RETURN(89);
  }
  if (!startQX7Instance(instance)) {
    DBA_DEBUG("catalogRemoteDatabase: unable to start the database instance %s.\n", instance);
    DBA_RETURN(80);
  }
  sqlca ca;
  int rc = qxdbcat(database, alias, '1', DBADMIN_REMOTE_NODE, path, DBADMIN_REMOTE_NODE, 0, nullptr, &ca);
  checkSQLStatus(&ca);
  if (ca.sqlcode == 0) DBA_RETURN(0);
  DBA_DEBUG("catalogRemoteDatabase: qxdbcat() failed with rc=%d and sqlca.sqlcode=%d.\n", rc, ca.sqlcode);
  DBA_RETURN(credentialResult(rc, ca.sqlcode));
}

// Drops the database, restarting the manager once if the first try ends in -1035, and then clears
// up directories. The result tells only about the drop: a directory that can't be removed is
// logged and doesn't change it.
extern "C" bool dropDatabase(const char* instance, const char* database) {
  DBA_TRACE(0x41030600);
  if (!instance || !database) {
    DBA_DEBUG("dropDatabase: passed a null pointer.\n");
    return false;
  }
  // Looked up before the drop, because the location is read from the database's directory entry,
  // which is no longer there to read afterwards. Either pointer may be null, and its clean-up is
  // then skipped.
  char* location = getDatabaseLocation(instance, database);
  char* container = form32kContDir(instance, database);
  sqlca ca;
  int rc = qxdbdel(database, "", &ca);
  checkSQLStatus(&ca);
  bool dropped = false, stopFailed = false;
  // Only this code leads to a forced stop, a start and one second drop. The stop takes down the
  // whole current instance, so its other databases are interrupted too.
  if (ca.sqlcode == -1035) {
    qx7_stop_options force;
    std::memset(&force, 0, sizeof force);
    force.option = 1;
    rc = qxmgroff(&force, &ca);
    checkSQLStatus(&ca);
    if (ca.sqlcode != 0) {
      DBA_DEBUG("dropDatabase: qxmgroff() failed with rc=%d and sqlca.sqlcode=%d.\n", rc, ca.sqlcode);
      // Marks that ca now holds the status of the stop or start, so that the failure isn't logged
      // a second time as one of qxdbdel.
      stopFailed = true;
    } else {
      rc = qxmgron(nullptr, &ca);
      checkSQLStatus(&ca);
      if (ca.sqlcode != 0) {
        DBA_DEBUG("dropDatabase: qxmgron() failed with rc=%d and sqlca.sqlcode=%d.\n", rc, ca.sqlcode);
        stopFailed = true;
      } else {
        rc = qxdbdel(database, "", &ca);
        checkSQLStatus(&ca);
      }
    }
  }
  if (!stopFailed) {
    dropped = ca.sqlcode == 0;
    if (!dropped) DBA_DEBUG("dropDatabase: qxdbdel() failed with rc=%d and sqlca.sqlcode=%d.\n", rc, ca.sqlcode);
  }
  if (container) {
    // The container directory goes only after a successful drop; a database that is still there
    // keeps its tablespace files.
    if (dropped && doesFileExist(container) && !deleteDirForcefully(container))
      DBA_DEBUG("dropDatabase: failed to delete directory %s.\n", container);
    free(container);
  }
  if (location) {
    if (doesFileExist(location) && !deleteDirectory(location))
      DBA_DEBUG("dropDatabase: failed to delete directory %s.\n", location);
    free(location);
  }
  return dropped;
}

// Runs the command-line program with one argument per word, as the given owner. Exit status 0
// alone counts as success.
extern "C" bool catalogDatabase(const char* database, const char* alias, const char* node, const char* owner,
                                const char* location) {
  DBA_TRACE(0x41030700);
  if (!database || !alias || !node || !owner || !location) {
    DBA_DEBUG("catalogDatabase: passed a null pointer.\n");
    return false;
  }
  // Checked before the argument vector is built, so a refused name never reaches the program.
  if (!programValueOk(database) || !programValueOk(alias) || !programValueOk(node) || !programValueOk(owner)) {
    DBA_DEBUG("catalogDatabase: refused a name that is not a plain name.\n");
    return false;
  }
  const std::string install = installPath();
  if (install.empty()) {
    DBA_DEBUG("catalog: ran out of memory.\n");
    return false;
  }
  if (homeOf(owner).empty()) {
    DBA_DEBUG("catalogDatabase: ran out of memory 2.\n");
    return false;
  }
  Program p;
  p.argv = {install + "/bin/qx7", "catalog", "database", database, "as", alias, "at", "node", node,
            "authentication", "server"};
  p.owner = owner;
  return runProgram(dbaScope.traceId(), "catalogDatabase", p) == 0;
}

extern "C" bool uncatalogDatabase(const char* alias) {
  DBA_TRACE(0x41030800);
  if (!alias) {
    DBA_DEBUG("uncatalogDatabase: passed a null pointer.\n");
    return false;
  }
  // Room for 15 characters and the terminator. A longer alias is refused rather than cut, since a
  // shortened one could name a different entry.
  char name[16];
  int n = wev_snprintf(name, sizeof name, "%s", alias);
  if (n < 0 || n >= static_cast<int>(sizeof name)) {
    DBA_DEBUG("uncatalogDatabase: wev_snprintf failed.\n");
    return false;
  }
  sqlca ca;
  int rc = qxdbforget(name, &ca);
  checkSQLStatus(&ca);
  if (ca.sqlcode == 0) return true;
  DBA_DEBUG("uncatalogDatabase: qxdbforget() failed with rc=%d and sqlca.sqlcode=%d.\n", rc, ca.sqlcode);
  return false;
}

// Sets up the 32K tablespace, then reads the parameters, raises those below their minimum and
// writes the set back. Values already high enough are written back as read.
extern "C" bool updateDatabase(const char* instance, const char* database, const char* user, const char* password,
                               bool large) {
  DBA_TRACE(0x41030900);
  if (!instance || !database || !user || !password) {
    DBA_DEBUG("updateDatabase: passed a null pointer.\n");
    return false;
  }
  int level = 0;
  if (getQX7Level(&level, instance) != 0) {
    DBA_DEBUG("updateDatabase: failed to get qx7level.\n");
    return false;
  }
  create32kTablespace(instance, database, user, password, large);
  if (!startAndAttach(dbaScope.traceId(), "updateDatabase", instance, user, password)) return false;
  // The sort threshold is read and written only for levels above 8; otherwise its token isn't sent
  // at all.
  const bool withThreshold = level > 8;
  // The first three positions matter: the threshold, when present, must stay at index 2, which the
  // code below relies on.
  std::vector<Minimum> order = {kApplHeap, kSortHeap};
  if (withThreshold) order.push_back(kSheapThres);
  for (const Minimum& m : {kPckCache, kLogFil, kDbHeap, kAppCtlHeap, kLockList}) order.push_back(m);
  // Each value in its own width, cleared before it is read.
  std::vector<int32_t> wide(order.size(), 0);
  std::vector<uint16_t> narrow(order.size(), 0);
  std::vector<qx7_cfg_item> items;
  // Each item points into one of the two vectors, so neither may be resized from here on. The same
  // items serve the read and the write, which is how raised values reach qxdbcfgset.
  for (size_t i = 0; i < order.size(); ++i)
    items.push_back({order[i].token, order[i].wide ? static_cast<void*>(&wide[i]) : static_cast<void*>(&narrow[i])});
  sqlca ca;
  int rc = qxdbcfgget(database, static_cast<uint16_t>(items.size()), items.data(), &ca);
  checkSQLStatus(&ca);
  if (ca.sqlcode < 0) {
    DBA_DEBUG("updateDatabase:qxdbcfgget() failed with rc=%d and sqlca.sqlcode=%d.\n", rc, ca.sqlcode);
    return false;
  }
  auto value = [&](size_t i) -> int32_t { return order[i].wide ? wide[i] : narrow[i]; };
  auto set = [&](size_t i, int32_t v) {
    if (order[i].wide) wide[i] = v;
    else narrow[i] = static_cast<uint16_t>(v);
  };
  // The threshold is left out of the loop because it depends on the sort heap and changes only
  // when that was raised.
  bool sortRaised = false;
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i].token == kSheapThres.token) continue;
    if (value(i) < order[i].minimum) {
      set(i, order[i].minimum);
      if (order[i].token == kSortHeap.token) sortRaised = true;
    }
  }
  if (withThreshold && sortRaised) {
    // Index of kSheapThres in order. A threshold of 4000 becomes 5000, while one of 20000 becomes
    // 20001, so it goes up in either case.
    const size_t t = 2;
    set(t, value(t) < kSheapThres.minimum ? kSheapThres.minimum : value(t) + 1);
  }
  rc = qxdbcfgset(database, static_cast<uint16_t>(items.size()), items.data(), &ca);
  checkSQLStatus(&ca);
  if (ca.sqlcode < 0) {
    DBA_DEBUG("updateDatabase:qxdbcfgset() failed with rc=%d and sqlca.sqlcode=%d.\n", rc, ca.sqlcode);
    return false;
  }
  return true;
}
