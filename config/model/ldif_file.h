// ldif_file.h - the in-memory image of one configuration file: loaded into
// an entry tree, reloaded when the file changed on disk, written back as a
// whole (after a backup copy), searched and changed entry by entry, and
// asked whether a DN and password are the configuration administrator's.
//
// A change on disk is noticed by the file's identity and size and its
// modification time to the nanosecond, so two saves in one second are told
// apart. Saves write a temporary file beside the target and rename it, so
// a crash leaves either the old or the new file, never a cut one.
#ifndef CONFIG_MODEL_LDIF_FILE_H
#define CONFIG_MODEL_LDIF_FILE_H

#include "client/include/ldap_records.h"
#include "config/model/ldif_entry.h"
#include "config/model/ldif_search.h"
#include "security/include/aes_keydata.h"

#include <set>
#include <string>
#include <sys/stat.h>

class LDIF_File {
public:
  enum Authentication : int { notAuthenticated = 0, anonymous = 1, administrator = 2 };

  LDIF_File(const std::string &fileName, const std::string &backupFileName,
            aes_key_data *keyData);
  LDIF_File(const LDIF_File &) = delete;
  LDIF_File &operator=(const LDIF_File &) = delete;

  bool refresh();
  void flush();
  LDIF_Search_Results search(const LDIF_DN &base,
                             LDIF_Search_Results::Scope scope = LDIF_Search_Results::base,
                             const LDIF_Filter &filter = LDIF_Filter(),
                             const LDIF_AttrFilter &attrs = LDIF_AttrFilter(),
                             const bool namesOnly = false) const;
  void add(const LDIF_DN &dn, LDAPMod **mods);
  void modify(const LDIF_DN &dn, LDAPMod **mods);
  void erase(const LDIF_DN &dn, bool subtree);
  Authentication setAuthentication(const char *dn, const char *password, int method);
  Authentication getAuthentication() const { return authentication; }
  const char *getFileName() const { return fileName.c_str(); }
  const char *getBackupFileName() const { return backupFileName.c_str(); }
  time_t getModTime() const { return loaded ? fileStatus.st_mtime : 0; }
  aes_key_data *getKeyData() const { return keyData; }

  std::string treeView(const bool useOem) const;
  std::string IA5_TreeView(const LDIF_Entry &node, std::set<LDIF_DN> &undefined,
                           const std::string &indent) const;
  std::string OEM_TreeView(const LDIF_Entry &node, const bool last, std::set<LDIF_DN> &undefined,
                           const std::string &indent) const;

  // The whole file as flush writes it.
  std::string text() const;

  std::string fileName;
  std::string backupFileName;
  struct stat fileStatus {};
  bool loaded = false; // fileStatus describes a read or written file
  LDIF_Comment trailingComment;
  LDIF_Entry root;
  Authentication authentication = notAuthenticated;
  aes_key_data *keyData = nullptr;

private:
  void load();
  void backup();
  void raiseWrapped(const char *catchAll, const LDIF_DN &dn) const; // inside a catch only
};

// True when the two status records name different contents of a file.
bool fileStatusDiffers(const struct stat &a, const struct stat &b);

#endif
