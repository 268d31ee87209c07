/*
 * backup.cpp - offline backup of a directory database into a backup
 * directory and its restore, into the same instance and database only.
 *
 * Values too long for the records of the RDBMS calls are refused with 89
 * instead of being cut (a cut name could name another database, a cut
 * password fails later for no visible reason). The restore compares the
 * instance and database names before it forces anything off.
 */
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "dbadmin/dbadmin_int.h"

using namespace dbadm;

namespace {

constexpr size_t kMaxName = 16;       // user and database names
constexpr size_t kMaxPassword = 99;
constexpr size_t kMaxDirectory = 215;
constexpr int kTries = 5;

// Names the first value that does not fit, or null.
const char* tooLong(const char* user, const char* password, const char* directory,
                    std::initializer_list<const char*> databases) {
  if (std::strlen(user) > kMaxName) return "user name";
  if (std::strlen(password) > kMaxPassword) return "password";
  if (std::strlen(directory) > kMaxDirectory) return "backup directory";
  for (const char* d : databases)
    if (std::strlen(d) > kMaxName) return "database name";
  return nullptr;
}

qx7_media mediaFor(const char* directory) {
  qx7_media m;
  std::memset(&m, 0, sizeof m);
  m.media_type = 'L';
  m.sessions = 1;
  std::memcpy(m.location, directory, std::strlen(directory));
  return m;
}

// Attaches to the instance and forces every application off; 0, or 80
// (after the debug text naming `op` when the attach failed).
int attachAndForce(unsigned long traceId, const char* op, const char* instance, const char* user,
                   const char* password) {
  if (attachQX7Instance(instance, user, password) != 0) {
    if (trcEventsOn(0x4000000))
      ldtr_formater_local(traceId, kDebugWord, nullptr)
          .debug(kDebugLevel, "%s: failed to attach to database instance %s.\n", op, instance);
    return 80;
  }
  sqlca ca;
  qxforce(-1, nullptr, 0, &ca);
  checkSQLStatus(&ca);
  return ca.sqlcode < 0 && ca.sqlcode != -1046 ? 80 : 0;
}

}  // namespace

extern "C" int backupDatabase(const char* instance, const char* database, const char* user, const char* password,
                              const char* directory, char** timestamp, unsigned int* size) {
  DBA_TRACE(0x41031200);
  if (!instance || !database || !user || !password || !directory || !timestamp) {
    DBA_DEBUG("backupDatabase: passed a null pointer.\n");
    DBA_RETURN(89);
  }
  if (const char* what = tooLong(user, password, directory, {database})) {
    DBA_DEBUG("backupDatabase: the %s is too long.\n", what);
    DBA_RETURN(89);
  }
  const qx7_media media = mediaFor(directory);
  if (int rc = attachAndForce(dbaScope.traceId(), "backupDatabase", instance, user, password)) DBA_RETURN(rc);
  char* stamp = static_cast<char*>(calloc(15, 1));
  if (!stamp) DBA_RETURN(90);
  *timestamp = stamp;
  char applid[33];
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (attempt) usleep(100000);
    std::memset(applid, 0, sizeof applid);
    sqlca ca;
    qxsave(database, 1024, 0, 0, 0, applid, stamp, 2, nullptr, &media, user, password, nullptr, 0, nullptr, 1, size,
           nullptr, nullptr, &ca);
    checkSQLStatus(&ca);
    if (ca.sqlcode == -1035) continue;
    if (ca.sqlcode == 0) DBA_RETURN(0);
    DBA_DEBUG("BackupDatabase: qxsave failed with rc=%d.\n", ca.sqlcode);
    free(stamp);
    *timestamp = nullptr;
    DBA_RETURN(ca.sqlcode == -2036 || ca.sqlcode == -2061 ? 50 : 80);
  }
  DBA_DEBUG("Error - backupDatabase: Couldn't take backup even after %d attempts.\n", kTries);
  free(stamp);
  *timestamp = nullptr;
  DBA_RETURN(80);
}

extern "C" int restoreDatabase(const char* sourceInstance, const char* targetInstance, const char* sourceDatabase,
                               const char* targetDatabase, const char* user, const char* password,
                               const char* directory, const char* timestamp) {
  DBA_TRACE(0x41031300);
  if (!sourceInstance || !targetInstance || !sourceDatabase || !targetDatabase || !user || !password || !directory ||
      !timestamp)
    DBA_RETURN(89);
  if (const char* what = tooLong(user, password, directory, {sourceDatabase, targetDatabase})) {
    DBA_DEBUG("restoreDatabase: the %s is too long.\n", what);
    DBA_RETURN(89);
  }
  // Only into the instance and database that were backed up, and decided
  // before any application is forced off.
  if (strcasecmp(sourceInstance, targetInstance) != 0 || strcasecmp(sourceDatabase, targetDatabase) != 0)
    DBA_RETURN(19);
  const qx7_media media = mediaFor(directory);
  if (int rc = attachAndForce(dbaScope.traceId(), "restoreDatabase", targetInstance, user, password))
    DBA_RETURN(rc);
  char applid[33];
  std::memset(applid, 0, sizeof applid);
  sqlca ca;
  qxreload(sourceDatabase, targetDatabase, 1024, 1, 0, 0, 3, applid, timestamp, nullptr, 2, nullptr, &media, user,
           password, nullptr, 0, nullptr, 1, nullptr, nullptr, nullptr, &ca);
  checkSQLStatus(&ca);
  if (ca.sqlcode >= 0) DBA_RETURN(0);
  DBA_DEBUG("BackupRestore: qxreload failed with rc=%d.\n", ca.sqlcode);
  DBA_RETURN(80);
}
