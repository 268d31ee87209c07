// dbbinding.cpp - the database administration library, opened by file
// name once per tool process, its 35 entry points resolved by name, and
// the wrappers through which everything else reaches them. The wrappers of
// the steps that change the database print each step's start, success
// and failure.
#include "admin/cmdtools/include/cmdtools.h"

#include "admin/cmdtools/cmd_trace.h"
#include "dbadmin/include/dbadmin.h"
#include "ossupport/include/ospaths.h"
#include "support/include/catmsg.h"
#include "support/include/strfmt.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

// Opens the database administration library at run time and forwards calls to it through a table
// of function pointers. loadDbUtilsShared must succeed before the wrappers are of use; it fills
// every pointer or, through clearDbUtilsShared, none. Until then each wrapper finds its pointer
// null, writes a trace line and returns its failure value, or nothing if it is void. This handle
// doubles as the loaded flag: null means that the next call to loadDbUtilsShared tries again.
// Handle and pointers are plain process-wide variables without a lock.
SharedLibHandle *g_pLoadDBUtils = nullptr;

namespace {

// Joined to the install library directory to form the path, and shown by itself in the messages
// about a failed load.
const char kLibrary[] = "libdbadmin.so";

// The types come from the declarations in dbadmin.h, so the compiler checks each wrapper's call
// against them. decltype does not evaluate its operand, so naming the functions here needs no link
// to the library.
decltype(&::doesQX7InstanceExist) pdoesQX7InstanceExist = nullptr;
decltype(&::getQX7LogFile) pgetQX7LogFile = nullptr;
decltype(&::setQX7LogFile) psetQX7LogFile = nullptr;
decltype(&::getQX7CommandLogFile) pgetQX7CommandLogFile = nullptr;
decltype(&::setQX7CommandLogFile) psetQX7CommandLogFile = nullptr;
decltype(&::createQX7Instance) pcreateQX7Instance = nullptr;
decltype(&::dropQX7Instance) pdropQX7Instance = nullptr;
decltype(&::startQX7Instance) pstartQX7Instance = nullptr;
decltype(&::stopQX7Instance) pstopQX7Instance = nullptr;
decltype(&::catalogInstanceNode) pcatalogInstanceNode = nullptr;
decltype(&::catalogRemoteNode) pcatalogRemoteNode = nullptr;
decltype(&::uncatalogRemoteNode) puncatalogRemoteNode = nullptr;
decltype(&::uncatalogInstanceNode) puncatalogInstanceNode = nullptr;
decltype(&::setNullQX7COMM) psetNullQX7COMM = nullptr;
decltype(&::updateDatabaseManager) pupdateDatabaseManager = nullptr;
decltype(&::callQx7empfa) pcallQx7empfa = nullptr;
decltype(&::regTCPIPServices) pregTCPIPServices = nullptr;
decltype(&::unregTCPIPServices) punregTCPIPServices = nullptr;
decltype(&::doesDatabaseExist) pdoesDatabaseExist = nullptr;
decltype(&::isDatabaseUTF8) pisDatabaseUTF8 = nullptr;
decltype(&::getDatabaseLocation) pgetDatabaseLocation = nullptr;
decltype(&::createDatabase) pcreateDatabase = nullptr;
decltype(&::dropDatabase) pdropDatabase = nullptr;
decltype(&::updateDatabase) pupdateDatabase = nullptr;
decltype(&::addLocalLoopback) paddLocalLoopback = nullptr;
decltype(&::removeLocalLoopback) premoveLocalLoopback = nullptr;
decltype(&::addLocalLoopbackChglog) paddLocalLoopbackChglog = nullptr;
decltype(&::removeLocalLoopbackChglog) premoveLocalLoopbackChglog = nullptr;
decltype(&::backupDatabase) pbackupDatabase = nullptr;
decltype(&::restoreDatabase) prestoreDatabase = nullptr;
decltype(&::setQX7Instance) psetQX7Instance = nullptr;
decltype(&::catalogDatabase) pcatalogDatabase = nullptr;
decltype(&::uncatalogDatabase) puncatalogDatabase = nullptr;
decltype(&::catalogRemoteDatabase) pcatalogRemoteDatabase = nullptr;
decltype(&::setQX7COMM) psetQX7COMM = nullptr;

// The entry points in the order they are resolved.
struct Entry {
  const char *name;
  // Address of the pointer variable, seen as void ** so that one loop can fill or clear functions
  // of different types. This depends on function and data pointers having the same representation,
  // as dlsym does on POSIX systems.
  void **slot;
};
// One name yields both the string to look up and the variable to fill: DB_ENTRY(dropDatabase)
// becomes {"dropDatabase", &pdropDatabase} with the cast applied. A pointer variable therefore has
// to be called p plus the exact name of the entry point.
#define DB_ENTRY(name) {#name, reinterpret_cast<void **>(&p##name)}
// A pointer missing from this table would never be resolved, and its wrapper would fail even after
// a successful load.
const Entry kEntries[] = {
    DB_ENTRY(doesQX7InstanceExist), DB_ENTRY(getQX7LogFile), DB_ENTRY(setQX7LogFile),
    DB_ENTRY(getQX7CommandLogFile), DB_ENTRY(setQX7CommandLogFile), DB_ENTRY(createQX7Instance),
    DB_ENTRY(dropQX7Instance), DB_ENTRY(startQX7Instance), DB_ENTRY(stopQX7Instance),
    DB_ENTRY(catalogInstanceNode), DB_ENTRY(catalogRemoteNode), DB_ENTRY(uncatalogRemoteNode),
    DB_ENTRY(uncatalogInstanceNode), DB_ENTRY(setNullQX7COMM), DB_ENTRY(updateDatabaseManager),
    DB_ENTRY(callQx7empfa), DB_ENTRY(regTCPIPServices), DB_ENTRY(unregTCPIPServices),
    DB_ENTRY(doesDatabaseExist), DB_ENTRY(isDatabaseUTF8), DB_ENTRY(getDatabaseLocation),
    DB_ENTRY(createDatabase), DB_ENTRY(dropDatabase), DB_ENTRY(updateDatabase),
    DB_ENTRY(addLocalLoopback), DB_ENTRY(removeLocalLoopback), DB_ENTRY(addLocalLoopbackChglog),
    DB_ENTRY(removeLocalLoopbackChglog), DB_ENTRY(backupDatabase), DB_ENTRY(restoreDatabase),
    DB_ENTRY(setQX7Instance), DB_ENTRY(catalogDatabase), DB_ENTRY(uncatalogDatabase),
    DB_ENTRY(catalogRemoteDatabase), DB_ENTRY(setQX7COMM),
};
#undef DB_ENTRY
// Adding or removing an entry point means changing its pointer variable, its row in the table and
// this count together.
static_assert(sizeof kEntries / sizeof kEntries[0] == 35, "35 entry points");

// A root process loads only a library that only root can change (the
// rule for the RDBMS client library, too).
bool rootMayLoad(const char *path) {
  // The check of owner and mode applies only when the effective user is root; other users go
  // straight to the load.
  if (geteuid() != 0) return true;
  struct stat st;
  // stat follows symbolic links, so owner and mode are those of the file finally reached. A
  // root-owned regular file with mode 0755 passes, 0775 fails on the group write bit, and a path
  // that cannot be examined is refused.
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// An insert for a message: a missing name prints as nothing.
const char *txt(const char *s) { return s ? s : ""; }

// Goes to the trace only, so a user sees no message for a call made too early. The text is passed
// as an argument to "%s" and is not read as a format itself.
void unset(const char *line) { CT_DEBUG("%s", line); }

} // namespace

extern "C" {

// Undoes a partial load after a symbol was not found and returns 1 in every case, which
// loadDbUtilsShared passes on as its own result. The caller's handle is set to null so that it
// cannot be unloaded twice or taken for a loaded library.
int clearDbUtilsShared(SharedLibHandle **handle, const char *symbol) {
  if (handle != nullptr && *handle != nullptr) {
    unloadSharedLib(*handle);
    *handle = nullptr;
  }
  // What the failed library left resolved is gone with it.
  for (const Entry &e : kEntries) *e.slot = nullptr;
  CT_DEBUG("clearDbUtilsShared: Failed to find symbol %s\n", txt(symbol));
  PrintMessageCmdLine(29, 1, 56, 1, 1, txt(symbol), kLibrary);
  return 1;
}

// Returns 0 at once when the library is already open. Otherwise the result is 90 if the path
// cannot be built, 32 if the file is refused or does not load, and 1 if an entry point is missing.
int loadDbUtilsShared(void) {
  if (g_pLoadDBUtils != nullptr) return 0;
  int rc = 0;
  char *dir = getWEVInstallLibPath();
  char *path = nullptr;
  if (dir == nullptr) {
    rc = 90;
  } else if (wev_asprintf(&path, "%s%s%s", dir, "/", kLibrary) < 0 || path == nullptr) {
    // After a failed format the content of path is not relied on; null makes the free below
    // harmless.
    path = nullptr;
    // The owner check stands first in the condition, so a refused file is never opened and the
    // handle stays null.
    rc = 90;
  } else if (!rootMayLoad(path) || (g_pLoadDBUtils = loadSharedLib(path, 0)) == nullptr) {
    CT_DEBUG("loadDbUtilsShared: Failed to load shared library %s.\n", path);
    rc = 32;
  }
  // Both strings are released only here, after the trace line that still prints path, and free
  // accepts the null left by a failed step.
  free(dir);
  free(path);
  // The three ways to fail before symbol lookup share this one message; the return code tells 90
  // from 32.
  if (rc != 0) {
    PrintMessageCmdLine(29, 1, 55, 1, 1, kLibrary);
    return rc;
  }
  for (const Entry &e : kEntries) {
    *e.slot = getSymAddress(g_pLoadDBUtils, e.name);
    // The first missing name ends the load. Names already resolved are cleared again, so a library
    // lacking a single entry point counts as not loaded. Passing the address of the global handle
    // lets the cleanup reset it.
    if (*e.slot == nullptr) return clearDbUtilsShared(&g_pLoadDBUtils, e.name);
  }
  return 0;
}

// False also comes back when the library is not loaded, so a caller can read it as "no such
// instance" only after a successful load.
bool cmdDoesQX7InstanceExist(const char *qx7Instance) {
  if (!pdoesQX7InstanceExist) {
    unset("cmdDoesQX7InstanceExist: Called without initializing the function pointer.\n");
    return false;
  }
  return pdoesQX7InstanceExist(qx7Instance);
}

// Null is also the answer before the library is loaded.
const char *cmdGetQX7LogFile(void) {
  if (!pgetQX7LogFile) {
    unset("cmdGetQX7LogFile: Called without initializing the function pointer.\n");
    return nullptr;
  }
  return pgetQX7LogFile();
}

// The path is not remembered here: set before the load, it is dropped with only a trace line, so
// call this after loadDbUtilsShared.
void cmdSetQX7LogFile(const char *path) {
  if (!psetQX7LogFile) {
    unset("cmdSetQX7LogFile: Called without initializing the function pointer.\n");
    return;
  }
  psetQX7LogFile(path);
}

const char *cmdGetQX7CommandLogFile(void) {
  if (!pgetQX7CommandLogFile) {
    unset("cmdGetQX7CommandLogFile: Called without initializing the function pointer.\n");
    return nullptr;
  }
  return pgetQX7CommandLogFile();
}

// Like cmdSetQX7LogFile, it has an effect only once the library is loaded.
void cmdSetQX7CommandLogFile(const char *path) {
  if (!psetQX7CommandLogFile) {
    unset("cmdSetQX7CommandLogFile: Called without initializing the function pointer.\n");
    return;
  }
  psetQX7CommandLogFile(path);
}

// Prints nothing and hands back the library's own code; 1 also stands for a library that is not
// loaded.
int cmdSetQX7Instance(const char *qx7Instance) {
  if (!psetQX7Instance) {
    unset("cmdSetQX7Instance: Called without initializing the function pointer.\n");
    return 1;
  }
  return psetQX7Instance(qx7Instance);
}

// Here 0 means success, unlike the wrappers that return bool, so the result must not be tested as
// a truth value.
int cmdCreateQX7Instance(const char *qx7Instance, const char *fencedUser) {
  if (!pcreateQX7Instance) {
    unset("cmdCreateQX7Instance: Called without initializing the function pointer.\n");
    return 1;
  }
  // The start message comes after the pointer check, so a call without the library does not
  // announce a step that never runs. txt protects only the message; the library receives the name
  // as the caller gave it, null included.
  PrintMessageCmdLine(29, 1, 2, 0, 1, txt(qx7Instance));
  const int rc = pcreateQX7Instance(qx7Instance, fencedUser);
  if (rc == 0)
    PrintMessageCmdLine(29, 1, 3, 0, 1, txt(qx7Instance));
  else
    PrintMessageCmdLine(29, 1, 4, 1, 0, txt(qx7Instance));
  return rc;
}

// Follows the same 0 for success convention as cmdCreateQX7Instance and returns the library's code
// after the closing message.
int cmdDropQX7Instance(const char *qx7Instance, bool force) {
  if (!pdropQX7Instance) {
    unset("cmdDropQX7Instance: Called without initializing the function pointer.\n");
    return 1;
  }
  PrintMessageCmdLine(29, 1, 5, 0, 1, txt(qx7Instance));
  const int rc = pdropQX7Instance(qx7Instance, force);
  if (rc == 0)
    PrintMessageCmdLine(29, 1, 6, 0, 1, txt(qx7Instance));
  else
    PrintMessageCmdLine(29, 1, 7, 1, 1, txt(qx7Instance));
  return rc;
}

// From here on most steps report with true for success, and the same flag picks the closing
// message.
bool cmdStartQX7Instance(const char *qx7Instance) {
  if (!pstartQX7Instance) {
    unset("cmdStartQX7Instance: Called without initializing the function pointer.\n");
    return false;
  }
  PrintMessageCmdLine(29, 1, 8, 0, 1, txt(qx7Instance));
  const bool ok = pstartQX7Instance(qx7Instance);
  if (ok)
    PrintMessageCmdLine(29, 1, 9, 0, 1, txt(qx7Instance));
  else
    PrintMessageCmdLine(29, 1, 10, 1, 1, txt(qx7Instance));
  return ok;
}

// The result is the library's answer unchanged; printing the failure message does not alter it.
bool cmdStopQX7Instance(const char *qx7Instance) {
  if (!pstopQX7Instance) {
    unset("cmdStopQX7Instance: Called without initializing the function pointer.\n");
    return false;
  }
  PrintMessageCmdLine(29, 1, 11, 0, 1, txt(qx7Instance));
  const bool ok = pstopQX7Instance(qx7Instance);
  if (ok)
    PrintMessageCmdLine(29, 1, 12, 0, 1, txt(qx7Instance));
  else
    PrintMessageCmdLine(29, 1, 13, 1, 1, txt(qx7Instance));
  return ok;
}

// The entry point takes no argument, so qx7Instance only fills the messages and does not select
// what is uncataloged.
bool cmdUncatalogInstanceNode(const char *qx7Instance) {
  if (!puncatalogInstanceNode) {
    unset("cmdUncatalogInstanceNode: Called without initializing the function pointer.\n");
    return false;
  }
  PrintMessageCmdLine(29, 1, 14, 0, 1, txt(qx7Instance));
  const bool ok = puncatalogInstanceNode();
  if (ok)
    PrintMessageCmdLine(29, 1, 15, 0, 1, txt(qx7Instance));
  else
    PrintMessageCmdLine(29, 1, 16, 1, 1, txt(qx7Instance));
  return ok;
}

// Uses the same three messages as cmdUncatalogInstanceNode, so the printed output does not show
// which of the two ran. Here too the name serves the messages alone.
bool cmdUnCatalogRemoteNode(const char *qx7Instance) {
  if (!puncatalogRemoteNode) {
    unset("cmdUncatalogRemoteNode: Called without initializing the function pointer.\n");
    return false;
  }
  PrintMessageCmdLine(29, 1, 14, 0, 1, txt(qx7Instance));
  const bool ok = puncatalogRemoteNode();
  if (ok)
    PrintMessageCmdLine(29, 1, 15, 0, 1, txt(qx7Instance));
  else
    PrintMessageCmdLine(29, 1, 16, 1, 1, txt(qx7Instance));
  return ok;
}

// Unlike its uncatalog counterpart, it passes the instance name on to the library.
bool cmdCatalogInstanceNode(const char *qx7Instance) {
  if (!pcatalogInstanceNode) {
    unset("cmdCatalogInstanceNode: Called without initializing the function pointer.\n");
    return false;
  }
  PrintMessageCmdLine(29, 1, 17, 0, 1, txt(qx7Instance));
  const bool ok = pcatalogInstanceNode(qx7Instance);
  if (ok)
    PrintMessageCmdLine(29, 1, 18, 0, 1, txt(qx7Instance));
  else
    PrintMessageCmdLine(29, 1, 19, 1, 1, txt(qx7Instance));
  return ok;
}

// Prints no messages, so reporting a failure is left to the caller.
bool cmdCatalogRemoteNode(const char *host, const char *service) {
  if (!pcatalogRemoteNode) {
    unset("cmdCatalogRemoteNode: Called without initializing the function pointer.\n");
    return false;
  }
  return pcatalogRemoteNode(host, service);
}

// Silent as well; false covers both a refusal by the library and a library that is not loaded.
bool cmdSetNullQX7COMM(const char *owner, const char *qx7Instance) {
  if (!psetNullQX7COMM) {
    unset("cmdSetNullQX7COMM: Called without initializing the function pointer.\n");
    return false;
  }
  return psetNullQX7COMM(owner, qx7Instance);
}

// The protocols string goes to the library as it is, without any check here.
bool cmdSetQX7COMM(const char *owner, const char *qx7Instance, const char *protocols) {
  if (!psetQX7COMM) {
    unset("cmdSetQX7COMM Called without initializing the function pointer.\n");
    return false;
  }
  return psetQX7COMM(owner, qx7Instance, protocols);
}

bool cmdUpdateDatabaseManager(const char *qx7Instance, const char *userId, const char *password,
                              bool remote) {
  if (!pupdateDatabaseManager) {
    unset("cmdUpdateDatabaseManager: Called without initializing the function pointer.\n");
    return false;
  }
  PrintMessageCmdLine(29, 1, 20, 0, 1, txt(qx7Instance));
  // For a remote update the library gets DBADMIN_REMOTE_NODE in place of the instance, while the
  // messages still show the name the caller passed. The password goes only into this call and into
  // no message.
  const bool ok = pupdateDatabaseManager(remote ? DBADMIN_REMOTE_NODE : qx7Instance, userId, password);
  if (ok)
    PrintMessageCmdLine(29, 1, 21, 0, 1, txt(qx7Instance));
  else
    PrintMessageCmdLine(29, 1, 22, 1, 1, txt(qx7Instance));
  return ok;
}

// The messages name the database, although the instance is passed to the library as well.
bool cmdCallQx7empfa(const char *qx7Instance, const char *dbName, const char *userId,
                     const char *password) {
  if (!pcallQx7empfa) {
    unset("cmdCallQx7empfa: Called without initializing the function pointer.\n");
    return false;
  }
  PrintMessageCmdLine(29, 1, 23, 0, 1, txt(dbName));
  const bool ok = pcallQx7empfa(qx7Instance, dbName, userId, password);
  if (ok)
    PrintMessageCmdLine(29, 1, 24, 0, 1, txt(dbName));
  else
    PrintMessageCmdLine(29, 1, 25, 1, 1, txt(dbName));
  return ok;
}

// Prints messages 49 to 51 for start, success and failure; cmdUnregTCPIPServices uses the next
// three.
bool cmdRegTCPIPServices(const char *qx7Instance) {
  if (!pregTCPIPServices) {
    unset("cmdRegTCPIPServices: Called without initializing the function pointer.\n");
    return false;
  }
  PrintMessageCmdLine(29, 1, 49, 0, 1, txt(qx7Instance));
  const bool ok = pregTCPIPServices(qx7Instance);
  if (ok)
    PrintMessageCmdLine(29, 1, 50, 0, 1, txt(qx7Instance));
  else
    PrintMessageCmdLine(29, 1, 51, 1, 1, txt(qx7Instance));
  return ok;
}

bool cmdUnregTCPIPServices(const char *qx7Instance) {
  if (!punregTCPIPServices) {
    unset("cmdUnregTCPIPServices: Called without initializing the function pointer.\n");
    return false;
  }
  PrintMessageCmdLine(29, 1, 52, 0, 1, txt(qx7Instance));
  const bool ok = punregTCPIPServices(qx7Instance);
  if (ok)
    PrintMessageCmdLine(29, 1, 53, 0, 1, txt(qx7Instance));
  else
    PrintMessageCmdLine(29, 1, 54, 1, 1, txt(qx7Instance));
  return ok;
}

// A query, so it prints nothing; false can mean no such database or no library.
bool cmdDoesDatabaseExist(const char *qx7Instance, const char *dbName) {
  if (!pdoesDatabaseExist) {
    unset("cmdDoesDatabaseExist: Called without initializing the function pointer.\n");
    return false;
  }
  return pdoesDatabaseExist(qx7Instance, dbName);
}

// False does not prove another code set unless the library is loaded, since the early return gives
// the same value.
bool cmdIsDatabaseUTF8(const char *dbName) {
  if (!pisDatabaseUTF8) {
    unset("cmdIsDatabaseUTF8: Called without initializing the function pointer.\n");
    return false;
  }
  return pisDatabaseUTF8(dbName);
}

// Hands on the library's pointer unchanged, without copying it. A caller has to test for null,
// which is also the result when the library is not loaded.
char *cmdGetDatabaseLocation(const char *qx7Instance, const char *dbName) {
  if (!pgetDatabaseLocation) {
    unset("cmdGetDatabaseLocation: Called without initializing the function pointer.\n");
    return nullptr;
  }
  return pgetDatabaseLocation(qx7Instance, dbName);
}

// Turns the library's numeric code into true for 0 and false for the rest, so the cause of a
// failure reaches the user through the messages and not the caller.
bool cmdCreateDatabase(const char *qx7Instance, const char *dbName, const char *alias,
                       const char *userId, const char *password, const char *location, bool utf8,
                       bool collation) {
  if (!pcreateDatabase) {
    unset("cmdCreateDatabase: Called without initializing the function pointer.\n");
    return false;
  }
  PrintMessageCmdLine(29, 1, 26, 0, 1, txt(dbName));
  const int rc = pcreateDatabase(qx7Instance, dbName, alias, userId, password, location, utf8, collation);
  if (rc == 0) {
    PrintMessageCmdLine(29, 1, 27, 0, 1, txt(dbName));
    return true;
  }
  // Codes 50 and 49 get an explanation first, and then the general failure message follows as for
  // any other code. A result of 50 thus prints messages 26, 29 and 28 in that order and returns
  // false.
  if (rc == 50) PrintMessageCmdLine(29, 1, 29, 1, 1, txt(userId), txt(location));
  if (rc == 49) PrintMessageCmdLine(29, 1, 30, 1, 1);
  PrintMessageCmdLine(29, 1, 28, 1, 1, txt(dbName));
  return false;
}

// The messages show the database name only, so the output does not tell databases of the same name
// in two instances apart.
bool cmdDropDatabase(const char *qx7Instance, const char *dbName) {
  if (!pdropDatabase) {
    unset("cmdDropDatabasee: Called without initializing the function pointer.\n");
    return false;
  }
  PrintMessageCmdLine(29, 1, 31, 0, 1, txt(dbName));
  const bool ok = pdropDatabase(qx7Instance, dbName);
  if (ok)
    PrintMessageCmdLine(29, 1, 32, 0, 1, txt(dbName));
  else
    PrintMessageCmdLine(29, 1, 33, 1, 1, txt(dbName));
  return ok;
}

// directoryDatabase changes nothing in the messages; it is only forwarded to the library.
bool cmdUpdateDatabase(const char *qx7Instance, const char *dbName, const char *userId,
                       const char *password, bool directoryDatabase) {
  if (!pupdateDatabase) {
    unset("cmdUpdateDatabase: Called without initializing the function pointer.\n");
    return false;
  }
  PrintMessageCmdLine(29, 1, 34, 0, 1, txt(dbName));
  const bool ok = pupdateDatabase(qx7Instance, dbName, userId, password, directoryDatabase);
  if (ok)
    PrintMessageCmdLine(29, 1, 35, 0, 1, txt(dbName));
  else
    PrintMessageCmdLine(29, 1, 36, 1, 1, txt(dbName));
  return ok;
}

// Reports under the database name, whereas cmdRemoveLocalLoopback reports under the alias, the
// only database name it is given.
bool cmdAddLocalLoopback(const char *qx7Instance, const char *dbName, const char *userId,
                         const char *location, const char *alias) {
  if (!paddLocalLoopback) {
    unset("cmdAddLocalLoopback: Called without initializing the function pointer.\n");
    return false;
  }
  PrintMessageCmdLine(29, 1, 37, 0, 1, txt(dbName));
  const bool ok = paddLocalLoopback(qx7Instance, dbName, userId, location, alias);
  if (ok)
    PrintMessageCmdLine(29, 1, 38, 0, 1, txt(dbName));
  else
    PrintMessageCmdLine(29, 1, 39, 1, 1, txt(dbName));
  return ok;
}

bool cmdRemoveLocalLoopback(const char *qx7Instance, const char *alias) {
  if (!premoveLocalLoopback) {
    unset("cmdRemoveLocalLoopback: Called without initializing the function pointer.\n");
    return false;
  }
  PrintMessageCmdLine(29, 1, 40, 0, 1, txt(alias));
  const bool ok = premoveLocalLoopback(qx7Instance, alias);
  if (ok)
    PrintMessageCmdLine(29, 1, 41, 0, 1, txt(alias));
  else
    PrintMessageCmdLine(29, 1, 42, 1, 1, txt(alias));
  return ok;
}

// Takes the same arguments as cmdAddLocalLoopback but calls a separate entry point and has its own
// messages, 43 to 45, so a change to one of the two does not reach the other.
bool cmdAddLocalLoopbackChglog(const char *qx7Instance, const char *dbName, const char *userId,
                               const char *location, const char *alias) {
  if (!paddLocalLoopbackChglog) {
    unset("cmdAddLocalLoopbackChglog: Called without initializing the function pointer.\n");
    return false;
  }
  PrintMessageCmdLine(29, 1, 43, 0, 1, txt(dbName));
  const bool ok = paddLocalLoopbackChglog(qx7Instance, dbName, userId, location, alias);
  if (ok)
    PrintMessageCmdLine(29, 1, 44, 0, 1, txt(dbName));
  else
    PrintMessageCmdLine(29, 1, 45, 1, 1, txt(dbName));
  return ok;
}

// The counterpart of cmdAddLocalLoopbackChglog; like the other removal it needs only the instance
// and the alias.
bool cmdRemoveLocalLoopbackChglog(const char *qx7Instance, const char *alias) {
  if (!premoveLocalLoopbackChglog) {
    unset("cmdRemoveLocalLoopbackChglog: Called without initializing the function pointer.\n");
    return false;
  }
  PrintMessageCmdLine(29, 1, 46, 0, 1, txt(alias));
  const bool ok = premoveLocalLoopbackChglog(qx7Instance, alias);
  if (ok)
    PrintMessageCmdLine(29, 1, 47, 0, 1, txt(alias));
  else
    PrintMessageCmdLine(29, 1, 48, 1, 1, txt(alias));
  return ok;
}

// Returns the library's code, 0 for success. timestamp and size are passed through for the library
// to fill; when it is not loaded they are left untouched, so a caller should look at the result
// before using them.
int cmdBackupDatabase(const char *qx7Instance, const char *dbName, const char *userId,
                      const char *password, const char *directory, char **timestamp,
                      unsigned int *size) {
  if (!pbackupDatabase) {
    unset("cmdbackupDatabase: Called without initializing the function pointer.\n");
    return 1;
  }
  PrintMessageCmdLine(29, 1, 98, 0, 1, txt(dbName));
  const int rc = pbackupDatabase(qx7Instance, dbName, userId, password, directory, timestamp, size);
  if (rc == 0) {
    PrintMessageCmdLine(29, 1, 99, 0, 1, txt(dbName));
  } else {
    // Code 50 adds a message with the directory and the instance before the general failure
    // message, so the output is 98, 110 and 100.
    if (rc == 50) PrintMessageCmdLine(29, 1, 110, 1, 1, txt(directory), txt(qx7Instance));
    PrintMessageCmdLine(29, 1, 100, 1, 1, txt(dbName));
  }
  return rc;
}

// Returns 0 for success. Source and target names are separate arguments of the same type, so
// swapping them compiles without complaint; the order is both instances, then both databases.
int cmdRestoreDatabase(const char *sourceInstance, const char *targetInstance,
                       const char *sourceDatabase, const char *targetDatabase, const char *userId,
                       const char *password, const char *directory, const char *timestamp) {
  if (!prestoreDatabase) {
    unset("cmdRestoreDatabase Called without initializing the function pointer.\n");
    return 1;
  }
  // Each message carries both database names, source first, because the two can differ.
  PrintMessageCmdLine(29, 1, 101, 0, 1, txt(sourceDatabase), txt(targetDatabase));
  const int rc = prestoreDatabase(sourceInstance, targetInstance, sourceDatabase, targetDatabase,
                                  userId, password, directory, timestamp);
  if (rc == 0)
    PrintMessageCmdLine(29, 1, 102, 0, 1, txt(sourceDatabase), txt(targetDatabase));
  else
    PrintMessageCmdLine(29, 1, 103, 1, 1, txt(sourceDatabase), txt(targetDatabase));
  return rc;
}

// Prints nothing and returns the library's answer as it is.
bool cmdCatalogDatabase(const char *dbName, const char *alias, const char *node, const char *owner,
                        const char *location) {
  if (!pcatalogDatabase) {
    unset("cmdCatalogDatabase Called without initializing the function pointer.\n");
    return false;
  }
  return pcatalogDatabase(dbName, alias, node, owner, location);
}

// Identifies the entry by its alias, not by the database name that cmdCatalogDatabase takes first.
bool cmdUncatalogDatabase(const char *alias) {
  if (!puncatalogDatabase) {
    unset("cmdUncatalogDatabase Called without initializing the function pointer.\n");
    return false;
  }
  return puncatalogDatabase(alias);
}

bool cmdCatalogRemoteDatabase(const char *qx7Instance, const char *dbName, const char *alias,
                              const char *userId, const char *password, const char *path) {
  if (!pcatalogRemoteDatabase) {
    unset("cmdCatalogRemoteDatabase Called without initializing the function pointer.\n");
    return false;
  }
  // This entry point returns a number with 0 for success, so the comparison is what turns it into
  // the true for success that callers of the bool wrappers expect. Returning the number directly
  // would reverse the meaning.
  return pcatalogRemoteDatabase(qx7Instance, dbName, alias, userId, password, path) == 0;
}

} // extern "C"
