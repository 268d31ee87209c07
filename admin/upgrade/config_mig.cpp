// config_mig.cpp - one release step: the schema half, then the
// configuration half (the working copy reduced to the instance's own
// settings and merged into the next release's file), and for the step
// into 6.0 the administrator's included schema files.
#include "admin/upgrade/up_internal.h"

#include "admin/confmigrate/include/configfile.h"
#include "ossupport/include/osfiles.h"

#include <cstring>
#include <fstream>
#include <memory>
#include <strings.h>

using namespace upgrade;

namespace {

void freeList(char **list) {
  if (!list)
    return;
  for (char **p = list; *p; ++p)
    free(*p);
  free(list);
}

constexpr char kSchemasNodeDn[] = "CN=ORV DIRECTORY,CN=SCHEMAS,CN=CONFIGURATION";

bool startsWith(const std::string &line, const char *word) {
  return strncasecmp(line.c_str(), word, strlen(word)) == 0;
}

// The server reads only the product's own schema file names, so an
// administrator's schema file included under another name would keep the
// migrated server from starting: its definitions join the migrated
// V3.user.at and V3.user.oc in the work directory (installed with them and
// checked for collisions there) in place of the file and its include value. False when a
// file cannot be read or written or the value cannot be removed.
bool foldSchemaFile(ConfigFile *cfg, const std::string &copy, const std::string &workDir) {
  std::ifstream in(copy);
  std::ofstream at(workDir + "/V3.user.at", std::ios::app), oc(workDir + "/V3.user.oc", std::ios::app);
  if (!in || !at || !oc)
    return false;
  for (std::string line; std::getline(in, line);) {
    if (startsWith(line, "attributetypes") || startsWith(line, "orvattributetypes"))
      at << line << "\n";
    else if (startsWith(line, "objectclasses"))
      oc << line << "\n";
  }
  if (in.bad() || !at.flush() || !oc.flush())
    return false;
  // The copy goes with its include value: the instance's own files hold it.
  return cfg->getCfgUtils()->delOneValue(kSchemasNodeDn, "orv-slapdIncludeSchema", copy.c_str()) == 0 &&
         deleteFile(copy.c_str());
}

} // namespace

bool migrateConfigVersion(std::string from, std::string to, std::string workDir, char *instName,
                          std::string destDir, bool preserveDB, bool preserveDBInstance,
                          bool preserveChangeLog, aes_key_data *key) {
  UP_SCOPE_DETAIL(0x0E);
  if (!instName) {
    UP_DEBUG("migrateConfigVersion: NULL pointer give for instName.\n");
    return false;
  }
  std::string oldBase = baseSchemaDir(from);
  std::string newBase = to == "6.0" ? destDir : baseSchemaDir(to);
  if (oldBase.empty() || newBase.empty()) {
    PrintMessageCmdLine(20, 1, 14, 1, 1, (oldBase.empty() ? "SchemaV" + from : "SchemaV" + to).c_str());
    UP_DEBUG("migrateConfigVersion: Unable to form the base schema directories.\n");
    return false;
  }
  std::string oldTemplate = oldBase + "/" + confNameOf(from);
  std::string toName = to == "4.1" ? kConf32 : kConf;
  std::string newTemplate = newBase + "/" + toName;
  std::string target = workDir + "/" + toName;
  std::string working = workDir + "/" + kConfCopy;

  if (!copyFile(newTemplate.c_str(), target.c_str(), instName, nullptr, 0600)) {
    PrintMessageCmdLine(20, 1, 10, 1, 1, newTemplate.c_str(), target.c_str());
    UP_DEBUG("migrateConfigVersion: Could not copy the configuration file from %s to %s.\n",
             newTemplate.c_str(), target.c_str());
    upScope.rc = 1;
    return false;
  }
  auto work = std::make_unique<ConfigFile>(working, nullptr);
  auto old = std::make_unique<ConfigFile>(oldTemplate, nullptr);
  if (work->getDns() != 0) {
    PrintMessageCmdLine(20, 1, 26, 1, 1, working.c_str());
    UP_DEBUG("migrateConfigVersion: Unable to read configuration file from directory, %s.\n", working.c_str());
    return false;
  }
  int rc = old->getDns();
  if (rc != 0) {
    PrintMessageCmdLine(20, 1, 26, 1, 1, oldTemplate.c_str());
    UP_DEBUG("migrateConfigVersion: Unable to read configuration file from directory, %s.  getDns returned %d.\n",
             oldTemplate.c_str(), rc);
    return false;
  }
  if (!work->compareConfigFiles(old.get())) {
    UP_DEBUG("migrateConfigVersions: Unable to compare configuration files.\n");
    return false;
  }
  auto merged = std::make_unique<ConfigFile>(target, key);
  rc = merged->getDns();
  if (rc != 0) {
    PrintMessageCmdLine(20, 1, 26, 1, 1, target.c_str());
    UP_DEBUG("migrateConfigVersion: Unable to read configuration file from directory, %s.  getDns returned %d.\n",
             target.c_str(), rc);
    return false;
  }
  if (to == "6.0") {
    // A clean-up fails the step only when it failed on a value that is
    // there: absent settings (16, 32) have nothing to remove.
    auto cleaned = [](int r) { return r == 0 || r == 16 || r == 32; };
    rc = preserveChangeLog ? work->editCLInfo() : work->removeCLInfo();
    if (cleaned(rc) && !preserveDB)
      rc = work->removeDBInfo();
    if (cleaned(rc) && !preserveDBInstance)
      rc = work->removeDBInstInfo();
    if (!cleaned(rc)) {
      UP_DEBUG("migrateConfigVersion: Unable to remove database information, rc = %d.\n", rc);
      return false;
    }
  }
  if (!merged->mergeConfigFiles(work.get(), to.c_str())) {
    UP_DEBUG("migrateConfigVersions: Unable to merge configuration files.\n");
    return false;
  }
  if (to != "6.0" && !copyFile(target.c_str(), working.c_str(), instName, nullptr, 0600)) {
    // The next step would read the previous release's copy: a failed step.
    PrintMessageCmdLine(20, 1, 10, 1, 1, target.c_str(), working.c_str());
    UP_DEBUG("migrateConfigVersion: Could not copy the configuration file from %s to %s.\n", target.c_str(),
             working.c_str());
    return false;
  }
  return true;
}

int checkIncludeSchemaFiles(char *instName, std::string workDir, std::string backupDir,
                            std::string destDir, aes_key_data *key) {
  UP_SCOPE_PLAIN(0x10);
  std::string path = workDir + "/" + kConf;
  auto cfg = std::make_unique<ConfigFile>(path, key);
  int rc = cfg->getDns();
  char **notFound = nullptr, **copied = nullptr;
  if (rc != 0) {
    PrintMessageCmdLine(20, 1, 26, 1, 1, path.c_str());
    UP_DEBUG("checkIncludeSchemaFiles: Unable to read configuration file from directory, %s.\n", workDir.c_str());
  } else {
    std::string backupEtc = backupDir + "/etc";
    if (cfg->checkSchemaFiles(const_cast<char *>(backupDir.c_str()), destDir.c_str(), instName, &notFound,
                              &copied) == 0) {
      UP_DEBUG("migrateConfigVersion: All included schema files found.\n");
    } else {
      PrintMessageCmdLine(20, 1, 43, 0, 1);
      UP_DEBUG("migrateConfigVersion: Not all included schema files found.\n");
      for (char **p = notFound; p && *p; ++p)
        PrintMessageCmdLine(20, 1, 44, 0, 1, *p, backupEtc.c_str());
    }
  }
  for (char **p = copied; p && *p; ++p) {
    PrintMessageCmdLine(20, 1, 45, 0, 1, *p, destDir.c_str());
    std::string copy = destDir + "/" + *p;
    if (foldSchemaFile(cfg.get(), copy, workDir)) {
      PrintMessageCmdLine(20, 1, 50, 0, 1, *p);
    } else {
      PrintMessageCmdLine(20, 1, 51, 1, 1, *p);
      UP_DEBUG("checkIncludeSchemaFiles: Unable to add the definitions of %s to the user schema files.\n",
               copy.c_str());
    }
  }
  freeList(notFound);
  freeList(copied);
  return upScope.rc = rc;
}

int doSchCfgMigration(std::string from, std::string to, std::string sourceDir, std::string workDir,
                      char *instName, std::string destDir, bool preserveDB, bool preserveDBInstance,
                      bool preserveChangeLog, aes_key_data *key, std::string backupDir) {
  UP_SCOPE_PLAIN(0x11);
  PrintMessageCmdLine(20, 1, 28, 0, 1, from.c_str(), to.c_str());
  if (!migrateSchemaVersion(from, to, sourceDir, workDir)) {
    PrintMessageCmdLine(20, 1, 17, 1, 1, from.c_str(), to.c_str());
    UP_DEBUG("doSchCfgMigration: Failed to migrate schema files from %s to %s.\n", from.c_str(), to.c_str());
    return upScope.rc = 1;
  }
  PrintMessageCmdLine(20, 1, 18, 0, 1, from.c_str(), to.c_str());
  if (to == "6.0")
    PrintMessageCmdLine(20, 1, 36, 0, 1);
  if (!migrateConfigVersion(from, to, workDir, instName, destDir, preserveDB, preserveDBInstance,
                            preserveChangeLog, key)) {
    PrintMessageCmdLine(20, 1, 24, 1, 1, from.c_str(), to.c_str());
    UP_DEBUG("doSchCfgMigration: Failed to migrate configuration file from %s to %s.\n", from.c_str(), to.c_str());
    return upScope.rc = 1;
  }
  if (to == "6.0")
    checkIncludeSchemaFiles(instName, workDir, backupDir, destDir, key);
  PrintMessageCmdLine(20, 1, 25, 0, 1, from.c_str(), to.c_str());
  return upScope.rc = 0;
}
