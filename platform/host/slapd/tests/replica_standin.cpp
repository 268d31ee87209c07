// The replication extended operations' stand-in for the server program's
// tests (built as libreplica.so in a folder of its own): one extended
// operation that passes every request on, so that the server's mode-1
// reading finds its plug-in.
#include "platform/host/include/plugapi.h"

namespace {
int replExOp(slapi_pblock*) { return -2; }
char kReplOid[] = "1.3.6.1.4.1.32473.1.12.99";
char* g_replOids[] = {kReplOid, nullptr};
}  // namespace

extern "C" __attribute__((visibility("default"))) int replExOpInit(slapi_pblock* pb) {
  if (slapi_pblock_set(pb, SLAPI_PLUGIN_EXT_OP_FN, reinterpret_cast<void*>(replExOp)) ||
      slapi_pblock_set(pb, SLAPI_PLUGIN_EXT_OP_OIDLIST, g_replOids))
    return 80;
  return 0;
}
