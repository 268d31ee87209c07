// The relational back ends: the primary record, the change-log and any
// further record below the relational base, their attributes (those the
// reader keeps and, as phase-0 calls, those of the store), and the paths
// of the database layer's two error logs.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "offline/hostrt/cfg_common.h"
#include "offline/hostrt/cfg_readers.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srvutil.h"

extern "C" {
int defSortKeyLimit = 3;
int defAllowNonAdminBindOnSort = 0;
int defAllowNonAdminBindOnPaging = 0;
int defPagedResultsLimit = 3;
_Backend* g_be_changelog = nullptr;
}

namespace {

const char kRdbmBase[] = "cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration";
const char kChangeLogDn[] =
    "CN=CHANGE LOG,CN=RDBM BACKENDS,CN=ORV DIRECTORY,CN=SCHEMAS,CN=CONFIGURATION";
const char kLangTagFeature[] = "1.3.6.1.4.1.4203.1.5.4";

int errorLog(_CFG* h, const char* base, file_type kind) {
  CFGMessage* result = nullptr;
  CFGMessage* entry = nullptr;
  char* dn = nullptr;
  int rc = hostrt::searchEntry(h, base, CFG_SCOPE_BASE, "objectclass=*", nullptr, &result, &entry,
                               &dn);
  if (rc == 0)
    rc = hostrt::walkAttributes(h, entry, [kind](const char* name, char** values) {
      if (!values || !hostrt::isAttr(name, "orv-slapdLog")) return 0;
      return processErrorLogPath(values[0], kind);
    });
  cfg_msgfree(result);
  cfg_memfree(dn);
  return rc == 32 ? 0 : rc;
}

// The light normal form of a DN, or null.
char* lightForm(const char* dn) {
  ldap_escDN* d = dn_normalize_light_esc(dn);
  char* out = d && d->errcode == 0 && d->ndn ? strdup(d->ndn) : nullptr;
  free_ldap_escDN(&d);
  return out;
}

}  // namespace

int getRDBMCLIErrorLog(_CFG* h) {
  return errorLog(h, "CN=QX7CLI,CN=LOG MANAGEMENT,CN=CONFIGURATION", FILE_TYPE_CLI_ERROR_LOG);
}

int getRDBMMassimportErrorLog(_CFG* h) {
  return errorLog(h, "CN=MASSIMPORT,CN=LOG MANAGEMENT,CN=CONFIGURATION", FILE_TYPE_BULK_ERROR_LOG);
}

int getRDBMErrorLogs(_CFG* h) {
  int rc = getRDBMCLIErrorLog(h);
  return rc != 0 ? rc : getRDBMMassimportErrorLog(h);
}

int set_be_config_entry_dn(_Backend* be, const char* dn) {
  char* copy = dn ? strdup(dn) : nullptr;
  if (dn && !copy) return 90;
  free(be->be_config_entry_dn);
  be->be_config_entry_dn = copy;
  return 0;
}

_Backend* get_be_for_config_entry_dn(const char* dn) {
  for (_Backend* be = g_backends; be; be = be->be_next)
    if (dn && be->be_config_entry_dn && strcmp(be->be_config_entry_dn, dn) == 0) return be;
  return nullptr;
}

int getRDBMBAttributes(_CFG* h, CFGMessage* entry, _Backend* be, int mode) {
  if (mode == 1) {
    int rc = hostrt::registerPluginLines(h, entry, be, true);
    if (rc == 1 && cfg_get_errno(h) != 0) setSafeMode();
    if (rc != 0) return rc;
  }
  return hostrt::walkAttributes(h, entry, [be, mode](const char* name, char** values) {
    using hostrt::isAttr;
    const char* first = values ? values[0] : nullptr;
    if (isAttr(name, "objectclass") || isAttr(name, "cn") || isAttr(name, "orv-slapdPlugin"))
      return 0;
    if (isAttr(name, "orv-slapdSuffix")) return processSuffixList(values, be);
    if (isAttr(name, "orv-slapdLanguageTagsEnabled")) {
      int on = hostrt::isTrue(first) ? 1 : 0;
      set_g_language_tags_enabled(on);
      slapi_set_supported_feature_enabled(kLangTagFeature, on);
      return 0;
    }
    if (isAttr(name, "orv-slapdReadOnly")) {
      be->be_readonly = hostrt::isTrue(first) ? 1 : 0;
      return 0;
    }
    if (mode == 1 && (isAttr(name, "orv-slapdChangeLogMaxEntries") ||
                      isAttr(name, "orv-slapdChangeLogMaxAge"))) {
      if (!be->be_pb && !(be->be_pb = slapi_pblock_new())) return 90;
      int n = first ? atoi(first) : 0;
      int slot = isAttr(name, "orv-slapdChangeLogMaxAge") ? SLAPI_CL_MAX_AGE : SLAPI_CL_MAX_ENTRIES;
      return slapi_pblock_set(be->be_pb, slot, &n) == 0 ? 0 : 1;
    }
    if (isAttr(name, "orv-slapdSortKeyLimit")) {
      defSortKeyLimit = first ? atoi(first) : 0;
      return 0;
    }
    if (isAttr(name, "orv-slapdSortSrchAllowNonAdmin")) {
      defAllowNonAdminBindOnSort = hostrt::isTrue(first) ? 1 : 0;
      return 0;
    }
    if (isAttr(name, "orv-slapdPagedResAllowNonAdmin")) {
      defAllowNonAdminBindOnPaging = hostrt::isTrue(first) ? 1 : 0;
      return 0;
    }
    if (isAttr(name, "orv-slapdPagedResLmt")) {
      defPagedResultsLimit = first ? atoi(first) : 0;
      return 0;
    }
    return hostrt::configCallFromValue(be, name, first);
  });
}

int getPrimaryRDBMConfigInfo(_CFG* h, char** holder, int mode, int eventEnabled, int tranEnabled,
                             be_callers caller) {
  CFGMessage* result = nullptr;
  CFGMessage* entry = nullptr;
  char* dn = nullptr;
  int rc = hostrt::searchEntry(h, hostrt::kRdbmPrimaryDn, CFG_SCOPE_BASE, "objectclass=*",
                               nullptr, &result, &entry, &dn);
  if (rc == 32 && !dn) {
    cfg_msgfree(result);
    return 0;
  }
  if (rc == 0) {
    _Backend* be = new_backend("rdbm", 0, caller);
    if (!be) {
      rc = 90;
    } else {
      rc = initNewBackendVariablesFromGlobals(be, holder, mode, eventEnabled, tranEnabled, caller);
      if (rc == 0) rc = getRDBMBAttributes(h, entry, be, mode);
      if (rc == 0 && !g_safe_mode) rc = set_be_config_entry_dn(be, hostrt::kRdbmPrimaryDn);
    }
  }
  cfg_msgfree(result);
  cfg_memfree(dn);
  if (rc != 0) {
    hostrt::message(0, 4, 101, hostrt::kRdbmPrimaryDn);
    return g_safe_mode ? 0 : rc;
  }
  return 0;
}

static int presetChangeLogBlock(_Backend* be) {
  if (!be->be_pb && !(be->be_pb = slapi_pblock_new())) return 90;
  int zero = 0;
  if (slapi_pblock_set(be->be_pb, SLAPI_CL_INFO, nullptr) != 0 ||
      slapi_pblock_set(be->be_pb, SLAPI_CL_MAX_ENTRIES, &zero) != 0 ||
      slapi_pblock_set(be->be_pb, SLAPI_CL_MAX_AGE, &zero) != 0 ||
      slapi_pblock_set(be->be_pb, SLAPI_CL_CLEANUP_FN, nullptr) != 0)
    return 90;
  return 0;
}

int getOtherRDBMConfigInfo(_CFG* h, char** holder, int mode, int eventEnabled, int /*tranEnabled*/,
                           be_callers caller) {
  CFGMessage* result = nullptr;
  int rc = cfg_search_s(h, kRdbmBase, CFG_SCOPE_SUBTREE, "objectclass=*", nullptr, 0, &result);
  if (rc == 32) {
    cfg_msgfree(result);
    return 0;
  }
  char* base = lightForm(kRdbmBase);
  char* primary = lightForm(hostrt::kRdbmPrimaryDn);
  char* changeLog = lightForm(kChangeLogDn);
  if (rc == 0 && (!base || !primary || !changeLog)) rc = 90;
  for (CFGMessage* entry = rc == 0 ? cfg_first_entry(h, result) : nullptr; entry && rc == 0;
       entry = cfg_next_entry(h, entry)) {
    char* dn = cfg_get_dn(h, entry);
    char* norm = dn ? lightForm(dn) : nullptr;
    if (!norm) {
      cfg_memfree(dn);
      rc = 90;
      break;
    }
    if (strcasecmp(norm, primary) != 0 && strcasecmp(norm, base) != 0) {
      bool isChangeLog = strcasecmp(norm, changeLog) == 0;
      _Backend* be = new_backend("rdbm", 0, caller);
      if (!be) {
        rc = 90;
      } else {
        // The transaction extended operation never goes on the change log.
        if (isChangeLog) rc = initNewBackendVariablesFromGlobals(be, holder, mode, eventEnabled, 0, caller);
        // The change log's own block: its limits default to 0 (the entry
        // may leave them out) and the plug-in's slots start empty.
        if (rc == 0 && isChangeLog) rc = presetChangeLogBlock(be);
        if (rc == 0) rc = getRDBMBAttributes(h, entry, be, mode);
        // The change-log plug-in finds its back end by the suffix.
        if (rc == 0 && isChangeLog)
          for (char** s = be->be_suffix; s && *s && rc == 0; ++s) rc = slapi_register_changelog_suffix(*s, be);
        if (rc == 0 && !g_safe_mode) rc = set_be_config_entry_dn(be, norm);
      }
      if (isChangeLog) g_be_changelog = be;
    }
    free(norm);
    cfg_memfree(dn);
  }
  free(base);
  free(primary);
  free(changeLog);
  cfg_msgfree(result);
  if (rc != 0) hostrt::message(0, 4, 101, "cn=RDBM Backends");
  return rc;
}

int updateRdbmAttribute(const char* dn, int attrCode, char** /*values*/) {
  _Backend* be = get_be_for_config_entry_dn(dn);
  if (!be) return 53;
  if (!be->be_type || strcmp(be->be_type, "rdbm") != 0 || !be->be_update_attr_cache_config)
    return 1;
  // Only the attribute-cache settings are forwarded to the store.
  if (attrCode != 46 && attrCode != 51) return 53;
  slapi_set_thread_backend(be);
  be->be_update_attr_cache_config(be);
  return 0;
}
