// Back-end entries: plug-in lines first, then suffixes, the read-only
// switch and, as phase-0 configuration calls, every attribute only the
// back end understands.
#include <cstdlib>
#include <cstring>

#include "offline/hostrt/cfg_common.h"
#include "offline/hostrt/cfg_readers.h"
#include "platform/host/include/srv_globals.h"


namespace hostrt {

int registerPluginLines(_CFG* h, CFGMessage* entry, _Backend* be, bool missingFails) {
  char** lines = cfg_get_values(h, entry, "orv-slapdPlugin");
  if (!lines && cfg_get_errno(h) != 0 && (missingFails || cfg_get_errno(h) != 16)) return 1;
  int rc = 0;
  for (char** l = lines; l && *l && rc == 0; ++l) {
    char* argv[FP_MAX_ARGS + 1];
    int argc = 0;
    fp_parse_line(*l, &argc, argv);
    rc = processPlugin(be, argc, argv);
  }
  cfg_value_free(lines);
  return rc;
}

int configCallFromValue(_Backend* be, const char* name, const char* value) {
  // argv: the attribute name, the words of the value, null.
  char* line = strdup(value ? value : "");
  if (!line) return 90;
  char* words[FP_MAX_ARGS + 1];
  int n = 0;
  fp_parse_line(line, &n, words);
  if (n >= FP_MAX_ARGS) n = FP_MAX_ARGS;
  char* argv[FP_MAX_ARGS + 2];
  argv[0] = const_cast<char*>(name);
  for (int i = 0; i < n; ++i) argv[i + 1] = words[i];
  argv[n + 1] = nullptr;
  int rc = callBackendConfig(be, n + 1, argv);
  free(line);
  return rc;
}

}  // namespace hostrt

int getConfigAttributes(_CFG* h, _CFGMessage* entry, _Backend* be, int withPlugins) {
  int rc = 0;
  if (withPlugins == 1) rc = hostrt::registerPluginLines(h, entry, be, false);
  if (rc == 0)
    rc = hostrt::walkAttributes(h, entry, [be](const char* name, char** values) {
      using hostrt::isAttr;
      if (isAttr(name, "objectclass") || isAttr(name, "cn") || isAttr(name, "orv-slapdPlugin"))
        return 0;
      if (isAttr(name, "orv-slapdSuffix")) return processSuffixList(values, be);
      if (isAttr(name, "orv-slapdReadOnly")) {
        be->be_readonly = values && hostrt::isTrue(values[0]) ? 1 : 0;
        return 0;
      }
      return hostrt::configCallFromValue(be, name, values ? values[0] : "");
    });
  if (rc != 0) HRT_ERROR("Retrieving generic config info FAILED rc = %d\n", rc);
  return rc;
}

namespace hostrt {

const char kConfigDbDn[] =
    "cn=ConfigDB, cn=Config Backends, cn=ORV Directory, cn=Schemas, cn=Configuration";
const char kRdbmPrimaryDn[] = "CN=DIRECTORY,CN=RDBM BACKENDS,CN=ORV DIRECTORY,CN=SCHEMAS,CN=CONFIGURATION";

int configBackend(_CFG* h, int newBeMode, be_callers caller, int pluginsFlag) {
  int events = 0;
  slapi_pblock_get_int(getGlobalPBlock(), SLAPI_GLOBAL_EVENTS_ON, &events);
  CFGMessage* result = nullptr;
  CFGMessage* entry = nullptr;
  char* dn = nullptr;
  int rc = searchEntry(h, kConfigDbDn, CFG_SCOPE_BASE, "objectclass=*", nullptr, &result, &entry,
                       &dn);
  if (rc == 32) {
    cfg_msgfree(result);
    return 1;
  }
  if (rc == 0) {
    // One configuration back end per process: its private record lives as
    // long as the process.
    static ConfigPrivate priv;
    _Backend* be = new_backend("config", 0, caller);
    if (!be) {
      rc = 90;
    } else {
      priv.configFile = g_configFile;
      priv.keyData = g_cfgKeyData;
      be->be_private = &priv;
      initNewBackendVariablesFromGlobals(be, nullptr, newBeMode, events, 0, caller);
      rc = getConfigAttributes(h, entry, be, pluginsFlag);
    }
  }
  cfg_msgfree(result);
  cfg_memfree(dn);
  if (rc != 0) {
    message(0, 4, 101, kRdbmPrimaryDn);
    HRT_ERROR("Retrieving Primary Configuration configuration attributes FAILED rc = %d\n", rc);
  }
  return rc;
}

}  // namespace hostrt

int getPrimaryConfigConfigInfo(_CFG* h, int mode, be_callers caller) {
  return hostrt::configBackend(h, mode, caller, mode);
}
