// up_internal.h - what the sources of libupgrade share: the trace scopes
// and debug lines, the file names of a migration and the check that a
// backup file is a plain file. Messages are catalog 20, class 1, logged too.
#ifndef WEV_ADMIN_UPGRADE_UP_INTERNAL_H
#define WEV_ADMIN_UPGRADE_UP_INTERNAL_H

#include "admin/upgrade/include/upgrade.h"
#include "support/include/catmsg.h"
#include "trace/include/traceapi.h"

#include <cstdlib>
#include <string>

namespace upgrade {

constexpr unsigned long kDebugWord = 0x03400000UL;
constexpr unsigned long kDebugLevel = 0xC8010000UL;

inline constexpr char kModSchema[] = "V3.modifiedschema";
inline constexpr char kConf[] = "orvslapd.conf";
inline constexpr char kConf32[] = "slapd32.conf";
inline constexpr char kConfCopy[] = "config.copy";

// The six migrated schema files in the order of the backup checks, the
// installation and the clean-up.
inline constexpr const char *kSchemaFiles[] = {"V3.orv.at",    "V3.orv.oc",  "V3.system.at",
                                               "V3.system.oc", "V3.user.at", "V3.user.oc"};

// The configuration file name of a release: exact comparisons.
inline const char *confNameOf(const std::string &release) {
  return (release == "3.2.2" || release == "4.1") ? kConf32 : kConf;
}

// True only for a path that is itself a regular file (a link is not
// followed): what root copies or reads from a user-named backup.
bool isPlainFile(const std::string &path);
// True for a path that is there but is no regular file (a link included).
bool isThereNotPlain(const std::string &path);

// The base schema directory of a release; "" when the installation path
// is not known.
std::string baseSchemaDir(const std::string &release);

// A heap string freed on scope exit.
struct HeapStr {
  char *p = nullptr;
  HeapStr() = default;
  HeapStr(const HeapStr &) = delete;
  HeapStr &operator=(const HeapStr &) = delete;
  ~HeapStr() { free(p); }
};

} // namespace upgrade

// Trace scopes: plain (entry 0x1000, exit kind 33) and detailed (entry
// 0x10000, exit kind 43) of function number nn (0x5201nn00).
#define UP_SCOPE_PLAIN(nn) ldtr_function_local<(0x52010000UL | ((nn) << 8)), 33, 0x1000> upScope(nullptr)
#define UP_SCOPE_DETAIL(nn) ldtr_function_local<(0x52010000UL | ((nn) << 8)), 43, 0x10000> upScope(nullptr)
#define UP_DEBUG(...)                                                                            \
  do {                                                                                           \
    if (trcEventsOn(0x4000000))                                                                  \
      ldtr_formater_local(upScope.traceId(), upgrade::kDebugWord, nullptr).debug(upgrade::kDebugLevel, __VA_ARGS__); \
  } while (0)

#endif
