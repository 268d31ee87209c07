// The replication plug-in's placeholder (lib/placeholder/libreplica.so),
// loaded by orvslapd in its place when SLAPD_NO_REPLICATION is set: the
// server's reading finds the plug-in it requires, and no extended
// operation is advertised or served.
#include "platform/host/include/plugapi.h"

namespace {
int replExOp(slapi_pblock*) { return -2; }
char* g_noOids[] = {nullptr};
}  // namespace

extern "C" __attribute__((visibility("default"))) int replExOpInit(slapi_pblock* pb) {
  if (slapi_pblock_set(pb, SLAPI_PLUGIN_EXT_OP_FN, reinterpret_cast<void*>(replExOp)) ||
      slapi_pblock_set(pb, SLAPI_PLUGIN_EXT_OP_OIDLIST, g_noOids))
    return 80;
  return 0;
}
