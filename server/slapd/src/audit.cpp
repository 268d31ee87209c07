// The audit configuration of the configuration file (the audit entry under
// cn=Log Management) handed to every audit function, and server events.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "offline/hostrt/cfg_common.h"
#include "platform/host/include/srv_globals.h"
#include "server/slapd/src/slapd_internal.h"

namespace {

const char kLogSection[] = "CN=LOG MANAGEMENT,CN=CONFIGURATION";

// Flag attributes of the audit entry and their bytes in the record.
const struct {
  const char* name;
  unsigned char audit_config_info::*flag;
} kFlags[] = {
    {"orv-audit", &audit_config_info::audit},
    {"orv-auditFailedOpOnly", &audit_config_info::failedOpOnly},
    {"orv-auditBind", &audit_config_info::bind},
    {"orv-auditUnBind", &audit_config_info::unbind},
    {"orv-auditSearch", &audit_config_info::search},
    {"orv-auditAdd", &audit_config_info::add},
    {"orv-auditModify", &audit_config_info::modify},
    {"orv-auditDelete", &audit_config_info::deleteOp},
    {"orv-auditModifyDN", &audit_config_info::modifyDN},
    {"orv-auditExtOpEvent", &audit_config_info::extOpEvent},
    {"orv-auditExtOp", &audit_config_info::extOp},
    {"orv-auditAttributesOnGroupEvalOp", &audit_config_info::attributesOnGroupEvalOp},
    {"orv-auditCompare", &audit_config_info::compare},
    {"orv-auditGroupsOnGroupControl", &audit_config_info::groupsOnGroupControl},
};

// The record of the first audit entry; false when there is none.
bool readAuditEntry(audit_config_info* cfg, std::string* file) {
  if (!g_configFile) return false;
  CFG* h = cfg_init();
  if (!h) return false;
  cfg_set_option(h, CFG_OPT_CONFIG_FILE, g_configFile);
  if (g_cfgKeyData) cfg_set_option(h, CFG_OPT_KEY_DATA, g_cfgKeyData);
  bool found = false;
  if (cfg_bind_s(h, nullptr, nullptr, 128) == 0) {
    CFGMessage* res = nullptr;
    CFGMessage* entry = nullptr;
    char* dn = nullptr;
    if (hostrt::searchEntry(h, kLogSection, CFG_SCOPE_SUBTREE, "objectclass=orv-auditConfig",
                            nullptr, &res, &entry, &dn) == 0) {
      found = true;
      hostrt::walkAttributes(h, entry, [&](const char* name, char** values) {
        const char* v = values ? values[0] : nullptr;
        if (!v) return 0;
        if (hostrt::isAttr(name, "orv-slapdLog") || hostrt::isAttr(name, "orv-auditLog"))
          *file = v;
        else if (hostrt::isAttr(name, "orv-auditVersion"))
          cfg->version = atoi(v);
        for (const auto& f : kFlags)
          if (hostrt::isAttr(name, f.name)) cfg->*f.flag = hostrt::isTrue(v) ? 1 : 0;
        return 0;
      });
    }
    cfg_msgfree(res);
    cfg_memfree(dn);
  }
  cfg_unbind(h);
  return found;
}

}  // namespace

namespace slapd {

void sendAuditConfiguration() {
  audit_config_info cfg;
  memset(&cfg, 0, sizeof cfg);
  cfg.version = 3;
  // How much of the audit control is written: identifiers of at most 256
  // characters, at most 20 of them, in detail only for administrators.
  cfg.uidMaxLength = 256;
  cfg.maxNumUid = 20;
  cfg.allowControlNonAdmin = 0;
  std::string file;
  if (!readAuditEntry(&cfg, &file)) HRT_TRACE("orvslapd: no audit entry under %s\n", kLogSection);
  cfg.fileName = file.empty() ? nullptr : const_cast<char*>(file.c_str());
  slapi_audit_send_config(&cfg);
}

void sendServerEvent(unsigned kind, const char* text) { slapi_audit_send_event(kind, text); }

}  // namespace slapd
