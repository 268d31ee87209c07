/*
 * cfgadmin_int.h - what the modules of libconfadmin share: the DNs of the
 * configuration entries and the attribute names the class touches, the
 * trace scope and debug texts of every operation, and small helpers.
 *
 * Each operation opens one trace scope with its identifier 0x40FFNN00
 * (0x40 this library, FF the module: 01 core, 02 database, 03 suffixes,
 * schema files and administrator, 04 change log, 05 ports and addresses,
 * 06 logs and other settings, 07 reserved names). Debug texts go through
 * the scope's formatter at the debug level, and only while the trace's
 * debug bit is on; no text carries a password.
 */
#ifndef WEV_ADMIN_CONFADMIN_CFGADMIN_INT_H
#define WEV_ADMIN_CONFADMIN_CFGADMIN_INT_H

#include <cstdlib>
#include <strings.h>

#include "admin/confadmin/include/cfgadmin.h"
#include "support/include/strfmt.h"
#include "trace/include/traceapi.h"
#include "trace/include/trcbuf.h"

namespace cfgadm {

inline constexpr unsigned kDebugLevel = 0xC8010000u;
inline constexpr unsigned long kDebugWord = 0x03400000UL;

// Entries.
inline constexpr char kConfigDn[] = "CN=CONFIGURATION";
inline constexpr char kSslDn[] = "CN=SSL,CN=CONFIGURATION";
inline constexpr char kAdminDaemonDn[] = "CN=ADMIN,CN=CONFIGURATION";
inline constexpr char kFrontEndDn[] = "CN=FRONT END,CN=CONFIGURATION";
inline constexpr char kPwdPolicyDn[] = "CN=PWDPOLICY ADMIN,CN=CONFIGURATION";
inline constexpr char kSchemasDn[] = "CN=ORV DIRECTORY,CN=SCHEMAS,CN=CONFIGURATION";
inline constexpr char kRdbmDn[] = "CN=DIRECTORY,CN=RDBM BACKENDS,CN=ORV DIRECTORY,CN=SCHEMAS,CN=CONFIGURATION";
// The spelling of releases 3.2.2 and 4.1, read only.
inline constexpr char kRdbmLegacyDn[] =
    "CN=DIRECTORY, CN=RDBM BACKENDS, CN= ORV KESTRUMAR, CN=SCHEMAS,CN=CONFIGURATION";
inline constexpr char kChangeLogDn[] =
    "CN=CHANGE LOG,CN=RDBM BACKENDS,CN=ORV DIRECTORY,CN=SCHEMAS,CN=CONFIGURATION";
inline constexpr char kChangeLogLegacyDn[] =
    "CN=CHANGE LOG, CN=RDBM BACKENDS, CN= ORV KESTRUMAR, CN=SCHEMAS,CN=CONFIGURATION";
inline constexpr char kSchemaDbDn[] = "CN=SCHEMADB,CN=LDCF BACKENDS,CN=ORV DIRECTORY,CN=SCHEMAS,CN=CONFIGURATION";

// Attributes.
inline constexpr char kAdminDN[] = "orv-slapdAdminDN";
inline constexpr char kAdminPW[] = "orv-slapdAdminPW";
inline constexpr char kServerBackend[] = "orv-slapdServerBackend";
inline constexpr char kPort[] = "orv-slapdPort";
inline constexpr char kSecurePort[] = "orv-slapdSecurePort";
inline constexpr char kSecurity[] = "orv-slapdSecurity";
inline constexpr char kIpAddress[] = "orv-slapdIpAddress";
inline constexpr char kCryptoSync[] = "orv-slapdCryptoSync";
inline constexpr char kVersion[] = "orv-slapdVersion";
inline constexpr char kPwEncryption[] = "orv-slapdPwEncryption";
inline constexpr char kTraceMessageLog[] = "orv-slapdTraceMessageLog";
inline constexpr char kLog[] = "orv-slapdLog";
inline constexpr char kSetenv[] = "orv-slapdSetenv";
inline constexpr char kPwdPolicyOn[] = "orv-slapdConfigPwdPolicyOn";
inline constexpr char kSchemaCheck[] = "orv-slapdSchemaCheck";
inline constexpr char kIncludeSchema[] = "orv-slapdIncludeSchema";
inline constexpr char kSchemaAdditions[] = "orv-slapdSchemaAdditions";
inline constexpr char kDbName[] = "orv-slapdDbName";
inline constexpr char kDbAlias[] = "orv-slapdDbAlias";
inline constexpr char kDbUserID[] = "orv-slapdDbUserID";
inline constexpr char kDbUserPW[] = "orv-slapdDbUserPW";
inline constexpr char kDbInstance[] = "orv-slapdDbInstance";
inline constexpr char kDbLocation[] = "orv-slapdDbLocation";
inline constexpr char kSuffix[] = "orv-slapdSuffix";
inline constexpr char kPlugin[] = "orv-slapdPlugin";
inline constexpr char kMaxEntries[] = "orv-slapdChangeLogMaxEntries";
inline constexpr char kMaxAge[] = "orv-slapdChangeLogMaxAge";
inline constexpr char kUseProcessIdPw[] = "orv-slapdUseProcessIdPw";
inline constexpr char kReadOnly[] = "orv-slapdReadOnly";
inline constexpr char kDbConnections[] = "orv-slapdDbConnections";

inline constexpr char kUtf8Setting[] = "QX7CODEPAGE=1208";

// The password attributes of the file: their values never reach a debug
// line, whatever the caller asked.
inline bool isPasswordAttribute(const char *name) {
  return name && (strcasecmp(name, kAdminPW) == 0 || strcasecmp(name, kDbUserPW) == 0);
}

// The DN a version-aware getter reads: releases 0 (3.2.2) and 1 (4.1)
// spelled the entries differently.
inline const char *versionedDn(const char *current, const char *legacy, int version) {
  return version == 0 || version == 1 ? legacy : current;
}

// Releases the strings of a list and the array itself (for lists this
// library reads for its own use).
inline void freeList(char **list) {
  if (!list) return;
  for (char **p = list; *p; ++p) free(*p);
  free(list);
}

// Hands the decimal text of a number ("%d") to set; 90 when the text
// cannot be made.
template <typename Set>
int setNumber(int n, Set set) {
  char *text = nullptr;
  if (wev_asprintf(&text, "%d", n) == -1) return 90;
  const int rc = set(static_cast<const char *>(text));
  free(text);
  return rc;
}

// Frees a string when it goes out of scope.
struct FreeLater {
  char *p = nullptr;
  ~FreeLater() { free(p); }
};

}  // namespace cfgadm

#define CA_TRACE(id) ldtr_function_local<(id), 33, 0x1000> caScope(this)
#define CA_TRACE_STATIC(id) ldtr_function_local<(id), 33, 0x1000> caScope(nullptr)
#define CA_RETURN(v)                            \
  do {                                          \
    auto caValue = (v);                         \
    caScope.rc = static_cast<long>(caValue);    \
    return caValue;                             \
  } while (0)
#define CA_DEBUG(...)                                                                          \
  do {                                                                                         \
    if (trcEventsOn(0x4000000))                                                                \
      ldtr_formater_local(caScope.traceId(), cfgadm::kDebugWord, caScope.object)               \
          .debug(cfgadm::kDebugLevel, __VA_ARGS__);                                            \
  } while (0)

#endif
