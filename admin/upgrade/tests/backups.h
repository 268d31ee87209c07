// backups.h - the backups the tests of libupgrade migrate: one per release,
// made from that release's shipped files with an administrator's changes.
#ifndef WEV_ADMIN_UPGRADE_TESTS_BACKUPS_H
#define WEV_ADMIN_UPGRADE_TESTS_BACKUPS_H

#include <string>

namespace uptest {

// Definitions the generator adds or changes, for the tests to look for.
inline constexpr char kAddedAttr[] = "orv-testAddedAttr";
inline constexpr char kAddedAttrOid[] = "1.3.6.1.4.1.32473.99.4.1";
inline constexpr char kChangedClass[] = "orv-nestedGroup";
inline constexpr char kChangedDesc[] = "nested groups of this site";
inline constexpr char kCollidingName[] = "aclEntry";
inline constexpr char kAddedSchemaFile[] = "site.at";

struct BackupOptions {
  bool database = true;    // database instance, name, alias, location, user
  bool changeLog = true;   // a change-log entry naming "ldapclog"
  std::string dbInstance = "dbinst1";
  std::string dbName = "ldapdb2";
  std::string dbAlias = "ldapqx7b";
  std::string changeLogDb = "ldapclog";
  bool collision = true;   // V3.modifiedschema redefines a shipped name
  std::string suffix;      // a suffix of the directory database, none: none
  std::string dbLocation = "/tmp";
};

// Writes backup directory dir (dir/etc) of release: the six schema files,
// V3.modifiedschema, the configuration file of that release (ports 1389,
// 1636, 13538, 13539 for releases with an administration daemon entry).
void makeBackup(const std::string &dir, const std::string &release, const BackupOptions &opt = {});

} // namespace uptest

#endif
