// instdrop - deletes a stopped directory server instance with its files,
// registration and start entries; before that, on request, its change log,
// database and database instance (only unconfigured, or destroyed with -r
// or the answer to its question). With -R only the database parts are
// handled and the instance stays.
//
// It makes its own checks rather than the common instance check, so that
// an instance whose configuration is missing or damaged can still go. The
// database instance of such an instance is no longer recorded: the one of
// the instance's name (the default), when it exists and no other instance
// uses it, is taken for its own, so that -r still removes the instance
// whole and the instance can be made again.
#include "admin/cmdtools/include/cmdtools.h"
#include "admin/cmdtools/include/instconflict.h"
#include "admin/cmdtools/include/instsetup.h"
#include "admin/instance/include/cfginst.h"
#include "admin/instance/include/instutils.h"
#include "admin/tools/frame/toolframe.h"
#include "admin/tools/toolsteps.h"
#include "ossupport/include/ospaths.h"
#include "support/include/catmsg.h"
#include "trace/include/traceapi.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

using WEVInstanceUtils::CfgInst;
using WEVInstanceUtils::ServerInstanceRepository;

bool g_destroyDBandDBInstance = false;
bool g_justUnCfgDBInst = false;
bool g_hasDatabase = false;
bool g_hasDatabaseInstance = false;
bool g_hasChangeLog = false;
// The database instance of the instance's name, which a configuration that
// cannot be read no longer records.
bool g_hasUnrecordedDbInstance = false;

const toolframe::Tool g_tool{9, "instdrop", __DATE__, __TIME__};

// -r and -R concern the database instance, which only the relational
// component has.
int needRdbm() {
  if (g_rdbmInstalled) return 0;
  PrintMessageCmdLine(18, 1, 69, 1, 0);
  return 52;
}

int parseOption(int c, const char *, int, char **) {
  if (c == 'r') {
    g_destroyDBandDBInstance = true;
    return needRdbm();
  }
  if (c == 'R') {
    g_justUnCfgDBInst = true;
    return needRdbm();
  }
  return toolframe::kNotShared;
}

int parseCommandArguments(int argc, char **argv) {
  ldtr_function_local<0x45020200, 33, 0x1000> scope;
  return scope.rc = toolsteps::readOptions(argc, argv, g_tool, ":b:d:I:nqrRv?", true, parseOption);
}

// Question 47 offers to destroy the database instance; with -r question 48
// asks whether that is meant.
int askAboutDatabaseInstance() {
  std::fputs("\n", stdout);
  std::fflush(stdout);
  int rc = 0;
  if (!g_destroyDBandDBInstance) {
    if (!askQuestion(18, 47, "1", "2")) g_destroyDBandDBInstance = true;
  } else if (!askQuestion(18, 48, "1", "2")) {
    rc = 88;
  }
  std::fputs("\n", stdout);
  std::fflush(stdout);
  return rc;
}

// The instance's configuration cannot be read: a database instance of its
// name that no other instance records is taken for the one it made.
bool unrecordedDbInstanceThere() {
  if (!g_rdbmInstalled || !cmdDoesQX7InstanceExist(g_dirInstanceName)) return false;
  WEVInstConflictResolution::InstConflictResolution others;
  return others.loadConfigurationData() == 0 && others.isDBInstanceAvailable(g_dirInstanceName, g_dirInstanceName);
}

int validateArguments() {
  ldtr_function_local<0x45020400, 33, 0x1000> scope;
  if (!canWriteInstRepository()) return scope.rc = 50;
  if (g_dirInstanceName == nullptr) {
    PrintMessageCmdLine(18, 1, 42, 1, 0);
    return scope.rc = 89;
  }
  if (!ServerInstanceRepository().doesInstanceExist(g_dirInstanceName)) {
    PrintMessageCmdLine(18, 1, 46, 1, 0, g_dirInstanceName);
    return scope.rc = 32;
  }
  if (!isCurrentProcessOwner_Root()) return scope.rc = 19;
  int rc = checkInstanceStopped(g_dirInstanceName, false);
  if (rc != 0) return scope.rc = rc;
  if (!g_noPromptMode && !g_justUnCfgDBInst && !askQuestion(18, 45, "1", "2")) return scope.rc = 88;
  {
    CfgInst cfg(g_dirInstanceName, nullptr, false);
    g_hasDatabase = cfg.isDatabaseConfigured();
    g_hasDatabaseInstance = cfg.isDBInstanceConfigured();
    g_hasChangeLog = cfg.isChangeLogConfigured();
    g_hasUnrecordedDbInstance = cfg.getBindStatus() != 0 && unrecordedDbInstanceThere();
  }
  // Only destroying is left to do with an unrecorded database instance.
  if (g_justUnCfgDBInst && !g_hasDatabaseInstance && !(g_hasUnrecordedDbInstance && g_destroyDBandDBInstance)) {
    PrintMessageCmdLine(18, 1, 70, 1, 0, g_dirInstanceName);
    return scope.rc = 32;
  }
  if (!g_noPromptMode && g_rdbmInstalled && (g_hasDatabaseInstance || g_hasUnrecordedDbInstance))
    rc = askAboutDatabaseInstance();
  return scope.rc = rc;
}

int printSummary() {
  ldtr_function_local<0x45020300, 33, 0x1000> scope;
  toolframe::printSummaryHeader();
  if (!g_justUnCfgDBInst) PrintMessageCmdLine(18, 1, 43, 0, 0, g_dirInstanceName);
  if (g_hasDatabaseInstance || g_hasUnrecordedDbInstance) {
    if (g_destroyDBandDBInstance)
      PrintMessageCmdLine(18, 1, 44, 0, 0, g_dirInstanceName);
    else
      PrintMessageCmdLine(18, 1, 71, 0, 0, g_dirInstanceName);
  }
  return scope.rc = toolframe::confirm();
}

// The database parts, each only when configured; a failing step does not
// stop the next ones. The first failure's code, 0 when all went.
int removeDatabaseParts() {
  int first = 0;
  auto note = [&first](int rc) {
    if (first == 0) first = rc;
  };
  if (g_hasChangeLog) note(removeChangeLog(g_dirInstanceName, nullptr, false));
  if (g_hasDatabase) note(removeDatabase(g_dirInstanceName, g_destroyDBandDBInstance, nullptr, false));
  if (g_hasDatabaseInstance) note(removeDBInstance(g_dirInstanceName, g_destroyDBandDBInstance, false));
  // Kept unless it is to be destroyed: there is no configuration to take
  // it out of.
  if (g_hasUnrecordedDbInstance && g_destroyDBandDBInstance)
    note(destroyUnrecordedDBInstance(g_dirInstanceName, g_dirInstanceName));
  return first;
}

int drop() {
  int rc = 0;
  if (g_rdbmInstalled && (g_destroyDBandDBInstance || g_justUnCfgDBInst)) rc = removeDatabaseParts();
  // Only -R ends with the database steps' result: otherwise the instance
  // removal follows whatever they did, and its result is the run's.
  if (!g_justUnCfgDBInst) rc = removeInstance(g_dirInstanceName);
  return rc;
}

} // namespace

int main(int argc, char **argv) {
  ldtr_function_local<0x45010100, 33, 0x1000> scope;
  initCommandLineUtility();
  // Without the relational component the database utilities are not
  // loaded and no database part is touched.
  g_rdbmInstalled = isRDBMComponentInstalled();
  scope.rc = toolsteps::run(
      argc, argv, g_rdbmInstalled, {parseCommandArguments, validateArguments, printSummary, drop, false},
      [] { PrintMessageCmdLine(18, 1, 49, 1, 1); }, [] { PrintMessageCmdLine(18, 1, 50, 1, 1); });
  return static_cast<int>(scope.rc);
}
