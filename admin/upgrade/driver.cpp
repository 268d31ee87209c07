// driver.cpp - migrateInstance: the order of a whole migration, from the
// backup's files in the new instance's tmp directory through the release
// steps to the installed, cleaned and checked files in its etc directory.
#include "admin/upgrade/up_internal.h"

#include "admin/cmdtools/include/cmdtools.h"
#include "admin/cmdtools/include/instfiles.h"
#include "admin/instance/include/instutils.h"
#include "ossupport/include/osfiles.h"
#include "security/include/aes_keydata.h"

#include <cstring>
#include <memory>

using namespace upgrade;

namespace {

// Copies a file of the user-named backup into the work directory: a link
// or any other non-regular file there is refused, never followed.
bool copyFromBackup(const std::string &src, const std::string &dst, char *owner) {
  return isPlainFile(src) && copyFile(src.c_str(), dst.c_str(), owner, nullptr, 0600);
}

// Owns what migrateInstance collects on its way. Every return after the declaration runs this
// destructor, so the early exits need no clean-up of their own. The key stays null until loadKey
// has filled it, and the test skips the free in that case.
struct Resources {
  HeapStr location, dbInstance;
  aes_key_data *key = nullptr;
  ~Resources() {
    if (key)
      freeAesKeyData(key);
  }
};

} // namespace

// Works in three phases: gather the inputs in workDir, run one doSchCfgMigration per release step,
// then install the result in etcDir. An error return undoes nothing here, so files already copied
// or installed stay where they are.
extern "C" int migrateInstance(char *versionNumber, char *instanceName, char *backedDir,
                               bool preserveDBInstance, bool preserveDB, bool preserveChangeLog) {
  UP_SCOPE_PLAIN(0x0F);
  if (!versionNumber || !instanceName || !backedDir) {
    UP_DEBUG("migrateInstance: NULL pointer given.\n");
    return upScope.rc = 89;
  }
  Resources res;
  {
    // The repository lives only in this block. What it found outlives it in res.location, and a
    // zero return with a null location counts as a failure too.
    auto repository = std::make_unique<WEVInstanceUtils::ServerInstanceRepository>();
    if (repository->getInstanceLocation(instanceName, &res.location.p) != 0 || !res.location.p) {
      PrintMessageCmdLine(20, 1, 16, 1, 1, instanceName);
      UP_DEBUG("migrateInstance: Cannot get location for instance %s.\n", instanceName);
      return upScope.rc = 32;
    }
  }
  std::string location = res.location.p;
  std::string instDir = location + "/wevslapd-" + instanceName;
  std::string etcDir = instDir + "/etc";
  std::string workDir = instDir + "/tmp";
  std::string backupEtc = std::string(backedDir) + "/etc";
  std::string working = workDir + "/" + kConfCopy;

  // Comes before the first copy, so an instance with an incomplete etc directory is turned down
  // while its tmp directory is still untouched by this run.
  if (!checkDestDir(etcDir, instanceName)) {
    PrintMessageCmdLine(20, 1, 22, 1, 1, instanceName, etcDir.c_str());
    UP_DEBUG("migrateInstance: Unable to verify or create base schema and configuration files for directory "
             "server instance %s\n.",
             instanceName);
    return upScope.rc = 32;
  }
  std::string modSrc = backupEtc + "/" + kModSchema, modDst = workDir + "/" + kModSchema;
  if (!copyFromBackup(modSrc, modDst, instanceName)) {
    PrintMessageCmdLine(20, 1, 10, 1, 1, modSrc.c_str(), modDst.c_str());
    UP_DEBUG("migrateInstance: Could not copy the %s file from %s to %s.\n", kModSchema, modSrc.c_str(),
             modDst.c_str());
    return upScope.rc = 1;
  }
  // The name of the configuration file depends on the release of the backup, but the copy gets the
  // fixed name kConfCopy. The code below reads that copy through working, so the backup's own file
  // is not opened again here.
  std::string confSrc = backupEtc + "/" + confNameOf(versionNumber);
  if (!copyFromBackup(confSrc, working, instanceName)) {
    PrintMessageCmdLine(20, 1, 10, 1, 1, confSrc.c_str(), working.c_str());
    UP_DEBUG("migrateInstance: Could not copy the configuration file from %s to %s.\n", confSrc.c_str(),
             working.c_str());
    return upScope.rc = 1;
  }
  int version = getVersionEnum(versionNumber);
  // Fills res.key and hands the stash code back unchanged, so the callers can return it as the
  // result of the migration.
  auto loadKey = [&]() {
    int r = loadCfgKeyStashfile(instanceName, &res.key);
    if (r != 0)
      UP_DEBUG("migrateInstance: Unable to get the instance specific dir keystash file path.  "
               "loadCfgKeyStashFile returned %d.\n",
               r);
    return r;
  };
  if (preserveDBInstance) {
    if (version == VERSION_60) {
      int r = loadKey();
      if (r != 0)
        return upScope.rc = r;
    }
    // For releases before 6.0 no key has been loaded yet and res.key is passed as null. The name
    // found here is needed twice later: by catalogDbServerAuth and for the instance link.
    int r = getDBInstance(working.c_str(), res.key, &res.dbInstance.p, version);
    if (r != 0) {
      UP_DEBUG("migrateInstance: Unable to retrieve database instance from configuration file, %s.  "
               "getDbInstance returned %d.\n",
               working.c_str(), r);
      return upScope.rc = 1;
    }
  }
  // Keeps the table index below in range: an unknown release is -1 and would read in front of
  // releases. With 0 to 3 let through, step + 1 is at most 4, the last entry.
  if (version < VERSION_322 || version > VERSION_52) {
    PrintMessageCmdLine(20, 1, 19, 1, 1, backedDir, versionNumber);
    return upScope.rc = 92;
  }
  static const char *const releases[] = {"3.2.2", "4.1", "5.1", "5.2", "6.0"};
  std::string source = backupEtc;
  // Each turn moves the files one release on. A 4.1 backup starts at step 1 and runs 4.1 to 5.1,
  // 5.1 to 5.2 and 5.2 to 6.0; a 5.2 backup runs only the last of these.
  for (int step = version; step <= VERSION_52; ++step) {
    // Only the step into 6.0 is given a key, so a missing stash file shows up just before that
    // step and not at the start.
    if (step == VERSION_52 && !res.key) {
      int r = loadKey();
      if (r != 0)
        return upScope.rc = r;
    }
    int r = doSchCfgMigration(releases[step], releases[step + 1], source, workDir, instanceName, etcDir,
                              preserveDB, preserveDBInstance, preserveChangeLog,
                              step == VERSION_52 ? res.key : nullptr, backedDir);
    if (r != 0)
      return upScope.rc = r;
    // The kept databases are catalogued anew once the 5.1 file exists; an
    // instance left with half a catalog is no migrated instance.
    if (step == VERSION_41 &&
        catalogDbServerAuth(preserveDB, preserveChangeLog, workDir, res.dbInstance.p) != 0)
      return upScope.rc = 1;
    // The first step reads the backup's etc directory; later ones take the previous step's output
    // from workDir.
    source = workDir;
  }
  if (!copySchCfgFiles(workDir, etcDir, instanceName)) {
    UP_DEBUG("migrateInstance: Unable to copy files from %s directory to %s directory.\n", workDir.c_str(),
             etcDir.c_str());
    return upScope.rc = 1;
  }
  // Must follow the copy, because it rewrites the V3.modifiedschema installed in etcDir, and must
  // precede the check, so that the check reads the cleaned file.
  if (!cleanModifiedSchema(etcDir, instDir, instanceName))
    return upScope.rc = 1;
  if (!checkModifiedSchema(etcDir))
    return upScope.rc = 1;
  // Failing to tidy up is logged but does not fail the migration, since the results are already
  // installed in etcDir.
  if (!deleteSchCfgFiles(workDir))
    UP_DEBUG("migrateInstance: Unable to clean up %s directory.\n", workDir.c_str());
  // preserveDBInstance also guards the name: only with it set has getDBInstance filled
  // res.dbInstance.
  if (preserveDBInstance && createQX7InstanceLink(res.dbInstance.p, instanceName, res.location.p) != 0) {
    UP_DEBUG("migrateInstance: Unable to set database instance links.\n");
    return upScope.rc = 1;
  }
  PrintMessageCmdLine(20, 1, 27, 0, 1, instanceName, "6.0");
  UP_DEBUG("migrateInstance: Successfully migrated directory server instance, %s.\n", instanceName);
  return upScope.rc = 0;
}
