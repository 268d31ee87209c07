// cfgutils.h - generic access to one configuration file (libconfutil):
// entries and attribute values of an LDIF configuration file, read and
// changed through the configuration access interface (cfg_*).
//
// One object opens one file, with or without key data; with key data the
// values of password attributes are stored encoded and read back in clear.
// Every change is in the file when the call returns; nothing is cached.
// Results are LDAP result codes: 0 success, 1 the interface failed while
// walking a result, 16 attribute absent, 19 key data not copied (bind
// status), 32 entry missing, 66 entry has children, 68 value to delete not
// found, 89 a required argument is null or empty or no file was given, 90
// no memory; other codes of the interface are passed on.
//
// Strings handed out through char** are the caller's (free); lists through
// char*** are null-terminated arrays of such strings, each string and the
// array freed by the caller. Result chains (_CFGMessage) are freed with
// cfg_msgfree. An object is used by one thread at a time.
#ifndef WEV_ADMIN_CONFUTIL_CFGUTILS_H
#define WEV_ADMIN_CONFUTIL_CFGUTILS_H

#include "config/include/cfg_api.h"
#include "include/wev_export.h"
#include "security/include/aes_keydata.h"

namespace WEVConfigUtils {

class WEV_EXPORT CfgUtils {
public:
  // Copies the path and the key data (either may be null) and binds; the
  // outcome is getBindStatus(). An unbound object retries the bind at each
  // operation.
  CfgUtils(const char *configFile, aes_key_data *keyData);
  virtual ~CfgUtils();
  CfgUtils(const CfgUtils &) = delete;
  CfgUtils &operator=(const CfgUtils &) = delete;

  int cfgBind();
  void cfgUnbind();
  int getBindStatus();

  // Base search of dn asking for attr; no checks, no bind (the getters'
  // building block). The caller frees *result, also after a failure.
  int getEntry(const char *dn, const char *attr, _CFGMessage **result);
  int removeEntry(const char *dn);
  // The first value of attr (16 when absent, *value null).
  int getParamValueInfo(const char *dn, const char *attr, char **value);
  // Every value of attr with their count (16 when absent: null list, 0).
  int getParamArrayValueInfo(const char *dn, const char *attr, char ***values, int *count);
  // Replaces attr by the one value; a null value removes the attribute.
  int setValue(const char *dn, const char *attr, const char *value);
  int addValue(const char *dn, const char *attr, const char *value);
  // A new entry with cn and the two object classes.
  int addEntry(const char *dn, const char *cn, const char *objectClass1, const char *objectClass2);
  // Deletes the listed values; a null list, or one whose first entry is
  // null, deletes the whole attribute.
  int delValue(const char *dn, const char *attr, char **values);
  // DNs of the entries found from base with scope 1 (one level) or 2
  // (subtree); scope 0 is refused. *dns is written only when DNs are found.
  int getSubordinates(const char *base, const int scope, char ***dns, int *count);
  // Whether the entry is there: false for a null DN, an unbindable file
  // or a failed search.
  bool doesEntryExists(const char *dn);
  // Deletes one value; a null value deletes the whole attribute. Values of
  // "orv-slapdSuffix" match without regard to case and white space, and the
  // stored spelling that matched is deleted (68 when none matches; 89 for
  // a null value there).
  int delOneValue(const char *dn, const char *attr, const char *value);
  // The whole entry at dn (32 and *entry null when missing).
  int getFirstEntry(const char *dn, _CFGMessage **entry);
  // The walk over an entry's attribute names: *name null at the end. The
  // walk position made by getFirstAttribute is released with cfg_ber_free.
  int getFirstAttribute(_CFGMessage *entry, char **name, char ****position);
  int getNextAttribute(_CFGMessage *entry, char **name, char ***position);

private:
  char *m_configFile;
  aes_key_data *m_keyData;
  _CFG *m_cfgHandle;
  int m_bindStatus;
};

} // namespace WEVConfigUtils

#endif
