// configfile.h - libconfmigrate: one server configuration file as the
// configuration migration sees it.
//
// A ConfigFile holds the canonical DNs (ossupport's formatDn) of every entry
// under "CN=CONFIGURATION" and a CfgUtils handle bound to the file; every
// read and change goes through that handle and is in the file when the call
// returns. A migration step uses three objects: the working copy (a copy of
// the earlier release's file, opened without key data), the defaults that
// release shipped, and the target (the next release's defaults or, for the
// step into 6.0, the new instance's own file). The working copy is stripped
// of what equals the shipped defaults (compareConfigFiles on the working
// copy), then merged into the target (mergeConfigFiles on the target, with
// the step's to-release: "4.1", "5.1", "5.2" or "6.0").
//
// Releases 3.2.2 and 4.1 keep their back-end entries under the former
// product node "cn=ORV Kestrumar, CN=SCHEMAS,CN=CONFIGURATION", later ones
// under "CN=ORV DIRECTORY,CN=SCHEMAS,CN=CONFIGURATION"; the step into 5.1
// maps the old entries to the new DNs.
//
// Nothing is reported to the user: failures go to the debug output (never
// with a value) and through the results. An object is used by one thread.
#ifndef WEV_ADMIN_CONFMIGRATE_CONFIGFILE_H
#define WEV_ADMIN_CONFMIGRATE_CONFIGFILE_H

#include "admin/confutil/include/cfgutils.h"
#include "include/wev_export.h"
#include "security/include/aes_keydata.h"

#include <string>
#include <vector>

class WEV_EXPORT ConfigFile {
public:
  // Binds the handle to file with a copy of the key data (may be null); the
  // DN list stays empty until getDns.
  ConfigFile(std::string file, aes_key_data *keyData);
  virtual ~ConfigFile();
  ConfigFile(const ConfigFile &) = delete;
  ConfigFile &operator=(const ConfigFile &) = delete;

  std::string getFileName();
  int getDnNum();
  char **getCfgDns();
  WEVConfigUtils::CfgUtils *getCfgUtils();

  // Loading and comparison.
  // 0 loaded; 1 the file cannot be searched or a DN not normalised; 90 no
  // memory.
  int getDns();
  void dumpDns();
  // Strips from this file (the working copy) what equals other (the shipped
  // defaults); false when other has no DN list or memory runs out.
  bool compareConfigFiles(ConfigFile *other);
  // Deletes the values of entry dn equal by position to other's; true when
  // the two entries were identical.
  bool compareEntries(char *dn, ConfigFile *other);
  bool processPlugins(ConfigFile *other, bool legacy);
  bool pluginCmp(const char *a, const char *b);
  // Drops the product's own schema files from other's include list.
  bool processIncSchema(ConfigFile *other);
  void removeDn(char *dn);
  bool isMultiVal(char *attributeName);
  bool isWEVFile(const char *fileName);
  // Releases a value list of CfgUtils::getParamArrayValueInfo; 56 for none.
  int freeParamVals(char **values);

  // The merge of one step (this = target, other = working copy).
  // False when other has no DN list, memory runs out, or a rule failed on a
  // configuration read or write; every entry is walked all the same.
  bool mergeConfigFiles(ConfigFile *other, const char *version);
  bool processNewEntry(char *dn, ConfigFile *other, const char *version);
  bool processUpdatedEntry(char *dn, ConfigFile *other, const char *version);
  bool additionalChecks(ConfigFile *other, const char *version);
  bool addTo41(char *dn, ConfigFile *other);
  bool addTo51(char *dn, ConfigFile *other);
  bool addTo52(char *dn, ConfigFile *other);
  bool addTo60(char *dn, ConfigFile *other);
  bool check41(ConfigFile *other);
  bool check51(ConfigFile *other);
  bool check52(ConfigFile *other);
  bool check60(ConfigFile *other);
  bool mergeIn41(char *dn, ConfigFile *other);
  bool mergeIn51(char *dn, ConfigFile *other);
  bool mergeIn52(char *dn, ConfigFile *other);
  bool mergeIn60(char *dn, ConfigFile *other);

  // Entry primitives (this = target, other = working copy).
  bool addCfgEntry(char *dn, ConfigFile *other);
  bool mergeCfgEntry(char *dn, ConfigFile *other);
  bool mergeChangeDnEntry(char *oldDn, char *newDn, ConfigFile *other);
  // Rebuilds the master-server entry of a 4.1 replica or peer, marked for
  // the replication plug-in's one-time conversion.
  bool replAddEntry(ConfigFile *other);

  // Clean-ups of a working copy before the step into the new instance's
  // file; each answers the code of its last configuration call (0 done).
  int removeDBInfo();
  int removeCLInfo();
  int editCLInfo();
  int removeDBInstInfo();

  // Copies the administrator's included schema files from sourceDir/etc to
  // targetDir and points the include values at the copies. 0 none missing,
  // 32 some missing (*missing then lists them), 90 no memory; *copied lists
  // the copies. Lists handed out are null-terminated and the caller's.
  int checkSchemaFiles(char *sourceDir, const char *targetDir, const char *owner, char ***missing,
                       char ***copied);

private:
  // Creates dn in this file as a copy of other's entry sourceDn (addCfgEntry
  // with sourceDn == dn).
  bool copyEntry(const char *sourceDn, const char *dn, ConfigFile *other);
  // Walks the attributes of sourceDn (other) into destDn (this); skipping
  // cn too when changeDn. Shared by mergeCfgEntry and mergeChangeDnEntry.
  bool mergeAttributes(const char *fn, const char *sourceDn, const char *destDn, ConfigFile *other,
                       bool changeDn);

  std::string m_fileName;
  char **m_cfgDns;
  int m_dnNum;
  WEVConfigUtils::CfgUtils m_cfgUtils;
  // DN texts dropped by removeDn: callers may still hold them, so they live
  // until the object does.
  std::vector<char *> m_droppedDns;
};

#endif
