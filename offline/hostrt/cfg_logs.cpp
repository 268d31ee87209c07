// The log section: the paths of the server's logs and the message classes
// of its messages.
#include <strings.h>

#include <cstdlib>

#include "offline/hostrt/cfg_common.h"
#include "offline/hostrt/cfg_readers.h"
#include "platform/host/include/srv_misc.h"

namespace {

const char kLogSection[] = "CN=LOG MANAGEMENT,CN=CONFIGURATION";
const char kServerLog[] = "CN=ORVSLAPD,CN=LOG MANAGEMENT,CN=CONFIGURATION";
const char kAuditLog[] = "CN=AUDIT,CN=LOG MANAGEMENT,CN=CONFIGURATION";

const struct {
  const char* dn;
  file_type kind;
} kLogs[] = {
    {kServerLog, FILE_TYPE_ERROR_LOG},
    {"CN=QX7CLI,CN=LOG MANAGEMENT,CN=CONFIGURATION", FILE_TYPE_CLI_ERROR_LOG},
    {"CN=MASSIMPORT,CN=LOG MANAGEMENT,CN=CONFIGURATION", FILE_TYPE_BULK_ERROR_LOG},
    {"CN=ADMIN,CN=LOG MANAGEMENT,CN=CONFIGURATION", FILE_TYPE_ADMIN_LOG},
    {"CN=TOOLS,CN=LOG MANAGEMENT,CN=CONFIGURATION", FILE_TYPE_TOOLS_LOG},
    {"CN=REPLICATION,CN=LOG MANAGEMENT,CN=CONFIGURATION", FILE_TYPE_LOST_AND_FOUND_LOG},
};

const char* kAuditAttrs[] = {"orv-audit", "orv-auditAdd", "orv-auditAttributesOnGroupEvalOp",
                             "orv-auditBind", "orv-auditCompare", "orv-auditDelete",
                             "orv-auditExtOp", "orv-auditExtOpEvent", "orv-auditFailedOpOnly",
                             "orv-auditGroupsOnGroupControl", "orv-auditModify",
                             "orv-auditModifyDN", "orv-auditSearch", "orv-auditUnBind",
                             "orv-auditVersion"};

// The normalised form of a DN for comparisons ("" when it does not parse).
struct NormDn {
  char* text = nullptr;
  explicit NormDn(const char* dn) {
    if (getConfigFileDN(dn, &text, NORMALIZE_LIGHT) != 0) text = nullptr;
  }
  ~NormDn() { free(text); }
  bool operator==(const NormDn& o) const { return text && o.text && strcasecmp(text, o.text) == 0; }
};

int logAttribute(const NormDn& entryDn, const char* name, char** values) {
  using hostrt::isAttr;
  if (isAttr(name, "objectclass"))
    return hostrt::onlyObjectClasses(values,
                                     {"top", "container", "orv-slapdConfigEntry",
                                      "orv-auditConfig", "orv-slapdLogConfig"},
                                     kLogSection)
               ? 0
               : 80;
  if (isAttr(name, "cn")) return 0;
  if (isAttr(name, "orv-slapdLogOptions")) {
    static const NormDn server(kServerLog);
    return values && entryDn == server ? writeConfigSysLogLevel(values[0]) : 0;
  }
  if (isAttr(name, "orv-slapdLog")) {
    if (!values) return 0;
    for (const auto& l : kLogs)
      if (entryDn == NormDn(l.dn)) processErrorLogPath(values[0], l.kind);  // does not count
    // The audit plug-in writes the audit file; the log reader finds it as
    // log 4.
    static const NormDn audit(kAuditLog);
    if (entryDn == audit) slapi_setLogFile(4, values[0]);
    return 0;
  }
  for (const char* a : kAuditAttrs)
    if (isAttr(name, a)) return 0;
  hostrt::message(0, 4, 103, name, kLogSection);
  return 0;
}

}  // namespace

int getLogInfo(_CFG* h) {
  getGlobalPBlock();
  int rc = hostrt::forEachEntry(h, kLogSection, [h](CFGMessage* entry, const char* dn) {
    NormDn norm(dn);
    int one = hostrt::walkAttributes(h, entry, [&](const char* name, char** values) {
      return logAttribute(norm, name, values);
    });
    if (one != 0) hostrt::message(0, 1, 101, dn);
    return one;
  });
  if (rc != 0) {
    cfg_perror(h, kLogSection);
    hostrt::message(0, 1, 135, kLogSection);
  }
  return rc == 32 ? 0 : rc;
}
