// schema_mig.cpp - the schema half of a release step (the instance's own
// definitions carried onto the next release's shipped schema), and the
// clean-up and collision check of the installed V3.modifiedschema.
#include "admin/upgrade/up_internal.h"

#include "ossupport/include/osfiles.h"
#include "schema/include/schemamanager.h"

#include <memory>

using namespace upgrade;

// Loads the six files into the manager, which was given its directory when it was built, so only
// names are passed. A failure ends the loop at once and leaves the manager partly filled; the
// callers here then give up on it.
bool readSchemaFiles(SchemaManager *manager) {
  UP_SCOPE_DETAIL(0x0B);
  for (const char *name : {"V3.orv.at", "V3.user.at", "V3.system.at", "V3.system.oc", "V3.user.oc",
                           "V3.orv.oc"}) {
    if (manager->readFile(name) != 0) {
      PrintMessageCmdLine(20, 1, 11, 1, 1, name);
      UP_DEBUG("readSchemaFiles: Unable to read %s.\n", name);
      return false;
    }
  }
  UP_DEBUG("readSchemaFiles: Successfully read files.\n");
  return true;
}

// The target directory is a parameter because it need not be the one the manager was built on:
// migrateSchemaVersion reads the next release's shipped schema and writes the merged result
// elsewhere. Files written before a failure stay there.
bool writeSchemaFiles(std::string dir, SchemaManager *manager) {
  UP_SCOPE_DETAIL(0x0C);
  for (const char *name : {"V3.system.at", "V3.user.at", "V3.orv.at", "V3.system.oc", "V3.user.oc",
                           "V3.orv.oc"}) {
    if (manager->writeFile(dir, name) != 0) {
      PrintMessageCmdLine(20, 1, 13, 1, 1, name, dir.c_str());
      UP_DEBUG("writeSchemaFiles: Unable to write %s to directory, %s.\n", name, dir.c_str());
      return false;
    }
  }
  UP_DEBUG("writeSchemaFiles: Successfully wrote files to directory, %s.\n", dir.c_str());
  return true;
}

// Uses three managers. The instance's schema is compared with the shipped schema of its own
// release, then merged into the shipped schema of the next one, and that third manager is written
// out. All readSchemaFiles calls come before the write, so sourceDir and destDir can be the same
// directory.
bool migrateSchemaVersion(std::string from, std::string to, std::string sourceDir,
                          std::string destDir) {
  UP_SCOPE_DETAIL(0x0D);
  std::string oldBase = baseSchemaDir(from);
  std::string newBase = baseSchemaDir(to);
  // Without an installation path there is no shipped schema to step from.
  if (oldBase.empty() || newBase.empty()) {
    // Names one directory even if both are missing, the older first: for a step from 5.2 to 6.0
    // with neither path, the message carries SchemaV5.2.
    PrintMessageCmdLine(20, 1, 14, 1, 1, (oldBase.empty() ? "SchemaV" + from : "SchemaV" + to).c_str());
    UP_DEBUG("migrateSchemaVersion: Unable to form the base schema directories.\n");
    return false;
  }
  // The exclusion list belongs to the release being entered, so it is taken from newBase and not
  // from oldBase.
  std::string excludeFile = newBase + "/migexclude.oid";
  // The first step reads the user-named backup: only plain files.
  for (const char *name : kSchemaFiles) {
    if (isThereNotPlain(sourceDir + "/" + name)) {
      PrintMessageCmdLine(20, 1, 14, 1, 1, sourceDir.c_str());
      UP_DEBUG("migrateSchemaVersion: %s is not a regular file in %s.\n", name, sourceDir.c_str());
      return false;
    }
  }
  auto instance = std::make_unique<SchemaManager>(sourceDir);
  auto old = std::make_unique<SchemaManager>(oldBase);
  auto next = std::make_unique<SchemaManager>(newBase);
  if (!readSchemaFiles(old.get())) {
    PrintMessageCmdLine(20, 1, 14, 1, 1, oldBase.c_str());
    UP_DEBUG("migrateSchemaVersion: Unable to read schema files from directory, %s.\n", oldBase.c_str());
    return false;
  }
  if (!readSchemaFiles(instance.get())) {
    PrintMessageCmdLine(20, 1, 14, 1, 1, sourceDir.c_str());
    UP_DEBUG("migrateSchemaVersion: Unable to read schema files from directory, %s.\n", sourceDir.c_str());
    return false;
  }
  // Has to be read before compSchemas, as the list is kept by the instance's manager, the one that
  // is compared and merged below.
  if (instance->readExcludedOids(excludeFile) != 0) {
    UP_DEBUG("migrateSchemaVersion: Unable to read exluded OID file, %s.\n", excludeFile.c_str());
    return false;
  }
  if (!instance->compSchemas(old.get())) {
    UP_DEBUG("migrateSchemaVersions: Unable to compare schemas.\n");
    return false;
  }
  if (!readSchemaFiles(next.get())) {
    PrintMessageCmdLine(20, 1, 14, 1, 1, newBase.c_str());
    UP_DEBUG("migrateSchemaVersion: Unable to read schema files from directory, %s.\n", newBase.c_str());
    return false;
  }
  // The direction matters: next receives the instance's definitions and is the manager written
  // below, while instance serves only as the source.
  if (!next->mergeSchemas(instance.get())) {
    UP_DEBUG("migrateSchemaVersion: Unable to merge schemas.\n");
    return false;
  }
  if (!writeSchemaFiles(destDir, next.get())) {
    PrintMessageCmdLine(20, 1, 15, 1, 1, destDir.c_str());
    UP_DEBUG("migrateSchemaVersion: Unable to write schema files to directory, %s.\n", destDir.c_str());
    return false;
  }
  UP_DEBUG("migrateSchemaVersion: Successfully wrote schema files to directory, %s.\n", destDir.c_str());
  return true;
}

// Two managers share one directory but hold different files: modified reads only
// V3.modifiedschema, and all reads the eight files it is compared with. Keeping them apart is what
// lets one side be checked against the other.
bool checkModifiedSchema(std::string dir) {
  UP_SCOPE_DETAIL(0x08);
  auto all = std::make_unique<SchemaManager>(dir);
  auto modified = std::make_unique<SchemaManager>(dir);
  int rc = modified->readFile(kModSchema);
  if (rc != 0) {
    PrintMessageCmdLine(20, 1, 9, 1, 1, kModSchema, dir.c_str());
    UP_DEBUG("checkModifiedSchema: Unable to read %s from directory, %s.  rc = %d\n", kModSchema, dir.c_str(), rc);
    return false;
  }
  // With no definitions there is nothing to collide, so the other files are not even read and no
  // report is printed.
  if (modified->isModFileEmpty()) {
    UP_DEBUG("checkModifiedSchema: empty V3.modifiedschema file\n");
    return true;
  }
  // Adds V3.config.at and V3.config.oc to the six files readSchemaFiles handles, so names in the
  // configuration schema count in the comparison as well.
  for (const char *name : {"V3.orv.at", "V3.user.at", "V3.system.at", "V3.config.at", "V3.system.oc",
                           "V3.user.oc", "V3.orv.oc", "V3.config.oc"}) {
    rc = all->readFile(name);
    if (rc != 0) {
      PrintMessageCmdLine(20, 1, 9, 1, 1, name, dir.c_str());
      // The two messages differ only in the spacing before rc; the result is the same for each
      // file.
      if (std::string(name) == "V3.user.at")
        UP_DEBUG("checkModifiedSchema: Unable to read %s from directory, %s. rc = %d\n", name, dir.c_str(), rc);
      else
        UP_DEBUG("checkModifiedSchema: Unable to read %s from directory, %s.  rc = %d\n", name, dir.c_str(), rc);
      return false;
    }
  }
  // False is taken as a failure of the check itself. What the check finds goes into the tables
  // printed below and does not change the return value, so reported collisions do not stop a
  // migration.
  if (!modified->checkCollisions(all.get())) {
    UP_DEBUG("checkModifiedSchema: Unable to check for collisions.\n");
    return false;
  }
  std::string report = modified->getOcTable() + modified->getAttrTable() + modified->getORVAttrTable();
  PrintMessageCmdLine(20, 1, 23, 0, 1, report.c_str());
  return true;
}

// Changes the definitions in memory first, then saves the file from etcDir while it is still
// unchanged, and only then overwrites it. Every failure before the last write leaves the installed
// file as it was.
bool cleanModifiedSchema(std::string etcDir, std::string instanceDir, char *owner) {
  UP_SCOPE_DETAIL(0x07);
  std::string base = baseSchemaDir("6.0");
  if (base.empty()) {
    PrintMessageCmdLine(20, 1, 14, 1, 1, "SchemaV6.0");
    UP_DEBUG("cleanModifiedSchema: Unable to form the base schema directory.\n");
    return false;
  }
  std::string removeFile = base + "/migremove.oid";
  std::string modFile = etcDir + "/" + kModSchema;
  // In a run of migrateInstance this is the same path as the copy in its work directory. It
  // replaces that copy, and deleteSchCfgFiles removes it once the schema check has passed.
  std::string savedFile = instanceDir + "/tmp/" + kModSchema;
  auto manager = std::make_unique<SchemaManager>(etcDir);
  int rc = manager->readFile(kModSchema);
  if (rc != 0) {
    PrintMessageCmdLine(20, 1, 4, 1, 1, etcDir.c_str());
    UP_DEBUG("cleanModifiedSchema: Unable to read %s.  rc = %d.\n", modFile.c_str(), rc);
    return false;
  }
  // Returns before the saved copy and the rewrite, so an empty file is left untouched.
  if (manager->isModFileEmpty()) {
    UP_DEBUG("cleanModifiedSchema: empty V3.modifiedschema file\n");
    return true;
  }
  // Works on the manager's content, using the OID list shipped with 6.0; the file on disk changes
  // only at writeFile.
  rc = manager->modifySchema(removeFile);
  if (rc != 0) {
    PrintMessageCmdLine(20, 1, 5, 1, 1, removeFile.c_str());
    UP_DEBUG("cleanModifiedSchema: Unable to modify %s file with OIDs in %s. rc = %d\n", modFile.c_str(),
             removeFile.c_str(), rc);
    return false;
  }
  // Needed before the write, since writeFile replaces the only installed copy. If that write
  // fails, the earlier content is still in savedFile.
  if (!copyFile(modFile.c_str(), savedFile.c_str(), owner, nullptr, 0600)) {
    PrintMessageCmdLine(20, 1, 6, 1, 1, modFile.c_str(), savedFile.c_str());
    UP_DEBUG("cleanModifiedSchema: Unable to copy %s to %s.\n", modFile.c_str(), savedFile.c_str());
    return false;
  }
  rc = manager->writeFile(etcDir, kModSchema);
  if (rc != 0) {
    PrintMessageCmdLine(20, 1, 7, 1, 1, modFile.c_str());
    UP_DEBUG("cleanModifiedSchema: Unable to write %s file.  rc = %d\n", modFile.c_str(), rc);
    return false;
  }
  PrintMessageCmdLine(20, 1, 8, 0, 1, etcDir.c_str());
  UP_DEBUG("cleanModifiedSchema: %s has been successfully modified.\n", modFile.c_str());
  return true;
}
