// The proxy back end's entry: what the host itself needs (plug-in lines in
// the server's mode, suffixes, read-only switch); the proxy reads the rest
// through the configuration handle it is given.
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
