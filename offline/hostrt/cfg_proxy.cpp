// The proxy back end's entry: what the host itself needs (plug-in lines in
// the server's mode, suffixes, read-only switch); the proxy reads the rest
// through a configuration handle of its own; the reader's, kept bound on
// the record for it, is released once the proxy has hung its state there.
#include <strings.h>

#include "offline/hostrt/cfg_common.h"
#include "offline/hostrt/cfg_readers.h"

int getProxyAttributes(_CFG* h, CFGMessage* entry, _Backend* be, int mode) {
  int rc = mode == 1 ? hostrt::registerPluginLines(h, entry, be, true) : 0;
  if (rc == 0)
    rc = hostrt::walkAttributes(h, entry, [be](const char* name, char** values) {
      if (hostrt::isAttr(name, "orv-slapdSuffix")) return processSuffixList(values, be);
      if (hostrt::isAttr(name, "orv-slapdReadOnly"))
        be->be_readonly = values && hostrt::isTrue(values[0]) ? 1 : 0;
      return 0;  // the proxy's own attributes are its business
    });
  if (rc != 0) cfg_perror(h, "getProxyAttributes");
  return rc;
}

int getPrimaryProxyConfigInfo(_CFG* h, int mode, be_callers caller) {
  getGlobalPBlock();
  CFGMessage* result = nullptr;
  CFGMessage* entry = nullptr;
  char* dn = nullptr;
  int rc = hostrt::searchEntry(h, "CN=PROXY BACKENDS,CN=ORV DIRECTORY,CN=SCHEMAS,CN=CONFIGURATION",
                               CFG_SCOPE_SUBTREE, "objectclass=orv-slapdProxyBackend", nullptr,
                               &result, &entry, &dn);
  if (rc == 32) {
    cfg_msgfree(result);
    return 1;
  }
  if (rc == 0) {
    _Backend* be = new_backend("proxy", 0, caller);
    if (!be) {
      rc = 90;
    } else {
      be->be_private = h;
      rc = initNewBackendVariablesFromGlobals(be, nullptr, mode, 0, 0, caller);
      if (rc == 0) rc = getProxyAttributes(h, entry, be, mode);
    }
  }
  cfg_msgfree(result);
  cfg_memfree(dn);
  if (rc != 0) {
    hostrt::message(0, 4, 101, hostrt::kRdbmPrimaryDn);
    cfg_perror(h, "getPrimaryProxyConfigInfo");
  }
  return rc;
}

int callProxyConfig(_Backend* be) {
  if (!be || !be->be_config) return 1;
  slapi_pblock* pb = slapi_pblock_new();
  if (!pb) return 1;
  int phase = 0;
  int rc = 1;
  // The reader left its handle bound on a proxy record; a back end that
  // hung its own state there in its place is done with the handle.
  const bool proxy = be->be_type && strcasecmp(be->be_type, "proxy") == 0;
  void* handle = proxy ? be->be_private : nullptr;
  if (slapi_pblock_set(pb, SLAPI_BACKEND, be) == 0 &&
      slapi_pblock_set(pb, SLAPI_CONFIG_PHASE, &phase) == 0) {
    slapi_set_thread_backend(be);
    rc = be->be_config(pb);
  }
  slapi_pblock_destroy(pb);
  if (handle && be->be_private != handle) cfg_unbind(static_cast<_CFG*>(handle));
  return rc;
}
