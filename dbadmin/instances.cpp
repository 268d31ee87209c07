/*
 * instances.cpp - RDBMS instances: list, find, create, drop, select,
 * start, stop, attach and detach.
 *
 * The list comes from the instance-list program over a pipe and grows as
 * needed; create and drop run the instance programs with their output in
 * the command log. Start, stop and the attachment go through the
 * administrative calls and act on the current instance (QX7INSTANCE).
 */
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "dbadmin/dbadmin_int.h"
#include "ossupport/include/osenv.h"

using namespace dbadm;

// Runs the list program and copies each non-empty output line into a heap string. Null stands for
// a failure as well as for an empty list.
extern "C" char** getQX7Instances(void) {
  DBA_TRACE(0x41020100);
  const std::string install = installPath();
  if (install.empty()) {
    DBA_DEBUG("getQX7Instances: ran out of memory.\n");
    return nullptr;
  }
  std::string out;
  Program p;
  p.argv = {install + "/bin/qx7ilist"};
  p.output = &out;
  if (runProgram(dbaScope.traceId(), "getQX7Instances", p) != 0) return nullptr;
  const auto names = nonEmptyLines(out);
  if (names.empty()) return nullptr;
  // The extra slot stays zero from calloc and becomes the terminating NULL.
  char** list = static_cast<char**>(calloc(names.size() + 1, sizeof(char*)));
  if (!list) {
    DBA_DEBUG("getQX7Instances: ran out of memory 2.\n");
    return nullptr;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    list[i] = strdup(names[i].c_str());
    if (!list[i]) {
      // Frees what was copied so far: if the third copy fails, i is 2 and entries 0 and 1 are
      // freed.
      for (size_t j = 0; j < i; ++j) free(list[j]);
      free(list);
      DBA_DEBUG("getQX7Instances: ran out of memory 3.\n");
      return nullptr;
    }
  }
  return list;
}

// Compares without regard to case. False also comes back when the list could not be obtained.
extern "C" bool doesQX7InstanceExist(const char* name) {
  DBA_TRACE(0x41020200);
  if (!name) {
    DBA_DEBUG("doesQX7InstanceExist: passed a null pointer.\n");
    return false;
  }
  char** list = getQX7Instances();
  bool found = false;
  // The loop goes on after a match because it also frees every name. A null list skips it, and
  // free accepts null.
  for (char** p = list; p && *p; ++p) {
    if (!found && strcasecmp(*p, name) == 0) found = true;
    free(*p);
  }
  free(list);
  return found;
}

extern "C" char* getQX7Instance(void) {
  DBA_TRACE(0x41020300);
  // Room for eight characters; zeroing beforehand keeps the string terminated whether or not the
  // call adds a terminator.
  char name[9];
  std::memset(name, 0, sizeof name);
  sqlca ca;
  int rc = qxcurinst(name, &ca);
  checkSQLStatus(&ca);
  if (ca.sqlcode != 0) {
    DBA_DEBUG("getQX7Instance: qxcurinst() failed with rc=%d and sqlca.sqlcode=%d.\n", rc, ca.sqlcode);
    return nullptr;
  }
  return strdup(name);
}

// Sets the environment variable that decides which instance the administrative calls act on. It
// has to come before starting, stopping or attaching when another instance is meant.
extern "C" int setQX7Instance(const char* name) {
  DBA_TRACE(0x41020400);
  if (!name) {
    DBA_DEBUG("setQX7Instance: passed a null pointer.\n");
    DBA_RETURN(89);
  }
  int rc = putEnvVar("QX7INSTANCE", name);
  if (rc != 0) DBA_RETURN(rc);
  // Asks the RDBMS for the current instance to see that it accepts the setting; the name itself is
  // only freed.
  char* now = getQX7Instance();
  if (!now) {
    DBA_DEBUG("setQX7Instance: getQX7Instance could not retrieve the QX7INSTANCE env.\n");
    DBA_RETURN(80);
  }
  free(now);
  DBA_RETURN(0);
}

namespace {

// create and drop share everything but the program and its options; the
// arguments are not null.
int runInstanceProgram(unsigned long traceId, const char* op, const char* instance, const char* user,
                       const std::vector<std::string>& options, const char* program) {
  ldtr_formater_local fmt(traceId, kDebugWord, nullptr);
  auto debug = [&](const char* text) {
    if (trcEventsOn(0x4000000)) fmt.debug(kDebugLevel, "%s: %s", op, text);
  };
  // A null user is allowed and means that no user option is passed, as for a drop.
  if (!programValueOk(instance) || (user && !programValueOk(user))) {
    debug("refused a name that is not a plain name.\n");
    return 89;
  }
  const std::string install = installPath();
  if (install.empty()) {
    debug("ran out of memory.\n");
    return 90;
  }
  Program p;
  // The instance name goes last, after the options and the user. Creating inst1 with user fenc1
  // runs qx7icrt -w 64 -u fenc1 inst1; a forced drop runs qx7idrop -f inst1.
  p.argv = {install + "/instance/" + program};
  p.argv.insert(p.argv.end(), options.begin(), options.end());
  if (user) {
    p.argv.push_back("-u");
    p.argv.push_back(user);
  }
  p.argv.push_back(instance);
  // Any failure of the program becomes 80; its own exit status isn't passed on.
  return runProgram(traceId, op, p) == 0 ? 0 : 80;
}

}  // namespace

extern "C" int createQX7Instance(const char* instance, const char* user) {
  DBA_TRACE(0x41020500);
  if (!instance || !user) {
    DBA_DEBUG("createQX7Instance: passed a null pointer.\n");
    DBA_RETURN(89);
  }
  DBA_RETURN(runInstanceProgram(dbaScope.traceId(), "createQX7Instance", instance, user, {"-w", "64"}, "qx7icrt"));
}

extern "C" int dropQX7Instance(const char* instance, bool force) {
  DBA_TRACE(0x41020600);
  if (!instance) {
    DBA_DEBUG("dropQX7Instance: passed a null pointer.\n");
    DBA_RETURN(89);
  }
  std::vector<std::string> options;
  if (force) options.push_back("-f");
  DBA_RETURN(runInstanceProgram(dbaScope.traceId(), "dropQX7Instance", instance, nullptr, options, "qx7idrop"));
}

// Starts the current instance; the name given is checked for null but not used to select one.
extern "C" bool startQX7Instance(const char* instance) {
  DBA_TRACE(0x41020700);
  if (!instance) {
    DBA_DEBUG("startQX7Instance: passed a null pointer.\n");
    return false;
  }
  sqlca ca;
  int rc = qxmgron(nullptr, &ca);
  checkSQLStatus(&ca);
  // -1026 is accepted as started, so callers such as createDatabase can call this without asking
  // first.
  if (ca.sqlcode == 0 || ca.sqlcode == -1026) return true;
  DBA_DEBUG("startQX7Instance: qxmgron() failed with rc=%d and sqlca.sqlcode=%d.\n", rc, ca.sqlcode);
  return false;
}

extern "C" bool stopQX7Instance(const char* instance) {
  DBA_TRACE(0x41020800);
  if (!instance) {
    DBA_DEBUG("stopQX7Instance: passed a null pointer.\n");
    return false;
  }
  // The caller's own attachment is a connected client too, which a normal
  // stop waits for: it is left first (the stop would end it anyway).
  detachQX7Instance();
  sqlca ca;
  // Apart from -1032, which ends the function as already successful, the outcome of this call is
  // only recorded and the stop is tried regardless.
  qxforce(-1, nullptr, 0, &ca);
  checkSQLStatus(&ca);
  if (ca.sqlcode == -1032) return true;
  int rc = qxmgroff(nullptr, &ca);
  checkSQLStatus(&ca);
  if (ca.sqlcode == 0) return true;
  DBA_DEBUG("stopQX7Instance: qxmgroff() failed with rc=%d and sqlca.sqlcode=%d.\n", rc, ca.sqlcode);
  return false;
}

// Attaches to the instance behind a node. The attachment outlives this call and ends with
// detachQX7Instance.
extern "C" int attachQX7Instance(const char* node, const char* user, const char* password) {
  DBA_TRACE(0x41020C00);
  if (!node || !user || !password) {
    DBA_DEBUG("attachQX7Instance: passed a null pointer.\n");
    DBA_RETURN(89);
  }
  sqlca ca;
  int rc = qxjoin(node, user, password, &ca);
  checkSQLStatus(&ca);
  // A positive sqlcode is a warning, and the attachment stands.
  if (ca.sqlcode >= 0) DBA_RETURN(0);
  DBA_DEBUG("attachQX7Instance: qxjoin() failed with rc=%d and sqlca.sqlcode=%d.\n", rc, ca.sqlcode);
  // The same mapping as credentialResult in dbcreate.cpp, except that other failures give 80 and
  // not 1.
  if (rc == -1326 || ca.sqlcode == -1326) DBA_RETURN(50);
  if (ca.sqlcode == -1403 || ca.sqlcode == -30082 || rc == -1403 || rc == -30082) DBA_RETURN(49);
  DBA_RETURN(80);
}

extern "C" bool detachQX7Instance(void) {
  DBA_TRACE(0x41020D00);
  sqlca ca;
  int rc = qxleave(&ca);
  checkSQLStatus(&ca);
  // -1427 counts as detached, like 0 and warnings, so stopQX7Instance can call this without
  // knowing whether an attachment exists.
  if (ca.sqlcode == -1427 || ca.sqlcode >= 0) return true;
  DBA_DEBUG("detachQX7Instance: qxleave() failed with rc=%d and sqlca.sqlcode=%d.\n", rc, ca.sqlcode);
  return false;
}
