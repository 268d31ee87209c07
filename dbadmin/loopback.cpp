/*
 * loopback.cpp - the second alias of a local directory database at the
 * loopback node "ldapqx7n" (the directory database and the change-log
 * database), added when the directory does not list it yet and removed
 * again on undo.
 */
#include "dbadmin/dbadmin_int.h"

using namespace dbadm;

namespace {

// Gives a local database a second name at the loopback node and takes that name back. Both add
// calls go through one helper, which looks for the alias in the owner's listing before it
// catalogues anything, and they differ in trace id and in the name their debug texts carry. The
// removals take two routes: one calls uncatalogDatabase, the other runs the qx7 program as the
// owner.
bool addLoopback(const char* op, const char* owner, const char* database, const char* user, const char* location,
                 const char* alias) {
  if (!owner || !database || !user || !location || !alias) {
    // The global formatter is used because this helper opens no trace scope; its callers do.
    DBA_DEBUG_GLOBAL("%s: passed a null pointer.\n", op);
    return false;
  }
  // A listed alias counts as done, so a repeated call succeeds. A listing that cannot be read also
  // gives false here, and cataloguing is then tried.
  if (doesNodeExist(owner, alias)) return true;
  return catalogDatabase(database, alias, DBADMIN_LOOPBACK_NODE, owner, location);
}

}  // namespace

extern "C" bool addLocalLoopback(const char* owner, const char* database, const char* user, const char* location,
                                 const char* alias) {
  DBA_TRACE(0x41030A00);
  return addLoopback("addLocalLoopback", owner, database, user, location, alias);
}

extern "C" bool addLocalLoopbackChglog(const char* owner, const char* database, const char* user,
                                       const char* location, const char* alias) {
  DBA_TRACE(0x41030C00);
  return addLoopback("addLocalLoopbackChglog", owner, database, user, location, alias);
}

extern "C" bool removeLocalLoopback(const char* instance, const char* alias) {
  DBA_TRACE(0x41030B00);
  if (!instance) {
    DBA_DEBUG("removeLocalLoopback: passed a null pointer.\n");
    return false;
  }
  uncatalogDatabase(alias);
  return true;
}

extern "C" bool removeLocalLoopbackChglog(const char* owner, const char* alias) {
  DBA_TRACE(0x41030D00);
  if (!owner || !alias) {
    DBA_DEBUG("removeLocalLoopbackChglog: passed a null pointer.\n");
    return false;
  }
  // Both names go to a program: a leading '-' could be read as an option.
  if (!programValueOk(owner) || !programValueOk(alias)) {
    DBA_DEBUG("removeLocalLoopbackChglog: refused a name that is not a plain name.\n");
    return false;
  }
  const std::string install = installPath();
  // An empty path would make argv[0] "/bin/qx7", which still passes runProgram's test for an
  // absolute path.
  if (install.empty()) {
    DBA_DEBUG("removeLocalLoopbackChglog: ran out of memory.\n");
    return false;
  }
  if (homeOf(owner).empty()) {
    DBA_DEBUG("removeLocalLoopbackChglog: no home directory for %s.\n", owner);
    return false;
  }
  Program p;
  p.argv = {install + "/bin/qx7", "uncatalog", "database", alias};
  // With an owner set, runProgram builds that account's environment, and a root caller drops to
  // the account before the exec.
  p.owner = owner;
  return runProgram(dbaScope.traceId(), "removeLocalLoopbackChglog", p) == 0;
}
