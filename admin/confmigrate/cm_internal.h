// cm_internal.h - what the sources of libconfmigrate share: the trace scope
// and debug lines of a ConfigFile operation, the fixed DNs, and owners of
// the strings and value lists the configuration handle hands out.
#ifndef WEV_ADMIN_CONFMIGRATE_CM_INTERNAL_H
#define WEV_ADMIN_CONFMIGRATE_CM_INTERNAL_H

#include "admin/confmigrate/include/configfile.h"
#include "trace/include/traceapi.h"
#include "trace/include/trcbuf.h"

#include <cstdlib>

namespace confmigrate {

constexpr unsigned kDebugInfo = 0xC8010000u;
constexpr unsigned kDebugError = 0xC8110000u;
constexpr unsigned long kDebugWord = 0x03400000UL;

// Fixed DNs. The former product node is written as the earlier releases
// wrote it; DNs are matched through compareDns or as canonical forms.
inline constexpr char kConfigDn[] = "CN=CONFIGURATION";
inline constexpr char kFrontEndDn[] = "CN=FRONT END,CN=CONFIGURATION";
inline constexpr char kMasterDn[] = "CN=MASTER SERVER,CN=CONFIGURATION";
inline constexpr char kSchemasNodeDn[] = "CN=ORV DIRECTORY,CN=SCHEMAS,CN=CONFIGURATION";
inline constexpr char kRdbmDn[] = "CN=DIRECTORY,CN=RDBM BACKENDS,CN=ORV DIRECTORY,CN=SCHEMAS,CN=CONFIGURATION";
inline constexpr char kSchemaDbDn[] = "CN=SCHEMADB,CN=LDCF BACKENDS,CN=ORV DIRECTORY,CN=SCHEMAS,CN=CONFIGURATION";
inline constexpr char kChangeLogDn[] =
    "CN=CHANGE LOG,CN=RDBM BACKENDS,CN=ORV DIRECTORY,CN=SCHEMAS,CN=CONFIGURATION";
inline constexpr char kOldNodeDn[] = "cn=ORV Kestrumar, CN=SCHEMAS,CN=CONFIGURATION";
inline constexpr char kOldRdbmDn[] = "cn=DIRECTORY, cn=RDBM BACKENDS, cn=ORV Kestrumar, CN=SCHEMAS,CN=CONFIGURATION";
inline constexpr char kOldSchemaDbDn[] = "cn=SCHEMADB, cn=LDCF BACKENDS, cn=ORV Kestrumar, CN=SCHEMAS,CN=CONFIGURATION";
inline constexpr char kOldChangeLogDn[] =
    "cn=CHANGE LOG, cn=RDBM BACKENDS, cn=ORV Kestrumar, CN=SCHEMAS,CN=CONFIGURATION";

inline constexpr char kPlugin[] = "orv-slapdPlugin";
inline constexpr char kIncludeSchema[] = "orv-slapdIncludeSchema";

// A heap string of the handle, freed on scope exit.
struct CStr {
  char *p = nullptr;
  CStr() = default;
  CStr(const CStr &) = delete;
  CStr &operator=(const CStr &) = delete;
  ~CStr() { free(p); }
  void reset() {
    free(p);
    p = nullptr;
  }
};

// A value list of getParamArrayValueInfo, released with freeParamVals.
struct Values {
  ConfigFile *owner;
  char **list = nullptr;
  int count = 0;
  explicit Values(ConfigFile *o) : owner(o) {}
  Values(const Values &) = delete;
  Values &operator=(const Values &) = delete;
  ~Values() { reset(); }
  void reset() {
    if (list)
      owner->freeParamVals(list);
    list = nullptr;
    count = 0;
  }
  // Reads every value of attr of dn through cfg; the code of the read.
  int read(ConfigFile *cfg, const char *dn, const char *attr) {
    reset();
    return cfg->getCfgUtils()->getParamArrayValueInfo(dn, attr, &list, &count);
  }
};

// Whether two values of attribute attr are equal by that attribute's
// equality rule in the configuration schema: case-ignoring rules ignore
// case, DN rules compare normalised DNs, every other rule (passwords,
// paths) and an attribute the schema does not know compare byte for byte.
bool valuesMatch(const char *attr, const char *a, const char *b);

// Deletes exactly value from attr of dn through cfg.
int deleteOne(ConfigFile *cfg, const char *dn, const char *attr, const char *value);

} // namespace confmigrate

// One trace scope per operation: function number nn of the library's trace
// component (0x5101nn00), detailed entry and exit records.
#define CM_SCOPE(nn) ldtr_function_local<(0x51010000UL | ((nn) << 8)), 43, 0x10000> cmScope(this)
#define CM_DEBUG_AT(level, ...)                                                                 \
  do {                                                                                          \
    if (trcEventsOn(0x4000000))                                                                 \
      ldtr_formater_local(cmScope.traceId(), confmigrate::kDebugWord, this).debug(level, __VA_ARGS__); \
  } while (0)
#define CM_ERROR(...) CM_DEBUG_AT(confmigrate::kDebugError, __VA_ARGS__)
#define CM_INFO(...) CM_DEBUG_AT(confmigrate::kDebugInfo, __VA_ARGS__)
#define CM_RETURN_BOOL(v)                                                                       \
  do {                                                                                          \
    bool cmResult = (v);                                                                        \
    cmScope.rc = cmResult ? 1 : 0;                                                              \
    return cmResult;                                                                            \
  } while (0)
#define CM_RETURN_INT(v)                                                                        \
  do {                                                                                          \
    int cmResult = (v);                                                                         \
    cmScope.rc = cmResult;                                                                      \
    return cmResult;                                                                            \
  } while (0)

#endif
