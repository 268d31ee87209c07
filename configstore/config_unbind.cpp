// Unbind: a handle the connection still holds is given back, under the
// mutex.
#include "configstore/confstore_internal.h"
#include "platform/host/include/plugapi.h"

extern "C" int config_back_unbind(slapi_pblock* pb) {
  constexpr unsigned long kId = 0x01010700;
  confstore::Scope<kId> scope;
  confstore::tracePb(kId, pb);
  _Backend* be = nullptr;
  Connection* conn = nullptr;
  slapi_pblock_get(pb, SLAPI_BACKEND, &be);
  slapi_pblock_get(pb, SLAPI_CONNECTION, &conn);
  if (!conn || !conn->c_cfg_handle) return static_cast<int>(scope.rc = 0);
  configinfo* ci = confstore::infoOf(be);
  if (!ci || pthread_mutex_lock(&ci->configMutex) != 0) {
    CFS_DEBUG(kId, confstore::kLevelInfo, "Could not lock configMutex\n");
    return static_cast<int>(scope.rc = 80);
  }
  // Read again under the lock: an operation may have emptied it.
  config_release_handle(conn);
  config_end(ci);
  return static_cast<int>(scope.rc = 0);
}
